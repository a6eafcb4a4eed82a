// Automatic conversation logs: one message file per room or peer and day, complete after
// every message, continued after a restart, and readable in the viewer.
#include "ConversationLog.h"
#include "CShowDlg.h"
#include "MessageFile.h"
#include "MessageText.h"
#include "PictureMarkers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <set>

#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace chat;

namespace {

const std::string kHead =
    "{\\rtf1\\ansi\\ansicpg950\\deff0\\deflang1033\\deflangfe1028{\\fonttbl{\\f0\\froman\\fprq2"
    "\\fcharset136 \\'b7\\'73\\'b2\\'d3\\'a9\\'fa\\'c5\\'e9;}}\r\n";

std::string Body(const std::string& text, const std::string& table = "") {
    return kHead + (table.empty() ? "" : table + "\r\n") +
           "\\viewkind4\\uc1\\pard\\lang1028\\f0\\fs18 " + text + "\r\n\\par }\r\n";
}

std::string Read(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

class ConversationLogTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::vector<std::string> errors;
    ConversationLog log{dir.path(), "walnut", [this](const std::string& e) {
                            errors.push_back(e);
                        }};
    const QDate day{2026, 12, 12};
};

TEST_F(ConversationLogTest, EveryMessageLeavesAWholeMessageFile) {
    const QString path = log.FileFor(ConversationLog::Kind::Room, "tea", day);
    EXPECT_TRUE(path.endsWith("/walnut/rooms/tea/2026-12-12.mg")) << path.toStdString();
    const std::vector<std::pair<std::string, std::string>> messages{
        {"bob", Body("\\cf1 red\\cf0", "{\\colortbl ;\\red255\\green0\\blue0;}")},
        {"walnut", Body("plain " + Marker("star.gif"))},
        {"bob", Body("\\cf1 blue\\cf0", "{\\colortbl ;\\red0\\green0\\blue255;}")},
    };
    std::vector<std::string> seen;
    for (const auto& [sender, body] : messages) {
        log.Record(ConversationLog::Kind::Room, "tea", sender, sender != "walnut", body, day);
        const std::string file = Read(path);
        // Complete after each message: header first, final mark last, every message so far.
        ASSERT_EQ(file.rfind("{\\rtf1", 0), 0u);
        ASSERT_EQ(file.substr(file.size() - 7), "\\par }\n");
        const MessageText text = ReadMessageBody(file);
        seen.push_back(sender);
        for (const std::string& name : seen)
            EXPECT_NE(text.utf8Text.find(name + " 說:"), std::string::npos) << name;
    }
    const std::string file = Read(path);
    // The colours of both messages are in the file's one table, red first.
    EXPECT_NE(file.find("{\\colortbl ;\\red255\\green0\\blue0;\\red0\\green0\\blue255;} \n"),
              std::string::npos);
    EXPECT_EQ(ReadMessageBody(file).pictures, std::vector<std::string>{"star.gif"});
    EXPECT_TRUE(errors.empty());
}

TEST_F(ConversationLogTest, OneFilePerConversationAndDay) {
    log.Record(ConversationLog::Kind::Room, "tea", "bob", true, Body("a"), day);
    log.Record(ConversationLog::Kind::Talk, "tea", "tea", true, Body("b"), day);
    log.Record(ConversationLog::Kind::Room, "tea", "bob", true, Body("c"), day.addDays(1));
    const QString room = log.FileFor(ConversationLog::Kind::Room, "tea", day);
    const QString talk = log.FileFor(ConversationLog::Kind::Talk, "tea", day);
    const QString next = log.FileFor(ConversationLog::Kind::Room, "tea", day.addDays(1));
    EXPECT_NE(room, talk);
    for (const QString& path : {room, talk, next}) {
        // Each file starts with the first form of the name line.
        const std::string file = Read(path);
        EXPECT_NE(file.find("\\fs18 \n\\cf0 "), std::string::npos) << path.toStdString();
        EXPECT_EQ(file.find("\\par\\cf0 "), std::string::npos) << path.toStdString();
    }
}

TEST_F(ConversationLogTest, AFileOfTodayGoesOnAfterARestart) {
    log.Record(ConversationLog::Kind::Talk, "bob", "bob", true, Body("before"), day);
    ConversationLog again(dir.path(), "walnut");
    again.Record(ConversationLog::Kind::Talk, "bob", "bob", true, Body("after"), day);
    const std::string file = Read(again.FileFor(ConversationLog::Kind::Talk, "bob", day));
    const std::string text = ReadMessageBody(file).utf8Text;
    EXPECT_LT(text.find("before"), text.find("after"));
    EXPECT_NE(file.find("\\par\\cf0 bob"), std::string::npos);  // a later message's line
}

// The log keeps only the file's first lines in memory and goes on from what the disk holds:
// two programs of one account writing the same day's file keep each other's messages.
TEST_F(ConversationLogTest, TwoProgramsWritingOneFileLoseNothing) {
    ConversationLog other(dir.path(), "walnut");
    const std::string red = "{\\colortbl ;\\red255\\green0\\blue0;}";
    log.Record(ConversationLog::Kind::Talk, "bob", "bob", true, Body("one"), day);
    other.Record(ConversationLog::Kind::Talk, "bob", "bob", true, Body("two"), day);
    log.Record(ConversationLog::Kind::Talk, "bob", "bob", true, Body("three"), day);
    other.Record(ConversationLog::Kind::Talk, "bob", "bob", true, Body("\\cf1 four", red), day);
    log.Record(ConversationLog::Kind::Talk, "bob", "bob", true, Body("five"), day);
    const std::string text =
        ReadMessageBody(Read(log.FileFor(ConversationLog::Kind::Talk, "bob", day))).utf8Text;
    std::size_t at = 0;
    for (const char* word : {"one", "two", "three", "four", "five"}) {
        at = text.find(word, at);
        EXPECT_NE(at, std::string::npos) << word << " in " << text;
    }
    EXPECT_TRUE(errors.empty());
}

TEST_F(ConversationLogTest, NamesNeverReachOutsideTheirFolderOrShareAFile) {
    const std::vector<std::string> names{"../../etc", "a/b", "a_b", ".", "", "\xa4j\xc6U"};
    std::set<QString> paths;
    for (const std::string& name : names) {
        const QString path = log.FileFor(ConversationLog::Kind::Room, name, day);
        const QString rooms = QDir(dir.path()).filePath("walnut/rooms/");
        EXPECT_TRUE(QDir::cleanPath(path).startsWith(rooms)) << path.toStdString();
        EXPECT_EQ(QFileInfo(path).dir().dirName().contains('/'), false);
        paths.insert(path);
    }
    EXPECT_EQ(paths.size(), names.size());
    EXPECT_EQ(SafeFileName("\xa4j\xc6U"), QString::fromUtf8("大廳"));  // safe names stay readable
}

TEST_F(ConversationLogTest, UnwritableFolderIsReportedOnceAndNothingElseHappens) {
    QFile blocker(dir.filePath("blocked"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));  // a file where a folder should be
    blocker.close();
    ConversationLog blocked(dir.filePath("blocked"), "walnut",
                            [this](const std::string& e) { errors.push_back(e); });
    blocked.Record(ConversationLog::Kind::Room, "tea", "bob", true, Body("a"), day);
    blocked.Record(ConversationLog::Kind::Room, "tea", "bob", true, Body("b"), day);
    EXPECT_EQ(errors.size(), 1u);
}

// What stands where today's log goes and is no log to go on with: a named pipe (would hang
// the first message), a device (an endless read), a folder, a log over the size of a message
// file (never replaced: it is somebody's conversation). Each is left as it is, reported
// once, and the program goes on.
TEST_F(ConversationLogTest, AnythingButAReadableLogThereIsLeftAloneAndReported) {
    struct Case {
        const char* name;
        std::function<void(const QString& path)> make;
    };
    const Case cases[] = {
        {"pipe",
         [](const QString& p) {
             ASSERT_EQ(mkfifo(QFile::encodeName(p).constData(), 0600), 0);
         }},
        {"zero",
         [](const QString& p) {
             ASSERT_TRUE(QFile::link("/dev/zero", p));
         }},
        {"folder",
         [](const QString& p) {
             ASSERT_TRUE(QDir().mkpath(p));
         }},
        {"huge",
         [](const QString& p) {
             QFile file(p);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             ASSERT_TRUE(file.resize(kMaxMessageFileBytes + 1));  // sparse
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        errors.clear();
        const QString path = log.FileFor(ConversationLog::Kind::Talk, c.name, day);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        c.make(path);
        const QFileInfo before(path);
        log.Record(ConversationLog::Kind::Talk, c.name, "bob", true, Body("a"), day);
        log.Record(ConversationLog::Kind::Talk, c.name, "bob", true, Body("b"), day);
        EXPECT_EQ(errors.size(), 1u);
        const QFileInfo after(path);
        EXPECT_EQ(after.size(), before.size());
        EXPECT_EQ(after.isDir(), before.isDir());
        EXPECT_EQ(after.isSymLink(), before.isSymLink());
    }
}

// Beside each message file a plain UTF-8 line per message, for grep: the time it arrived,
// the sender, the text with its pictures named where they stood.
TEST_F(ConversationLogTest, PlainTextLinesInUtf8BesideTheMessageFile) {
    struct Message {
        std::string sender, body;
        QTime time;
        std::string line;
    };
    const std::vector<Message> messages{
        {"bob", Body("\\'af\\'f9 " + Marker("star.gif") + " ok"), QTime(9, 5, 7),
         "[09:05:07] bob: 茶 [star.gif] ok"},
        {"\xa4j\xc6U", Body("two\r\n\\par lines"), QTime(23, 59, 59), "[23:59:59] 大廳: two lines"},
        {"walnut", Body("\\u8364? euro"), QTime(0, 0, 0), "[00:00:00] walnut: \u20ac euro"},
        {"bob", Body("OBJET200410OBJECT<OBJECT>../x.gif</OBJECT>"), QTime(1, 2, 3),
         "[01:02:03] bob: OBJET200410OBJECT<OBJECT>../x.gif</OBJECT>"},
    };
    std::string expected;
    for (const Message& m : messages) {
        log.Record(ConversationLog::Kind::Room, "tea", m.sender, true, m.body, day, m.time);
        expected += m.line + "\n";
    }
    const QString path = log.TextFileFor(ConversationLog::Kind::Room, "tea", day);
    EXPECT_TRUE(path.endsWith("/walnut/rooms/tea/2026-12-12.txt")) << path.toStdString();
    EXPECT_EQ(Read(path), expected);
    // The message file beside it holds the same messages.
    EXPECT_NE(Read(log.FileFor(ConversationLog::Kind::Room, "tea", day)).find("euro"),
              std::string::npos);
    EXPECT_TRUE(errors.empty());
}

// What people said is for the owner alone: every folder of the logs 0700, every file 0600,
// also those an earlier run left readable to others.
TEST_F(ConversationLogTest, FoldersAndFilesAreTheOwnersAlone) {
    const QString root = dir.filePath("logs");
    ConversationLog logs(root, "walnut");
    const QString older = logs.FileFor(ConversationLog::Kind::Talk, "amy", day);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(older).absolutePath()));
    {
        QFile file(older);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(Body("from an earlier run").c_str());
    }
    ASSERT_EQ(chmod(QFile::encodeName(older).constData(), 0644), 0);
    ASSERT_EQ(chmod(QFile::encodeName(QFileInfo(older).absolutePath()).constData(), 0755), 0);

    logs.Record(ConversationLog::Kind::Room, "tea", "bob", true, Body("a"), day);
    logs.Record(ConversationLog::Kind::Room, "tea", "bob", true, Body("b"), day);  // the tail
    logs.Record(ConversationLog::Kind::Talk, "amy", "amy", true, Body("c"), day);
    const auto mode = [](const QString& path) {
        struct stat info {};
        EXPECT_EQ(stat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
        return info.st_mode & 0777;
    };
    for (const QString& folder :
         {root, root + "/walnut", root + "/walnut/rooms", root + "/walnut/rooms/tea",
          root + "/walnut/talks", root + "/walnut/talks/amy"})
        EXPECT_EQ(mode(folder), 0700u) << folder.toStdString();
    for (const QString& file : {logs.FileFor(ConversationLog::Kind::Room, "tea", day),
                                logs.TextFileFor(ConversationLog::Kind::Room, "tea", day), older,
                                logs.TextFileFor(ConversationLog::Kind::Talk, "amy", day)})
        EXPECT_EQ(mode(file), 0600u) << file.toStdString();
}

// A link or a pipe where the plain-text log goes is never written through; it is reported
// once, and the message file still gets every message.
TEST_F(ConversationLogTest, PlainTextLogWritesOnlyIntoARegularFileOfItsOwn) {
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath("victim");
    {
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("untouched");
    }
    struct Case {
        const char* name;
        std::function<void(const QString& path)> make;
    };
    const Case cases[] = {
        {"link",
         [&](const QString& p) {
             ASSERT_TRUE(QFile::link(target, p));
         }},
        {"pipe",
         [](const QString& p) {
             ASSERT_EQ(mkfifo(QFile::encodeName(p).constData(), 0600), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        errors.clear();
        const QString text = log.TextFileFor(ConversationLog::Kind::Talk, c.name, day);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(text).absolutePath()));
        c.make(text);
        log.Record(ConversationLog::Kind::Talk, c.name, "bob", true, Body("one"), day);
        log.Record(ConversationLog::Kind::Talk, c.name, "bob", true, Body("two"), day);
        EXPECT_EQ(errors.size(), 1u);
        EXPECT_EQ(Read(target), "untouched");
        const std::string kept =
            ReadMessageBody(Read(log.FileFor(ConversationLog::Kind::Talk, c.name, day))).utf8Text;
        EXPECT_LT(kept.find("one"), kept.find("two"));
        EXPECT_NE(kept.find("two"), std::string::npos);
    }
}

TEST_F(ConversationLogTest, LogsOpenInTheViewer) {
    log.Record(ConversationLog::Kind::Room, "tea", "bob", true,
               Body("hello " + Marker("heart.gif")), day);
    const auto text =
        ReadMessageFile(nullptr, log.FileFor(ConversationLog::Kind::Room, "tea", day));
    ASSERT_TRUE(text);
    CShowDlg viewer;
    ConversationContext context;
    context.pictureFolder = QStringLiteral(CHAT_SOURCE_DIR "/res/MSGpic");
    viewer.SetContext(context);
    ASSERT_TRUE(viewer.Create());
    viewer.ShowFile(*text);
    EXPECT_TRUE(viewer.display()->toPlainText().contains("hello"));
    EXPECT_TRUE(viewer.display()->toPlainText().contains(QString::fromUtf8("bob 說:")));
}

}  // namespace
