// chat-server as a system service: the systemd unit, the default database under the
// state directory, and SIGHUP reading the configuration file again.
#include "Requests.h"
#include "ServerProcess.h"
#include "TestClient.h"
#include "WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

using namespace chat::server::test;
using chat::testing::WaitUntil;

namespace {

const QString kUnit = QStringLiteral(CHAT_SOURCE_DIR "/packaging/systemd/chat-server.service");
const QString kManPage = QStringLiteral(CHAT_SOURCE_DIR "/packaging/man/chat-server.8");

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool WriteAll(const QString& path, const QByteArray& text) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

// systemd-analyze verify wants the program of ExecStart and the manual page of
// Documentation= to exist: a copy of the unit starts the program just built, and the page
// is found through MANPATH.
TEST(ServerService, UnitVerifies) {
    if (QStandardPaths::findExecutable("systemd-analyze").isEmpty())
        GTEST_SKIP() << "systemd-analyze is not installed (package systemd)";
    QTemporaryDir dir;
    QByteArray unit = ReadAll(kUnit);
    ASSERT_TRUE(unit.contains("\nExecStart=/usr/bin/chat-server\n"));
    unit.replace("\nExecStart=/usr/bin/chat-server\n",
                 "\nExecStart=" + kServerProgram.toUtf8() + "\n");
    ASSERT_TRUE(WriteAll(dir.filePath("chat-server.service"), unit));
    ASSERT_TRUE(QDir(dir.path()).mkpath("man/man8"));
    ASSERT_TRUE(QFile::copy(kManPage, dir.filePath("man/man8/chat-server.8")));

    QProcess verify;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MANPATH", dir.filePath("man"));
    verify.setProcessEnvironment(env);
    verify.start("systemd-analyze", {"verify", dir.filePath("chat-server.service")});
    ASSERT_TRUE(verify.waitForFinished(-1));
    // It warns of an unknown key or a bad value on standard error and still exits 0.
    EXPECT_EQ(verify.readAllStandardError(), QByteArray());
    EXPECT_EQ(verify.exitCode(), 0);
}

// What the service is for: its own user, a read-only system, the database in the state
// folder, a restart after a crash, a reload by SIGHUP.
TEST(ServerService, UnitRunsConfinedAndReloadsBySighup) {
    const QByteArray unit = ReadAll(kUnit);
    for (const char* line :
         {"DynamicUser=yes", "ProtectSystem=strict", "StateDirectory=chat-server",
          "RuntimeDirectory=chat-server", "Restart=on-failure", "RestartPreventExitStatus=2",
          "ExecReload=/bin/kill -HUP $MAINPID", "StandardInput=null"})
        EXPECT_TRUE(unit.contains("\n" + QByteArray(line) + "\n")) << line;
}

TEST(ServerService, DefaultDatabaseIsInTheStateDirectory) {
    QTemporaryDir dir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("STATE_DIRECTORY", dir.path());
    env.insert("XDG_DATA_HOME", dir.filePath("not-here"));
    ServerProcess server;
    server.m_process.setProcessEnvironment(env);
    ASSERT_NE(server.Start({}), 0) << server.m_stderr.data();
    EXPECT_TRUE(QFile::exists(dir.filePath("accounts.db")));
    EXPECT_FALSE(QFile::exists(dir.filePath("not-here")));
    server.m_process.terminate();
    EXPECT_TRUE(server.WaitExit());
}

// SIGHUP reads the file again: a new log level holds at once; a change of what is set up
// at start is named as waiting for a restart; a file that has become bad changes nothing,
// and the server goes on with its clients either way.
TEST(ServerService, SighupReadsTheConfigurationAgain) {
    QTemporaryDir dir;
    const QString conf = dir.filePath("chat-server.conf");
    ASSERT_TRUE(WriteAll(conf, "log-level = error\n"));
    ServerProcess server;
    const quint16 port = server.Start(dir.filePath("a.db"), {"--config", conf});
    ASSERT_NE(port, 0) << server.m_stderr.data();
    const qint64 pid = server.m_process.processId();
    auto hangUp = [&](const QByteArray& awaited) {
        const qsizetype before = server.m_stderr.size();
        ::kill(pid_t(pid), SIGHUP);
        return WaitUntil([&] { return server.m_stderr.indexOf(awaited, before) >= 0; });
    };

    {  // at level error a connection is not logged
        TestClient client(port);
        ASSERT_EQ(client.Next(), "<STATUS>Socket Accept. Login Please.</STATUS>");
    }
    TestClient alice(port);
    ASSERT_EQ(alice.Next(), "<STATUS>Socket Accept. Login Please.</STATUS>");
    EXPECT_FALSE(server.m_stderr.contains(" connected")) << server.m_stderr.data();

    ASSERT_TRUE(WriteAll(conf, "log-level = info\nhash-threads = 3\n"));
    ASSERT_TRUE(hangUp("hash-threads changed; that takes a restart")) << server.m_stderr.data();
    TestClient bob(port);
    ASSERT_EQ(bob.Next(), "<STATUS>Socket Accept. Login Please.</STATUS>");
    EXPECT_TRUE(WaitUntil([&] { return server.m_stderr.contains(" connected"); }))
        << server.m_stderr.data();

    ASSERT_TRUE(WriteAll(conf, "log-level = error\nlog-levels = debug\n"));
    ASSERT_TRUE(hangUp("chat-server.conf:2: unknown key \"log-levels\"; nothing changed"))
        << server.m_stderr.data();
    const qsizetype before = server.m_stderr.size();
    TestClient carol(port);
    ASSERT_EQ(carol.Next(), "<STATUS>Socket Accept. Login Please.</STATUS>");
    // Still at level info: carol's connection is logged.
    EXPECT_TRUE(WaitUntil([&] { return server.m_stderr.indexOf(" connected", before) >= 0; }))
        << server.m_stderr.data();

    alice.Send(chat::request::Registration("alice", "pw", "", ""));
    EXPECT_EQ(alice.Next(), "<STATUS>Login Succeed.</STATUS>");
    server.m_process.terminate();
    ASSERT_TRUE(server.WaitExit());
    EXPECT_EQ(server.m_process.exitCode(), 0);
}

}  // namespace
