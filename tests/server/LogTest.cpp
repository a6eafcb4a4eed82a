// The server's log lines: their level, the journal's form and the plain form, and the
// real program choosing between them.
#include "Log.h"
#include "Requests.h"
#include "ServerProcess.h"
#include "TestClient.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace chat::server;
using namespace chat::server::test;

namespace {

TEST(ServerLog, LineForms) {
    const QDateTime when(QDate(2026, 12, 13), QTime(12, 0, 5, 42), Qt::UTC);
    struct Case {
        bool journal;
        LogLevel level;
        const char* line;
    };
    const Case cases[] = {
        {true, LogLevel::Error, "<3>x\n"},
        {true, LogLevel::Warning, "<4>x\n"},
        {true, LogLevel::Info, "<6>x\n"},
        {true, LogLevel::Debug, "<7>x\n"},
        {false, LogLevel::Error, "2026-12-13T12:00:05.042Z error: x\n"},
        {false, LogLevel::Warning, "2026-12-13T12:00:05.042Z warning: x\n"},
        {false, LogLevel::Info, "2026-12-13T12:00:05.042Z info: x\n"},
        {false, LogLevel::Debug, "2026-12-13T12:00:05.042Z debug: x\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(LogWriter(c.journal).Format(c.level, "x", when), QByteArray(c.line));
    }
}

TEST(ServerLog, LevelNames) {
    for (const LogLevel level :
         {LogLevel::Error, LogLevel::Warning, LogLevel::Info, LogLevel::Debug})
        EXPECT_EQ(ParseLogLevel(LogLevelName(level)), level);
    for (const char* bad : {"", "Info", "warn", "err", "info "})
        EXPECT_EQ(ParseLogLevel(bad), std::nullopt) << bad;
}

TEST(ServerLog, JournalStreamMustNameThisVeryStream) {
    QTemporaryDir dir;
    FILE* file = std::fopen(dir.filePath("f").toLocal8Bit().constData(), "w");
    ASSERT_NE(file, nullptr);
    struct stat st {};
    ASSERT_EQ(::fstat(::fileno(file), &st), 0);
    const QByteArray device = QByteArray::number(qulonglong(st.st_dev));
    const QByteArray inode = QByteArray::number(qulonglong(st.st_ino));
    struct Case {
        QByteArray value;
        bool journal;
    };
    const Case cases[] = {
        {device + ':' + inode, true},
        {device + ':' + QByteArray::number(qulonglong(st.st_ino) + 1), false},
        {QByteArray::number(qulonglong(st.st_dev) + 1) + ':' + inode, false},
        {"", false},
        {":" + inode, false},
        {device + ':', false},
        {device + "x:" + inode, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsJournalStream(::fileno(file), c.value), c.journal) << c.value.data();
    std::fclose(file);
}

// The real program under a journal (JOURNAL_STREAM naming its standard error, as systemd
// sets it) and without one (a JOURNAL_STREAM that names another file, as a program started
// from a service inherits it): prefixes without time, or time and level.
TEST(ServerLog, TheProgramWritesForTheJournalOnlyToTheJournal) {
    struct Case {
        const char* name;
        bool matching;
        const char* listening;  // the line that says where it listens, among the others
    };
    const Case cases[] = {
        {"journal", true, "(?m)^<6>chat-server listening on 127\\.0\\.0\\.1:\\d+"},
        {"elsewhere", false,
         "(?m)^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z info: chat-server listening on"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ServerProcess server;
        const bool matching = c.matching;
        // Set in the child, after its standard error is the pipe the test reads.
        server.m_process.setChildProcessModifier([matching] {
            struct stat st {};
            ::fstat(STDERR_FILENO, &st);
            const std::string value = std::to_string(st.st_dev) + ":" +
                                      std::to_string(matching ? st.st_ino : st.st_ino + 1);
            ::setenv("JOURNAL_STREAM", value.c_str(), 1);
        });
        ASSERT_NE(server.Start(dir.filePath("a.db"), {"--log-level", "debug"}), 0)
            << server.m_stderr.data();
        server.m_process.terminate();
        ASSERT_TRUE(server.WaitExit());
        const QString log = QString::fromUtf8(server.m_stderr);
        EXPECT_TRUE(QRegularExpression(c.listening).match(log).hasMatch()) << log.toStdString();
        // Every line has the form, the last one too.
        for (const QString& line : log.split('\n', Qt::SkipEmptyParts))
            EXPECT_EQ(line.startsWith("<6>"), c.matching) << line.toStdString();
    }
}

// At level error a connection and a refused message are not written; at debug, a
// malformed request is.
TEST(ServerLog, TheLevelChoosesTheLines) {
    struct Case {
        const char* level;
        bool connected;  // info
        bool malformed;  // debug
    };
    for (const Case c :
         {Case{"error", false, false}, Case{"info", true, false}, Case{"debug", true, true}}) {
        SCOPED_TRACE(c.level);
        QTemporaryDir dir;
        ServerProcess server;
        const quint16 port = server.Start(dir.filePath("a.db"), {"--log-level", c.level});
        ASSERT_NE(port, 0) << server.m_stderr.data();
        TestClient client(port);
        ASSERT_EQ(client.Next(), "<STATUS>Socket Accept. Login Please.</STATUS>");
        client.Send("<USER>a<</USER>");  // cut short by a "<": ignored, the connection stays
        // Answered after the one before has been read, whether they come in one read or two.
        client.Send(chat::request::Login("nobody", "pw"));
        EXPECT_EQ(client.Next(), "<STATUS>Login Error.</STATUS>");
        server.m_process.terminate();
        ASSERT_TRUE(server.WaitExit());
        EXPECT_EQ(server.m_stderr.contains(" connected"), c.connected) << server.m_stderr.data();
        EXPECT_EQ(server.m_stderr.contains("malformed request"), c.malformed)
            << server.m_stderr.data();
    }
}

}  // namespace
