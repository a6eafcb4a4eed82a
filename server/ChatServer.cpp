#include "ChatServer.h"

#include "Big5.h"
#include "RedisBus.h"
#include "TlsCredentials.h"

#include <QSocketNotifier>
#include <QSslCipher>
#include <QSslSocket>
#include <QSysInfo>
#include <QTcpSocket>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace chat::server {

namespace {

// Connections taken from the kernel in one turn of the event loop; the notifier fires
// again for the rest, so a crowd connecting at once does not hold up everybody else.
constexpr int kAcceptsPerTurn = 64;

// True when the process may open one more descriptor (`any` is one of its own).
bool HasFreeDescriptor(int any) {
    const int probe = ::fcntl(any, F_DUPFD_CLOEXEC, 0);
    if (probe < 0)
        return false;
    ::close(probe);
    return true;
}

}  // namespace

ChatServer::ChatServer(ServerConfig config, QObject* parent)
    : QObject(parent), m_config(std::move(config)),
      m_accounts(MakeAccountStore(m_config.accountsUrl.toStdString())),
      m_hasher(m_config.hashCost, m_config.hashThreads),
      m_core(std::make_unique<ServerCore>(static_cast<ServerHost&>(*this), *m_accounts, m_hasher)) {
    m_reserve.fill(-1);
    m_core->SetLoginLimits(m_config.limits.login);
    m_acceptRetry.setSingleShot(true);
    m_acceptRetry.setInterval(kAcceptRetryMs);
    connect(&m_acceptRetry, &QTimer::timeout, this, &ChatServer::RetryAccepting);
}

void ChatServer::After(std::int64_t ms, std::function<void()> task) {
    QTimer::singleShot(std::chrono::milliseconds(ms), this, std::move(task));
}

void ChatServer::SetLimits(const ServerLimits& limits) {
    m_config.limits = limits;
    m_core->SetLoginLimits(limits.login);
}

// Counted before the greeting: a refused connection is closed without a word.
bool ChatServer::OverConnectionLimits(const std::string& address) {
    const ServerLimits& l = m_config.limits;
    if (l.maxConnections > 0 && m_peers.size() >= std::size_t(l.maxConnections)) {
        LogAt(LogLevel::Warning, "refused a connection from " + address + ": " +
                                     std::to_string(m_peers.size()) +
                                     " connections open, the most allowed (max-connections)");
        return true;
    }
    if (l.maxConnectionsPerAddress <= 0)
        return false;
    int fromAddress = 0;
    for (const auto& [id, peer] : m_peers)
        if (AddressOfPeer(peer.name) == address)
            ++fromAddress;
    if (fromAddress < l.maxConnectionsPerAddress)
        return false;
    LogAt(LogLevel::Warning, "refused a connection from " + address + ": " +
                                 std::to_string(fromAddress) +
                                 " connections from there, the most allowed "
                                 "(max-connections-per-address)");
    return true;
}

ChatServer::~ChatServer() {
    delete m_acceptNotifier;
    ReleaseReserve();
    // The core goes first: sockets still around must not call into it.
    for (auto& [id, peer] : m_peers) {
        if (!peer.socket)
            continue;  // already handed to deleteLater
        peer.socket->disconnect(this);
        peer.socket->abort();
        delete peer.socket;
    }
    m_peers.clear();
    m_core.reset();
}

void ChatServer::SetLogSink(std::function<void(LogLevel, const QByteArray&)> sink) {
    m_logSink = std::move(sink);
}

bool ChatServer::Start(QString& error) {
    if (!InitialisePasswordHashing()) {
        error = QStringLiteral("libsodium cannot be initialised");
        return false;
    }
    if (m_config.tls() &&
        !LoadTlsCredentials(m_config.tlsCertificate, m_config.tlsKey, m_tls, error))
        return false;
    const QString accounts =
        m_config.accountsUrl.isEmpty() ? m_config.databasePath : m_config.accountsUrl;
    if (!m_accounts->Open(accounts.toStdString())) {
        error = QString::fromStdString(m_accounts->lastError());
        return false;
    }
    // A burst of clients connecting at once must not overflow the kernel's queue, or
    // their connects are retried only after a second.
    m_listener.setListenBacklogSize(1024);
    if (!m_listener.listen(m_config.address, m_config.port)) {
        error = QStringLiteral("cannot listen on %1:%2: %3")
                    .arg(m_config.address.toString())
                    .arg(m_config.port)
                    .arg(m_listener.errorString());
        return false;
    }
    // QTcpServer only binds and listens; its own accepting stays paused for good (see the
    // header) and the descriptor is watched here.
    m_listener.pauseAccepting();
    HoldReserve();
    m_acceptNotifier = new QSocketNotifier(m_listener.socketDescriptor(), QSocketNotifier::Read);
    connect(m_acceptNotifier, &QSocketNotifier::activated, this, &ChatServer::OnAcceptReady);
    if (!m_config.cluster.isEmpty())
        return StartCluster(error);
    return true;
}

