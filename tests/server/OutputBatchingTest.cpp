// The server writes each connection's output once per turn of its event loop (and at once
// when a connection's pending output passes ChatServer::kFlushBytes). Bursts that make one
// turn send thousands of messages to many connections must reach every reader whole and in
// the order they were sent, and a reader that does not read must still be cut without
// holding up anybody else.
#include "Replies.h"
#include "ServerFixture.h"

#include <algorithm>
#include <map>

using namespace chat;
using namespace chat::server;
using namespace chat::server::test;

namespace {

class ServerOutputBatchingTest : public ServerFixture {};

struct BurstCase {
    const char* name;
    int members;            // in the room, readers and senders alike
    int senders;            // the last members; each sends its whole burst in one write
    int messagesPerSender;  // room messages, and every seventh a private one to m0
    std::size_t largeBody;  // every third message carries a body this long; 0: none
    bool withSleeper;       // one more member that never reads
};

// The message a sender sends as its `i`th, as the server relays it, and the request for it.
struct Sent {
    std::string request;
    std::string relayed;
    bool isPrivate = false;
};

Sent MessageOf(const BurstCase& c, const std::string& room, const std::string& first,
               const std::string& sender, int i) {
    std::string body = sender + " seq=" + std::to_string(i) + ";";
    if (c.largeBody > 0 && i % 3 == 0)
        body.append(c.largeBody, char('a' + i % 26));
    if (i % 7 == 3)
        return {request::ForwardToUser(first, body), reply::ForwardToUser(sender, body), true};
    return {request::ForwardToRoom(room, body), reply::ForwardToRoom(room, body, sender), false};
}

TEST_F(ServerOutputBatchingTest, BurstsToManyReadersArriveWholeAndInOrder) {
    const BurstCase cases[] = {
        // Thousands of small messages to every member in a few turns: each turn's batch
        // for a connection holds messages of several senders.
        {"many small messages to many readers", 24, 4, 400, 0, false},
        // Bodies of two thirds of the flush threshold between small ones: batches are
        // written in the middle of a turn as well as at its end.
        {"batches written in the middle of a turn", 8, 3, 60, ChatServer::kFlushBytes * 2 / 3,
         false},
        // Three times the output limit for a member that never reads (240 of the 720
        // messages are large), far more than the kernel's buffers hold besides: it is cut,
        // the others read everything.
        {"a member that never reads", 6, 3, 240, std::size_t(3 * ChatServer::kMaxQueuedBytes / 240),
         true},
    };
    int round = 0;
    int sleepers = 0;
    for (const BurstCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Accounts stay in the database: every case has names of its own.
        const std::string prefix = "c" + std::to_string(++round);
        const std::string room = prefix + "lobby";
        // The first member only reads, and gets the private messages.
        std::vector<TestClient*> members;
        for (int i = 0; i < c.members; ++i)
            members.push_back(&LoggedIn(prefix + "m" + std::to_string(i)));
        TestClient* sleeper = c.withSleeper ? &LoggedIn(prefix + "sleeper") : nullptr;
        members[0]->Send(request::CreateRoom(room));
        ASSERT_TRUE(WaitUntil([&] { return core().rooms().Find(room) != nullptr; }));
        for (int i = 1; i < c.members; ++i)
            members[std::size_t(i)]->Send(request::EnterRoom(room));
        if (sleeper) {
            sleeper->Send(request::EnterRoom(room));
            sleeper->StopReading();
        }
        const std::size_t roomSize = std::size_t(c.members) + (sleeper ? 1 : 0);
        ASSERT_TRUE(WaitUntil([&] {
            return core().rooms().Find(room)->members.size() == roomSize &&
                   std::all_of(members.begin(), members.end(), [&](TestClient* m) {
                       return m->settled() &&
                              std::count(m->lists().members.begin(), m->lists().members.end(),
                                         ';') == std::ptrdiff_t(roomSize - 1);
                   });
        }));
        for (TestClient* m : members)
            m->queue().clear();

        // What each reader must get from each sender, in this order.
        std::map<std::pair<TestClient*, std::string>, std::vector<std::string>> expected;
        std::vector<std::string> bursts;
        const int firstSender = c.members - c.senders;
        for (int s = firstSender; s < c.members; ++s) {
            TestClient* sender = members[std::size_t(s)];
            std::string burst;
            for (int i = 0; i < c.messagesPerSender; ++i) {
                const Sent sent = MessageOf(c, room, members[0]->account, sender->account, i);
                burst += sent.request;
                for (TestClient* reader : members)
                    if (sent.isPrivate ? reader == members[0] : reader != sender)
                        expected[{reader, sender->account}].push_back(sent.relayed);
            }
            bursts.push_back(std::move(burst));
        }
        // Every burst is in the kernel before the server reads any of them.
        for (int s = firstSender; s < c.members; ++s)
            members[std::size_t(s)]->Send(bursts[std::size_t(s - firstSender)]);

        std::map<TestClient*, std::size_t> total;
        for (const auto& [key, messages] : expected)
            total[key.first] += messages.size();
        std::map<TestClient*, std::vector<std::string>> got;
        const bool complete = WaitUntil(
            [&] {
                for (TestClient* m : members) {
                    auto& q = m->queue();
                    std::move(q.begin(), q.end(), std::back_inserter(got[m]));
                    q.clear();
                }
                return std::all_of(members.begin(), members.end(),
                                   [&](TestClient* m) { return got[m].size() >= total[m]; });
            },
            60000);
        ASSERT_TRUE(complete);
        for (TestClient* reader : members) {
            SCOPED_TRACE(reader->account);
            ASSERT_EQ(got[reader].size(), total[reader]);
            // Each sender's messages, picked out of the mixed stream, come exactly as sent.
            std::map<std::string, std::size_t> next;
            for (const std::string& message : got[reader]) {
                bool matched = false;
                for (int s = firstSender; s < c.members && !matched; ++s) {
                    const std::string& from = members[std::size_t(s)]->account;
                    const auto& want = expected[{reader, from}];
                    std::size_t& at = next[from];
                    if (at < want.size() && message == want[at]) {
                        ++at;
                        matched = true;
                    }
                }
                ASSERT_TRUE(matched) << "out of order or altered: " << message.substr(0, 120);
            }
        }
        for (TestClient* m : members)
            EXPECT_FALSE(m->closed()) << m->account;
        // The one who never reads, and only that one, is cut for it and leaves the room.
        const auto dropped = [&] {
            return std::count_if(m_log.begin(), m_log.end(), [](const std::string& line) {
                return line.find("is not reading its messages; dropped") != std::string::npos;
            });
        };
        if (sleeper) {
            EXPECT_TRUE(WaitUntil([&] {
                return dropped() == 1 &&
                       core().rooms().Find(room)->members.size() == std::size_t(c.members);
            }));
        }
        sleepers += sleeper ? 1 : 0;
        EXPECT_EQ(dropped(), sleepers);
        // The next case starts afresh.
        for (TestClient* m : members)
            m->Abort();
        if (sleeper)
            sleeper->Abort();
        ASSERT_TRUE(WaitUntil([&] { return core().connectionCount() == 0; }));
        m_clients.clear();
    }
}

}  // namespace
