// Two cores as two nodes of a cluster, joined by a bus in memory that orders their
// proposals as Redis does (one order, the login claim that takes an account over), without
// sockets or Redis: what
// two nodes do at the same moment comes out the same on both, and as one server would have
// it.
#include "ClusterBus.h"
#include "Names.h"
#include "PasswordHasher.h"
#include "Protocol.h"
#include "ServerCore.h"
#include "SqliteAccountStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using namespace chat;
using namespace chat::server;

namespace {

struct Node;

// The order of the cluster: proposals wait in one queue until Run() hands them, in that
// order, to every node.
struct Order {
    std::deque<ClusterEvent> proposals;
    // The login claim: account -> its node and connection.
    std::map<std::string, std::pair<std::string, ConnectionId>> online;
    std::vector<Node*> nodes;
    Node& NodeNamed(const std::string& name);
    void Run();
};

class Host : public ServerHost {
public:
    void Send(ConnectionId id, std::string_view message) override {
        sent[id].emplace_back(message);
    }
    void Close(ConnectionId id) override { closed.insert(id); }
    void ResumeInput(ConnectionId) override {}
    void ScheduleListFlush() override { flushWanted = true; }
    void Log(std::string_view) override {}
    void After(std::int64_t, std::function<void()> task) override { later.push_back(task); }

    std::map<ConnectionId, std::vector<std::string>> sent;
    std::set<ConnectionId> closed;
    bool flushWanted = false;
    std::vector<std::function<void()>> later;
};

class InstantHasher : public PasswordHasher {
public:
    void Hash(std::string password, std::function<void(std::string)> done) override {
        done("hash:" + password);
    }
    void Verify(std::string hash, std::string password, std::function<void(bool)> done) override {
        done(hash == "hash:" + password);
    }
};

class MemoryBus : public ClusterBus {
public:
    MemoryBus(std::string name, Order& order) : m_name(std::move(name)), m_order(order) {}
    const std::string& nodeName() const override { return m_name; }
    bool connected() const override { return up; }
    void Propose(const ClusterEvent& event) override { m_order.proposals.push_back(event); }
    void SendToUser(const std::string&, std::string_view, std::string_view, ConnectionId) override {
    }
    void SendToRoom(const std::string&, std::string_view, std::string_view, std::string_view,
                    ConnectionId) override {}
    void SendToAll(std::string_view, ConnectionId) override {}
    void Kick(const std::string&, std::string_view) override {}

    bool up = true;  // false: as while Redis is away

private:
    std::string m_name;
    Order& m_order;
};

struct Node {
    Node(const std::string& name, Order& order, AccountStore& accounts)
        : bus(name, order), core(host, accounts, hasher) {
        core.SetClusterBus(&bus);
        order.nodes.push_back(this);
    }
    // The room list and the members' list the node's clients get next.
    std::string Lists() {
        std::string lists;
        for (const auto& room : core.rooms().all()) {
            lists += room->name + ":";
            for (const std::string& m : room->members)
                lists += m + ",";
            lists += ";";
        }
        lists += " users:";
        for (const OnlineUser& u : core.Who())
            lists += u.account + ",";
        return lists;
    }

