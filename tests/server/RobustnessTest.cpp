// Input that must close one connection and leave everybody else served, and clients that
// read too slowly.
#include "ServerFixture.h"

using namespace chat;
using namespace chat::server;
using namespace chat::server::test;

namespace {

class ServerRobustnessTest : public ServerFixture {};

TEST_F(ServerRobustnessTest, BadInputClosesOnlyItsConnection) {
    TestClient& alice = LoggedIn("alice");
    TestClient& bob = LoggedIn("bob");
    struct Case {
        const char* name;
        bool loggedIn;
        std::string bytes;
    };
    const Case cases[] = {
        {"request before login", false, request::CreateRoom("lobby")},
        {"logout before login", false, request::Logout()},
        {"forward before login", false, request::ForwardToUser("alice", "spam")},
        {"unknown keyword before login", false, "<HELLO>x</HELLO>"},
        {"unknown keyword after login", true, "<CHATLIST>x</CHATLIST>"},
        {"lower-case keyword", true, "<logout></logout>"},
        {"no element at all", false, "GET / HTTP/1.0\r\n\r\n"},
        {"over 1 MiB pending", true, "<FORWARD><MAN>alice</MAN><MSG>" + std::string(1 << 20, 'x')},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestClient* client = nullptr;
        if (!c.loggedIn) {
            client = &Connect();
        } else {
            client = &LoggedIn("user" + std::to_string(++n));
            client->Send(request::ForwardToUser("alice", "before"));
            EXPECT_EQ(alice.Next(),
                      "<FORWARD><MAN>" + client->account + "</MAN><MSG>before</MSG></FORWARD>");
        }
        client->Send(c.bytes);
        EXPECT_TRUE(client->WaitClosed());
        EXPECT_TRUE(bob.WaitUsers("alice;bob"));
    }
    EXPECT_TRUE(alice.queue().empty()) << alice.queue().front();
    bob.Send(request::ForwardToUser("alice", "still here"));
    EXPECT_EQ(alice.Next(), "<FORWARD><MAN>bob</MAN><MSG>still here</MSG></FORWARD>");
}

TEST_F(ServerRobustnessTest, RequestsSplitAnywhereOrMergedArrive) {
    TestClient& alice = LoggedIn("alice");
    TestClient& bob = Connect();
    bob.account = "bob";
    bob.AutoAck();
    const std::string all = request::Registration("bob", "pw", "", "") + "\r\n" +
                            request::ForwardToUser("alice", "one") +
                            request::ForwardToUser("alice", "two");
    for (char byte : all)
        bob.Send(std::string(1, byte));
    EXPECT_EQ(bob.Next(), kSucceed);
    EXPECT_EQ(alice.Next(), "<FORWARD><MAN>bob</MAN><MSG>one</MSG></FORWARD>");
    EXPECT_EQ(alice.Next(), "<FORWARD><MAN>bob</MAN><MSG>two</MSG></FORWARD>");
    // A message body far over any read size is relayed whole.
    const std::string big(300 * 1024, 'b');
    bob.Send(request::ForwardToUser("alice", big));
    EXPECT_EQ(alice.Next(), "<FORWARD><MAN>bob</MAN><MSG>" + big + "</MSG></FORWARD>");
}

TEST_F(ServerRobustnessTest, AClientThatDoesNotReadIsDroppedAndHoldsUpNobody) {
    TestClient& sender = LoggedIn("sender");
    TestClient& reader = LoggedIn("reader");
    TestClient& sleeper = LoggedIn("sleeper");
    sleeper.StopReading();
    sender.Send(request::CreateRoom("r"));
    ASSERT_TRUE(reader.WaitRooms("r", "<CHAT>r</CHAT><USER>sender</USER>"));
    reader.Send(request::EnterRoom("r"));
    sleeper.Send(request::EnterRoom("r"));
    ASSERT_TRUE(WaitUntil([&] { return core().rooms().Find("r")->members.size() == 3; }));

    // Far more than the kernel buffers and the server's cap hold for the sleeper.
    const std::string body(64 * 1024, 'm');
    const int count = int(4 * ChatServer::kMaxQueuedBytes / qint64(body.size()));
    int received = 0;
    for (int i = 0; i < count; ++i) {
        sender.Send(request::ForwardToRoom("r", body));
        while (!reader.queue().empty()) {
            reader.queue().pop_front();
            ++received;
        }
    }
    EXPECT_TRUE(WaitUntil([&] {
        while (!reader.queue().empty()) {
            reader.queue().pop_front();
            ++received;
        }
        return received == count;
    }));
    EXPECT_TRUE(sender.WaitRooms("r", "<CHAT>r</CHAT><USER>sender;reader</USER>"));
    EXPECT_TRUE(sender.WaitUsers("sender;reader"));
    EXPECT_TRUE(std::any_of(m_log.begin(), m_log.end(), [](const std::string& line) {
        return line.find("is not reading its messages") != std::string::npos;
    }));
}

}  // namespace
