#pragma once
// The server's certificate and private key, read from PEM files into the TLS settings that
// every accepted connection gets when the server speaks TLS.
//
// Everything that can be found wrong is found at start (and at a reload), not at the
// first client's handshake: a file that cannot be read, one that holds no certificate or
// no private key in PEM, a key with a passphrase, and a key that does not belong to the
// certificate. The certificate file may hold the chain after the server's own certificate.

#include <QSslConfiguration>
#include <QString>

namespace chat::server {

// False, with `error` saying which file and what is wrong with it, when the two files
// cannot be used.
bool LoadTlsCredentials(const QString& certificateFile, const QString& keyFile,
                        QSslConfiguration& configuration, QString& error);

}  // namespace chat::server
