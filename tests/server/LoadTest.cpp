// chat-server as a separate process under many hostile clients at once: its peak memory is
// read from /proc, and the well-behaved clients beside them must get every message in order.
#include "ChatServer.h"
#include "Protocol.h"
#include "Rooms.h"
#include "Sanitizers.h"
#include "ServerFixture.h"
#include "ServerProcess.h"
#include "TestClient.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace chat;
using namespace chat::server;
using namespace chat::server::test;

namespace {

// Every connection the server accepts is greeted with this before it can log in; Connect checks
// for it.
const std::string kGreeting = "<STATUS>Socket Accept. Login Please.</STATUS>";
const std::string kSucceed = "<STATUS>Login Succeed.</STATUS>";
// /proc reports memory in KiB, so one MiB is 1024 of those units. For example, 64 * kMiB is 65536
// KiB.
constexpr qint64 kMiB = 1024;  // in KiB, as /proc shows memory

// Memory bounds hold for the normal build; a sanitized server's resident memory is mostly
// the sanitizer's own (see Sanitizers.h).
void ExpectMemoryBelow(qint64 kib, qint64 boundKib) {
    // In a sanitized build nothing is checked here, but callers still print the growth they
    // measured.
    if (!chat::testing::kSanitized) {
        EXPECT_LT(kib, boundKib);
    }
}

// A private message as the recipient receives it, for example FromTo("bob", "private 3") gives
// <FORWARD><MAN>bob</MAN><MSG>private 3</MSG></FORWARD>.
std::string FromTo(const std::string& from, const std::string& body) {
    return "<FORWARD><MAN>" + from + "</MAN><MSG>" + body + "</MSG></FORWARD>";
}

// A room message as each member receives it: the room comes first, then the body, then the sender
// in USER.
std::string InRoom(const std::string& room, const std::string& from, const std::string& body) {
    return "<FORWARD><CHAT>" + room + "</CHAT><MSG>" + body + "</MSG><USER>" + from +
           "</USER></FORWARD>";
}

// A client as bare as it gets, so that hundreds of them cost the test little: it sends
// what it is told and reads nothing, and it ends with a reset.
class BareClient {
public:
    explicit BareClient(quint16 port) {
        // SOCK_CLOEXEC keeps the socket from being inherited by processes started later. If the
        // connection fails, m_fd stays -1 and connected() reports false.
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_fd >= 0 &&
            ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~BareClient() { Reset(); }
    BareClient(const BareClient&) = delete;
    BareClient& operator=(const BareClient&) = delete;

    bool connected() const { return m_fd >= 0; }
    bool Send(std::string_view bytes) {
        while (!bytes.empty()) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE.
            // Any error or zero return gives false, and the remaining bytes are dropped.
            const ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            bytes.remove_prefix(std::size_t(n));
        }
        return true;
    }
    // Closes with a reset (RST) rather than an orderly end.
    void Reset() {
        if (m_fd < 0)
            return;
        // A linger of zero seconds makes close() discard unsent data and send a reset instead of a
        // FIN.
        const linger abortive{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

// The number of names in a ";" list.
std::size_t NameCount(const std::string& names) {
    // Counts the separators plus one. For example, "a;b;c" has two ";" and so 3 names, while ""
    // gives 0 rather than 1.
    return names.empty() ? 0 : std::size_t(std::count(names.begin(), names.end(), ';')) + 1;
}

// Each test gets its own server process on a new database in a temporary directory. All clients it
// opens live in m_clients until the fixture is destroyed.
class ServerUnderLoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        // Start returns port 0 when the server did not come up, and its stderr then explains why.
        m_port = m_server.Start(m_dir.filePath("accounts.db"));
        ASSERT_NE(m_port, 0) << m_server.m_stderr.data();
    }
    void TearDown() override {
        // What the server saw is the first thing to read when a load test fails.
        if (HasFailure())
            std::printf("--- the server's log ---\n%s--- end of the server's log ---\n",
                        m_server.m_stderr.constData());
    }

    TestClient& Connect() {
        // Clients are held through unique_ptr so that the references returned here stay valid
        // while the vector grows.
        m_clients.push_back(std::make_unique<TestClient>(m_port));
        TestClient& c = *m_clients.back();
        EXPECT_TRUE(c.connected());
        EXPECT_EQ(c.Next(), kGreeting);
        return c;
    }

    // Registers `name`; with `autoAck` it answers list chains from then on and returns once
    // its first chain is through.
    TestClient& LoggedIn(const std::string& name, bool autoAck = true) {
        TestClient& c = Connect();
        c.account = name;
        // Clients made without autoAck, such as the hostile and idle ones, never answer list
        // chains. The caller then has to expect them not to settle.
        c.AutoAck(autoAck);
        c.Send(request::Registration(name, "pw", "", ""));
        EXPECT_EQ(c.Next(), kSucceed);
        if (autoAck) {
            // The wait for a non-empty user list means the login chain is complete, so later
            // messages are not mixed in with it.
            EXPECT_TRUE(WaitUntil([&] { return c.settled() && !c.lists().users.empty(); }));
        }
        return c;
    }

    bool Running() const { return m_server.m_process.state() == QProcess::Running; }
    // VmHWM is the peak resident size, which never falls. The difference between two readings is
    // therefore the highest growth since the first reading.
    qint64 PeakKiB() const { return m_server.MemoryKiB("VmHWM"); }
    int LogCount(const char* text) const { return int(m_server.m_stderr.count(text)); }

    // Takes messages off the queue until `count` of them have been collected into `got`.
    static bool Collect(TestClient& c, std::vector<std::string>& got, std::size_t count,
                        const std::function<bool(const std::string&)>& wanted) {
        return WaitUntil(
            [&] {
                while (!c.queue().empty()) {
                    if (wanted(c.queue().front()))
                        got.push_back(std::move(c.queue().front()));
                    c.queue().pop_front();
                }
                return got.size() >= count;
            },
            60000);
    }

    QTemporaryDir m_dir;
    ServerProcess m_server;
    quint16 m_port = 0;
    std::vector<std::unique_ptr<TestClient>> m_clients;
};

TEST_F(ServerUnderLoadTest, ManyHostileConnectionsAtOnceLeaveTheOthersServed) {
    TestClient& alice = LoggedIn("alice");
    TestClient& bob = LoggedIn("bob");
    TestClient& carol = LoggedIn("carol");
    FillRoom("lobby", {&alice, &bob, &carol}, alice);
    // The peak is read only after the three users and the room are set up, so the growth below
    // counts the hostile connections alone.
    const qint64 peakBefore = PeakKiB();

    // Closed means the server must drop the connection and Open means it must keep it. Either is
    // not checked, as for random bytes.
    enum class Ends { Closed, Open, Either };
    struct Case {
        const char* name;
        bool loggedIn;  // registered first as "h" + its number
        std::function<std::string(int n)> bytes;
        Ends ends;
    };
    // 900 KiB plus its tags stays under the 1 MiB request cap, so the enormous name and forward
    // are complete requests that must be handled rather than cut off.
    const std::string big(900 * 1024, 'n');
    const Case cases[] = {
        {"random bytes", false,
         [](int n) {
             // The generator is seeded with the connection's number, so each connection sends
             // different bytes, and the same ones on every run.
             std::mt19937 random(n);
             std::string bytes(64 * 1024, '\0');
             for (char& b : bytes)
                 b = char(random());
             return bytes;
         },
         Ends::Either},
        {"zero bytes", false, [](int) { return std::string(4096, '\0'); }, Ends::Closed},
        {"a truncated login name", false,
         [](int) { return "<USER>alice</US" + std::string("<PASS>pw</PASS>"); }, Ends::Open},
        {"a registration stalled half-way", false,
         [](int) { return std::string("<REGISTER><USERNAME>half"); }, Ends::Open},
        {"an unknown keyword", false, [](int) { return std::string("<HELLO></HELLO>"); },
         Ends::Closed},
        {"a registration without a password", false,
         [](int) { return std::string("<REGISTER><USERNAME>x</USERNAME></REGISTER>"); },
         Ends::Open},
        {"a registration with an enormous name", false,
         [&](int) { return request::Registration(big, "pw", "", ""); }, Ends::Open},
        {"registrations with markup and broken Big5 in names", false,
         [](int) {
             return request::Registration("a<b", "pw", "", "") +
                    request::Registration("a;b", "pw", "", "") +
                    request::Registration("a\xa4", "pw", "", "") +
                    request::Registration("ok", "pw", "\xa4", "");
         },
         Ends::Open},
        {"a forward without its body", true,
         [](int) { return std::string("<FORWARD><MAN>carol</MAN></FORWARD>"); }, Ends::Open},
        {"a forward with extra elements", true,
         [](int) {
             return std::string("<FORWARD><CHAT>lobby</CHAT><MSG>x</MSG><MSG>y</MSG><Z></Z>"
                                "</FORWARD>");
         },
         Ends::Open},
        {"an enormous forward to a user off line", true,
         [&](int) { return request::ForwardToUser("nobody", big); }, Ends::Open},
        {"room names with markup and broken Big5", true,
         [](int) {
             return request::CreateRoom("x;y") + request::CreateRoom("x>y") +
                    request::CreateRoom("x\xa4") + request::CreateRoom("\xff");
         },
         Ends::Open},
        {"an unfinished request over 1 MiB", true,
         [](int) { return "<FORWARD><MAN>bob</MAN><MSG>" + std::string(1100 * 1024, 'x'); },
         Ends::Closed},
        {"an endless tag", true, [](int) { return "<" + std::string(1100 * 1024, 'A'); },
         Ends::Closed},
        {"stray angle brackets", true, [](int) { return std::string(100 * 1024, '<'); },
         Ends::Open},
    };
    constexpr int kRounds = 8;  // 15 cases: 120 hostile connections
    struct Hostile {
        const Case* c;
        TestClient* client;
    };
    std::vector<Hostile> hostiles;
    int n = 0;
    // n runs from 1 to 120 here, so the logged-in hostiles register as h1, h2 and so on, while the
    // others only connect.
    for (int round = 0; round < kRounds; ++round)
        for (const Case& c : cases) {
            ++n;
            TestClient& client = c.loggedIn ? LoggedIn("h" + std::to_string(n), false) : Connect();
            hostiles.push_back({&c, &client});
        }

    // All of them at once, while alice talks to the room and bob to carol.
    n = 0;
    // Each hostile send is followed by one room message from alice and one private message from
    // bob, giving 120 of each, all in flight while the hostile input is handled.
    for (const Hostile& h : hostiles) {
        h.client->Send(h.c->bytes(n));
        alice.Send(request::ForwardToRoom("lobby", "room " + std::to_string(n)));
        bob.Send(request::ForwardToUser("carol", "private " + std::to_string(n)));
        ++n;
    }
    std::vector<std::string> atBob, atCarol, privateAtCarol;
    const auto fromAlice = [](const std::string& m) {
        return m.find("<USER>alice<") != m.npos;
    };
    // Bob is only a room member here, so he keeps just the messages from alice. Carol below
    // expects twice as many, the room messages and bob's private ones.
    ASSERT_TRUE(Collect(bob, atBob, hostiles.size(), fromAlice));
    ASSERT_TRUE(Collect(carol, atCarol, 2 * hostiles.size(), [](const std::string& m) {
        return m.find("<USER>alice<") != m.npos || m.find("<MAN>bob<") != m.npos;
    }));
    for (std::size_t i = 0; i < hostiles.size(); ++i) {
        // Message i must be room message i, so any loss, duplicate or reordering under load fails
        // here.
        EXPECT_EQ(atBob[i], InRoom("lobby", "alice", "room " + std::to_string(i)));
    }
    std::vector<std::string> roomAtCarol;
    for (const std::string& m : atCarol)
        (fromAlice(m) ? roomAtCarol : privateAtCarol).push_back(m);
    // Both members must have seen the same room messages in the same order.
    EXPECT_EQ(roomAtCarol, atBob);
    for (std::size_t i = 0; i < privateAtCarol.size(); ++i)
        EXPECT_EQ(privateAtCarol[i], FromTo("bob", "private " + std::to_string(i)));

    for (const Hostile& h : hostiles) {
        SCOPED_TRACE(h.c->name);
        if (h.c->ends == Ends::Closed) {
            EXPECT_TRUE(h.client->WaitClosed());
        } else if (h.c->ends == Ends::Open) {
            if (h.c->loggedIn)
                h.client->Barrier();  // everything it sent has been handled
            EXPECT_FALSE(h.client->closed());
        }
    }
    // Closing every hostile before the list checks means the h accounts must leave the user list,
    // which must come back to exactly the three well-behaved users.
    for (const Hostile& h : hostiles)
        h.client->Abort();
    EXPECT_TRUE(alice.WaitUsers("alice;bob;carol"));
    EXPECT_TRUE(alice.WaitRooms("lobby", Pair("lobby", "alice;bob;carol")));
    EXPECT_TRUE(Running());
    // Each connection may hold a read buffer and an unfinished request; far less is used.
    const qint64 growth = PeakKiB() - peakBefore;
    ExpectMemoryBelow(growth, 64 * kMiB);
    std::printf("[ memory ] 120 hostile connections: peak grew by %lld KiB\n",
                static_cast<long long>(growth));
}

// Hundreds of members of a room end their connections with a reset while a burst of room
// messages and a broadcast goes out to them, round after round. The server is stopped
// while the burst is sent and the resets happen, so that it meets the resets all at once,
// in the middle of its loops over the room, the users on line and the list chains. The
// witnesses, who stand between those members in the room and in the login order, get
// every message in order; the members that went leave every list.
TEST_F(ServerUnderLoadTest, HundredsOfResetsDuringAFanOutCostTheOthersNothing) {
    // With 300 members and 20 witnesses, a witness is logged in before every 15th member, at i =
    // 0, 15, ... 285. Witnesses are therefore spread through the room and the login order.
    constexpr int kRounds = 3, kMembers = 300, kWitnessesPerRound = 20, kMessages = 20;
    TestClient& alice = LoggedIn("alice");
    alice.Send(request::CreateRoom("lobby"));
    ASSERT_TRUE(alice.WaitRooms("lobby", Pair("lobby", "alice")));
    std::vector<TestClient*> witnesses;
    const auto lobbyCount = [&] {
        const std::string& members = alice.lists().members;
        // The 6 skips "<USER>". Only the names between the first USER tags of the members list are
        // counted.
        const std::size_t from = members.find("<USER>") + 6;
        return NameCount(members.substr(from, members.find("</USER>") - from));
    };

    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string prefix = "r" + std::to_string(round);
        std::vector<std::unique_ptr<BareClient>> members;
        for (int i = 0; i < kMembers; ++i) {
            if (i % (kMembers / kWitnessesPerRound) == 0) {
                TestClient& w = LoggedIn(prefix + "w" + std::to_string(i));
                w.Send(request::EnterRoom("lobby"));
                witnesses.push_back(&w);
            }
            // Each bare member registers and enters the room in a single write and never reads, so
            // only the server's view of the lobby shows that it arrived.
            members.push_back(std::make_unique<BareClient>(m_port));
            ASSERT_TRUE(members.back()->connected());
            ASSERT_TRUE(members.back()->Send(
                request::Registration(prefix + "m" + std::to_string(i), "pw", "", "") +
                request::EnterRoom("lobby")));
        }
        // The count covers alice and the witnesses of every round so far. Earlier rounds' members
        // are already gone, so after round 1 it is 1 + 40.
        const std::size_t stay = 1 + witnesses.size();
        ASSERT_TRUE(
            WaitUntil([&] { return alice.settled() && lobbyCount() == stay + kMembers; }, 60000))
            << alice.lists().members.size();

        std::string burst;
        std::vector<std::string> expected;
        for (int i = 0; i < kMessages; ++i) {
            const std::string text = prefix + " message " + std::to_string(i);
            // Message 10 of 20 is a broadcast, so the expected order mixes it between the room
            // messages at that place.
            if (i == kMessages / 2) {
                burst += request::Broadcast("alice", text);
                expected.push_back("<BROADCAST><MAN>alice</MAN><MSG>" + text +
                                   "</MSG></BROADCAST>");
            } else {
                burst += request::ForwardToRoom("lobby", text);
                expected.push_back(InRoom("lobby", "alice", text));
            }
        }
        const pid_t server = pid_t(m_server.m_process.processId());
        // Stopping the server lets the whole burst and all 300 resets pile up in the kernel, so
        // the server meets them at once when it resumes.
        ASSERT_EQ(::kill(server, SIGSTOP), 0);
        alice.Send(burst);
        for (auto& m : members)
            m->Reset();
        ASSERT_EQ(::kill(server, SIGCONT), 0);

        for (TestClient* w : witnesses) {
            std::vector<std::string> got;
            // Filtering on this round's prefix skips list traffic and messages left from earlier
            // rounds.
            ASSERT_TRUE(Collect(
                *w, got, expected.size(),
                [&](const std::string& m) { return m.find(prefix + " message ") != m.npos; }))
                << w->account << " got " << got.size();
            EXPECT_EQ(got, expected) << w->account;
        }
        // After the resets the lobby and the users on line must both shrink back to exactly the
        // witnesses and alice.
        EXPECT_TRUE(WaitUntil(
            [&] {
                return alice.settled() && lobbyCount() == stay &&
                       NameCount(alice.lists().users) == stay;
            },
            60000))
            << alice.lists().users;
        ASSERT_TRUE(Running());
    }
    // Each reset member must log one closed connection, 3 × 300 = 900. Witnesses and alice stay
    // connected until the test ends.
    EXPECT_EQ(LogCount("disconnected: connection closed"), kRounds * kMembers);
}

TEST_F(ServerUnderLoadTest, FiftyMegabytesWithoutAClosingTagAreCutOffAtTheCap) {
    TestClient& alice = LoggedIn("alice");
    TestClient& bob = LoggedIn("bob");
    struct Case {
        const char* name;
        bool loggedIn;
        std::string start;
    };
    // Only the message body is sent after a login. The other four run before login, where the cap
    // must hold too.
    const Case cases[] = {
        {"a message body", true, "<FORWARD><MAN>bob</MAN><MSG>"},
        {"a registration", false, "<REGISTER><USERNAME>"},
        {"a password", false, "<USER>alice</USER><PASS>"},
        {"a login name", false, "<USER>"},
        {"a tag", false, "<"},
    };
    const qint64 peakBefore = PeakKiB();
    // Up to 50 chunks of 1 MiB, that is 50 MiB, follow the opening text; sending stops once the
    // server has closed the connection.
    const std::string chunk(1024 * 1024, 'x');
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestClient& sender = c.loggedIn ? LoggedIn("sender" + std::to_string(++n)) : Connect();
        sender.Send(c.start);
        for (int i = 0; i < 50 && !sender.closed(); ++i) {
            // Waiting until less than 4 MiB is unsent keeps this process from buffering all 50 MiB
            // itself. The wait's result is ignored, and the next chunk is sent either way.
            WaitUntil(
                [&] { return sender.unsent() < 4 * qint64(chunk.size()) || sender.closed(); });
            sender.Send(chunk);
        }
        EXPECT_TRUE(sender.WaitClosed(30000));
        // After each cut-off, a message from alice to bob shows that the server still serves the
        // others.
        alice.Send(request::ForwardToUser("bob", c.name));
        EXPECT_EQ(bob.Next(), FromTo("alice", c.name));
    }
    // The five cases must give exactly five log lines, one for each closed sender.
    EXPECT_EQ(LogCount("disconnected: request over 1 MiB"), int(std::size(cases)));
    EXPECT_TRUE(bob.WaitUsers("alice;bob"));
    const qint64 growth = PeakKiB() - peakBefore;
    ExpectMemoryBelow(growth, 16 * kMiB);
    std::printf("[ memory ] 50 MB without a closing tag: peak grew by %lld KiB\n",
                static_cast<long long>(growth));
}

