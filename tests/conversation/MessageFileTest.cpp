// Message files from the windows' save and open buttons: what a save writes, what opening
// shows in another window and in the viewer, replacing a file, failed saves, and files that
// are not message files.
#include "MessageFile.h"
#include "B5.h"
#include "CShowDlg.h"
#include "ConversationTestSupport.h"
#include "Transcript.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace chat::testing {
namespace {

using namespace std::string_literals;

const std::string kSaid = " \xbb\xa1:\n\\par     \n";  // " 說:" and the line the text starts on
const std::string kCannotSave = "\xb5L\xaak\xc0x\xa6s\xc0\xc9\xae\xd7: ";  // 無法儲存檔案:

std::string ReadAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<missing>";
    const QByteArray bytes = file.readAll();
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

void WriteAll(const QString& path, std::string_view bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes.data(), qint64(bytes.size()));
}

void Click(platform::TemplateDialog& window, int id) {
    QTest::mouseClick(window.Item<QPushButton>(id), Qt::LeftButton);
}

class MessageFileTest : public ClientFixture {
protected:
    // A viewer made by the main window's file command.
    CShowDlg* OpenViewer() {
        client->OnOpenViewer();
        CShowDlg* found = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* viewer = qobject_cast<CShowDlg*>(widget); viewer && viewer->isVisible())
                found = viewer;  // the newest is the last one made
        return found;
    }
    QString File(const char* name) const { return scratch.filePath(name); }
    // The last message box's text as Big5.
    std::string LastMessage() const {
        return presenter.messages.empty() ? std::string()
                                          : B5(presenter.messages.back().text.toUtf8().constData());
    }
    // A room conversation with colour, bold and both kinds of message, and a picture in each.
    CChatDlg* Conversation() {
        CChatDlg* room = EnterRoom("lobby");
        if (!room)
            return nullptr;
        Type(*room, "bold");
        room->input()->SetSelection(0, -1);
        Click(*room, 1037);  // 粗體
        room->input()->SetSelection(-1, 0);
        room->input()->moveCursor(QTextCursor::End);
        room->InsertPictureByIndex(7);  // regular_smile.gif
        PressEnter(room->input());
        EXPECT_TRUE(server.Expect(
            Forward(Kind::Room, Body("\\b bold"
                                     "OBJET200410OBJECT<OBJECT>regular_smile.gif</OBJECT>\\b0"))));
        EXPECT_TRUE(
            RoomMessage("lobby", "bob",
                        Body("{\\colortbl ;\\red0\\green128\\blue0;}",
                             "\\cf1 green\\cf0  OBJET200410OBJECT<OBJECT>rose.gif</OBJECT>")));
        return room;
    }
    // Saves the window's transcript to `path` through its save button.
    void Save(platform::TemplateDialog& window, const QString& path) {
        presenter.fileAnswers.push_back(path);
        Click(window, ConversationDialog::kSaveFile);
    }
    void Open(platform::TemplateDialog& window, const QString& path) {
        presenter.fileAnswers.push_back(path);
        Click(window, ConversationDialog::kOpenFile);
    }
};

// --- saving ----------------------------------------------------------------------------------

enum class Saver { Room, Talk, Viewer };
void PrintTo(Saver saver, std::ostream* os) {
    *os << (saver == Saver::Room ? "Room" : saver == Saver::Talk ? "Talk" : "Viewer");
}

class EmptySaveTest : public MessageFileTest, public ::testing::WithParamInterface<Saver> {};

