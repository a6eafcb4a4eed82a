/*
 * Makes certificates by running the openssl command once per step, with each Make method and
 * Fingerprint going through Openssl. Openssl waits up to two minutes and counts a timeout, a crash
 * or a nonzero exit as failure, keeping the command line and openssl's error output in m_error.
 * Files are named after the certificate inside the folder. MakeSignedBy reads the authority's
 * certificate and key from that folder, so the authority is made first.
 */
#include "TestCertificates.h"

#include <QFile>
#include <QProcess>

namespace chat::testing {

namespace {

// A fresh P-256 key each time; -nodes leaves the key file unencrypted, so openssl never asks for a
// passphrase.
const QStringList kNewKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};

}  // namespace

bool TestCertificates::Openssl(const QStringList& arguments, QByteArray* output) {
    QProcess openssl;
    openssl.start("openssl", arguments);
    if (!openssl.waitForFinished(120000) || openssl.exitStatus() != QProcess::NormalExit ||
        openssl.exitCode() != 0) {
        // errorString is added to the message so that it also says something when openssl could
        // not be started at all.
        m_error = "openssl " + arguments.join(' ') + ": " +
                  QString::fromLocal8Bit(openssl.readAllStandardError()) + openssl.errorString();
        return false;
    }
    // Output is read only on success, so *output is left as it was after a failure.
    if (output)
        *output = openssl.readAllStandardOutput();
    return true;
}

bool TestCertificates::MakeAuthority(const QString& name) {
    return Openssl(QStringList{"req", "-x509"} + kNewKey +
                   QStringList{"-keyout", Key(name), "-out", Certificate(name), "-days", "2",
                               "-subj", "/CN=" + name, "-addext",
                               "basicConstraints=critical,CA:TRUE", "-addext",
                               "keyUsage=critical,keyCertSign,cRLSign"});
}

bool TestCertificates::MakeSelfSigned(const QString& name, const QString& altNames) {
    return Openssl(QStringList{"req", "-x509"} + kNewKey +
                   QStringList{"-keyout", Key(name), "-out", Certificate(name), "-days", "2",
                               "-subj", "/CN=" + name, "-addext", "subjectAltName=" + altNames});
}

bool TestCertificates::MakeSignedBy(const QString& name, const QString& authority,
                                    const QString& altNames) {
    const QString request = m_folder + "/" + name + ".csr";
    const QString extensions = m_folder + "/" + name + ".ext";
    // The extension file gives the signed certificate its subjectAltName, which the signing step
    // takes from -extfile.
    QFile file(extensions);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(("subjectAltName=" + altNames + "\n").toUtf8()) < 0) {
        m_error = "cannot write " + extensions;
        return false;
    }
    file.close();
    // The first call makes the key and the request, and the second signs it with the authority; if
    // the first fails, && skips the second and m_error holds the first one's message.
    return Openssl(QStringList{"req"} + kNewKey +
                   QStringList{"-keyout", Key(name), "-out", request, "-subj", "/CN=" + name}) &&
           Openssl({"x509", "-req", "-in", request, "-CA", Certificate(authority), "-CAkey",
                    Key(authority), "-CAcreateserial", "-days", "2", "-out", Certificate(name),
                    "-extfile", extensions});
}

QString TestCertificates::Fingerprint(const QString& name) {
    QByteArray output;
    // Everything after the first '=', trimmed, so "sha256 Fingerprint=AB:CD\n" gives "AB:CD".
    if (!Openssl({"x509", "-in", Certificate(name), "-noout", "-fingerprint", "-sha256"}, &output))
        return {};
    // "sha256 Fingerprint=AB:CD:..." (the prefix's case differs between versions)
    return QString::fromLatin1(output.mid(output.indexOf('=') + 1).trimmed());
}

}  // namespace chat::testing
