// The account store and password hashing: what is kept, how it is compared, and that no
// password is ever stored in clear.
#include "PasswordHasher.h"
#include "PostgresAccountStore.h"
#include "PostgresProcess.h"
#include "SqliteAccountStore.h"
#include "TestClient.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string_view>

#include <sys/stat.h>

using namespace chat::server;
using chat::testing::PostgresProcess;
using chat::testing::WaitUntil;

namespace {

// The stores that keep the accounts, each through the same cases: an SQLite file, and a
// fresh database of a PostgreSQL server that the test starts (one for all the cases).
class ServerAccountStores : public ::testing::TestWithParam<const char*> {
protected:
    // The one PostgreSQL server is shared by every case and stopped only after all of them have
    // run.
    static void TearDownTestSuite() { s_postgres.reset(); }

    // A new, empty store of the kind under test; null (the test failed) when it cannot
    // be had.
    std::unique_ptr<AccountStore> NewStore() {
        // SQLite needs no server: each call opens a new in-memory database.
        if (std::string_view(GetParam()) == "SQLite") {
            auto store = std::make_unique<SqliteAccountStore>();
            EXPECT_TRUE(store->Open(":memory:")) << store->lastError();
            return store;
        }
        // The server is started lazily, on the first PostgreSQL case, and is then kept in
        // s_postgres for the rest.
        if (!s_postgres) {
            s_postgres = std::make_unique<PostgresProcess>();
            EXPECT_TRUE(s_postgres->Start()) << s_postgres->error().toStdString();
        }
        // Each store gets its own database, named store1, store2 and so on, so no case sees
        // another case's accounts.
        const QString database = QStringLiteral("store%1").arg(++s_databases);
        EXPECT_TRUE(s_postgres->CreateDatabase(database)) << s_postgres->error().toStdString();
        auto store = std::make_unique<PostgresAccountStore>();
        if (!store->Open(s_postgres->Url(database).toStdString())) {
            ADD_FAILURE() << store->lastError();
            return nullptr;
        }
        return store;
    }

    // Shared across the cases: the running server, and a counter that numbers its databases.
    static std::unique_ptr<PostgresProcess> s_postgres;
    static int s_databases;
};

std::unique_ptr<PostgresProcess> ServerAccountStores::s_postgres;
int ServerAccountStores::s_databases = 0;

INSTANTIATE_TEST_SUITE_P(Backends, ServerAccountStores, ::testing::Values("SQLite", "PostgreSQL"),
                         [](const auto& info) { return std::string(info.param); });

// Names are compared as bytes. "Alice" is a new account beside "alice". A prefix, a trailing
// space, or a Big5 name that differs only in its last byte finds nothing.
TEST_P(ServerAccountStores, CreateFindAndUpdateCompareNamesByteForByte) {
    const std::unique_ptr<AccountStore> owned = NewStore();
    ASSERT_TRUE(owned);
    AccountStore& store = *owned;
    const std::string ming = "\xa4\x70\xa9\xfa";  // 小明
    EXPECT_EQ(store.Create({ming, "h1", "", ""}), AccountStore::CreateResult::Created);
    EXPECT_EQ(store.Create({"alice", "h2", "Al", "a@x"}), AccountStore::CreateResult::Created);
    EXPECT_EQ(store.Create({"alice", "h3", "", ""}), AccountStore::CreateResult::Taken);
    EXPECT_EQ(store.Create({"Alice", "h4", "", ""}), AccountStore::CreateResult::Created);
    EXPECT_FALSE(store.Find("\xa4\x70\xa9\xfb"));
    EXPECT_FALSE(store.Find("alic"));
    EXPECT_FALSE(store.Find("alice "));
    // Misses are not failures: findFailed stays false after lookups that found nothing.
    EXPECT_FALSE(store.findFailed());
    // Bytes that are no text in any encoding, and a zero byte, are kept as they are.
    const std::string odd = std::string("\xff\x00\x80z", 4);
    // The string is built with an explicit length of 4, so the zero byte is part of it rather than
    // its end.
    EXPECT_EQ(store.Create({odd, "h6", odd, odd}), AccountStore::CreateResult::Created);
    ASSERT_TRUE(store.Find(odd));
    EXPECT_EQ(store.Find(odd)->nickname, odd);
    EXPECT_EQ(store.Find(odd)->mail, odd);

    // An empty nickname is a valid update. An update for an unknown name returns false.
    EXPECT_TRUE(store.SetNickname("alice", ""));
    EXPECT_TRUE(store.SetMail("alice", "new@x"));
    EXPECT_TRUE(store.SetPasswordHash("alice", "h5"));
    EXPECT_FALSE(store.SetNickname("nobody", "n"));
    const auto alice = store.Find("alice");
    ASSERT_TRUE(alice);
    EXPECT_EQ(alice->passwordHash, "h5");
    EXPECT_EQ(alice->nickname, "");
    EXPECT_EQ(alice->mail, "new@x");
    // Updating alice must leave the other accounts as they were.
    ASSERT_TRUE(store.Find(ming));
    EXPECT_EQ(store.Find(ming)->passwordHash, "h1");
}

// Writes one account to a real file, then checks three things: the file's mode, that the password
// bytes appear nowhere in it, and that a reopened store verifies the kept hash. The inner scope
// closes the store before the file is inspected.
TEST(ServerAccountStore, FileIsPrivateAndHoldsOnlyASlowHash) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("accounts.db").toStdString();
    const std::string password = "hunter2-correct-horse";
    {
        SqliteAccountStore store;
        ASSERT_TRUE(store.Open(path)) << store.lastError();
        const std::string hash = HashPassword(password, HashCost::Min);
        // rfind with position 0 can only match at the start, so this checks that the hash begins
        // with the Argon2id prefix.
        EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u) << hash;
        ASSERT_EQ(store.Create({"alice", hash, "", ""}), AccountStore::CreateResult::Created);
    }
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // Masking with 0777 keeps only the permission bits: read and write for the owner, nothing for
    // anyone else.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains(password.c_str()));

    SqliteAccountStore reopened;
    ASSERT_TRUE(reopened.Open(path));
    const auto alice = reopened.Find("alice");
    ASSERT_TRUE(alice);
    EXPECT_TRUE(VerifyPassword(alice->passwordHash, password));
    EXPECT_FALSE(VerifyPassword(alice->passwordHash, password + "x"));
}

