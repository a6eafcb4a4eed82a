// Changes of account data and registrations when the database cannot take them: a full
// disk, a database file removed or replaced while the server runs, a PostgreSQL server
// that stops. Nothing that was not
// stored is acknowledged as stored: the user is told, and the old data stays in force.
#include "Notices.h"
#include "PostgresProcess.h"
#include "ServerFixture.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace chat;
using namespace chat::server;
using namespace chat::server::test;

namespace {

std::string Notice(std::string_view text) {
    return "<BROADCAST><MAN>Server</MAN><MSG>" + std::string(text) + "</MSG></BROADCAST>";
}

// A small file system of its own for one test, so that it can be filled up.
class SmallFileSystem {
public:
    explicit SmallFileSystem(const QString& folder) : m_folder(QFile::encodeName(folder)) {
        if (::mount("chat-test", m_folder.constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                    "size=1m,mode=0700") != 0)
            m_error = std::strerror(errno);
    }
    ~SmallFileSystem() {
        if (m_error.empty())
            ::umount2(m_folder.constData(), MNT_DETACH);
    }
    const std::string& error() const { return m_error; }

    // Writes a file until the file system has no room left.
    bool Fill() {
        const QByteArray path = m_folder + "/filler";
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        const std::string chunk(64 * 1024, 'f');
        for (std::size_t size = chunk.size(); size > 0; size /= 2)
            while (::write(fd, chunk.data(), size) == ssize_t(size)) {
            }
        const bool full = errno == ENOSPC;
        ::close(fd);
        return full;
    }
    void Empty() { ::unlink((m_folder + "/filler").constData()); }

private:
    QByteArray m_folder;
    std::string m_error;
};

class ServerStorageTest : public ServerFixture {
protected:
    void SetUp() override {}  // each test starts its server where it wants its database

    // After the database has stopped taking writes: every change and a registration are
    // answered as not stored, the log says `why` for each, and nothing changed.
    void ExpectNothingStoredAndTheUserTold(TestClient& alice, const std::string& why) {
        alice.Send(request::EditPassword("new-pw"));
        EXPECT_EQ(alice.Next(), Notice(notice::kDataNotStored));
        alice.Send(request::EditNickname("Ally"));
        EXPECT_EQ(alice.Next(), Notice(notice::kNicknameAndMailNotStored));
        alice.Send(request::EditMail("ally@example.org"));
        EXPECT_EQ(alice.Next(), Notice(notice::kMailNotStored));
        TestClient& carol = Connect();
        carol.Send(request::Registration("carol", "pw", "", ""));
        EXPECT_EQ(carol.Next(), kError);
        alice.Barrier();
        EXPECT_TRUE(alice.queue().empty()) << alice.queue().front();
        ASSERT_EQ(core().Who().size(), 1u);
        EXPECT_EQ(core().Who()[0].nickname, "nick-alice");
        EXPECT_EQ(core().Who()[0].mail, "alice@example.org");
        for (const char* what : {"alice password not changed: ", "alice nickname not changed: ",
                                 "alice e-mail not changed: ", "login refused for \"carol\""}) {
            EXPECT_TRUE(std::any_of(m_log.begin(), m_log.end(),
                                    [&](const std::string& line) {
                                        return line.find(what) != std::string::npos &&
                                               line.find(why) != std::string::npos;
                                    }))
                << what << "..." << why;
        }
    }

    // The old password still logs alice in, the one she tried to set does not.
    void ExpectTheOldPasswordInForce(TestClient& alice) {
        alice.Send(request::Logout());
        ASSERT_TRUE(alice.WaitClosed());
        TestClient& again = Connect();
        again.account = "alice";
        again.AutoAck();
        again.Send(request::Login("alice", "new-pw"));
        EXPECT_EQ(again.Next(), kError);
        again.Send(request::Login("alice", "alice-pw"));
        EXPECT_EQ(again.Next(), kSucceed);
    }
};

TEST_F(ServerStorageTest, ADatabaseRemovedOrReplacedWhileRunningTakesNoMoreWrites) {
    struct Case {
        const char* name;
        std::function<bool(const QString& path)> spoil;
        const char* why;  // in the log
    };
    const Case cases[] = {
        {"removed", [](const QString& path) { return QFile::remove(path); }, "was removed"},
        {"replaced",
         [](const QString& path) {
             QFile other(path + ".new");
             return other.open(QIODevice::WriteOnly) && other.write("x") == 1 &&
                    (other.close(), ::rename(QFile::encodeName(other.fileName()).constData(),
                                             QFile::encodeName(path).constData()) == 0);
         },
         "was replaced"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = m_dir.filePath(QString("accounts%1.db").arg(++n));
        StartServer(path);
        TestClient& alice = LoggedIn("alice");
        ASSERT_TRUE(c.spoil(path));
        ExpectNothingStoredAndTheUserTold(alice, c.why);
        ExpectTheOldPasswordInForce(alice);
        m_clients.clear();
        m_server.reset();
        m_log.clear();
    }
}

TEST_F(ServerStorageTest, AFullDiskStoresNothingAndTheUserIsTold) {
    const QString folder = m_dir.filePath("small");
    ASSERT_TRUE(QDir().mkpath(folder));
    std::optional<SmallFileSystem> disk(std::in_place, folder);
    if (!disk->error().empty())
        GTEST_SKIP() << "needs a small file system of its own, and mounting tmpfs failed ("
                     << disk->error() << "); run it as root";
    StartServer(folder + "/accounts.db");
    TestClient& alice = LoggedIn("alice");
    ASSERT_TRUE(disk->Fill());

    ExpectNothingStoredAndTheUserTold(alice, "full");
    ExpectTheOldPasswordInForce(alice);

    // With room again, changes are stored and acknowledged as before.
    disk->Empty();
    TestClient& back = *m_clients.back();
    back.Send(request::EditPassword("new-pw"));
    EXPECT_EQ(back.Next(), "<ACKEDITNICK></ACKEDITNICK>");
    m_clients.clear();
    m_server.reset();  // before the file system goes
}

TEST_F(ServerStorageTest, APostgresOutageStoresNothingAndLoginsWorkAgainAfter) {
    chat::testing::PostgresProcess postgres;
    ASSERT_TRUE(postgres.Start()) << postgres.error().toStdString();
    StartServer({}, postgres.Url());
    TestClient& alice = LoggedIn("alice");
    ASSERT_TRUE(postgres.Stop());

    ExpectNothingStoredAndTheUserTold(alice, "cannot connect to PostgreSQL");
    // Nor does a login get past the database it cannot read.
    TestClient& again = Connect();
    again.Send(request::Login("alice", "alice-pw"));
    EXPECT_EQ(again.Next(), kError);

    // Back, without a restart of the server.
    ASSERT_TRUE(postgres.Start()) << postgres.error().toStdString();
    ExpectTheOldPasswordInForce(alice);
    m_clients.clear();
    m_server.reset();
}

}  // namespace
