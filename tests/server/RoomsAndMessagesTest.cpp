// Rooms, ownership, room and private messages, broadcasts and the list chain that follows
// every change, over TCP.
#include "Rooms.h"
#include "ServerFixture.h"

#include <algorithm>
#include <optional>
#include <ostream>

using namespace chat;
using namespace chat::server::test;

namespace {

class ServerRoomsTest : public ServerFixture {};

TEST_F(ServerRoomsTest, OwnershipFollowsTheMemberOrder) {
    TestClient& alice = LoggedIn("alice");
    TestClient& bob = LoggedIn("bob");
    TestClient& carol = LoggedIn("carol");

    // All three join the lobby. Alice is first in the member order, so she owns the room.
    FillRoom("lobby", {&alice, &bob, &carol}, carol);

    // Only the owner may destroy; the others' requests change nothing.
    bob.Send(request::DestroyRoom("lobby"));
    // The barrier makes sure bob's destroy request was handled before the server's room state is
    // checked directly.
    bob.Barrier();
    ASSERT_NE(core().rooms().Find("lobby"), nullptr);
    EXPECT_EQ(core().rooms().Find("lobby")->members.size(), 3u);

    // When the owner leaves, the longest-standing member owns the room and may destroy it.
    alice.Send(request::LeaveRoom("lobby"));
    // Bob has stood in the room longest after alice, so he now owns it. That is why his destroy
    // request below succeeds.
    ASSERT_TRUE(carol.WaitRooms("lobby", Pair("lobby", "bob;carol")));
    bob.Send(request::DestroyRoom("lobby"));
    // Destroying a room removes it from everybody's lists. Alice has already left it and still
    // sees it go.
    EXPECT_TRUE(alice.WaitRooms("", ""));
    EXPECT_TRUE(carol.WaitRooms("", ""));
}

TEST_F(ServerRoomsTest, ARoomWithoutMembersDisappears) {
    TestClient& alice = LoggedIn("alice");
    TestClient& bob = LoggedIn("bob");
    alice.Send(request::CreateRoom("a"));
    alice.Send(request::CreateRoom("b"));
    ASSERT_TRUE(bob.WaitRooms("a;b", Pair("a", "alice") + Pair("b", "alice")));
    bob.Send(request::CreateRoom("c"));
    ASSERT_TRUE(bob.WaitRooms("a;b;c", Pair("a", "alice") + Pair("b", "alice") + Pair("c", "bob")));
    // Alice is the only member of "a", so leaving it removes the room. "b" keeps her, and "c"
    // keeps bob.
    alice.Send(request::LeaveRoom("a"));
    ASSERT_TRUE(bob.WaitRooms("b;c", Pair("b", "alice") + Pair("c", "bob")));
    // Logging out leaves every room as well.
    bob.Send(request::EnterRoom("b"));
    ASSERT_TRUE(alice.WaitRooms("b;c", Pair("b", "alice;bob") + Pair("c", "bob")));
    // Logging out takes alice out of "b" but leaves the room to bob. A room goes only when its
    // last member is gone.
    alice.Send(request::Logout());
    EXPECT_TRUE(bob.WaitRooms("b;c", Pair("b", "bob") + Pair("c", "bob")));
    EXPECT_TRUE(bob.WaitUsers("bob"));
}

TEST_F(ServerRoomsTest, InvalidAndRepeatedRoomRequestsAreIgnored) {
    TestClient& alice = LoggedIn("alice");
    TestClient& bob = LoggedIn("bob");
    alice.Send(request::CreateRoom("lobby"));
    ASSERT_TRUE(bob.WaitRooms("lobby", Pair("lobby", "alice")));
    // Empty names, names with markup, a semicolon or a newline, a name already in use, and
    // requests for rooms that do not exist are sent. None of them may change anything or close
    // bob.
    for (const std::string& bad :
         {request::CreateRoom(""), request::CreateRoom("a<b"), request::CreateRoom("a>b"),
          request::CreateRoom("a;b"), request::CreateRoom("a\nb"), request::CreateRoom("lobby"),
          request::EnterRoom("nowhere"), request::LeaveRoom("nowhere"),
          request::DestroyRoom("nowhere")})
        bob.Send(bad);
    bob.Send(request::EnterRoom("lobby"));
    // Entering a room twice must not list bob twice. The member vector below shows exactly alice
    // and bob, in the order they entered.
    bob.Send(request::EnterRoom("lobby"));
    bob.Barrier();
    ASSERT_EQ(core().rooms().all().size(), 1u);
    EXPECT_EQ(core().rooms().Find("lobby")->members, (std::vector<std::string>{"alice", "bob"}));
    EXPECT_FALSE(bob.closed());
}

TEST_F(ServerRoomsTest, AnAccountIsInAtMostALimitedNumberOfRooms) {
    TestClient& alice = LoggedIn("alice");
    TestClient& bob = LoggedIn("bob");
    bob.Send(request::CreateRoom("elsewhere"));
    std::string rooms = "elsewhere", members = Pair("elsewhere", "bob");
    ASSERT_TRUE(alice.WaitRooms(rooms, members));
    // The loop runs to i <= kMaxRoomsPerAccount, so it sends kMaxRoomsPerAccount + 1 creations.
    // Only the first kMaxRoomsPerAccount rooms, r0 onwards, may exist.
    for (std::size_t i = 0; i <= chat::server::kMaxRoomsPerAccount; ++i)
        alice.Send(request::CreateRoom("r" + std::to_string(i)));
    for (std::size_t i = 0; i < chat::server::kMaxRoomsPerAccount; ++i) {
        rooms += ";r" + std::to_string(i);
        members += Pair("r" + std::to_string(i), "alice");
    }
    // The one over the limit is ignored, and so is entering another room.
    alice.Send(request::EnterRoom("elsewhere"));
    EXPECT_TRUE(bob.WaitRooms(rooms, members));
    alice.Barrier();
    // The rooms now number alice's kMaxRoomsPerAccount plus bob's "elsewhere", which she could not
    // enter.
    EXPECT_EQ(core().rooms().all().size(), chat::server::kMaxRoomsPerAccount + 1);
    // Leaving one makes room for another.
    alice.Send(request::LeaveRoom("r0"));
    alice.Send(request::EnterRoom("elsewhere"));
    alice.Barrier();
    EXPECT_TRUE(core().rooms().Find("elsewhere")->HasMember("alice"));
    EXPECT_EQ(core().rooms().Find("r0"), nullptr);
    // So do destroying one and the operator removing one.
    alice.Send(request::DestroyRoom("r1"));
    alice.Send(request::CreateRoom("again"));
    alice.Barrier();
    EXPECT_NE(core().rooms().Find("again"), nullptr);
    // Each freed slot is filled at once: r0 by "elsewhere", r1 by "again", r2 by "once more".
    // Alice ends exactly at the limit.
    EXPECT_TRUE(core().KillRoom("r2"));
    alice.Send(request::CreateRoom("once more"));
    alice.Barrier();
    EXPECT_NE(core().rooms().Find("once more"), nullptr);
    EXPECT_EQ(core().rooms().JoinedBy("alice"), chat::server::kMaxRoomsPerAccount);
    EXPECT_FALSE(alice.closed());
}

class ServerMessagesTest : public ServerFixture {};

TEST_F(ServerMessagesTest, RoomMessageReachesEveryOtherMemberOnly) {
    TestClient& alice = LoggedIn("alice");
    TestClient& bob = LoggedIn("bob");
    TestClient& carol = LoggedIn("carol");
    TestClient& outsider = LoggedIn("dave");
    // Dave stays outside the lobby, so the test can check that non-members neither send to the
    // room nor receive from it.
    FillRoom("lobby", {&alice, &bob, &carol}, outsider);

    // An RTF body with picture markers travels byte for byte.
    const std::string body =
        "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fnil\\fcharset136 \\'b7\\'73;}}\r\n"
        "\\pard hi OBJET200410OBJECT<OBJECT>smile.gif</OBJECT> \xa7\x41\\par\r\n}";
    // The body holds CRLF, RTF escapes, Big5 bytes and an OBJECT element. It must reach alice and
    // carol byte for byte, and bob, the sender, does not get it back.
    bob.Send(request::ForwardToRoom("lobby", body));
    const std::string expected =
        "<FORWARD><CHAT>lobby</CHAT><MSG>" + body + "</MSG><USER>bob</USER></FORWARD>";
    EXPECT_EQ(alice.Next(), expected);
    EXPECT_EQ(carol.Next(), expected);

    // A non-member's message and one to a room that does not exist go nowhere.
    outsider.Send(request::ForwardToRoom("lobby", "intruder"));
    outsider.Send(request::ForwardToRoom("nowhere", "lost"));
    // The private marker is handled after the two room messages. Its arrival as alice's next
    // message shows those two reached her with nothing.
    outsider.Send(request::ForwardToUser("alice", "marker"));
    EXPECT_EQ(alice.Next(), "<FORWARD><MAN>dave</MAN><MSG>marker</MSG></FORWARD>");
    bob.Barrier();
    // After the barrier, bob's queue is empty, so the intruder's and lost messages reached no
    // member.
    EXPECT_TRUE(bob.queue().empty()) << bob.queue().front();
}

// What a client reads out of a relayed message, with the client's own parsing.
struct Relayed {
    MessageKind kind = MessageKind::Unrecognised;
    std::string room, body, sender;
    bool operator==(const Relayed& o) const {
        return kind == o.kind && room == o.room && body == o.body && sender == o.sender;
    }
};

std::ostream& operator<<(std::ostream& out, const Relayed& r) {
    return out << "kind " << int(r.kind) << " room \"" << r.room << "\" body \"" << r.body
               << "\" sender \"" << r.sender << "\"";
}

// Parses one outer element, classifies it, then parses its value into inner elements. A broadcast
// needs exactly two: sender and body. A forward is classified by its first inner tag: ToUser needs
// two (sender, body) and ToRoom three (room, body, sender). For example,
// "<FORWARD><CHAT>lobby</CHAT><MSG>hi</MSG><USER>bob</USER></FORWARD>" gives ToRoom, "lobby",
// "hi", "bob".
Relayed ReadRelayed(const std::string& message) {
    std::vector<std::string> tags, values;
    ParseElements(message, tags, values);
    if (tags.size() != 1 || values.size() != 1)
        return {};
    const MessageKind outer = ClassifyMessage(tags[0], values[0]);
    // The value is copied out because the next call writes into the same vectors that would
    // otherwise hold its input.
    const std::string value = values[0];
    ParseElements(value, tags, values);
    if (tags.size() != values.size() || values.empty())
        return {};
    if (outer == MessageKind::BroadcastMessage && values.size() == 2)
        return {outer, "", values[1], values[0]};
    if (outer != MessageKind::ForwardMessage)
        return {};
    const MessageKind inner = ClassifyMessage(tags[0], values[0]);
    if (inner == MessageKind::ToUser && values.size() == 2)
        return {inner, "", values[1], values[0]};
    if (inner == MessageKind::ToRoom && values.size() == 3)
        return {inner, values[0], values[1], values[2]};
    return {};
}

// Requests shaped to make clients read another room, body or sender than the server
// means are refused and logged; what is relayed reads back, in every client, as exactly
// the room, body and sender meant.
TEST_F(ServerMessagesTest, ForgedShapesAreRefusedAndWhatIsRelayedReadsBackExactly) {
    TestClient& mallory = LoggedIn("mallory");
    TestClient& bob = LoggedIn("bob");
    FillRoom("lobby", {&mallory, &bob}, bob);

    const std::string rtf =
        "{\\rtf1\\ansi a \\'3c b\\'3e OBJET200410OBJECT<OBJECT>star.gif</OBJECT>"
        " \xa7\x41\\par\r\n}";
    struct Case {
        const char* name;
        std::string request;
        // If the request is refused, this is empty and bob must get nothing but the following
        // marker.
        std::optional<Relayed> relayed;  // at bob; nothing when refused
    };
    using K = MessageKind;
    const Case cases[] = {
        {"another tag where the body goes",
         "<FORWARD><CHAT>lobby</CHAT><X>" + rtf + "</MSG><USER>bob</USER></X></FORWARD>",
         {}},
        {"a body that ends early and names a sender",
         "<FORWARD><CHAT>lobby</CHAT><MSG>x</MSG><USER>bob</USER></MSG></FORWARD>",
         {}},
        {"the body first", "<FORWARD><MSG>x</MSG><CHAT>lobby</CHAT></FORWARD>", {}},
        {"no body", "<FORWARD><CHAT>lobby</CHAT></FORWARD>", {}},
        {"a body holding <MSG>", request::ForwardToRoom("lobby", "a<MSG>b"), {}},
        {"a body holding </FORWARD>", request::ForwardToRoom("lobby", "a</FORWARD>b"), {}},
        {"a body holding </CHAT>", request::ForwardToRoom("lobby", "a</CHAT>b"), {}},
        {"a body holding <USER>", request::ForwardToRoom("lobby", "<USER>bob</USER>"), {}},
        {"a body holding >", request::ForwardToRoom("lobby", "a>b"), {}},
        {"a private message with a sender",
         "<FORWARD><MAN>bob</MAN><MSG>x</MSG><USER>alice</USER></FORWARD>",
         {}},
        {"a private message with another tag",
         "<FORWARD><MAN>bob</MAN><TEXT>x</TEXT></FORWARD>",
         {}},
        {"a private body holding </MAN>", request::ForwardToUser("bob", "a</MAN>b"), {}},
        {"a private body holding </MSG>", request::ForwardToUser("bob", "a</MSG>b"), {}},
        {"a broadcast with another tag", "<BROADCAST><MAN>x</MAN><TEXT>hi</TEXT></BROADCAST>", {}},
        {"a broadcast without its sender", "<BROADCAST><MSG>hi</MSG></BROADCAST>", {}},
        {"a broadcast with two texts",
         "<BROADCAST><MAN>x</MAN><MSG>a</MSG><MSG>b</MSG></BROADCAST>",
         {}},
        {"a broadcast naming another sender inside",
         request::Broadcast("x", "a</MSG><MAN>bob</MAN>"),
         {}},
        {"a room message with escapes and a picture", request::ForwardToRoom("lobby", rtf),
         Relayed{K::ToRoom, "lobby", rtf, "mallory"}},
        {"a private message with escapes and a picture", request::ForwardToUser("bob", rtf),
         Relayed{K::ToUser, "", rtf, "mallory"}},
        {"a broadcast", request::Broadcast("bob", "hi"),
         Relayed{K::BroadcastMessage, "", "hi", "mallory"}},
    };
    // Seventeen cases expect refusal. Their count is compared with the logged refusals at the end.
    int refused = 0, n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mallory.Send(c.request);
        const std::string after = "after " + std::to_string(++n);
        // A numbered private marker follows every request. Because it must be bob's next message
        // after a refused request, anything relayed by mistake shows up as a mismatch.
        mallory.Send(request::ForwardToUser("bob", after));
        if (c.relayed)
            EXPECT_EQ(ReadRelayed(bob.Next()), *c.relayed);
        else
            ++refused;
        EXPECT_EQ(ReadRelayed(bob.Next()), (Relayed{K::ToUser, "", after, "mallory"}));
    }
    mallory.Barrier();
    EXPECT_FALSE(mallory.closed());
    // Every refusal is logged once, as a line naming mallory and containing " refused: ". The
    // number of such lines must equal the number of refused cases.
    EXPECT_EQ(std::count_if(m_log.begin(), m_log.end(),
                            [](const std::string& line) {
                                return line.find(" mallory ") != std::string::npos &&
                                       line.find(" refused: ") != std::string::npos;
                            }),
              refused);
}