    Host host;
    InstantHasher hasher;
    MemoryBus bus;
    ServerCore core;
};

Node& Order::NodeNamed(const std::string& name) {
    for (Node* n : nodes)
        if (n->bus.nodeName() == name)
            return *n;
    throw std::runtime_error("no node " + name);
}

void Order::Run() {
    while (!proposals.empty()) {
        const ClusterEvent e = proposals.front();
        proposals.pop_front();
        bool applies = true;
        if (e.kind == ClusterEventKind::Login) {
            // A login of an account on line takes it over: the earlier session is taken off
            // first, in the same step.
            if (const auto held = online.find(e.account); held != online.end()) {
                const ClusterEvent over{.kind = ClusterEventKind::TakenOver,
                                        .node = held->second.first,
                                        .conn = held->second.second,
                                        .account = e.account,
                                        .room = e.room};
                for (Node* n : nodes)
                    n->core.ApplyClusterEvent(over);
            }
            online[e.account] = {e.node, e.conn};
        } else if (e.kind == ClusterEventKind::Logout) {
            const auto held = online.find(e.account);
            applies = held != online.end() && held->second.first == e.node &&
                      (e.conn == 0 || held->second.second == e.conn);
            if (applies)
                online.erase(held);
        }
        if (applies)
            for (Node* n : nodes)
                n->core.ApplyClusterEvent(e);
        if (e.conn != 0)
            NodeNamed(e.node).core.ClusterProposalDone(e.conn, applies);
        for (Node* n : nodes) {
            auto tasks = std::move(n->host.later);
            for (auto& task : tasks)
                task();  // claims tried again
            if (std::exchange(n->host.flushWanted, false))
                n->core.FlushListChanges();
        }
    }
}

class ClusterCoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(accounts.Open(":memory:"));
        for (const char* name : {"alice", "bob", "carol"})
            ASSERT_EQ(accounts.Create({name, "hash:pw", "", ""}),
                      AccountStore::CreateResult::Created);
    }
    // Logs `name` in on connection `id` of `node`; the login waits for the order.
    static void LogIn(Node& node, ConnectionId id, const std::string& name,
                      const std::string& password = "pw") {
        node.core.OnConnected(id, "peer");
        node.core.OnBytes(id, request::Login(name, password));
    }
    static bool Got(Node& node, ConnectionId id, const std::string& message) {
        const auto& sent = node.host.sent[id];
        return std::find(sent.begin(), sent.end(), message) != sent.end();
    }
    static bool Accepted(Node& node, ConnectionId id) {
        return Got(node, id, reply::LoginAccepted());
    }
    // Logged in, and neither killed nor closed since.
    static bool Live(Node& node, ConnectionId id) {
        return Accepted(node, id) && !Got(node, id, reply::Kill()) &&
               node.host.closed.count(id) == 0;
    }

    SqliteAccountStore accounts;
    Order order;
    Node a{"a", order, accounts};
    Node b{"b", order, accounts};
};