TEST_F(ServerUnderLoadTest, HundredThousandTinyRequestsInOneBurstAreServedInOrder) {
    TestClient& alice = LoggedIn("alice");
    TestClient& bob = LoggedIn("bob");
    alice.Send(request::CreateRoom("lobby"));
    ASSERT_TRUE(bob.WaitRooms("lobby", Pair("lobby", "alice")));
    // All 100000 requests of a case go out in one send, so the server finds them queued together.
    constexpr int kCount = 100000;
    const std::string ack = "<ACKEDITMAIL></ACKEDITMAIL>";
    struct Case {
        const char* name;
        std::function<std::string(int i)> request;
        // What the sender ("s" + its number) and bob see afterwards.
        std::function<void(TestClient& sender)> check;
    };
    const Case cases[] = {
        {"private messages, each delivered in order",
         [](int i) { return request::ForwardToUser("bob", std::to_string(i)); },
         [&](TestClient& sender) {
             std::vector<std::string> got;
             ASSERT_TRUE(Collect(bob, got, kCount, [](const std::string&) { return true; }));
             for (int i = 0; i < kCount; ++i)
                 ASSERT_EQ(got[i], FromTo(sender.account, std::to_string(i))) << i;
         }},
        {"nickname changes, each answered", [](int) { return request::EditNickname(""); },
         [&](TestClient& sender) {
             std::vector<std::string> got;
             ASSERT_TRUE(Collect(sender, got, kCount, [](const std::string&) { return true; }));
             // Each nickname change must be answered with exactly one acknowledgement, and nothing
             // else is counted.
             EXPECT_EQ(std::count(got.begin(), got.end(), ack), kCount);
         }},
        {"room creations, limited per account",
         [](int i) { return request::CreateRoom("r" + std::to_string(i)); },
         [&](TestClient& sender) {
             // Once the sender's requests are handled, bob's room list must hold the lobby plus r0
             // up to the per-account limit, and every creation beyond that is refused.
             sender.Barrier();
             std::string rooms = "lobby";
             for (std::size_t i = 0; i < kMaxRoomsPerAccount; ++i)
                 rooms += ";r" + std::to_string(i);
             EXPECT_TRUE(
                 WaitUntil([&] { return bob.settled() && bob.lists().rooms == rooms; }, 30000))
                 << bob.lists().rooms.size();
         }},
        {"entering and leaving a room",
         [](int i) { return i % 2 ? request::LeaveRoom("lobby") : request::EnterRoom("lobby"); },
         [&](TestClient& sender) {
             // An even number of requests: it ends outside.
             sender.Barrier();
             EXPECT_TRUE(bob.WaitRooms("lobby", Pair("lobby", "alice")));
         }},
        {"list acknowledgements nobody asked for",
         [](int i) {
             return i % 3 == 0   ? request::AckRoomList()
                    : i % 3 == 1 ? request::AckUserList()
                                 : request::AckRoomMembers();
         },
         [&](TestClient& sender) {
             sender.Barrier();
         }},
    };
    const qint64 peakBefore = PeakKiB();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestClient& sender = LoggedIn("s" + std::to_string(++n));
        std::string burst;
        for (int i = 0; i < kCount; ++i)
            burst += c.request(i);
        sender.Send(burst);
        c.check(sender);
        EXPECT_FALSE(sender.closed());
        EXPECT_FALSE(bob.closed());
        // The sender is closed before the next case, so each case starts with only alice, bob and
        // the new sender on line.
        sender.Abort();
    }
    // A last message after all five bursts shows the server still delivers to bob in order.
    alice.Send(request::ForwardToUser("bob", "after"));
    EXPECT_EQ(bob.Next(), FromTo("alice", "after"));
    EXPECT_TRUE(bob.WaitRooms("lobby", Pair("lobby", "alice")));
    EXPECT_TRUE(Running());
    const qint64 growth = PeakKiB() - peakBefore;
    ExpectMemoryBelow(growth, 32 * kMiB);
    std::printf("[ memory ] bursts of 100,000 requests: peak grew by %lld KiB\n",
                static_cast<long long>(growth));
}

