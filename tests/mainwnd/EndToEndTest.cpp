// The desktop client and chat-cli through the real chat-server: they see each other in
// the user list, create and enter a room, and broadcast. The desktop client over TLS.
#include "CClientDlg.h"
#include "CliProcess.h"
#include "FakePresenter.h"
#include "ScriptedServer.h"
#include "ServerProcess.h"
#include "SortedListBox.h"
#include "TestCertificates.h"

#include <QApplication>
#include <QJsonArray>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace chat;
using namespace chat::testing;

namespace {

// Reads the list's rows in display order, from index 0 up to Count() minus one, as std::string, so
// the result can be compared directly with name lists.
std::vector<std::string> Rows(CClientDlg& dlg, int id) {
    std::vector<std::string> rows;
    auto* list = dlg.Item<platform::SortedListBox>(id);
    for (int i = 0; i < list->Count(); ++i)
        rows.push_back(list->TextAt(i));
    return rows;
}

// An exact, case-sensitive match against whole rows; a name that only prefixes a row does not
// count.
bool Has(const std::vector<std::string>& rows, const std::string& name) {
    return std::find(rows.begin(), rows.end(), name) != rows.end();
}

// One server on a fresh accounts database in a temporary directory serves both clients; Start
// returning port 0 means it never came up, so nothing after that first assertion can run.
TEST(DesktopEndToEndTest, DesktopAndHeadlessClientMeetInARoomAndBroadcast) {
    QTemporaryDir dir;
    server::test::ServerProcess chatServer;
    const quint16 port = chatServer.Start(dir.filePath("accounts.db"));
    ASSERT_NE(port, 0);
    const QString portText = QString::number(port);

    // The desktop user registers through the session, as the register command does.
    platform::test::FakePresenter presenter;
    // The presenter stays installed until the end of the test; the last check expects its message
    // list to be empty, and its size is printed if bob never appears in the user list.
    platform::ScopedPresenter scoped(presenter);
    CClientDlg desktop(QStringLiteral(CHAT_SOURCE_DIR "/res/MSGpic"),
                       QStringLiteral(CHAT_SOURCE_DIR "/res/MSGmusic"));
    // Only the port is given; every other login setting keeps its default.
    desktop.session().SetLogin({.port = port});
    ASSERT_TRUE(desktop.Create());
    desktop.show();
    // Registration gets the request text plus the account and password, and the wait for the login
    // allows 15000 ms.
    desktop.session().OnRegister(
        "<REGISTER><USERNAME>walnut</USERNAME><PASSWORD>914</PASSWORD><NICKNAME>nut</NICKNAME>"
        "<EMAIL>w@x</EMAIL></REGISTER>",
        "walnut", "914");
    ASSERT_TRUE(WaitUntil([&] { return desktop.session().loggedIn(); }, 15000));

    // The headless client registers bob on its own; its events arrive as JSON objects, and its
    // transcript is printed whenever one of them fails to arrive.
    CliProcess bot({"--port", portText, "--register", "--account", "bob", "--password", "pw",
                    "--nickname", "Bob", "--mail", "bob@x"});
    ASSERT_TRUE(bot.WaitForEvent("login")) << bot.Transcript();

    // Each sees the other.
    ASSERT_TRUE(WaitUntil([&] { return Has(Rows(desktop, CClientDlg::kUserList), "bob"); }))
        << presenter.messages.size();
    ASSERT_TRUE(bot.WaitFor([](const QJsonObject& e) {
        return e["event"] == "users" && e["names"].toArray().contains("walnut");
    }));

    // The desktop user creates a room; the bot enters it from its room list.
    auto* name = desktop.Item<QWidget>(CClientDlg::kRoomName);
    ASSERT_NE(name, nullptr);
    // The room name is placed in the field as bytes before OnNewRoom, which takes it from that
    // field.
    desktop.SetControlTextBytes(CClientDlg::kRoomName, "tea");
    desktop.OnNewRoom();
    ASSERT_TRUE(bot.WaitFor([](const QJsonObject& e) {
        return e["event"] == "rooms" && e["names"].toArray().contains("tea");
    })) << bot.Transcript();
    bot.Line("/enter tea");
    // The members array must be exactly walnut then bob, in that order, with the creator first.
    ASSERT_TRUE(bot.WaitFor([](const QJsonObject& e) {
        return e["event"] == "members" && e["room"] == "tea" &&
               e["names"].toArray() == QJsonArray{"walnut", "bob"};
    })) << bot.Transcript();
    // The desktop's room window lists both; its owner is the creator.
    ASSERT_TRUE(WaitUntil([&] {
        // The roster record is polled because it changes as server messages arrive; a null
        // FindRoom result only means the record is not there yet.
        const RoomRecord* record = desktop.session().roster().FindRoom("tea");
        return record && record->members == std::vector<std::string>{"walnut", "bob"};
    }));
    // Creating the room opened the desktop's only room window; entering the room from the other
    // client must not add a second one.
    ASSERT_EQ(desktop.session().windows().rooms().size(), 1u);

    // A broadcast from each reaches the other.
    bot.Line("/broadcast hello desktop");
    auto* log = desktop.Item<QPlainTextEdit>(CClientDlg::kBroadcastLog);
    ASSERT_TRUE(WaitUntil([&] { return log->toPlainText().contains("hello desktop"); }));
    EXPECT_TRUE(log->toPlainText().contains(QString::fromUtf8("bob 廣播:")));
    desktop.SetControlTextBytes(CClientDlg::kBroadcastText, "hello bot");
    desktop.OnBroadcast();
    EXPECT_TRUE(bot.WaitFor([](const QJsonObject& e) {
        return e["event"] == "broadcast" && e["from"] == "walnut" && e["text"] == "hello bot";
    })) << bot.Transcript();

    // The headless client must exit with status 0 after /quit; the desktop then logs out, and no
    // message box may have appeared anywhere in the run.
    bot.Line("/quit");
    EXPECT_EQ(bot.WaitForExit(), 0);
    desktop.OnExit();
    EXPECT_TRUE(presenter.messages.empty());
}

// A certificate the given authority signed lets the desktop client log in over TLS; one
// that another authority signed is refused in its message box, with the reason, and the
// server never greets it.
TEST(DesktopEndToEndTest, OverTlsTheCertificateDecidesAndARefusalIsShown) {
    QTemporaryDir dir;
    // Two authorities are made, with "good" signed by ca and "bad" signed by other-ca; if any step
    // fails, the generator's error text is printed.
    TestCertificates certificates(dir.path());
    ASSERT_TRUE(certificates.MakeAuthority("ca") && certificates.MakeAuthority("other-ca") &&
                certificates.MakeSignedBy("good", "ca") &&
                certificates.MakeSignedBy("bad", "other-ca"))
        << certificates.error().toStdString();
    // The client trusts only ca's certificate, and its known-servers file lives in the temporary
    // directory, so each run starts with an empty one.
    TlsSettings tls;
    tls.enabled = true;
    QString error;
    ASSERT_TRUE(ReadAuthorities(certificates.Certificate("ca"), tls.authorities, error))
        << error.toStdString();
    tls.knownServersFile = dir.filePath("known-servers");
    struct Row {
        const char* certificate;
        bool accepted;
    };
    // Each row starts its own server on its own database with that row's certificate and key; the
    // server's stderr is printed if it fails to start.
    for (const Row row : {Row{"good", true}, Row{"bad", false}}) {
        SCOPED_TRACE(row.certificate);
        server::test::ServerProcess chatServer;
        const quint16 port =
            chatServer.Start(dir.filePath(QString(row.certificate) + ".db"),
                             {"--tls-cert", certificates.Certificate(row.certificate), "--tls-key",
                              certificates.Key(row.certificate), "--control-socket", "none"});
        ASSERT_NE(port, 0) << chatServer.m_stderr.data();
        platform::test::FakePresenter presenter;
        platform::ScopedPresenter scoped(presenter);
        CClientDlg desktop(QStringLiteral(CHAT_SOURCE_DIR "/res/MSGpic"),
                           QStringLiteral(CHAT_SOURCE_DIR "/res/MSGmusic"));
        desktop.session().SetLogin({.port = port});
        desktop.session().SetTls(tls);
        ASSERT_TRUE(desktop.Create());
        desktop.show();
        desktop.session().OnRegister(
            "<REGISTER><USERNAME>walnut</USERNAME><PASSWORD>914</PASSWORD><NICKNAME>nut"
            "</NICKNAME><EMAIL>w@x</EMAIL></REGISTER>",
            "walnut", "914");
        // An accepted certificate must reach the login within 15000 ms without any message box;
        // the client then exits and the loop moves to the next row.
        if (row.accepted) {
            ASSERT_TRUE(WaitUntil([&] { return desktop.session().loggedIn(); }, 15000));
            EXPECT_TRUE(presenter.messages.empty());
            desktop.OnExit();
            continue;
        }
        // A refusal must show a box whose text starts with the failure prefix and contains the
        // reason "not trusted"; the server's stderr must report the failed handshake and never a
        // connection.
        ASSERT_TRUE(WaitUntil([&] { return !presenter.messages.empty(); }, 15000));
        const QString text = presenter.messages.front().text;
        EXPECT_TRUE(text.startsWith(QString::fromUtf8("安全連線失敗："))) << text.toStdString();
        EXPECT_TRUE(text.contains("not trusted")) << text.toStdString();
        EXPECT_FALSE(desktop.session().loggedIn());
        EXPECT_TRUE(WaitUntil([&] { return chatServer.m_stderr.contains("TLS handshake failed"); }))
            << chatServer.m_stderr.data();
        EXPECT_FALSE(chatServer.m_stderr.contains(" connected")) << chatServer.m_stderr.data();
    }
}

}  // namespace
