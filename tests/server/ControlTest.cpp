// The control socket and chat-server-ctl, as programs: a server with no console (its input
// at its end, as under a service manager) taking the console's commands from the program.
#include "Requests.h"
#include "RunProgram.h"
#include "ServerProcess.h"
#include "TestClient.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace chat;
using namespace chat::server::test;

using chat::testing::ProgramRun;

namespace {

// The control program is found under the build tree given by CHAT_BINARY_DIR.
const QString kCtlProgram = QStringLiteral(CHAT_BINARY_DIR "/server/chat-server-ctl");

// Runs the control program to its end and returns its exit status and both outputs.
ProgramRun Ctl(const QStringList& arguments) {
    return chat::testing::RunProgram(kCtlProgram, arguments);
}

TEST(ServerControl, CommandsThroughTheSocket) {
    QTemporaryDir dir;
    const QString path = dir.filePath("control.sock");
    ServerProcess server;
    // With standard input at its end from the start, the server has no console, as under a service
    // manager; the commands below can then come only through the socket.
    server.m_process.setStandardInputFile(QProcess::nullDevice());
    const quint16 port = server.Start(dir.filePath("a.db"), {"--control-socket", path});
    ASSERT_NE(port, 0) << server.m_stderr.data();
    struct stat st {};
    // lstat reports the path itself rather than anything it might link to; the path must be a
    // socket with mode 0600, and & 07777 drops the file type bits before that check.
    ASSERT_EQ(::lstat(path.toLocal8Bit().constData(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    TestClient alice(port);
    ASSERT_EQ(alice.Next(), "<STATUS>Socket Accept. Login Please.</STATUS>");
    alice.AutoAck();
    alice.Send(request::Registration("alice", "pw", "Al", "al@example.org"));
    ASSERT_EQ(alice.Next(), "<STATUS>Login Succeed.</STATUS>");

    struct Case {
        QStringList command;
        int status;
        const char* out;  // on standard output when done, standard error when refused
    };
    // Status 0 means the answer is on standard output, 1 a refusal on standard error. The say
    // command joins its words with a space, as the broadcast of "hello all" shows; a 70000-byte
    // argument is over the 65536-byte limit of a command line.
    const Case cases[] = {
        {{"who"}, 0, "\"alice\" nickname \"Al\" e-mail \"al@example.org\" from 127.0.0.1:"},
        {{"say", "hello", "all"}, 0, "sent to 1 user\n"},
        {{"kick", "bob"}, 1, "\"bob\" is not on line\n"},
        {{"killroom", "nowhere"}, 1, "no room \"nowhere\"\n"},
        {{"kick"}, 1, "usage: kick USER\n"},
        {{"reboot"}, 1, "unknown command \"reboot\""},
        {{"say", QString(70000, 'x')}, 1, "command line over 65536 bytes\n"},
        {{"rooms"}, 0, "0 rooms (owner first)\n"},
    };
    for (const Case& c : cases) {
        // The trace is cut to 40 characters so the 70000-byte case does not fill the log.
        SCOPED_TRACE(c.command.join(' ').left(40).toStdString());
        const ProgramRun r = Ctl(QStringList{"--socket", path} + c.command);
        EXPECT_EQ(r.status, c.status) << r.err.data();
        EXPECT_TRUE((c.status == 0 ? r.out : r.err).contains(c.out))
            << r.out.data() << r.err.data();
    }
    // The broadcast of the say case is read only now, after all the cases, and comes in the name
    // Server.
    EXPECT_EQ(alice.Next(), "<BROADCAST><MAN>Server</MAN><MSG>hello all</MSG></BROADCAST>");

    EXPECT_EQ(Ctl({"--socket", path, "kick", "alice"}).status, 0);
    // A kick sends alice a KILL and then her connection is closed.
    EXPECT_EQ(alice.Next(), "<KILL></KILL>");
    EXPECT_TRUE(alice.WaitClosed());

    // The --socket=PATH spelling works as well as a separate value.
    const ProgramRun down = Ctl({"--socket=" + path, "shutdown"});
    EXPECT_EQ(down.status, 0);
    EXPECT_EQ(down.out, "shutting down\n");
    ASSERT_TRUE(server.WaitExit());
    EXPECT_EQ(server.m_process.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(path));  // the socket goes with the server
}

// A socket that a running server answers on is not taken over; one left by a server that
// has gone is.
TEST(ServerControl, OneServerPerSocket) {
    QTemporaryDir dir;
    const QString path = dir.filePath("control.sock");
    ServerProcess first;
    ASSERT_NE(first.Start(dir.filePath("a.db"), {"--control-socket", path}), 0)
        << first.m_stderr.data();
    ServerProcess second;
    second.Start(dir.filePath("b.db"), {"--control-socket", path});
    ASSERT_TRUE(second.WaitExit());
    // The second server exits 1, not the 2 of a bad command line or file, and names the live
    // server as the reason.
    EXPECT_EQ(second.m_process.exitCode(), 1);
    EXPECT_TRUE(second.m_stderr.contains("another server answers on the control socket"))
        << second.m_stderr.data();

    first.m_process.kill();  // no chance to remove its socket
    ASSERT_TRUE(first.WaitExit());
    // After a kill the old socket file is still there; the third server must take it over and
    // answer.
    ASSERT_TRUE(QFileInfo::exists(path));
    ServerProcess third;
    ASSERT_NE(third.Start(dir.filePath("a.db"), {"--control-socket", path}), 0)
        << third.m_stderr.data();
    EXPECT_EQ(Ctl({"--socket", path, "who"}).status, 0);
    third.m_process.terminate();
    EXPECT_TRUE(third.WaitExit());
}

TEST(ServerControl, CtlCommandLine) {
    QTemporaryDir dir;
    struct Case {
        QStringList arguments;
        int status;
        const char* err;
    };
    // Mistakes in the command line exit 2; a socket with no server behind it exits 1.
    const Case cases[] = {
        {{}, 2, "no command"},
        {{"--socket"}, 2, "--socket needs a value"},
        {{"--socket="}, 2, "--socket wants a path"},
        {{"--bogus", "who"}, 2, "unknown option"},
        {{"--socket", dir.filePath("none.sock"), "who"}, 1, "cannot reach the server at"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const ProgramRun r = Ctl(c.arguments);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(r.err.contains(c.err)) << r.err.data();
    }
    // --help is no error: usage goes to standard output with status 0.
    const ProgramRun help = Ctl({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.startsWith("Usage: chat-server-ctl")) << help.out.data();
}

}  // namespace

namespace {

// Under systemd the server and chat-server-ctl find the socket in RUNTIME_DIRECTORY
// without being told.
TEST(ServerControl, DefaultSocketInTheRuntimeDirectory) {
    QTemporaryDir dir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("RUNTIME_DIRECTORY", dir.path());
    ServerProcess server;
    server.m_process.setProcessEnvironment(env);
    // No --control-socket is given here, so control.sock in RUNTIME_DIRECTORY comes from the
    // environment alone.
    ASSERT_NE(server.Start(dir.filePath("a.db")), 0) << server.m_stderr.data();
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("control.sock")));

    QProcess ctl;
    ctl.setProcessEnvironment(env);
    // chat-server-ctl gets no --socket either and finds the same file through the environment;
    // with nobody logged in, who reports 0 users and 0 connections.
    ctl.start(kCtlProgram, {"who"});
    ASSERT_TRUE(ctl.waitForFinished(-1));
    EXPECT_EQ(ctl.exitCode(), 0) << ctl.readAllStandardError().data();
    EXPECT_EQ(ctl.readAllStandardOutput(), "0 users on line, 0 connections\n");
    server.m_process.terminate();
    EXPECT_TRUE(server.WaitExit());
}

}  // namespace
