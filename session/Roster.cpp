/*
 * Keeps users and rooms in vectors in first-seen order, each paired with a hash index from name to
 * vector position. Nothing is ever erased, so stored positions stay valid.
 */
#include "Roster.h"

namespace chat {

const UserRecord& Roster::SetUser(const std::string& account, const std::string& nickname,
                                  const std::string& mail) {
    // try_emplace stores m_users.size() only for a new account, which is exactly the slot
    // emplace_back fills next.
    const auto [at, added] = m_userIndex.try_emplace(account, m_users.size());
    if (added)
        return m_users.emplace_back(UserRecord{account, nickname, mail});
    UserRecord& record = m_users[at->second];
    record.nickname = nickname;
    record.mail = mail;
    return record;
}

void Roster::SetMembers(const std::string& room, std::vector<std::string> members) {
    const auto [at, added] = m_roomIndex.try_emplace(room, m_rooms.size());
    if (added)
        m_rooms.push_back({room, std::move(members)});
    else
        m_rooms[at->second].members = std::move(members);
}

// The transparent hash and equal_to<> allow a string_view lookup without building a std::string.
const UserRecord* Roster::FindUser(std::string_view account) const {
    const auto at = m_userIndex.find(account);
    return at == m_userIndex.end() ? nullptr : &m_users[at->second];
}

const RoomRecord* Roster::FindRoom(std::string_view room) const {
    const auto at = m_roomIndex.find(room);
    return at == m_roomIndex.end() ? nullptr : &m_rooms[at->second];
}

}  // namespace chat
