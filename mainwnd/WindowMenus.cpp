/*
 * Builds the two popup menus by loading a menu resource and appending window entries, the sound
 * switch and, for the tray menu, the exit item. Each build starts from a freshly loaded menu, so
 * appended items never pile up between showings.
 */
#include "WindowMenus.h"

#include "Texts.h"

namespace chat {

namespace {

platform::PopupMenu Load(int resource) {
    platform::PopupMenu menu;
    QString error;
    // A failed load only logs a warning, and the caller still gets the menu with the appended
    // items.
    if (!platform::PopupMenu::Load(resource, menu, error))
        qWarning("menu %d: %s", resource, qPrintable(error));
    return menu;
}

void AppendEntries(platform::PopupMenu& menu, const std::vector<std::string>& names, int firstId) {
    // An empty list adds no separator, so an empty kind never leaves a bare separator.
    if (names.empty())
        return;
    menu.AppendSeparator();
    // The cap of kEntriesPerKind keeps room ids at 200 to 204, below the talk ids from 205. A
    // sixth room gets no entry.
    for (std::size_t i = 0; i < names.size() && i < std::size_t(kEntriesPerKind); ++i)
        menu.AppendItem(firstId + int(i), "&" + names[i]);
}

void AppendMuteSwitch(platform::PopupMenu& menu, std::optional<bool> muted) {
    if (!muted)
        return;
    menu.AppendSeparator();
    // The label names what a click does: when muted, it offers to turn the sounds back on.
    menu.AppendItem(kMenuMute, *muted ? text::kUnmuteSounds : text::kMuteSounds);
}

}  // namespace

platform::PopupMenu BuildTrayMenu(const std::vector<std::string>& rooms,
                                  const std::vector<std::string>& talks,
                                  std::optional<bool> muted) {
    platform::PopupMenu menu = Load(kTrayMenu);
    AppendEntries(menu, rooms, kFirstRoomEntry);
    AppendEntries(menu, talks, kFirstTalkEntry);
    AppendMuteSwitch(menu, muted);
    // Exit is appended after the switch, which places the switch above the separator before exit.
    menu.AppendSeparator();
    menu.AppendItem(kMenuExit, text::kExitText);
    return menu;
}

platform::PopupMenu BuildContextMenu(bool loggedIn, const std::vector<std::string>& rooms,
                                     const std::vector<std::string>& talks,
                                     std::optional<bool> muted) {
    platform::PopupMenu menu = Load(loggedIn ? kLogoutMenu : kLoginMenu);
    AppendEntries(menu, rooms, kFirstRoomEntry);
    AppendEntries(menu, talks, kFirstTalkEntry);
    AppendMuteSwitch(menu, muted);
    return menu;
}

}  // namespace chat
