#pragma once
// A chat server played by the test: it listens on a free loopback port, records every byte
// each client sends and writes whatever bytes the test gives it, split or merged as the
// test likes. Waiting is done by running the event loop until a condition holds.

#include "WaitUntil.h"

#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace chat::testing {

class ScriptedServer : public QObject {
    Q_OBJECT
public:
    ScriptedServer();
    quint16 port() const { return m_server.serverPort(); }

    int connectionCount() const { return int(m_clients.size()); }
    bool WaitForConnection(int count = 1, int timeoutMs = 5000);

    // The latest connection unless told otherwise.
    void Send(std::string_view bytes, int connection = -1);
    // Bytes received on a connection and not yet taken.
    std::string Received(int connection = -1) const;
    std::string TakeReceived(int connection = -1);
    // Waits until the untaken bytes hold `expected` exactly, then takes them.
    bool Expect(std::string_view expected, int connection = -1, int timeoutMs = 5000);
    bool ClientClosed(int connection = -1) const;
    void CloseClient(int connection = -1);
    void Stop() { m_server.close(); }

private:
    struct Client {
        QPointer<QTcpSocket> socket;
        std::string received;
        bool closed = false;
    };
    Client& At(int connection);
    const Client& At(int connection) const;

    // Before the server: its sockets, destroyed with it, may still signal into a Client.
    std::vector<std::unique_ptr<Client>> m_clients;
    QTcpServer m_server;
};

}  // namespace chat::testing