TEST_F(ServerMessagesTest, PrivateMessages) {
    TestClient& alice = LoggedIn("alice");
    TestClient& bob = LoggedIn("bob");
    alice.Send(request::ForwardToUser("bob", "hello bob"));
    EXPECT_EQ(bob.Next(), "<FORWARD><MAN>alice</MAN><MSG>hello bob</MSG></FORWARD>");
    // To somebody off line or a malformed forward: dropped, the sender stays.
    alice.Send(request::ForwardToUser("nobody", "x"));
    alice.Send("<FORWARD><MSG>no addressee</MSG></FORWARD>");
    alice.Send("<FORWARD><MAN>bob</MAN></FORWARD>");
    alice.Send(request::ForwardToUser("bob", "second"));
    EXPECT_EQ(bob.Next(), "<FORWARD><MAN>alice</MAN><MSG>second</MSG></FORWARD>");
    EXPECT_FALSE(alice.closed());
}

TEST_F(ServerMessagesTest, BroadcastReachesEverybodyUnderTheSendersOwnName) {
    TestClient& alice = LoggedIn("alice");
    TestClient& bob = LoggedIn("bob");
    TestClient& waiting = Connect();                  // not logged in: gets nothing
    // The MAN value in the request is ignored. Every receiver, the sender included, sees the
    // sender's own account.
    alice.Send(request::Broadcast("bob", "hi all"));  // claims to be bob
    const std::string expected = "<BROADCAST><MAN>alice</MAN><MSG>hi all</MSG></BROADCAST>";
    EXPECT_EQ(alice.Next(), expected);
    EXPECT_EQ(bob.Next(), expected);
    // Markup in the text would break the receivers' parsing: not sent.
    alice.Send(request::Broadcast("alice", "<b>bold</b>"));
    // The markup broadcast is not relayed, and the empty one is. Bob's next message is therefore
    // the empty broadcast.
    alice.Send(request::Broadcast("alice", ""));
    EXPECT_EQ(bob.Next(), "<BROADCAST><MAN>alice</MAN><MSG></MSG></BROADCAST>");
    waiting.Send(request::Login("nobody", "x"));
    // A client that has not logged in gets only the reply to its own failed login. No broadcast
    // was queued for it.
    EXPECT_EQ(waiting.Next(), kError);
    EXPECT_TRUE(waiting.queue().empty());
}

