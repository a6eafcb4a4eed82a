// The session over a real loopback connection to a scripted server: login, reads that
// split or merge messages, the connection's failures and the way out.
#include "FakeSessionView.h"
#include "ScriptedServer.h"
#include "Texts.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTimer>

#include <gtest/gtest.h>

using namespace chat;
using namespace chat::testing;
using Strings = std::vector<std::string>;

namespace {

// These status texts must match exactly: the dispatcher treats the success text with a trailing
// space as an unknown status.
const char kGreeting[] = "<STATUS>Socket Accept. Login Please.</STATUS>";
const char kSucceed[] = "<STATUS>Login Succeed.</STATUS>";

// The test drives a real ClientSession against a ScriptedServer over loopback. The fake view holds
// a pointer back to the session, and the login sets only the server's port, so the expected USER
// and PASS line carries the login's other default values.
class ConnectionTest : public ::testing::Test {
protected:
    ScriptedServer server;
    FakeSessionView view;
    ClientSession session{view};

    void SetUp() override {
        view.session = &session;
        session.SetLogin({.port = server.port()});
    }
    std::string Msg(std::string_view text) { return std::string(text); }

    // Runs the whole handshake on connection 0: connect, greeting, the login line, success. It
    // then waits until loggedIn() is true, because the reply is handled only from the event loop.
    void LogIn() {
        session.OnLogin();
        ASSERT_TRUE(server.WaitForConnection());
        server.Send(kGreeting);
        ASSERT_TRUE(server.Expect("<USER>walnut</USER><PASS>914</PASS>"));
        server.Send(kSucceed);
        ASSERT_TRUE(WaitUntil([&] { return session.loggedIn(); }));
    }
};

// Three messages arrive in one write and each one is handled. Each is answered in turn: CHATLIST
// with ACKUSERLIST, USERLIST with ACKCHATUSER, CHATUSER with ACKINFORMATION.
TEST_F(ConnectionTest, LoginThenListsMergedInOneWriteAreAllHandled) {
    LogIn();
    server.Send(std::string("<CHATLIST>a;b</CHATLIST><USERLIST>walnut</USERLIST>") +
                "<CHATUSER><C>a</C><U>walnut</U></CHATUSER>");
    EXPECT_TRUE(server.Expect("<ACKUSERLIST></ACKUSERLIST><ACKCHATUSER></ACKCHATUSER>"
                              "<ACKINFORMATION></ACKINFORMATION>"));
    EXPECT_EQ(view.rooms, (Strings{"a", "b"}));
    EXPECT_EQ(view.users, Strings{"walnut"});
}

// The message is 28 bytes of opening tags, 5000 of body and 16 of closing tags, 5044 in all. That
// gives eight writes of up to 700 bytes. processEvents between writes lets the client read each
// part separately, yet one whole message must come out.
TEST_F(ConnectionTest, MessageSplitOverManyWritesIsDeliveredWhole) {
    LogIn();
    const std::string body(5000, 'x');
    const std::string forward = "<FORWARD><MAN>bob</MAN><MSG>" + body + "</MSG></FORWARD>";
    for (std::size_t at = 0; at < forward.size(); at += 700) {
        server.Send(forward.substr(at, 700));
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(WaitUntil([&] { return !view.talkWindows.empty(); }));
    ASSERT_EQ(view.talk(0)->messages.size(), 1u);
    EXPECT_EQ(view.talk(0)->messages[0].second, body);
}

// A server hangup after login counts as a protocol error. Only the fatal message is shown: no
// separate connection-lost text.
TEST_F(ConnectionTest, ServerThatHangsUpEndsTheSessionWithTheFatalMessageOnly) {
    LogIn();
    server.CloseClient();
    ASSERT_TRUE(WaitUntil([&] { return !view.ended.empty(); }));
    EXPECT_EQ(view.ended, std::vector{EndReason::ProtocolError});
    EXPECT_EQ(view.messages, Strings{Msg(text::kFatalError)});
}

// The opening tags are followed by 5 × 256 KiB with no closing tag, and the client gives up before
// a closing tag could arrive. It shows the fatal message and still sends a logout on the same
// connection.
TEST_F(ConnectionTest, OversizedMessageIsAProtocolErrorWithLogout) {
    LogIn();
    server.Send("<FORWARD><MAN>bob</MAN><MSG>");
    const std::string chunk(256 * 1024, 'x');
    for (int i = 0; i < 5; ++i)
        server.Send(chunk);
    ASSERT_TRUE(WaitUntil([&] { return !view.ended.empty(); }));
    EXPECT_EQ(view.messages, Strings{Msg(text::kFatalError)});
    EXPECT_TRUE(server.Expect("<LOGOUT></LOGOUT>"));
}

// OnExit is followed at once by the session's destruction at the end of the block, yet the logout
// must still reach the server on this session's connection, which is index 1 because the fixture's
// session holds index 0.
TEST_F(ConnectionTest, ExitFlushesTheLogoutBeforeTheSessionGoesAway) {
    LogIn();
    {
        FakeSessionView otherView;
        auto other = std::make_unique<ClientSession>(otherView);
        otherView.session = other.get();
        other->SetLogin({.port = server.port()});
        other->OnLogin();
        ASSERT_TRUE(server.WaitForConnection(2));
        server.Send(kGreeting, 1);
        ASSERT_TRUE(server.Expect("<USER>walnut</USER><PASS>914</PASS>", 1));
        server.Send(kSucceed, 1);
        ASSERT_TRUE(WaitUntil([&] { return other->loggedIn(); }));
        other->OnExit();
    }  // the session object is gone at once, as when the program ends
    EXPECT_TRUE(server.Expect("<LOGOUT></LOGOUT>", 1));
}

// The second login opens connection 1 and closes connection 0. The greeting on the new connection
// is answered with the login line, and the old connection received nothing at all.
TEST_F(ConnectionTest, SecondLoginClosesTheFirstConnection) {
    session.OnLogin();
    ASSERT_TRUE(server.WaitForConnection(1));
    session.OnLogin();
    ASSERT_TRUE(server.WaitForConnection(2));
    EXPECT_TRUE(WaitUntil([&] { return server.ClientClosed(0); }));
    // Only the new connection is read from.
    server.Send(kGreeting, 1);
    EXPECT_TRUE(server.Expect("<USER>walnut</USER><PASS>914</PASS>", 1));
    EXPECT_EQ(server.Received(0), "");
}

// "localhost" is not dotted IPv4, so the login fails with kConnectFailed before any connection is
// tried, and a short wait on the server sees none.
TEST_F(ConnectionTest, AddressThatIsNotDottedIPv4FailsWithoutConnecting) {
    view.fieldServer = "localhost";
    session.OnLogin();
    EXPECT_EQ(view.messages, Strings{Msg(text::kConnectFailed)});
    EXPECT_FALSE(server.WaitForConnection(1, 200));
}

// The listener takes a free port and is then closed, so connecting to that port is refused. The
// failure reaches the view as connectionLost and kConnectFailed, and the session is not ended.
TEST_F(ConnectionTest, RefusedConnectionIsReported) {
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    session.SetLogin({.port = closed.serverPort()});
    closed.close();
    session.OnLogin();
    ASSERT_TRUE(WaitUntil([&] { return view.connectionLost > 0; }));
    EXPECT_EQ(view.messages, Strings{Msg(text::kConnectFailed)});
    EXPECT_TRUE(view.ended.empty());  // the user may try again
}

// The broadcast passes its check, so OnBroadcast returns true. The write then fails for lack of a
// connection and kSendFailed is shown.
TEST_F(ConnectionTest, SendingWithoutAConnectionReportsTheFailure) {
    EXPECT_TRUE(session.OnBroadcast("hi"));
    EXPECT_EQ(view.messages, Strings{Msg(text::kSendFailed)});
}

// A burst of room messages, each with its index as the body.
std::string RoomBurst(const std::string& room, int count) {
    // Each body is its own index, 0 to count-1, so InOrder can detect both lost and reordered
    // messages by position.
    std::string burst;
    for (int i = 0; i < count; ++i)
        burst += "<FORWARD><CHAT>" + room + "</CHAT><MSG>" + std::to_string(i) +
                 "</MSG><USER>bob</USER></FORWARD>";
    return burst;
}

// True only when the room holds exactly count messages and message i has the body i.
bool InOrder(const FakeRoom& room, int count) {
    if (room.messages.size() != std::size_t(count))
        return false;
    for (int i = 0; i < count; ++i)
        if (room.messages[std::size_t(i)].second != std::to_string(i))
            return false;
    return true;
}

// The zero-delay timer runs the broadcast from the event loop once the first message is on screen.
// If slices hand control back to the loop, the request goes out mid-burst and shownWhenReceived is
// set while messages are still arriving. The closing broadcast must then come after every burst
// message, with no backlog left.
TEST_F(ConnectionTest, UserActionDuringABurstLeavesBeforeTheBurstIsShown) {
    // Fifty messages a slice, so that the test does not depend on the machine's speed.
    session.connection().SetSliceLimits({1000, 50});
    LogIn();
    ASSERT_TRUE(session.OnNewRoom("lobby"));
    ASSERT_TRUE(server.Expect("<CREAKCHATROOM>lobby</CREAKCHATROOM>"));
    constexpr int kBurst = 2000;
    server.Send(RoomBurst("lobby", kBurst) + "<BROADCAST><MAN>x</MAN><MSG>end</MSG></BROADCAST>");
    FakeRoom& room = *view.room(0);
    // The user acts once the first message is on screen; how far the burst had come when
    // the request reached the server is noted.
    std::size_t shownWhenReceived = 0;
    room.onMessage = [&] {
        if (room.messages.size() == 1)
            QTimer::singleShot(0, &session, [&] { session.OnBroadcast("while busy"); });
        if (shownWhenReceived == 0 && server.Received().find("while busy") != std::string::npos)
            shownWhenReceived = room.messages.size();
    };

    // Nothing of the burst is lost or reordered, and what followed it comes after it.
    ASSERT_TRUE(WaitUntil([&] { return !view.broadcasts.empty(); }));
    EXPECT_TRUE(InOrder(room, kBurst));
    EXPECT_GT(shownWhenReceived, 0u) << "the request waited for the whole burst";
    EXPECT_FALSE(session.connection().HasBacklog());
}

// At 500 messages a slice, the 100000 messages take at least 200 slices.
TEST_F(ConnectionTest, BurstOverTheReadAheadIsShownWholeAndInOrder) {
    session.connection().SetSliceLimits({1000, 500});
    LogIn();
    ASSERT_TRUE(session.OnNewRoom("lobby"));
    // About 6 MiB: more than the socket reads ahead, so reading must resume as the
    // messages are handled.
    constexpr int kBurst = 100000;
    server.Send(RoomBurst("lobby", kBurst));
    // The larger burst is given a longer timeout than the other waits.
    ASSERT_TRUE(WaitUntil([&] { return view.room(0)->messages.size() == kBurst; }, 60000));
    EXPECT_TRUE(InOrder(*view.room(0), kBurst));
}

// At 10 messages a slice the 300 messages take 30 slices, and the hangup has already been read by
// then. The end must still wait until all 300 are shown, in order.
TEST_F(ConnectionTest, WhatTheServerSentBeforeHangingUpIsShownBeforeTheEnd) {
    session.connection().SetSliceLimits({1000, 10});
    LogIn();
    ASSERT_TRUE(session.OnNewRoom("lobby"));
    server.Send(RoomBurst("lobby", 300));
    server.CloseClient();
    ASSERT_TRUE(WaitUntil([&] { return !view.ended.empty(); }));
    EXPECT_TRUE(InOrder(*view.room(0), 300));
    EXPECT_EQ(view.ended, std::vector{EndReason::ProtocolError});
    EXPECT_EQ(view.messages, Strings{Msg(text::kFatalError)});
}

// The account check runs before connecting: kBadAccount is shown and the server sees no
// connection.
TEST_F(ConnectionTest, AccountWithAngleBracketIsRefusedBeforeConnecting) {
    view.fieldAccount = "a<b";
    session.OnLogin();
    EXPECT_EQ(view.messages, Strings{Msg(text::kBadAccount)});
    EXPECT_FALSE(server.WaitForConnection(1, 200));
}

}  // namespace
