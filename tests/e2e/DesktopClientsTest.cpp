// Two desktop clients (main window, session, conversation windows; offscreen) talk through
// the chat-server program: in a room and privately, with bold, colour and an emoticon made
// with the windows' own buttons, colour chooser and picker. Each must see the other's
// message with its name line, its formats and its picture.
#include "B5.h"
#include "CChatDlg.h"
#include "CClientDlg.h"
#include "CTalkDlg.h"
#include "CliProcess.h"
#include "FakePresenter.h"
#include "ScriptedServer.h"
#include "ServerProcess.h"
#include "SortedListBox.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

namespace chat::testing {
namespace {

using server::test::ServerProcess;

const QString kPictures = QStringLiteral(CHAT_SOURCE_DIR "/res/MSGpic");

// One person at one desktop client.
struct Desk {
    std::unique_ptr<CClientDlg> client;

    Desk(const std::string& account, quint16 port, const QString& soundFolder)
        : client(std::make_unique<CClientDlg>(kPictures, soundFolder)) {
        client->session().SetLogin({.account = account, .password = account + "-pw", .port = port});
        client->Create();
        client->MembersToControls();
    }
    ClientSession& session() const { return client->session(); }

    CChatDlg* Room(const std::string& name) const {
        for (RoomWindow* window : session().windows().rooms())
            if (window->Room() == name)
                return dynamic_cast<CChatDlg*>(window);
        return nullptr;
    }
    CTalkDlg* Talk(const std::string& peer) const {
        for (TalkWindow* window : session().windows().talks())
            if (window->Peer() == peer)
                return dynamic_cast<CTalkDlg*>(window);
        return nullptr;
    }
    // Selects `name` in a list of the main window, or of a room window.
    static bool Select(platform::SortedListBox* list, const std::string& name) {
        for (int i = 0; list && i < list->Count(); ++i) {
            if (list->TextAt(i) == name) {
                list->SetSelectedIndex(i);
                return true;
            }
        }
        return false;
    }
    bool ListHas(int listId, const std::string& name) const {
        auto* list = client->Item<platform::SortedListBox>(listId);
        for (int i = 0; list && i < list->Count(); ++i)
            if (list->TextAt(i) == name)
                return true;
        return false;
    }
};

// Types `plain` into the window's input, then `formatted` in bold and `colour`, then the
// picture at `pictureIndex` from the picker; sends with Enter.
void Compose(ConversationDialog& window, platform::test::FakePresenter& presenter,
             const QString& plain, const QString& formatted, const QColor& colour, int boldButton,
             int colourButton, int pictureIndex) {
    auto type = [&](const QString& text) {
        for (const QChar ch : text) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
            QApplication::sendEvent(window.input(), &press);
        }
    };
    window.input()->setFocus();
    type(plain);
    QTest::mouseClick(window.Item<QPushButton>(boldButton), Qt::LeftButton);
    presenter.colorAnswer = colour;
    QTest::mouseClick(window.Item<QPushButton>(colourButton), Qt::LeftButton);
    type(formatted);
    QTest::mouseClick(window.Item<QPushButton>(ConversationDialog::kInsertPicture), Qt::LeftButton);
    window.picker()->Button(pictureIndex)->click();
    QTest::keyClick(window.input(), Qt::Key_Return);
}

// What a display shows of `text`: whether it is bold, and its colour (invalid when
// automatic). Nothing when the text is not there.
struct Look {
    bool bold = false;
    QColor colour;
    bool operator==(const Look&) const = default;
};
std::optional<Look> LookOf(const RichEditControl& display, const QString& text) {
    const QTextCursor found = display.document()->find(text);
    if (found.isNull())
        return std::nullopt;
    QTextCursor at(display.document());
    at.setPosition(found.selectionEnd());
    const QTextCharFormat format = at.charFormat();
    Look look;
    look.bold = format.fontWeight() >= QFont::Bold;
    if (format.hasProperty(QTextFormat::ForegroundBrush))
        look.colour = format.foreground().color();
    return look;
}
// The picture names the display shows, in order.
std::vector<std::string> PicturesOf(const RichEditControl& display) {
    std::vector<std::string> names;
    for (QTextBlock block = display.document()->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat())
                names.push_back(it.fragment().charFormat().toImageFormat().name().toStdString());
    return names;
}

class DesktopClientsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        port = serverProcess.Start(dir.filePath("accounts.db"));
        ASSERT_NE(port, 0) << serverProcess.m_stderr.data();
        for (const char* account : {"alice", "bob"}) {
            CliProcess cli({"--port", QString::number(port), "--register", "--account", account,
                            "--password", QString(account) + "-pw", "--nickname", account, "--mail",
                            QString(account) + "@example.org", "--timeout", "20"});
            const auto login = cli.WaitForEvent("login");
            ASSERT_TRUE(login && (*login)["ok"].toBool()) << cli.Transcript();
            cli.Line("/quit");
            ASSERT_EQ(cli.WaitForExit(), 0) << cli.Transcript();
        }
    }

    QTemporaryDir dir;
    ServerProcess serverProcess;
    quint16 port = 0;
    platform::test::FakePresenter presenter;
    platform::ScopedPresenter scoped{presenter};
};