TEST_F(ServerUnderLoadTest, SlowReadersAreDroppedWhileTheOthersChat) {
    TestClient& alice = LoggedIn("alice");
    TestClient& bob = LoggedIn("bob");
    alice.Send(request::CreateRoom("lobby"));
    ASSERT_TRUE(bob.WaitRooms("lobby", Pair("lobby", "alice")));
    bob.Send(request::EnterRoom("lobby"));
    constexpr int kSlow = 20;
    std::vector<TestClient*> slow;
    for (int i = 0; i < kSlow; ++i) {
        TestClient& c = LoggedIn("slow" + std::to_string(i));
        c.Send(request::EnterRoom("lobby"));
        // Each slow reader enters the lobby and then stops reading, so room messages pile up for
        // it at the server.
        c.StopReading();
        slow.push_back(&c);
    }
    // Bob seeing the last slow reader among the members means all of them have entered before the
    // flood begins.
    ASSERT_TRUE(WaitUntil([&] {
        return bob.settled() &&
               bob.lists().members.find("slow" + std::to_string(kSlow - 1)) != std::string::npos;
    }));
    const qint64 peakBefore = PeakKiB();

    // Far more than the kernel's buffers and the server's queue hold for each slow reader.
    // Alice sends only while bob is fewer than kInFlight messages behind, so what waits at
    // the server for bob stays far below its limit however slowly this process gets to
    // read; the slow readers never read and pass it all the same.
    const std::string body(64 * 1024, 'm');
    // The count is four times the queue limit in 64 KiB bodies. A limit of 4 MiB, for instance,
    // would give 256 messages.
    const int count = int(4 * ChatServer::kMaxQueuedBytes / qint64(body.size()));
    constexpr int kInFlight = 8;
    std::vector<std::string> got;
    const auto any = [](const std::string&) {
        return true;
    };
    for (int i = 0; i < count; ++i) {
        // Before sending message i, bob must have received at least i − 8 messages. For the first
        // eight the target is 0 and the wait ends at once.
        ASSERT_TRUE(Collect(bob, got, std::size_t(std::max(0, i - kInFlight)), any)) << i;
        alice.Send(request::ForwardToRoom("lobby", std::to_string(i) + body));
    }
    ASSERT_TRUE(Collect(bob, got, count, any));
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(got[i], InRoom("lobby", "alice", std::to_string(i) + body)) << i;
    // Every slow reader must have been dropped from the lobby and from the users on line, leaving
    // alice and bob.
    EXPECT_TRUE(bob.WaitRooms("lobby", Pair("lobby", "alice;bob")));
    EXPECT_TRUE(bob.WaitUsers("alice;bob"));
    EXPECT_EQ(LogCount("is not reading its messages; dropped"), kSlow);
    // Each slow reader holds at most its output queue and one message beyond it.
    const qint64 growth = PeakKiB() - peakBefore;
    // For each slow reader, this allows its queue limit in KiB plus 1 MiB for one message past it,
    // with 8 MiB more over all.
    const qint64 bound = kSlow * (ChatServer::kMaxQueuedBytes / 1024 + kMiB) + 8 * kMiB;
    ExpectMemoryBelow(growth, bound);
    std::printf("[ memory ] %d slow readers: peak grew by %lld KiB (bound %lld KiB)\n", kSlow,
                static_cast<long long>(growth), static_cast<long long>(bound));
}

