// What the operator does to clients: kick, room kill, broadcast, shutdown; and what the
// console prints.
#include "Big5.h"
#include "Console.h"
#include "ServerFixture.h"

using namespace chat;
using namespace chat::server;
using namespace chat::server::test;

namespace {

class ServerOperatorTest : public ServerFixture {};

TEST_F(ServerOperatorTest, KickSendsKillAndTakesTheUserOut) {
    TestClient& alice = LoggedIn("alice");
    TestClient& bob = LoggedIn("bob");
    alice.Send(request::CreateRoom("lobby"));
    ASSERT_TRUE(bob.WaitRooms("lobby", "<CHAT>lobby</CHAT><USER>alice</USER>"));
    bob.Send(request::EnterRoom("lobby"));
    ASSERT_TRUE(alice.WaitRooms("lobby", "<CHAT>lobby</CHAT><USER>alice;bob</USER>"));

    // Kick returns true for a user on line. Bob is told with KILL, is closed, and leaves both the
    // room alice owns and the user list; a second kick of him returns false.
    EXPECT_TRUE(core().Kick("bob"));
    EXPECT_EQ(bob.Next(), "<KILL></KILL>");
    EXPECT_TRUE(bob.WaitClosed());
    EXPECT_TRUE(alice.WaitRooms("lobby", "<CHAT>lobby</CHAT><USER>alice</USER>"));
    EXPECT_TRUE(alice.WaitUsers("alice"));
    EXPECT_FALSE(core().Kick("bob"));
}

TEST_F(ServerOperatorTest, KillRoomTellsTheOwnerAndRemovesTheRoom) {
    TestClient& alice = LoggedIn("alice");
    TestClient& bob = LoggedIn("bob");
    bob.Send(request::CreateRoom("lobby"));
    ASSERT_TRUE(alice.WaitRooms("lobby", "<CHAT>lobby</CHAT><USER>bob</USER>"));
    alice.Send(request::EnterRoom("lobby"));
    ASSERT_TRUE(alice.WaitRooms("lobby", "<CHAT>lobby</CHAT><USER>bob;alice</USER>"));

    // Only the owner, bob, is told with KILLCHAT; alice, a member, only sees the room vanish from
    // her list.
    EXPECT_TRUE(core().KillRoom("lobby"));
    EXPECT_EQ(bob.Next(), "<KILLCHAT>lobby</KILLCHAT>");
    // The owner's client answers as the protocol has it; the room is already gone.
    bob.Send(request::DestroyRoom("lobby"));
    EXPECT_TRUE(alice.WaitRooms("", ""));
    EXPECT_TRUE(bob.WaitRooms("", ""));
    // Alice's queue is checked after Barrier, so it shows she got no further message, even after
    // bob's DestroyRoom of the room that is already gone.
    alice.Barrier();
    EXPECT_TRUE(alice.queue().empty());
    EXPECT_FALSE(core().KillRoom("lobby"));
}

TEST_F(ServerOperatorTest, ShutdownSaysServerLogoutToEveryConnection) {
    TestClient& alice = LoggedIn("alice");
    TestClient& greeted = Connect();
    int stopped = 0;
    QObject::connect(m_server.get(), &ChatServer::stopped, [&] { ++stopped; });
    // Both a logged-in client and one that has only been greeted get the logout, and stopped is
    // emitted exactly once.
    m_server->Shutdown();
    for (TestClient* c : {&alice, &greeted}) {
        EXPECT_EQ(c->Next(), kLogout);
        EXPECT_TRUE(c->WaitClosed());
    }
    EXPECT_TRUE(WaitUntil([&] { return stopped == 1; }));
    // No new connections once it is shutting down.
    TestClient late(m_server->port());
    EXPECT_FALSE(late.connected());
}

TEST_F(ServerOperatorTest, ConsoleCommands) {
    const std::string xiaoming = "\xa4\x70\xa9\xfa";  // 小明 in Big5
    TestClient& alice = LoggedIn("alice");
    TestClient& ming = LoggedIn(xiaoming);
    ming.Send(request::CreateRoom("lobby"));
    ASSERT_TRUE(alice.WaitRooms("lobby", "<CHAT>lobby</CHAT><USER>" + xiaoming + "</USER>"));
    alice.Send(request::EnterRoom("lobby"));
    ASSERT_TRUE(alice.WaitRooms("lobby", "<CHAT>lobby</CHAT><USER>" + xiaoming + ";alice</USER>"));

    Console console(core());
    int shutdown = 0;
    QObject::connect(&console, &Console::shutdownRequested, [&] { ++shutdown; });
    struct Case {
        std::string line;
        std::string output;
    };
    // The cases run in order on one console. A command with a missing or extra argument prints its
    // usage. The console shows names in UTF-8, though the clients send Big5. A name that Big5
    // cannot write is refused. Text with "<" is refused, and "say" trims spaces and the carriage
    // return around its text. The room is killed before its owner is kicked, so ming gets KILLCHAT
    // before KILL.
    const Case cases[] = {
        {"", ""},
        {"frobnicate", "unknown command \"frobnicate\"; type help for the list\n"},
        {"kick", "usage: kick USER\n"},
        {"who now", "usage: who\n"},
        {"rooms", "\"lobby\": \"小明\" \"alice\"\n1 room (owner first)\n"},
        {"kick nobody", "\"nobody\" is not on line\n"},
        {"kick \xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\" cannot be written in Big5\n"},
        {"say a<b", "not sent: the text may not hold \"<\", \">\" or control characters\n"},
        {"say  hello there \r", "sent to 2 users\n"},
        {"killroom lobby", "removed room \"lobby\"\n"},
        {"kick 小明", "kicked \"小明\"\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(console.Execute(c.line), c.output) << c.line;
    EXPECT_EQ(alice.Next(), "<BROADCAST><MAN>Server</MAN><MSG>hello there</MSG></BROADCAST>");
    EXPECT_EQ(ming.Next(), "<BROADCAST><MAN>Server</MAN><MSG>hello there</MSG></BROADCAST>");
    EXPECT_EQ(ming.Next(), "<KILLCHAT>lobby</KILLCHAT>");
    EXPECT_EQ(ming.Next(), "<KILL></KILL>");

    // Once ming has been kicked, alice is the only user on line, so "who" starts with her line.
    const std::string who = console.Execute("who");
    EXPECT_EQ(who.rfind("\"alice\" nickname \"nick-alice\" e-mail \"alice@example.org\" from "
                        "127.0.0.1:",
                        0),
              0u)
        << who;
    EXPECT_NE(who.find("\n1 user on line, "), std::string::npos) << who;
    EXPECT_EQ(console.Execute("shutdown"), "shutting down\n");
    EXPECT_EQ(shutdown, 1);
}

}  // namespace
