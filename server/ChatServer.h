#pragma once
// The chat server on TCP: accepts connections, feeds their bytes to ServerCore and writes
// its messages out, each in a write of its own (TCP_NODELAY), so that a client that takes
// one read for one message keeps working as long as the traffic allows.
//
// Everything runs on the thread's event loop; only password hashing runs on a small fixed
// pool of threads. Memory per connection is bounded: at most a read buffer of input is
// taken while a request waits for its password hash, and a client that lets more than
// kMaxQueuedBytes of output pile up is dropped.
//
// The core never hears of a vanished connection in the middle of its own work. A socket
// may report its end at any moment, even from inside a write the core asked for; the
// server then only marks the connection and tells the core from the event loop, once the
// current work is done (ReapGone).
//
// Connections are accepted here rather than by QTcpServer, whose accepting either stops
// for good or spins when the process is out of descriptors. Out of descriptors, the server
// stops accepting and tries again when a connection has closed, and once a second
// (kAcceptRetryMs); the connections it has go on being served meanwhile. While accepting
// it holds a few descriptors in reserve, and gives them back the moment the last free one
// is taken: the database and the libraries under the server open a descriptor now and
// then, and must never find none while the server waits.

#include "AccountStore.h"
#include "PasswordHasher.h"
#include "Protocol.h"
#include "ServerCore.h"

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QTimer>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class QSocketNotifier;
class QTcpSocket;

namespace chat::server {

// Limits an administrator may change while the server runs (SIGHUP); 0 means none.
struct ServerLimits {
    int maxConnections = 1000;          // connections at once
    int maxConnectionsPerAddress = 20;  // from one client address
    int loginTimeoutSeconds = 60;       // a connection not logged in by then is closed
    LoginLimits login;                  // failed logins per account and per address
};

struct ServerConfig {
    QHostAddress address = QHostAddress::LocalHost;
    quint16 port = kDefaultPort;  // 0: any free port
    QString databasePath;
    HashCost hashCost = HashCost::Interactive;
    int hashThreads = 2;
    ServerLimits limits;
};

class ChatServer : public QObject, private ServerHost {
    Q_OBJECT
public:
    static constexpr qint64 kMaxQueuedBytes = qint64{4} << 20;
    static constexpr qint64 kReadBufferBytes = qint64{256} << 10;
    // How long a closing connection may take to drain before it is cut.
    static constexpr int kCloseGraceMs = 3000;
    // How often accepting is tried again while the process is out of descriptors.
    static constexpr int kAcceptRetryMs = 1000;
    static constexpr int kReservedDescriptors = 4;

    explicit ChatServer(ServerConfig config, QObject* parent = nullptr);
    ~ChatServer() override;

    // Opens the accounts and starts listening. On failure `error` says why.
    bool Start(QString& error);
    quint16 port() const { return m_listener.serverPort(); }
    ServerCore& core() { return *m_core; }

    // Where log lines go (UTF-8, one line each, with their level); stderr by default.
    void SetLogSink(std::function<void(LogLevel level, const QByteArray& line)> sink);

    void SetLimits(const ServerLimits& limits);

    // Tells every client "Server Logout.", closes every connection and emits stopped()
    // once they are gone (or after kCloseGraceMs).
    void Shutdown();

signals:
    void stopped();

private:
    struct Peer {
        QTcpSocket* socket = nullptr;  // null once the connection is gone
        std::string name;              // address:port, for the log
        bool closing = false;          // the core has closed it
        bool dropped = false;          // output piled up: cut, not drained
    };

    void OnAcceptReady();
    void StopAccepting(int error);
    void RetryAccepting();
    bool HoldReserve();
    void ReleaseReserve();
    void AddConnection(int descriptor);
    bool OverConnectionLimits(const std::string& address);
    void OnReadyRead(ConnectionId id);
    void OnSocketGone(ConnectionId id);
    void ReapGone();
    void Drop(ConnectionId id);
    void EndOutput(QTcpSocket* socket);
    Peer* FindPeer(ConnectionId id);
    void CheckStopped();

    // ServerHost
    void Send(ConnectionId id, std::string_view message) override;
    void Close(ConnectionId id) override;
    void ResumeInput(ConnectionId id) override;
    void ScheduleListFlush() override;
    void Log(std::string_view line) override;
    void LogAt(LogLevel level, std::string_view line) override;
    void After(std::int64_t ms, std::function<void()> task) override;

    ServerConfig m_config;
    AccountStore m_accounts;
    ThreadPoolHasher m_hasher;
    std::unique_ptr<ServerCore> m_core;
    QTcpServer m_listener;  // binds and listens; its own accepting stays paused
    QSocketNotifier* m_acceptNotifier = nullptr;
    QTimer m_acceptRetry;
    bool m_outOfDescriptors = false;
    int m_failedAccepts = 0;                          // while out of descriptors, for the log
    std::array<int, kReservedDescriptors> m_reserve;  // -1 while given back
    std::unordered_map<ConnectionId, Peer> m_peers;
    std::vector<ConnectionId> m_gone;  // gone connections the core has not been told of
    bool m_reapScheduled = false;
    ConnectionId m_nextId = 1;
    bool m_stopping = false;
    bool m_stoppedSent = false;
    std::function<void(LogLevel, const QByteArray&)> m_logSink;
};

}  // namespace chat::server