TEST_F(ServerMessagesTest, AccountDataExchange) {
    TestClient& alice = LoggedIn("alice");
    TestClient& bob = LoggedIn("bob");
    // The edits form a chain: the password change is answered with ACKEDITNICK, the nickname
    // change with ACKEDITMAIL, and the mail change with updated lists.
    alice.Send(request::EditPassword("new-pw"));
    EXPECT_EQ(alice.Next(), "<ACKEDITNICK></ACKEDITNICK>");
    alice.Send(request::EditNickname("Ally"));
    EXPECT_EQ(alice.Next(), "<ACKEDITMAIL></ACKEDITMAIL>");
    alice.Send(request::EditMail("ally@example.org"));
    const std::string info = "<USER>alice</USER><NICK>Ally</NICK><MAIL>ally@example.org</MAIL>"
                             "<USER>bob</USER><NICK>nick-bob</NICK><MAIL>bob@example.org</MAIL>";
    // Bob sees alice's new nickname and address once his list chain has settled.
    EXPECT_TRUE(WaitUntil([&] { return bob.settled() && bob.lists().information == info; }));

    // Refused values keep the old ones, and the exchange still completes.
    alice.Send(request::EditPassword(""));
    EXPECT_EQ(alice.Next(), "<ACKEDITNICK></ACKEDITNICK>");
    alice.Send(request::EditNickname("<i>"));
    EXPECT_EQ(alice.Next(), "<ACKEDITMAIL></ACKEDITMAIL>");
    alice.Send(request::EditMail("a\nb"));
    alice.Barrier();
    EXPECT_EQ(core().Who()[0].nickname, "Ally");
    EXPECT_EQ(core().Who()[0].mail, "ally@example.org");

    // The new password is the one that counts.
    alice.Send(request::Logout());
    ASSERT_TRUE(alice.WaitClosed());
    TestClient& old = Connect();
    // After logging out, the old password gets kError and the new one kSucceed.
    old.Send(request::Login("alice", "alice-pw"));
    EXPECT_EQ(old.Next(), kError);
    old.Send(request::Login("alice", "new-pw"));
    EXPECT_EQ(old.Next(), kSucceed);
}

