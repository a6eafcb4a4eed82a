/*
 * Decides whom a TLS client trusts. It reads extra authorities from a PEM file, computes SHA-256
 * fingerprints, and keeps a text file that maps "host:port" to the fingerprint trusted on first
 * use. Find reads that file and Remember appends to it. JudgeCertificate combines the verification
 * errors, whether first use applies, and the remembered fingerprint into Accept, Remember or
 * Refuse. Both file readers cap input at 4 MiB.
 */
#include "TlsTrust.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>
#include <sys/stat.h>

namespace chat {

namespace {

// A file of authorities or of remembered servers this large is the wrong file.
constexpr qint64 kMaxFileBytes = qint64{4} << 20;

// What verification says when no authority known here vouches for the certificate: the
// cases that trust on first use takes over.
bool NoKnownAuthority(QSslError::SslError error) {
    switch (error) {
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::CertificateUntrusted:
        return true;
    default:
        return false;
    }
}

// Equal texts are removed, so an error that several certificates of the chain report appears once.
// The texts are joined with "; ".
QString Describe(const QList<QSslError::SslError>& errors) {
    QStringList texts;
    for (const QSslError::SslError error : errors)
        texts << QSslError(error).errorString();
    texts.removeDuplicates();
    return texts.join(QStringLiteral("; "));
}

}  // namespace

QString DefaultKnownServersFile() {
    // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules require.
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/chat/known-servers");
}

bool ReadAuthorities(const QString& file, QList<QSslCertificate>& authorities, QString& error) {
    QFile in(file);
    if (QFileInfo(file).isDir() || !in.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read the authority file %1").arg(file);
        return false;
    }
    // Reading one byte past the limit separates a file that is too large from one exactly at the
    // limit, without reading all of it.
    const QByteArray pem = in.read(kMaxFileBytes + 1);
    if (pem.size() > kMaxFileBytes) {
        error = QStringLiteral("the authority file %1 is larger than %2 bytes")
                    .arg(file)
                    .arg(kMaxFileBytes);
        return false;
    }
    QList<QSslCertificate> read = QSslCertificate::fromData(pem, QSsl::Pem);
    // Blocks that fail to parse give null certificates. Dropping them means a file of broken
    // blocks counts as holding none, and `authorities` is replaced only on success.
    read.removeIf([](const QSslCertificate& c) { return c.isNull(); });
    if (read.isEmpty()) {
        error = QStringLiteral("the authority file %1 holds no certificate in PEM").arg(file);
        return false;
    }
    authorities = read;
    return true;
}

QString Fingerprint(const QSslCertificate& certificate) {
    // Each digest byte becomes two upper-case hex digits, joined by colons; for example, bytes
    // 0xab 0x01 give "AB:01". The 32 bytes give the 32 pairs and 31 colons that Find's pattern
    // requires.
    return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex(':').toUpper());
}

bool KnownServers::Find(const QString& server, std::optional<QString>& fingerprint,
                        QString& error) const {
    fingerprint.reset();
    QFile in(m_file);
    // A missing file is no error: it returns true with no fingerprint, which was already cleared
    // above.
    if (!QFileInfo::exists(m_file))
        return true;
    if (QFileInfo(m_file).isDir() || !in.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read the known servers file %1").arg(m_file);
        return false;
    }
    const QByteArray bytes = in.read(kMaxFileBytes + 1);
    if (bytes.size() > kMaxFileBytes) {
        error = QStringLiteral("the known servers file %1 is larger than %2 bytes")
                    .arg(m_file)
                    .arg(kMaxFileBytes);
        return false;
    }
    // The line is a token without whitespace, one space, and exactly 32 upper-case hex pairs.
    // Lines are trimmed first, so CR line endings and surrounding blanks still match.
    static const QRegularExpression shape(
        QStringLiteral("^(\\S+) ((?:[0-9A-F]{2}:){31}[0-9A-F]{2})$"));
    for (const QByteArray& line : bytes.split('\n')) {
        const QRegularExpressionMatch match = shape.match(QString::fromUtf8(line.trimmed()));
        // The last line for a server holds: a line added later is the newer one.
        if (match.hasMatch() && match.captured(1) == server)
            fingerprint = match.captured(2);
    }
    return true;
}

bool KnownServers::Remember(const QString& server, const QString& fingerprint,
                            QString& error) const {
    const QFileInfo info(m_file);
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(info.absolutePath())) {
        error = QStringLiteral("cannot make the folder %1").arg(info.absolutePath());
        return false;
    }
    QByteArray bytes;
    if (info.exists()) {
        QFile in(m_file);
        if (!in.open(QIODevice::ReadOnly)) {
            error = QStringLiteral("cannot read the known servers file %1").arg(m_file);
            return false;
        }
        bytes = in.readAll();
        // A missing final newline is added so the new line does not join the last existing one.
        if (!bytes.isEmpty() && !bytes.endsWith('\n'))
            bytes += '\n';
    }
    bytes += (server + QLatin1Char(' ') + fingerprint + QLatin1Char('\n')).toUtf8();
    // Written whole and renamed into place: a failure leaves the old file as it was.
    QSaveFile out(m_file);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) {
        error = QStringLiteral("cannot write the known servers file %1: %2")
                    .arg(m_file, out.errorString());
        return false;
    }
    ::chmod(QFile::encodeName(m_file).constData(), 0600);
    return true;
}

TrustVerdict JudgeCertificate(const QList<QSslError::SslError>& errors, bool firstUse,
                              const std::optional<QString>& remembered,
                              const QString& fingerprint) {
    using Kind = TrustVerdict::Kind;
    // For example, {SelfSignedCertificate, HostNameMismatch} gives both flags true and goes on.
    // {HostNameMismatch} alone has no unknown authority and is refused, so a name mismatch passes
    // only alongside an unknown-authority error. {CertificateExpired, SelfSignedCertificate} fails
    // onlyThat and is refused.
    const bool unknownAuthority = std::any_of(errors.begin(), errors.end(), NoKnownAuthority);
    const bool onlyThat = std::all_of(errors.begin(), errors.end(), [](QSslError::SslError e) {
        return NoKnownAuthority(e) || e == QSslError::HostNameMismatch;
    });
    if (!firstUse || !unknownAuthority || !onlyThat)
        return {
            Kind::Refuse,
            QStringLiteral("the server's certificate is not trusted: %1").arg(Describe(errors))};
    // No fingerprint is kept yet, so the caller is told to remember this one; the reason stays
    // empty.
    if (!remembered)
        return {Kind::Remember, {}};
    // This is an exact string comparison; Find only yields the upper-case form that Fingerprint
    // produces.
    if (*remembered == fingerprint)
        return {Kind::Accept, {}};
    return {Kind::Refuse,
            QStringLiteral("the server's certificate has changed since it was first trusted "
                           "(SHA-256 %1, remembered %2). Somebody may be between you and the "
                           "server. If its certificate was really replaced, delete the "
                           "server's line from the known servers file")
                .arg(fingerprint, *remembered)};
}

}  // namespace chat
