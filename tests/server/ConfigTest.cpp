// The configuration file of chat-server: its lines, its errors, and the command line over
// it; then the real program started with one.
#include "Protocol.h"
#include "ServerOptions.h"
#include "ServerProcess.h"
#include "TestClient.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace chat;
using namespace chat::server;
using namespace chat::server::test;

namespace {

// Writes the bytes to `name` in the temporary folder and returns the full path, or an empty string
// when the file cannot be opened or fewer bytes than given are written.
QString WriteFile(const QTemporaryDir& dir, const char* name, const QByteArray& text) {
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return {};
    return path;
}

// Good files: what each line sets.
TEST(ServerConfig, LinesThatSetValues) {
    // One file text and the values it must leave; only the port, hash threads, hash cost and
    // database are compared, so any other key in a text goes unchecked here.
    struct Case {
        const char* name;
        QByteArray text;
        quint16 port;
        int hashThreads;
        HashCost cost;
        const char* db;  // nullptr: the default
    };
    // The empty file gives the defaults, port kDefaultPort, 2 threads and the interactive cost,
    // because the text is applied over what an empty command line sets. In "no spaces, CRLF, no
    // last newline", hash-threads=5 and listen=[::1]:7 must give 5 threads and port 7: the \r is
    // not kept in the value, the address may be bracketed IPv6, and a last line without a newline
    // still counts.
    const Case cases[] = {
        {"empty file", "", kDefaultPort, 2, HashCost::Interactive, nullptr},
        {"comments and blank lines", "# a comment\n\n   # indented\n\t\n", kDefaultPort, 2,
         HashCost::Interactive, nullptr},
        {"every key",
         "listen = 127.0.0.1:2000\ndb = /srv/a.db\nhash-cost = min\nhash-threads = 3\n", 2000, 3,
         HashCost::Min, "/srv/a.db"},
        {"no spaces, CRLF, no last newline", "hash-threads=5\r\nlisten=[::1]:7", 7, 5,
         HashCost::Interactive, nullptr},
        {"the last of a key wins", "hash-threads = 3\nhash-threads = 4\n", kDefaultPort, 4,
         HashCost::Interactive, nullptr},
        {"a # inside a value is kept", "db = /srv/a#b.db\n", kDefaultPort, 2, HashCost::Interactive,
         "/srv/a#b.db"},
        {"an = inside a value is kept", "db = /srv/a=b.db\n", kDefaultPort, 2,
         HashCost::Interactive, "/srv/a=b.db"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from fresh options of an empty command line, so one case's keys cannot
        // carry into the next.
        ParsedOptions options = ParseServerOptions({});
        // An empty string means the text was applied; ASSERT returns from the whole test, so the
        // first rejected text ends it.
        ASSERT_EQ(ApplyConfigText(c.text, "x.conf", options), QString());
        EXPECT_EQ(options.config.port, c.port);
        EXPECT_EQ(options.config.hashThreads, c.hashThreads);
        EXPECT_EQ(options.config.hashCost, c.cost);
        // The path falls back to DefaultDatabasePath(), and defaultDatabase stays true only when
        // no db line was read.
        EXPECT_EQ(options.config.databasePath, c.db ? QString(c.db) : DefaultDatabasePath());
        EXPECT_EQ(options.defaultDatabase, c.db == nullptr);
    }
}

// Bad files: the error names the file and the line, and says what is wrong.
TEST(ServerConfig, BadLinesNameTheFileAndLine) {
    struct Case {
        const char* name;
        QByteArray text;
        const char* error;
    };
    const Case cases[] = {
        {"unknown key", "# fine\nlisten = 127.0.0.1:1\nport = 5\n",
         "x.conf:3: unknown key \"port\""},
        {"option spelling is no key", "--listen = 127.0.0.1:1\n",
         "x.conf:1: unknown key \"--listen\""},
        {"no equals sign", "\nhash-threads 4\n", "x.conf:2: \"hash-threads 4\" is not KEY = VALUE"},
        {"no key", "= 4\n", "x.conf:1: unknown key \"\""},
        {"bad listen", "listen = 10000\n", "x.conf:1: listen wants ADDRESS:PORT"},
        {"bad port", "listen = 127.0.0.1:65536\n", "x.conf:1: listen wants ADDRESS:PORT"},
        {"bad cost", "hash-cost = max\n", "x.conf:1: hash-cost wants interactive, moderate or min"},
        {"threads not a number", "hash-threads = four\n",
         "x.conf:1: hash-threads wants a number from 1 to 64"},
        {"threads with junk after", "hash-threads = 4 # four\n",
         "x.conf:1: hash-threads wants a number from 1 to 64, not \"4 # four\""},
        {"too many threads", "hash-threads = 65\n",
         "x.conf:1: hash-threads wants a number from 1 to 64"},
        {"empty db", "db =\n", "x.conf:1: db wants a file name"},
        {"negative limit", "max-connections = -1\n",
         "x.conf:1: max-connections wants a number from 0 to"},
        {"lockout of nothing", "login-lockout = 0\n",
         "x.conf:1: login-lockout wants a number from 1 to 86400"},
        {"timeout over a day", "login-timeout = 86401\n",
         "x.conf:1: login-timeout wants a number from 0 to 86400"},
        {"bad level", "log-level = verbose\n",
         "x.conf:1: log-level wants error, warning, info or debug"},
        {"empty control socket", "control-socket =\n",
         "x.conf:1: control-socket wants a path, or none"},
        {"accounts not in PostgreSQL", "accounts = /srv/accounts.db\n",
         "x.conf:1: accounts wants a PostgreSQL URL"},
        {"cluster not in Redis", "cluster = postgresql://127.0.0.1/chat\n",
         "x.conf:1: cluster wants redis://HOST:PORT"},
        {"cluster without a host", "cluster = redis://:6379\n",
         "x.conf:1: cluster wants redis://HOST:PORT"},
        {"cluster with a bad port", "cluster = redis://127.0.0.1:99999\n",
         "x.conf:1: cluster wants redis://HOST:PORT"},
        {"node name with a space", "node-name = node one\n", "x.conf:1: node-name wants 1 to 64"},
        {"node name with a colon", "node-name = a:b\n", "x.conf:1: node-name wants 1 to 64"},
        {"empty node name", "node-name =\n", "x.conf:1: node-name wants 1 to 64"},
        {"a copy in a file", "copy-accounts = /srv/accounts.db\n",
         "x.conf:1: \"copy-accounts\" is an option of the command line only"},
        {"config in a file", "config = /etc/other.conf\n",
         "x.conf:1: \"config\" is an option of the command line only"},
        {"zero byte", QByteArray("hash-threads = 4\0\n", 18), "x.conf:1: a zero byte"},
        {"not UTF-8", "db = /srv/\xff.db\n", "x.conf:1: not UTF-8 text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParsedOptions options = ParseServerOptions({});
        const QString error = ApplyConfigText(c.text, "x.conf", options);
        // Every expected error is non-empty and an accepted text returns an empty string, so a bad
        // line that is wrongly accepted fails this check too.
        EXPECT_TRUE(error.startsWith(QString::fromUtf8(c.error))) << error.toStdString();
    }
}

// The file is read first, the command line goes over it, whichever order they come in.
TEST(ServerConfig, CommandLineWinsOverTheFile) {
    QTemporaryDir dir;
    const QString file = WriteFile(
        dir, "a.conf", "listen = 127.0.0.1:2000\nhash-threads = 3\nhash-cost = moderate\n");
    // An empty path means the file was not written, and the cases below would then hand --config
    // an empty value.
    ASSERT_FALSE(file.isEmpty());
    struct Case {
        const char* name;
        QStringList arguments;
        quint16 port;
        int hashThreads;
        HashCost cost;
        bool defaultDatabase;
    };
    // The file sets port 2000, 3 threads and the moderate cost and has no db line, so
    // defaultDatabase is true unless --db is given. In "option before --config" the command line's
    // 7 threads and port 9 still win though --config comes last, while the cost, set only in the
    // file, stays moderate.
    const Case cases[] = {
        {"file alone", {"--config", file}, 2000, 3, HashCost::Moderate, true},
        {"option after --config",
         {"--config", file, "--hash-threads", "7"},
         2000,
         7,
         HashCost::Moderate,
         true},
        {"option before --config",
         {"--hash-threads=7", "--listen=127.0.0.1:9", "--config=" + file},
         9,
         7,
         HashCost::Moderate,
         true},
        {"db on the command line",
         {"--config", file, "--db", "x.db"},
         2000,
         3,
         HashCost::Moderate,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ParsedOptions options = LoadServerOptions(c.arguments);
        ASSERT_TRUE(options.error.isEmpty()) << options.error.toStdString();
        EXPECT_EQ(options.config.port, c.port);
        EXPECT_EQ(options.config.hashThreads, c.hashThreads);
        EXPECT_EQ(options.config.hashCost, c.cost);
        EXPECT_EQ(options.defaultDatabase, c.defaultDatabase);
    }
}

TEST(ServerConfig, FilesThatCannotBeRead) {
    QTemporaryDir dir;
    const QString unreadable = WriteFile(dir, "secret.conf", "hash-threads = 3\n");
    // Only the owner's write bit is left, so an ordinary user cannot open the file for reading.
    ASSERT_TRUE(QFile::setPermissions(unreadable, QFile::WriteOwner));
    const bool root = QFile(unreadable).open(QIODevice::ReadOnly);  // root reads it anyway
    struct Case {
        const char* name;
        QStringList arguments;
        QString error;
    };
    // Errors are matched as prefixes: for the missing file only "cannot read PATH" is fixed,
    // whatever follows. --config= with an empty value and a --config with nothing after it get
    // different errors.
    std::vector<Case> cases = {
        {"missing file given",
         {"--config", dir.filePath("none.conf")},
         "cannot read " + dir.filePath("none.conf")},
        {"a folder", {"--config", dir.path()}, "cannot read " + dir.path() + ": it is a folder"},
        {"empty name", {"--config="}, "--config wants a file name"},
        {"no name", {"--config"}, "--config needs a value"},
    };
    // The unreadable case is added only when the test's own open failed; a process that can read
    // the file would load it and report no error.
    if (!root)
        cases.push_back({"unreadable", {"--config", unreadable}, "cannot read " + unreadable});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ParsedOptions options = LoadServerOptions(c.arguments);
        EXPECT_TRUE(options.error.startsWith(c.error)) << options.error.toStdString();
    }
}

// The real program: started with a file that sets its database and threads; with a bad
// file it says where and exits 2, as for a bad command line.
TEST(ServerConfig, TheProgramReadsItsFile) {
    QTemporaryDir dir;
    const QString db = dir.filePath("from-config.db");
    // The file sets the database to a path in the temporary folder, the interactive cost and port
    // 1; the path goes in as UTF-8 bytes, since other text is refused.
    const QString file = WriteFile(dir, "chat-server.conf",
                                   "# test server\ndb = " + db.toUtf8() +
                                       "\nhash-cost = interactive\nlisten = 127.0.0.1:1\n");
    ServerProcess server;
    // The command line's --listen 127.0.0.1:0 and --hash-cost min win over the file's.
    const quint16 port = server.Start({}, {"--config", file});
    // A port of 0 means the server did not come up; its standard error is shown with the failure.
    ASSERT_NE(port, 0) << server.m_stderr.data();
    // The startup line shows both sources applied at once: the database path from the file and the
    // min cost from the command line.
    EXPECT_TRUE(server.m_stderr.contains("accounts in " + db.toUtf8() + ", password hash cost min"))
        << server.m_stderr.data();
    TestClient alice(port);
    ASSERT_EQ(alice.Next(), "<STATUS>Socket Accept. Login Please.</STATUS>");
    alice.Send(request::Registration("alice", "pw", "", ""));
    EXPECT_EQ(alice.Next(), "<STATUS>Login Succeed.</STATUS>");
    // The registration stores the account, so the database must now exist at the path the file
    // named.
    EXPECT_TRUE(QFile::exists(db));
    server.m_process.terminate();
    ASSERT_TRUE(server.WaitExit());
    // After terminate() the server must stop in order and exit 0.
    EXPECT_EQ(server.m_process.exitCode(), 0);

    struct Case {
        const char* name;
        QByteArray text;
        const char* error;
    };
    const Case cases[] = {
        {"unknown key", "\n\nlisten-to = 127.0.0.1:0\n", "bad.conf:3: unknown key \"listen-to\""},
        {"bad value", "hash-threads = 0\n", "bad.conf:1: hash-threads wants a number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case writes bad.conf again; opening it write-only replaces the earlier text.
        const QString bad = WriteFile(dir, "bad.conf", c.text);
        ServerProcess refused;
        // Started directly rather than through Start, since the server is expected to exit, not to
        // listen; a valid --db on the command line does not save a bad file.
        refused.m_process.start(kServerProgram, {"--config", bad, "--db", dir.filePath("b.db")});
        ASSERT_TRUE(refused.WaitExit());
        EXPECT_EQ(refused.m_process.exitCode(), 2);
        EXPECT_TRUE(refused.m_stderr.contains(c.error)) << refused.m_stderr.data();
        // The database named on the command line is never created, so the file is refused before
        // any store is opened.
        EXPECT_FALSE(QFile::exists(dir.filePath("b.db")));
    }
}

}  // namespace
