#pragma once
// The chat rooms and their members. A room's first member owns it: the creator, and after
// the owner leaves, the member who has been there longest. A room without members is gone.
// Names are byte strings compared exactly.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace chat::server {

// Rooms one account may be a member of at a time (created or entered). Without a limit one
// client could make the room lists grow until no client can take them.
inline constexpr std::size_t kMaxRoomsPerAccount = 32;

struct Room {
    std::string name;
    std::vector<std::string> members;  // owner first, then in order of entering

    bool HasMember(std::string_view account) const;
    const std::string& owner() const { return members.front(); }
};

// Every operation returns true when it changed something.
class Rooms {
public:
    bool Create(std::string_view room, std::string_view account);
    bool Enter(std::string_view room, std::string_view account);
    bool Leave(std::string_view room, std::string_view account);
    // Only the owner may destroy a room.
    bool Destroy(std::string_view room, std::string_view account);
    // The operator removes a room whoever owns it.
    bool Remove(std::string_view room);
    // Takes the account out of every room it is in.
    bool LeaveAll(std::string_view account);

    const Room* Find(std::string_view room) const;
    // How many rooms the account is a member of.
    std::size_t JoinedBy(std::string_view account) const;
    // In order of creation.
    const std::vector<std::unique_ptr<Room>>& all() const { return m_rooms; }

private:
    Room* FindMutable(std::string_view room);
    void Erase(Room* room);
    void Joined(std::string_view account);
    void Left(std::string_view account);

    std::vector<std::unique_ptr<Room>> m_rooms;
    std::unordered_map<std::string_view, Room*> m_byName;  // keys view Room::name
    // Rooms per member, kept so that a limit on them costs no walk over all rooms.
    std::unordered_map<std::string, std::size_t> m_joined;
};

}  // namespace chat::server
