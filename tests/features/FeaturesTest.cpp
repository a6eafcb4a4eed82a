// What the conversation windows offer beyond chatting itself, through the real windows against
// a scripted server: search in a transcript, unread counts and notifications, logs written
// as messages arrive, and links.
#include "CShowDlg.h"
#include "ConversationTestSupport.h"
#include "MessageFile.h"
#include "MessageText.h"
#include "TranscriptSearch.h"
#include "WindowMenus.h"

#include <QApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QHelpEvent>
#include <QLineEdit>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolTip>
#include <QUrl>

using namespace chat;
using namespace chat::testing;

namespace {

class FeaturesTest : public ClientFixture {};

// Presses `key` with the focus where the window has it now.
void Press(ConversationDialog& window, int key, Qt::KeyboardModifiers modifiers = {}) {
    QWidget* target = QApplication::focusWidget();
    QTest::keyClick(target && target->window() == &window ? target : window.input(), Qt::Key(key),
                    modifiers);
}

TEST_F(FeaturesTest, SearchFindsEveryMatchAcrossFormatsAndSteps) {
    LogIn();
    ConversationDialog* room = Open(Kind::Room);
    ASSERT_TRUE(FromBob(Kind::Room, Body("\\b \\'af\\'f9\\b0\\'b3\\'e6 one")));  // 茶 bold, 單 not
    ASSERT_TRUE(FromBob(Kind::Room, Body("second \\cf0\\'af\\'f9\\'b3\\'e6")));
    ASSERT_TRUE(FromBob(Kind::Room, Body("third")));
    room->show();
    QApplication::setActiveWindow(room);
    room->input()->setFocus();

    Press(*room, Qt::Key_F, Qt::ControlModifier);
    TranscriptSearch* search = room->search();
    ASSERT_TRUE(search->isVisible());
    ASSERT_TRUE(search->field()->hasFocus());
    search->field()->insert(QString::fromUtf8("茶單"));  // typed; QTest types ASCII only
    EXPECT_EQ(search->matchCount(), 2);                  // the bold/plain boundary is no obstacle
    EXPECT_EQ(search->currentMatch(), 0);
    EXPECT_EQ(room->display()->extraSelections().size(), 2);

    // Enter in the search field goes on, and sends nothing.
    Press(*room, Qt::Key_Return);
    EXPECT_EQ(search->currentMatch(), 1);
    Press(*room, Qt::Key_Return);
    EXPECT_EQ(search->currentMatch(), 0);  // wraps
    Press(*room, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(search->currentMatch(), 1);
    EXPECT_EQ(server.Received(), "");

    // Case does not matter; a message that arrives is searched too.
    search->SetQuery("THIRD");
    EXPECT_EQ(search->matchCount(), 1);
    ASSERT_TRUE(FromBob(Kind::Room, Body("a third one")));
    ASSERT_TRUE(WaitUntil([&] { return search->matchCount() == 2; }));

    // Escape closes the bar, not the window.
    search->field()->setFocus();
    Press(*room, Qt::Key_Escape);
    EXPECT_FALSE(search->isVisible());
    EXPECT_TRUE(room->isVisible());
    EXPECT_TRUE(room->display()->extraSelections().isEmpty());
}

TEST_F(FeaturesTest, UnreadMessagesAreCountedInTheTitleAndTheMenuUntilShown) {
    LogIn();
    ConversationDialog* talk = Open(Kind::Talk);
    // The main window's notification, seen from the window's side.
    std::vector<std::pair<std::string, std::string>> notified;
    ConversationContext context;
    context.notify = [&](ConversationDialog&, const std::string& sender, const std::string& body) {
        notified.push_back({sender, ReadMessageBody(body).utf8Text});
    };
    talk->SetContext(context);
    talk->hide();
    ASSERT_TRUE(FromBob(Kind::Talk, Body("one")));
    ASSERT_TRUE(FromBob(Kind::Talk, Body("two")));
    EXPECT_EQ(talk->unread(), 2);
    EXPECT_EQ(talk->windowTitle(), "Talk to bob (2)");
    EXPECT_EQ(notified,
              (std::vector<std::pair<std::string, std::string>>{{"bob", "one"}, {"bob", "two"}}));
    const auto menu =
        BuildTrayMenu(client->windows().RoomEntries(), client->windows().TalkEntries());
    bool listed = false;
    for (const auto& item : menu.Items())
        listed |= item.id == 205 && item.text == "&bob (2)";
    EXPECT_TRUE(listed);

    // Shown again (here through its tray entry) the count clears.
    client->tray().RunMenuCommand(205);
    EXPECT_EQ(talk->unread(), 0);
    EXPECT_EQ(talk->windowTitle(), "Talk to bob");
    // Own messages are never unread.
    Type(*talk, "mine");
    talk->OnSend();
    EXPECT_EQ(talk->unread(), 0);
}

TEST_F(FeaturesTest, LogsAreWrittenAsMessagesArriveAndOpenInTheViewer) {
    client->SetLogFolder(scratch.filePath("logs"));
    LogIn();
    ConversationDialog* room = Open(Kind::Room);
    const QString path =
        client->log()->FileFor(ConversationLog::Kind::Room, "lobby", QDate::currentDate());
    ASSERT_TRUE(FromBob(Kind::Room, Body("first")));
    auto text = ReadMessageFile(nullptr, path);
    ASSERT_TRUE(text);
    EXPECT_NE(ReadMessageBody(*text).utf8Text.find("first"), std::string::npos);

    Type(*room, "answer");
    room->OnSend();
    text = ReadMessageFile(nullptr, path);
    ASSERT_TRUE(text);
    const std::string plain = ReadMessageBody(*text).utf8Text;
    EXPECT_LT(plain.find("bob 說:"), plain.find("walnut 說:"));
    EXPECT_NE(plain.find("answer"), std::string::npos);

    // The room vanishes from the server's list: its window goes, its log stays. (The first
    // list after entering may have crossed the request; the second decides.)
    server.Send("<CHATLIST>elsewhere</CHATLIST><CHATLIST>elsewhere</CHATLIST>");
    ASSERT_TRUE(WaitUntil([&] { return client->session().windows().rooms().empty(); }));
    EXPECT_TRUE(QFile::exists(path));
}

// The viewer is where the logs are read: its open dialog starts in the logs' folder, and in
// the account's own once logged in; the plain-text log stands beside each message file.
TEST_F(FeaturesTest, ViewerOpensAmongTheLogs) {
    const QString logs = scratch.filePath("logs");
    ASSERT_TRUE(QDir().mkpath(logs));
    client->SetLogFolder(logs);
    const auto openDialogStartsIn = [&] {
        client->OnOpenViewer();
        CShowDlg* viewer = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* found = qobject_cast<CShowDlg*>(widget); found && found->isVisible())
                viewer = found;
        if (!viewer)
            return QString("(no viewer)");
        viewer->OnOpenFile();
        viewer->close();
        return presenter.fileRequests.back().directory;
    };
    EXPECT_EQ(openDialogStartsIn(), logs);
    LogIn();
    Open(Kind::Talk);
    ASSERT_TRUE(FromBob(Kind::Talk, Body("hi")));
    EXPECT_EQ(openDialogStartsIn(), logs + "/walnut");
    QFile text(
        client->log()->TextFileFor(ConversationLog::Kind::Talk, "bob", QDate::currentDate()));
    ASSERT_TRUE(text.open(QIODevice::ReadOnly));
    EXPECT_TRUE(text.readAll().endsWith("] bob: hi\n"));
}

// Each name line tells when its message arrived, in its tooltip; the plain-text log gives
// the same time; the transcript's bytes (saved and sent) carry no trace of it, and a
// transcript that comes back after an opened file still has its times.
TEST_F(FeaturesTest, NameLinesTellWhenTheMessageArrived) {
    client->SetLogFolder(scratch.filePath("logs"));
    LogIn();
    ConversationDialog* room = Open(Kind::Room);
    const QDateTime before = QDateTime::currentDateTime().addMSecs(-1000);
    ASSERT_TRUE(FromBob(Kind::Room, Body("hi")));
    Type(*room, "mine");
    room->OnSend();
    CAutoRichEditCtrl* display = room->display();
    const auto tipTime = [&](std::size_t index) {
        return QDateTime::fromString(display->NameLineTip(index), "yyyy-MM-dd HH:mm:ss");
    };
    for (std::size_t i : {0u, 1u}) {
        SCOPED_TRACE(i);
        const QDateTime at = tipTime(i);
        ASSERT_TRUE(at.isValid()) << display->NameLineTip(i).toStdString();
        EXPECT_GE(at, before);
        EXPECT_LE(at, QDateTime::currentDateTime());
        EXPECT_EQ(display->transcript().find(at.toString("HH:mm:ss").toStdString()),
                  std::string::npos);
    }
    // The tooltip is what the user sees over the name line.
    QTextBlock line = display->document()->firstBlock();
    while (line.isValid() && !line.text().startsWith("bob"))
        line = line.next();
    ASSERT_TRUE(line.isValid());
    const QPoint over = display->cursorRect(QTextCursor(line)).center() + QPoint(4, 0);
    QHelpEvent help(QEvent::ToolTip, over, display->viewport()->mapToGlobal(over));
    QApplication::sendEvent(display->viewport(), &help);
    EXPECT_EQ(QToolTip::text(), display->NameLineTip(0));
    QToolTip::hideText();

    QFile text(
        client->log()->TextFileFor(ConversationLog::Kind::Room, "lobby", QDate::currentDate()));
    ASSERT_TRUE(text.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = text.readAll().split('\n');
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith("[" + tipTime(0).toString("HH:mm:ss").toUtf8() + "] bob: hi"));
    EXPECT_TRUE(
        lines[1].startsWith("[" + tipTime(1).toString("HH:mm:ss").toUtf8() + "] walnut: mine"));

    // An opened file in the window, then a message: the transcript comes back with the
    // times of all three.
    const QString firstTip = display->NameLineTip(0);
    display->DisplayDocument(Body("an opened file"));
    ASSERT_TRUE(FromBob(Kind::Room, Body("later")));
    EXPECT_EQ(display->NameLineTip(0), firstTip);
    for (std::size_t i : {1u, 2u})
        EXPECT_TRUE(tipTime(i).isValid()) << i;
}

// Up and Down in the input box walk through what was sent from that window, as in HexChat:
// with formats and pictures, and past the newest back to what was being typed.
TEST_F(FeaturesTest, UpAndDownWalkThroughWhatWasSentFromTheWindow) {
    LogIn();
    ConversationDialog* room = Open(Kind::Room);
    room->show();
    QApplication::setActiveWindow(room);
    CAutoRichEditCtrl* input = room->input();
    Type(*room, "one");
    PressEnter(input);
    ASSERT_TRUE(Sent(Forward(Kind::Room, Body("one"))));
    Type(*room, "two ");
    room->InsertPictureByIndex(11);  // star.gif
    PressEnter(input);
    ASSERT_TRUE(
        WaitUntil([&] { return server.Received().find("</OBJECT>") != std::string::npos; }));
    const std::string sentTwo = server.TakeReceived();
    Type(*room, "draft");

    const QString two = QStringLiteral("two ") + QChar::ObjectReplacementCharacter;
    const struct Step {
        int key;
        QString shown;
    } steps[] = {
        {Qt::Key_Up, two},   {Qt::Key_Up, "one"},     {Qt::Key_Up, "one"},  // the oldest
        {Qt::Key_Down, two}, {Qt::Key_Down, "draft"}, {Qt::Key_Down, "draft"}, {Qt::Key_Up, two},
    };
    for (const Step& step : steps) {
        Press(*room, step.key);
        EXPECT_EQ(input->toPlainText(), step.shown)
            << (step.key == Qt::Key_Up ? "up " : "down ") << step.shown.toStdString();
    }
    // A recalled message sends as it was sent the first time, picture included.
    PressEnter(input);
    EXPECT_TRUE(Sent(sentTwo));

    // Within a message of several lines Up first moves the caret to the line above.
    input->clear();
    QTextCursor caret = input->textCursor();
    caret.insertText("first");
    caret.insertBlock();
    caret.insertText("second");
    input->setTextCursor(caret);
    Press(*room, Qt::Key_Up);
    EXPECT_EQ(input->toPlainText(), "first\nsecond");
    Press(*room, Qt::Key_Up);
    EXPECT_EQ(input->toPlainText(), two);  // what the window sent last
    Press(*room, Qt::Key_Down);
    EXPECT_EQ(input->toPlainText(), "first\nsecond");

    // Each window has its own, of at most the last 100 messages.
    ConversationDialog* talk = Open(Kind::Talk);
    talk->show();
    QApplication::setActiveWindow(talk);
    Press(*talk, Qt::Key_Up);
    EXPECT_EQ(talk->input()->toPlainText(), "");
    for (int i = 0; i <= 100; ++i) {
        Type(*talk, QString::number(i));
        PressEnter(talk->input());
    }
    for (int i = 0; i < 102; ++i)
        Press(*talk, Qt::Key_Up);
    EXPECT_EQ(talk->input()->toPlainText(), "1");
}

TEST_F(FeaturesTest, WithoutALogFolderNothingIsWritten) {
    LogIn();
    Open(Kind::Room);
    ASSERT_TRUE(FromBob(Kind::Room, Body("unlogged")));
    EXPECT_EQ(client->log(), nullptr);
    EXPECT_TRUE(QDir(scratch.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
}

class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void Open(const QUrl& url) { opened.append(url); }
};

TEST_F(FeaturesTest, AddressesInATranscriptAreLinksThatOpenOnAClick) {
    LogIn();
    ConversationDialog* room = Open(Kind::Room);
    ASSERT_TRUE(FromBob(Kind::Room, Body("see https://example.org/a?b=1, or mailto:x@y.org"
                                         "\\'bb\\'a1 ftp://no.org")));
    CAutoRichEditCtrl* display = room->display();
    QStringList hrefs;
    for (QTextBlock block = display->document()->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isAnchor())
                hrefs << it.fragment().charFormat().anchorHref();
    EXPECT_EQ(hrefs, (QStringList{"https://example.org/a?b=1", "mailto:x@y.org"}));

    UrlCatcher catcher;
    QDesktopServices::setUrlHandler("https", &catcher, "Open");
    room->show();
    const QTextCursor at = display->document()->find("example.org");
    const QPoint point = display->cursorRect(at).center();
    QTest::mouseClick(display->viewport(), Qt::LeftButton, {}, point);
    QDesktopServices::unsetUrlHandler("https");
    EXPECT_EQ(catcher.opened, QList<QUrl>{QUrl("https://example.org/a?b=1")});
}

}  // namespace

#include "FeaturesTest.moc"
