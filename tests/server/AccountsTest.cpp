// The account store and password hashing: what is kept, how it is compared, and that no
// password is ever stored in clear.
#include "AccountStore.h"
#include "PasswordHasher.h"
#include "TestClient.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace chat::server;
using chat::testing::WaitUntil;

namespace {

TEST(ServerAccountStore, CreateFindAndUpdateCompareNamesByteForByte) {
    AccountStore store;
    ASSERT_TRUE(store.Open(":memory:")) << store.lastError();
    const std::string ming = "\xa4\x70\xa9\xfa";  // 小明
    EXPECT_EQ(store.Create({ming, "h1", "", ""}), AccountStore::CreateResult::Created);
    EXPECT_EQ(store.Create({"alice", "h2", "Al", "a@x"}), AccountStore::CreateResult::Created);
    EXPECT_EQ(store.Create({"alice", "h3", "", ""}), AccountStore::CreateResult::Taken);
    EXPECT_EQ(store.Create({"Alice", "h4", "", ""}), AccountStore::CreateResult::Created);
    EXPECT_FALSE(store.Find("\xa4\x70\xa9\xfb"));
    EXPECT_FALSE(store.Find("alic"));

    EXPECT_TRUE(store.SetNickname("alice", ""));
    EXPECT_TRUE(store.SetMail("alice", "new@x"));
    EXPECT_TRUE(store.SetPasswordHash("alice", "h5"));
    EXPECT_FALSE(store.SetNickname("nobody", "n"));
    const auto alice = store.Find("alice");
    ASSERT_TRUE(alice);
    EXPECT_EQ(alice->passwordHash, "h5");
    EXPECT_EQ(alice->nickname, "");
    EXPECT_EQ(alice->mail, "new@x");
    ASSERT_TRUE(store.Find(ming));
    EXPECT_EQ(store.Find(ming)->passwordHash, "h1");
}

TEST(ServerAccountStore, FileIsPrivateAndHoldsOnlyASlowHash) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("accounts.db").toStdString();
    const std::string password = "hunter2-correct-horse";
    {
        AccountStore store;
        ASSERT_TRUE(store.Open(path)) << store.lastError();
        const std::string hash = HashPassword(password, HashCost::Min);
        EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u) << hash;
        ASSERT_EQ(store.Create({"alice", hash, "", ""}), AccountStore::CreateResult::Created);
    }
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains(password.c_str()));

    AccountStore reopened;
    ASSERT_TRUE(reopened.Open(path));
    const auto alice = reopened.Find("alice");
    ASSERT_TRUE(alice);
    EXPECT_TRUE(VerifyPassword(alice->passwordHash, password));
    EXPECT_FALSE(VerifyPassword(alice->passwordHash, password + "x"));
}

TEST(ServerAccountStore, OpenFailsClearly) {
    AccountStore store;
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
    EXPECT_FALSE(VerifyPassword("", "pw"));
    EXPECT_FALSE(VerifyPassword("pw", "pw"));  // a clear password is not a hash
    EXPECT_FALSE(VerifyPassword(std::string(500, '$'), "pw"));
}

TEST(ServerPasswordHash, CostNames) {
    EXPECT_EQ(ParseHashCost("interactive"), HashCost::Interactive);
    EXPECT_EQ(ParseHashCost("moderate"), HashCost::Moderate);
    EXPECT_EQ(ParseHashCost("min"), HashCost::Min);
    for (const char* bad : {"", "Interactive", "max", "min "})
        EXPECT_FALSE(ParseHashCost(bad)) << bad;
}

TEST(ServerPasswordHash, PoolAnswersLaterOnTheCallersThread) {
    ThreadPoolHasher hasher(HashCost::Min, 2);
    std::string hash;
    bool hashed = false, verified = false, matches = false;
    const auto* const caller = QThread::currentThread();
    hasher.Hash("pw", [&](std::string h) {
        EXPECT_EQ(QThread::currentThread(), caller);
        hash = std::move(h);
        hashed = true;
    });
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
