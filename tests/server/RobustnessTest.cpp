// Input that must close one connection and leave everybody else served, and clients that
// read too slowly.
#include "Notices.h"
#include "ServerFixture.h"

#include <functional>

using namespace chat;
using namespace chat::server;
using namespace chat::server::test;

namespace {

class ServerRobustnessTest : public ServerFixture {};

// Each case opens its own connection, sends bytes the server must not accept, and expects that
// connection closed. Alice and bob stay logged in throughout, and they show that nobody else is
// affected.
TEST_F(ServerRobustnessTest, BadInputClosesOnlyItsConnection) {
    TestClient& alice = LoggedIn("alice");
    TestClient& bob = LoggedIn("bob");
    // A logged-in case gets its own account before the bad bytes go out. This shows that closing
    // also drops a connection that has an account and appears in the user list.
    struct Case {
        const char* name;
        bool loggedIn;
        std::string bytes;
    };
    // The last case opens a FORWARD and a MSG element and never closes them. The 1 << 20 =
    // 1,048,576 'x' bytes, plus the prefix, therefore stay pending without ever forming a complete
    // element.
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
    // This counter gives each logged-in case a distinct account. The three such cases become
    // user1, user2 and user3, so none of them collides with an account logged in by an earlier
    // case.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestClient* client = nullptr;
        if (!c.loggedIn) {
            client = &Connect();
        } else {
            client = &LoggedIn("user" + std::to_string(++n));
            // A forward to alice proves the account is logged in and relayed before the bad bytes.
            // Its relay is taken off alice's queue here, so the empty check after the loop only
            // catches messages that should never have arrived.
            client->Send(request::ForwardToUser("alice", "before"));
            EXPECT_EQ(alice.Next(),
                      "<FORWARD><MAN>" + client->account + "</MAN><MSG>before</MSG></FORWARD>");
        }
        client->Send(c.bytes);
        EXPECT_TRUE(client->WaitClosed());
        // After each closure, bob's user list must go back to alice and bob alone. A logged-in
        // client that was closed is therefore also removed from everybody's lists.
        EXPECT_TRUE(bob.WaitUsers("alice;bob"));
    }
    // The streamed front() is only evaluated when the check fails, which means the queue is not
    // empty at that point.
    EXPECT_TRUE(alice.queue().empty()) << alice.queue().front();
    // Bob can still reach alice after every bad connection has been closed.
    bob.Send(request::ForwardToUser("alice", "still here"));
    EXPECT_EQ(alice.Next(), "<FORWARD><MAN>bob</MAN><MSG>still here</MSG></FORWARD>");
}

TEST_F(ServerRobustnessTest, RequestsSplitAnywhereOrMergedArrive) {
    TestClient& alice = LoggedIn("alice");
    // This client is made with Connect and registers itself, so its account is set by hand.
    // AutoAck is switched on before registering, so the list chain that follows login is answered
    // without the test stepping through it.
    TestClient& bob = Connect();
    bob.account = "bob";
    bob.AutoAck();
    // Registration, a CRLF and two forwards go out as one stream. The server must find each
    // element wherever the reads split it, and it must skip the bytes between elements.
    const std::string all = request::Registration("bob", "pw", "", "") + "\r\n" +
                            request::ForwardToUser("alice", "one") +
                            request::ForwardToUser("alice", "two");
    // Each byte goes out in its own Send, so an element boundary can fall at any offset of the
    // stream.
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
    // The sleeper stays logged in and keeps its connection, but from here on its socket is not
    // read.
    sleeper.StopReading();
    sender.Send(request::CreateRoom("r"));
    // The test waits until reader sees room r with sender as its only member. This makes sure the
    // room exists before the others try to enter it.
    ASSERT_TRUE(reader.WaitRooms("r", "<CHAT>r</CHAT><USER>sender</USER>"));
    reader.Send(request::EnterRoom("r"));
    sleeper.Send(request::EnterRoom("r"));
    // The server's own room state is checked here. The sleeper no longer reads, so it cannot
    // confirm its own entry through its lists.
    ASSERT_TRUE(WaitUntil([&] { return core().rooms().Find("r")->members.size() == 3; }));

    // Far more than the kernel buffers and the server's cap hold for the sleeper.
    const std::string body(64 * 1024, 'm');
    // The count is four times the server's queue cap, measured in 64 KiB bodies. The division is
    // done in qint64 and only then narrowed to int, so the cap times four cannot overflow int.
    const int count = int(4 * ChatServer::kMaxQueuedBytes / qint64(body.size()));
    int received = 0;
    for (int i = 0; i < count; ++i) {
        sender.Send(request::ForwardToRoom("r", body));
        // Reader's messages are counted while the flood goes on. This keeps its queue short and
        // shows that delivery to reader continues while the sleeper's backlog grows.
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
        // Only when reader has received every one of the count messages has the sleeper held up
        // nobody.
        return received == count;
    }));
    // Sender's room and user lists show the sleeper gone, so dropping a slow client updates
    // everybody's lists like any other departure.
    EXPECT_TRUE(sender.WaitRooms("r", "<CHAT>r</CHAT><USER>sender;reader</USER>"));
    EXPECT_TRUE(sender.WaitUsers("sender;reader"));
    EXPECT_TRUE(std::any_of(m_log.begin(), m_log.end(), [](const std::string& line) {
        return line.find("is not reading its messages") != std::string::npos;
    }));
}

