// The protocol core without sockets: a host that records what is sent and can report the
// end of a connection from inside a write, as a socket does that meets a reset while
// writing; and a hasher that counts its jobs and answers when the test runs them.
#include "PasswordHasher.h"
#include "Protocol.h"
#include "ServerCore.h"
#include "SqliteAccountStore.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace chat;
using namespace chat::server;

namespace {

class Host : public ServerHost {
public:
    void Send(ConnectionId id, std::string_view message) override {
        if (closed.count(id))
            ADD_FAILURE() << "sent to closed connection " << id << ": " << message;
        sent[id].emplace_back(message);
        if (resetting.erase(id))
            core->OnDisconnected(id);
    }
    void Close(ConnectionId id) override { closed.insert(id); }
    void ResumeInput(ConnectionId) override {}
    void ScheduleListFlush() override { flushWanted = true; }
    void Log(std::string_view line) override { log.emplace_back(line); }
    void After(std::int64_t ms, std::function<void()> task) override {
        delays.push_back(ms);
        task();
    }

    ServerCore* core = nullptr;
    std::map<ConnectionId, std::vector<std::string>> sent;
    std::set<ConnectionId> resetting;  // end while the next message is written to them
    std::set<ConnectionId> closed;
    bool flushWanted = false;
    std::vector<std::string> log;
    std::vector<std::int64_t> delays;  // of the tasks asked for with After()
};

// A password's hash is "hash:" + the password.
class CountingHasher : public PasswordHasher {
public:
    void Hash(std::string password, std::function<void(std::string)> done) override {
        ++jobs;
        m_queue.push_back([password, done] { done("hash:" + password); });
    }
    void Verify(std::string hash, std::string password, std::function<void(bool)> done) override {
        ++jobs;
        m_queue.push_back([hash, password, done] { done(hash == "hash:" + password); });
    }
    bool idle() const { return m_queue.empty(); }
    void Run() {
        while (!m_queue.empty()) {
            auto next = std::move(m_queue.front());
            m_queue.erase(m_queue.begin());
            next();
        }
    }
    int jobs = 0;

private:
    std::vector<std::function<void()>> m_queue;
};

// A core with its host, hasher and an in-memory account store.
struct Harness {
    Harness() {
        EXPECT_TRUE(accounts.Open(":memory:"));
        host.core = &core;
    }

    // Registers and logs in `name` on connection `id`, password "pw".
    void LogIn(ConnectionId id, const std::string& name) {
        core.OnConnected(id, "peer" + std::to_string(id));
        core.OnBytes(id, request::Registration(name, "pw", "", ""));
        Settle();
    }

    // Runs hashes and list flushes and acknowledges every list, until nothing is left.
    void Settle() {
        for (bool busy = true; busy;) {
            busy = !hasher.idle() || host.flushWanted;
            hasher.Run();
            if (std::exchange(host.flushWanted, false))
                core.FlushListChanges();
            for (auto& [id, messages] : host.sent) {
                for (std::size_t& seen = acked[id]; seen < messages.size(); ++seen) {
                    const std::string ack = AckFor(messages[seen]);
                    if (!ack.empty() && !host.closed.count(id)) {
                        core.OnBytes(id, ack);
                        busy = true;
                    }
                }
            }
        }
    }

    static std::string AckFor(const std::string& message) {
        if (message.rfind("<CHATLIST>", 0) == 0)
            return request::AckRoomList();
        if (message.rfind("<USERLIST>", 0) == 0)
            return request::AckUserList();
        if (message.rfind("<CHATUSER>", 0) == 0)
            return request::AckRoomMembers();
        return {};
    }

    // Messages to `id` that start with `prefix`, in order.
    std::vector<std::string> Received(ConnectionId id, const std::string& prefix) {
        std::vector<std::string> out;
        for (const std::string& m : host.sent[id])
            if (m.rfind(prefix, 0) == 0)
                out.push_back(m);
        return out;
    }

