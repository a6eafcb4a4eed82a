// The real main window, offscreen, against a scripted server on a free port: the keys and
// commands a user would use, the requests they send byte for byte, and what the window
// shows.
#include "B5.h"
#include "CChDataDlg.h"
#include "CClientDlg.h"
#include "CRegDlg.h"
#include "FakePresenter.h"
#include "ScriptedServer.h"
#include "SortedListBox.h"
#include "Texts.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace chat;
using namespace chat::testing;
using chat::platform::test::FakePresenter;
using chat::testing::B5;

namespace {

// The scripted server sends kGreeting first, and the client sends its login or registration
// request only as an answer to it; kSucceed completes a login.
const std::string kGreeting = "<STATUS>Socket Accept. Login Please.</STATUS>";
const std::string kSucceed = "<STATUS>Login Succeed.</STATUS>";
const QString kPictures = QStringLiteral(CHAT_SOURCE_DIR "/res/MSGpic");
const QString kSounds = QStringLiteral(CHAT_SOURCE_DIR "/res/MSGmusic");

// Each test gets a new scripted server and a window pointed at that server's port. The window is
// created, shown and made active before the test starts. Members are built in declaration order
// and destroyed in reverse, so the server and the presenter exist before the window and outlive
// it, and the scoped installation surrounds the window's whole life.
class MainWindowTest : public ::testing::Test {
protected:
    ScriptedServer server;
    FakePresenter presenter;
    platform::ScopedPresenter scoped{presenter};
    std::unique_ptr<CClientDlg> dlg;

    void SetUp() override {
        dlg = std::make_unique<CClientDlg>(kPictures, kSounds);
        dlg->session().SetLogin({.port = server.port()});
        ASSERT_TRUE(dlg->Create());
        dlg->show();
        // Focus changes and key clicks in the tests go to this window, so it is made active first.
        QApplication::setActiveWindow(dlg.get());
    }

