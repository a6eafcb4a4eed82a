// The desktop client with reconnecting on, against a scripted server: a connection the
// server hangs up keeps the program and its windows, says so in the main window and in
// each conversation window, keeps what is typed meanwhile, and comes back with the same
// login into the same rooms; the exit command, a refused login and, without the option,
// the hang-up itself still end the program as they always did.
#include "B5.h"
#include "ConversationTestSupport.h"
#include "Requests.h"
#include "SortedListBox.h"
#include "Texts.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace chat::testing {
namespace {

const std::string kGreeting = "<STATUS>Socket Accept. Login Please.</STATUS>";
const std::string kSucceed = "<STATUS>Login Succeed.</STATUS>";
const std::string kLogin = "<USER>walnut</USER><PASS>914</PASS>";
// The longest the first pause can be (a second, spread by a fifth), and then some.
constexpr int kAttemptWaitMs = 15000;

class ReconnectTest : public ClientFixture {
protected:
    ClientSession& session() const { return client->session(); }
    bool Reconnecting() {
        return WaitUntil([&] { return session().state() == ClientSession::State::Reconnecting; });
    }
    std::string Status() const {
        std::string bytes;
        client->ControlTextBytes(CClientDlg::kConnectionStatus, bytes);
        return bytes;
    }
    bool StatusShown() const {
        return client->Control(CClientDlg::kConnectionStatus)->isVisibleTo(client.get());
    }
    int Rows(int listId) const { return client->Item<platform::SortedListBox>(listId)->Count(); }
    // How often `line` shows in the window's transcript.
    static int Lines(const ConversationDialog& window, std::string_view line) {
        return int(window.display()->toPlainText().count(big5::ToQString(line)));
    }
    // The next connection's login, answered with `answer`.
    void AnswerNextLogin(int connection, const std::string& answer) {
        ASSERT_TRUE(server.WaitForConnection(connection, kAttemptWaitMs));
        server.Send(kGreeting);
        ASSERT_TRUE(server.Expect(kLogin)) << server.Received();
        server.Send(answer);
    }
    void List(const std::string& message, const std::string& ack) {
        server.Send(message);
        ASSERT_TRUE(server.Expect(ack)) << server.Received();
    }
};

TEST_F(ReconnectTest, AHangUpKeepsTheWindowsAndComesBackInTheirRooms) {
    session().SetReconnect(true);
    LogIn();
    List("<CHATLIST>lobby;tea</CHATLIST>", request::AckRoomList());
    List("<USERLIST>walnut;bob</USERLIST>", request::AckUserList());
    CChatDlg* lobby = EnterRoom("lobby");
    CTalkDlg* talk = OpenTalk("bob");
    ASSERT_TRUE(lobby && talk);
    ASSERT_TRUE(RoomMessage("lobby", "bob", Body("hi")));

    server.CloseClient();
    ASSERT_TRUE(Reconnecting());
    // No box, no end: the main window says what goes on, with the seconds to the attempt.
    EXPECT_EQ(presenter.MessageTexts(), std::vector<std::string>{});
    EXPECT_FALSE(session().ended());
    EXPECT_TRUE(StatusShown());
    const std::string status = Status();
    EXPECT_EQ(status.rfind(text::kReconnectIn, 0), 0u) << big5::ToUtf8(status);
    EXPECT_TRUE(status.ends_with(std::string(text::kReconnectSeconds) + "1" +
                                 std::string(text::kReconnectAttemptEnd)))
        << big5::ToUtf8(status);
    EXPECT_EQ(Rows(CClientDlg::kRoomList), 0);
    EXPECT_EQ(Rows(CClientDlg::kUserList), 0);
    EXPECT_FALSE(client->Control(CClientDlg::kRoomList)->isEnabled());
    EXPECT_TRUE(client->Control(CClientDlg::kExit)->isEnabled());
    // The windows stay, with their transcripts and one line each.
    ASSERT_EQ(session().windows().rooms(), std::vector<RoomWindow*>{lobby});
    ASSERT_EQ(session().windows().talks(), std::vector<TalkWindow*>{talk});
    EXPECT_EQ(Lines(*lobby, text::kConnectionLostLine), 1);
    EXPECT_EQ(Lines(*talk, text::kConnectionLostLine), 1);
    EXPECT_TRUE(lobby->display()->toPlainText().contains("hi"));

    // Sending meanwhile keeps the text in the input box and says so.
    Type(*lobby, "kept");
    const std::string typed = lobby->input()->EncodeOutgoing();
    PressEnter(lobby->input());
    EXPECT_EQ(presenter.MessageTexts(), std::vector<std::string>{std::string(text::kKeptInInput)});
    EXPECT_EQ(lobby->input()->toPlainText(), "kept");
    // So does a broadcast from the main window.
    auto* broadcast = client->Item<QLineEdit>(CClientDlg::kBroadcastText);
    broadcast->setText("to all");
    PressEnter(broadcast);
    EXPECT_EQ(presenter.MessageTexts(),
              (std::vector<std::string>{std::string(text::kKeptInInput),
                                        std::string(text::kNotConnected)}));
    EXPECT_EQ(broadcast->text(), "to all");

    // The same login on a new connection; the lost room is made again, the other entered.
    AnswerNextLogin(2, kSucceed);
    ASSERT_TRUE(WaitUntil([&] { return session().state() == ClientSession::State::LoggedIn; }));
    EXPECT_FALSE(StatusShown());
    EXPECT_TRUE(client->Control(CClientDlg::kRoomList)->isEnabled());
    List("<CHATLIST>tea</CHATLIST>", request::CreateRoom("lobby") + request::AckRoomList());
    List("<CHATLIST>lobby;tea</CHATLIST>", request::AckRoomList());
    List("<USERLIST>walnut;bob</USERLIST>", request::AckUserList());
    EXPECT_EQ(Rows(CClientDlg::kRoomList), 2);
    ASSERT_EQ(session().windows().rooms(), std::vector<RoomWindow*>{lobby});
    ASSERT_EQ(session().windows().talks(), std::vector<TalkWindow*>{talk});
    for (const ConversationDialog* window :
         {static_cast<ConversationDialog*>(lobby), static_cast<ConversationDialog*>(talk)}) {
        EXPECT_EQ(Lines(*window, text::kConnectionLostLine), 1);
        EXPECT_EQ(Lines(*window, text::kConnectionBackLine), 1);
    }
    // What was kept goes out now.
    PressEnter(lobby->input());
    EXPECT_TRUE(Sent(request::ForwardToRoom("lobby", typed)));
    EXPECT_EQ(lobby->input()->toPlainText(), "");
    Type(*talk, "psst");
    const std::string whisper = talk->input()->EncodeOutgoing();
    PressEnter(talk->input());
    EXPECT_TRUE(Sent(request::ForwardToUser("bob", whisper)));
    // And the next loss starts counting from the first attempt again.
    server.CloseClient();
    ASSERT_TRUE(Reconnecting());
    EXPECT_EQ(session().reconnectAttempt(), 1);
}

TEST_F(ReconnectTest, AWindowWhoseRoomExistsIsEnteredAgain) {
    session().SetReconnect(true);
    LogIn();
    List("<CHATLIST>tea</CHATLIST>", request::AckRoomList());
    CChatDlg* tea = EnterRoom("tea");
    ASSERT_TRUE(tea);
    server.CloseClient();
    ASSERT_TRUE(Reconnecting());
    AnswerNextLogin(2, kSucceed);
    List("<CHATLIST>tea</CHATLIST>", request::EnterRoom("tea") + request::AckRoomList());
    EXPECT_EQ(session().windows().rooms(), std::vector<RoomWindow*>{tea});
}

// What ends the program while it reconnects, or without the option; none sends a logout
// over a connection that carries no login.
enum class Then {
    Nothing,                  // the hang-up is all
    Exit,                     // the exit button while the first attempt is waited for
    ExitAfterAFailedAttempt,  // the server is gone for good: the second attempt waits
    RefuseTheLogin,           // the server is back but refuses the login
};
struct EndingRow {
    const char* name;
    bool reconnect;
    Then then;
    std::vector<std::string> boxes;
};

class ReconnectEndingTest : public ReconnectTest,
                            public ::testing::WithParamInterface<EndingRow> {};

TEST_P(ReconnectEndingTest, EndsAsWithoutReconnecting) {
    session().SetReconnect(GetParam().reconnect);
    LogIn();
    ASSERT_TRUE(EnterRoom("lobby"));
    server.CloseClient();
    switch (GetParam().then) {
    case Then::Nothing:
        break;
    case Then::Exit:
        ASSERT_TRUE(Reconnecting());
        QTest::mouseClick(client->Control(CClientDlg::kExit), Qt::LeftButton);
        break;
    case Then::ExitAfterAFailedAttempt:
        server.Stop();
        ASSERT_TRUE(WaitUntil([&] { return session().reconnectAttempt() == 2; }, kAttemptWaitMs));
        EXPECT_TRUE(Status().ends_with("2" + std::string(text::kReconnectAttemptEnd)))
            << big5::ToUtf8(Status());
        client->OnExit();
        break;
    case Then::RefuseTheLogin:
        AnswerNextLogin(2, "<STATUS>Login Error.</STATUS>");
        break;
    }
    ASSERT_TRUE(WaitUntil([&] { return session().ended(); })) << int(session().state());
    EXPECT_EQ(presenter.MessageTexts(), GetParam().boxes);
    EXPECT_EQ(client->result(), platform::TemplateDialog::kIdOk);
    // No attempt follows (none is waited for), and nothing was sent after the end, on any
    // connection: what the end posted has been handled.
    EXPECT_FALSE(session().attemptPending());
    QCoreApplication::processEvents();
    EXPECT_EQ(server.connectionCount(), GetParam().then == Then::RefuseTheLogin ? 2 : 1);
    for (int c = 0; c < server.connectionCount(); ++c)
        EXPECT_EQ(server.Received(c), "") << c;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReconnectEndingTest,
    ::testing::Values(
        EndingRow{"HangUpWithoutTheOption", false, Then::Nothing, {std::string(text::kFatalError)}},
        EndingRow{"ExitWhileWaiting", true, Then::Exit, {}},
        EndingRow{"ExitAfterAFailedAttempt", true, Then::ExitAfterAFailedAttempt, {}},
        EndingRow{"LoginRefusedOnReconnect",
                  true,
                  Then::RefuseTheLogin,
                  {std::string(text::kLoginFailed)}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace chat::testing
