// ServerCore as one node of a cluster (ClusterBus.h): its replica of the shared view, the
// changes it proposes and applies, and the messages it sends to and takes from other nodes.
//
// Users of other nodes are Clients without a connection (`remote`), listed in m_online and
// m_loginOrder like any other, so the list chain, the rules of the rooms and the operator's
// commands read one view. A user of this node whose connection ends stays listed, as a
// remote Client of this node, until the cluster applies its logout: every node takes it off
// the lists at the same point of the one order.
#include "ServerCore.h"

#include "ServerCoreClient.h"

#include "AccountStore.h"
#include "Notices.h"
#include "Protocol.h"

#include <algorithm>

namespace chat::server {

namespace {

// A login claim the bus refused is tried this often, this far apart, before the login is
// refused. The bus takes an account on line over rather than refuse it, so only a bus that
// cannot take the claim at all gets here.
constexpr int kClaimTries = 10;
constexpr std::int64_t kClaimRetryMs = 100;

}  // namespace

void ServerCore::Propose(Client& c, ClusterEvent event) {
    event.node = m_bus->nodeName();
    event.conn = c.id;
    c.waiting = true;  // resumed by ClusterProposalDone
    m_bus->Propose(event);
}

void ServerCore::ClusterProposalDone(ConnectionId conn, bool applied) {
    Work work(*this);
    Client* c = FindClient(conn);
    if (!c || c->closing || !c->waiting)
        return;
    if (c->loggingIn && !applied && c->claimTries < kClaimTries) {
        // Refused by the bus: tried again a few times before the login is refused.
        ++c->claimTries;
        m_host.After(kClaimRetryMs, [this, conn] {
            Work later(*this);
            if (Client* waiting = FindClient(conn);
                waiting && !waiting->closing && waiting->loggingIn)
                m_bus->Propose(waiting->claim);
        });
        return;
    }
    c->waiting = false;
    if (c->loggingIn) {
        c->loggingIn = false;
        if (!applied && c->stage == Stage::Greeted)
            RefuseLogin(*c, c->claim.account, "the cluster did not take the login");
    }
    Resume(conn);
}

void ServerCore::GoOffline(Client& c) {
    if (!m_bus || c.clusterGone) {
        TakeOffline(c);
        return;
    }
    // The connection goes now; the user stays listed, as on every other node, until the
    // cluster applies the logout.
    auto ghost = std::make_unique<Client>();
    ghost->id = 0;
    ghost->remote = true;
    ghost->stage = Stage::LoggedIn;
    ghost->account = c.account;
    ghost->nickname = c.nickname;
    ghost->mail = c.mail;
    ghost->node = m_bus->nodeName();
    Client* g = ghost.get();
    m_online.erase(c.account);
    std::replace(m_loginOrder.begin(), m_loginOrder.end(), &c, g);
    m_remote[g->account] = std::move(ghost);
    m_online.emplace(g->account, g);
    m_bus->Propose({.kind = ClusterEventKind::Logout,
                    .node = m_bus->nodeName(),
                    .conn = c.id,
                    .account = c.account});
    c.stage = Stage::Greeted;
}

void ServerCore::AddRemote(const ClusterEvent& event) {
    auto remote = std::make_unique<Client>();
    remote->id = event.conn;  // its connection on its node, never looked up here
    remote->remote = true;
    remote->stage = Stage::LoggedIn;
    remote->account = event.account;
    remote->nickname = event.nickname;
    remote->mail = event.mail;
    remote->node = event.node;
    Client& r = *remote;
    if (const auto old = m_remote.find(r.account); old != m_remote.end())
        RemovePresence(*old->second);
    m_remote[r.account] = std::move(remote);
    m_online.emplace(r.account, &r);
    m_loginOrder.push_back(&r);
    UsersChanged();
}

void ServerCore::RemovePresence(Client& presence) {
    if (const auto it = m_online.find(presence.account);
        it != m_online.end() && it->second == &presence)
        m_online.erase(it);
    m_loginOrder.erase(std::remove(m_loginOrder.begin(), m_loginOrder.end(), &presence),
                       m_loginOrder.end());
    if (m_rooms.LeaveAll(presence.account))
        RoomsChanged();
    UsersChanged();
    if (presence.remote)
        m_remote.erase(presence.account);  // destroys `presence`
}

void ServerCore::ApplyClusterEvent(const ClusterEvent& e) {
    Work work(*this);
    const bool mine = e.node == m_bus->nodeName();
    // The user the event is about, when it is the one the event means: on the node the
    // event names (an account may have logged out on one node and in on another since).
    const auto presence = [&]() -> Client* {
        const auto it = m_online.find(e.account);
        if (it == m_online.end())
            return nullptr;
        Client* p = it->second;
        return (p->remote ? p->node == e.node : mine) ? p : nullptr;
    };
    switch (e.kind) {
    case ClusterEventKind::Login: {
        Client* c = mine ? FindClient(e.conn) : nullptr;
        if (c && !c->closing && c->loggingIn && c->stage == Stage::Greeted) {
            LogInNow(*c, Account{e.account, {}, e.nickname, e.mail});
        } else {
            AddRemote(e);
            if (mine)  // its connection went before the claim came back: the claim goes too
                m_bus->Propose({.kind = ClusterEventKind::Logout,
                                .node = e.node,
                                .conn = e.conn,
                                .account = e.account});
        }
        break;
    }
    case ClusterEventKind::Logout:
    case ClusterEventKind::TakenOver:
        if (Client* p = presence()) {
            if (p->remote) {
                RemovePresence(*p);
            } else if (e.kind == ClusterEventKind::TakenOver && p->id == e.conn && !p->closing) {
                p->clusterGone = true;  // the claim took it off line already
                EndTakenOver(*p, e.room);
            } else if ((e.conn == 0 || p->id == e.conn) && !p->closing) {
                // Taken off line by another node (this node's lease ran out): the client
                // goes, and its logout is not proposed again.
                p->clusterGone = true;
                Close(*p, "taken off line by the cluster");
            }
        }
        break;
    case ClusterEventKind::CreateRoom:
    case ClusterEventKind::EnterRoom:
    case ClusterEventKind::LeaveRoom:
    case ClusterEventKind::DestroyRoom:
    case ClusterEventKind::RemoveRoom:
        ApplyRoomChange(e.kind, e.account, e.room);
        break;
    case ClusterEventKind::Nickname:
    case ClusterEventKind::Mail:
        if (Client* p = presence()) {
            (e.kind == ClusterEventKind::Nickname ? p->nickname : p->mail) =
                e.kind == ClusterEventKind::Nickname ? e.nickname : e.mail;
            m_information.stale = true;
            ScheduleFlush();
        }
        break;
    }
}

void ServerCore::ApplyClusterSnapshot(const ClusterSnapshot& snapshot) {
    Work work(*this);
    const std::string& self = m_bus->nodeName();
    std::vector<Client*> order;
    std::unordered_map<std::string, std::unique_ptr<Client>> remote;
    std::vector<ClusterEvent> stale;  // this node's claims without a connection
    for (const ClusterSnapshot::User& u : snapshot.users) {
        if (u.node == self) {
            Client* c = FindClient(u.conn);
            if (c && !c->closing && c->stage == Stage::LoggedIn && c->account == u.account) {
                order.push_back(c);
                continue;
            }
            stale.push_back({.kind = ClusterEventKind::Logout,
                             .node = u.node,
                             .conn = u.conn,
                             .account = u.account});
        }
        auto r = std::make_unique<Client>();
        r->id = u.conn;
        r->remote = true;
        r->stage = Stage::LoggedIn;
        r->account = u.account;
        r->nickname = u.nickname;
        r->mail = u.mail;
        r->node = u.node;
        order.push_back(r.get());
        remote[u.account] = std::move(r);
    }
    // This node's users that the cluster does not list (yet): they stay, at the end.
    for (Client* c : m_loginOrder)
        if (!c->remote && std::find(order.begin(), order.end(), c) == order.end())
            order.push_back(c);
    m_online.clear();
    m_loginOrder = std::move(order);
    m_remote = std::move(remote);
    for (Client* c : m_loginOrder)
        m_online.emplace(c->account, c);
    m_rooms = Rooms();
    for (const ClusterSnapshot::Room& room : snapshot.rooms) {
        if (room.members.empty())
            continue;
        m_rooms.Create(room.name, room.members.front());
        for (std::size_t i = 1; i < room.members.size(); ++i)
            m_rooms.Enter(room.name, room.members[i]);
    }
    RoomsChanged();
    UsersChanged();
    for (const ClusterEvent& e : stale)
        m_bus->Propose(e);
}

ClusterSnapshot ServerCore::ClusterState() const {
    // The whole view as this node knows it, but for its users on their way out.
    ClusterSnapshot state;
    for (const Client* c : m_loginOrder)
        if (!c->closing && !(c->remote && c->node == m_bus->nodeName()))
            state.users.push_back(
                {c->account, c->nickname, c->mail, c->remote ? c->node : m_bus->nodeName(), c->id});
    for (const auto& room : m_rooms.all())
        state.rooms.push_back({room->name, room->members});
    return state;
}

bool ServerCore::ClusterCanReachAll(const Client* from) {
    if (m_bus->connected())
        return true;
    const bool others = std::any_of(m_remote.begin(), m_remote.end(), [&](const auto& r) {
        return r.second->node != m_bus->nodeName();
    });
    if (!others)
        return true;
    if (from) {
        RefuseMessage(*from, "broadcast", "the other nodes cannot be reached");
        Notify(*from, notice::kNotDelivered);
    }
    return false;
}

void ServerCore::ForwardToRoomInCluster(const Client& c, const Room& room,
                                        const std::string& message) {
    // One message to each other node that holds members; that node hands it to them.
    std::vector<const std::string*> nodes;
    for (const std::string& member : room.members) {
        const Client* to = member == c.account ? nullptr : Online(member);
        if (to && to->remote && to->node != m_bus->nodeName() &&
            std::none_of(nodes.begin(), nodes.end(),
                         [&](const std::string* n) { return *n == to->node; }))
            nodes.push_back(&to->node);
    }
    if (!nodes.empty() && !m_bus->connected()) {
        RefuseMessage(c, "message", "the other nodes cannot be reached");
        Notify(c, notice::kNotDelivered);
        return;
    }
    for (const std::string* node : nodes)
        m_bus->SendToRoom(*node, room.name, c.account, message, c.id);
    for (const std::string& member : room.members)
        if (member != c.account)
            if (const Client* to = Online(member); to && !to->remote)
                Send(*to, message);
}

void ServerCore::ForwardToUserInCluster(const Client& c, const Client& to,
                                        const std::string& message) {
    if (to.node == m_bus->nodeName())
        return;  // on its way out, as if already gone
    if (!m_bus->connected()) {
        RefuseMessage(c, "message", "the other nodes cannot be reached");
        Notify(c, notice::kNotDelivered);
        return;
    }
    m_bus->SendToUser(to.node, to.account, message, c.id);
}

void ServerCore::DeliverFromCluster(std::string_view account, std::string_view message) {
    Work work(*this);
    if (const Client* c = Online(account); c && !c->remote)
        Send(*c, message);
}

void ServerCore::DeliverRoomFromCluster(std::string_view room, std::string_view sender,
                                        std::string_view message) {
    Work work(*this);
    const Room* r = m_rooms.Find(room);
    if (!r)
        return;
    for (const std::string& member : r->members)
        if (member != sender)
            if (const Client* to = Online(member); to && !to->remote)
                Send(*to, message);
}

void ServerCore::DeliverToAllFromCluster(std::string_view message) {
    Work work(*this);
    for (std::size_t i = 0; i < m_loginOrder.size(); ++i)  // NOLINT(modernize-loop-convert)
        if (!m_loginOrder[i]->remote)
            Send(*m_loginOrder[i], message);
}

void ServerCore::KickFromCluster(std::string_view account) {
    if (const Client* c = Online(account); c && !c->remote)
        Kick(account);
}

void ServerCore::NotifyUndelivered(ConnectionId from) {
    Work work(*this);
    if (const Client* c = FindClient(from); c && !c->closing && c->stage == Stage::LoggedIn) {
        RefuseMessage(*c, "message", "another node did not take it");
        Notify(*c, notice::kNotDelivered);
    }
}

}  // namespace chat::server
