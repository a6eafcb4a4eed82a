// Three chat-server nodes sharing one service through Redis, their accounts in one
// PostgreSQL database, with chat-cli clients spread over them: what one client does, the
// others see as from one server, whichever node they are on. Redis and PostgreSQL are the
// test's own, on free loopback ports in temporary folders.
#include "CliProcess.h"
#include "HeadlessClient.h"
#include "PostgresProcess.h"
#include "RedisProcess.h"
#include "ServerProcess.h"
#include "WaitUntil.h"

#include <QJsonArray>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>

using chat::server::test::ServerProcess;
using chat::testing::CliProcess;
using chat::testing::LastReason;
using chat::testing::ListNames;
using chat::testing::PostgresProcess;
using chat::testing::RedisProcess;
using chat::testing::WaitMembers;
using chat::testing::WaitMessage;
using chat::testing::WaitRooms;
using chat::testing::WaitUntil;
using chat::testing::WaitUsers;

namespace {

// A node killed without a word is off every list once its lease has run out (5 s) and
// another node has noticed (each looks every second); the ceiling is only for a test that
// would otherwise wait for ever.
constexpr int kLeaseCeilingMs = 30000;

class ClusterTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (QStandardPaths::findExecutable("redis-server").isEmpty())
            GTEST_SKIP() << "redis-server is not installed (package redis-server)";
        ASSERT_TRUE(m_redis.Start()) << m_redis.error().toStdString();
        ASSERT_TRUE(m_postgres.Start()) << m_postgres.error().toStdString();
        for (std::size_t i = 0; i < m_nodes.size(); ++i) {
            m_ports[i] = StartNode(i);
            ASSERT_NE(m_ports[i], 0) << m_nodes[i].m_stderr.data();
        }
        for (std::size_t i = 0; i < m_nodes.size(); ++i)
            ASSERT_TRUE(WaitConnected(i, 1)) << m_nodes[i].m_stderr.data();
    }

    quint16 StartNode(std::size_t i) {
        return m_nodes[i].Start({}, {"--accounts", m_postgres.Url(), "--cluster", m_redis.Url(),
                                     "--node-name", QStringLiteral("node%1").arg(i + 1)});
    }
    // The node has loaded the shared view `times` times since it started.
    bool WaitConnected(std::size_t i, int times) {
        return WaitUntil(
            [&] { return m_nodes[i].m_stderr.count("cluster: connected to Redis") >= times; },
            kLeaseCeilingMs);
    }

    std::unique_ptr<CliProcess> Cli(std::size_t node, QStringList arguments) {
        arguments << "--port" << QString::number(m_ports[node]) << "--timeout"
                  << "30";
        return std::make_unique<CliProcess>(arguments);
    }
    // Registers `name` through `node` and waits until its first lists are in.
    std::unique_ptr<CliProcess> Registered(std::size_t node, const QString& name) {
        auto cli = Cli(node, {"--register", "--account", name, "--password", name + "-pw",
                              "--nickname", "nick-" + name, "--mail", name + "@example.org"});
        const auto login = cli->WaitForEvent("login", kLeaseCeilingMs);
        EXPECT_TRUE(login && (*login)["ok"].toBool()) << cli->Transcript();
        EXPECT_TRUE(cli->WaitForEvent("user-info")) << cli->Transcript();
        return cli;
    }

    RedisProcess m_redis;
    PostgresProcess m_postgres;
    std::array<ServerProcess, 3> m_nodes;
    std::array<quint16, 3> m_ports{};
};