TEST_P(EmptySaveTest, WindowWithoutMessagesSavesExactlyTheTemplate) {
    LogIn();
    platform::TemplateDialog* window = nullptr;
    switch (GetParam()) {
    case Saver::Room:
        window = EnterRoom("lobby");
        break;
    case Saver::Talk:
        window = OpenTalk("bob");
        break;
    case Saver::Viewer:
        window = OpenViewer();
        break;
    }
    ASSERT_NE(window, nullptr);
    Save(*window, File("empty"));  // typed without an extension

    ASSERT_EQ(presenter.fileRequests.size(), 1u);
    EXPECT_EQ(presenter.fileRequests[0].mode, platform::FileDialogRequest::Mode::Save);
    EXPECT_EQ(presenter.fileRequests[0].filter, "Message File (*.mg)");
    EXPECT_EQ(ReadAll(File("empty.mg")),
              "{\\rtf1\\ansi\\ansicpg950\\deff0\\deflang1033\\deflangfe1028{\\fonttbl{\\f0\\froman"
              "\\fprq2\\fcharset136 \\'b7\\'73\\'b2\\'d3\\'a9\\'fa\\'c5\\'e9;}}\n"
              "\\viewkind4\\uc1\\pard\\lang1028\\f0\\fs18 \n"
              "\\par }\n");
    EXPECT_TRUE(presenter.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(Windows, EmptySaveTest,
                         ::testing::Values(Saver::Room, Saver::Talk, Saver::Viewer),
                         ::testing::PrintToStringParamName());

TEST_F(MessageFileTest, SavedConversationShowsTheSameInAnotherWindowAndInTheViewer) {
    LogIn();
    CChatDlg* room = Conversation();
    ASSERT_NE(room, nullptr);
    Save(*room, File("talk.mg"));
    ASSERT_EQ(ReadAll(File("talk.mg")), room->display()->transcript());
    const std::string shown = room->display()->ReadRtf();  // text, formats and pictures

    // In a talk window: the file is shown; the talk's own transcript is untouched and comes
    // back with the next message.
    CTalkDlg* talk = OpenTalk("bob");
    ASSERT_NE(talk, nullptr);
    Open(*talk, File("talk.mg"));
    EXPECT_EQ(talk->display()->ReadRtf(), shown);
    EXPECT_EQ(talk->display()->transcript(), std::string(kEmptyDocument));
    ASSERT_TRUE(UserMessage("bob", Body("new")));
    EXPECT_EQ(talk->display()->toPlainText(), QString::fromUtf8("bob 說:\n    new"));

    // In a viewer, titled "Talk"; its save writes the file it shows.
    CShowDlg* viewer = OpenViewer();
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->windowTitle(), "Talk");
    Open(*viewer, File("talk.mg"));
    EXPECT_EQ(viewer->display()->ReadRtf(), shown);
    EXPECT_EQ(viewer->display()->toPlainText().count(QChar(0xFFFC)), 2);  // both pictures
    Save(*viewer, File("copy.mg"));
    EXPECT_EQ(ReadAll(File("copy.mg")), ReadAll(File("talk.mg")));

    // Opening another file replaces the whole display.
    Save(*talk, File("other.mg"));
    Open(*viewer, File("other.mg"));
    EXPECT_EQ(viewer->display()->toPlainText(), QString::fromUtf8("bob 說:\n    new"));
    EXPECT_TRUE(presenter.messages.empty());
}

TEST_F(MessageFileTest, OpenedFileShowsFromItsFirstLineWhereverTheTranscriptWas) {
    LogIn();
    CTalkDlg* talk = OpenTalk("bob");
    ASSERT_NE(talk, nullptr);
    for (int i = 0; i < 15; ++i) {
        ASSERT_TRUE(UserMessage("bob", Body("line")));
        if (i == 9)
            Save(*talk, File("twenty-lines.mg"));
    }
    ASSERT_EQ(talk->display()->FirstVisibleLine(), 30 - 13);
    Open(*talk, File("twenty-lines.mg"));
    QCoreApplication::processEvents();
    EXPECT_EQ(talk->display()->FirstVisibleLine(), 0);
    // The next message brings the transcript back, its end in view as ever.
    ASSERT_TRUE(UserMessage("bob", Body("line")));
    EXPECT_EQ(talk->display()->FirstVisibleLine(), 32 - 13);
}

TEST_F(MessageFileTest, SavingOverAFileAsksAndThenReplacesAllOfIt) {
    LogIn();
    CTalkDlg* talk = OpenTalk("bob");
    ASSERT_NE(talk, nullptr);
    ASSERT_TRUE(UserMessage("bob", Body("short")));
    const std::string old(20000, 'x');
    WriteAll(File("old.mg"), old);

    // "No" shows the dialog again; cancelling it there keeps the file.
    presenter.yesNoAnswers = {false};
    Save(*talk, File("old.mg"));
    EXPECT_EQ(presenter.questions.size(), 1u);
    EXPECT_EQ(ReadAll(File("old.mg")), old);

    presenter.fileAnswers.push_back(File("old.mg"));
    presenter.yesNoAnswers = {false, true};
    Save(*talk, File("old.mg"));
    EXPECT_EQ(presenter.questions.size(), 3u);
    EXPECT_EQ(ReadAll(File("old.mg")),
              TranscriptStart() + "\\cf0 bob" + kSaid + Piece("short") + "\\par }\n");
}

// --- failed saves ------------------------------------------------------------------------------

// A folder where no file can be created while the guard lives. Permission bits do not bind
// root, so for root the folder is made immutable instead (where the file system allows it).
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const QString& path) : m_path(path.toStdString()) {
        if (geteuid() != 0) {
            m_ok = chmod(m_path.c_str(), 0555) == 0;
            return;
        }
        m_fd = open(m_path.c_str(), O_RDONLY | O_DIRECTORY);
        int flags = 0;
        m_ok = m_fd >= 0 && ioctl(m_fd, FS_IOC_GETFLAGS, &flags) == 0 &&
               (flags |= FS_IMMUTABLE_FL, ioctl(m_fd, FS_IOC_SETFLAGS, &flags) == 0);
    }
    ~ReadOnlyFolder() {
        if (m_fd < 0) {
            chmod(m_path.c_str(), 0755);
            return;
        }
        int flags = 0;
        if (ioctl(m_fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_IMMUTABLE_FL;
            ioctl(m_fd, FS_IOC_SETFLAGS, &flags);
        }
        close(m_fd);
    }
    bool ok() const { return m_ok; }

private:
    std::string m_path;
    int m_fd = -1;
    bool m_ok = false;
};