// Each case puts a 400 * 1024 = 409,600-byte value where a name or a tag goes. The log must record
// that value cut short, with its length, and not in full.
TEST_F(ServerRobustnessTest, EnormousValuesAreCutInTheLog) {
    const std::string huge(400 * 1024, 'n');
    const std::string cases[] = {
        request::Registration(huge, "pw", "", ""),
        request::Login(huge, "pw"),
        "<" + huge + ">x</" + huge + ">",
        "<" + huge + "></" + huge + ">",
    };
    for (const std::string& bytes : cases) {
        TestClient& client = Connect();
        client.Send(bytes);
        // The test waits for a reply or a close, so the server has handled the bytes before the
        // log is inspected.
        EXPECT_TRUE(WaitUntil([&] { return !client.queue().empty() || client.closed(); }));
    }
    for (const std::string& line : m_log)
        EXPECT_LT(line.size(), 200u) << line.substr(0, 200);
    // Each of the four cases must produce exactly one line holding the cut form of the
    // 409,600-byte value.
    EXPECT_EQ(std::count_if(m_log.begin(), m_log.end(),
                            [](const std::string& line) {
                                return line.find("nnnnn... (409600 bytes)") != std::string::npos;
                            }),
              4);
}

TEST_F(ServerRobustnessTest, ClientsThatGoAtAnyPointOfLoginOrTheListChainLeaveNoTrace) {
    TestClient& alice = LoggedIn("alice");
    alice.Send(request::CreateRoom("lobby"));
    ASSERT_TRUE(alice.WaitRooms("lobby", Pair("lobby", "alice")));
    {
        TestClient& v = LoggedIn("victim");
        v.Send(request::Logout());
        ASSERT_TRUE(v.WaitClosed());
    }
    // ASSERT_EQ inside a lambda only returns from that lambda. A failed login therefore does not
    // end the loop body, and the later expectations report the consequences.
    const auto logIn = [&](TestClient& v) {
        v.Send(request::Login("victim", "victim-pw"));
        ASSERT_EQ(v.Next(), kSucceed);
    };
    // Reads lists messages of the chain that follows login and acknowledges only the first three,
    // since the fourth has no acknowledgement. For example, chainTo(v, 1) reads the room list and
    // acknowledges it. chainTo(v, 4) reads all four lists.
    const auto chainTo = [&](TestClient& v, int lists) {
        logIn(v);
        const std::string acks[] = {request::AckRoomList(), request::AckUserList(),
                                    request::AckRoomMembers()};
        for (int i = 0; i < lists; ++i) {
            const std::string list = v.Next();
            ASSERT_FALSE(list.empty());
            if (i < 3)
                v.Send(acks[i]);
        }
    };
    // The client acknowledges automatically, logs in, and then the test waits until alice's lists
    // show the rooms and members given.
    const auto settledIn = [&](TestClient& v, const std::string& rooms,
                               const std::string& members) {
        v.AutoAck();
        logIn(v);
        ASSERT_TRUE(alice.WaitRooms(rooms, members));
    };
    struct Case {
        const char* name;
        std::function<void(TestClient&)> steps;
        // These fields give what alice's lists must show once the victim is gone. The default is
        // the lobby holding only alice.
        std::string rooms = "lobby", members = Pair("lobby", "alice");  // afterwards
        // This is non-empty only for cases that were registering "fresh". There the account may or
        // may not exist afterwards.
        std::string fresh = "";  // an account the steps were registering
    };
    // The registration string is built once, so a case can send either all of it or only its first
    // 30 bytes.
    const std::string freshRegistration = request::Registration("fresh", "pw", "", "");
    const Case cases[] = {
        {"greeted, nothing sent",
         [](TestClient&) {
         }},
        {"half a login name",
         [](TestClient& v) {
             v.Send("<USER>vic");
         }},
        {"login name sent",
         [](TestClient& v) {
             v.Send("<USER>victim</USER>");
         }},
        {"half a password",
         [](TestClient& v) {
             v.Send("<USER>victim</USER><PASS>p");
         }},
        {"password being checked",
         [](TestClient& v) {
             v.Send(request::Login("victim", "victim-pw"));
         }},
        {"half a registration", [&](TestClient& v) { v.Send(freshRegistration.substr(0, 30)); },
         "lobby", Pair("lobby", "alice"), "fresh"},
        {"registration being hashed", [&](TestClient& v) { v.Send(freshRegistration); }, "lobby",
         Pair("lobby", "alice"), "fresh"},
        {"room list unanswered",
         [&](TestClient& v) {
             chainTo(v, 1);
         }},
        {"user list unanswered",
         [&](TestClient& v) {
             chainTo(v, 2);
         }},
        {"member list unanswered",
         [&](TestClient& v) {
             chainTo(v, 3);
         }},
        {"chain complete",
         [&](TestClient& v) {
             chainTo(v, 4);
         }},
        {"half an acknowledgement",
         [&](TestClient& v) {
             chainTo(v, 1);
             v.Send("<ACKUSER");
         }},
        {"password change being hashed",
         [&](TestClient& v) {
             logIn(v);
             v.Send(request::EditPassword("victim-pw"));
         }},
        {"member of another's room",
         [&](TestClient& v) {
             settledIn(v, "lobby", Pair("lobby", "alice"));
             v.Send(request::EnterRoom("lobby"));
             ASSERT_TRUE(alice.WaitRooms("lobby", Pair("lobby", "alice;victim")));
         }},
        {"alone in a room of its own",
         [&](TestClient& v) {
             settledIn(v, "lobby", Pair("lobby", "alice"));
             v.Send(request::CreateRoom("solo"));
             ASSERT_TRUE(
                 alice.WaitRooms("lobby;solo", Pair("lobby", "alice") + Pair("solo", "victim")));
         }},
        {"owner of a room with members",
         [&](TestClient& v) {
             settledIn(v, "lobby", Pair("lobby", "alice"));
             v.Send(request::CreateRoom("mine"));
             ASSERT_TRUE(
                 alice.WaitRooms("lobby;mine", Pair("lobby", "alice") + Pair("mine", "victim")));
             alice.Send(request::EnterRoom("mine"));
             ASSERT_TRUE(alice.WaitRooms("lobby;mine",
                                         Pair("lobby", "alice") + Pair("mine", "victim;alice")));
         },
         "lobby;mine", Pair("lobby", "alice") + Pair("mine", "alice")},
    };
    // Every case runs twice: once ended by an orderly Close and once by Abort. Both ways of going
    // must leave the server in the same state.
    for (const bool abort : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (abort ? ", reset" : ", closed"));
            TestClient& v = Connect();
            v.account = "victim";
            c.steps(v);
            if (abort)
                v.Abort();
            else
                v.Close();
            // Everybody's lists show it gone, and the server forgot the connection.
            EXPECT_TRUE(alice.WaitUsers("alice"));
            EXPECT_TRUE(alice.WaitRooms(c.rooms, c.members));
            // One connection is left, alice's, and Who() lists one account. So the server kept
            // nothing of the victim's connection or login.
            EXPECT_TRUE(WaitUntil([&] { return core().connectionCount() == 1; }));
            EXPECT_EQ(core().Who().size(), 1u);
            // Its name is free again: the account logs in, or registers when the
            // registration did not get through.
            TestClient& again = Connect();
            // When the steps were not registering, the victim account must be free to log in
            // again.
            if (c.fresh.empty()) {
                again.Send(request::Login("victim", "victim-pw"));
                EXPECT_EQ(again.Next(), kSucceed);
            } else {
                // For example, "half a registration" never creates "fresh", so here the
                // registration succeeds on the first round. On the second round "fresh" already
                // exists, so the registration fails and the login with "pw" must succeed.
                again.Send(freshRegistration);
                if (again.Next() != kSucceed) {
                    again.Send(request::Login("fresh", "pw"));
                    EXPECT_EQ(again.Next(), kSucceed);
                }
            }
            // The new login is ended again, so the next case starts with alice as the only
            // connection.
            again.Send(request::Logout());
            EXPECT_TRUE(again.WaitClosed());
            // Only "owner of a room with members" leaves "mine" behind, with alice in it. She
            // leaves, so the room disappears and the next case starts from the lobby alone.
            if (c.rooms != "lobby") {
                alice.Send(request::LeaveRoom("mine"));
                EXPECT_TRUE(alice.WaitRooms("lobby", Pair("lobby", "alice")));
            }
            EXPECT_TRUE(WaitUntil([&] { return core().connectionCount() == 1; }));
        }
    }
    // Alice survives all 32 runs (16 cases, each closed and reset).
    EXPECT_FALSE(alice.closed());
}

