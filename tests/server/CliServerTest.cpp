// The whole system on loopback: several chat-cli processes against the chat-server
// program, driven through their standard input and read through their JSON events.
#include "CliProcess.h"
#include "HeadlessClient.h"
#include "ServerProcess.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using chat::server::test::ServerProcess;
using chat::testing::CliProcess;
using chat::testing::LastReason;
using chat::testing::WaitMembers;
using chat::testing::WaitMessage;
using chat::testing::WaitRooms;

namespace {

class ServerWithCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_port = m_server.Start(m_dir.filePath("accounts.db"));
        ASSERT_NE(m_port, 0) << m_server.m_stderr.data();
    }

    std::unique_ptr<CliProcess> Cli(QStringList arguments) {
        arguments << "--port" << QString::number(m_port) << "--timeout"
                  << "20";
        return std::make_unique<CliProcess>(arguments);
    }
    std::unique_ptr<CliProcess> Login(const QString& name, const QString& password) {
        return Cli({"--account", name, "--password", password});
    }
    // Registers `name` (password name + "-pw") and waits until its first lists are in.
    std::unique_ptr<CliProcess> Registered(const QString& name) {
        auto cli = Cli({"--register", "--account", name, "--password", name + "-pw", "--nickname",
                        "nick-" + name, "--mail", name + "@example.org"});
        const auto login = cli->WaitForEvent("login");
        EXPECT_TRUE(login && (*login)["ok"].toBool()) << cli->Transcript();
        EXPECT_TRUE(cli->WaitForEvent("user-info")) << cli->Transcript();
        return cli;
    }
    // Waits until the client has taken in the list chain that shows `lastAccount`, so that
    // no older list is still on its way to it. (A room list that was sent before a room was
    // created closes the window the client opened for it.)
    static bool WaitUserInfo(CliProcess& cli, const QString& lastAccount) {
        return bool(cli.WaitFor([&](const QJsonObject& e) {
            return e["event"] == "user-info" && e["account"] == lastAccount;
        }));
    }

    QTemporaryDir m_dir;
    ServerProcess m_server;
    quint16 m_port = 0;
};

TEST_F(ServerWithCliTest, RegistrationAndLogins) {
    auto alice = Registered("alice");
    struct Case {
        const char* name;
        QStringList arguments;
    };
    const Case refused[] = {
        {"wrong password", {"--account", "alice", "--password", "nope"}},
        {"unknown account", {"--account", "zed", "--password", "zed-pw"}},
        {"name taken", {"--register", "--account", "alice", "--password", "x"}},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        auto cli = Cli(c.arguments);
        EXPECT_EQ(cli->WaitForExit(), chat::cli::kExitRefused) << cli->Transcript();
        EXPECT_EQ(LastReason(*cli), "login-refused");
    }
    // A second login with the right password takes the account over: the earlier client
    // is killed and ends, even one that would reconnect after a lost connection, so two
    // clients never take the account from each other in a loop.
    auto second = Cli({"--account", "alice", "--password", "alice-pw", "--reconnect"});
    const auto secondLogin = second->WaitForEvent("login");
    ASSERT_TRUE(secondLogin && (*secondLogin)["ok"].toBool()) << second->Transcript();
    EXPECT_EQ(alice->WaitForExit(), chat::cli::kExitServerEnded) << alice->Transcript();
    EXPECT_EQ(LastReason(*alice), "killed");
    auto third = Login("alice", "alice-pw");
    const auto thirdLogin = third->WaitForEvent("login");
    ASSERT_TRUE(thirdLogin && (*thirdLogin)["ok"].toBool()) << third->Transcript();
    EXPECT_EQ(second->WaitForExit(), chat::cli::kExitServerEnded) << second->Transcript();
    EXPECT_EQ(LastReason(*second), "killed");
    third->Line("/quit");
    EXPECT_EQ(third->WaitForExit(), chat::cli::kExitOk);
    auto again = Login("alice", "alice-pw");
    const auto login = again->WaitForEvent("login");
    ASSERT_TRUE(login) << again->Transcript();
    EXPECT_TRUE((*login)["ok"].toBool());
}