bool ChatServer::StartCluster(QString& error) {
    RedisAddress address;
    if (!ParseRedisUrl(m_config.cluster, address)) {
        error =
            QStringLiteral("--cluster wants redis://HOST:PORT, not \"%1\"").arg(m_config.cluster);
        return false;
    }
    const QString name = m_config.nodeName.isEmpty()
                             ? QSysInfo::machineHostName() + QLatin1Char('-') +
                                   QString::number(m_listener.serverPort())
                             : m_config.nodeName;
    m_bus = std::make_unique<RedisBus>(address, name.toStdString());
    m_bus->SetLog([this](bool failure, const std::string& line) {
        LogAt(failure ? LogLevel::Warning : LogLevel::Info, line);
    });
    m_core->SetClusterBus(m_bus.get());
    // Clients are taken at once; their logins wait until the node has the shared view.
    m_bus->Start(*m_core);
    return true;
}

QString ChatServer::nodeName() const {
    return m_bus ? QString::fromStdString(m_bus->nodeName()) : QString();
}

bool ChatServer::ReloadTls(const QString& certificateFile, const QString& keyFile, QString& error) {
    if (!m_config.tls()) {
        error = QStringLiteral("the server was started without TLS");
        return false;
    }
    QSslConfiguration tls;
    if (!LoadTlsCredentials(certificateFile, keyFile, tls, error))
        return false;
    m_tls = tls;
    m_config.tlsCertificate = certificateFile;
    m_config.tlsKey = keyFile;
    return true;
}

void ChatServer::OnAcceptReady() {
    const int listener = int(m_listener.socketDescriptor());
    for (int i = 0; i < kAcceptsPerTurn; ++i) {
        const int descriptor = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (descriptor >= 0) {
            // This connection took the last free descriptor: the reserve goes back before
            // anything else runs, and accepting waits.
            const bool last = !HasFreeDescriptor(descriptor);
            if (last)
                ReleaseReserve();
            if (m_outOfDescriptors) {
                LogAt(LogLevel::Warning, "accepting connections again (" +
                                             std::to_string(m_failedAccepts) +
                                             " attempts failed meanwhile)");
                m_outOfDescriptors = false;
                m_failedAccepts = 0;
                m_acceptRetry.stop();
            }
            AddConnection(descriptor);
            if (last) {
                StopAccepting(EMFILE);
                return;
            }
            continue;
        }
        switch (errno) {
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
            return;
        case EINTR:
        // The connection went before it was taken, or the network under it failed: that
        // one is lost, the next may be fine.
        case ECONNABORTED:
        case EPROTO:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH:
        case EPERM:
            continue;
        default: {
            // Out of descriptors (EMFILE, ENFILE) or of memory: the waiting connection
            // stays in the kernel's queue, and the descriptor stays readable, so asking
            // again at once would only spin.
            const int error = errno;
            ReleaseReserve();
            ++m_failedAccepts;
            StopAccepting(error);
            return;
        }
        }
    }
}

void ChatServer::StopAccepting(int error) {
    m_acceptNotifier->setEnabled(false);
    if (!m_outOfDescriptors) {
        m_outOfDescriptors = true;
        LogAt(LogLevel::Error,
              std::string("cannot accept connections: ") + std::strerror(error) + " (" +
                  std::to_string(m_peers.size()) +
                  " connections open); trying again when one closes, and every second");
    }
    m_acceptRetry.start();
}

void ChatServer::RetryAccepting() {
    if (!m_acceptNotifier || m_stopping || m_acceptNotifier->isEnabled())
        return;
    // Accepting needs the reserve in hand and a descriptor more for the connection.
    if (!HoldReserve() || !HasFreeDescriptor(int(m_listener.socketDescriptor()))) {
        ReleaseReserve();
        ++m_failedAccepts;
        m_acceptRetry.start();
        return;
    }
    // Enabled again, the notifier fires when a connection waits; accepting it then either
    // works or stops once more.
    m_acceptNotifier->setEnabled(true);
}

bool ChatServer::HoldReserve() {
    for (int& fd : m_reserve) {
        if (fd < 0)
            fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            ReleaseReserve();
            return false;
        }
    }
    return true;
}

