#pragma once
// The chat server's protocol and bookkeeping, without sockets: the host feeds it the bytes
// of each connection and carries its messages out (ChatServer does that over TCP).
//
// The protocol is the client's own (session/): the table of request shapes in Requests.h
// says how each request is framed, whether it comes before or after login and what it
// holds, and the core hands each to its handler; every message it sends is built by the
// builders of Replies.h. Before login a client may send USER and PASS, or REGISTER; after
// it, everything else.
//
// Every logged-in client is kept current with a chain of lists, paced by its
// acknowledgements:  CHATLIST -> ACKUSERLIST -> USERLIST -> ACKCHATUSER -> CHATUSER ->
// ACKINFORMATION -> INFORMATION. Changes that happen while a client's chain is under way
// are folded into one fresh chain after it, so a client that does not acknowledge only
// stops its own lists.

#include "ClusterBus.h"
#include "Log.h"
#include "LoginThrottle.h"
#include "Rooms.h"
#include "StreamFramer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace chat::server {

class AccountStore;
class PasswordHasher;
struct Account;

// What the core needs from the transport. None of these should call back into the core
// before returning; a host that reports a disconnect from inside Send() anyway (a socket
// that meets its error while writing) is still safe, because the core only marks the
// client and removes it once its current work is done (see Work in ServerCore.cpp).
class ServerHost {
public:
    virtual ~ServerHost() = default;
    // One message. Messages to a connection arrive in the order they were sent; the host
    // may write several of them at once.
    virtual void Send(ConnectionId id, std::string_view message) = 0;
    // Writes out what is queued, then closes. The core sends nothing more to the id.
    virtual void Close(ConnectionId id) = 0;
    // The core is ready for more input of this connection (see WantsInput).
    virtual void ResumeInput(ConnectionId id) = 0;
    // Call FlushListChanges() soon, once per request.
    virtual void ScheduleListFlush() = 0;
    // Runs `task` on the host's loop after `ms`; a host without a clock runs it at once.
    virtual void After(std::int64_t /*ms*/, std::function<void()> task) {
        const std::function<void()> run = std::move(task);
        run();
    }
    // One line for the operator's log, of level info.
    virtual void Log(std::string_view line) = 0;
    // One line of another level; a host without levels logs it as any other.
    virtual void LogAt(LogLevel /*level*/, std::string_view line) { Log(line); }
};

struct OnlineUser {
    std::string account;
    std::string nickname;
    std::string mail;
    std::string peer;
};

class ServerCore {
public:
    ServerCore(ServerHost& host, AccountStore& accounts, PasswordHasher& hasher);
    ~ServerCore();

    // --- connections ---
    void OnConnected(ConnectionId id, std::string peer);
    void OnBytes(ConnectionId id, std::string_view bytes);
    void OnDisconnected(ConnectionId id);
    // False while a password of this connection is being hashed: its requests wait, in
    // order, until the result is in.
    bool WantsInput(ConnectionId id) const;
    // Starts list chains for the changes made since the last call.
    void FlushListChanges();

    // Closes a connection that has not logged in (the host's login timeout); false when
    // it has, or is gone.
    bool CloseIfNotLoggedIn(ConnectionId id, std::string_view reason);

    // --- limits ---
    void SetLoginLimits(const LoginLimits& limits) { m_throttle.SetLimits(limits); }
    // Milliseconds of a steady clock; tests set their own.
    void SetClock(std::function<std::int64_t()> clock) { m_clock = std::move(clock); }

    // --- the operator ---
    bool Kick(std::string_view account);
    bool KillRoom(std::string_view room);
    // A broadcast from "Server". Nothing is sent when the text is not plain text or too long
    // for clients, or when a node of the cluster holds users and cannot be reached.
    enum class SayResult { Sent, NotPlainText, NodesUnreachable };
    SayResult Say(std::string_view text);
    // Tells every connection "Server Logout." and closes them all.
    void Shutdown();
    std::vector<OnlineUser> Who() const;  // in order of login, other nodes' users too
    const Rooms& rooms() const { return m_rooms; }
    std::size_t connectionCount() const { return m_clients.size(); }

    // --- a node of a cluster (ServerCluster.cpp) ---
    // With a bus the core shares its users and rooms with the other nodes (ClusterBus.h);
    // set before the first connection, and kept for the core's life.
    void SetClusterBus(ClusterBus* bus) { m_bus = bus; }
    // What the bus hands back: the changes of every node, in the one order of the cluster.
    void ApplyClusterEvent(const ClusterEvent& event);
    void ClusterProposalDone(ConnectionId conn, bool applied);
    // Replaces the replica of the shared view (a node that starts, or lost track).
    void ApplyClusterSnapshot(const ClusterSnapshot& snapshot);
    // The view as this node knows it, to give back to a bus that lost it.
    ClusterSnapshot ClusterState() const;
    // Messages that other nodes sent to users of this one.
    void DeliverFromCluster(std::string_view account, std::string_view message);
    void DeliverRoomFromCluster(std::string_view room, std::string_view sender,
                                std::string_view message);
    void DeliverToAllFromCluster(std::string_view message);
    // The operator's kick, given on another node, of a user of this one.
    void KickFromCluster(std::string_view account);
    // A message from this connection did not reach another node: its sender is told.
    void NotifyUndelivered(ConnectionId from);

private:
    struct Client;
    using Handler = void (ServerCore::*)(Client&, std::string_view);
    enum class Stage { Greeted, LoggedIn };
    enum class ChainStep { Idle, RoomList, UserList, RoomMembers };

