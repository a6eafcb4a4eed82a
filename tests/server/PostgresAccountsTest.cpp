// The accounts in PostgreSQL: the schema the program sets up and migrates, the copy of an
// SQLite file's accounts, and the database going away and coming back under a running
// chat-server with chat-cli clients. (The cases every store shares are in AccountsTest.)
#include "CliProcess.h"
#include "PasswordHasher.h"
#include "PostgresAccountStore.h"
#include "PostgresProcess.h"
#include "RunProgram.h"
#include "ServerProcess.h"
#include "SqliteAccountStore.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

using namespace chat::server;
using chat::server::test::kServerProgram;
using chat::server::test::ServerProcess;
using chat::testing::CliProcess;
using chat::testing::PostgresProcess;
using chat::testing::ProgramRun;
using chat::testing::RunProgram;

namespace {

// Each test gets a PostgreSQL server of its own, started in SetUp, and a temporary directory for
// SQLite files; both go away with the fixture when the test ends.
class PostgresAccountsTest : public ::testing::Test {
protected:
    // A failed start stops the test here and reports the process's own error text, so no test body
    // runs without a database.
    void SetUp() override { ASSERT_TRUE(m_postgres.Start()) << m_postgres.error().toStdString(); }

    // Builds the connection URL for one database of this test's server. Most tests use the default
    // "chat"; the race test passes the databases it creates for each round.
    std::string Url(const QString& database = "chat") const {
        return m_postgres.Url(database).toStdString();
    }

