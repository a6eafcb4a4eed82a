#pragma once
// The chat server on TCP: accepts connections, feeds their bytes to ServerCore and writes
// its messages out.
//
// Output is written once per turn of the event loop, not once per message: what the core
// sends to a connection is appended to that connection's pending output, and the pending
// output of every connection is handed to the kernel in one write when the turn's work is
// done (FlushOutput, a posted event), or at once when it passes kFlushBytes. A message to
// a room of a thousand reaches a thousand connections; with a write each, the system calls
// were most of the server's time. Messages still leave in the order the core sent them, and
// TCP_NODELAY still sends each write at once.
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
#include <QSslConfiguration>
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

class RedisBus;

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
    // postgresql://...: the accounts are kept there, shared with other nodes, and
    // databasePath is not used. Empty: the SQLite file at databasePath.
    QString accountsUrl;
    HashCost hashCost = HashCost::Interactive;
    int hashThreads = 2;
    ServerLimits limits;
    // PEM files of the certificate (with its chain) and its private key: both given, the
    // server speaks TLS on every connection; neither, plain TCP.
    QString tlsCertificate;
    QString tlsKey;
    bool tls() const { return !tlsCertificate.isEmpty(); }
    // redis://HOST:PORT of the cluster this server is a node of; empty: a server alone.
    QString cluster;
    // This node's name in the cluster; empty: the host name and the port it listens on.
    QString nodeName;
};

class ChatServer : public QObject, private ServerHost {
    Q_OBJECT
public:
    // Unsent output at which a connection is cut: what waits for this turn's write and what
    // the kernel has not taken, together.
    static constexpr qint64 kMaxQueuedBytes = qint64{4} << 20;
    // Pending output that is written at once rather than at the end of the turn, so that a
    // long turn does not hold a large batch back (nor keep it in memory).
    static constexpr std::size_t kFlushBytes = std::size_t{16} << 10;
    static constexpr qint64 kReadBufferBytes = qint64{256} << 10;
    // How long a closing connection may take to drain before it is cut.
    static constexpr int kCloseGraceMs = 3000;
    // How often accepting is tried again while the process is out of descriptors.
    static constexpr int kAcceptRetryMs = 1000;
    static constexpr int kReservedDescriptors = 4;

    explicit ChatServer(ServerConfig config, QObject* parent = nullptr);
    ~ChatServer() override;

    // Opens the accounts, reads the TLS certificate and key when there are any, and starts
    // listening. On failure `error` says why.
    bool Start(QString& error);
    // Reads the TLS certificate and key again (a renewed certificate): connections from now
    // on get them, the open ones keep theirs. False, with nothing changed, when they cannot
    // be used or the server does not speak TLS.
    bool ReloadTls(const QString& certificateFile, const QString& keyFile, QString& error);
    quint16 port() const { return m_listener.serverPort(); }
    // This node's name in its cluster; empty for a server alone.
    QString nodeName() const;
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
        std::string pending;           // this turn's output, not yet written
        bool flushQueued = false;      // listed in m_unflushed
        // What the socket had not sent after our last write to it. Between our writes the
        // socket only drains, so this bounds its unsent bytes from above, and Send need not
        // ask the socket for every message (plain TCP only: TLS records add to the text).
        qint64 unsentBound = 0;
        bool tls = false;          // a QSslSocket: every byte goes through it
        bool handshaking = false;  // TLS not set up yet; the core does not know it
    };

    bool StartCluster(QString& error);
    void OnAcceptReady();
    void StopAccepting(int error);
    void RetryAccepting();
    bool HoldReserve();
    void ReleaseReserve();
    void AddConnection(int descriptor);
    bool OverConnectionLimits(const std::string& address);
    void OnEncrypted(ConnectionId id);
    void OnSocketError(ConnectionId id, QTcpSocket* socket);
    void OnLoginTimeout(ConnectionId id, int seconds);
    void OnReadyRead(ConnectionId id);
    void OnSocketGone(ConnectionId id);
    void ReapGone();
    void Drop(ConnectionId id);
    void EndOutput(QTcpSocket* socket);
    // What the socket has not handed to the kernel yet: with TLS, the text still to be
    // encrypted and the records still to be written.
    static qint64 Unsent(const QTcpSocket* socket, bool tls);
    // Writes what is pending for every connection that has some (once per turn).
    void FlushOutput();
    // Hands a connection's pending output to the kernel, and what it does not take to the
    // socket's buffer; false when the connection has been cut for not reading.
    bool WritePending(ConnectionId id, Peer& p);
    // True while a connection's unsent output is within kMaxQueuedBytes; past it, marks the
    // connection to be cut from the event loop (Drop) and returns false.
    bool WithinBacklog(ConnectionId id, Peer& p);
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
    QSslConfiguration m_tls;  // the certificate and key, when m_config.tls()
    std::unique_ptr<AccountStore> m_accounts;
    ThreadPoolHasher m_hasher;
    std::unique_ptr<ServerCore> m_core;
    std::unique_ptr<RedisBus> m_bus;  // with --cluster
    QTcpServer m_listener;            // binds and listens; its own accepting stays paused
    QSocketNotifier* m_acceptNotifier = nullptr;
    QTimer m_acceptRetry;
    bool m_outOfDescriptors = false;
    int m_failedAccepts = 0;                          // while out of descriptors, for the log
    std::array<int, kReservedDescriptors> m_reserve;  // -1 while given back
    std::unordered_map<ConnectionId, Peer> m_peers;
    std::vector<ConnectionId> m_gone;       // gone connections the core has not been told of
    std::vector<ConnectionId> m_unflushed;  // connections with pending output, in no order
    bool m_flushScheduled = false;
    bool m_reapScheduled = false;
    ConnectionId m_nextId = 1;
    bool m_stopping = false;
    bool m_stoppedSent = false;
    std::function<void(LogLevel, const QByteArray&)> m_logSink;
};

}  // namespace chat::server
