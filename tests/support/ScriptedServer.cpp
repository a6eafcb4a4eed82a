/*
 * A loopback server driven by the test. Each accepted socket gets a heap Client that its signal
 * handlers append to, and the query and send methods address a client by index, with -1 meaning
 * the latest.
 */
#include "ScriptedServer.h"

namespace chat::testing {

ScriptedServer::ScriptedServer() {
    // Port 0 lets the system choose; port() reports what was picked.
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            // Each Client is owned by a unique_ptr, so the raw pointer captured below stays valid
            // as m_clients grows.
            auto* client = m_clients.emplace_back(new Client{socket, {}, false}).get();
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            connect(socket, &QTcpSocket::readyRead, this, [client] {
                const QByteArray bytes = client->socket->readAll();
                // Appends raw bytes as they arrive; nothing is split into messages.
                client->received.append(bytes.constData(), std::size_t(bytes.size()));
            });
            connect(socket, &QTcpSocket::disconnected, this, [client] { client->closed = true; });
        }
    });
}

ScriptedServer::Client& ScriptedServer::At(int connection) {
    // A negative index picks the last connection; with none yet, at() throws.
    return *m_clients.at(connection < 0 ? m_clients.size() - 1 : std::size_t(connection));
}

const ScriptedServer::Client& ScriptedServer::At(int connection) const {
    return *m_clients.at(connection < 0 ? m_clients.size() - 1 : std::size_t(connection));
}

bool ScriptedServer::WaitForConnection(int count, int timeoutMs) {
    return WaitUntil([&] { return int(m_clients.size()) >= count; }, timeoutMs);
}

void ScriptedServer::Send(std::string_view bytes, int connection) {
    Client& client = At(connection);
    // The QPointer becomes null once the socket is destroyed, and sending then does nothing.
    if (!client.socket)
        return;
    client.socket->write(bytes.data(), qint64(bytes.size()));
    client.socket->flush();
}

std::string ScriptedServer::Received(int connection) const {
    return At(connection).received;
}

std::string ScriptedServer::TakeReceived(int connection) {
    std::string out;
    out.swap(At(connection).received);
    return out;
}

bool ScriptedServer::Expect(std::string_view expected, int connection, int timeoutMs) {
    Client& client = At(connection);
    const bool arrived =
        WaitUntil([&] { return client.received.size() >= expected.size(); }, timeoutMs);
    if (!arrived || client.received != expected)
        return false;
    client.received.clear();
    return true;
}

bool ScriptedServer::ClientClosed(int connection) const {
    return At(connection).closed;
}

void ScriptedServer::CloseClient(int connection) {
    Client& client = At(connection);
    if (client.socket)
        client.socket->disconnectFromHost();
}

}  // namespace chat::testing
