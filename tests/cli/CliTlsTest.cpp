// chat-cli and chat-server over TLS: the same protocol inside it, the certificate checked
// against an authority or trusted on first use, refusals told clearly, and clients that
// speak the wrong one of TLS and plain TCP turned away without harm to anybody else.
// Certificates are made by the test with the openssl command.
#include "CliProcess.h"
#include "HeadlessClient.h"
#include "ServerProcess.h"
#include "TestCertificates.h"
#include "WaitUntil.h"

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace chat::testing;
using chat::server::test::ServerProcess;

namespace {

bool Names(const QJsonObject& event, const char* kind, const QString& name) {
    return event["event"] == kind && event["names"].toArray().contains(name);
}

class CliTlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_environment.insert("XDG_CONFIG_HOME", m_dir.filePath("config"));
    }

    // A server with the certificate NAME (plain TCP for an empty name), on `port` (0: any).
    quint16 StartServer(ServerProcess& server, const QString& name, quint16 port = 0,
                        QStringList arguments = {}) {
        if (!name.isEmpty())
            arguments << "--tls-cert" << m_certificates.Certificate(name) << "--tls-key"
                      << m_certificates.Key(name);
        arguments << "--control-socket"
                  << "none";
        return server.Start(m_dir.filePath("accounts.db"), arguments, port);
    }

    std::unique_ptr<CliProcess> Client(quint16 port, const char* account, QStringList extra) {
        QStringList arguments{"--port", QString::number(port), "--account", account, "--password",
                              "pw",     "--register"};
        return std::make_unique<CliProcess>(arguments + extra, m_environment);
    }

    QByteArray KnownServers() const {
        QFile file(m_dir.filePath("config/chat/known-servers"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The client is told why, ends as refused (status 6), and never logged in.
    static void ExpectRefused(CliProcess& cli, const QString& why) {
        const auto error = cli.WaitForEvent("error");
        ASSERT_TRUE(error) << cli.Transcript();
        EXPECT_TRUE((*error)["message"].toString().contains(why)) << cli.Transcript();
        const auto closed = cli.WaitForEvent("closed");
        ASSERT_TRUE(closed) << cli.Transcript();
        EXPECT_EQ((*closed)["reason"].toString(), "tls-refused");
        EXPECT_EQ(cli.WaitForExit(), chat::cli::kExitConnection);
        for (const QJsonObject& e : cli.events())
            EXPECT_NE(e["event"].toString(), "login") << cli.Transcript();
    }

    QTemporaryDir m_dir;
    TestCertificates m_certificates{m_dir.path()};
    QProcessEnvironment m_environment = QProcessEnvironment::systemEnvironment();
};

TEST_F(CliTlsTest, TwoClientsTalkThroughATlsServer) {
    ASSERT_TRUE(m_certificates.MakeAuthority("ca")) << m_certificates.error().toStdString();
    ASSERT_TRUE(m_certificates.MakeSignedBy("server", "ca"))
        << m_certificates.error().toStdString();
    ServerProcess server;
    const quint16 port = StartServer(server, "server");
    ASSERT_NE(port, 0) << server.m_stderr.data();
    EXPECT_TRUE(server.m_stderr.contains("with TLS")) << server.m_stderr.data();

    const QStringList tls{"--tls-ca", m_certificates.Certificate("ca")};
    auto alice = Client(port, "alice", tls);
    ASSERT_TRUE(alice->WaitForEvent("login")) << alice->Transcript();
    alice->Line("/create lobby");
    ASSERT_TRUE(alice->WaitFor([](const QJsonObject& e) { return Names(e, "members", "alice"); }))
        << alice->Transcript();
    auto bob = Client(port, "bob", tls);
    ASSERT_TRUE(bob->WaitFor([](const QJsonObject& e) { return Names(e, "rooms", "lobby"); }))
        << bob->Transcript();
    bob->Line("/enter lobby");
    ASSERT_TRUE(alice->WaitFor([](const QJsonObject& e) { return Names(e, "members", "bob"); }))
        << alice->Transcript();

    // A short message, and one of hundreds of kilobytes that the server writes in many
    // pieces, all of them through TLS.
    const std::string longText(300000, 'x');
    alice->Line("/say lobby hello over TLS");
    alice->Line("/say lobby " + longText);
    const auto first = bob->WaitForEvent("room-message");
    ASSERT_TRUE(first) << bob->Transcript();
    EXPECT_EQ((*first)["from"].toString(), "alice");
    EXPECT_EQ((*first)["text"].toString(), "hello over TLS");
    const auto second = bob->WaitForEvent("room-message");
    ASSERT_TRUE(second) << bob->Transcript();
    EXPECT_EQ((*second)["text"].toString().toStdString(), longText);

    // The last words of the server reach a TLS client before its connection ends.
    server.Command("kick bob");
    const auto kicked = bob->WaitForEvent("closed");
    ASSERT_TRUE(kicked) << bob->Transcript();
    EXPECT_EQ((*kicked)["reason"].toString(), "killed");
    server.Command("shutdown");
    const auto logout = alice->WaitForEvent("closed");
    ASSERT_TRUE(logout) << alice->Transcript();
    EXPECT_EQ((*logout)["reason"].toString(), "server-logout");
}

TEST_F(CliTlsTest, ACertificateTheGivenAuthorityDoesNotVouchForIsRefused) {
    ASSERT_TRUE(m_certificates.MakeAuthority("ca") && m_certificates.MakeAuthority("other-ca") &&
                m_certificates.MakeSignedBy("by-other-ca", "other-ca") &&
                m_certificates.MakeSignedBy("wrong-name", "ca", "DNS:elsewhere.example") &&
                m_certificates.MakeSelfSigned("self-signed"))
        << m_certificates.error().toStdString();
    struct Row {
        const char* certificate;
        const char* why;
    };
    const Row rows[] = {
        {"by-other-ca", "not trusted"},
        {"wrong-name", "host name did not match"},
        // With an authority given, nothing is trusted on first use.
        {"self-signed", "self-signed"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.certificate);
        ServerProcess server;
        const quint16 port = StartServer(server, row.certificate);
        ASSERT_NE(port, 0) << server.m_stderr.data();
        auto alice = Client(port, "alice", {"--tls-ca", m_certificates.Certificate("ca")});
        ExpectRefused(*alice, row.why);
        // Nothing was sent: the server never had a client to greet.
        EXPECT_TRUE(WaitUntil([&] { return server.m_stderr.contains("TLS handshake failed"); }))
            << server.m_stderr.data();
        EXPECT_FALSE(server.m_stderr.contains(" connected")) << server.m_stderr.data();
    }
    EXPECT_EQ(KnownServers(), QByteArray());
}

TEST_F(CliTlsTest, ASelfSignedCertificateIsTrustedOnFirstUseAndAChangeIsRefused) {
    ASSERT_TRUE(m_certificates.MakeSelfSigned("first") && m_certificates.MakeSelfSigned("second"))
        << m_certificates.error().toStdString();
    auto server = std::make_unique<ServerProcess>();
    const quint16 port = StartServer(*server, "first");
    ASSERT_NE(port, 0) << server->m_stderr.data();

    auto alice = Client(port, "alice", {"--tls"});
    ASSERT_TRUE(alice->WaitForEvent("login")) << alice->Transcript();
    alice->Line("/quit");
    EXPECT_EQ(alice->WaitForExit(), 0);
    const QString fingerprint = m_certificates.Fingerprint("first");
    ASSERT_FALSE(fingerprint.isEmpty()) << m_certificates.error().toStdString();
    const QByteArray remembered =
        QStringLiteral("127.0.0.1:%1 %2\n").arg(port).arg(fingerprint).toLatin1();
    EXPECT_EQ(KnownServers(), remembered);

    // The same certificate again: accepted, nothing added.
    auto again = Client(port, "bob", {"--tls"});
    ASSERT_TRUE(again->WaitForEvent("login")) << again->Transcript();
    again->Line("/quit");
    EXPECT_EQ(again->WaitForExit(), 0);
    EXPECT_EQ(KnownServers(), remembered);

    // Another certificate on the same address and port.
    server = std::make_unique<ServerProcess>();
    ASSERT_EQ(StartServer(*server, "second", port), port) << server->m_stderr.data();
    auto refused = Client(port, "carol", {"--tls"});
    ExpectRefused(*refused, "changed");
    EXPECT_EQ(KnownServers(), remembered);
}

TEST_F(CliTlsTest, APlainClientAtATlsPortIsTurnedAwayAndOthersAreServed) {
    ASSERT_TRUE(m_certificates.MakeSelfSigned("server")) << m_certificates.error().toStdString();
    ServerProcess server;
    // A plain client waits for the greeting, which a TLS server sends only inside TLS:
    // the login timeout is what ends the wait.
    const quint16 port = StartServer(server, "server", 0, {"--login-timeout", "1"});
    ASSERT_NE(port, 0) << server.m_stderr.data();

    auto plain = Client(port, "mallory", {});
    const auto closed = plain->WaitForEvent("closed", 30000);
    ASSERT_TRUE(closed) << plain->Transcript();
    EXPECT_NE((*closed)["reason"].toString(), "quit");
    EXPECT_NE(plain->WaitForExit(), 0);
    EXPECT_TRUE(server.m_stderr.contains("TLS not set up")) << server.m_stderr.data();

    auto alice = Client(port, "alice", {"--tls"});
    ASSERT_TRUE(alice->WaitForEvent("login")) << alice->Transcript();
    alice->Line("/quit");
    EXPECT_EQ(alice->WaitForExit(), 0);
}

TEST_F(CliTlsTest, ATlsClientAtAPlainPortIsToldSoAndOthersAreServed) {
    ServerProcess server;
    const quint16 port = StartServer(server, "");
    ASSERT_NE(port, 0) << server.m_stderr.data();

    auto tls = Client(port, "mallory", {"--tls"});
    ExpectRefused(*tls, "TLS");
    EXPECT_EQ(KnownServers(), QByteArray());

    auto alice = Client(port, "alice", {});
    ASSERT_TRUE(alice->WaitForEvent("login")) << alice->Transcript();
    alice->Line("/quit");
    EXPECT_EQ(alice->WaitForExit(), 0);
}

}  // namespace