    SqliteAccountStore accounts;
    Host host;
    CountingHasher hasher;
    ServerCore core{host, accounts, hasher};
    std::map<ConnectionId, std::size_t> acked;
};

// Connections that end while a message is written to them, in the middle of a loop over a
// room's members, over everybody on line, or over the list chains: everybody else in the
// loop still gets the message, and the ended ones leave every list.
TEST(ServerCore, ConnectionsEndingInTheMiddleOfAFanOutCostTheOthersNothing) {
    struct Case {
        const char* name;
        std::string request;   // from alice
        std::string expected;  // at every witness
        bool once;             // lists may come again when the ended ones have gone
    };
    const Case cases[] = {
        {"a room message", request::ForwardToRoom("lobby", "hi"),
         "<FORWARD><CHAT>lobby</CHAT><MSG>hi</MSG><USER>alice</USER></FORWARD>", true},
        {"a broadcast", request::Broadcast("alice", "hi"),
         "<BROADCAST><MAN>alice</MAN><MSG>hi</MSG></BROADCAST>", true},
        {"the list chains after a new room", request::CreateRoom("other"),
         "<CHATLIST>lobby;other</CHATLIST>", false},
    };
    constexpr ConnectionId kAlice = 1, kEach = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.LogIn(kAlice, "alice");
        h.core.OnBytes(kAlice, request::CreateRoom("lobby"));
        // Ending and staying members take turns in the room and in the login order.
        std::vector<ConnectionId> ending, witnesses;
        std::string members = "alice";
        for (ConnectionId i = 0; i < kEach; ++i) {
            for (const bool ends : {true, false}) {
                const ConnectionId id = 100 + 2 * i + (ends ? 0 : 1);
                const std::string name = (ends ? "end" : "stay") + std::to_string(i);
                h.LogIn(id, name);
                h.core.OnBytes(id, request::EnterRoom("lobby"));
                (ends ? ending : witnesses).push_back(id);
                if (!ends)
                    members += ";" + name;
            }
        }
        h.Settle();
        for (const ConnectionId id : ending)
            h.host.resetting.insert(id);

        h.core.OnBytes(kAlice, c.request);
        h.Settle();
        for (const ConnectionId id : witnesses) {
            const std::size_t got = h.Received(id, c.expected).size();
            if (c.once)
                EXPECT_EQ(got, 1u) << "witness " << id;
            else
                EXPECT_GE(got, 1u) << "witness " << id;
        }
        for (const ConnectionId id : ending)
            EXPECT_TRUE(h.host.closed.count(id)) << id;
        ASSERT_NE(h.core.rooms().Find("lobby"), nullptr);
        std::string inRoom;
        for (const std::string& m : h.core.rooms().Find("lobby")->members)
            inRoom += (inRoom.empty() ? "" : ";") + m;
        EXPECT_EQ(inRoom, members);
        EXPECT_EQ(h.core.Who().size(), witnesses.size() + 1);
        EXPECT_EQ(h.core.connectionCount(), witnesses.size() + 1);
        // The next message reaches everybody left, once.
        h.core.OnBytes(kAlice, request::ForwardToRoom("lobby", "again"));
        h.Settle();
        for (const ConnectionId id : witnesses)
            EXPECT_EQ(h.Received(id, "<FORWARD><CHAT>lobby</CHAT><MSG>again<").size(), 1u) << id;
    }
}

