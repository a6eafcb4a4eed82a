// The life of the conversation windows: leaving a room, hiding and showing again with
// messages arriving meanwhile, talk windows opened from a room's member list, and what
// happens to those when their room window goes.
#include "ConversationTestSupport.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace chat::testing {
namespace {

const std::string kSaid = " \xbb\xa1:\n\\par     \n";  // " 說:" and the line the text starts on

void RunDeferredDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

class WindowLifeTest : public ClientFixture {
protected:
    // Enters lobby and lets the server tell its members.
    CChatDlg* EnterLobbyWith(const std::string& members) {
        CChatDlg* room = EnterRoom("lobby");
        if (!room)
            return nullptr;
        server.Send("<CHATUSER><C>lobby</C><U>" + members + "</U></CHATUSER>");
        EXPECT_TRUE(server.Expect("<ACKINFORMATION></ACKINFORMATION>"));
        return room;
    }
    // Double-clicks a member as a user does: the press selects, the second click opens.
    static void DoubleClickMember(CChatDlg& room, const std::string& name) {
        platform::SortedListBox& list = *room.members();
        for (int i = 0; i < list.Count(); ++i) {
            if (list.TextAt(i) != name)
                continue;
            const QPoint at = list.visualItemRect(list.item(i)).center();
            QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, at);
            QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, at);
            return;
        }
        ADD_FAILURE() << "no member " << name;
    }
    std::vector<std::string> TalkPeers() const {
        std::vector<std::string> peers;
        for (TalkWindow* talk : client->session().windows().talks())
            peers.push_back(talk->Peer());
        return peers;
    }
};

TEST_F(WindowLifeTest, LeaveSendsOneLeaveRequestAndTheWindowIsGone) {
    LogIn();
    QPointer<CChatDlg> room = EnterRoom("lobby");
    ASSERT_NE(room, nullptr);
    QTest::mouseClick(room->Item<QPushButton>(CChatDlg::kLeave), Qt::LeftButton);
    EXPECT_TRUE(Sent("<LEAVECHATROOM>lobby</LEAVECHATROOM>"));
    EXPECT_TRUE(client->session().windows().rooms().empty());
    RunDeferredDeletes();
    EXPECT_EQ(room, nullptr);

    // A late message for the room goes nowhere; entering again starts a new transcript.
    server.Send("<FORWARD><CHAT>lobby</CHAT><MSG>" + Body("late") +
                "</MSG><USER>bob</USER></FORWARD><CHATUSER><C>x</C><U>y</U></CHATUSER>");
    ASSERT_TRUE(server.Expect("<ACKINFORMATION></ACKINFORMATION>"));  // both were read
    CChatDlg* again = EnterRoom("lobby");
    ASSERT_NE(again, nullptr);
    ASSERT_TRUE(RoomMessage("lobby", "bob", Body("hi")));
    EXPECT_EQ(again->display()->transcript(),
              TranscriptStart() + "\\cf0 bob" + kSaid + Piece("hi") + "\\par }\n");
    EXPECT_EQ(server.Received(), "");  // one leave request, nothing after it
}

TEST_F(WindowLifeTest, DoubleClickOnAMemberOpensOrShowsOneTalkWindow) {
    LogIn();
    CChatDlg* room = EnterLobbyWith("walnut;bob;alice");
    ASSERT_NE(room, nullptr);

    DoubleClickMember(*room, "bob");
    CTalkDlg* talk = TalkWith("bob");
    ASSERT_NE(talk, nullptr);
    EXPECT_EQ(talk->windowTitle(), "Talk to bob");
    EXPECT_TRUE(talk->isVisible());
    EXPECT_EQ(talk->parentWidget(), room);  // the room's window owns it

    QTest::keyClick(talk->input(), Qt::Key_Escape);
    ASSERT_FALSE(talk->isVisible());
    DoubleClickMember(*room, "bob");
    EXPECT_TRUE(talk->isVisible());
    EXPECT_EQ(TalkPeers(), std::vector<std::string>{"bob"});

    DoubleClickMember(*room, "walnut");  // a talk with oneself is a talk like any other
    EXPECT_EQ(TalkPeers(), (std::vector<std::string>{"bob", "walnut"}));

    room->members()->SetSelectedIndex(-1);
    room->OnMemberDoubleClick();
    EXPECT_EQ(TalkPeers().size(), 2u);
    EXPECT_EQ(server.Received(), "");  // opening a talk tells the server nothing
}

// --- hiding ----------------------------------------------------------------------------------

struct HideWay {
    const char* name;
    Kind kind;
    void (*hide)(ConversationDialog&);
    friend void PrintTo(const HideWay& c, std::ostream* os) { *os << c.name; }
};