void ChatServer::ReleaseReserve() {
    for (int& fd : m_reserve)
        if (fd >= 0)
            ::close(std::exchange(fd, -1));
}

void ChatServer::AddConnection(int descriptor) {
    QTcpSocket* socket = m_config.tls() ? new QSslSocket : new QTcpSocket;
    if (!socket->setSocketDescriptor(descriptor)) {
        LogAt(LogLevel::Error, "cannot take a connection: " + socket->errorString().toStdString());
        ::close(descriptor);
        delete socket;
        return;
    }
    const std::string address = socket->peerAddress().toString().toStdString();
    if (OverConnectionLimits(address)) {
        socket->abort();
        delete socket;
        return;
    }
    const ConnectionId id = m_nextId++;
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Bounds what Qt reads ahead while the core is not taking input.
    socket->setReadBufferSize(kReadBufferBytes);
    const std::string name = address + ":" + std::to_string(socket->peerPort());
    Peer& peer = m_peers[id];
    peer.socket = socket;
    peer.name = name;
    connect(socket, &QTcpSocket::readyRead, this, [this, id] { OnReadyRead(id); });
    connect(socket, &QTcpSocket::disconnected, this, [this, id] { OnSocketGone(id); });
    connect(socket, &QTcpSocket::errorOccurred, this,
            [this, id, socket] { OnSocketError(id, socket); });
    // A connection that never logs in, or never finishes its TLS handshake (a client
    // speaking plain TCP to a TLS port waits for a greeting that never comes), gives its
    // place back after the login timeout.
    if (const int seconds = m_config.limits.loginTimeoutSeconds; seconds > 0)
        QTimer::singleShot(seconds * 1000, this,
                           [this, id, seconds] { OnLoginTimeout(id, seconds); });
    if (auto* tls = qobject_cast<QSslSocket*>(socket)) {
        // The core hears of the connection once TLS is set up: it greets first, and the
        // greeting must not wait in a connection that will never be encrypted.
        peer.tls = true;
        peer.handshaking = true;
        tls->setSslConfiguration(m_tls);
        connect(tls, &QSslSocket::encrypted, this, [this, id] { OnEncrypted(id); });
        tls->startServerEncryption();
        return;
    }
    m_core->OnConnected(id, name);
    // Bytes may have arrived before the signals were connected.
    if (socket->bytesAvailable() > 0)
        ResumeInput(id);
}

void ChatServer::OnEncrypted(ConnectionId id) {
    Peer* p = FindPeer(id);
    if (!p || !p->socket || !p->handshaking)
        return;
    p->handshaking = false;
    if (const auto* tls = qobject_cast<QSslSocket*>(p->socket)) {
        const QSslCipher cipher = tls->sessionCipher();
        LogAt(LogLevel::Debug, p->name + " TLS set up: " + cipher.protocolString().toStdString() +
                                   " " + cipher.name().toStdString());
    }
    m_core->OnConnected(id, p->name);
    if (p->socket->bytesAvailable() > 0)
        ResumeInput(id);
}

void ChatServer::OnSocketError(ConnectionId id, QTcpSocket* socket) {
    Peer* p = FindPeer(id);
    if (p && p->socket == socket && p->handshaking) {
        // A client that does not speak TLS, or does not accept the certificate: only the
        // log hears of it, since the core never knew the connection.
        LogAt(LogLevel::Info,
              p->name + " TLS handshake failed: " + socket->errorString().toStdString());
        socket->abort();
        OnSocketGone(id);
        return;
    }
    if (socket->state() == QAbstractSocket::UnconnectedState)
        OnSocketGone(id);
}

void ChatServer::OnLoginTimeout(ConnectionId id, int seconds) {
    const std::string reason =
        "not logged in within " + std::to_string(seconds) + " s (login-timeout)";
    Peer* p = FindPeer(id);
    if (p && p->socket && p->handshaking) {
        LogAt(LogLevel::Info, p->name + " disconnected: TLS not set up; " + reason);
        p->socket->abort();
        OnSocketGone(id);
        return;
    }
    m_core->CloseIfNotLoggedIn(id, reason);
}

ChatServer::Peer* ChatServer::FindPeer(ConnectionId id) {
    const auto it = m_peers.find(id);
    return it == m_peers.end() ? nullptr : &it->second;
}

void ChatServer::OnReadyRead(ConnectionId id) {
    Peer* p = FindPeer(id);
    if (!p || !p->socket)
        return;
    if (p->closing) {
        p->socket->readAll();  // see Close()
        return;
    }
    if (!m_core->WantsInput(id))
        return;  // unread bytes stay in the socket until ResumeInput
    const QByteArray bytes = p->socket->readAll();
    if (!bytes.isEmpty())
        m_core->OnBytes(id, std::string_view(bytes.constData(), std::size_t(bytes.size())));
}

