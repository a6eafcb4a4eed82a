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
// Each window entry is "&" + the room's or peer's name; only the first five of each kind get
// one. The menus are built anew each time they are shown.

#include "PopupMenu.h"
#include "ResourceIds.h"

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
inline constexpr int kFirstRoomEntry = 200;
inline constexpr int kFirstTalkEntry = 205;
inline constexpr int kEntriesPerKind = 5;

// `rooms` and `talks` are the names of the open windows in opening order.
platform::PopupMenu BuildTrayMenu(const std::vector<std::string>& rooms,
                                  const std::vector<std::string>& talks);
platform::PopupMenu BuildContextMenu(bool loggedIn, const std::vector<std::string>& rooms,
                                     const std::vector<std::string>& talks);

}  // namespace chat