    class Work;

    static Handler HandlerFor(RequestKind kind);

    Client* FindClient(ConnectionId id) const;
    void ProcessInput(Client& c);
    void Dispatch(Client& c, std::string_view message);
    // Marks the client closed: nothing more is sent to it or read from it. It leaves the
    // lists and rooms when the current work is done (RemoveClosed), so that no loop over
    // clients or room members ever sees one of them vanish under it.
    void Close(Client& c, std::string_view reason);
    void RemoveClosed();
    void Resume(ConnectionId id);
    void Send(const Client& c, std::string_view message);
    void Log(const std::string& line) { m_host.Log(line); }
    void Log(LogLevel level, const std::string& line) { m_host.LogAt(level, line); }

    // login and registration
    void OnUser(Client& c, std::string_view value);
    void OnPass(Client& c, std::string_view value);
    void OnRegister(Client& c, std::string_view value);
    void OnLoginVerified(ConnectionId id, const std::string& account, bool matches);
    void OnRegisterHashed(ConnectionId id, const Account& account);
    void RefuseLogin(Client& c, std::string_view account, std::string_view reason);
    void LogIn(Client& c, const Account& account);
    void LogInNow(Client& c, const Account& account);
    void TakeOffline(Client& c);
    // Ends a session whose account has just logged in again from `from`, as a kill ends it.
    void EndTakenOver(Client& earlier, std::string_view from);
    Client* Online(std::string_view account) const;

    // after login
    void OnLogout(Client& c, std::string_view value);
    void OnCreateRoom(Client& c, std::string_view room);
    void OnEnterRoom(Client& c, std::string_view room);
    void OnLeaveRoom(Client& c, std::string_view room);
    void OnDestroyRoom(Client& c, std::string_view room);
    void RefuseMessage(const Client& c, std::string_view what, std::string_view why);
    void OnForward(Client& c, std::string_view value);
    void OnBroadcast(Client& c, std::string_view value);
    void OnEditPassword(Client& c, std::string_view password);
    void OnEditNickname(Client& c, std::string_view nickname);
    void OnEditMail(Client& c, std::string_view mail);
    void OnPasswordHashed(ConnectionId id, const std::string& account, const std::string& hash);
    // False, and the sender told, when `message` is longer than clients take.
    bool FitsClients(const Client& c, const std::string& message);
    // A message from "Server" to this client alone (see Notices.h).
    void Notify(const Client& c, std::string_view text);
    // False (nothing sent) when other nodes hold users and cannot be reached.
    bool SendToAll(const std::string& message, const Client* from);

    // a node of a cluster
    void Propose(Client& c, ClusterEvent event);
    void GoOffline(Client& c);
    void AddRemote(const ClusterEvent& event);
    void RemovePresence(Client& presence);
    void ForwardToRoomInCluster(const Client& c, const Room& room, const std::string& message);
    void ForwardToUserInCluster(const Client& c, const Client& to, const std::string& message);
    bool ClusterCanReachAll(const Client* from);

    // the list chain
    void OnAckRoomList(Client& c, std::string_view value);
    void OnAckUserList(Client& c, std::string_view value);
    void OnAckRoomMembers(Client& c, std::string_view value);
    void RoomsChanged();
    // A change of the rooms (create, enter, leave, destroy, remove) made on this server's
    // view: asked for by the client itself on a single server, taken from the cluster's
    // order on a node. False when the rooms' rules left nothing to change.
    bool ApplyRoomChange(ClusterEventKind kind, std::string_view account, std::string_view room);
    void UsersChanged();
    void ScheduleFlush();
    void StartChain(Client& c);
    const std::string& RoomListMessage();
    const std::string& UserListMessage();
    const std::string& RoomMembersMessage();
    const std::string& InformationMessage();

    ServerHost& m_host;
    LoginThrottle m_throttle;
    std::function<std::int64_t()> m_clock;
    AccountStore& m_accounts;
    PasswordHasher& m_hasher;

    std::unordered_map<ConnectionId, std::unique_ptr<Client>> m_clients;
    std::unordered_map<std::string_view, Client*> m_online;  // keys view Client::account
    std::vector<Client*> m_loginOrder;
    std::unordered_set<std::string> m_registering;  // names whose registration is hashing
    std::vector<ConnectionId> m_closed;  // closed during the current work, still in the lists
    int m_workDepth = 0;                 // entry points under way (they may nest)
    Rooms m_rooms;
    ClusterBus* m_bus = nullptr;
    // Users of other nodes, and this node's users whose logout the cluster has not applied
    // yet; they are listed as any user, and reached through the bus.
    std::unordered_map<std::string, std::unique_ptr<Client>> m_remote;
    bool m_flushScheduled = false;
    bool m_shutDown = false;

    // The four list messages, rebuilt only after a change.
    struct Cached {
        std::string text;
        bool stale = true;
    };
    Cached m_roomList, m_userList, m_roomMembers, m_information;

    // Scratch lists for ParseElements, reused by every request.
    std::vector<std::string> m_tags, m_values;
};

}  // namespace chat::server
