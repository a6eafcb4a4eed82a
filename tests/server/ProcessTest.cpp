// chat-server as a program: its command line, the console on standard input, signals,
// the default database and its exit codes.
#include "Protocol.h"
#include "ServerOptions.h"
#include "ServerProcess.h"
#include "TestClient.h"

#include <QFileInfo>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <memory>
#include <vector>

#include <csignal>

#include <sys/resource.h>

using namespace chat;
using namespace chat::server;
using namespace chat::server::test;

namespace {

// These are the status lines the server sends: on connect, after a successful login, and when it
// shuts down.
const std::string kGreeting = "<STATUS>Socket Accept. Login Please.</STATUS>";
const std::string kSucceed = "<STATUS>Login Succeed.</STATUS>";
const std::string kLogout = "<STATUS>Server Logout.</STATUS>";

TEST(ServerProgram, HelpAndBadCommandLines) {
    {
        ServerProcess server;
        // These runs exit before listening, so the process is started directly rather than through
        // Start.
        server.m_process.start(kServerProgram, {"--help"});
        ASSERT_TRUE(server.WaitExit());
        EXPECT_EQ(server.m_process.exitCode(), 0);
        EXPECT_TRUE(server.m_stdout.startsWith("Usage: chat-server")) << server.m_stdout.data();
        EXPECT_TRUE(server.m_stdout.contains("--version")) << server.m_stdout.data();
    }
    {
        ServerProcess server;
        server.m_process.start(kServerProgram, {"--version"});
        ASSERT_TRUE(server.WaitExit());
        EXPECT_EQ(server.m_process.exitCode(), 0);
        // The version output must be exactly the program name, three dotted numbers and a newline.
        EXPECT_TRUE(QRegularExpression("^chat-server \\d+\\.\\d+\\.\\d+\n$")
                        .match(QString::fromUtf8(server.m_stdout))
                        .hasMatch())
            << server.m_stdout.data();
    }
    struct Case {
        QStringList arguments;
        const char* message;
    };
    // Every bad command line exits with status 2 and names its problem on standard error.
    const Case cases[] = {
        {{"--bogus"}, "unknown option \"--bogus\""},
        {{"extra"}, "unknown option \"extra\""},
        {{"--listen"}, "--listen needs a value"},
        {{"--listen", "10000"}, "--listen wants ADDRESS:PORT"},
        {{"--listen", "127.0.0.1:65536"}, "--listen wants ADDRESS:PORT"},
        {{"--listen=nowhere:1"}, "--listen wants ADDRESS:PORT"},
        {{"--hash-cost", "max"}, "--hash-cost wants interactive, moderate or min"},
        {{"--hash-threads", "0"}, "--hash-threads wants a number from 1 to 64"},
        {{"--db="}, "--db wants a file name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        ServerProcess server;
        server.m_process.start(kServerProgram, c.arguments);
        ASSERT_TRUE(server.WaitExit());
        EXPECT_EQ(server.m_process.exitCode(), 2);
        EXPECT_TRUE(server.m_stderr.contains(c.message)) << server.m_stderr.data();
    }
}

TEST(ServerProgram, StartFailuresSayWhy) {
    // This listener holds a localhost port, so the server's first case cannot listen on it.
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost));
    QTemporaryDir dir;
    struct Case {
        QStringList arguments;
        const char* message;
    };
    const Case cases[] = {
        {{"--db", dir.filePath("a.db"), "--listen",
          QString("127.0.0.1:%1").arg(taken.serverPort())},
         "cannot listen on 127.0.0.1:"},
        {{"--db", "/proc/self/accounts.db"}, "cannot "},
        // A folder that does not exist is a typing error, not a place to set up.
        {{"--db", dir.filePath("missing/deeper/accounts.db")}, "missing/deeper of --db"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        ServerProcess server;
        server.m_process.start(kServerProgram, c.arguments);
        ASSERT_TRUE(server.WaitExit());
        // Failures while starting exit with status 1, apart from the status 2 used for
        // command-line errors.
        EXPECT_EQ(server.m_process.exitCode(), 1);
        EXPECT_TRUE(server.m_stderr.contains(c.message)) << server.m_stderr.data();
    }
    // The server created none of the missing folders.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("missing")));
}

TEST(ServerProgram, EndOfStdinKeepsItRunningAndSigtermShutsDown) {
    QTemporaryDir dir;
    ServerProcess server;
    // Standard input ends at once. The server must treat that as a console with nothing more to
    // say and keep running.
    server.m_process.setStandardInputFile(QProcess::nullDevice());
    const quint16 port = server.Start(dir.filePath("accounts.db"));
    ASSERT_NE(port, 0) << server.m_stderr.data();

    TestClient alice(port);
    ASSERT_EQ(alice.Next(), kGreeting);
    alice.Send(request::Registration("alice", "pw", "", ""));
    EXPECT_EQ(alice.Next(), kSucceed);
    // This client is greeted but never logs in, and it must still get the logout line.
    TestClient greeted(port);
    ASSERT_EQ(greeted.Next(), kGreeting);

    server.m_process.terminate();
    // On SIGTERM, the logged-in client gets an empty chat list before the logout line. The client
    // that only got the greeting gets the logout line alone.
    EXPECT_EQ(alice.Next(), "<CHATLIST></CHATLIST>");
    EXPECT_EQ(alice.Next(), kLogout);
    EXPECT_EQ(greeted.Next(), kLogout);
    EXPECT_TRUE(alice.WaitClosed());
    ASSERT_TRUE(server.WaitExit());
    EXPECT_EQ(server.m_process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.m_process.exitCode(), 0);
    // The password that was sent never appears in the server's log.
    EXPECT_FALSE(server.m_stderr.contains("\"pw\"")) << server.m_stderr.data();
}

// With every descriptor it may have in use, the server goes on serving the connections it
// has, does not spin on the ones that wait, and greets them once some have closed.
TEST(ServerProgram, OutOfDescriptorsItServesItsClientsAndAcceptsAgainWhenSomeClose) {
    QTemporaryDir dir;
    ServerProcess server;
    // The modifier runs in the child before the server program starts. It caps descriptors at 64,
    // both soft and hard.
    server.m_process.setChildProcessModifier([] {
        const rlimit limit{64, 64};  // soft and hard: the server cannot raise it
        ::setrlimit(RLIMIT_NOFILE, &limit);
    });
    const quint16 port = server.Start(dir.filePath("accounts.db"));
    ASSERT_NE(port, 0) << server.m_stderr.data();
    TestClient alice(port), bob(port);
    for (TestClient* c : {&alice, &bob}) {
        ASSERT_EQ(c->Next(), kGreeting);
        c->AutoAck();
    }
    alice.Send(request::Registration("alice", "pw", "", ""));
    bob.Send(request::Registration("bob", "pw", "", ""));
    ASSERT_EQ(alice.Next(), kSucceed);
    ASSERT_EQ(bob.Next(), kSucceed);

    // Connections until the server says it is full. It names the connections it has then:
    // the one that took its last descriptor is among them and served, the next one waits.
    static const QRegularExpression full(
        "cannot accept connections: Too many open files \\((\\d+) connections open\\)");
    std::vector<std::unique_ptr<TestClient>> greeted;
    std::unique_ptr<TestClient> waiting;
    while (!waiting) {
        // With 64 descriptors, the server must report itself full long before 64 clients are
        // greeted.
        ASSERT_LT(greeted.size(), 64u) << server.m_stderr.data();
        auto c = std::make_unique<TestClient>(port);
        ASSERT_TRUE(c->connected());
        QRegularExpressionMatch said;
        // Each new client ends one of two ways: the server sends it something, or the server logs
        // that it is full.
        ASSERT_TRUE(WaitUntil([&] {
            said = full.match(QString::fromUtf8(server.m_stderr));
            return !c->queue().empty() || said.hasMatch();
        })) << server.m_stderr.data();
        // The count in the log includes alice, bob, every client greeted so far and this one. For
        // example, with 40 greeted, "43 connections open" means this client took the last
        // descriptor and is served. Any other count means it waits.
        const bool taken =
            !said.hasMatch() || said.captured(1).toULongLong() == 2 + greeted.size() + 1;
        if (!taken) {
            waiting = std::move(c);
            break;
        }
        ASSERT_EQ(c->Next(), kGreeting) << server.m_stderr.data();
        greeted.push_back(std::move(c));
        // The last accepted client filled the server, so one more connects to be the one that
        // waits.
        if (said.hasMatch()) {
            waiting = std::make_unique<TestClient>(port);
            ASSERT_TRUE(waiting->connected());
        }
    }
    // More than ten clients must fit under the limit, besides alice and bob.
    ASSERT_GT(greeted.size(), 10u);

    // The clients it has are served meanwhile.
    alice.Send(request::ForwardToUser("bob", "still here"));
    EXPECT_EQ(bob.Next(), "<FORWARD><MAN>alice</MAN><MSG>still here</MSG></FORWARD>");
    // The first greeted client can still register while the server is full.
    greeted.front()->Send(request::Registration("carol", "pw", "", ""));
    EXPECT_EQ(greeted.front()->Next(), kSucceed);

    // Enough go for the server's reserve and one connection; the one waiting is greeted.
    for (int i = 1; i <= ChatServer::kReservedDescriptors + 1; ++i)
        greeted[i]->Abort();
    EXPECT_EQ(waiting->Next(), kGreeting);
    // It tried again when connections closed and once a second, not in a loop: a server
    // that spins makes thousands of attempts a second.
    static const QRegularExpression again("accepting connections again \\((\\d+) attempts");
    // The log reports how many attempts it took to accept again. Fewer than 100 shows the retries
    // were driven by closes and a timer, not a busy loop.
    const QRegularExpressionMatch match = again.match(QString::fromUtf8(server.m_stderr));
    ASSERT_TRUE(match.hasMatch()) << server.m_stderr.data();
    EXPECT_LT(match.captured(1).toInt(), 100) << server.m_stderr.data();

    server.m_process.terminate();
    ASSERT_TRUE(server.WaitExit());
    EXPECT_EQ(server.m_process.exitCode(), 0);
}

// SIGHUP leaves the clients alone (it reads the configuration again); SIGTERM and SIGINT tell every
// client "Server Logout." and end the server cleanly.
TEST(ServerProgram, HangupKeepsServingAndTermOrInterruptLogEverybodyOut) {
    struct Case {
        const char* name;
        int signal;
    };
    // Both signals go through the same steps, and the test differs only in which one ends the
    // server.
    for (const Case& c : {Case{"SIGTERM", SIGTERM}, Case{"SIGINT", SIGINT}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ServerProcess server;
        const quint16 port = server.Start(dir.filePath("accounts.db"));
        ASSERT_NE(port, 0) << server.m_stderr.data();
        TestClient alice(port);
        ASSERT_EQ(alice.Next(), kGreeting);
        alice.account = "alice";
        alice.AutoAck();
        alice.Send(request::Registration("alice", "pw", "", ""));
        ASSERT_EQ(alice.Next(), kSucceed);

        const pid_t pid = pid_t(server.m_process.processId());
        // SIGHUP is sent with kill, because QProcess offers only SIGTERM and SIGKILL.
        ASSERT_EQ(::kill(pid, SIGHUP), 0);
        // The wait's result is ignored, because the assertions below tell a reread apart from an
        // exit.
        WaitUntil([&] {
            return server.m_stderr.contains("SIGHUP") ||
                   server.m_process.state() != QProcess::Running;
        });
        ASSERT_EQ(server.m_process.state(), QProcess::Running) << server.m_stderr.data();
        EXPECT_TRUE(server.m_stderr.contains("SIGHUP: read")) << server.m_stderr.data();
        // After the barrier alice's queue is still empty, so the hangup sent her nothing.
        alice.Barrier();
        EXPECT_TRUE(alice.queue().empty());

        ASSERT_EQ(::kill(pid, c.signal), 0);
        EXPECT_EQ(alice.Next(), kLogout);
        EXPECT_TRUE(alice.WaitClosed());
        ASSERT_TRUE(server.WaitExit());
        EXPECT_EQ(server.m_process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(server.m_process.exitCode(), 0) << server.m_stderr.data();
        // The log names the signal that ended the server.
        EXPECT_TRUE(server.m_stderr.contains(QByteArray(c.name) + ": shutting down"))
            << server.m_stderr.data();
    }
}

TEST(ServerProgram, ConsoleOnStdin) {
    QTemporaryDir dir;
    ServerProcess server;
    const quint16 port = server.Start(dir.filePath("accounts.db"));
    ASSERT_NE(port, 0) << server.m_stderr.data();
    TestClient alice(port);
    ASSERT_EQ(alice.Next(), kGreeting);
    alice.AutoAck();
    alice.Send(request::Registration("alice", "pw", "Al", "al@example.org"));
    ASSERT_EQ(alice.Next(), kSucceed);

    // Two console commands arrive in one write, one per line.
    server.m_process.write("say hello from the console\nwho\n");
    EXPECT_EQ(alice.Next(),
              "<BROADCAST><MAN>Server</MAN><MSG>hello from the console</MSG></BROADCAST>");
    // The "who" command prints each logged-in user's account, nickname, e-mail and address.
    EXPECT_TRUE(
        server.WaitStdout("\"alice\" nickname \"Al\" e-mail \"al@example.org\" from 127.0.0.1:"))
        << server.m_stdout.data();
    server.m_process.write("kick alice\n");
    // A kick sends the client this line, and then the server closes the connection.
    EXPECT_EQ(alice.Next(), "<KILL></KILL>");
    EXPECT_TRUE(alice.WaitClosed());
    server.m_process.write("shutdown\n");
    ASSERT_TRUE(server.WaitExit());
    EXPECT_EQ(server.m_process.exitCode(), 0);
    // Standard output holds the kick and then the shutdown, in the order the commands were given.
    EXPECT_TRUE(server.m_stdout.contains("kicked \"alice\"\nshutting down\n"))
        << server.m_stdout.data();
}

TEST(ServerProgram, DefaultDatabaseIsCreatedUnderXdgDataHome) {
    QTemporaryDir dir;
    const QString dataHome = dir.filePath("data");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Only the child sees this XDG_DATA_HOME, and Start with no path lets the server pick its
    // default database.
    env.insert("XDG_DATA_HOME", dataHome);
    ServerProcess server;
    server.m_process.setProcessEnvironment(env);
    ASSERT_NE(server.Start({}), 0) << server.m_stderr.data();
    const QFileInfo folder(dataHome + "/chat-server");
    EXPECT_TRUE(QFileInfo(dataHome + "/chat-server/accounts.db").isFile());
    // The new folder can't be read by group or others, and others can't enter it.
    EXPECT_EQ(folder.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther), 0);
    server.m_process.terminate();
    EXPECT_TRUE(server.WaitExit());
}

TEST(ServerProgram, DefaultDatabasePath) {
    // The test changes this process's own environment, so it saves the value to restore it for the
    // tests that follow.
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", "/srv/data");
    EXPECT_EQ(DefaultDatabasePath(), "/srv/data/chat-server/accounts.db");
    // A relative XDG_DATA_HOME is treated as if it were unset, and the path falls back to the home
    // folder.
    qputenv("XDG_DATA_HOME", "relative/is/ignored");
    EXPECT_EQ(DefaultDatabasePath(), QDir::homePath() + "/.local/share/chat-server/accounts.db");
    qunsetenv("XDG_DATA_HOME");
    EXPECT_EQ(DefaultDatabasePath(), QDir::homePath() + "/.local/share/chat-server/accounts.db");
    // isNull tells an unset variable from one that was set but empty. A variable that was unset
    // before the test stays unset after it.
    if (!saved.isNull())
        qputenv("XDG_DATA_HOME", saved);
}

TEST(ServerProgram, OptionValues) {
    // Values are given both as --name=value and as --name value. An IPv6 address goes in brackets
    // before its port.
    const ParsedOptions parsed = ParseServerOptions(
        {"--listen=[::1]:2000", "--db", "x.db", "--hash-cost=moderate", "--hash-threads", "3"});
    ASSERT_TRUE(parsed.error.isEmpty()) << parsed.error.toStdString();
    EXPECT_EQ(parsed.config.address, QHostAddress::LocalHostIPv6);
    EXPECT_EQ(parsed.config.port, 2000);
    EXPECT_EQ(parsed.config.databasePath, "x.db");
    EXPECT_EQ(parsed.config.hashCost, HashCost::Moderate);
    EXPECT_EQ(parsed.config.hashThreads, 3);
    // With no options, the server listens on localhost port 10000 at interactive hash cost and
    // uses the default database path.
    const ParsedOptions defaults = ParseServerOptions({});
    EXPECT_EQ(defaults.config.address, QHostAddress::LocalHost);
    EXPECT_EQ(defaults.config.port, 10000);
    EXPECT_EQ(defaults.config.hashCost, HashCost::Interactive);
    EXPECT_EQ(defaults.config.databasePath, DefaultDatabasePath());
}

}  // namespace
