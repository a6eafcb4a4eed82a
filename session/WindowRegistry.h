#pragma once
// The open room and talk windows, each kind in opening order: the rooms are keyed by their
// room name, the talks by their peer. The dispatcher finds the windows of a message here,
// the commands find a window to show again instead of opening a second, and the menus list
// the windows in this order.
//
// A room window this client has just opened waits for a room list: its request may have
// crossed a list already on its way from the server, so the first list without it spares
// it. The server sends its next list only after our acknowledgement of this one, so that
// one has seen the request.

#include "SessionInterfaces.h"

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace chat {

class WindowRegistry {
public:
    using Names = std::unordered_set<std::string_view>;

    const std::vector<RoomWindow*>& rooms() const { return m_rooms; }
    const std::vector<TalkWindow*>& talks() const { return m_talks; }

    // A room window the user has just opened, before the server has answered.
    void AddRoom(RoomWindow* window);
    void AddTalk(TalkWindow* window);
    // A registered room window whose room has been asked for again (a reconnect made it
    // again) waits for a room list as a newly opened one does.
    void AwaitList(RoomWindow* window);
    void Remove(RoomWindow* window);
    void Remove(TalkWindow* window);
    bool Contains(const RoomWindow* window) const;
    bool Contains(const TalkWindow* window) const;

    // Runs `action` on every window named `name` (one, unless the server repeated itself)
    // and tells whether there was any. The action may open or close windows: the walk goes
    // over the windows as they were, and skips one closed on the way before its name is
    // read.
    template <typename Action> bool ForEachRoom(const std::string& name, Action action);
    template <typename Action> bool ForEachTalk(const std::string& name, Action action);

    // The windows a room list (or a user list) closes: those whose name it does not hold
    // exactly. A room window waiting for its first list is spared once; the list ends the
    // wait. The returned windows are still registered.
    std::vector<RoomWindow*> RoomsMissingFrom(const Names& listed);
    std::vector<TalkWindow*> TalksMissingFrom(const Names& listed) const;

private:
    template <typename Window, typename Action>
    bool ForEachNamed(const std::vector<Window*>& windows, const std::string& name, Action action);

    std::vector<RoomWindow*> m_rooms;
    std::vector<TalkWindow*> m_talks;
    std::vector<RoomWindow*> m_roomsAwaitingList;
};

namespace detail {
inline const std::string& NameOf(const RoomWindow* window) {
    return window->Room();
}
inline const std::string& NameOf(const TalkWindow* window) {
    return window->Peer();
}
}  // namespace detail

template <typename Window, typename Action>
bool WindowRegistry::ForEachNamed(const std::vector<Window*>& windows, const std::string& name,
                                  Action action) {
    bool any = false;
    for (Window* window : std::vector(windows)) {
        if (Contains(window) && detail::NameOf(window) == name) {
            action(window);
            any = true;
        }
    }
    return any;
}

template <typename Action>
bool WindowRegistry::ForEachRoom(const std::string& name, Action action) {
    return ForEachNamed(m_rooms, name, action);
}

template <typename Action>
bool WindowRegistry::ForEachTalk(const std::string& name, Action action) {
    return ForEachNamed(m_talks, name, action);
}

}  // namespace chat
