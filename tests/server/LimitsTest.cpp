// The limits of chat-server as a program: connections per address, the time to log in, and
// failed logins, each set on the command line.
#include "Requests.h"
#include "ServerProcess.h"
#include "TestClient.h"
#include "WaitUntil.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace chat;
using namespace chat::server::test;
using chat::testing::WaitUntil;

namespace {

// The greeting the server sends to every connection it admits. A client refused by a limit is
// closed without receiving it, and the tests check for that.
const std::string kGreeting = "<STATUS>Socket Accept. Login Please.</STATUS>";

// With a cap of two per address, the third loopback connection is closed without a greeting. Once
// the first connection ends and the server logs it, a fourth is admitted, which shows the
// per-address count falls when a connection goes.
TEST(ServerLimits, ConnectionsPerAddress) {
    QTemporaryDir dir;
    ServerProcess server;
    const quint16 port = server.Start(dir.filePath("a.db"), {"--max-connections-per-address", "2"});
    ASSERT_NE(port, 0) << server.m_stderr.data();
    // The first client is held in a unique_ptr so that it can be closed in the middle of the test
    // by reset().
    auto first = std::make_unique<TestClient>(port);
    TestClient second(port);
    ASSERT_EQ(first->Next(), kGreeting);
    ASSERT_EQ(second.Next(), kGreeting);
    TestClient third(port);
    EXPECT_TRUE(third.WaitClosed());
    EXPECT_TRUE(third.queue().empty());  // closed without a greeting
    EXPECT_TRUE(WaitUntil([&] {
        return server.m_stderr.contains("refused a connection from 127.0.0.1: 2 connections "
                                        "from there, the most allowed");
    })) << server.m_stderr.data();

    first.reset();
    // Waiting for the log line keeps the fourth connection from racing the server's own handling
    // of the first one's close.
    ASSERT_TRUE(WaitUntil([&] { return server.m_stderr.contains("disconnected"); }))
        << server.m_stderr.data();
    TestClient fourth(port);
    EXPECT_EQ(fourth.Next(), kGreeting);
}

// The cap of one applies to the server as a whole, so the second connection is refused even though
// nothing else is open.
TEST(ServerLimits, TotalConnections) {
    QTemporaryDir dir;
    ServerProcess server;
    const quint16 port = server.Start(dir.filePath("a.db"), {"--max-connections", "1"});
    ASSERT_NE(port, 0) << server.m_stderr.data();
    TestClient first(port);
    ASSERT_EQ(first.Next(), kGreeting);
    TestClient second(port);
    EXPECT_TRUE(second.WaitClosed());
    EXPECT_TRUE(second.queue().empty());
    EXPECT_TRUE(WaitUntil([&] { return server.m_stderr.contains("(max-connections)"); }))
        << server.m_stderr.data();
}

TEST(ServerLimits, LoginTimeoutClosesWhoDoesNotLogIn) {
    QTemporaryDir dir;
    ServerProcess server;
    // A one-second limit keeps the test short. The client below stays greeted but silent until the
    // server closes it.
    const quint16 port = server.Start(dir.filePath("a.db"), {"--login-timeout", "1"});
    ASSERT_NE(port, 0) << server.m_stderr.data();
    TestClient idle(port);
    ASSERT_EQ(idle.Next(), kGreeting);
    EXPECT_TRUE(idle.WaitClosed());
    EXPECT_TRUE(WaitUntil([&] {
        return server.m_stderr.contains("disconnected: not logged in within 1 s (login-timeout)");
    })) << server.m_stderr.data();
}

// After two failures the right password gets the same answer as a wrong one.
TEST(ServerLimits, FailedLoginsAreRefusedForAWhile) {
    QTemporaryDir dir;
    ServerProcess server;
    const quint16 port =
        server.Start(dir.filePath("a.db"), {"--max-failed-logins", "2", "--login-lockout", "3600"});
    ASSERT_NE(port, 0) << server.m_stderr.data();
    {
        TestClient alice(port);
        ASSERT_EQ(alice.Next(), kGreeting);
        // AutoAck lets alice answer the list chains that follow her login, so the logout below is
        // not held up behind them.
        alice.AutoAck();
        alice.Send(request::Registration("alice", "pw", "", ""));
        ASSERT_EQ(alice.Next(), "<STATUS>Login Succeed.</STATUS>");
        alice.Send(request::Logout());
        EXPECT_TRUE(alice.WaitClosed());
    }
    TestClient mallory(port);
    ASSERT_EQ(mallory.Next(), kGreeting);
    // The first two passwords are wrong. The third, "pw", is right, but it arrives after two
    // failures, so it must get the same Login Error.
    for (const char* password : {"a", "b", "pw"}) {
        SCOPED_TRACE(password);
        mallory.Send(request::Login("alice", password));
        EXPECT_EQ(mallory.Next(), "<STATUS>Login Error.</STATUS>");
    }
    // The log, another pipe, may come after the answer.
    EXPECT_TRUE(WaitUntil([&] { return server.m_stderr.contains("too many failed logins"); }))
        << server.m_stderr.data();
}

}  // namespace