// A login is answered only after a password hash, whether the account exists or not: the
// time to the answer must not tell which names are accounts.
TEST(ServerCore, EveryLoginCostsAHashKnownAccountOrNot) {
    struct Case {
        const char* name;
        std::string account, password;
        std::string answer;
    };
    const Case cases[] = {
        {"unknown account", "nobody", "pw", "<STATUS>Login Error.</STATUS>"},
        {"wrong password", "alice", "nope", "<STATUS>Login Error.</STATUS>"},
        {"right password", "alice", "pw", "<STATUS>Login Succeed.</STATUS>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        ASSERT_EQ(h.accounts.Create({"alice", "hash:pw", "", ""}),
                  AccountStore::CreateResult::Created);
        h.core.OnConnected(1, "peer1");
        h.core.OnBytes(1, request::Login(c.account, c.password));
        EXPECT_EQ(h.host.sent[1].size(), 1u)
            << "answered before any hash: " << h.host.sent[1].back();
        EXPECT_EQ(h.hasher.jobs, 1);
        h.hasher.Run();
        ASSERT_EQ(h.host.sent[1].size(), 2u);
        EXPECT_EQ(h.host.sent[1][1], c.answer);
    }
}

// The rules of rooms, messages and logins, each a short script of requests from three
// logged-in users (alice 1, bob 2, carol 3; 4 and 5 are connections that have not logged in)
// and what one connection must then have received.
TEST(ServerCore, RulesOfRoomsMessagesAndLogins) {
    struct Step {
        ConnectionId from;
        std::string request;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        ConnectionId at;
        std::string message;  // what `at` receives, counted exactly
        std::size_t times;
        bool closed = false;  // whether `at` ends up disconnected
    };
    constexpr ConnectionId kAlice = 1, kBob = 2, kCarol = 3, kNew = 4;
    const std::string hi = reply::ForwardToRoom("tea", "hi", "alice");
    const Case cases[] = {
        {"a room message reaches the other members",
         {{kAlice, request::CreateRoom("tea")},
          {kBob, request::EnterRoom("tea")},
          {kAlice, request::ForwardToRoom("tea", "hi")}},
         kBob,
         hi,
         1},
        {"a room message does not come back to its sender",
         {{kAlice, request::CreateRoom("tea")},
          {kBob, request::EnterRoom("tea")},
          {kAlice, request::ForwardToRoom("tea", "hi")}},
         kAlice,
         hi,
         0},
        {"a room message does not reach those outside the room",
         {{kAlice, request::CreateRoom("tea")},
          {kBob, request::EnterRoom("tea")},
          {kAlice, request::ForwardToRoom("tea", "hi")}},
         kCarol,
         hi,
         0},
        {"a non-member cannot talk into a room",
         {{kAlice, request::CreateRoom("tea")}, {kCarol, request::ForwardToRoom("tea", "hi")}},
         kAlice,
         reply::ForwardToRoom("tea", "hi", "carol"),
         0},
        {"after leaving, a member's messages are dropped",
         {{kAlice, request::CreateRoom("tea")},
          {kBob, request::EnterRoom("tea")},
          {kBob, request::LeaveRoom("tea")},
          {kBob, request::ForwardToRoom("tea", "hi")}},
         kAlice,
         reply::ForwardToRoom("tea", "hi", "bob"),
         0},
        {"only the owner destroys a room",
         {{kAlice, request::CreateRoom("tea")},
          {kBob, request::EnterRoom("tea")},
          {kBob, request::DestroyRoom("tea")},
          {kBob, request::ForwardToRoom("tea", "still")}},
         kAlice,
         reply::ForwardToRoom("tea", "still", "bob"),
         1},
        {"a destroyed room takes its messages with it",
         {{kAlice, request::CreateRoom("tea")},
          {kBob, request::EnterRoom("tea")},
          {kAlice, request::DestroyRoom("tea")},
          {kBob, request::ForwardToRoom("tea", "gone")}},
         kAlice,
         reply::ForwardToRoom("tea", "gone", "bob"),
         0},
        {"a private message reaches its addressee",
         {{kAlice, request::ForwardToUser("bob", "psst")}},
         kBob,
         reply::ForwardToUser("alice", "psst"),
         1},
        {"a private message names its real sender",
         {{kAlice, request::ForwardToUser("bob", "psst")}},
         kCarol,
         reply::ForwardToUser("alice", "psst"),
         0},
        {"a body with markup of its own is not relayed",
         {{kAlice, request::ForwardToUser("bob", "<b>x</b>")}},
         kBob,
         reply::ForwardToUser("alice", "<b>x</b>"),
         0},
        {"a picture marker in a body is relayed",
         {{kAlice, request::ForwardToUser("bob", "a<OBJECT>3</OBJECT>b")}},
         kBob,
         reply::ForwardToUser("alice", "a<OBJECT>3</OBJECT>b"),
         1},
        {"a broadcast reaches everybody on line",
         {{kAlice, request::Broadcast("alice", "all")}},
         kCarol,
         reply::Broadcast("alice", "all"),
         1},
        {"a broadcast in another user's name is dropped",
         {{kAlice, request::Broadcast("bob", "forged")}},
         kCarol,
         reply::Broadcast("bob", "forged"),
         0},
        {"a second login of an account on line takes it over: the earlier one is killed",
         {{kNew, request::Login("alice", "pw")}},
         kAlice,
         reply::Kill(),
         1,
         true},
        {"a second login of an account on line takes it over: the new one is in",
         {{kNew, request::Login("alice", "pw")}},
         kNew,
         reply::LoginAccepted(),
         1},
        {"a room entered by the new session at once keeps it, the earlier one gone",
         {{kAlice, request::CreateRoom("tea")},
          {kBob, request::EnterRoom("tea")},
          {kNew, request::Login("alice", "pw") + request::EnterRoom("tea")},
          {kNew, request::ForwardToRoom("tea", "back")}},
         kBob,
         reply::ForwardToRoom("tea", "back", "alice"),
         1},
        {"a second login with a wrong password leaves the account's session alone",
         {{kNew, request::Login("alice", "nope")}},
         kAlice,
         reply::Kill(),
         0},
        {"a wrong password is refused",
         {{kNew, request::Login("dave", "nope")}},
         kNew,
         reply::LoginRefused(),
         1},
        {"a request of a logged-in user before login closes the connection",
         {{kNew, request::CreateRoom("tea")}},
         kNew,
         reply::LoginAccepted(),
         0,
         true},
        {"a logout closes the connection and is not answered",
         {{kBob, request::Logout()}},
         kBob,
         reply::LoginRefused(),
         0,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.LogIn(kAlice, "alice");
        h.LogIn(kBob, "bob");
        h.LogIn(kCarol, "carol");
        h.core.OnConnected(5, "peer5");
        h.core.OnBytes(5, request::Registration("dave", "pw", "", ""));
        h.Settle();
        h.core.OnBytes(5, request::Logout());
        h.core.OnConnected(kNew, "peer4");
        h.Settle();
        for (const Step& step : c.steps) {
            h.core.OnBytes(step.from, step.request);
            h.Settle();
        }
        EXPECT_EQ(h.Received(c.at, c.message).size(), c.times) << c.message;
        EXPECT_EQ(h.host.closed.count(c.at), c.closed ? 1u : 0u);
    }
}

}  // namespace

