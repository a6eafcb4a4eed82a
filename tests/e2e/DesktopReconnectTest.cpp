// The desktop client with reconnecting on, against the chat-server program killed and
// started again on the same port: the client comes back by itself, makes its room again,
// and the message typed while the server was away reaches the room once it is back.
#include "B5.h"
#include "CChatDlg.h"
#include "CClientDlg.h"
#include "CliProcess.h"
#include "ConversationTestSupport.h"
#include "FakePresenter.h"
#include "ServerProcess.h"
#include "Texts.h"

#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

namespace chat::testing {
namespace {

using server::test::ServerProcess;

// Generous: the attempts come after pauses of a second and two, on a loaded machine.
constexpr int kBackMs = 60000;

bool HasName(const QJsonObject& event, const char* kind, const QString& name) {
    return event["event"] == kind && event["names"].toArray().contains(name);
}

TEST(DesktopReconnectTest, AKilledServerStartedAgainGetsTheClientBackIntoItsRoom) {
    platform::test::FakePresenter presenter;
    platform::ScopedPresenter scoped(presenter);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString db = dir.filePath("accounts.db");
    auto server = std::make_unique<ServerProcess>();
    const quint16 port = server->Start(db);
    ASSERT_NE(port, 0) << server->m_stderr.data();
    for (const char* account : {"alice", "bob"}) {
        CliProcess cli({"--port", QString::number(port), "--register", "--account", account,
                        "--password", "pw", "--nickname", account, "--mail",
                        QString(account) + "@example.org"});
        const auto login = cli.WaitForEvent("login");
        ASSERT_TRUE(login && (*login)["ok"].toBool()) << cli.Transcript();
        cli.Line("/quit");
        ASSERT_EQ(cli.WaitForExit(), 0) << cli.Transcript();
    }

    CClientDlg alice(PictureFolder(), dir.filePath("sounds"));
    alice.session().SetLogin({.account = "alice", .password = "pw", .port = port});
    alice.session().SetReconnect(true);
    ASSERT_TRUE(alice.Create());
    alice.MembersToControls();
    alice.OnLogin();
    ASSERT_TRUE(WaitUntil([&] { return alice.session().loggedIn(); }, 10000));
    alice.SetControlTextBytes(CClientDlg::kRoomName, "lobby");
    alice.OnNewRoom();
    ASSERT_EQ(alice.session().windows().rooms().size(), 1u);
    auto* lobby = dynamic_cast<CChatDlg*>(alice.session().windows().rooms().front());
    ASSERT_NE(lobby, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return lobby->members()->Count() == 1; }, 10000));

    // Killed, the server says nothing; the client waits for it with its windows open.
    ::kill(pid_t(server->m_process.processId()), SIGKILL);
    ASSERT_TRUE(server->WaitExit());
    ASSERT_TRUE(WaitUntil(
        [&] { return alice.session().state() == ClientSession::State::Reconnecting; }, 10000));
    Type(*lobby, QString::fromUtf8("typed while away 等一下"));
    PressEnter(lobby->input());
    EXPECT_EQ(lobby->input()->toPlainText(), QString::fromUtf8("typed while away 等一下"));

    server = std::make_unique<ServerProcess>();
    ASSERT_EQ(server->Start(db, {}, port), port) << server->m_stderr.data();
    // Back, logged in, in the room it made again (the new server had no rooms).
    ASSERT_TRUE(WaitUntil(
        [&] {
            return alice.session().state() == ClientSession::State::LoggedIn &&
                   lobby->members()->Count() == 1;
        },
        kBackMs))
        << int(alice.session().state());
    EXPECT_EQ(alice.session().windows().rooms(), std::vector<RoomWindow*>{lobby});
    EXPECT_FALSE(alice.Control(CClientDlg::kConnectionStatus)->isVisible());

    CliProcess bob({"--port", QString::number(port), "--account", "bob", "--password", "pw"});
    ASSERT_TRUE(bob.WaitFor([](const QJsonObject& e) { return HasName(e, "rooms", "lobby"); }))
        << bob.Transcript();
    bob.Line("/enter lobby");
    ASSERT_TRUE(bob.WaitFor([](const QJsonObject& e) { return HasName(e, "members", "bob"); }))
        << bob.Transcript();
    ASSERT_TRUE(WaitUntil([&] { return lobby->members()->Count() == 2; }, 10000));

    // What was kept goes out now, whole.
    PressEnter(lobby->input());
    const auto said =
        bob.WaitFor([](const QJsonObject& e) { return e["event"] == "room-message"; });
    ASSERT_TRUE(said) << bob.Transcript();
    EXPECT_EQ((*said)["from"].toString(), "alice");
    EXPECT_EQ((*said)["text"].toString().trimmed(), QString::fromUtf8("typed while away 等一下"));
    const QString transcript = lobby->display()->toPlainText();
    EXPECT_EQ(transcript.count(big5::ToQString(text::kConnectionLostLine)), 1)
        << transcript.toStdString();
    EXPECT_EQ(transcript.count(big5::ToQString(text::kConnectionBackLine)), 1)
        << transcript.toStdString();
    bob.Line("/quit");
    EXPECT_EQ(bob.WaitForExit(), 0);
}

}  // namespace
}  // namespace chat::testing
