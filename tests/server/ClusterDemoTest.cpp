// tools/cluster-demo: it comes up with PostgreSQL, Redis, three nodes and HAProxy, clients
// log in through HAProxy to any node with the same accounts, and SIGTERM stops every part
// and removes its folder.
#include "CliProcess.h"
#include "ServerProcess.h"
#include "WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>

using chat::testing::CliProcess;
using chat::testing::WaitUntil;

namespace {

bool Accepts(int port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    return socket.waitForConnected(10000);
}

class ClusterDemoTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_demo.setProcessChannelMode(QProcess::SeparateChannels);
        m_demo.start(QStringLiteral(CHAT_SOURCE_DIR "/tools/cluster-demo"),
                     {"--", "--hash-cost", "min"});
    }
    // Stopped as a user would, also when the test failed half way: SIGTERM, never SIGKILL,
    // which would leave its servers running.
    void TearDown() override {
        if (m_demo.state() != QProcess::NotRunning) {
            m_demo.terminate();
            m_demo.waitForFinished(120000);
        }
    }
    void Read() {
        m_out += m_demo.readAllStandardOutput();
        m_err += m_demo.readAllStandardError();
    }

    QProcess m_demo;
    QByteArray m_out, m_err;
};

TEST_F(ClusterDemoTest, ClientsLogInThroughHAProxyAndEverythingStopsOnSigterm) {
    static const QRegularExpression ready(
        "chat cluster on 127\\.0\\.0\\.1:(\\d+) \\(accounts postgresql://\\S+:(\\d+)/chat, "
        "bus redis://127\\.0\\.0\\.1:(\\d+), logs in (\\S+)\\)");
    QRegularExpressionMatch match;
    ASSERT_TRUE(WaitUntil(
                    [&] {
                        Read();
                        match = ready.match(QString::fromUtf8(m_out));
                        return match.hasMatch() || m_demo.state() == QProcess::NotRunning;
                    },
                    180000) &&
                match.hasMatch())
        << m_out.data() << m_err.data();
    const int port = match.captured(1).toInt();
    const int postgresPort = match.captured(2).toInt();
    const int redisPort = match.captured(3).toInt();
    const QString folder = match.captured(4);

    const auto cli = [&](const QStringList& arguments) {
        return std::make_unique<CliProcess>(
            arguments + QStringList{"--port", QString::number(port), "--timeout", "20"});
    };
    const auto loggedIn = [](CliProcess& c) {
        const auto login = c.WaitForEvent("login");
        return login && (*login)["ok"].toBool();
    };
    // Round robin: the registration and the three logins after it reach every node, and
    // each finds the account in the one database.
    for (const QStringList& arguments :
         {QStringList{"--register", "--account", "alice", "--password", "pw"},
          QStringList{"--account", "alice", "--password", "pw"},
          QStringList{"--account", "alice", "--password", "pw"},
          QStringList{"--account", "alice", "--password", "pw"}}) {
        auto alice = cli(arguments);
        ASSERT_TRUE(loggedIn(*alice)) << alice->Transcript();
        alice->Line("/quit");
        EXPECT_EQ(alice->WaitForExit(), 0);
    }
    for (int node = 1; node <= 3; ++node) {
        QFile log(QStringLiteral("%1/node%2.log").arg(folder).arg(node));
        ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << log.fileName().toStdString();
        EXPECT_TRUE(log.readAll().contains("alice logged in")) << "node" << node;
    }

    // The nodes are joined by Redis: users of different nodes see each other.
    EXPECT_FALSE(m_err.contains("has no --cluster")) << m_err.data();
    auto bob = cli({"--register", "--account", "bob", "--password", "pw"});
    ASSERT_TRUE(loggedIn(*bob)) << bob->Transcript();
    auto carol = cli({"--register", "--account", "carol", "--password", "pw"});
    ASSERT_TRUE(loggedIn(*carol)) << carol->Transcript();
    EXPECT_TRUE(bob->WaitFor([](const QJsonObject& e) {
        return e["event"] == "users" && e["names"].toVariant().toStringList().contains("carol");
    })) << bob->Transcript();

    m_demo.terminate();
    ASSERT_TRUE(WaitUntil([&] { return m_demo.state() == QProcess::NotRunning; }, 120000));
    Read();
    EXPECT_EQ(m_demo.exitStatus(), QProcess::NormalExit);
    EXPECT_FALSE(QDir(folder).exists()) << folder.toStdString();
    for (const int stopped : {port, postgresPort, redisPort})
        EXPECT_FALSE(Accepts(stopped)) << stopped << "\n" << m_err.data();
}

}  // namespace