TEST_F(ServerWithCliTest, RoomsOwnershipAndMessages) {
    auto alice = Registered("alice");
    auto bob = Registered("bob");
    auto carol = Registered("carol");
    ASSERT_TRUE(WaitUserInfo(*alice, "carol")) << alice->Transcript();
    alice->Line("/create lobby");
    ASSERT_TRUE(WaitRooms(*bob, {"lobby"})) << bob->Transcript();
    ASSERT_TRUE(WaitRooms(*carol, {"lobby"})) << carol->Transcript();
    bob->Line("/enter lobby");
    ASSERT_TRUE(WaitMembers(*alice, "lobby", {"alice", "bob"})) << alice->Transcript();
    carol->Line("/enter lobby");
    ASSERT_TRUE(WaitMembers(*alice, "lobby", {"alice", "bob", "carol"})) << alice->Transcript();

    bob->Line("/say lobby hello room");
    EXPECT_TRUE(WaitMessage(*alice, "room-message", "bob", "hello room")) << alice->Transcript();
    EXPECT_TRUE(WaitMessage(*carol, "room-message", "bob", "hello room")) << carol->Transcript();
    alice->Line("/msg carol psst");
    EXPECT_TRUE(WaitMessage(*carol, "private-message", "alice", "psst")) << carol->Transcript();

    // Only the owner deletes; afterwards the room is gone for everybody.
    bob->Line("/delete lobby");
    EXPECT_TRUE(bob->WaitForEvent("error")) << bob->Transcript();
    alice->Line("/delete lobby");
    EXPECT_TRUE(WaitRooms(*bob, {})) << bob->Transcript();
    EXPECT_TRUE(WaitRooms(*carol, {})) << carol->Transcript();
}

TEST_F(ServerWithCliTest, BroadcastAndAccountData) {
    auto alice = Registered("alice");
    auto bob = Registered("bob");
    bob->Line("/broadcast hi all");
    EXPECT_TRUE(WaitMessage(*alice, "broadcast", "bob", "hi all")) << alice->Transcript();
    EXPECT_TRUE(WaitMessage(*bob, "broadcast", "bob", "hi all")) << bob->Transcript();

    alice->Line("/edit password=new-pw nickname=Ally mail=ally@example.org");
    EXPECT_TRUE(bob->WaitFor([](const QJsonObject& e) {
        return e["event"] == "user-info" && e["account"] == "alice" && e["nickname"] == "Ally" &&
               e["mail"] == "ally@example.org";
    })) << bob->Transcript();
    alice->Line("/quit");
    ASSERT_EQ(alice->WaitForExit(), chat::cli::kExitOk);
    auto old = Login("alice", "alice-pw");
    EXPECT_EQ(old->WaitForExit(), chat::cli::kExitRefused);
    auto renewed = Login("alice", "new-pw");
    const auto login = renewed->WaitForEvent("login");
    ASSERT_TRUE(login);
    EXPECT_TRUE((*login)["ok"].toBool());
}

// A change the server cannot store (here: its database was removed) reaches the user as
// a message from the server, which chat-cli shows as a broadcast event.
TEST_F(ServerWithCliTest, AChangeThatWasNotStoredIsReportedToTheUser) {
    auto alice = Registered("alice");
    ASSERT_TRUE(QFile::remove(m_dir.filePath("accounts.db")));
    alice->Line("/edit nickname=Ally");
    EXPECT_TRUE(WaitMessage(*alice, "broadcast", "Server",
                            QString::fromUtf8("資料沒有變更：伺服器無法儲存")))
        << alice->Transcript();
    alice->Line("/quit");
    EXPECT_EQ(alice->WaitForExit(), chat::cli::kExitOk) << alice->Transcript();
}

TEST_F(ServerWithCliTest, OperatorRoomKillKickAndShutdown) {
    auto alice = Registered("alice");
    auto bob = Registered("bob");
    ASSERT_TRUE(WaitUserInfo(*alice, "bob")) << alice->Transcript();
    alice->Line("/create lobby");
    ASSERT_TRUE(WaitRooms(*bob, {"lobby"})) << bob->Transcript();
    bob->Line("/enter lobby");
    ASSERT_TRUE(WaitMembers(*alice, "lobby", {"alice", "bob"})) << alice->Transcript();

    m_server.Command("killroom lobby");
    EXPECT_TRUE(WaitRooms(*bob, {})) << bob->Transcript();
    m_server.Command("say maintenance at noon");
    EXPECT_TRUE(WaitMessage(*bob, "broadcast", "Server", "maintenance at noon"));
    m_server.Command("kick bob");
    EXPECT_EQ(bob->WaitForExit(), chat::cli::kExitServerEnded) << bob->Transcript();
    EXPECT_EQ(LastReason(*bob), "killed");
    m_server.Command("shutdown");
    EXPECT_EQ(alice->WaitForExit(), chat::cli::kExitServerEnded) << alice->Transcript();
    EXPECT_EQ(LastReason(*alice), "server-logout");
    ASSERT_TRUE(m_server.WaitExit());
    EXPECT_EQ(m_server.m_process.exitCode(), 0) << m_server.m_stderr.data();
}

}  // namespace
