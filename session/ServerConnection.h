#pragma once
// The one TCP connection to the chat server. It writes each request whole and in order,
// and hands the server's messages to its owner one by one, as the stream framer cuts them
// out of the bytes that arrive.
//
// A burst of thousands of messages is handed on in slices of a few milliseconds, with the
// event loop running between them, so that the user's keys, clicks and repaints are not
// kept waiting until the last message is shown. At most kReadAhead bytes are read ahead of
// the messages being handled; the rest stays with the operating system, which slows the
// server down. What the server sent before it hung up is still handed on, in order, before
// the hang-up is told.
//
// With TLS (SetTls) the socket is a QSslSocket and the connection is Open only once the
// handshake is done; whom it trusts is TlsTrust.h. A handshake that fails, or a
// certificate that is refused, is told as a failed secure connection with its reason,
// never as a hang-up or an unreadable stream.
//
//   Closed --Open--> Connecting --connected--> Open --hang-up, failure--> Lost
//     ^                                                                    |
//     +------------------------------ Open ---------------------------------+

#include "StreamFramer.h"
#include "TlsTrust.h"

#include <QObject>
#include <QPointer>
#include <QSslError>
#include <QTcpSocket>
#include <QTimer>

#include <cstdint>
#include <string>
#include <string_view>

namespace chat {

class ServerConnection : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kReadAhead = qint64{1} << 20;

    enum class State { Closed, Connecting, Open, Lost };

    // What the connection tells its owner. The connection is already closed (Lost) when it
    // tells of a failure or a hang-up.
    class Owner {
    public:
        virtual ~Owner() = default;
        // False once the owner wants no more messages (it is ending).
        virtual bool TakesMessages() const = 0;
        virtual void OnServerMessage(std::string_view message) = 0;
        // The connect failed (refused, unreachable); `outOfResources` when no socket could
        // be had at all.
        virtual void OnConnectFailed(bool outOfResources) = 0;
        virtual void OnReceiveFailed() = 0;
        // The server closed the connection; everything it sent before has been handed on.
        virtual void OnServerHungUp() = 0;
        // The bytes cannot be framed into messages (see StreamFramer).
        virtual void OnUnreadableStream() = 0;
        // TLS could not be set up, or the server's certificate is refused; `reason` says
        // why, in English (UTF-8).
        virtual void OnSecureConnectionFailed(const QString& reason) = 0;
    };

    // How much of what arrived is handled before the event loop gets a turn. A slice ends
    // when either limit is reached (0: no limit on the count); at least one message is
    // handled per slice.
    struct SliceLimits {
        int milliseconds = 5;
        std::size_t messages = 0;
    };

    explicit ServerConnection(Owner& owner, QObject* parent = nullptr);
    ~ServerConnection() override;

    // TLS for the connections opened from now on (TlsSettings::enabled), or plain TCP.
    void SetTls(TlsSettings settings) { m_tls = std::move(settings); }
    // Connects to `address` (dotted IPv4) and `port`; an earlier connection is closed first.
    void Open(const std::string& address, std::uint16_t port);
    void Close();
    // Closes it as a failure would (Lost): the owner gives it up, and nothing more is sent.
    void Drop() { Lose(); }
    // Queues one request; false (and the connection is Lost) when it cannot be written.
    bool Send(std::string_view request);
    // Writes out what is still queued, waiting at most `msecs`. Used on the way out.
    void Flush(int msecs = 1000);
    // Feeds bytes as if read from the socket and hands on every message in them before
    // returning (the read path without a socket, for tests and benchmarks).
    void Receive(std::string_view bytes);

    State state() const { return m_state; }
    void SetSliceLimits(SliceLimits limits) { m_sliceLimits = limits; }
    // Whether received messages wait for their turn.
    bool HasBacklog() const;
    // Bytes of an unfinished server message held for the next read.
    std::size_t pendingBytes() const { return m_framer.pendingBytes(); }

private:
    void OnReadyRead();
    void OnSocketError(QAbstractSocket::SocketError error);
    void OnDisconnected();
    void OnSslErrors(const QList<QSslError>& errors);
    // The TLS handshake has failed or was refused: the connection is Lost and told so.
    void FailSecureConnection(const QString& reason);
    void HandleSlice();
    // Moves the next piece of the socket's bytes into the framer; false when none wait.
    bool FeedFromSocket();
    void DrainFramer();
    // Closes the socket and marks the connection Lost.
    void Lose();

    Owner& m_owner;
    State m_state = State::Closed;
    QPointer<QTcpSocket> m_socket;
    StreamFramer m_framer;
    SliceLimits m_sliceLimits;
    QTimer m_nextSlice;       // zero-time: the rest of a burst after the event loop's turn
    bool m_draining = false;  // a nested event loop (a message box) must not re-enter
    bool m_freshRead = true;  // the socket signalled new bytes since the framer's last piece
    bool m_hungUp = false;    // the server closed; what it sent before is still handed on
    TlsSettings m_tls;
    std::string m_serverName;     // "host:port", the key of the known servers file
    bool m_tcpConnected = false;  // with TLS: the handshake is under way
    QString m_tlsRefusal;         // why the certificate was refused, told when the socket fails
};

}  // namespace chat