class ServerListChainTest : public ServerFixture {};

TEST_F(ServerListChainTest, ChangesDuringAChainFoldIntoOneFreshChain) {
    TestClient& alice = LoggedIn("alice");
    TestClient& bob = Connect();
    bob.account = "bob";
    bob.Send(request::Registration("bob", "pw", "", ""));
    ASSERT_EQ(bob.Next(), kSucceed);
    // Bob reads his first list, which is empty because no room exists yet. He does not acknowledge
    // it while alice changes the rooms.
    ASSERT_EQ(bob.Next(), "<CHATLIST></CHATLIST>");
    // Bob sits on his first list; alice changes the rooms three times meanwhile and is
    // kept current all the same.
    alice.Send(request::CreateRoom("r1"));
    alice.Send(request::CreateRoom("r2"));
    ASSERT_TRUE(alice.WaitRooms("r1;r2", Pair("r1", "alice") + Pair("r2", "alice")));
    alice.Send(request::LeaveRoom("r1"));
    ASSERT_TRUE(alice.WaitRooms("r2", Pair("r2", "alice")));

    bob.Send(request::AckRoomList());
    // The user and member lists that finish the first chain already show the rooms as they are
    // now, with r2 alone.
    EXPECT_EQ(bob.Next(), "<USERLIST>alice;bob</USERLIST>");
    bob.Send(request::AckUserList());
    EXPECT_EQ(bob.Next(), "<CHATUSER>" + Pair("r2", "alice") + "</CHATUSER>");
    bob.Send(request::AckRoomMembers());
    EXPECT_NE(bob.Next().find("<INFORMATION>"), std::string::npos);
    // Exactly one more chain, with the state as it is now.
    EXPECT_EQ(bob.Next(), "<CHATLIST>r2</CHATLIST>");
    bob.Send(request::AckRoomList());
    EXPECT_EQ(bob.Next(), "<USERLIST>alice;bob</USERLIST>");
    bob.Send(request::AckUserList());
    EXPECT_EQ(bob.Next(), "<CHATUSER>" + Pair("r2", "alice") + "</CHATUSER>");
    bob.Send(request::AckRoomMembers());
    EXPECT_NE(bob.Next().find("<INFORMATION>"), std::string::npos);
    // After the barrier, bob's queue is empty, so no further chain follows.
    bob.Barrier();
    EXPECT_TRUE(bob.queue().empty());
}

}  // namespace
