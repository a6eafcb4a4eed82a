#pragma once
// A protocol-level client for the server tests: a QTcpSocket on 127.0.0.1 and the stream
// framer. Waits run the event loop until a condition holds (checked each time the loop
// is about to sleep), so an in-process server keeps working meanwhile; nothing sleeps.

#include "StreamFramer.h"
#include "WaitUntil.h"

#include <QTcpSocket>

#include <deque>
#include <functional>
#include <string>
#include <string_view>

namespace chat::server::test {

using chat::testing::WaitUntil;

// The values of one list chain.
struct Lists {
    std::string rooms, users, members, information;
};

class TestClient {
public:
    // Connects; check connected() afterwards. The greeting stays in the queue.
    explicit TestClient(quint16 port);

    bool connected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    bool closed() const { return m_closed; }
    void Send(std::string_view bytes);
    // Ends the connection: an orderly close after what was sent, or a reset at once.
    void Close() { m_socket.disconnectFromHost(); }
    void Abort() {
        m_socket.abort();
        m_closed = true;
    }
    // Bytes written but not yet taken by the kernel.
    qint64 unsent() const { return m_socket.bytesToWrite(); }

    // The next message that is not part of a list chain handled by AutoAck; empty when
    // none comes in time.
    std::string Next(int timeoutMs = 10000);
    bool WaitClosed(int timeoutMs = 10000);
    // A private message to oneself: when it is back, everything sent before it has been
    // handled by the server.
    void Barrier();

    // From now on, answer every list message at once and keep the latest values in
    // lists() instead of queueing them.
    void AutoAck(bool on = true) { m_autoAck = on; }
    const Lists& lists() const { return m_lists; }
    // True when no chain is under way (the last list message was INFORMATION).
    bool settled() const { return m_chainStep == 0; }
    // AutoAck: waits until a settled chain shows `users` as its user list.
    bool WaitUsers(std::string_view users);
    bool WaitRooms(std::string_view rooms, std::string_view members);

    std::string account;  // set by the login helpers of the fixture
    // Messages queued and not yet taken by Next().
    std::deque<std::string>& queue() { return m_queue; }
    // Stops reading from the socket (a client that does not drain its messages).
    void StopReading() {
        m_socket.setReadBufferSize(1);
        m_reading = false;
    }

private:
    void OnReadyRead();

    QTcpSocket m_socket;
    StreamFramer m_framer;
    std::deque<std::string> m_queue;
    Lists m_lists;
    int m_chainStep = 0;  // 0 idle, 1..3 lists received of the current chain
    bool m_autoAck = false;
    bool m_closed = false;
    bool m_reading = true;
    int m_barriers = 0;
};

}  // namespace chat::server::test