// Files may grow to `bytes` only, while the guard lives: every write past it fails.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_saved{};
    void (*m_oldHandler)(int) = nullptr;
};

enum class Failure { ReadOnlyFolder, WriteFailsPartWay };
void PrintTo(Failure failure, std::ostream* os) {
    *os << (failure == Failure::ReadOnlyFolder ? "ReadOnlyFolder" : "WriteFailsPartWay");
}

class FailedSaveTest : public MessageFileTest, public ::testing::WithParamInterface<Failure> {};

TEST_P(FailedSaveTest, OldFileStaysWholeAndTheUserIsTold) {
    LogIn();
    CChatDlg* room = Conversation();
    ASSERT_NE(room, nullptr);
    ASSERT_TRUE(QDir(scratch.path()).mkdir("keep"));
    const QString path = File("keep/old.mg");
    const std::string old = "{\\rtf1 the old conversation\\par }";
    WriteAll(path, old);
    presenter.yesNoAnswers = {true};
    if (GetParam() == Failure::ReadOnlyFolder) {
        ReadOnlyFolder readOnly(File("keep"));
        if (!readOnly.ok())
            GTEST_SKIP() << "this file system cannot make a folder read-only for this user";
        Save(*room, path);
    } else {
        FileSizeLimit limit(64);
        Save(*room, path);
    }
    EXPECT_EQ(ReadAll(path), old);
    EXPECT_EQ(QDir(File("keep")).entryList(QDir::Files | QDir::Hidden), QStringList{"old.mg"});
    EXPECT_EQ(LastMessage().substr(0, kCannotSave.size()), kCannotSave);
}

INSTANTIATE_TEST_SUITE_P(Ways, FailedSaveTest,
                         ::testing::Values(Failure::ReadOnlyFolder, Failure::WriteFailsPartWay),
                         ::testing::PrintToStringParamName());

// --- files that are not message files ------------------------------------------------------

struct BadFile {
    const char* name;
    std::string bytes;    // written to the file; "<none>" for no file at all
    const char* shown;    // the display afterwards, UTF-8
    std::string message;  // the start of the message box (Big5)
    friend void PrintTo(const BadFile& c, std::ostream* os) { *os << c.name; }
};

const char kBefore[] = "bob 說:\n    before";

class BadFileTest : public MessageFileTest, public ::testing::WithParamInterface<BadFile> {};

TEST_P(BadFileTest, ClearMessageAndTheDisplayKeepsWhatItCan) {
    const BadFile& c = GetParam();
    LogIn();
    CTalkDlg* talk = OpenTalk("bob");
    ASSERT_NE(talk, nullptr);
    ASSERT_TRUE(UserMessage("bob", Body("before")));
    const std::string document = talk->display()->transcript();
    const QString path = File("bad.mg");
    if (c.bytes == "<huge>") {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(kMaxMessageFileBytes + 1));  // sparse: no time, no space
    } else if (c.bytes != "<none>") {
        WriteAll(path, c.bytes);
    }
    Open(*talk, path);
    EXPECT_EQ(talk->display()->toPlainText(), QString::fromUtf8(c.shown));
    ASSERT_EQ(presenter.messages.size(), 1u);
    EXPECT_EQ(LastMessage().substr(0, c.message.size()), c.message);
    EXPECT_EQ(talk->display()->transcript(), document);
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadFileTest,
    ::testing::Values(
        // Shown up to the zero byte, and the user is told the rest is not shown.
        BadFile{"ZeroByte", "{\\rtf1 abc\\par de\0f\\par gh}"s, "abc\nde",
                "\xc0\xc9\xae\xd7\xa7t\xa6\xb3\xb9s\xa6\xec\xa4\xb8\xb2\xd5"},  // 檔案含有零位元組
        BadFile{"ZeroByteFirst", "\0{\\rtf1 abc}"s, kBefore,
                "\xa4\xa3\xacO\xb0T\xae\xa7\xc0\xc9"},  // 不是訊息檔
        BadFile{"PlainText", "hello\nworld\n", kBefore, "\xa4\xa3\xacO\xb0T\xae\xa7\xc0\xc9"},
        BadFile{"Empty", "", kBefore, "\xa4\xa3\xacO\xb0T\xae\xa7\xc0\xc9"},
        BadFile{"Picture", "GIF89a\x01\x00\x01\x00\x80\x00\x00"s, kBefore,
                "\xa4\xa3\xacO\xb0T\xae\xa7\xc0\xc9"},
        BadFile{"TooLarge", "<huge>", kBefore, "\xc0\xc9\xae\xd7\xa4\xd3\xa4j"},  // 檔案太大
        BadFile{"Missing", "<none>", kBefore,
                "\xb5L\xaak\xb6}\xb1\xd2\xc0\xc9\xae\xd7"}),  // 無法開啟檔案
    ::testing::PrintToStringParamName());

}  // namespace
}  // namespace chat::testing
