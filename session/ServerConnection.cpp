/*
 * Drives one Qt socket, plain or TLS, and passes its bytes through a StreamFramer to the owner.
 * Open builds the socket and wires its signals. readyRead and disconnected both lead to
 * HandleSlice, which alternates between handing out framed messages and pulling the next piece
 * from the socket. When a slice's time or count runs out, it yields to the event loop through the
 * zero-time m_nextSlice timer. OnSocketError tells a failed TLS handshake apart from an ordinary
 * connect or receive failure, and Lose marks the state Lost before the owner hears of it. Receive
 * does the same framing without a socket.
 */
#include "ServerConnection.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslSocket>

#include <algorithm>
#include <utility>

namespace chat {

namespace {

// The piece of the read-ahead bytes the framer takes at a time.
constexpr std::size_t kReadPiece = std::size_t{64} << 10;

}  // namespace

ServerConnection::ServerConnection(Owner& owner, QObject* parent)
    : QObject(parent), m_owner(owner) {
    // Single-shot with zero interval: it fires once the event loop has handled what is queued, and
    // resumes the burst that HandleSlice broke off.
    m_nextSlice.setSingleShot(true);
    m_nextSlice.setInterval(0);
    connect(&m_nextSlice, &QTimer::timeout, this, &ServerConnection::HandleSlice);
}

ServerConnection::~ServerConnection() {
    Close();
}

void ServerConnection::Open(const std::string& address, std::uint16_t port) {
    Close();  // a second login never leaves the first connection open
    // Every per-connection flag starts over, so no framing or handshake state carries over from
    // the previous connection.
    m_framer.Reset();
    m_hungUp = false;
    m_freshRead = true;
    m_state = State::Connecting;
    m_tcpConnected = false;
    m_tlsRefusal.clear();
    const QString host = QString::fromLatin1(address.data(), qsizetype(address.size()));
    m_serverName = address + ":" + std::to_string(port);
    QSslSocket* tls = m_tls.enabled ? new QSslSocket(this) : nullptr;
    m_socket = tls ? tls : new QTcpSocket(this);
    QTcpSocket* socket = m_socket;
    // Once this much is buffered, Qt stops reading the socket until HandleSlice reads some of it
    // out.
    socket->setReadBufferSize(kReadAhead);
    // Plain TCP is Open as soon as it connects. With TLS, m_tcpConnected marks that the handshake
    // has begun, and Open waits for encrypted.
    connect(socket, &QTcpSocket::connected, this, [this, socket, tls] {
        m_tcpConnected = true;
        if (!tls)
            m_state = State::Open;
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    });
    connect(socket, &QTcpSocket::readyRead, this, &ServerConnection::OnReadyRead);
    connect(socket, &QTcpSocket::errorOccurred, this, &ServerConnection::OnSocketError);
    connect(socket, &QTcpSocket::disconnected, this, &ServerConnection::OnDisconnected);
    if (!tls) {
        socket->connectToHost(QHostAddress(host), port);
        return;
    }
    // The given authorities are added to the default ones, not put in their place.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    if (!m_tls.authorities.isEmpty())
        configuration.addCaCertificates(m_tls.authorities);
    tls->setSslConfiguration(configuration);
    connect(tls, &QSslSocket::encrypted, this, [this] { m_state = State::Open; });
    connect(tls, &QSslSocket::sslErrors, this, &ServerConnection::OnSslErrors);
    // The address string is also the name the peer's certificate is verified against.
    tls->connectToHostEncrypted(host, port);
}

void ServerConnection::OnSslErrors(const QList<QSslError>& errors) {
    auto* tls = qobject_cast<QSslSocket*>(m_socket.data());
    if (!tls)
        return;
    QList<QSslError::SslError> kinds;
    for (const QSslError& error : errors)
        kinds << error.error();
    const QString server = QString::fromStdString(m_serverName);
    const QString fingerprint = Fingerprint(tls->peerCertificate());
    // Trust on first use applies only when no authorities were given and a known-servers file is
    // set.
    const bool firstUse = m_tls.authorities.isEmpty() && !m_tls.knownServersFile.isEmpty();
    const KnownServers known(m_tls.knownServersFile);
    std::optional<QString> remembered;
    QString problem;
    // If the known-servers file cannot be read, the errors are left unignored, so the handshake
    // fails with that problem as its reason.
    if (firstUse && !known.Find(server, remembered, problem)) {
        m_tlsRefusal = problem;
        return;
    }
    const TrustVerdict verdict = JudgeCertificate(kinds, firstUse, remembered, fingerprint);
    switch (verdict.kind) {
    case TrustVerdict::Kind::Refuse:
        m_tlsRefusal = verdict.reason;
        // When a remembered fingerprint differs from the presented one, the reason names the file
        // and the server's line in it.
        if (remembered && *remembered != fingerprint)
            m_tlsRefusal += QStringLiteral(" (%1, the line of %2)").arg(known.file(), server);
        return;  // not ignored: the handshake fails, and OnSocketError tells why
    case TrustVerdict::Kind::Remember:
        // The fingerprint is stored before the errors are ignored; if storing fails, the handshake
        // is left to fail.
        if (!known.Remember(server, fingerprint, problem)) {
            m_tlsRefusal = problem;
            return;
        }
        break;
    case TrustVerdict::Kind::Accept:
        break;
    }
    // Only the listed errors are ignored, so a different later error still fails the handshake.
    tls->ignoreSslErrors(errors);
}

void ServerConnection::FailSecureConnection(const QString& reason) {
    Lose();
    m_owner.OnSecureConnectionFailed(reason);
}

void ServerConnection::Close() {
    // The timer is stopped first, so a scheduled slice does not run after the socket is gone.
    m_nextSlice.stop();
    // A Lost state stays Lost, so a Close after Lose keeps the failure visible.
    if (m_state != State::Lost)
        m_state = State::Closed;
    if (!m_socket)
        return;
    QTcpSocket* socket = m_socket;
    m_socket = nullptr;
    // Signals are cut before abort, so the abort's own error or disconnected signal reaches no
    // handler.
    disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    // deleteLater, because Close can run inside this socket's own signal handler (OnSocketError,
    // then Lose, then Close).
    socket->deleteLater();
}

void ServerConnection::Lose() {
    Close();
    m_state = State::Lost;
}

bool ServerConnection::Send(std::string_view request) {
    const bool open = m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
    const qint64 written = open ? m_socket->write(request.data(), qint64(request.size())) : -1;
    // Only a complete write counts. A short or failed write, or a socket that is not connected,
    // loses the connection, so no later request follows a partly queued one.
    if (written == qint64(request.size()))
        return true;  // queued whole; Qt writes it out in order
    Lose();
    return false;
}

void ServerConnection::Flush(int msecs) {
    if (!m_socket)
        return;
    m_socket->flush();
    // Loops because each wait may return after part of the data. m_socket is rechecked because an
    // error during the wait can close and clear it.
    while (m_socket && m_socket->bytesToWrite() > 0 && m_socket->waitForBytesWritten(msecs)) {
    }
}

void ServerConnection::OnReadyRead() {
    m_freshRead = true;
    HandleSlice();
}

void ServerConnection::OnSocketError(QAbstractSocket::SocketError error) {
    // An owner that is ending hears of no socket errors.
    if (!m_owner.TakesMessages())
        return;
    // TCP is up but encrypted has not come yet, so any error now belongs to the handshake. The
    // reason set by OnSslErrors is preferred over the socket's error text.
    const bool handshaking = m_tls.enabled && m_tcpConnected && m_state == State::Connecting;
    if (handshaking && error != QAbstractSocket::RemoteHostClosedError) {
        const QString reason = !m_tlsRefusal.isEmpty()
                                   ? m_tlsRefusal
                                   : QStringLiteral("TLS handshake failed: %1. Does the server "
                                                    "speak TLS on this port?")
                                         .arg(m_socket ? m_socket->errorString() : QString());
        FailSecureConnection(reason);
        return;
    }
    if (error == QAbstractSocket::RemoteHostClosedError)
        return;  // the disconnected signal follows
    // Taken before Lose changes the state, to tell a failed connect from a failed receive.
    const bool connecting = m_state == State::Connecting;
    Lose();
    if (connecting)
        m_owner.OnConnectFailed(error == QAbstractSocket::SocketResourceError);
    else
        m_owner.OnReceiveFailed();
}

void ServerConnection::OnDisconnected() {
    if (!m_owner.TakesMessages())
        return;
    // A close before encrypted is told as a failed secure connection, not as a hang-up, and no
    // slice is run.
    if (m_tls.enabled && m_state == State::Connecting) {
        FailSecureConnection(QStringLiteral("the server closed the connection during the TLS "
                                            "handshake. Does it speak TLS on this port?"));
        return;
    }
    // The hang-up is only recorded here; HandleSlice tells it after the buffered messages have
    // been handed on.
    m_hungUp = true;
    HandleSlice();
}

bool ServerConnection::HasBacklog() const {
    return m_nextSlice.isActive() || (m_socket && m_socket->bytesAvailable() > 0);
}

bool ServerConnection::FeedFromSocket() {
    if (!m_socket || m_socket->bytesAvailable() <= 0)
        return false;
    // Small pieces: a slice that ends early leaves the rest with the socket, and an
    // unfinished message grows at most to the byte that takes it over the framer's cap.
    const std::size_t pending = std::min(m_framer.pendingBytes(), StreamFramer::kMaxPending);
    const qint64 room = qint64(std::min(kReadPiece, StreamFramer::kMaxPending + 1 - pending));
    const QByteArray bytes = m_socket->read(std::min(room, m_socket->bytesAvailable()));
    m_framer.Append(std::string_view(bytes.constData(), std::size_t(bytes.size())),
                    !std::exchange(m_freshRead, false));
    return true;
}

void ServerConnection::HandleSlice() {
    if (m_draining || !m_owner.TakesMessages())
        return;  // a nested event loop: the slice that runs it goes on afterwards
    m_draining = true;
    QElapsedTimer clock;
    clock.start();
    std::size_t handled = 0;
    bool more = false;
    // Each turn hands out one framed message or, when none is complete, feeds one more piece. The
    // loop stops on a framer error or when the socket has nothing left.
    while (m_owner.TakesMessages()) {
        std::string_view next;
        if (m_framer.Next(next)) {
            const std::string message(next);  // a nested read may move the framer's buffer
            m_owner.OnServerMessage(message);
            ++handled;
            // The check comes after a message is handled, so every slice handles at least one.
            // With messages set to 0, only the time limit applies.
            if ((m_sliceLimits.messages > 0 && handled >= m_sliceLimits.messages) ||
                clock.elapsed() >= m_sliceLimits.milliseconds) {
                more = true;
                break;
            }
            continue;
        }
        if (m_framer.error() != StreamFramer::Error::None || !FeedFromSocket())
            break;
    }
    m_draining = false;
    // The owner may have ended inside OnServerMessage; then nothing more is told.
    if (!m_owner.TakesMessages())
        return;
    // A framer error is told instead of any hang-up.
    if (m_framer.error() != StreamFramer::Error::None) {
        m_owner.OnUnreadableStream();
        return;
    }
    if (more) {
        m_nextSlice.start();
        return;
    }
    // Reached only when no slice is pending and the socket is empty, so the hang-up comes after
    // every buffered message.
    if (m_hungUp) {
        Lose();
        m_owner.OnServerHungUp();
    }
}

void ServerConnection::Receive(std::string_view bytes) {
    // One read may bring many megabytes. It goes to the framer in slices that let an
    // unfinished message grow at most to the byte that takes it over the framer's cap
    // (which is the error), so no more than that is ever held of it.
    bool sameRead = false;
    while (!bytes.empty() && m_owner.TakesMessages() &&
           m_framer.error() == StreamFramer::Error::None) {
        const std::size_t pending = std::min(m_framer.pendingBytes(), StreamFramer::kMaxPending);
        // Same cap arithmetic as FeedFromSocket: with nothing pending, a slice is at most
        // kMaxPending + 1 bytes. The first slice is passed false and later ones true.
        const std::size_t slice = std::min(bytes.size(), StreamFramer::kMaxPending + 1 - pending);
        m_framer.Append(bytes.substr(0, slice), std::exchange(sameRead, true));
        bytes.remove_prefix(slice);
        // Draining after each slice empties the framer before the next slice is sized.
        DrainFramer();
    }
}

void ServerConnection::DrainFramer() {
    if (m_draining)
        return;  // the outer loop goes on with what was just appended
    m_draining = true;
    std::string_view next;
    // Unlike HandleSlice, this has no time or count limit, so Receive returns only after every
    // complete message has been handed on.
    while (m_owner.TakesMessages() && m_framer.Next(next)) {
        const std::string message(next);  // a nested read may move the framer's buffer
        m_owner.OnServerMessage(message);
    }
    m_draining = false;
    if (m_owner.TakesMessages() && m_framer.error() != StreamFramer::Error::None)
        m_owner.OnUnreadableStream();
}

}  // namespace chat
