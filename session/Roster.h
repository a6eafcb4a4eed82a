#pragma once
// What the server told about the users and the members of rooms: one record per name, in
// the order the server first named them, updated in place and never removed during a run
// (users who went off line keep theirs). Names are matched exactly, letter case and all.
// A list of a hundred thousand names must not cost a search through every record per
// name, so each record is also found through an index by name.

#include "SessionInterfaces.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace chat {

class Roster {
public:
    // Records the nickname and e-mail address of `account`; the record as it now stands.
    const UserRecord& SetUser(const std::string& account, const std::string& nickname,
                              const std::string& mail);
    // Replaces the members of `room`, in the server's order (the first is the owner).
    void SetMembers(const std::string& room, std::vector<std::string> members);

    const UserRecord* FindUser(std::string_view account) const;
    const RoomRecord* FindRoom(std::string_view room) const;
    const std::vector<UserRecord>& users() const { return m_users; }
    const std::vector<RoomRecord>& rooms() const { return m_rooms; }

private:
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const {
            return std::hash<std::string_view>{}(name);
        }
    };
    using NameIndex = std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>>;

    std::vector<UserRecord> m_users;
    std::vector<RoomRecord> m_rooms;
    NameIndex m_userIndex;  // name -> position in m_users
    NameIndex m_roomIndex;
};

}  // namespace chat