TEST(ServerAccountStore, OpenFailsClearly) {
    SqliteAccountStore store;
    // The error text must name the path. Find and Create on the store that failed to open give
    // nothing and Failed.
    EXPECT_FALSE(store.Open("/nonexistent-folder/accounts.db"));
    EXPECT_NE(store.lastError().find("/nonexistent-folder/accounts.db"), std::string::npos);
    EXPECT_FALSE(store.Find("alice"));
    EXPECT_EQ(store.Create({"alice", "h", "", ""}), AccountStore::CreateResult::Failed);
}

TEST(ServerPasswordHash, VerifyAcceptsOnlyTheRightPassword) {
    ASSERT_TRUE(InitialisePasswordHashing());
    // The default cost for real, once; a hash keeps its own cost and salt.
    const std::string interactive = HashPassword("pw", HashCost::Interactive);
    const std::string min1 = HashPassword("pw", HashCost::Min);
    const std::string min2 = HashPassword("pw", HashCost::Min);
    EXPECT_NE(min1, min2);  // salted
    for (const std::string& hash : {interactive, min1, min2}) {
        EXPECT_TRUE(VerifyPassword(hash, "pw")) << hash;
        EXPECT_FALSE(VerifyPassword(hash, "pW")) << hash;
        EXPECT_FALSE(VerifyPassword(hash, "")) << hash;
    }
    // A hash that is empty, a clear password, or 500 '$' characters never verifies.
    EXPECT_FALSE(VerifyPassword("", "pw"));
    EXPECT_FALSE(VerifyPassword("pw", "pw"));  // a clear password is not a hash
    EXPECT_FALSE(VerifyPassword(std::string(500, '$'), "pw"));
}

TEST(ServerPasswordHash, CostNames) {
    EXPECT_EQ(ParseHashCost("interactive"), HashCost::Interactive);
    EXPECT_EQ(ParseHashCost("moderate"), HashCost::Moderate);
    EXPECT_EQ(ParseHashCost("min"), HashCost::Min);
    // Only the exact lowercase names parse. A different case, an unknown name and a trailing space
    // are all refused.
    for (const char* bad : {"", "Interactive", "max", "min "})
        EXPECT_FALSE(ParseHashCost(bad)) << bad;
}

TEST(ServerPasswordHash, PoolAnswersLaterOnTheCallersThread) {
    // Hash and Verify return at once and deliver their result later through the callback. The
    // lambdas capture locals by reference, so the test must wait for each callback before those
    // locals go out of scope.
    ThreadPoolHasher hasher(HashCost::Min, 2);
    std::string hash;
    bool hashed = false, verified = false, matches = false;
    const auto* const caller = QThread::currentThread();
    hasher.Hash("pw", [&](std::string h) {
        EXPECT_EQ(QThread::currentThread(), caller);
        hash = std::move(h);
        hashed = true;
    });
    // Still false right after the call, so the callback did not run inside Hash.
    EXPECT_FALSE(hashed);
    ASSERT_TRUE(WaitUntil([&] { return hashed; }));
    hasher.Verify(hash, "pw", [&](bool ok) {
        EXPECT_EQ(QThread::currentThread(), caller);
        matches = ok;
        verified = true;
    });
    EXPECT_FALSE(verified);
    ASSERT_TRUE(WaitUntil([&] { return verified; }));
    EXPECT_TRUE(matches);
}

}  // namespace
