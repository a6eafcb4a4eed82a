#pragma once
// Whom a client trusts when it speaks TLS to the server (the front ends' --tls and
// --tls-ca), and the file of server certificates trusted on first use.
//
// A certificate that the system's authorities (or the one given with --tls-ca) vouch for,
// for the address connected to, is trusted. Without --tls-ca, a server whose certificate
// no authority vouches for (self-signed, or signed by an authority unknown here) is trusted
// on first use: its certificate's SHA-256 fingerprint is remembered for that address and
// port, and from then on only that certificate is accepted there. Such a certificate's
// name is not checked: whoever made it could have written any name into it, and the
// remembered fingerprint is what identifies the server. Anything else (an expired or
// revoked certificate, a name that does not match a certificate an authority vouches for,
// a certificate that changed) refuses the connection.
//
// The file, one server a line, written by the client and readable by people:
//
//   line        := server " " fingerprint "\n"
//   server      := host ":" port                         the address as connected to
//   fingerprint := hex ( ":" hex ){31}                   SHA-256, upper-case pairs, as
//                                                        "openssl x509 -fingerprint -sha256"
//
// Lines that are not of this shape are kept as they are and match no server.

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QSslCertificate>
#include <QSslError>
#include <QString>

#include <optional>

namespace chat {

struct TlsSettings {
    bool enabled = false;
    // Authorities that vouch for the server besides the system's; when there are any, no
    // certificate is trusted on first use.
    QList<QSslCertificate> authorities;
    // Where certificates trusted on first use are remembered; empty: none is.
    QString knownServersFile;
};

// $XDG_CONFIG_HOME/chat/known-servers, else ~/.config/chat/known-servers.
QString DefaultKnownServersFile();

// The authorities of a PEM file for --tls-ca. False, with `error` saying why, when the file
// cannot be read or holds no certificate.
bool ReadAuthorities(const QString& file, QList<QSslCertificate>& authorities, QString& error);

// The --tls and --tls-ca options that both clients take, with one wording.
struct TlsCommandLine {
    QCommandLineOption tls{
        "tls", "Speak TLS to the server. Its certificate must be vouched for by an authority of "
               "the system, else it is trusted on first use: remembered for the address and "
               "port in $XDG_CONFIG_HOME/chat/known-servers, and refused when it changes."};
    QCommandLineOption tlsCa{"tls-ca",
                             "Speak TLS and trust the authority (PEM) in FILE besides the "
                             "system's; no certificate is then trusted on first use.",
                             "FILE"};
    // The settings a parsed command line asks for; false, with `error`, when the authority
    // file cannot be used.
    bool Apply(const QCommandLineParser& parser, TlsSettings& settings, QString& error) const {
        settings.enabled = parser.isSet(tls) || parser.isSet(tlsCa);
        if (parser.isSet(tlsCa) &&
            !ReadAuthorities(parser.value(tlsCa), settings.authorities, error))
            return false;
        settings.knownServersFile = DefaultKnownServersFile();
        return true;
    }
};

// "AB:CD:..." of the certificate's SHA-256 digest.
QString Fingerprint(const QSslCertificate& certificate);

// The remembered fingerprints.
class KnownServers {
public:
    explicit KnownServers(QString file) : m_file(std::move(file)) {}
    const QString& file() const { return m_file; }
    // The fingerprint remembered for `server` ("host:port"), if any. False, with `error`,
    // when the file exists but cannot be read.
    bool Find(const QString& server, std::optional<QString>& fingerprint, QString& error) const;
    // Adds a line for `server`; the folder is made when missing. What the file held stays.
    bool Remember(const QString& server, const QString& fingerprint, QString& error) const;

private:
    QString m_file;
};

// What to do with a certificate that did not verify.
struct TrustVerdict {
    enum class Kind { Accept, Remember, Refuse } kind;
    QString reason;  // for Refuse: what to tell the user (English)
};

// `errors`: what verification found (never empty). `remembered`: the fingerprint kept for
// this server, if any. `firstUse`: whether trust on first use applies (a file to remember
// in, and no authority given).
TrustVerdict JudgeCertificate(const QList<QSslError::SslError>& errors, bool firstUse,
                              const std::optional<QString>& remembered, const QString& fingerprint);

}  // namespace chat
