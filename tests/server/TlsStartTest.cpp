// chat-server's TLS files: what is wrong with them stops the server at start with a message
// that names the file, never at the first client's handshake; the configuration file's
// keys set them like the options; SIGHUP takes a renewed certificate, and keeps the one in
// use when the new files are bad.
#include "ServerProcess.h"
#include "TestCertificates.h"
#include "TlsTrust.h"
#include "WaitUntil.h"

#include <QFile>
#include <QSslSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

using namespace chat::server::test;
using chat::testing::TestCertificates;
using chat::testing::WaitUntil;

namespace {

// The fingerprint of the certificate the server shows a new connection; empty when no TLS
// connection could be made.
QString PresentedFingerprint(quint16 port) {
    // The certificates are self-signed, so verification is turned off; only the presented
    // certificate matters.
    QSslSocket socket;
    socket.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket.connectToHostEncrypted("127.0.0.1", port);
    // Waits until the handshake has ended either way, encrypted or dropped.
    WaitUntil([&] {
        return socket.isEncrypted() || socket.state() == QAbstractSocket::UnconnectedState;
    });
    return socket.isEncrypted() ? chat::Fingerprint(socket.peerCertificate()) : QString();
}

class TlsStartTest : public ::testing::Test {
protected:
    // Two unrelated self-signed pairs, "server" and "other", give a renewal to switch to and a key
    // that does not match.
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(m_certificates.MakeSelfSigned("server") &&
                    m_certificates.MakeSelfSigned("other"))
            << m_certificates.error().toStdString();
    }
    // Writes the bytes into the temporary folder and returns the full path, which the rows use as
    // the text expected in messages.
    QString Write(const char* name, const QByteArray& bytes) {
        QFile file(m_dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    }
    QTemporaryDir m_dir;
    // Declared after m_dir, so the folder exists when its path is passed here.
    TestCertificates m_certificates{m_dir.path()};
};

TEST_F(TlsStartTest, UnusableFilesStopTheServerAndSayWhich) {
    const QString cert = m_certificates.Certificate("server");
    const QString key = m_certificates.Key("server");
    QFile keyFile(key);
    ASSERT_TRUE(keyFile.open(QIODevice::ReadOnly));
    const QByteArray keyPem = keyFile.readAll();
    const QString missing = m_dir.filePath("missing.pem");
    const QString empty = Write("empty.pem", "");
    // The first half of the PEM text: a key file that starts right but cannot be read.
    const QString truncatedKey = Write("truncated.key", keyPem.left(keyPem.size() / 2));
    struct Row {
        const char* name;
        QStringList arguments;
        int status;
        QString message;
    };
    // Exit status 2 marks a certificate or key given without its partner; status 1 marks a file
    // that exists on the command line but cannot be used.
    const Row rows[] = {
        {"certificate without key", {"--tls-cert", cert}, 2, "tls-cert and tls-key go together"},
        {"key without certificate", {"--tls-key", key}, 2, "tls-cert and tls-key go together"},
        {"missing certificate", {"--tls-cert", missing, "--tls-key", key}, 1, missing},
        {"certificate is a folder", {"--tls-cert", m_dir.path(), "--tls-key", key}, 1, "folder"},
        {"empty certificate", {"--tls-cert", empty, "--tls-key", key}, 1, empty},
        {"key given as certificate", {"--tls-cert", key, "--tls-key", key}, 1, "no certificate"},
        {"certificate given as key", {"--tls-cert", cert, "--tls-key", cert}, 1, "no private key"},
        {"truncated key", {"--tls-cert", cert, "--tls-key", truncatedKey}, 1, truncatedKey},
        {"another certificate's key",
         {"--tls-cert", cert, "--tls-key", m_certificates.Key("other")},
         1,
         "does not go with the certificate"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ServerProcess server;
        // A port of 0 means the server never came up listening; it must then exit by itself with
        // the row's status and say what was wrong.
        EXPECT_EQ(server.Start(m_dir.filePath("accounts.db"), row.arguments), 0);
        ASSERT_TRUE(server.WaitExit());
        EXPECT_EQ(server.m_process.exitCode(), row.status);
        EXPECT_TRUE(server.m_stderr.contains(row.message.toUtf8())) << server.m_stderr.data();
    }
}

TEST_F(TlsStartTest, TheConfigurationFileTurnsTlsOn) {
    // The same pair as the options, given through the keys tls-cert and tls-key of a configuration
    // file.
    const QString config = Write("chat-server.conf",
                                 "tls-cert = " + m_certificates.Certificate("server").toUtf8() +
                                     "\ntls-key = " + m_certificates.Key("server").toUtf8() + "\n");
    ServerProcess server;
    ASSERT_NE(server.Start(m_dir.filePath("accounts.db"), {"--config", config}), 0)
        << server.m_stderr.data();
    EXPECT_TRUE(server.m_stderr.contains("with TLS")) << server.m_stderr.data();
}

TEST_F(TlsStartTest, SighupTakesARenewedCertificateAndKeepsTheOldForABadOne) {
    // The old file is removed first because QFile::copy does not overwrite an existing file.
    const auto install = [&](const QString& from, const QString& to) {
        QFile::remove(to);
        return QFile::copy(from, to);
    };
    // Fixed paths, so each SIGHUP reads new contents from the files the server was started with.
    const QString cert = m_dir.filePath("live.pem"), key = m_dir.filePath("live.key");
    ASSERT_TRUE(install(m_certificates.Certificate("server"), cert) &&
                install(m_certificates.Key("server"), key));
    ServerProcess server;
    const quint16 port =
        server.Start(m_dir.filePath("accounts.db"), {"--tls-cert", cert, "--tls-key", key});
    ASSERT_NE(port, 0) << server.m_stderr.data();
    EXPECT_EQ(PresentedFingerprint(port), m_certificates.Fingerprint("server"));

    // Both files now hold the "other" pair; after the reload a new connection must be shown that
    // certificate.
    ASSERT_TRUE(install(m_certificates.Certificate("other"), cert) &&
                install(m_certificates.Key("other"), key));
    ::kill(pid_t(server.m_process.processId()), SIGHUP);
    ASSERT_TRUE(WaitUntil([&] { return server.m_stderr.contains("read the TLS certificate"); }))
        << server.m_stderr.data();
    EXPECT_EQ(PresentedFingerprint(port), m_certificates.Fingerprint("other"));

    // A key that no longer goes with the certificate: the pair in use stays.
    ASSERT_TRUE(install(m_certificates.Key("server"), key));
    ::kill(pid_t(server.m_process.processId()), SIGHUP);
    // Waits for the log line about the refused pair before probing, so the probe cannot run ahead
    // of the reload.
    ASSERT_TRUE(WaitUntil([&] {
        return server.m_stderr.contains("the TLS certificate in use stays");
    })) << server.m_stderr.data();
    EXPECT_TRUE(server.m_stderr.contains("does not go with the certificate"))
        << server.m_stderr.data();
    EXPECT_EQ(PresentedFingerprint(port), m_certificates.Fingerprint("other"));
}

}  // namespace