TEST_F(ServerRobustnessTest, NamesWithMarkupOrBrokenBig5NeverReachTheLists) {
    TestClient& alice = LoggedIn("alice");
    alice.Send(request::CreateRoom("lobby"));
    ASSERT_TRUE(alice.WaitRooms("lobby", Pair("lobby", "alice")));
    const std::string information =
        "<USER>alice</USER><NICK>nick-alice</NICK><MAIL>alice@example.org</MAIL>";
    // Alice's information list is recorded as a baseline. After each case it must be unchanged, so
    // no bad nickname or address got into it.
    ASSERT_EQ(alice.lists().information, information);
    struct Case {
        const char* name;
        std::string bad;
        // If this is false, the value is refused only as an account or room name. A semicolon is
        // such a value, because it is the separator inside the lists.
        bool badText;  // refused as nickname, e-mail address and broadcast too
    };
    const Case cases[] = {
        {"less-than", "a<b", true},
        {"greater-than", "a>b", true},
        {"semicolon", "a;b", false},
        // A client that walks Big5 by characters would take the byte behind a lone lead
        // byte as its second half: the ";" between names, or the "<" of a closing tag.
        {"lead byte at the end", "ab\xa4", true},
        {"lead byte before an ASCII byte", "\xa4;", true},
        {"lead byte before a space", "\xa4 b", true},
        {"byte 0x80", "\x80x", true},
        {"byte 0xff", "x\xff", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestClient& v = Connect();
        v.Send(request::Registration(c.bad, "pw", "", ""));
        // Registering or logging in under the bad name gets kError. The connection stays open, as
        // the later closed() check shows.
        EXPECT_EQ(v.Next(), kError);
        v.Send(request::Login(c.bad, "pw"));
        EXPECT_EQ(v.Next(), kError);
        // A room request with the bad name gets no reply. Its refusal is shown by alice's empty
        // queue and her unchanged lists after the barrier.
        alice.Send(request::CreateRoom(c.bad));
        if (c.badText) {
            v.Send(request::Registration("fresh", "pw", c.bad, ""));
            EXPECT_EQ(v.Next(), kError);
            v.Send(request::Registration("fresh", "pw", "", c.bad));
            EXPECT_EQ(v.Next(), kError);
            alice.Send(request::EditNickname(c.bad));
            // The password, nickname and mail exchange answers a nickname with ACKEDITMAIL even
            // when the nickname is refused. Without that answer, the next step of the exchange
            // would not go out.
            EXPECT_EQ(alice.Next(), "<ACKEDITMAIL></ACKEDITMAIL>");
            alice.Send(request::EditMail(c.bad));
            // Alice would get her own broadcast back. Her queue being empty after the barrier
            // therefore shows the broadcast was not relayed.
            alice.Send(request::Broadcast("alice", c.bad));
        }
        // The barrier makes sure the server has handled everything alice sent before her queue and
        // lists are checked.
        alice.Barrier();
        EXPECT_TRUE(alice.queue().empty()) << alice.queue().front();
        EXPECT_FALSE(v.closed());
        EXPECT_FALSE(alice.closed());
        EXPECT_EQ(alice.lists().information, information);
    }
    // No case created a room, so the lobby is still the only room.
    EXPECT_TRUE(alice.WaitRooms("lobby", Pair("lobby", "alice")));
    // Big5 whose second bytes are ASCII letters or "@" is well formed and taken.
    const std::string chinese = "\xa4\x40\xa4\x48";  // 一人
    TestClient& v = Connect();
    v.AutoAck();
    // The same Big5 text serves as account name and nickname. The checks below show it appearing
    // in the room, user and information lists.
    v.Send(request::Registration(chinese, "pw", chinese, ""));
    EXPECT_EQ(v.Next(), kSucceed);
    v.Send(request::CreateRoom(chinese));
    EXPECT_TRUE(
        alice.WaitRooms("lobby;" + chinese, Pair("lobby", "alice") + Pair(chinese, chinese)));
    EXPECT_TRUE(alice.WaitUsers("alice;" + chinese));
    // settled() is required along with the information text, so the comparison is made against a
    // complete list and not one still arriving.
    EXPECT_TRUE(WaitUntil([&] {
        return alice.settled() && alice.lists().information == information + "<USER>" + chinese +
                                                                   "</USER><NICK>" + chinese +
                                                                   "</NICK><MAIL></MAIL>";
    }));
}

// What the server relays is never longer than its own clients take (the limit of their
// stream framer, envelope included): the largest message that fits goes out whole, one byte
// more is refused. Only that request is refused: the sender is told, and the sender and
// everybody who would have got it stay connected and go on chatting.
TEST_F(ServerRobustnessTest, MessagesAreRelayedUpToWhatClientsTakeAndRefusedOneByteOver) {
    TestClient& alice = LoggedIn("alice");
    TestClient& bob = LoggedIn("bob");
    TestClient& carol = LoggedIn("carol");
    // All three clients are put into the lobby. Each case below ends with a room message that bob
    // and carol must still receive.
    FillRoom("lobby", {&alice, &bob, &carol}, alice);

    // A refusal comes back to the sender as a broadcast from Server carrying the message-too-long
    // notice.
    const std::string tooLong = "<BROADCAST><MAN>Server</MAN><MSG>" +
                                std::string(notice::kMessageTooLong) + "</MSG></BROADCAST>";
    struct Case {
        const char* name;
        std::function<std::string(const std::string& body)> request;  // from alice
        std::function<std::string(const std::string& body)> relayed;
        std::vector<TestClient*> recipients;
    };
    const Case cases[] = {
        {"a room message",
         [](auto& b) { return request::ForwardToRoom("lobby", b); },
         [](auto& b) {
             return "<FORWARD><CHAT>lobby</CHAT><MSG>" + b + "</MSG><USER>alice</USER></FORWARD>";
         },
         {&bob, &carol}},
        {"a private message",
         [](auto& b) { return request::ForwardToUser("bob", b); },
         [](auto& b) { return "<FORWARD><MAN>alice</MAN><MSG>" + b + "</MSG></FORWARD>"; },
         {&bob}},
        {"a broadcast",
         [](auto& b) { return request::Broadcast("alice", b); },
         [](auto& b) { return "<BROADCAST><MAN>alice</MAN><MSG>" + b + "</MSG></BROADCAST>"; },
         {&alice, &bob, &carol}},
    };
    // Messages of a megabyte are shown by their start only.
    const auto next = [](TestClient& c, const std::string& expected) {
        const std::string got = c.Next();
        EXPECT_TRUE(got == expected)
            << c.account << " got " << got.substr(0, 100) << "... (" << got.size() << " bytes)";
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The envelope is the relayed form with an empty body. For a private message,
        // "<FORWARD><MAN>alice</MAN><MSG></MSG></FORWARD>" is 46 bytes, so the largest body is
        // kMaxMessageBytes minus 46.
        const std::size_t envelope = c.relayed("").size();
        const std::string largest(kMaxMessageBytes - envelope, 'x');
        // This checks the arithmetic: with that body, the relayed message is exactly
        // kMaxMessageBytes long.
        ASSERT_EQ(c.relayed(largest).size(), kMaxMessageBytes);
        alice.Send(c.request(largest));
        for (TestClient* to : c.recipients)
            next(*to, c.relayed(largest));

        // One extra byte makes the relayed form one over the limit. Only alice hears of it,
        // through the notice. For a broadcast she would otherwise also have received the message
        // itself.
        alice.Send(c.request(largest + "x"));
        next(alice, tooLong);
        // A numbered room message after each refusal shows that the sender and every would-be
        // recipient still take messages in order.
        const std::string after = "after " + std::to_string(++n);
        alice.Send(request::ForwardToRoom("lobby", after));
        for (TestClient* to : {&bob, &carol})
            next(*to,
                 "<FORWARD><CHAT>lobby</CHAT><MSG>" + after + "</MSG><USER>alice</USER></FORWARD>");
    }
    for (TestClient* c : {&alice, &bob, &carol})
        EXPECT_FALSE(c->closed()) << c->account;
    // Each of the three refusals must be logged with the relayed size, 1,048,577, against the
    // limit.
    EXPECT_EQ(std::count_if(m_log.begin(), m_log.end(),
                            [](const std::string& line) {
                                return line.find("alice message refused: 1048577 bytes as "
                                                 "relayed, over the limit of 1048576") !=
                                       std::string::npos;
                            }),
              3);
}

}  // namespace