    // Replaces the whole text at once with setText instead of key presses; the bytes are decoded
    // as UTF-8.
    void TypeInto(int id, const char* utf8) {
        auto* edit = dlg->Item<QLineEdit>(id);
        ASSERT_NE(edit, nullptr);
        edit->setText(QString::fromUtf8(utf8));
    }
    // The control is focused first so that Return arrives as it would when a user presses it
    // there.
    void PressEnterIn(int id) {
        dlg->FocusControl(id);
        QTest::keyClick(dlg->Control(id), Qt::Key_Return);
    }
    // The default request matches the account and password the window starts with (walnut, 914).
    // The exchange runs in a fixed order: connect, greeting, exact request bytes, success, and
    // then a wait for loggedIn. A failed ASSERT here ends only this helper, not the calling test.
    void LogIn(const std::string& login = "<USER>walnut</USER><PASS>914</PASS>") {
        dlg->OnLogin();
        ASSERT_TRUE(server.WaitForConnection());
        server.Send(kGreeting);
        ASSERT_TRUE(server.Expect(login)) << server.Received();
        server.Send(kSucceed);
        ASSERT_TRUE(WaitUntil([&] { return dlg->session().loggedIn(); }));
    }
    // Sends a list message and waits for its acknowledgement.
    void ServerList(const std::string& message, const std::string& ack) {
        server.Send(message);
        ASSERT_TRUE(server.Expect(ack)) << server.Received();
    }
    std::vector<std::string> Rows(int id) {
        std::vector<std::string> rows;
        auto* list = dlg->Item<platform::SortedListBox>(id);
        for (int i = 0; i < list->Count(); ++i)
            rows.push_back(list->TextAt(i));
        return rows;
    }
    // Clicks the row as a user would.
    void Select(int listId, const std::string& text) {
        // Clicks the centre of every row whose text matches exactly; if nothing matches, nothing
        // is clicked.
        auto* list = dlg->Item<platform::SortedListBox>(listId);
        for (int i = 0; i < list->Count(); ++i) {
            if (list->TextAt(i) == text) {
                const QRect row = list->visualItemRect(list->item(i));
                QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
            }
        }
    }
    // Reads the control's text as bytes, so comparisons with B5 results are byte for byte.
    std::string LabelText(int id) {
        std::string bytes;
        dlg->ControlTextBytes(id, bytes);
        return bytes;
    }
    bool Ended() {
        return WaitUntil([&] { return dlg->session().ended(); });
    }
};

// Each field is retyped and checked on its own new connection; waiting for the count plus one
// keeps one round from seeing an earlier round's connection.
TEST_F(MainWindowTest, EnterInEachLoginFieldLogsInWithTheTypedValues) {
    for (int field : {CClientDlg::kServer, CClientDlg::kAccount, CClientDlg::kPassword}) {
        const int connection = server.connectionCount();
        TypeInto(CClientDlg::kAccount, "alice");
        TypeInto(CClientDlg::kPassword, "secret");
        PressEnterIn(field);
        ASSERT_TRUE(server.WaitForConnection(connection + 1)) << field;
        server.Send(kGreeting);
        EXPECT_TRUE(server.Expect("<USER>alice</USER><PASS>secret</PASS>")) << field;
    }
}

// Seventeen typed characters leave the first fifteen, so the ".1" is dropped.
TEST_F(MainWindowTest, ServerFieldTakesAtMostFifteenCharacters) {
    auto* server = dlg->Item<QLineEdit>(CClientDlg::kServer);
    server->clear();
    QTest::keyClicks(server, "255.255.255.255.1");
    EXPECT_EQ(server->text(), "255.255.255.255");
}

TEST_F(MainWindowTest, LoginSucceedSwitchesTheControlsAndTheTitle) {
    // The title is empty before the login and becomes the account name once the login succeeds.
    EXPECT_EQ(dlg->windowTitle(), "");
    LogIn();
    struct State {
        int id;
        bool enabled;
    };
    // The login fields and Register are disabled after the login; every other listed control is
    // enabled.
    for (const State& s : std::vector<State>{{CClientDlg::kLogin, false},
                                             {CClientDlg::kAccount, false},
                                             {CClientDlg::kPassword, false},
                                             {CClientDlg::kServer, false},
                                             {CClientDlg::kRegister, false},
                                             {CClientDlg::kRoomList, true},
                                             {CClientDlg::kUserList, true},
                                             {CClientDlg::kNewRoom, true},
                                             {CClientDlg::kEnterRoom, true},
                                             {CClientDlg::kDeleteRoom, true},
                                             {CClientDlg::kRoomName, true},
                                             {CClientDlg::kEditData, true},
                                             {CClientDlg::kBroadcast, true},
                                             {CClientDlg::kExit, true},
                                             {CClientDlg::kOpenViewer, true},
                                             {CClientDlg::kBroadcastText, true}})
        EXPECT_EQ(dlg->Control(s.id)->isEnabled(), s.enabled) << s.id;
    EXPECT_EQ(dlg->windowTitle(), "walnut");
}

// name labels the instantiated test, message is the server's bytes, and box is the one message
// text the test expects.
struct EndingCase {
    const char* name;
    std::string message;
    std::string_view box;
};

class MainWindowEndingTest : public MainWindowTest,
                             public ::testing::WithParamInterface<EndingCase> {};

// Each ending must show exactly one box, end with kIdOk, hide the window and send exactly one
// logout.
TEST_P(MainWindowEndingTest, ShowsItsMessageEndsAndLogsOutOnce) {
    LogIn();
    server.Send(GetParam().message);
    ASSERT_TRUE(Ended());
    EXPECT_EQ(presenter.MessageTexts(), std::vector<std::string>{std::string(GetParam().box)});
    EXPECT_EQ(dlg->result(), platform::TemplateDialog::kIdOk);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_TRUE(server.Expect("<LOGOUT></LOGOUT>"));
    dlg->close();  // the frame's close after the end sends nothing more
    // Queued events run before the check, so a late write from close would show up in Received.
    QCoreApplication::processEvents();
    EXPECT_EQ(server.Received(), "");
}

// An unknown tag ends the session the same way a server logout or a kill does, but with the
// fatal-error text.
INSTANTIATE_TEST_SUITE_P(
    Table, MainWindowEndingTest,
    ::testing::Values(EndingCase{"ServerLogout", "<STATUS>Server Logout.</STATUS>",
                                 text::kServerClosed},
                      EndingCase{"Kill", "<KILL></KILL>", text::kKilled},
                      EndingCase{"ProtocolError", "<NONSENSE>x</NONSENSE>", text::kFatalError}),
    [](const auto& info) { return info.param.name; });

// The session never logged in, so ending after the refusal sends no logout at all.
TEST_F(MainWindowTest, RefusedLoginEndsWithoutLogout) {
    dlg->OnLogin();
    ASSERT_TRUE(server.WaitForConnection());
    server.Send(kGreeting);
    ASSERT_TRUE(server.Expect("<USER>walnut</USER><PASS>914</PASS>"));
    server.Send("<STATUS>Login Error.</STATUS>");
    ASSERT_TRUE(Ended());
    EXPECT_EQ(presenter.MessageTexts(), std::vector<std::string>{std::string(text::kLoginFailed)});
    EXPECT_EQ(server.Received(), "");
}

// Both ways out send one logout but give different results: the Exit button gives kIdOk and the
// close box gives kIdCancel. The second window is the server's second connection.
TEST_F(MainWindowTest, ExitButtonAndFrameCloseEachSendOneLogout) {
    LogIn();
    QTest::mouseClick(dlg->Control(CClientDlg::kExit), Qt::LeftButton);
    EXPECT_TRUE(server.Expect("<LOGOUT></LOGOUT>"));
    EXPECT_EQ(dlg->result(), platform::TemplateDialog::kIdOk);

    CClientDlg other(kPictures, kSounds);
    other.session().SetLogin({.port = server.port()});
    ASSERT_TRUE(other.Create());
    other.show();
    other.OnLogin();
    ASSERT_TRUE(server.WaitForConnection(2));
    server.Send(kGreeting);
    ASSERT_TRUE(server.Expect("<USER>walnut</USER><PASS>914</PASS>"));
    server.Send(kSucceed);
    ASSERT_TRUE(WaitUntil([&] { return other.session().loggedIn(); }));
    other.close();  // the close box
    EXPECT_TRUE(server.Expect("<LOGOUT></LOGOUT>"));
    EXPECT_EQ(other.result(), platform::TemplateDialog::kIdCancel);
}

// Exit before any login ends with kIdOk and never opens a connection.
TEST_F(MainWindowTest, ExitBeforeLoginSendsNothing) {
    dlg->OnExit();
    EXPECT_EQ(dlg->result(), platform::TemplateDialog::kIdOk);
    EXPECT_EQ(server.connectionCount(), 0);
}

// Rows come out sorted whatever order the server sends. The first name in a room's U list is shown
// in angle brackets and the rest are joined by " / ": zed;amy;bob;cat gives "<zed> amy / bob /
// cat", and solo gives "<solo>".
TEST_F(MainWindowTest, ListsAreSortedAndShowTheirDetailLines) {
    LogIn();
    ServerList("<CHATLIST>tea;Apple;book</CHATLIST>", "<ACKUSERLIST></ACKUSERLIST>");
    ServerList("<USERLIST>walnut;bob;Amy</USERLIST>", "<ACKCHATUSER></ACKCHATUSER>");
    ServerList("<CHATUSER><C>tea</C><U>zed;amy;bob;cat</U><C>book</C><U>solo</U></CHATUSER>",
               "<ACKINFORMATION></ACKINFORMATION>");
    server.Send("<INFORMATION><A>bob</A><N>" + B5("阿寶") + "</N><M>bob@x.org</M></INFORMATION>");
    // The detail lines need bob's record, so the test waits for it before selecting anything.
    ASSERT_TRUE(WaitUntil([&] { return dlg->session().roster().FindUser("bob"); }));

    EXPECT_EQ(Rows(CClientDlg::kRoomList), (std::vector<std::string>{"Apple", "book", "tea"}));
    EXPECT_EQ(Rows(CClientDlg::kUserList), (std::vector<std::string>{"Amy", "bob", "walnut"}));

    Select(CClientDlg::kRoomList, "tea");
    EXPECT_EQ(LabelText(CClientDlg::kMembersLine), "<zed> amy / bob / cat");
    EXPECT_TRUE(dlg->Control(CClientDlg::kMembersLine)->isVisible());
    Select(CClientDlg::kRoomList, "book");
    EXPECT_EQ(LabelText(CClientDlg::kMembersLine), "<solo>");
    // Apple has no CHATUSER entry, so selecting it hides the members line instead of leaving the
    // previous text.
    Select(CClientDlg::kRoomList, "Apple");  // no record: the line hides
    EXPECT_FALSE(dlg->Control(CClientDlg::kMembersLine)->isVisible());

    Select(CClientDlg::kUserList, "bob");
    EXPECT_EQ(LabelText(CClientDlg::kNickLine), B5("暱稱:   阿寶"));
    EXPECT_EQ(LabelText(CClientDlg::kMailLine), "E-mail: bob@x.org");
    EXPECT_TRUE(dlg->Control(CClientDlg::kNickLine)->isVisible());
    // Moving the focus away from the list hides the lines.
    dlg->FocusControl(CClientDlg::kUserList);
    dlg->FocusControl(CClientDlg::kBroadcastText);
    EXPECT_FALSE(dlg->Control(CClientDlg::kNickLine)->isVisible());
    EXPECT_FALSE(dlg->Control(CClientDlg::kMailLine)->isVisible());
}

TEST_F(MainWindowTest, NewEnterAndDeleteRoom) {
    LogIn();
    // New room: empty name, then Enter in the name field creates it and empties the field.
    dlg->OnNewRoom();
    TypeInto(CClientDlg::kRoomName, "tea");
    PressEnterIn(CClientDlg::kRoomName);
    EXPECT_TRUE(server.Expect("<CREAKCHATROOM>tea</CREAKCHATROOM>"));
    EXPECT_EQ(dlg->roomName(), "");
    EXPECT_EQ(LabelText(CClientDlg::kRoomName), "");
    TypeInto(CClientDlg::kRoomName, "tea");
    dlg->OnNewRoom();  // open here already
    EXPECT_EQ(LabelText(CClientDlg::kRoomName), "tea");
    EXPECT_EQ(presenter.MessageTexts(),
              (std::vector<std::string>{std::string(text::kRoomNameEmpty),
                                        std::string(text::kRoomNameTaken)}));

    ServerList("<CHATLIST>tea;cafe</CHATLIST>", "<ACKUSERLIST></ACKUSERLIST>");
    ServerList("<CHATUSER><C>tea</C><U>walnut</U><C>cafe</C><U>bob;walnut</U></CHATUSER>",
               "<ACKINFORMATION></ACKINFORMATION>");

    // Enter: a new window and one request; entering again only shows it.
    Select(CClientDlg::kRoomList, "cafe");
    dlg->OnEnterRoom();
    EXPECT_TRUE(server.Expect("<ENTERCHATROOM>cafe</ENTERCHATROOM>"));
    dlg->OnEnterRoom();
    EXPECT_EQ(dlg->session().windows().rooms().size(), 2u);

    // Delete: bob owns cafe; walnut owns tea.
    presenter.messages.clear();
    // cafe's U list starts with bob, so walnut may not delete it. Deleting tea sends the request
    // and closes its window, and nothing else is sent.
    dlg->OnDeleteRoom();
    EXPECT_EQ(presenter.MessageTexts(), std::vector<std::string>{std::string(text::kOwnerOnly)});
    Select(CClientDlg::kRoomList, "tea");
    dlg->OnDeleteRoom();
    EXPECT_TRUE(server.Expect("<DESTROYCHATROOM>tea</DESTROYCHATROOM>"));
    EXPECT_EQ(dlg->session().windows().rooms().size(), 1u);
    EXPECT_EQ(server.Received(), "");
}

TEST_F(MainWindowTest, DeleteWithoutSelectionSaysSo) {
    LogIn();
    // With no row selected, the delete only shows a message.
    dlg->OnDeleteRoom();
    EXPECT_EQ(presenter.MessageTexts(),
              std::vector<std::string>{std::string(text::kNoRoomSelected)});
}

TEST_F(MainWindowTest, BroadcastSendsEvenEmptyTextAndTheLogAppendsLines) {
    LogIn();
    // Enter in the empty field still sends a broadcast with an empty MSG; after a send the field
    // is cleared.
    PressEnterIn(CClientDlg::kBroadcastText);
    EXPECT_TRUE(server.Expect("<BROADCAST><MAN>walnut</MAN><MSG></MSG></BROADCAST>"));
    TypeInto(CClientDlg::kBroadcastText, "大家好");
    dlg->OnBroadcast();
    EXPECT_TRUE(
        server.Expect("<BROADCAST><MAN>walnut</MAN><MSG>" + B5("大家好") + "</MSG></BROADCAST>"));
    EXPECT_EQ(LabelText(CClientDlg::kBroadcastText), "");

    // Two broadcasts in one write are both shown. A message from Server gets the "訊息:" header,
    // others get "廣播:", and the text follows indented by four spaces, each line ending in a
    // newline.
    server.Send("<BROADCAST><MAN>Server</MAN><MSG>maintenance</MSG></BROADCAST>"
                "<BROADCAST><MAN>bob</MAN><MSG>" +
                B5("嗨") + "</MSG></BROADCAST>");
    auto* log = dlg->Item<QPlainTextEdit>(CClientDlg::kBroadcastLog);
    ASSERT_TRUE(WaitUntil([&] { return log->toPlainText().contains(QString::fromUtf8("嗨")); }));
    EXPECT_EQ(log->toPlainText(),
              QString::fromUtf8("Server 訊息:\n    maintenance\nbob 廣播:\n    嗨\n"));
    EXPECT_TRUE(log->isReadOnly());
}

TEST_F(MainWindowTest, RegistrationIsSentInAnswerToTheGreetingWhateverTheFields) {
    QTimer::singleShot(0, [] {
        auto* reg = qobject_cast<CRegDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(reg, nullptr);
        reg->SetControlTextBytes(1008, "newbie");
        reg->SetControlTextBytes(1009, "pw");
        QTest::keyClick(reg->Control(1015), Qt::Key_Return);  // Enter anywhere submits
    });
    dlg->OnRegister();
    ASSERT_TRUE(server.WaitForConnection());
    EXPECT_EQ(LabelText(CClientDlg::kAccount), "newbie");
    // The request was fixed before the greeting, so retyping the account afterwards does not
    // change it.
    TypeInto(CClientDlg::kAccount, "someone-else");
    server.Send(kGreeting);
    EXPECT_TRUE(server.Expect("<REGISTER><USERNAME>newbie</USERNAME><PASSWORD>pw</PASSWORD>"
                              "<NICKNAME>abc</NICKNAME><EMAIL>abc@example.com</EMAIL>"
                              "</REGISTER>"))
        << server.Received();
}

TEST_F(MainWindowTest, CancelledRegistrationConnectsNowhereAndChangesNothing) {
    QTimer::singleShot(0, [] {
        if (auto* reg = qobject_cast<CRegDlg*>(QApplication::activeModalWidget()))
            reg->reject();
    });
    dlg->OnRegister();
    // No connection arrives within 200 ms, and the account field keeps walnut.
    EXPECT_FALSE(server.WaitForConnection(1, 200));
    EXPECT_EQ(LabelText(CClientDlg::kAccount), "walnut");
}

// The password goes first even though it is unchanged. Each acknowledgement then prompts the next
// field, and the unticked mail is still sent with its current value n@x.
TEST_F(MainWindowTest, EditDataAlwaysSendsThePasswordThenAnswersTheAcknowledgements) {
    LogIn();
    server.Send("<INFORMATION><A>walnut</A><N>nut</N><M>n@x</M></INFORMATION>");
    ASSERT_TRUE(WaitUntil([&] { return dlg->session().roster().FindUser("walnut"); }));
    QTimer::singleShot(0, [] {
        auto* edit = qobject_cast<CChDataDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(edit, nullptr);
        // The current values show in the disabled fields; ticking enables one.
        EXPECT_FALSE(edit->Control(CChDataDlg::kNickname)->isEnabled());
        QTest::mouseClick(edit->Control(CChDataDlg::kNicknameCheck), Qt::LeftButton);
        EXPECT_TRUE(edit->Control(CChDataDlg::kNickname)->isEnabled());
        edit->SetControlTextBytes(CChDataDlg::kNickname, "Nutty");
        edit->OnSubmit();
    });
    dlg->OnEditData();
    EXPECT_TRUE(server.Expect("<EDITPWD>914</EDITPWD>"));
    server.Send("<ACKEDITNICK></ACKEDITNICK>");
    EXPECT_TRUE(server.Expect("<EDITNICK>Nutty</EDITNICK>"));
    server.Send("<ACKEDITMAIL></ACKEDITMAIL>");
    EXPECT_TRUE(server.Expect("<EDITMAIL>n@x</EDITMAIL>"));
}

TEST_F(MainWindowTest, EscapeMinimisesWhereThereIsNoNotificationArea) {
    // Without a tray icon, Escape minimises the window; a result of 0 shows the session did not
    // end.
    ASSERT_FALSE(dlg->tray().HasIcon());  // the offscreen platform has none
    dlg->FocusControl(CClientDlg::kAccount);
    QTest::keyClick(dlg->Control(CClientDlg::kAccount), Qt::Key_Escape);
    EXPECT_TRUE(dlg->isMinimized());
    EXPECT_EQ(dlg->result(), 0);  // not ended
}

// A 63-byte limit holds 31 two-byte characters with one byte left over, and the 32nd character
// would need two bytes, so it is dropped whole.
TEST_F(MainWindowTest, TrayTipFollowsTheAccountFieldCutToSixtyThreeBytes) {
    EXPECT_EQ(dlg->tray().Tip(), "walnut");
    TypeInto(CClientDlg::kAccount, "bob");
    EXPECT_EQ(dlg->tray().Tip(), "bob");
    // 40 two-byte characters: the tip holds 31 of them (62 bytes), never half of one.
    TypeInto(CClientDlg::kAccount, QString(40, QChar(0x4E2D)).toUtf8().constData());
    EXPECT_EQ(dlg->tray().Tip(), QString(31, QChar(0x4E2D)));
}

}  // namespace
