// The dispatcher of server messages, through the window interfaces: what each message
// changes, which answer it sends, and how malformed messages are handled.
#include "BroadcastLines.h"
#include "Checks.h"
#include "FakeSessionView.h"
#include "Protocol.h"
#include "Texts.h"

#include <gtest/gtest.h>

using namespace chat;
using namespace chat::testing;
using Strings = std::vector<std::string>;

namespace {

// LogIn dispatches the greeting and then the success status, and drops the login line the greeting
// produced.
class DispatcherTest : public ::testing::Test {
protected:
    FakeSessionView view;
    RecordingSession session{view};

    void LogIn() {
        session.Dispatch("<STATUS>Socket Accept. Login Please.</STATUS>");
        session.Dispatch("<STATUS>Login Succeed.</STATUS>");
        session.sent.clear();
    }
    std::string Msg(std::string_view text) { return std::string(text); }
};

// The greeting is answered with the account and password the view's fields hold at that moment,
// and the session is not yet logged in.
TEST_F(DispatcherTest, GreetingAnswersWithTheLoginFromTheFields) {
    view.fieldAccount = "alice";
    view.fieldPassword = "pw";
    session.Dispatch("<STATUS>Socket Accept. Login Please.</STATUS>");
    EXPECT_EQ(session.sent, Strings{"<USER>alice</USER><PASS>pw</PASS>"});
    EXPECT_FALSE(session.loggedIn());
}

// OnRegister puts the new account in the view's fields and keeps the registration request. The
// next greeting sends that request unchanged, even though the fields were edited after it.
TEST_F(DispatcherTest, GreetingAfterRegistrationSendsTheRegistrationWhateverTheFieldsHold) {
    const std::string registration = request::Registration("abc", "7305", "abc", "abc@x");
    session.OnRegister(registration, "abc", "7305");
    EXPECT_EQ(view.fieldAccount, "abc");  // the new account shows in the fields
    view.fieldAccount = "other";
    view.fieldPassword = "other";
    session.Dispatch("<STATUS>Socket Accept. Login Please.</STATUS>");
    EXPECT_EQ(session.sent, Strings{registration});
}

// Success sets loggedIn and tells the view once. No request is sent, because the next step is the
// server's lists.
TEST_F(DispatcherTest, LoginAcceptedSwitchesState) {
    session.Dispatch("<STATUS>Login Succeed.</STATUS>");
    EXPECT_TRUE(session.loggedIn());
    EXPECT_EQ(view.loginAccepted, 1);
    EXPECT_TRUE(session.sent.empty());  // the client waits for the server's lists
}

// One row per ending: the message dispatched, the text the view must show, and the reason the
// session ends with.
struct EndingCase {
    const char* name;
    std::string message;
    std::string_view box;
    EndReason reason;
};

class EndingTest : public DispatcherTest, public ::testing::WithParamInterface<EndingCase> {};

// Each ending shows one message, ends once and sends one logout, because LogIn came first. After
// that, dispatches are ignored, and neither the frame's close nor exit sends a second logout.
TEST_P(EndingTest, ShowsItsMessageAndEndsWithOneLogoutWhenLoggedIn) {
    const EndingCase& c = GetParam();
    LogIn();
    session.Dispatch(c.message);
    EXPECT_EQ(view.messages, Strings{Msg(c.box)});
    EXPECT_EQ(view.ended, std::vector{c.reason});
    EXPECT_EQ(session.sent, Strings{"<LOGOUT></LOGOUT>"});
    // Nothing after the end is acted on, and the frame's close sends no second logout.
    session.Dispatch("<CHATLIST>a</CHATLIST>");
    session.OnClosedFromFrame();
    session.OnExit();
    EXPECT_EQ(session.sent, Strings{"<LOGOUT></LOGOUT>"});
    EXPECT_TRUE(view.rooms.empty());
}

// The rows show that a status must match exactly, that keywords are case-sensitive, that MAN or
// CHAT at top level is fatal, and that text with no element is fatal. Each row's name becomes its
// test's suffix.
INSTANTIATE_TEST_SUITE_P(
    Table, EndingTest,
    ::testing::Values(
        EndingCase{"ServerLogout", "<STATUS>Server Logout.</STATUS>", text::kServerClosed,
                   EndReason::ServerClosing},
        EndingCase{"Kill", "<KILL></KILL>", text::kKilled, EndReason::Killed},
        EndingCase{"UnknownStatus", "<STATUS>Login Succeed. </STATUS>", text::kFatalError,
                   EndReason::ProtocolError},
        EndingCase{"TopLevelMan", "<MAN>bob</MAN>", text::kFatalError, EndReason::ProtocolError},
        EndingCase{"TopLevelChat", "<CHAT>r</CHAT>", text::kFatalError, EndReason::ProtocolError},
        EndingCase{"UnknownKeyword", "<HELLO>x</HELLO>", text::kFatalError,
                   EndReason::ProtocolError},
        EndingCase{"LowerCaseKeyword", "<chatlist>a</chatlist>", text::kFatalError,
                   EndReason::ProtocolError},
        EndingCase{"NoElement", "garbage", text::kFatalError, EndReason::ProtocolError}),
    [](const auto& info) { return info.param.name; });

// The server refuses the login before any login succeeded, so the session ends with LoginRefused
// and sends no logout.
TEST_F(DispatcherTest, RefusedLoginEndsWithoutLogout) {
    session.Dispatch("<STATUS>Socket Accept. Login Please.</STATUS>");
    session.sent.clear();
    session.Dispatch("<STATUS>Login Error.</STATUS>");
    EXPECT_EQ(view.messages, Strings{Msg(text::kLoginFailed)});
    EXPECT_EQ(view.ended, std::vector{EndReason::LoginRefused});
    EXPECT_TRUE(session.sent.empty());
}

// A first element with no closing tag is dropped without error, end or acknowledgement. This
// differs from text with no element at all, which is fatal.
TEST_F(DispatcherTest, FirstElementWithoutClosingTagIsIgnored) {
    LogIn();
    session.Dispatch("<CHATLIST>a;b");
    EXPECT_TRUE(view.messages.empty());
    EXPECT_TRUE(view.ended.empty());
    EXPECT_TRUE(session.sent.empty());
}

// The length must be given, because the const char* constructor would stop at the zero. The count
// is 22 bytes of CHATLIST, the zero and 13 bytes of KILL, 36 in all. Dispatch stops at the zero,
// so KILL is never acted on.
TEST_F(DispatcherTest, ZeroByteEndsTheText) {
    LogIn();
    session.Dispatch(std::string("<CHATLIST>a</CHATLIST>\0<KILL></KILL>", 36));
    EXPECT_EQ(view.rooms, Strings{"a"});
    EXPECT_TRUE(view.ended.empty());
}

// Windows survive a list only on an exact, case-sensitive name match, and empty names between
// separators make no rows. A room list is answered with ACKUSERLIST.
TEST_F(DispatcherTest, RoomListReplacesTheListKeepsOnlyExactlyMatchingWindowsAndAcknowledges) {
    LogIn();
    session.OnEnterRoom("lobby");
    session.OnEnterRoom("cafe");
    session.OnEnterRoom("Zoo");
    session.Dispatch("<CHATLIST>lobby;cafe;Zoo</CHATLIST>");
    session.sent.clear();
    // A longer name that begins with "lobby" or the same name in other letters is another
    // room: only "cafe" stays open. Empty names are no rows.
    session.Dispatch("<CHATLIST>lobby2;;cafe;zoo;</CHATLIST>");
    EXPECT_EQ(view.rooms, (Strings{"lobby2", "cafe", "zoo"}));
    EXPECT_EQ(view.destroyedRooms, (Strings{"lobby", "Zoo"}));
    ASSERT_EQ(session.windows().rooms().size(), 1u);
    EXPECT_EQ(session.windows().rooms()[0]->Room(), "cafe");
    EXPECT_EQ(session.sent, Strings{"<ACKUSERLIST></ACKUSERLIST>"});
}

// A window made by OnNewRoom survives one list that does not name it, because that list may have
// been sent before the create request arrived. The second such list removes it.
TEST_F(DispatcherTest, NewWindowSurvivesOneRoomListThatCrossedItsRequest) {
    LogIn();
    ASSERT_TRUE(session.OnNewRoom("fresh"));
    // This list left the server before the create request arrived there.
    session.Dispatch("<CHATLIST>old</CHATLIST>");
    EXPECT_EQ(session.windows().rooms().size(), 1u);
    // The next list was sent after the server saw the request: it decides.
    session.Dispatch("<CHATLIST>old</CHATLIST>");
    EXPECT_TRUE(session.windows().rooms().empty());
    EXPECT_EQ(view.destroyedRooms, Strings{"fresh"});

    // A window the list confirmed once is judged by every later list.
    session.OnEnterRoom("kept");
    session.Dispatch("<CHATLIST>kept</CHATLIST>");
    session.Dispatch("<CHATLIST>other</CHATLIST>");
    EXPECT_TRUE(session.windows().rooms().empty());
}

// A user list plays newuser.wav and replaces the user rows. It destroys the talk windows whose
// peers are not listed and is answered with ACKCHATUSER.
TEST_F(DispatcherTest, UserListPlaysTheSoundClosesTalksOfGoneUsersAndAcknowledges) {
    LogIn();
    session.OnOpenTalk("bob");
    session.OnOpenTalk("carol");
    session.Dispatch("<USERLIST>walnut;bob</USERLIST>");
    EXPECT_EQ(view.sounds, Strings{"newuser.wav"});
    EXPECT_EQ(view.users, (Strings{"walnut", "bob"}));
    EXPECT_EQ(view.destroyedTalks, Strings{"carol"});
    EXPECT_EQ(session.windows().talks().size(), 1u);
    EXPECT_EQ(session.sent, Strings{"<ACKCHATUSER></ACKCHATUSER>"});
}

// CHATUSER is read as pairs of room and member elements, whatever the tag names, since CHAT/USER
// and A/B work alike. Members keep the server's order. A record is kept even for r2, which has no
// window here, and the message is answered with ACKINFORMATION.
TEST_F(DispatcherTest, RoomMembersUpdateWindowsAndRecordsInServerOrder) {
    LogIn();
    session.OnEnterRoom("r1");
    session.Dispatch("<CHATUSER><CHAT>r1</CHAT><USER>zed;amy</USER><CHAT>r2</CHAT><USER>bo</USER>"
                     "</CHATUSER>");
    EXPECT_EQ(view.room(0)->members, (Strings{"zed", "amy"}));
    ASSERT_NE(session.roster().FindRoom("r2"), nullptr);
    EXPECT_EQ(session.roster().FindRoom("r1")->members, (Strings{"zed", "amy"}));
    EXPECT_EQ(session.sent.back(), "<ACKINFORMATION></ACKINFORMATION>");

    // An update replaces the record in place; no second record appears.
    session.Dispatch("<CHATUSER><A>r1</A><B>amy</B></CHATUSER>");
    // The second update's pair replaced r1's record in place, so the count stays at two records.
    EXPECT_EQ(session.roster().rooms().size(), 2u);
    EXPECT_EQ(session.roster().FindRoom("r1")->members, Strings{"amy"});
}

// Three elements cannot form pairs, so nothing is applied, not even the complete first pair, but
// the acknowledgement still goes out.
TEST_F(DispatcherTest, OddRoomMembersChangeNothingButAreAcknowledged) {
    LogIn();
    session.OnEnterRoom("r1");
    session.sent.clear();
    session.Dispatch("<CHATUSER><CHAT>r1</CHAT><USER>a</USER><CHAT>r2</CHAT></CHATUSER>");
    EXPECT_TRUE(view.room(0)->members.empty());
    EXPECT_TRUE(session.roster().rooms().empty());
    EXPECT_EQ(session.sent, Strings{"<ACKINFORMATION></ACKINFORMATION>"});
}

// INFORMATION is read in threes: account, nickname, mail. A known account's record is updated and
// a new one is appended, with no answer.
TEST_F(DispatcherTest, InformationUpdatesOrAppendsRecordsWithoutAnswer) {
    LogIn();
    session.Dispatch("<INFORMATION><A>bob</A><N>Bobby</N><M>b@x</M><A>amy</A><N>A</N><M>a@x"
                     "</M></INFORMATION>");
    session.Dispatch("<INFORMATION><A>bob</A><N>Robert</N><M>r@x</M></INFORMATION>");
    ASSERT_EQ(session.roster().users().size(), 2u);
    EXPECT_EQ(session.roster().FindUser("bob")->nickname, "Robert");
    EXPECT_EQ(session.roster().FindUser("amy")->mail, "a@x");
    EXPECT_TRUE(session.sent.empty());
    // Not a multiple of three: ignored as a whole.
    session.Dispatch("<INFORMATION><A>bob</A><N>X</N><M>x</M><A>eve</A></INFORMATION>");
    EXPECT_EQ(session.roster().FindUser("bob")->nickname, "Robert");
    EXPECT_EQ(session.roster().FindUser("eve"), nullptr);
}

// A message from a peer with no window opens one without a parent, marked Message. Each message is
// stored as a pair of sender and text.
TEST_F(DispatcherTest, PrivateMessageGoesToEveryWindowOfThePeerOrOpensOne) {
    LogIn();
    session.Dispatch("<FORWARD><MAN>carol</MAN><MSG>hello</MSG></FORWARD>");
    ASSERT_EQ(session.windows().talks().size(), 1u);
    EXPECT_EQ(view.talk(0)->m_peer, "carol");
    EXPECT_EQ(view.talk(0)->parent, nullptr);
    EXPECT_EQ(view.talk(0)->openedBy, OpenedBy::Message);  // must not take the keyboard
    EXPECT_EQ(view.talk(0)->messages,
              (std::vector<std::pair<std::string, std::string>>{{"carol", "hello"}}));

    // A second message reaches the same window and opens no other; a hidden window is
    // not shown by it.
    session.Dispatch("<FORWARD><MAN>carol</MAN><X>again</X></FORWARD>");
    EXPECT_EQ(session.windows().talks().size(), 1u);
    EXPECT_EQ(view.talk(0)->messages.size(), 2u);
    EXPECT_EQ(view.talk(0)->shown, 0);
}

// A room message is CHAT, MSG, USER in that order and reaches the view as a sender and text pair.
// A room without a window here gets nothing, and no window is opened for it.
TEST_F(DispatcherTest, RoomMessageReachesOnlyThatRoomsWindow) {
    LogIn();
    session.OnEnterRoom("r1");
    session.OnEnterRoom("r2");
    session.Dispatch("<FORWARD><CHAT>r1</CHAT><MSG>body</MSG><USER>bob</USER></FORWARD>");
    session.Dispatch("<FORWARD><CHAT>nowhere</CHAT><MSG>x</MSG><USER>bob</USER></FORWARD>");
    EXPECT_EQ(view.room(0)->messages,
              (std::vector<std::pair<std::string, std::string>>{{"bob", "body"}}));
    EXPECT_TRUE(view.room(1)->messages.empty());
    EXPECT_EQ(view.roomWindows.size(), 2u);  // no window for a room that has none
}

// Each is ignored without error: no sender, one element only, an unclosed MSG, a KILL nested
// inside a FORWARD, and no elements.
TEST_F(DispatcherTest, IncompleteOrOtherForwardsAreIgnored) {
    LogIn();
    session.OnEnterRoom("r1");
    for (const char* message : {
             "<FORWARD><CHAT>r1</CHAT><MSG>no sender</MSG></FORWARD>",
             "<FORWARD><MAN>bob</MAN></FORWARD>",
             "<FORWARD><MAN>bob</MAN><MSG>open</FORWARD>",
             "<FORWARD><KILL></KILL><MSG>x</MSG></FORWARD>",
             "<FORWARD></FORWARD>",
         }) {
        session.Dispatch(message);
    }
    EXPECT_TRUE(view.room(0)->messages.empty());
    EXPECT_TRUE(view.talkWindows.empty());
    EXPECT_TRUE(view.messages.empty());
    EXPECT_TRUE(view.ended.empty());
}

// A broadcast with fewer than two elements is dropped. The header line is the name followed by
// kServerNotice for "Server" and kUserBroadcast for "bob", and the text line is indented by four
// spaces.
TEST_F(DispatcherTest, BroadcastReachesTheLogAndShortOnesAreIgnored) {
    LogIn();
    session.Dispatch("<BROADCAST><MAN>Server</MAN><MSG>maintenance</MSG></BROADCAST>");
    session.Dispatch("<BROADCAST><MAN>bob</MAN></BROADCAST>");
    EXPECT_EQ(view.broadcasts,
              (std::vector<std::pair<std::string, std::string>>{{"Server", "maintenance"}}));
    EXPECT_EQ(BroadcastHeaderLine("Server"), "Server" + Msg(text::kServerNotice) + "\n");
    EXPECT_EQ(BroadcastHeaderLine("bob"), "bob" + Msg(text::kUserBroadcast) + "\n");
    EXPECT_EQ(BroadcastTextLine("hi"), "    hi\n");
}

// KILLCHAT is answered with DESTROYCHATROOM for the named room even though no window for it is
// open here.
TEST_F(DispatcherTest, AcknowledgementsSendTheFollowUpRequests) {
    LogIn();
    session.Dispatch("<INFORMATION><A>walnut</A><N>nut</N><M>n@x</M></INFORMATION>");
    session.BeginEditData();
    ASSERT_TRUE(session.FinishEditData({std::nullopt, std::string("Nutty"), std::nullopt}));
    session.Dispatch("<ACKEDITNICK></ACKEDITNICK>");
    session.Dispatch("<ACKEDITMAIL></ACKEDITMAIL>");
    session.Dispatch("<KILLCHAT>r9</KILLCHAT>");
    EXPECT_EQ(session.sent,
              (Strings{"<EDITPWD>914</EDITPWD>", "<EDITNICK>Nutty</EDITNICK>",
                       "<EDITMAIL>n@x</EDITMAIL>", "<DESTROYCHATROOM>r9</DESTROYCHATROOM>"}));
    EXPECT_TRUE(session.windows().rooms().empty());
}

}  // namespace