TEST_F(ClusterTest, ListsRoomsAndMessagesAcrossNodes) {
    auto alice = Registered(0, "alice");
    auto bob = Registered(1, "bob");
    auto carol = Registered(2, "carol");
    for (CliProcess* cli : {alice.get(), bob.get()})
        ASSERT_TRUE(WaitUsers(*cli, {"alice", "bob", "carol"})) << cli->Transcript();

    // Rooms: made on one node, entered from the others, owned by the first member.
    alice->Line("/create lobby");
    ASSERT_TRUE(WaitRooms(*bob, {"lobby"})) << bob->Transcript();
    ASSERT_TRUE(WaitRooms(*carol, {"lobby"})) << carol->Transcript();
    bob->Line("/enter lobby");
    ASSERT_TRUE(WaitMembers(*alice, "lobby", {"alice", "bob"})) << alice->Transcript();
    carol->Line("/enter lobby");
    ASSERT_TRUE(WaitMembers(*alice, "lobby", {"alice", "bob", "carol"})) << alice->Transcript();
    ASSERT_TRUE(WaitMembers(*bob, "lobby", {"alice", "bob", "carol"})) << bob->Transcript();

    bob->Line("/say lobby hello room");
    EXPECT_TRUE(WaitMessage(*alice, "room-message", "bob", "hello room")) << alice->Transcript();
    EXPECT_TRUE(WaitMessage(*carol, "room-message", "bob", "hello room")) << carol->Transcript();
    carol->Line("/broadcast hi all");
    for (CliProcess* cli : {alice.get(), bob.get(), carol.get()})
        EXPECT_TRUE(WaitMessage(*cli, "broadcast", "carol", "hi all")) << cli->Transcript();

    // Private messages between two nodes arrive in the order they were sent.
    for (int i = 0; i < 20; ++i)
        alice->Line("/msg carol m" + std::to_string(i));
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(WaitMessage(*carol, "private-message", "alice", QStringLiteral("m%1").arg(i)))
            << carol->Transcript();

    // Account data changed on one node is seen on the others.
    bob->Line("/edit nickname=Bobby mail=bobby@example.org");
    EXPECT_TRUE(carol->WaitFor([](const QJsonObject& e) {
        return e["event"] == "user-info" && e["account"] == "bob" && e["nickname"] == "Bobby" &&
               e["mail"] == "bobby@example.org";
    })) << carol->Transcript();

    // Only the owner deletes; the room goes for everybody.
    bob->Line("/delete lobby");
    EXPECT_TRUE(bob->WaitForEvent("error")) << bob->Transcript();
    alice->Line("/delete lobby");
    EXPECT_TRUE(WaitRooms(*bob, {})) << bob->Transcript();
    EXPECT_TRUE(WaitRooms(*carol, {})) << carol->Transcript();

    // Leaving: the others see it, whichever node they are on.
    carol->Line("/quit");
    EXPECT_EQ(carol->WaitForExit(), 0) << carol->Transcript();
    EXPECT_TRUE(WaitUsers(*alice, {"alice", "bob"})) << alice->Transcript();
}