void ChatServer::OnSocketGone(ConnectionId id) {
    // This may run inside anything that touched the socket, a write the core asked for
    // included: only mark the peer here, and tell the core from the event loop.
    Peer* p = FindPeer(id);
    if (!p || !p->socket)
        return;
    QTcpSocket* socket = std::exchange(p->socket, nullptr);
    p->pending.clear();
    socket->disconnect(this);
    socket->deleteLater();
    m_gone.push_back(id);
    if (!m_reapScheduled) {
        m_reapScheduled = true;
        QMetaObject::invokeMethod(this, &ChatServer::ReapGone, Qt::QueuedConnection);
    }
}

void ChatServer::ReapGone() {
    m_reapScheduled = false;
    std::vector<ConnectionId> gone;
    gone.swap(m_gone);
    for (const ConnectionId id : gone) {
        const auto it = m_peers.find(id);
        if (it == m_peers.end())
            continue;
        const bool tellCore = !it->second.closing && !it->second.handshaking;
        m_peers.erase(it);
        if (tellCore)
            m_core->OnDisconnected(id);
    }
    // Descriptors were freed.
    if (m_outOfDescriptors)
        RetryAccepting();
    CheckStopped();
}

void ChatServer::Send(ConnectionId id, std::string_view message) {
    Peer* p = FindPeer(id);
    if (!p || !p->socket || p->dropped)
        return;
    if (!p->flushQueued) {
        p->flushQueued = true;
        m_unflushed.push_back(id);
        if (!m_flushScheduled) {
            // Posted events run once per turn of the event loop, after the sockets that
            // were ready have been served: everything this turn sends goes out together.
            m_flushScheduled = true;
            QMetaObject::invokeMethod(this, &ChatServer::FlushOutput, Qt::QueuedConnection);
        }
    }
    p->pending.append(message);
    if (p->pending.size() >= kFlushBytes)
        WritePending(id, *p);
    else if (p->tls || qint64(p->pending.size()) + p->unsentBound > kMaxQueuedBytes)
        WithinBacklog(id, *p);
}

void ChatServer::FlushOutput() {
    m_flushScheduled = false;
    // Writing calls nothing that sends, so the list does not change under the loop.
    for (const ConnectionId id : m_unflushed)
        if (Peer* p = FindPeer(id)) {
            p->flushQueued = false;
            WritePending(id, *p);
        }
    m_unflushed.clear();
}

bool ChatServer::WritePending(ConnectionId id, Peer& p) {
    QTcpSocket* socket = p.socket;
    if (p.pending.empty() || !socket || p.dropped) {
        p.pending.clear();
        return !p.dropped;
    }
    const char* data = p.pending.data();
    std::size_t size = p.pending.size();
    // When the socket's own buffer is empty, the batch goes to the kernel straight away in
    // one write. Going through QTcpSocket would switch its write notifier on and off for
    // every batch, which costs a walk over all connections each time. Never with TLS: the
    // kernel must only ever get what the socket has encrypted.
    if (!p.tls && socket->bytesToWrite() == 0) {
        const ssize_t sent =
            ::send(int(socket->socketDescriptor()), data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            data += sent;
            size -= std::size_t(sent);
        }
        // On errors other than a full buffer QTcpSocket finds the fault itself, when the
        // event loop lets it write.
    }
    // The kernel has refused more, so the rest waits until the socket is writable; no
    // flush here, which would only meet the same full buffer or a broken connection.
    if (size > 0)
        socket->write(data, qint64(size));
    // A buffer that grew for a burst is given back; a small one is kept for the next turn.
    constexpr std::size_t kKeptCapacity = std::size_t{8} << 10;
    if (p.pending.capacity() > kKeptCapacity)
        std::string().swap(p.pending);
    else
        p.pending.clear();
    return WithinBacklog(id, p);
}

bool ChatServer::WithinBacklog(ConnectionId id, Peer& p) {
    p.unsentBound = Unsent(p.socket, p.tls);
    if (qint64(p.pending.size()) + p.unsentBound <= kMaxQueuedBytes)
        return true;
    p.dropped = true;
    p.pending.clear();
    // Not from here: the core may be walking its clients right now.
    QMetaObject::invokeMethod(
        this, [this, id] { Drop(id); }, Qt::QueuedConnection);
    return false;
}