void EscapeInInput(ConversationDialog& window) {
    window.input()->setFocus();
    QTest::keyClick(window.input(), Qt::Key_Escape);
}
void CloseBox(ConversationDialog& window) {
    window.close();
}
void CloseButton(ConversationDialog& window) {
    QTest::mouseClick(window.Item<QPushButton>(platform::TemplateDialog::kIdCancel),
                      Qt::LeftButton);
}

class HideTest : public ClientFixture, public ::testing::WithParamInterface<HideWay> {};

TEST_P(HideTest, HiddenWindowKeepsReceivingAndComesBackWithTheMessage) {
    const Kind kind = GetParam().kind;
    LogIn();
    QPointer<ConversationDialog> window = Open(kind);
    ASSERT_NE(window, nullptr);
    GetParam().hide(*window);
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->isVisible());

    ASSERT_TRUE(FromBob(kind, Body("while hidden")));
    EXPECT_FALSE(window->isVisible());  // a message does not bring it back
    EXPECT_EQ(window->display()->transcript(),
              TranscriptStart() + "\\cf0 bob" + kSaid + Piece("while hidden") + "\\par }\n");

    // Entering the room again, or opening the talk again, shows the same window.
    if (kind == Kind::Room)
        client->session().OnEnterRoom(std::string("lobby"));
    else
        client->session().OnOpenTalk(std::string("bob"));
    EXPECT_TRUE(window->isVisible());
    if (kind == Kind::Room)
        EXPECT_EQ(client->session().windows().rooms(),
                  std::vector<RoomWindow*>{static_cast<CChatDlg*>(window.data())});
    else
        EXPECT_EQ(TalkWith("bob"), window.data());
    EXPECT_EQ(server.Received(), "");  // neither hiding nor showing tells the server
}

INSTANTIATE_TEST_SUITE_P(Ways, HideTest,
                         ::testing::Values(HideWay{"RoomEscape", Kind::Room, EscapeInInput},
                                           HideWay{"RoomCloseBox", Kind::Room, CloseBox},
                                           HideWay{"TalkEscape", Kind::Talk, EscapeInInput},
                                           HideWay{"TalkCloseBox", Kind::Talk, CloseBox},
                                           HideWay{"TalkCloseButton", Kind::Talk, CloseButton}),
                         ::testing::PrintToStringParamName());

TEST_F(WindowLifeTest, MessageFromSomeoneWithoutAWindowOpensOne) {
    LogIn();
    ASSERT_TRUE(UserMessage("carol", Body("hello")));
    CTalkDlg* talk = TalkWith("carol");
    ASSERT_NE(talk, nullptr);
    EXPECT_TRUE(talk->isVisible());
    // The message arrives before the new window is activated, so it counts as unread until
    // the activation comes through the event queue; the title then loses the count.
    EXPECT_TRUE(QTest::qWaitForWindowActive(talk));
    EXPECT_EQ(talk->windowTitle(), "Talk to carol");
    EXPECT_EQ(talk->parentWidget(), client.get());
    EXPECT_EQ(talk->display()->transcript(),
              TranscriptStart() + "\\cf0 carol" + kSaid + Piece("hello") + "\\par }\n");
}

// --- a room window that goes takes its talk windows along --------------------------------------

enum class RoomEnd { Leave, RoomList, Delete };
void PrintTo(RoomEnd end, std::ostream* os) {
    *os << (end == RoomEnd::Leave ? "Leave" : end == RoomEnd::RoomList ? "RoomList" : "Delete");
}

class RoomEndTest : public WindowLifeTest, public ::testing::WithParamInterface<RoomEnd> {};

