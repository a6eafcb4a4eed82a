#pragma once
// Certificates and keys for TLS tests, made with the openssl command in a folder of the
// test: authorities, certificates they sign, and self-signed ones. Elliptic-curve keys,
// which take no time to make, valid for two days.

#include <QString>

namespace chat::testing {

class TestCertificates {
public:
    explicit TestCertificates(QString folder) : m_folder(std::move(folder)) {}

    // NAME.pem and NAME.key. `altNames` is the subjectAltName value ("IP:127.0.0.1").
    // False, with what openssl said in error(), when it failed.
    bool MakeAuthority(const QString& name);
    bool MakeSelfSigned(const QString& name, const QString& altNames = "IP:127.0.0.1");
    bool MakeSignedBy(const QString& name, const QString& authority,
                      const QString& altNames = "IP:127.0.0.1");

    QString Certificate(const QString& name) const { return m_folder + "/" + name + ".pem"; }
    QString Key(const QString& name) const { return m_folder + "/" + name + ".key"; }
    // "AB:CD:...", as openssl prints the SHA-256 fingerprint; empty when it failed.
    QString Fingerprint(const QString& name);
    const QString& error() const { return m_error; }

private:
    bool Openssl(const QStringList& arguments, QByteArray* output = nullptr);
    QString m_folder;
    QString m_error;
};

}  // namespace chat::testing