TEST_F(ClusterTest, ASecondLoginTakesTheAccountOverAcrossNodes) {
    auto bob = Registered(1, "bob");
    std::unique_ptr<CliProcess> alice = Registered(0, "alice");
    ASSERT_TRUE(WaitUsers(*bob, {"bob", "alice"})) << bob->Transcript();
    // In order, each against the alice of the case before: a wrong password is refused and
    // touches nothing; the right one, on any node (the holder's own too), ends the session
    // there as a kill does (a client that would reconnect does not) and takes its place.
    struct Case {
        const char* name;
        std::size_t node;
        const char* password;
        bool reconnect;  // the new client reconnects after a lost connection
    };
    const Case cases[] = {
        {"wrong password", 1, "alice-px", false},
        {"from another node", 1, "alice-pw", true},
        {"from a third node", 2, "alice-pw", false},
        {"from the same node", 2, "alice-pw", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList arguments{"--account", "alice", "--password", c.password};
        if (c.reconnect)
            arguments << "--reconnect";
        auto second = Cli(c.node, arguments);
        if (std::string(c.password) != "alice-pw") {
            EXPECT_EQ(second->WaitForExit(kLeaseCeilingMs), chat::cli::kExitRefused)
                << second->Transcript();
            alice->Line("/msg bob still here");
            EXPECT_TRUE(WaitMessage(*bob, "private-message", "alice", "still here"))
                << bob->Transcript();
            continue;
        }
        const auto login = second->WaitForEvent("login", kLeaseCeilingMs);
        ASSERT_TRUE(login && (*login)["ok"].toBool()) << second->Transcript();
        EXPECT_EQ(alice->WaitForExit(kLeaseCeilingMs), chat::cli::kExitServerEnded)
            << alice->Transcript();
        EXPECT_EQ(LastReason(*alice), "killed") << alice->Transcript();
        alice = std::move(second);
        // The new session is the one that gets alice's messages.
        bob->Line("/msg alice hello again");
        EXPECT_TRUE(WaitMessage(*alice, "private-message", "bob", "hello again"))
            << alice->Transcript();
        EXPECT_TRUE(WaitUsers(*bob, {"bob", "alice"})) << bob->Transcript();
    }
}

TEST_F(ClusterTest, TwoLoginsOfOneAccountAtOnceOnTwoNodesLeaveOne) {
    auto bob = Registered(0, "bob");
    auto alice = Registered(0, "alice");
    alice->Line("/quit");
    ASSERT_EQ(alice->WaitForExit(), 0) << alice->Transcript();
    ASSERT_TRUE(WaitUsers(*bob, {"bob"})) << bob->Transcript();
    auto first = Cli(1, {"--account", "alice", "--password", "alice-pw"});
    auto second = Cli(2, {"--account", "alice", "--password", "alice-pw"});
    const auto ended = [](const CliProcess& cli) {
        return std::any_of(cli.events().begin(), cli.events().end(),
                           [](const QJsonObject& e) { return e["event"] == "closed"; });
    };
    ASSERT_TRUE(WaitUntil([&] { return ended(*first) || ended(*second); }, kLeaseCeilingMs));
    CliProcess& lost = ended(*first) ? *first : *second;
    CliProcess& kept = ended(*first) ? *second : *first;
    EXPECT_EQ(lost.WaitForExit(), chat::cli::kExitServerEnded) << lost.Transcript();
    EXPECT_EQ(LastReason(lost), "killed") << lost.Transcript();
    EXPECT_TRUE(WaitUsers(*bob, {"bob", "alice"})) << bob->Transcript();
    // The list bob has seen may be the one of the first login, before bob's node has heard
    // of the second: a message sent then goes to the session being ended, as it would on a
    // single server. Once bob's node knows, one reaches the session kept.
    bool reached = false;
    for (int attempt = 0; attempt < 15 && !reached && !ended(kept); ++attempt) {
        bob->Line("/msg alice which one");
        reached = WaitMessage(kept, "private-message", "bob", "which one", 2000);
    }
    EXPECT_TRUE(reached) << kept.Transcript();
    EXPECT_FALSE(ended(kept)) << kept.Transcript();
}

TEST_F(ClusterTest, ALogoutOnOneNodeFreesTheAccountForAnother) {
    auto alice = Registered(0, "alice");
    alice->Line("/quit");
    ASSERT_EQ(alice->WaitForExit(), 0);
    auto again = Cli(2, {"--account", "alice", "--password", "alice-pw"});
    const auto login = again->WaitForEvent("login", kLeaseCeilingMs);
    ASSERT_TRUE(login) << again->Transcript();
    EXPECT_TRUE((*login)["ok"].toBool()) << again->Transcript();
}

TEST_F(ClusterTest, OperatorCommandsReachUsersOnOtherNodes) {
    auto alice = Registered(0, "alice");
    auto bob = Registered(1, "bob");
    ASSERT_TRUE(WaitUsers(*alice, {"alice", "bob"})) << alice->Transcript();
    bob->Line("/create lobby");
    ASSERT_TRUE(WaitRooms(*alice, {"lobby"})) << alice->Transcript();

    m_nodes[2].Command("say maintenance at noon");
    EXPECT_TRUE(WaitMessage(*alice, "broadcast", "Server", "maintenance at noon"));
    EXPECT_TRUE(WaitMessage(*bob, "broadcast", "Server", "maintenance at noon"));
    m_nodes[0].Command("killroom lobby");
    EXPECT_TRUE(WaitRooms(*alice, {})) << alice->Transcript();
    m_nodes[2].Command("kick bob");
    EXPECT_EQ(bob->WaitForExit(), 4) << bob->Transcript();
    EXPECT_TRUE(WaitUsers(*alice, {"alice"})) << alice->Transcript();
}

TEST_F(ClusterTest, AKilledNodesUsersLeaveEveryList) {
    auto alice = Registered(0, "alice");
    auto bob = Registered(1, "bob");
    auto carol = Registered(2, "carol");
    ASSERT_TRUE(WaitUsers(*alice, {"alice", "bob", "carol"})) << alice->Transcript();
    ASSERT_TRUE(WaitUsers(*bob, {"alice", "bob", "carol"})) << bob->Transcript();
    // bob owns the room; when he goes, the member there longest owns it.
    bob->Line("/create lobby");
    ASSERT_TRUE(WaitRooms(*alice, {"lobby"})) << alice->Transcript();
    ASSERT_TRUE(WaitRooms(*carol, {"lobby"})) << carol->Transcript();
    carol->Line("/enter lobby");
    ASSERT_TRUE(WaitMembers(*carol, "lobby", {"bob", "carol"})) << carol->Transcript();
    alice->Line("/enter lobby");
    ASSERT_TRUE(WaitMembers(*carol, "lobby", {"bob", "carol", "alice"})) << carol->Transcript();

    m_nodes[1].m_process.kill();  // SIGKILL: no word to anybody
    EXPECT_TRUE(WaitUsers(*alice, {"alice", "carol"}, kLeaseCeilingMs)) << alice->Transcript();
    EXPECT_TRUE(WaitUsers(*carol, {"alice", "carol"}, kLeaseCeilingMs)) << carol->Transcript();
    EXPECT_TRUE(WaitMembers(*alice, "lobby", {"carol", "alice"}, kLeaseCeilingMs))
        << alice->Transcript();

    // bob logs in again, on a node that is alive.
    auto again = Cli(0, {"--account", "bob", "--password", "bob-pw"});
    const auto login = again->WaitForEvent("login", kLeaseCeilingMs);
    ASSERT_TRUE(login) << again->Transcript();
    EXPECT_TRUE((*login)["ok"].toBool()) << again->Transcript();
}

TEST_F(ClusterTest, ClientsStayConnectedWhileRedisRestarts) {
    auto alice = Registered(0, "alice");
    auto bob = Registered(1, "bob");
    ASSERT_TRUE(WaitUsers(*alice, {"alice", "bob"})) << alice->Transcript();
    bob->Line("/create lobby");
    ASSERT_TRUE(WaitRooms(*alice, {"lobby"})) << alice->Transcript();
    alice->Line("/enter lobby");
    ASSERT_TRUE(WaitMembers(*bob, "lobby", {"bob", "alice"})) << bob->Transcript();

    ASSERT_TRUE(m_redis.Stop());
    ASSERT_TRUE(WaitUntil([&] { return m_nodes[0].m_stderr.contains("cluster: lost Redis"); },
                          kLeaseCeilingMs))
        << m_nodes[0].m_stderr.data();
    // A message that needs the other node is refused, and its sender told; none is lost
    // without a word. Messages within the node still go.
    alice->Line("/msg bob during the gap");
    EXPECT_TRUE(WaitMessage(*alice, "broadcast", "Server",
                            QString::fromUtf8("訊息沒有送出：伺服器之間暫時斷線，請稍後再送")))
        << alice->Transcript();

    // Redis comes back empty: the nodes give their users and rooms back, and everything
    // flows again.
    ASSERT_TRUE(m_redis.Start()) << m_redis.error().toStdString();
    ASSERT_TRUE(WaitConnected(0, 2)) << m_nodes[0].m_stderr.data();
    ASSERT_TRUE(WaitConnected(1, 2)) << m_nodes[1].m_stderr.data();
    alice->Line("/msg bob after the gap");
    EXPECT_TRUE(WaitMessage(*bob, "private-message", "alice", "after the gap"))
        << bob->Transcript() << "alice:\n"
        << alice->Transcript();
    bob->Line("/say lobby still here");
    EXPECT_TRUE(WaitMessage(*alice, "room-message", "bob", "still here")) << alice->Transcript();
    // A new client sees the whole view (the order of logins given back may differ).
    auto carol = Cli(2, {"--register", "--account", "carol", "--password", "carol-pw"});
    EXPECT_TRUE(WaitRooms(*carol, {"lobby"})) << carol->Transcript();
    EXPECT_TRUE(carol->WaitFor([](const QJsonObject& e) {
        QStringList names = ListNames(e);
        names.sort();
        return e["event"] == "users" && names == QStringList{"alice", "bob", "carol"};
    })) << carol->Transcript();
    carol->Line("/enter lobby");
    // The room's owner is who it was: its members were given back in their order.
    EXPECT_TRUE(WaitMembers(*alice, "lobby", {"bob", "alice", "carol"})) << alice->Transcript();
}

}  // namespace