TEST_P(RoomEndTest, TalkWindowsOwnedByTheRoomGoAndLeaveTheRegistry) {
    LogIn();
    CChatDlg* room = EnterLobbyWith("walnut;bob");  // walnut first: the owner
    ASSERT_NE(room, nullptr);
    // The list that crossed the enter request is past; the next one decides.
    server.Send("<CHATLIST>lobby</CHATLIST>");
    ASSERT_TRUE(server.Expect("<ACKUSERLIST></ACKUSERLIST>"));
    DoubleClickMember(*room, "bob");
    QPointer<CTalkDlg> owned = TalkWith("bob");
    ASSERT_NE(owned, nullptr);
    QPointer<CTalkDlg> independent = OpenTalk("alice");  // owned by the main window
    ASSERT_NE(independent, nullptr);

    switch (GetParam()) {
    case RoomEnd::Leave:
        QTest::mouseClick(room->Item<QPushButton>(CChatDlg::kLeave), Qt::LeftButton);
        EXPECT_TRUE(Sent("<LEAVECHATROOM>lobby</LEAVECHATROOM>"));
        break;
    case RoomEnd::RoomList:
        server.Send("<CHATLIST>other</CHATLIST>");
        EXPECT_TRUE(server.Expect("<ACKUSERLIST></ACKUSERLIST>"));
        break;
    case RoomEnd::Delete:
        client->session().OnDeleteRoom(std::string("lobby"));
        EXPECT_TRUE(Sent("<DESTROYCHATROOM>lobby</DESTROYCHATROOM>"));
        break;
    }
    EXPECT_TRUE(client->session().windows().rooms().empty());
    RunDeferredDeletes();
    EXPECT_EQ(owned, nullptr);
    EXPECT_NE(independent, nullptr);
    EXPECT_EQ(TalkPeers(), std::vector<std::string>{"alice"});

    // bob writes again: a new window, with its own transcript.
    ASSERT_TRUE(UserMessage("bob", Body("still here")));
    CTalkDlg* fresh = TalkWith("bob");
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->display()->transcript(),
              TranscriptStart() + "\\cf0 bob" + kSaid + Piece("still here") + "\\par }\n");
}

INSTANTIATE_TEST_SUITE_P(Ways, RoomEndTest,
                         ::testing::Values(RoomEnd::Leave, RoomEnd::RoomList, RoomEnd::Delete),
                         ::testing::PrintToStringParamName());

// --- a window that goes while one of its modal boxes is open ----------------------------------

enum class Busy { RoomColour, TalkSave, OwnedTalkColour };
void PrintTo(Busy busy, std::ostream* os) {
    *os << (busy == Busy::RoomColour ? "RoomColourChooser"
            : busy == Busy::TalkSave ? "TalkSaveDialog"
                                     : "OwnedTalkColourChooser");
}

class BusyWindowTest : public WindowLifeTest, public ::testing::WithParamInterface<Busy> {};

// The server ends the window while the user is in its colour chooser or file dialog (Qt's
// own dialogs, whose owner is the window). The dialog goes, the command that opened it
// returns safely, the window goes after it.
TEST_P(BusyWindowTest, WindowGoesAfterItsModalBoxReturns) {
    LogIn();
    CChatDlg* room = EnterLobbyWith("walnut;bob");
    ASSERT_NE(room, nullptr);
    server.Send("<CHATLIST>lobby</CHATLIST><USERLIST>walnut;bob</USERLIST>");
    ASSERT_TRUE(server.Expect("<ACKUSERLIST></ACKUSERLIST><ACKCHATUSER></ACKCHATUSER>"));
    ConversationDialog* busy = room;
    QPointer<QWidget> goes = room;
    int button = 1034;  // 顏色
    std::string ending = "<CHATLIST>other</CHATLIST>";
    std::string ack = "<ACKUSERLIST></ACKUSERLIST>";
    if (GetParam() != Busy::RoomColour) {
        if (GetParam() == Busy::OwnedTalkColour)
            DoubleClickMember(*room, "bob");
        else
            OpenTalk("bob");
        busy = TalkWith("bob");
        ASSERT_NE(busy, nullptr);
        button = GetParam() == Busy::TalkSave ? ConversationDialog::kSaveFile : 1037;
        if (GetParam() == Busy::TalkSave) {
            goes = busy;
            ending = "<USERLIST>walnut</USERLIST>";
            ack = "<ACKCHATUSER></ACKCHATUSER>";
        }
    }
    QPointer<ConversationDialog> busyWindow = busy;
    scoped.reset();  // Qt's real dialogs from here on

    // While the dialog waits for the user, the server's message ends the window. Should
    // the dialog stay open, the user closes it after a while.
    QTimer::singleShot(50, [&] { server.Send(ending); });
    bool userClosed = false;
    QTimer user;
    user.setSingleShot(true);
    user.callOnTimeout([&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            userClosed = true;
            modal->close();
        }
    });
    user.start(3000);
    QTest::mouseClick(busy->Item<QPushButton>(button), Qt::LeftButton);
    user.stop();

    EXPECT_TRUE(server.Expect(ack));
    EXPECT_FALSE(userClosed);  // the box closed with its window
    RunDeferredDeletes();
    EXPECT_EQ(goes, nullptr);
    EXPECT_EQ(busyWindow, nullptr);
    EXPECT_TRUE(TalkPeers().empty() || GetParam() == Busy::RoomColour);
}

INSTANTIATE_TEST_SUITE_P(Boxes, BusyWindowTest,
                         ::testing::Values(Busy::RoomColour, Busy::TalkSave, Busy::OwnedTalkColour),
                         ::testing::PrintToStringParamName());

}  // namespace
}  // namespace chat::testing