void ChatServer::Drop(ConnectionId id) {
    Peer* p = FindPeer(id);
    if (!p)
        return;
    Log(p->name + " is not reading its messages; dropped");
    if (!p->closing)
        m_core->OnDisconnected(id);  // the core closes it through Close()
    if ((p = FindPeer(id)) && p->socket)
        p->socket->abort();
}

void ChatServer::Close(ConnectionId id) {
    Peer* p = FindPeer(id);
    if (!p || p->closing)
        return;
    p->closing = true;
    QTcpSocket* socket = p->socket;
    if (!socket)
        return;  // gone already
    // What this turn sent goes before the end, the last messages (KILL, "Server Logout.")
    // included.
    if (p->dropped || !WritePending(id, *p)) {
        socket->abort();
        return;
    }
    // A lingering close: our side ends once everything is written, then what the client
    // still sends is read and dropped until it closes too. Closing with unread input
    // would reset the connection, and the client could lose the last messages (KILL,
    // "Server Logout.") before it reads them.
    QTimer::singleShot(kCloseGraceMs, socket, [socket] { socket->abort(); });
    const bool tls = p->tls;
    if (Unsent(socket, tls) == 0) {
        EndOutput(socket);
        return;
    }
    const auto endWhenWritten = [this, socket, tls] {
        if (Unsent(socket, tls) == 0)
            EndOutput(socket);
    };
    // A TLS socket tells of its text written when it has encrypted it, before the records
    // have even reached its plain socket; only the records written count.
    if (auto* ssl = qobject_cast<QSslSocket*>(socket))
        connect(ssl, &QSslSocket::encryptedBytesWritten, socket, endWhenWritten);
    else
        connect(socket, &QTcpSocket::bytesWritten, socket, endWhenWritten);
}

qint64 ChatServer::Unsent(const QTcpSocket* socket, bool tls) {
    qint64 unsent = socket->bytesToWrite();
    if (tls)
        unsent += static_cast<const QSslSocket*>(socket)->encryptedBytesToWrite();
    return unsent;
}

void ChatServer::EndOutput(QTcpSocket* socket) {
    ::shutdown(int(socket->socketDescriptor()), SHUT_WR);
    socket->readAll();
}

void ChatServer::ResumeInput(ConnectionId id) {
    QMetaObject::invokeMethod(
        this, [this, id] { OnReadyRead(id); }, Qt::QueuedConnection);
}

void ChatServer::ScheduleListFlush() {
    QMetaObject::invokeMethod(
        this, [this] { m_core->FlushListChanges(); }, Qt::QueuedConnection);
}

void ChatServer::Log(std::string_view line) {
    LogAt(LogLevel::Info, line);
}

void ChatServer::LogAt(LogLevel level, std::string_view line) {
    // Names are Big5; the log is UTF-8 with control bytes made visible.
    QByteArray text;
    for (const char ch : big5::ToUtf8(line)) {
        const auto u = static_cast<unsigned char>(ch);
        if (u < 0x20 || u == 0x7f)
            text += QByteArray("\\x") + QByteArray::number(u, 16).rightJustified(2, '0');
        else
            text += ch;
    }
    if (m_logSink) {
        m_logSink(level, text);
        return;
    }
    text += '\n';
    std::fwrite(text.constData(), 1, std::size_t(text.size()), stderr);
    std::fflush(stderr);
}

void ChatServer::Shutdown() {
    if (m_stopping)
        return;
    m_stopping = true;
    delete std::exchange(m_acceptNotifier, nullptr);
    m_acceptRetry.stop();
    m_listener.close();
    // Connections still in their TLS handshake are no clients yet: nobody to tell.
    std::vector<QTcpSocket*> handshaking;
    for (const auto& [id, peer] : m_peers)
        if (peer.socket && peer.handshaking)
            handshaking.push_back(peer.socket);
    for (QTcpSocket* socket : handshaking)
        socket->abort();
    m_core->Shutdown();
    QTimer::singleShot(kCloseGraceMs, this, [this] {
        // Aborting marks the peer gone at once; walk a copy.
        std::vector<QTcpSocket*> sockets;
        for (const auto& [id, peer] : m_peers)
            if (peer.socket)
                sockets.push_back(peer.socket);
        for (QTcpSocket* socket : sockets)
            socket->abort();
        CheckStopped();
    });
    CheckStopped();
}

void ChatServer::CheckStopped() {
    if (!m_stopping || m_stoppedSent || !m_peers.empty())
        return;
    m_stoppedSent = true;
    QMetaObject::invokeMethod(this, &ChatServer::stopped, Qt::QueuedConnection);
}

}  // namespace chat::server
