#pragma once
// What ServerCore needs of the other nodes when several chat-server processes serve one
// address together (--cluster). Without a bus the core is the whole server, as it always
// was; with one, it keeps its own connections and a replica of the shared view (who is on
// line and on which node, the rooms and their members), and goes through the bus for
// everything another node must see.
//
// Changes of the shared view are proposed, never made at once: the bus orders every
// proposal of every node into one sequence, and each node, the proposer included, applies
// them in that order (ServerCore::ApplyClusterEvent). So every replica goes through the
// same states, and a rule that depends on order (a room's owner is its oldest member; one
// login per account) comes out the same everywhere. The proposer's client waits, its input
// paused, until its change is applied or refused, so its next request sees it.
//
// Messages do not go through the sequence: they go straight to the node that holds their
// receivers. The bus keeps the order of what one node sends to another.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace chat::server {

using ConnectionId = std::uint64_t;

enum class ClusterEventKind : char {
    Login = 'I',  // `room` holds the address the login came from
    Logout = 'O',
    // The account logged in again elsewhere: its session on `node`, `conn` ends, as a kill
    // ends it, and leaves the lists as a logout. Never proposed: the bus orders it just
    // before the Login that took the account over. `room` holds the new login's address.
    TakenOver = 'T',
    CreateRoom = 'C',
    EnterRoom = 'E',
    LeaveRoom = 'L',
    DestroyRoom = 'D',  // by its owner
    RemoveRoom = 'X',   // by the operator
    Nickname = 'N',
    Mail = 'M',
};

struct ClusterEvent {
    ClusterEventKind kind = ClusterEventKind::Login;
    std::string node{};     // the node of the account's connection
    ConnectionId conn = 0;  // that connection on that node
    std::string account{};
    std::string room{};      // rooms only
    std::string nickname{};  // Login, Nickname
    std::string mail{};      // Login, Mail
};

// The shared view as the bus holds it, for a node that starts or has lost track.
struct ClusterSnapshot {
    struct User {
        std::string account, nickname, mail, node;
        ConnectionId conn = 0;
    };
    struct Room {
        std::string name;
        std::vector<std::string> members;  // owner first
    };
    std::vector<User> users;  // in order of login
    std::vector<Room> rooms;  // in order of creation
};

class ClusterBus {
public:
    virtual ~ClusterBus() = default;
    virtual const std::string& nodeName() const = 0;
    // False while the bus cannot carry messages (its service restarting). Proposals wait
    // meanwhile; messages to other nodes are refused, and their senders told.
    virtual bool connected() const = 0;

    // Orders the change among every node's; the core hears back through
    // ApplyClusterEvent, then ClusterProposalDone(conn, true), or only
    // ClusterProposalDone(conn, false) when the change was refused (no such room, not the
    // owner). A Login of an account on line is never refused: the bus orders a TakenOver
    // of the earlier session first, in the same step, so that exactly one stays.
    virtual void Propose(const ClusterEvent& event) = 0;

    // A message for one user on `node`.
    virtual void SendToUser(const std::string& node, std::string_view account,
                            std::string_view message, ConnectionId from) = 0;
    // A room message for the members of `room` on `node`, the sender left out.
    virtual void SendToRoom(const std::string& node, std::string_view room, std::string_view sender,
                            std::string_view message, ConnectionId from) = 0;
    // A message for every user on every other node.
    virtual void SendToAll(std::string_view message, ConnectionId from) = 0;
    // The operator's kick of a user on `node`.
    virtual void Kick(const std::string& node, std::string_view account) = 0;
};

}  // namespace chat::server
