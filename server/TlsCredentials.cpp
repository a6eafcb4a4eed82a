#include "TlsCredentials.h"

#include <QFile>
#include <QFileInfo>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace chat::server {

namespace {

// A certificate chain or a key is a few KiB; anything this large is the wrong file.
constexpr qint64 kMaxPemBytes = qint64{1} << 20;

bool ReadPem(const QString& path, const char* what, QByteArray& bytes, QString& error) {
    const QFileInfo info(path);
    QFile file(path);
    if (info.isDir()) {
        error = QStringLiteral("cannot read the TLS %1 %2: it is a folder").arg(what, path);
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read the TLS %1 %2: %3").arg(what, path, file.errorString());
        return false;
    }
    bytes = file.read(kMaxPemBytes + 1);
    if (file.error() != QFileDevice::NoError) {
        error = QStringLiteral("cannot read the TLS %1 %2: %3").arg(what, path, file.errorString());
        return false;
    }
    if (bytes.size() > kMaxPemBytes) {
        error = QStringLiteral("the TLS %1 %2 is larger than %3 bytes; is it the right file?")
                    .arg(what, path)
                    .arg(kMaxPemBytes);
        return false;
    }
    return true;
}

// The kinds of key Qt's TLS keys take; a PEM file does not say which it holds in a way
// QSslKey reads for itself.
QSslKey ReadPrivateKey(const QByteArray& pem) {
    for (const QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa}) {
        QSslKey key(pem, algorithm, QSsl::Pem, QSsl::PrivateKey);
        if (!key.isNull())
            return key;
    }
    return {};
}

// Whether the key belongs to the certificate: Qt's TLS finds out only at a client's
// handshake, and then every handshake would fail. OpenSSL compares them at once.
bool KeyFitsCertificate(const QByteArray& certificateDer, const QByteArray& keyDer) {
    const auto* certificateBytes = reinterpret_cast<const unsigned char*>(certificateDer.data());
    const auto* keyBytes = reinterpret_cast<const unsigned char*>(keyDer.data());
    X509* certificate = d2i_X509(nullptr, &certificateBytes, long(certificateDer.size()));
    EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &keyBytes, long(keyDer.size()));
    const bool fits = certificate && key && X509_check_private_key(certificate, key) == 1;
    EVP_PKEY_free(key);
    X509_free(certificate);
    ERR_clear_error();
    return fits;
}

}  // namespace

bool LoadTlsCredentials(const QString& certificateFile, const QString& keyFile,
                        QSslConfiguration& configuration, QString& error) {
    if (!QSslSocket::supportsSsl()) {
        error = QStringLiteral("TLS is not available: Qt finds no TLS library (%1)")
                    .arg(QSslSocket::sslLibraryBuildVersionString());
        return false;
    }
    QByteArray certificatePem, keyPem;
    if (!ReadPem(certificateFile, "certificate", certificatePem, error) ||
        !ReadPem(keyFile, "key", keyPem, error))
        return false;
    const QList<QSslCertificate> chain = QSslCertificate::fromData(certificatePem, QSsl::Pem);
    if (chain.isEmpty() || chain.front().isNull()) {
        error = QStringLiteral("the TLS certificate %1 holds no certificate in PEM "
                               "(\"-----BEGIN CERTIFICATE-----\")")
                    .arg(certificateFile);
        return false;
    }
    const QSslKey key = ReadPrivateKey(keyPem);
    if (key.isNull()) {
        error = QStringLiteral("the TLS key %1 holds no private key that can be read: an RSA, EC "
                               "or DSA key in PEM without a passphrase is wanted")
                    .arg(keyFile);
        return false;
    }
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificateChain(chain);
    tls.setPrivateKey(key);
    // Clients are not asked for certificates: they log in with their passwords.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    if (!KeyFitsCertificate(chain.front().toDer(), key.toDer())) {
        error = QStringLiteral("the TLS key %1 does not go with the certificate %2 (the first "
                               "certificate of the file must be the server's own)")
                    .arg(keyFile, certificateFile);
        return false;
    }
    configuration = tls;
    return true;
}

}  // namespace chat::server