TEST_F(DesktopClientsTest, RoomAndPrivateMessagesArriveWithNameLinesFormatsAndPictures) {
    Desk alice("alice", port, dir.filePath("sounds"));
    Desk bob("bob", port, dir.filePath("sounds"));
    alice.client->OnLogin();
    bob.client->OnLogin();
    ASSERT_TRUE(
        WaitUntil([&] { return alice.session().loggedIn() && bob.session().loggedIn(); }, 10000));

    // alice creates 茶館 from her main window; bob enters it from his room list.
    const std::string room = B5("茶館");
    alice.client->SetControlTextBytes(CClientDlg::kRoomName, room);
    alice.client->OnNewRoom();
    ASSERT_TRUE(WaitUntil([&] { return bob.ListHas(CClientDlg::kRoomList, room); }, 10000));
    ASSERT_TRUE(
        Desk::Select(bob.client->Item<platform::SortedListBox>(CClientDlg::kRoomList), room));
    bob.client->OnEnterRoom();
    CChatDlg* aliceRoom = alice.Room(room);
    ASSERT_NE(aliceRoom, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return aliceRoom->members()->Count() == 2; }, 10000));
    CChatDlg* bobRoom = bob.Room(room);
    ASSERT_NE(bobRoom, nullptr);
    EXPECT_EQ(bobRoom->windowTitle(), QString::fromUtf8("茶館"));

    // In the room: alice writes, bob reads; bob answers, alice reads.
    Compose(*aliceRoom, presenter, QString::fromUtf8("大家好 "), "tea", QColor(0, 0, 255), 1037,
            1034, 12);  // heart
    ASSERT_TRUE(WaitUntil([&] { return !bobRoom->display()->toPlainText().isEmpty(); }, 10000));
    EXPECT_EQ(bobRoom->display()->toPlainText(),
              QString::fromUtf8("alice 說:\n    大家好 tea\uFFFC"));
    EXPECT_EQ(LookOf(*bobRoom->display(), QString::fromUtf8("大家好")), Look{});
    EXPECT_EQ(LookOf(*bobRoom->display(), "tea"), (Look{true, QColor(0, 0, 255)}));
    EXPECT_EQ(PicturesOf(*bobRoom->display()), std::vector<std::string>{"heart.gif"});

    Compose(*bobRoom, presenter, "hi ", QString::fromUtf8("阿麗"), QColor(200, 0, 0), 1037, 1034,
            10);  // rose
    ASSERT_TRUE(WaitUntil(
        [&] { return aliceRoom->display()->toPlainText().contains(QString::fromUtf8("bob 說")); },
        10000));
    EXPECT_EQ(aliceRoom->display()->toPlainText(),
              QString::fromUtf8("alice 說:\n    大家好 tea\uFFFC\nbob 說:\n    hi 阿麗\uFFFC"));
    EXPECT_EQ(LookOf(*aliceRoom->display(), QString::fromUtf8("阿麗")),
              (Look{true, QColor(200, 0, 0)}));
    EXPECT_EQ(PicturesOf(*aliceRoom->display()),
              (std::vector<std::string>{"heart.gif", "rose.gif"}));
    // Both see the same conversation, to the last format.
    EXPECT_EQ(aliceRoom->display()->ReadRtf(), bobRoom->display()->ReadRtf());

    // Privately: bob opens a talk from the room's member list; alice gets a window for it.
    ASSERT_TRUE(Desk::Select(bobRoom->members(), "alice"));
    bobRoom->OnMemberDoubleClick();
    CTalkDlg* bobTalk = bob.Talk("alice");
    ASSERT_NE(bobTalk, nullptr);
    Compose(*bobTalk, presenter, QString::fromUtf8("悄悄話 "), "psst", QColor(0, 128, 0), 1038,
            1037, 14);  // kiss
    ASSERT_TRUE(WaitUntil([&] { return alice.Talk("bob") != nullptr; }, 10000));
    CTalkDlg* aliceTalk = alice.Talk("bob");
    ASSERT_TRUE(WaitUntil([&] { return !aliceTalk->display()->toPlainText().isEmpty(); }, 10000));
    // The window opens without taking the keyboard; whether the platform has made it active by
    // the time the message is shown decides whether its title counts it as unread.
    EXPECT_TRUE(aliceTalk->windowTitle() == "Talk to bob" ||
                aliceTalk->windowTitle() == "Talk to bob (1)")
        << aliceTalk->windowTitle().toStdString();
    EXPECT_EQ(aliceTalk->display()->toPlainText(),
              QString::fromUtf8("bob 說:\n    悄悄話 psst\uFFFC"));
    EXPECT_EQ(LookOf(*aliceTalk->display(), "psst"), (Look{true, QColor(0, 128, 0)}));
    EXPECT_EQ(PicturesOf(*aliceTalk->display()), std::vector<std::string>{"kiss.gif"});

    Compose(*aliceTalk, presenter, "ok ", QString::fromUtf8("好"), QColor(128, 0, 128), 1038, 1037,
            4);  // teeth_smile
    ASSERT_TRUE(WaitUntil(
        [&] { return bobTalk->display()->toPlainText().contains(QString::fromUtf8("alice 說")); },
        10000));
    EXPECT_EQ(bobTalk->display()->toPlainText(),
              QString::fromUtf8("bob 說:\n    悄悄話 psst\uFFFC\nalice 說:\n    ok 好\uFFFC"));
    EXPECT_EQ(LookOf(*bobTalk->display(), QString::fromUtf8("好")),
              (Look{true, QColor(128, 0, 128)}));
    EXPECT_EQ(PicturesOf(*bobTalk->display()),
              (std::vector<std::string>{"kiss.gif", "teeth_smile.gif"}));
    EXPECT_TRUE(presenter.messages.empty());
}

}  // namespace
}  // namespace chat::testing
