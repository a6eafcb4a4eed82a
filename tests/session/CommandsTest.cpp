// The main window's commands as the session carries them out: their checks, messages,
// requests and the registries of open windows.
#include "BroadcastLines.h"
#include "FakeSessionView.h"
#include "Texts.h"

#include <gtest/gtest.h>

using namespace chat;
using namespace chat::testing;
using Strings = std::vector<std::string>;

namespace {

// RecordingSession writes nothing to a socket; each request it would send is appended to sent, and
// everything the session shows goes to the fake view.
class CommandsTest : public ::testing::Test {
protected:
    FakeSessionView view;
    RecordingSession session{view};

    // The session starts every test logged in, and sent is cleared so that each test sees only the
    // requests its own commands make.
    void SetUp() override {
        session.Dispatch("<STATUS>Login Succeed.</STATUS>");
        session.sent.clear();
    }
    // Turns a text constant into a std::string so it compares directly with the entries in
    // view.messages.
    std::string Msg(std::string_view text) { return std::string(text); }
};

// The empty name is refused with its own message before the character check, and no refused name
// reaches the server. A valid name sends the create request and registers the window at once,
// without waiting for the server's reply.
TEST_F(CommandsTest, NewRoomChecksTheNameThenOpensAndRegistersBeforeTheServerAnswers) {
    EXPECT_FALSE(session.OnNewRoom(""));
    EXPECT_FALSE(session.OnNewRoom("a<b"));
    EXPECT_FALSE(session.OnNewRoom("a;b"));
    EXPECT_EQ(view.messages, (Strings{Msg(text::kRoomNameEmpty), Msg(text::kBadRoomName),
                                      Msg(text::kBadRoomName)}));
    EXPECT_TRUE(session.sent.empty());

    EXPECT_TRUE(session.OnNewRoom("lobby"));
    EXPECT_EQ(session.sent, Strings{"<CREAKCHATROOM>lobby</CREAKCHATROOM>"});
    ASSERT_EQ(session.windows().rooms().size(), 1u);

    // Entering it from the list afterwards only shows the window.
    session.OnEnterRoom("lobby");
    // The entered room was found in the registry, so it was shown once and sent stays at the
    // single create request.
    EXPECT_EQ(view.room(0)->shown, 1);
    EXPECT_EQ(session.sent.size(), 1u);
}

// A name counts as taken only when a window of that name is open here. The server's room list is
// not consulted.
TEST_F(CommandsTest, NewRoomWithAnOpenNameIsRefusedOnlyByThisClientsWindows) {
    session.Dispatch("<CHATLIST>elsewhere</CHATLIST>");
    session.sent.clear();
    ASSERT_TRUE(session.OnNewRoom("mine"));
    // The second "mine" is refused with kRoomNameTaken and sends nothing, as the two entries
    // checked below show.
    EXPECT_FALSE(session.OnNewRoom("mine"));
    EXPECT_EQ(view.messages, Strings{Msg(text::kRoomNameTaken)});
    // A name on the server but not open here goes to the server, which decides.
    EXPECT_TRUE(session.OnNewRoom("elsewhere"));
    EXPECT_EQ(session.sent, (Strings{"<CREAKCHATROOM>mine</CREAKCHATROOM>",
                                     "<CREAKCHATROOM>elsewhere</CREAKCHATROOM>"}));
}

// A missing selection and an empty name both count as no selection: no request and no window.
TEST_F(CommandsTest, EnterRoomWithoutSelectionDoesNothing) {
    session.OnEnterRoom(std::nullopt);
    session.OnEnterRoom(std::string());
    EXPECT_TRUE(session.sent.empty());
    EXPECT_TRUE(view.roomWindows.empty());
}

// The second enter finds the registered window, so one request goes out and the window is shown
// once.
TEST_F(CommandsTest, EnterRoomOpensOneWindowAndSendsOneRequest) {
    session.OnEnterRoom("r");
    session.OnEnterRoom("r");
    EXPECT_EQ(session.sent, Strings{"<ENTERCHATROOM>r</ENTERCHATROOM>"});
    EXPECT_EQ(view.roomWindows.size(), 1u);
    EXPECT_EQ(view.room(0)->shown, 1);
}

// Broadcasts carry "walnut" as this session's account. In "theirs" the server names "zed" first,
// so the delete is refused. In "ours" it names "walnut" first, so the delete goes ahead.
TEST_F(CommandsTest, DeleteRoomNeedsASelectionAndOwnershipByServerOrder) {
    session.OnDeleteRoom(std::nullopt);
    EXPECT_EQ(view.messages, Strings{Msg(text::kNoRoomSelected)});

    session.OnEnterRoom("theirs");
    session.OnEnterRoom("ours");
    // The member list box shows "aaron" on top (sorted), but the owner is the first
    // member the server names.
    session.Dispatch("<CHATUSER><C>theirs</C><U>zed;walnut</U><C>ours</C><U>walnut;aaron</U>"
                     "</CHATUSER>");
    // The room-member message is acknowledged, so sent and the messages are cleared to leave only
    // what the deletes produce.
    session.sent.clear();
    view.messages.clear();

    session.OnDeleteRoom("theirs");
    EXPECT_EQ(view.messages, Strings{Msg(text::kOwnerOnly)});
    EXPECT_TRUE(session.sent.empty());

    // Deleting an owned room sends the destroy request, destroys its window and unregisters it.
    // Only "theirs" stays registered.
    session.OnDeleteRoom("ours");
    EXPECT_EQ(session.sent, Strings{"<DESTROYCHATROOM>ours</DESTROYCHATROOM>"});
    EXPECT_EQ(view.destroyedRooms, Strings{"ours"});
    EXPECT_EQ(session.windows().rooms().size(), 1u);

    // A selected room that is not open here: nothing sent, nothing shown.
    view.messages.clear();
    session.OnDeleteRoom("unknown");
    EXPECT_TRUE(view.messages.empty());
    EXPECT_EQ(session.sent.size(), 1u);
}

// Two opens for one peer leave one talk window, shown once in all and marked as opened by the
// user. Opening a talk sends no request.
TEST_F(CommandsTest, OpenTalkShowsAnExistingWindowAndSendsNothing) {
    session.OnOpenTalk("walnut");  // a talk with oneself is allowed
    session.OnOpenTalk("walnut");
    EXPECT_EQ(view.talkWindows.size(), 1u);
    EXPECT_EQ(view.talk(0)->openedBy, OpenedBy::User);
    EXPECT_EQ(view.talk(0)->shown, 1);
    EXPECT_TRUE(session.sent.empty());
}

// A talk opened from a room's member list has that room window as its parent. When the parent
// destroys it, TalkWindowGone must be called so that the registry keeps no pointer to the
// destroyed window.
TEST_F(CommandsTest, TalkFromARoomMemberListIsOwnedByThatRoomAndForgottenWhenGone) {
    session.OnEnterRoom("r");
    RoomWindow* room = session.windows().rooms().front();
    session.OpenTalkFromRoom("bob", room);
    ASSERT_EQ(session.windows().talks().size(), 1u);
    EXPECT_EQ(view.talk(0)->parent, room);
    EXPECT_EQ(view.talk(0)->openedBy, OpenedBy::User);
    // The room window takes its talk windows with it; the registry forgets them.
    session.TalkWindowGone(session.windows().talks().front());
    EXPECT_TRUE(session.windows().talks().empty());
}

// Leaving sends exactly one leave request for the window's room, then destroys the window and
// removes it from the registry.
TEST_F(CommandsTest, LeaveRoomSendsOneRequestAndUnregisters) {
    session.OnEnterRoom("r");
    session.sent.clear();
    session.LeaveRoom(session.windows().rooms().front());
    EXPECT_EQ(session.sent, Strings{"<LEAVECHATROOM>r</LEAVECHATROOM>"});
    EXPECT_TRUE(session.windows().rooms().empty());
    EXPECT_EQ(view.destroyedRooms, Strings{"r"});
}

// An empty text passes the check and goes out with an empty MSG element. Text with '<' gets
// kBadBroadcast and is not sent. MAN carries the session's account.
TEST_F(CommandsTest, BroadcastSendsEvenEmptyTextButRefusesAngleBrackets) {
    EXPECT_TRUE(session.OnBroadcast(""));
    EXPECT_TRUE(session.OnBroadcast("hi all"));
    EXPECT_FALSE(session.OnBroadcast("<b>"));
    EXPECT_EQ(session.sent, (Strings{"<BROADCAST><MAN>walnut</MAN><MSG></MSG></BROADCAST>",
                                     "<BROADCAST><MAN>walnut</MAN><MSG>hi all</MSG></BROADCAST>"}));
    EXPECT_EQ(view.messages, Strings{Msg(text::kBadBroadcast)});
}

// With nothing ticked, finishing sends the password request straight away. The nickname and mail
// requests go out as the two acknowledgements arrive, carrying the values from this account's
// INFORMATION record.
TEST_F(CommandsTest, EditDataAlwaysSendsThePasswordAndKeepsUntickedValues) {
    session.Dispatch("<INFORMATION><A>walnut</A><N>nut</N><M>n@x</M></INFORMATION>");
    session.BeginEditData();
    // BeginEditData takes the current nickname from the INFORMATION record just dispatched for
    // this account.
    EXPECT_EQ(session.myNick(), "nut");
    ASSERT_TRUE(session.FinishEditData({}));
    session.Dispatch("<ACKEDITNICK></ACKEDITNICK>");
    session.Dispatch("<ACKEDITMAIL></ACKEDITMAIL>");
    EXPECT_EQ(session.sent, (Strings{"<EDITPWD>914</EDITPWD>", "<EDITNICK>nut</EDITNICK>",
                                     "<EDITMAIL>n@x</EDITMAIL>"}));

    session.sent.clear();
    // The three optionals are, in order, password, nickname and mail. A new password is stored in
    // the login at once, and until acknowledgements arrive only the password request is sent.
    ASSERT_TRUE(session.FinishEditData({std::string("new"), std::nullopt, std::string("m@y")}));
    EXPECT_EQ(session.login().password, "new");
    EXPECT_EQ(session.sent, Strings{"<EDITPWD>new</EDITPWD>"});

    // A value that would break its request changes nothing and sends nothing.
    session.sent.clear();
    // The password "x>y" fails its check, so the stored password stays "new" and nothing is sent.
    EXPECT_FALSE(session.FinishEditData({std::string("x>y"), std::nullopt, std::nullopt}));
    EXPECT_EQ(session.login().password, "new");
    EXPECT_TRUE(session.sent.empty());
}

// Without a login there is no server session to leave, so exit only ends the view with UserExit.
TEST(SessionExitTest, ExitWhileNotLoggedInSendsNothing) {
    FakeSessionView view;
    RecordingSession session(view);
    session.OnExit();
    EXPECT_TRUE(session.sent.empty());
    EXPECT_EQ(view.ended, std::vector{EndReason::UserExit});
}

// Exit sends the logout, and the frame's close that follows sends none. A frame close alone also
// sends one logout but does not end the view.
TEST_F(CommandsTest, ExitAndFrameCloseSendOneLogoutBetweenThem) {
    session.OnExit();
    session.OnClosedFromFrame();
    EXPECT_EQ(session.sent, Strings{"<LOGOUT></LOGOUT>"});

    FakeSessionView otherView;
    RecordingSession other(otherView);
    other.Dispatch("<STATUS>Login Succeed.</STATUS>");
    other.OnClosedFromFrame();
    EXPECT_EQ(other.sent, Strings{"<LOGOUT></LOGOUT>"});
    EXPECT_TRUE(otherView.ended.empty());  // the window is closing already
}

}  // namespace