TEST_F(ClusterCoreTest, ASecondLoginTakesTheAccountOverFromAnyNode) {
    // alice on a (connection 1) owns a room bob (on b) is in; then a second login of
    // alice. A right password ends the first session with a kill, wherever it is; alice
    // leaves and comes back, her room goes to bob. A wrong one changes nothing.
    struct Case {
        const char* name;
        bool sameNode;  // the second login, on connection 2, is on alice's node
        const char* password;
        bool takesOver;
        std::string lists;  // on both nodes after
    };
    const Case cases[] = {
        {"the right password on the other node", false, "pw", true, "lobby:bob,; users:bob,alice,"},
        {"the right password on the same node", true, "pw", true, "lobby:bob,; users:bob,alice,"},
        {"a wrong password", false, "nope", false, "lobby:alice,bob,; users:alice,bob,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Order o;
        Node na{"a", o, accounts};
        Node nb{"b", o, accounts};
        Node& second = c.sameNode ? na : nb;
        LogIn(na, 1, "alice");
        LogIn(nb, 1, "bob");
        o.Run();
        na.core.OnBytes(1, request::CreateRoom("lobby"));
        o.Run();
        nb.core.OnBytes(1, request::EnterRoom("lobby"));
        o.Run();
        LogIn(second, 2, "alice", c.password);
        o.Run();
        EXPECT_EQ(Live(second, 2), c.takesOver);
        EXPECT_EQ(Got(second, 2, reply::LoginRefused()), !c.takesOver);
        EXPECT_EQ(Got(na, 1, reply::Kill()), c.takesOver);
        EXPECT_EQ(na.host.closed.count(1), c.takesOver ? 1u : 0u);
        EXPECT_TRUE(Live(nb, 1));  // bob, untouched
        EXPECT_EQ(na.Lists(), c.lists);
        EXPECT_EQ(nb.Lists(), c.lists);
    }
}

TEST_F(ClusterCoreTest, LoginsOfOneAccountAtOnceOnTwoNodesLeaveExactlyOne) {
    LogIn(a, 1, "alice");
    LogIn(b, 1, "alice");
    order.Run();
    // Both claims go through in the order; the later takes over from the earlier.
    EXPECT_FALSE(Live(a, 1));
    EXPECT_TRUE(Got(a, 1, reply::Kill()));
    EXPECT_TRUE(Live(b, 1));
    EXPECT_EQ(a.Lists(), " users:alice,");
    EXPECT_EQ(b.Lists(), a.Lists());
    ASSERT_EQ(a.core.Who().size(), 1u);
    EXPECT_EQ(a.core.Who()[0].peer, "node b");
}

TEST_F(ClusterCoreTest, ALogoutOnOneNodeFreesTheAccountForAClaimOnAnother) {
    LogIn(a, 1, "alice");
    order.Run();
    a.core.OnBytes(1, request::Logout());
    LogIn(b, 1, "alice");  // before the logout went round
    order.Run();
    EXPECT_TRUE(Accepted(b, 1));
    EXPECT_EQ(a.Lists(), " users:alice,");
    EXPECT_EQ(b.Lists(), a.Lists());
}

TEST_F(ClusterCoreTest, RoomsChangedOnTwoNodesAtOnceComeOutTheSameOnBoth) {
    LogIn(a, 1, "alice");
    LogIn(b, 1, "bob");
    LogIn(a, 2, "carol");
    order.Run();
    struct Step {
        Node* node;
        ConnectionId id;
        std::string request;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;  // sent before the order runs
        std::string lists;        // on both nodes after
    };
    const Case cases[] = {
        {"the same room created on both: the first in the order owns it",
         {{&b, 1, request::CreateRoom("lobby")}, {&a, 1, request::CreateRoom("lobby")}},
         "lobby:bob,; users:alice,bob,carol,"},
        {"entered on both: members in the order's order",
         {{&a, 2, request::EnterRoom("lobby")}, {&a, 1, request::EnterRoom("lobby")}},
         "lobby:bob,carol,alice,; users:alice,bob,carol,"},
        {"the owner leaves as another deletes: the member there longest owns it, and only "
         "the owner could delete",
         {{&b, 1, request::LeaveRoom("lobby")}, {&a, 1, request::DestroyRoom("lobby")}},
         "lobby:carol,alice,; users:alice,bob,carol,"},
        {"a member logs out: the others stay, in their order",
         {{&a, 2, request::Logout()}},
         "lobby:alice,; users:alice,bob,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Step& s : c.steps)
            s.node->core.OnBytes(s.id, s.request);
        order.Run();
        EXPECT_EQ(a.Lists(), c.lists);
        EXPECT_EQ(b.Lists(), c.lists);
    }
}

TEST_F(ClusterCoreTest, TheOperatorsSayGoesToAllOrIsRefusedWhileOtherNodesAreAway) {
    LogIn(a, 1, "alice");
    LogIn(b, 2, "bob");
    order.Run();
    ASSERT_TRUE(Live(a, 1) && Live(b, 2));
    const std::string said = reply::Broadcast(kServerName, "noon");

    // bob is on the other node, which cannot be reached: nobody gets it, and the operator
    // hears so instead of "sent".
    a.bus.up = false;
    EXPECT_EQ(a.core.Say("noon"), ServerCore::SayResult::NodesUnreachable);
    EXPECT_FALSE(Got(a, 1, said));
    a.bus.up = true;
    EXPECT_EQ(a.core.Say("noon"), ServerCore::SayResult::Sent);
    EXPECT_TRUE(Got(a, 1, said));

    // With nobody on the other nodes there is nobody to miss it.
    b.core.OnDisconnected(2);
    order.Run();
    a.bus.up = false;
    EXPECT_EQ(a.core.Say("again"), ServerCore::SayResult::Sent);
}

}  // namespace
