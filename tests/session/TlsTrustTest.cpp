// Whom a TLS client trusts: the verdict on a certificate that did not verify, and the file
// of certificates trusted on first use.
#include "TlsTrust.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace chat;
using Kind = TrustVerdict::Kind;

namespace {

const QString kMine = QString("AB:").repeated(31) + "CD";
const QString kOther = QString("01:").repeated(31) + "23";

TEST(TlsTrust, VerdictOnACertificateThatDidNotVerify) {
    struct Row {
        const char* name;
        QList<QSslError::SslError> errors;
        bool firstUse;
        std::optional<QString> remembered;
        Kind expected;
    };
    using E = QSslError;
    const Row rows[] = {
        {"self-signed, first time: remembered",
         {E::SelfSignedCertificate},
         true,
         {},
         Kind::Remember},
        {"unknown issuer, first time",
         {E::UnableToGetLocalIssuerCertificate, E::UnableToVerifyFirstCertificate},
         true,
         {},
         Kind::Remember},
        {"self-signed, as remembered", {E::SelfSignedCertificate}, true, kMine, Kind::Accept},
        // Anybody can make a self-signed certificate with any name in it: the fingerprint
        // is the identity, not the name.
        {"self-signed for another name, as remembered",
         {E::SelfSignedCertificate, E::HostNameMismatch},
         true,
         kMine,
         Kind::Accept},
        {"self-signed, changed", {E::SelfSignedCertificate}, true, kOther, Kind::Refuse},
        {"self-signed, an authority was given",
         {E::SelfSignedCertificate},
         false,
         {},
         Kind::Refuse},
        {"self-signed, remembered, an authority was given",
         {E::SelfSignedCertificate},
         false,
         kMine,
         Kind::Refuse},
        // A certificate an authority vouches for, for another name: somebody else's.
        {"wrong name only", {E::HostNameMismatch}, true, {}, Kind::Refuse},
        {"wrong name only, even when remembered", {E::HostNameMismatch}, true, kMine, Kind::Refuse},
        {"expired", {E::CertificateExpired}, true, {}, Kind::Refuse},
        {"self-signed and expired",
         {E::SelfSignedCertificate, E::CertificateExpired},
         true,
         {},
         Kind::Refuse},
        {"self-signed and expired, as remembered",
         {E::SelfSignedCertificate, E::CertificateExpired},
         true,
         kMine,
         Kind::Refuse},
        {"revoked", {E::CertificateRevoked}, true, {}, Kind::Refuse},
        {"no certificate at all", {E::NoPeerCertificate}, true, {}, Kind::Refuse},
    };
    for (const Row& r : rows) {
        const TrustVerdict verdict = JudgeCertificate(r.errors, r.firstUse, r.remembered, kMine);
        EXPECT_EQ(verdict.kind, r.expected) << r.name;
        EXPECT_EQ(verdict.reason.isEmpty(), r.expected != Kind::Refuse) << r.name;
    }
    // A changed certificate names both fingerprints, so the user can compare them.
    const TrustVerdict changed =
        JudgeCertificate({QSslError::SelfSignedCertificate}, true, kOther, kMine);
    EXPECT_TRUE(changed.reason.contains("changed")) << changed.reason.toStdString();
    EXPECT_TRUE(changed.reason.contains(kMine));
    EXPECT_TRUE(changed.reason.contains(kOther));
}

class KnownServersFile : public ::testing::Test {
protected:
    QString Path() const { return m_dir.filePath("config/chat/known-servers"); }
    void Write(const QByteArray& bytes) {
        QFile file(Path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QByteArray Read() const {
        QFile file(Path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    std::optional<QString> Find(const QString& server) {
        std::optional<QString> found;
        QString error;
        EXPECT_TRUE(KnownServers(Path()).Find(server, found, error)) << error.toStdString();
        return found;
    }
    QTemporaryDir m_dir;
};

TEST_F(KnownServersFile, RemembersPerAddressAndPortAndKeepsWhatWasThere) {
    EXPECT_EQ(Find("127.0.0.1:10000"), std::nullopt);  // no file yet: nothing known
    QString error;
    // The folder is made on first use.
    ASSERT_TRUE(KnownServers(Path()).Remember("127.0.0.1:10000", kMine, error))
        << error.toStdString();
    EXPECT_EQ(Find("127.0.0.1:10000"), kMine);
    EXPECT_EQ(Find("127.0.0.1:10001"), std::nullopt);
    EXPECT_EQ(Find("127.0.0.10:10000"), std::nullopt);

    // Lines a person wrote, or broke, stay as they were and match nothing; a last line
    // without its newline is not run together with the next.
    const QByteArray edited = Read() +
                              "# my servers\n127.0.0.1:10002 not-a-fingerprint\n"
                              "127.0.0.1:10003 " +
                              kOther.left(40).toLatin1() + "\n127.0.0.1:10004 " + kOther.toLatin1();
    Write(edited);
    EXPECT_EQ(Find("127.0.0.1:10002"), std::nullopt);
    EXPECT_EQ(Find("127.0.0.1:10003"), std::nullopt);
    EXPECT_EQ(Find("127.0.0.1:10004"), kOther);
    ASSERT_TRUE(KnownServers(Path()).Remember("127.0.0.1:10005", kOther, error));
    EXPECT_EQ(Read(), edited + "\n127.0.0.1:10005 " + kOther.toLatin1() + "\n");
    EXPECT_EQ(Find("127.0.0.1:10000"), kMine);
    EXPECT_EQ(Find("127.0.0.1:10005"), kOther);
}

TEST_F(KnownServersFile, AFileThatCannotBeReadIsAnErrorNotAnEmptyList) {
    // Taken as empty, it would let any certificate be trusted "for the first time" again.
    ASSERT_TRUE(QDir().mkpath(Path()));  // a folder where the file should be
    std::optional<QString> found;
    QString error;
    EXPECT_FALSE(KnownServers(Path()).Find("127.0.0.1:10000", found, error));
    EXPECT_TRUE(error.contains(Path())) << error.toStdString();
    error.clear();
    EXPECT_FALSE(KnownServers(Path()).Remember("127.0.0.1:10000", kMine, error));
    EXPECT_TRUE(error.contains(Path())) << error.toStdString();
}

}  // namespace
