#pragma once
// The local control socket: the console's commands for a server that has no console (a
// service). A Unix socket, mode 0600, so only the server's own user (and root) may use it.
//
//   request := command-line "\n"            one per connection
//   answer  := ( "OK" | "FAILED" ) "\n" text  then the server closes the connection
//
// "FAILED" when the command was wrong or could not be carried out ("kick" of a user who is
// not on line); chat-server-ctl exits 1 then.

#include <QByteArray>
#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

namespace chat::server {

class Console;

// $RUNTIME_DIRECTORY/control.sock under systemd (RuntimeDirectory=), else
// $XDG_RUNTIME_DIR/chat-server.sock; empty when neither is set.
QString DefaultControlSocketPath();

class ControlSocket : public QObject {
    Q_OBJECT
public:
    // Longest command line taken; a longer one is answered FAILED.
    static constexpr qsizetype kMaxLine = 64 * 1024;

    explicit ControlSocket(Console& console, QObject* parent = nullptr);
    ~ControlSocket() override;

    // Listens on `path`. A socket file left by a server that has gone is replaced; one that
    // a running server answers on is not. On failure `error` says why.
    bool Listen(const QString& path, QString& error);

private:
    void OnNewConnection();
    void OnReadyRead(QLocalSocket* socket);

    Console& m_console;
    QLocalServer* m_server;
    QString m_path;
};

}  // namespace chat::server