TEST_F(ServerUnderLoadTest, AnIdleConnectionCostsLittleMemory) {
    constexpr int kCount = 200;
    // VmRSS is the current resident size, not the peak, so each of the three stages is measured on
    // its own.
    const qint64 atStart = m_server.MemoryKiB("VmRSS");
    for (int i = 0; i < kCount; ++i)
        Connect();
    const qint64 greeted = m_server.MemoryKiB("VmRSS");
    // LoggedIn opens 200 new connections, so this stage measures a greeted connection that also
    // registers.
    for (int i = 0; i < kCount; ++i)
        LoggedIn("idle" + std::to_string(i), false);
    // The last client's barrier ensures its registration has been handled before memory is read.
    // The ones before it already waited for their success answers.
    m_clients.back()->Barrier();
    const qint64 loggedIn = m_server.MemoryKiB("VmRSS");
    // Each connection may cost under 64 KiB. The integer division rounds down, so for example
    // 12700 KiB over 200 connections gives 63.
    ExpectMemoryBelow((greeted - atStart) / kCount, 64);
    ExpectMemoryBelow((loggedIn - greeted) / kCount, 64);
    std::printf("[ memory ] idle server %lld KiB; per greeted connection %lld KiB, per "
                "logged-in connection %lld KiB\n",
                static_cast<long long>(atStart),
                static_cast<long long>((greeted - atStart) / kCount),
                static_cast<long long>((loggedIn - greeted) / kCount));
}

}  // namespace
