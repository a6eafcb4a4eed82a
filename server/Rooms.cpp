/*
 * Rooms are owned by m_rooms in creation order, found by name through m_byName, whose keys view
 * each Room's own name, and m_joined counts each account's memberships, raised by Joined and
 * lowered by Left on every change. Leave of the last member, Destroy and Remove all end in Erase,
 * which lowers the counts of the members still there before the room is freed.
 */
#include "Rooms.h"

#include <algorithm>

namespace chat::server {

bool Room::HasMember(std::string_view account) const {
    return std::find(members.begin(), members.end(), account) != members.end();
}

const Room* Rooms::Find(std::string_view room) const {
    const auto it = m_byName.find(room);
    return it == m_byName.end() ? nullptr : it->second;
}

Room* Rooms::FindMutable(std::string_view room) {
    const auto it = m_byName.find(room);
    return it == m_byName.end() ? nullptr : it->second;
}

bool Rooms::Create(std::string_view room, std::string_view account) {
    if (Find(room))
        return false;
    auto created = std::make_unique<Room>();
    created->name = room;
    created->members.emplace_back(account);
    Joined(account);
    // The key views created->name, not the caller's `room`, so it stays valid; moving the
    // unique_ptr keeps the Room, and its string, where they are.
    m_byName.emplace(created->name, created.get());
    m_rooms.push_back(std::move(created));
    return true;
}

bool Rooms::Enter(std::string_view room, std::string_view account) {
    Room* r = FindMutable(room);
    if (!r || r->HasMember(account))
        return false;
    r->members.emplace_back(account);
    Joined(account);
    return true;
}

bool Rooms::Leave(std::string_view room, std::string_view account) {
    Room* r = FindMutable(room);
    if (!r)
        return false;
    const auto it = std::find(r->members.begin(), r->members.end(), account);
    if (it == r->members.end())
        return false;
    r->members.erase(it);
    Left(account);
    // The member count is already lowered, and with no members left Erase's loop lowers nothing
    // more, so no count drops twice.
    if (r->members.empty())
        Erase(r);
    return true;
}

bool Rooms::Destroy(std::string_view room, std::string_view account) {
    Room* r = FindMutable(room);
    if (!r || r->owner() != account)
        return false;
    Erase(r);
    return true;
}

bool Rooms::Remove(std::string_view room) {
    Room* r = FindMutable(room);
    if (!r)
        return false;
    Erase(r);
    return true;
}

bool Rooms::LeaveAll(std::string_view account) {
    bool changed = false;
    // Collect first: leaving may erase rooms from m_rooms.
    std::vector<Room*> joined;
    for (const auto& r : m_rooms)
        if (r->HasMember(account))
            joined.push_back(r.get());
    for (Room* r : joined)
        changed |= Leave(r->name, account);
    return changed;
}

std::size_t Rooms::JoinedBy(std::string_view account) const {
    // An account never counted gives 0; after Create of one room and Enter of another the count is
    // 2, and Leave of one brings it to 1.
    const auto it = m_joined.find(std::string(account));
    return it == m_joined.end() ? 0 : it->second;
}

void Rooms::Joined(std::string_view account) {
    ++m_joined[std::string(account)];
}

void Rooms::Left(std::string_view account) {
    const auto it = m_joined.find(std::string(account));
    // An account without an entry is left alone; a count reaching zero drops the entry, so
    // m_joined holds only current members.
    if (it != m_joined.end() && --it->second == 0)
        m_joined.erase(it);
}

void Rooms::Erase(Room* room) {
    for (const std::string& member : room->members)
        Left(member);
    // The index goes before the room is freed at the erase below, since its key views room->name.
    m_byName.erase(room->name);
    const auto it = std::find_if(m_rooms.begin(), m_rooms.end(),
                                 [room](const auto& r) { return r.get() == room; });
    m_rooms.erase(it);
}

}  // namespace chat::server