namespace {

// Failed logins per account and per address: past the limit every login is refused with
// the same bytes after the same hash as a wrong password, until the lockout has passed
// since the last failure.
TEST(ServerCore, FailedLoginsLockTheAccountAndTheAddress) {
    struct Attempt {
        const char* peer;
        const char* account;
        const char* password;
        std::int64_t at;  // ms
        bool succeeds;
    };
    struct Case {
        const char* name;
        std::vector<Attempt> attempts;
    };
    const Case cases[] = {
        {"the account, from any address",
         {{"10.0.0.1:1", "alice", "x", 0, false},
          {"10.0.0.2:1", "alice", "y", 10, false},
          {"10.0.0.3:1", "alice", "pw", 20, false},    // right, but locked
          {"10.0.0.3:2", "alice", "pw", 1009, false},  // 999 ms after the last failure
          {"10.0.0.3:3", "alice", "pw", 1010, true}}},
        {"the address, for any account",
         {{"10.0.0.1:1", "nobody", "x", 0, false},
          {"10.0.0.1:2", "somebody", "x", 0, false},
          {"10.0.0.1:3", "alice", "pw", 5, false},
          {"10.0.0.2:1", "alice", "pw", 5, true}}},
        {"attempts while locked do not extend the lock",
         {{"10.0.0.1:1", "alice", "x", 0, false},
          {"10.0.0.2:1", "alice", "x", 0, false},
          {"10.0.0.3:1", "alice", "x", 500, false},
          {"10.0.0.4:1", "alice", "pw", 1000, true}}},
        {"a success starts the account's count again",
         {{"10.0.0.1:1", "alice", "x", 0, false},
          {"10.0.0.2:1", "alice", "pw", 1, true},
          {"10.0.0.3:1", "alice", "x", 2, false},
          {"10.0.0.4:1", "alice", "pw", 3, true}}},
        {"failures run out",
         {{"10.0.0.1:1", "alice", "x", 0, false},
          {"10.0.0.2:1", "alice", "x", 5000, false},
          {"10.0.0.3:1", "alice", "pw", 5001, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        std::int64_t now = 0;
        h.core.SetClock([&now] { return now; });
        h.core.SetLoginLimits({2, 1000});
        ASSERT_EQ(h.accounts.Create({"alice", "hash:pw", "", ""}),
                  AccountStore::CreateResult::Created);
        ConnectionId id = 0;
        for (const Attempt& a : c.attempts) {
            SCOPED_TRACE(a.peer);
            now = a.at;
            h.core.OnConnected(++id, a.peer);
            const int jobs = h.hasher.jobs;
            h.core.OnBytes(id, request::Login(a.account, a.password));
            h.Settle();
            EXPECT_EQ(h.hasher.jobs, jobs + 1);  // every attempt costs one hash
            ASSERT_GE(h.host.sent[id].size(), 2u);
            EXPECT_EQ(h.host.sent[id][1],
                      a.succeeds ? reply::LoginAccepted() : reply::LoginRefused());
            if (a.succeeds)
                h.core.OnBytes(id, request::Logout());
        }
    }
}

// Before the lock, each refusal waits longer; locked, the longest, and the right password
// waits as long as a wrong one.
TEST(ServerCore, RefusalsSlowDownBeforeTheLock) {
    Harness h;
    std::int64_t now = 0;
    h.core.SetClock([&now] { return now; });
    h.core.SetLoginLimits({4, 60'000, 1000});
    ASSERT_EQ(h.accounts.Create({"alice", "hash:pw", "", ""}), AccountStore::CreateResult::Created);
    h.core.OnConnected(1, "10.0.0.1:1");
    for (const char* password : {"a", "b", "c", "d", "pw"}) {
        h.core.OnBytes(1, request::Login("alice", password));
        h.Settle();
    }
    EXPECT_EQ(h.host.delays, (std::vector<std::int64_t>{1000, 2000, 3000, 3000}));
    ASSERT_EQ(h.host.sent[1].size(), 6u);
    for (std::size_t i = 1; i < 6; ++i)
        EXPECT_EQ(h.host.sent[1][i], reply::LoginRefused());
}

TEST(ServerCore, OnlyAConnectionThatHasNotLoggedInIsClosedByTheLoginTimeout) {
    Harness h;
    h.LogIn(1, "alice");
    h.core.OnConnected(2, "peer2");
    EXPECT_FALSE(h.core.CloseIfNotLoggedIn(1, "timeout"));
    EXPECT_FALSE(h.host.closed.count(1));
    EXPECT_TRUE(h.core.CloseIfNotLoggedIn(2, "timeout"));
    EXPECT_TRUE(h.host.closed.count(2));
    EXPECT_FALSE(h.core.CloseIfNotLoggedIn(2, "timeout"));  // gone already
    EXPECT_FALSE(h.core.CloseIfNotLoggedIn(99, "timeout"));
}

}  // namespace