    PostgresProcess m_postgres;
    QTemporaryDir m_dir;
};

// The first store sits in a block so that it is gone before psql reads schema_version and a second
// store opens the same database.
TEST_F(PostgresAccountsTest, AnEmptyDatabaseIsSetUpAndAMigratedOneKept) {
    {
        PostgresAccountStore store;
        ASSERT_TRUE(store.Open(Url())) << store.lastError();
        ASSERT_EQ(store.Create({"alice", "h1", "Al", "a@x"}), AccountStore::CreateResult::Created);
    }
    // After the first Open, schema_version holds the version this program knows.
    EXPECT_EQ(m_postgres.Psql("SELECT version FROM schema_version").trimmed(),
              QString::number(PostgresAccountStore::SchemaVersion()));
    // Opened again, nothing is migrated twice and nothing is lost.
    PostgresAccountStore again;
    ASSERT_TRUE(again.Open(Url())) << again.lastError();
    ASSERT_TRUE(again.Find("alice"));
    EXPECT_EQ(again.Find("alice")->nickname, "Al");
    // A single row shows that the second Open found the schema current and added no migration of
    // its own.
    EXPECT_EQ(m_postgres.Psql("SELECT count(*) FROM schema_version").trimmed(), "1");
}

TEST_F(PostgresAccountsTest, NodesStartingAtOnceSetTheSchemaUpOnce) {
    // Each opens its own connection at the same moment: without the lock, two would try to
    // create the same tables and one would fail.
    constexpr int kNodes = 3;
    for (int round = 0; round < 3; ++round) {
        // Each round gets a fresh, empty database, so all three nodes race to set up the same
        // schema from nothing.
        const QString database = QStringLiteral("race%1").arg(round);
        ASSERT_TRUE(m_postgres.CreateDatabase(database)) << m_postgres.error().toStdString();
        // The vector is sized before any thread starts. Each thread writes only its own slot `i`,
        // so no two threads touch the same string.
        std::vector<std::string> errors(kNodes);
        std::vector<std::thread> nodes;
        for (int i = 0; i < kNodes; ++i)
            nodes.emplace_back([&, i, url = Url(database)] {
                PostgresAccountStore store;
                if (!store.Open(url))
                    errors[std::size_t(i)] = store.lastError();
            });
        // Every thread is joined before `errors` is read, so all three Open calls have finished.
        for (std::thread& node : nodes)
            node.join();
        for (const std::string& error : errors)
            EXPECT_EQ(error, "") << "round " << round;
        // One row, though three stores opened at once, means the schema was set up exactly once.
        EXPECT_EQ(m_postgres.Psql("SELECT count(*) FROM schema_version", database).trimmed(), "1");
    }
}

TEST_F(PostgresAccountsTest, ADatabaseOfANewerProgramIsLeftAlone) {
    // This is one version above what the program knows, as a newer program would have written it.
    const QString later = QString::number(PostgresAccountStore::SchemaVersion() + 1);
    // Both statements print nothing when they succeed, so any output from psql fails the
    // assertion.
    ASSERT_EQ(m_postgres.Psql("CREATE TABLE schema_version (version INTEGER NOT NULL);"
                              "INSERT INTO schema_version VALUES (" +
                              later + ")"),
              "")
        << m_postgres.error().toStdString();
    PostgresAccountStore store;
    // Open refuses the database, and the check below shows it created no accounts table in it.
    EXPECT_FALSE(store.Open(Url()));
    EXPECT_NE(store.lastError().find("newer"), std::string::npos) << store.lastError();
    EXPECT_EQ(
        m_postgres.Psql("SELECT count(*) FROM pg_tables WHERE tablename = 'accounts'").trimmed(),
        "0");
}

TEST_F(PostgresAccountsTest, TheStoreFailsWhileTheDatabaseIsDownAndReconnectsAfter) {
    PostgresAccountStore store;
    ASSERT_TRUE(store.Open(Url())) << store.lastError();
    ASSERT_EQ(store.Create({"alice", "h1", "", ""}), AccountStore::CreateResult::Created);

    // The server stops under a store that is already open.
    ASSERT_TRUE(m_postgres.Stop());
    EXPECT_FALSE(store.Find("alice"));
    // A miss and a failure both make Find return nothing. findFailed tells them apart, here
    // reporting a failure.
    EXPECT_TRUE(store.findFailed());
    EXPECT_NE(store.lastError().find("cannot connect to PostgreSQL"), std::string::npos)
        << store.lastError();
    // Writes fail as well while the database is down.
    EXPECT_EQ(store.Create({"bob", "h2", "", ""}), AccountStore::CreateResult::Failed);
    EXPECT_FALSE(store.SetMail("alice", "a@x"));

    // The same server starts again, and the store reconnects by itself on the next call without
    // another Open.
    ASSERT_TRUE(m_postgres.Start()) << m_postgres.error().toStdString();
    ASSERT_TRUE(store.Find("alice")) << store.lastError();
    EXPECT_FALSE(store.findFailed());
    EXPECT_TRUE(store.SetMail("alice", "a@x")) << store.lastError();
    // Bob's account was not created while the database was down.
    EXPECT_FALSE(store.Find("bob"));
}

TEST_F(PostgresAccountsTest, OpeningAnUnreachableDatabaseFailsClearly) {
    // The port is read before the server stops, so the URL names a port where nothing listens any
    // more.
    const quint16 port = m_postgres.port();
    ASSERT_TRUE(m_postgres.Stop());
    PostgresAccountStore store;
    EXPECT_FALSE(store.Open("postgresql://chat@127.0.0.1:" + std::to_string(port) + "/chat"));
    EXPECT_NE(store.lastError().find("cannot connect to PostgreSQL"), std::string::npos)
        << store.lastError();
}

// chat-server --copy-accounts, the program itself.
ProgramRun Program(const QStringList& arguments) {
    // Runs chat-server itself with these arguments and a long limit for the run.
    return RunProgram(kServerProgram, arguments, 60000);
}

TEST_F(PostgresAccountsTest, CopyTakesTheAccountsOfAFileAndSkipsNamesThatExist) {
    const QString file = m_dir.filePath("accounts.db");
    const std::string ming = "\xa4\x70\xa9\xfa";  // 小明
    // The minimum cost keeps the test fast. VerifyPassword on the copy later proves the hash came
    // across unchanged.
    const std::string aliceHash = HashPassword("alice-pw", HashCost::Min);
    {
        SqliteAccountStore sqlite;
        ASSERT_TRUE(sqlite.Open(file.toStdString())) << sqlite.lastError();
        ASSERT_EQ(sqlite.Create({"alice", aliceHash, "Al", "a@x"}),
                  AccountStore::CreateResult::Created);
        ASSERT_EQ(sqlite.Create({ming, "h-ming", ming, ""}), AccountStore::CreateResult::Created);
        ASSERT_EQ(sqlite.Create({"bob", "h-bob-file", "", ""}),
                  AccountStore::CreateResult::Created);
    }
    {
        PostgresAccountStore target;
        ASSERT_TRUE(target.Open(Url())) << target.lastError();
        // Bob already exists in PostgreSQL with a different hash, so the copy must skip him rather
        // than overwrite him.
        ASSERT_EQ(target.Create({"bob", "h-bob-db", "", ""}), AccountStore::CreateResult::Created);
    }
    const QString url = m_postgres.Url();
    const ProgramRun run = Program({"--copy-accounts", file, "--accounts", url});
    EXPECT_EQ(run.status, 0) << run.err.data();
    // The two copied accounts are alice and the non-ASCII name; bob is reported as skipped.
    EXPECT_TRUE(run.out.contains("copied 2 accounts")) << run.out.data();
    EXPECT_TRUE(run.out.contains("skipped \"bob\"")) << run.out.data();

    PostgresAccountStore target;
    ASSERT_TRUE(target.Open(Url())) << target.lastError();
    const auto alice = target.Find("alice");
    ASSERT_TRUE(alice);
    EXPECT_TRUE(VerifyPassword(alice->passwordHash, "alice-pw"));
    EXPECT_EQ(alice->mail, "a@x");
    ASSERT_TRUE(target.Find(ming));
    EXPECT_EQ(target.Find(ming)->nickname, ming);
    EXPECT_EQ(target.Find("bob")->passwordHash, "h-bob-db") << "an existing account overwritten";

    // Copied again, every name exists: nothing is copied and nothing changes.
    const ProgramRun again = Program({"--copy-accounts", file, "--accounts", url});
    EXPECT_EQ(again.status, 0) << again.err.data();
    // The second run succeeds with nothing copied, because every name in the file now exists in
    // the target.
    EXPECT_TRUE(again.out.contains("copied 0 accounts")) << again.out.data();
}

TEST_F(PostgresAccountsTest, CopyRefusesWhatItCannotDo) {
    struct Case {
        const char* name;
        QStringList arguments;
        int status;
        const char* says;
    };
    const QString url = m_postgres.Url();
    // Status 1 means the run failed; status 2 means the command line was wrong. The third case has
    // no --copy-accounts at all, and its bad URL is still refused as a command-line error.
    const Case cases[] = {
        {"no such file",
         {"--copy-accounts", m_dir.filePath("missing.db"), "--accounts", url},
         1,
         "is not a file"},
        {"no database to copy into",
         {"--copy-accounts", m_dir.filePath("missing.db")},
         2,
         "--accounts"},
        {"not a PostgreSQL URL", {"--accounts", "mysql://x/y"}, 2, "wants a PostgreSQL URL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = Program(c.arguments);
        EXPECT_EQ(run.status, c.status);
        EXPECT_TRUE(run.err.contains(c.says)) << run.err.data();
    }
    // Trying to copy from a missing file must not create that file.
    EXPECT_FALSE(QFile::exists(m_dir.filePath("missing.db")));
}

// The database stops while users are logged in, and starts again; the server runs on.
TEST_F(PostgresAccountsTest, ServerRefusesLoginsWhileTheDatabaseIsDownAndTakesThemAfter) {
    ServerProcess server;
    // The server keeps its accounts in this test's PostgreSQL database.
    const quint16 port = server.Start({}, {"--accounts", m_postgres.Url()});
    ASSERT_NE(port, 0) << server.m_stderr.data();
    // Every client gets the server's port and a timeout of 20 on top of its own arguments.
    const auto cli = [&](QStringList arguments) {
        arguments << "--port" << QString::number(port) << "--timeout"
                  << "20";
        return std::make_unique<CliProcess>(arguments);
    };
    // A client counts as logged in only if a login event arrives and its "ok" field is true.
    const auto loggedIn = [](CliProcess& c) {
        const auto login = c.WaitForEvent("login");
        return login && (*login)["ok"].toBool();
    };
    auto alice = cli({"--register", "--account", "alice", "--password", "alice-pw"});
    ASSERT_TRUE(loggedIn(*alice)) << alice->Transcript();
    auto bob = cli({"--register", "--account", "bob", "--password", "bob-pw"});
    ASSERT_TRUE(loggedIn(*bob)) << bob->Transcript();
    // Bob registers and then quits, so his account exists but he is not logged in when the
    // database stops.
    bob->Line("/quit");
    ASSERT_EQ(bob->WaitForExit(), 0);
    auto carol = cli({"--register", "--account", "carol", "--password", "carol-pw"});
    ASSERT_TRUE(loggedIn(*carol)) << carol->Transcript();

    ASSERT_TRUE(m_postgres.Stop());
    // Logging in needs the accounts, so bob is refused while the database is down, and the server
    // logs why.
    auto refused = cli({"--account", "bob", "--password", "bob-pw"});
    EXPECT_FALSE(loggedIn(*refused)) << refused->Transcript();
    EXPECT_TRUE(server.m_stderr.contains("login refused for \"bob\": cannot read the accounts: "
                                         "cannot connect to PostgreSQL"))
        << server.m_stderr.data();
    // Those logged in before go on.
    alice->Line("/msg carol still here");
    // Alice and carol logged in earlier, and messages between them still go through without the
    // database.
    EXPECT_TRUE(carol->WaitFor([](const QJsonObject& e) {
        return e["event"] == "private-message" && e["from"] == "alice" && e["text"] == "still here";
    })) << carol->Transcript();

    ASSERT_TRUE(m_postgres.Start()) << m_postgres.error().toStdString();
    // After the restart, the same running server reads the accounts again and lets bob in.
    auto back = cli({"--account", "bob", "--password", "bob-pw"});
    EXPECT_TRUE(loggedIn(*back)) << back->Transcript() << server.m_stderr.data();
}

}  // namespace
