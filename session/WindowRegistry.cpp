/*
 * Keeps the open room and talk windows as raw pointers in opening order, plus the room windows
 * still waiting for their first room list. It never deletes a window. Remove drops a room window
 * from both lists, so a waiting entry never outlives its registration.
 */
#include "WindowRegistry.h"

#include <algorithm>

namespace chat {

void WindowRegistry::AddRoom(RoomWindow* window) {
    m_rooms.push_back(window);
    m_roomsAwaitingList.push_back(window);
}

// Only a registered window is queued, and at most once.
void WindowRegistry::AwaitList(RoomWindow* window) {
    if (Contains(window) && std::find(m_roomsAwaitingList.begin(), m_roomsAwaitingList.end(),
                                      window) == m_roomsAwaitingList.end())
        m_roomsAwaitingList.push_back(window);
}

void WindowRegistry::AddTalk(TalkWindow* window) {
    m_talks.push_back(window);
}

void WindowRegistry::Remove(RoomWindow* window) {
    std::erase(m_rooms, window);
    std::erase(m_roomsAwaitingList, window);
}

void WindowRegistry::Remove(TalkWindow* window) {
    std::erase(m_talks, window);
}

bool WindowRegistry::Contains(const RoomWindow* window) const {
    return std::find(m_rooms.begin(), m_rooms.end(), window) != m_rooms.end();
}

bool WindowRegistry::Contains(const TalkWindow* window) const {
    return std::find(m_talks.begin(), m_talks.end(), window) != m_talks.end();
}

// Each waiting window is spared by exactly one call and then leaves the waiting list. For example,
// a window for room "a" is opened and the list {"b"} arrives: it is spared. If the next list is
// again {"b"}, it is returned as missing.
std::vector<RoomWindow*> WindowRegistry::RoomsMissingFrom(const Names& listed) {
    std::vector<RoomWindow*> missing;
    for (RoomWindow* window : m_rooms) {
        const auto awaiting =
            std::find(m_roomsAwaitingList.begin(), m_roomsAwaitingList.end(), window);
        const bool spared = awaiting != m_roomsAwaitingList.end();
        if (spared)
            m_roomsAwaitingList.erase(awaiting);
        if (!spared && !listed.contains(window->Room()))
            missing.push_back(window);
    }
    return missing;
}

// Talk windows have no waiting state, so this only compares names and changes nothing.
std::vector<TalkWindow*> WindowRegistry::TalksMissingFrom(const Names& listed) const {
    std::vector<TalkWindow*> missing;
    for (TalkWindow* window : m_talks)
        if (!listed.contains(window->Peer()))
            missing.push_back(window);
    return missing;
}

}  // namespace chat
