#include "ServerConnection.h"

#include <QElapsedTimer>
#include <QHostAddress>

#include <algorithm>
#include <utility>

namespace chat {

namespace {

// The piece of the read-ahead bytes the framer takes at a time.
constexpr std::size_t kReadPiece = std::size_t{64} << 10;

}  // namespace

ServerConnection::ServerConnection(Owner& owner, QObject* parent)
    : QObject(parent), m_owner(owner) {
    m_nextSlice.setSingleShot(true);
    m_nextSlice.setInterval(0);
    connect(&m_nextSlice, &QTimer::timeout, this, &ServerConnection::HandleSlice);
}

ServerConnection::~ServerConnection() {
    Close();
}

void ServerConnection::Open(const std::string& address, std::uint16_t port) {
    Close();  // a second login never leaves the first connection open
    m_framer.Reset();
    m_hungUp = false;
    m_freshRead = true;
    m_state = State::Connecting;
    m_socket = new QTcpSocket(this);
    QTcpSocket* socket = m_socket;
    socket->setReadBufferSize(kReadAhead);
    connect(socket, &QTcpSocket::connected, this, [this, socket] {
        m_state = State::Open;
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    });
    connect(socket, &QTcpSocket::readyRead, this, &ServerConnection::OnReadyRead);
    connect(socket, &QTcpSocket::errorOccurred, this, &ServerConnection::OnSocketError);
    connect(socket, &QTcpSocket::disconnected, this, &ServerConnection::OnDisconnected);
    socket->connectToHost(
        QHostAddress(QString::fromLatin1(address.data(), qsizetype(address.size()))), port);
}

void ServerConnection::Close() {
    m_nextSlice.stop();
    if (m_state != State::Lost)
        m_state = State::Closed;
    if (!m_socket)
        return;
    QTcpSocket* socket = m_socket;
    m_socket = nullptr;
    disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    socket->deleteLater();
}

void ServerConnection::Lose() {
    Close();
    m_state = State::Lost;
}

bool ServerConnection::Send(std::string_view request) {
    const bool open = m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
    const qint64 written = open ? m_socket->write(request.data(), qint64(request.size())) : -1;
    if (written == qint64(request.size()))
        return true;  // queued whole; Qt writes it out in order
    Lose();
    return false;
}

void ServerConnection::Flush(int msecs) {
    if (!m_socket)
        return;
    m_socket->flush();
    while (m_socket && m_socket->bytesToWrite() > 0 && m_socket->waitForBytesWritten(msecs)) {
    }
}

void ServerConnection::OnReadyRead() {
    m_freshRead = true;
    HandleSlice();
}

void ServerConnection::OnSocketError(QAbstractSocket::SocketError error) {
    if (!m_owner.TakesMessages())
        return;
    if (error == QAbstractSocket::RemoteHostClosedError)
        return;  // the disconnected signal follows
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
    while (m_owner.TakesMessages()) {
        std::string_view next;
        if (m_framer.Next(next)) {
            const std::string message(next);  // a nested read may move the framer's buffer
            m_owner.OnServerMessage(message);
            ++handled;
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
    if (!m_owner.TakesMessages())
        return;
    if (m_framer.error() != StreamFramer::Error::None) {
        m_owner.OnUnreadableStream();
        return;
    }
    if (more) {
        m_nextSlice.start();
        return;
    }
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
        const std::size_t slice = std::min(bytes.size(), StreamFramer::kMaxPending + 1 - pending);
        m_framer.Append(bytes.substr(0, slice), std::exchange(sameRead, true));
        bytes.remove_prefix(slice);
        DrainFramer();
    }
}

void ServerConnection::DrainFramer() {
    if (m_draining)
        return;  // the outer loop goes on with what was just appended
    m_draining = true;
    std::string_view next;
    while (m_owner.TakesMessages() && m_framer.Next(next)) {
        const std::string message(next);  // a nested read may move the framer's buffer
        m_owner.OnServerMessage(message);
    }
    m_draining = false;
    if (m_owner.TakesMessages() && m_framer.error() != StreamFramer::Error::None)
        m_owner.OnUnreadableStream();
}

}  // namespace chat
