#pragma once
// The two popup menus of the main window. Both list the open conversation windows so that
// a hidden one can be brought back:
//
//   tray menu                      main window's context menu
//   "主視窗"                        "登入" (before login) or "登出"
//   separator, rooms 200-204        the same
//   separator, talks 205-209        the same
//   separator, "結束" (20)
//
// When the caller says whether the sounds are muted, both menus also carry the switch
// "關閉聲音" / "開啟聲音" (21): the tray menu just above its separator before "結束", the
// context menu at its end after a separator.
//
// Each window entry is "&" + the room's or peer's name; only the first five of each kind get
// one. The menus are built anew each time they are shown.

#include "PopupMenu.h"
#include "ResourceIds.h"

#include <optional>
#include <string>
#include <vector>

namespace chat {

inline constexpr int kTrayMenu = res::TrayMenu::kMenu;
inline constexpr int kLoginMenu = res::LoginMenu::kMenu;
inline constexpr int kLogoutMenu = res::LogoutMenu::kMenu;
inline constexpr int kShowMainWindow = res::TrayMenu::kShowMainWindow;
inline constexpr int kMenuLogin = res::LoginMenu::kLogin;
inline constexpr int kMenuLogout = res::LogoutMenu::kLogout;
inline constexpr int kMenuExit = 20;
inline constexpr int kMenuMute = 21;
inline constexpr int kFirstRoomEntry = 200;
inline constexpr int kFirstTalkEntry = 205;
inline constexpr int kEntriesPerKind = 5;

// `rooms` and `talks` are the names of the open windows in opening order.
// `muted` adds the sound switch, showing what a click on it does.
platform::PopupMenu BuildTrayMenu(const std::vector<std::string>& rooms,
                                  const std::vector<std::string>& talks,
                                  std::optional<bool> muted = std::nullopt);
platform::PopupMenu BuildContextMenu(bool loggedIn, const std::vector<std::string>& rooms,
                                     const std::vector<std::string>& talks,
                                     std::optional<bool> muted = std::nullopt);

}  // namespace chat
