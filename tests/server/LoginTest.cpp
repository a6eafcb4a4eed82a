// Greeting, registration, login and the first list chain, byte for byte over TCP.
#include "ServerFixture.h"

using namespace chat;
using namespace chat::server::test;

namespace {

class ServerLoginTest : public ServerFixture {};

// The list chain after a successful registration is paced by the client: CHATLIST, then USERLIST
// only after its acknowledgement, then CHATUSER, then INFORMATION, each waiting for the
// acknowledgement of the one before.
TEST_F(ServerLoginTest, RegistrationLogsInAndTheChainIsPacedByAcknowledgements) {
    TestClient& alice = Connect();
    alice.Send(request::Registration("alice", "secret", "Al", "al@example.org"));
    EXPECT_EQ(alice.Next(), kSucceed);
    EXPECT_EQ(alice.Next(), "<CHATLIST></CHATLIST>");
    alice.Send(request::AckRoomList());
    EXPECT_EQ(alice.Next(), "<USERLIST>alice</USERLIST>");
    alice.Send(request::AckUserList());
    EXPECT_EQ(alice.Next(), "<CHATUSER></CHATUSER>");
    alice.Send(request::AckRoomMembers());
    EXPECT_EQ(alice.Next(),
              "<INFORMATION><USER>alice</USER><NICK>Al</NICK><MAIL>al@example.org</MAIL>"
              "</INFORMATION>");
    // A stray acknowledgement starts nothing.
    alice.Send(request::AckRoomList());
    alice.account = "alice";
    alice.Barrier();
    // The queue is checked only after Barrier, so an empty queue means the stray acknowledgement
    // drew no answer at all, not that one is still on its way.
    EXPECT_TRUE(alice.queue().empty());
}

TEST_F(ServerLoginTest, LoginAnswers) {
    {
        TestClient& alice = LoggedIn("alice");
        alice.Send(request::Logout());
        ASSERT_TRUE(alice.WaitClosed());
    }
    struct Case {
        const char* name;
        std::string request;
        std::string answer;
    };
    const Case cases[] = {
        {"right password", request::Login("alice", "alice-pw"), kSucceed},
        {"wrong password", request::Login("alice", "alice-px"), kError},
        {"unknown account", request::Login("nobody", "alice-pw"), kError},
        {"other letter case", request::Login("Alice", "alice-pw"), kError},
        {"password without account", "<PASS>alice-pw</PASS>", kError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestClient& client = Connect();
        client.Send(c.request);
        EXPECT_EQ(client.Next(), c.answer);
        client.Send(request::Logout());
        // Only the successful case has a session; waiting for it to close means no later case
        // meets a live alice session.
        if (c.answer == kSucceed) {
            EXPECT_TRUE(client.WaitClosed());
        }
    }
}

TEST_F(ServerLoginTest, LoginInTwoReadsAndRetryAfterARefusal) {
    // The first session only makes the account; it is left at once so the refused login below
    // meets no live session.
    LoggedIn("alice").Send(request::Logout());
    TestClient& c = Connect();
    c.Send(request::Login("alice", "wrong"));
    EXPECT_EQ(c.Next(), kError);
    // The connection stays usable for another try; the two elements may come apart.
    c.Send("<USER>ali");
    c.Send("ce</USER><PA");
    c.Send("SS>alice-pw</PASS>");
    EXPECT_EQ(c.Next(), kSucceed);
    EXPECT_EQ(c.Next(), "<CHATLIST></CHATLIST>");
}

TEST_F(ServerLoginTest, ASecondLoginWithTheRightPasswordTakesTheAccountOver) {
    // alice owns a room bob is in. A second login of alice with a wrong password changes
    // nothing, and its refusal is the usual one; with the right password it ends the first
    // session as a kill does: she leaves the lists and the room (bob owns it now) and comes
    // back. The cases run in order, on the same server.
    TestClient& alice = LoggedIn("alice");
    TestClient& bob = LoggedIn("bob");
    alice.Send(request::CreateRoom("lobby"));
    ASSERT_TRUE(bob.WaitRooms("lobby", "<CHAT>lobby</CHAT><USER>alice</USER>"));
    bob.Send(request::EnterRoom("lobby"));
    ASSERT_TRUE(alice.WaitRooms("lobby", "<CHAT>lobby</CHAT><USER>alice;bob</USER>"));
    struct Case {
        const char* name;
        const char* password;
        bool takesOver;
        std::string users, members;  // bob's lists after
    };
    const Case cases[] = {
        {"wrong password", "alice-px", false, "alice;bob",
         "<CHAT>lobby</CHAT><USER>alice;bob</USER>"},
        {"right password", "alice-pw", true, "bob;alice", "<CHAT>lobby</CHAT><USER>bob</USER>"},
    };
    // The wrong-password case comes first: it must find the first session still alive. The
    // right-password case then takes that session over, and the log check below relies on the log
    // holding no "logged in again" line before it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestClient& again = Connect();
        again.Send(request::Login("alice", c.password));
        EXPECT_EQ(again.Next(), c.takesOver ? kSucceed : kError);
        if (c.takesOver) {
            EXPECT_EQ(alice.Next(), "<KILL></KILL>");
            EXPECT_TRUE(alice.WaitClosed());
        } else {
            // Barrier lets the refused login be fully handled before checking that the first
            // session got no message and stayed open.
            alice.Barrier();
            EXPECT_FALSE(alice.closed());
            EXPECT_TRUE(alice.queue().empty());
        }
        // After the takeover alice is last in bob's user list ("bob;alice"), because she left and
        // logged in again, and bob is left as the only member of lobby.
        EXPECT_TRUE(bob.WaitUsers(c.users));
        EXPECT_TRUE(bob.WaitRooms("lobby", c.members));
        // Two sessions are on line in both cases: bob and one alice, never both alice sessions.
        EXPECT_EQ(core().Who().size(), 2u);
        std::string log;
        for (const std::string& line : m_log)
            log += line + "\n";
        EXPECT_EQ(log.find("alice logged in again from 127.0.0.1:") != std::string::npos,
                  c.takesOver)
            << log;
    }
}

TEST_F(ServerLoginTest, RegistrationRefusals) {
    LoggedIn("taken");
    struct Case {
        const char* name;
        std::string request;
    };
    // A 65-byte name is over the limit, "Server" is refused as a user name, and a nickname may not
    // hold markup.
    const Case cases[] = {
        {"name taken", request::Registration("taken", "pw", "n", "m")},
        {"empty name", request::Registration("", "pw", "n", "m")},
        {"less-than", request::Registration("a<b", "pw", "n", "m")},
        {"greater-than", request::Registration("a>b", "pw", "n", "m")},
        {"semicolon", request::Registration("a;b", "pw", "n", "m")},
        {"control byte", request::Registration("a\tb", "pw", "n", "m")},
        {"too long", request::Registration(std::string(65, 'x'), "pw", "n", "m")},
        {"the server's name", request::Registration("Server", "pw", "n", "m")},
        {"empty password", request::Registration("fresh", "", "n", "m")},
        {"nickname with markup", request::Registration("fresh", "pw", "<b>", "m")},
        {"no password element", "<REGISTER><USERNAME>fresh</USERNAME></REGISTER>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestClient& client = Connect();
        client.Send(c.request);
        EXPECT_EQ(client.Next(), kError);
    }
    // Nothing was stored: "fresh" is still free, and "taken" keeps its password.
    TestClient& fresh = Connect();
    // An empty nickname and e-mail are accepted, unlike an empty password.
    fresh.Send(request::Registration("fresh", "pw", "", ""));
    EXPECT_EQ(fresh.Next(), kSucceed);
    TestClient& taken = Connect();
    // "taken" was never registered with "pw", so this refusal shows the refused registration of
    // that name did not overwrite its password.
    taken.Send(request::Login("taken", "pw"));
    EXPECT_EQ(taken.Next(), kError);
}

TEST_F(ServerLoginTest, ConcurrentRegistrationsOfOneNameMakeOneAccount) {
    TestClient& a = Connect();
    TestClient& b = Connect();
    a.Send(request::Registration("twin", "a", "", ""));
    b.Send(request::Registration("twin", "b", "", ""));
    // The two registrations race; exactly one must win, and the other gets the usual error.
    const std::string answers[] = {a.Next(), b.Next()};
    EXPECT_EQ(std::count(std::begin(answers), std::end(answers), kSucceed), 1);
    EXPECT_EQ(std::count(std::begin(answers), std::end(answers), kError), 1);
}

TEST_F(ServerLoginTest, RequestsBehindALoginWaitForItAndKeepTheirOrder) {
    LoggedIn("alice").Send(request::Logout());
    TestClient& c = Connect();
    // All five requests go in one send behind the login. The server has to hold them until the
    // login is answered and then run them in order. Lobby is made and then left before "after" is
    // made, so only "after" remains; any other order would show a different count or no "after"
    // room.
    c.Send(request::Login("alice", "alice-pw") + request::CreateRoom("lobby") +
           request::EnterRoom("nowhere") + request::LeaveRoom("lobby") +
           request::CreateRoom("after"));
    EXPECT_EQ(c.Next(), kSucceed);
    ASSERT_TRUE(WaitUntil([&] { return core().rooms().Find("after"); }));
    EXPECT_EQ(core().rooms().all().size(), 1u);
}

TEST_F(ServerLoginTest, AccountsOutliveTheServer) {
    LoggedIn("alice").Send(request::Logout());
    // Clients are dropped before the server, then a new server starts; the login still succeeds,
    // so the account was stored beyond the first server object.
    m_clients.clear();
    m_server.reset();
    StartServer();
    TestClient& c = Connect();
    c.Send(request::Login("alice", "alice-pw"));
    EXPECT_EQ(c.Next(), kSucceed);
}

TEST_F(ServerLoginTest, LogNamesLoginsButNeverPasswords) {
    TestClient& c = Connect();
    // After the registration answer the next message read is ACKEDITNICK, not CHATLIST, which
    // relies on AutoAck taking care of the list chain.
    c.AutoAck();
    c.Send(request::Registration("alice", "Tr0ub4dor&3", "", ""));
    ASSERT_EQ(c.Next(), kSucceed);
    // A password change is answered with ACKEDITNICK.
    c.Send(request::EditPassword("correct horse"));
    EXPECT_EQ(c.Next(), "<ACKEDITNICK></ACKEDITNICK>");
    c.Send(request::Logout());
    ASSERT_TRUE(c.WaitClosed());
    TestClient& wrong = Connect();
    wrong.Send(request::Login("alice", "battery staple"));
    ASSERT_EQ(wrong.Next(), kError);
    std::string log;
    for (const std::string& line : m_log)
        log += line + "\n";
    EXPECT_NE(log.find("alice logged in"), std::string::npos) << log;
    EXPECT_NE(log.find("wrong password"), std::string::npos) << log;
    // None of the three passwords sent (at registration, on change and in the refused login) may
    // show up anywhere in the log.
    for (const char* secret : {"Tr0ub4dor", "correct horse", "battery staple"})
        EXPECT_EQ(log.find(secret), std::string::npos) << log;
}

}  // namespace
