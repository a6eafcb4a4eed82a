/*
 * Serves the console's commands over a local Unix socket whose file is kept at mode 0600. Listen
 * first checks whether a live server already answers on the path and removes a stale socket file
 * before binding. Each accepted connection gets exactly one command line, passed to Console::Run.
 * The reply is "OK" or "FAILED", then the answer text, and the connection is then closed.
 */
#include "ControlSocket.h"

#include "Console.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

#include <sys/stat.h>

namespace chat::server {

QString DefaultControlSocketPath() {
    // RUNTIME_DIRECTORY may name several directories separated by colons; only the first is used.
    // An empty or relative value falls through to the next choice.
    const QString runtime = qEnvironmentVariable("RUNTIME_DIRECTORY").section(':', 0, 0);
    if (QDir::isAbsolutePath(runtime))
        return runtime + QStringLiteral("/control.sock");
    const QString user = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(user))
        return user + QStringLiteral("/chat-server.sock");
    return {};
}

ControlSocket::ControlSocket(Console& console, QObject* parent)
    : QObject(parent), m_console(console), m_server(new QLocalServer(this)) {
    connect(m_server, &QLocalServer::newConnection, this, &ControlSocket::OnNewConnection);
}

ControlSocket::~ControlSocket() {
    if (m_server->isListening())
        m_server->close();  // removes the socket file
}

bool ControlSocket::Listen(const QString& path, QString& error) {
    // A connection within one second means a live server owns the path. Otherwise the file is
    // treated as a stale one.
    if (QFileInfo::exists(path)) {
        QLocalSocket probe;
        probe.connectToServer(path);
        if (probe.waitForConnected(1000)) {
            error = QStringLiteral("another server answers on the control socket %1").arg(path);
            return false;
        }
        QLocalServer::removeServer(path);  // left by a server that has gone
    }
    // Made owner-only from the start: with a chmod after it, there would be a moment when
    // anybody who can reach the folder could connect.
    const mode_t saved = ::umask(0177);
    const bool listening = m_server->listen(path);
    ::umask(saved);
    if (!listening) {
        error = QStringLiteral("cannot listen on the control socket %1: %2")
                    .arg(path, m_server->errorString());
        return false;
    }
    ::chmod(QFile::encodeName(path).constData(), 0600);
    m_path = path;
    return true;
}

void ControlSocket::OnNewConnection() {
    // Drains every pending connection. OnReadyRead is called at once because data may have arrived
    // before readyRead was connected.
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { OnReadyRead(socket); });
        OnReadyRead(socket);
    }
}

void ControlSocket::OnReadyRead(QLocalSocket* socket) {
    // One command per connection: bytes after the first line are read and discarded.
    if (socket->property("answered").toBool()) {
        socket->readAll();
        return;
    }
    // Waits for a whole line unless more than kMaxLine bytes are buffered. A line that still has
    // no newline is answered FAILED.
    if (!socket->canReadLine() && socket->bytesAvailable() <= kMaxLine)
        return;  // the rest of the line is still to come
    QByteArray line = socket->readLine(kMaxLine + 1);
    socket->setProperty("answered", true);
    QByteArray answer;
    if (!line.endsWith('\n')) {
        answer = "FAILED\ncommand line over " + QByteArray::number(kMaxLine) + " bytes\n";
    } else {
        // Only the '\n' is removed; Run trims a trailing '\r'.
        line.chop(1);
        const Console::Answer result =
            m_console.Run(std::string_view(line.constData(), std::size_t(line.size())));
        answer = (result.ok ? "OK\n" : "FAILED\n") + QByteArray::fromStdString(result.text);
    }
    socket->write(answer);
    socket->flush();
    socket->disconnectFromServer();
}

}  // namespace chat::server
