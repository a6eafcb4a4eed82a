// The protocol core without sockets: a host that records what is sent and can report the
// end of a connection from inside a write, as a socket does that meets a reset while
// writing; and a hasher that counts its jobs and answers when the test runs them.
#include "AccountStore.h"
#include "PasswordHasher.h"
#include "Protocol.h"
#include "ServerCore.h"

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

    ServerCore* core = nullptr;
    std::map<ConnectionId, std::vector<std::string>> sent;
    std::set<ConnectionId> resetting;  // end while the next message is written to them
    std::set<ConnectionId> closed;
    bool flushWanted = false;
    std::vector<std::string> log;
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

    AccountStore accounts;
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

}  // namespace
