/*
 * Implements the test client around one socket and a StreamFramer. The constructor wires the
 * socket's signals and runs the event loop until the connection is made or has failed. OnReadyRead
 * splits incoming bytes into messages: with AutoAck on, list-chain messages update m_lists and are
 * answered at once, and everything else goes to m_queue. Next takes from that queue, Barrier waits
 * for a message sent to oneself, and the Wait helpers wait for a settled chain with given values.
 */
#include "TestClient.h"

#include "Protocol.h"

namespace chat::server::test {

TestClient::TestClient(quint16 port) {
    QObject::connect(&m_socket, &QTcpSocket::readyRead, [this] { OnReadyRead(); });
    QObject::connect(&m_socket, &QTcpSocket::disconnected, [this] { m_closed = true; });
    QObject::connect(&m_socket, &QTcpSocket::errorOccurred, [this] {
        // Only an error that leaves the socket unconnected, such as a refused connection, counts
        // as closed.
        if (m_socket.state() == QAbstractSocket::UnconnectedState)
            m_closed = true;
    });
    m_socket.connectToHost(QHostAddress::LocalHost, port);
    // The result is not checked here; callers ask connected() afterwards.
    WaitUntil([this] { return connected() || m_closed; });
}

void TestClient::Send(std::string_view bytes) {
    m_socket.write(bytes.data(), qint64(bytes.size()));
    m_socket.flush();
}

void TestClient::OnReadyRead() {
    // After StopReading the bytes stay in the socket, whose read buffer is one byte, so the
    // server's output backs up instead of being queued.
    if (!m_reading)
        return;
    const QByteArray bytes = m_socket.readAll();
    m_framer.Append(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    std::string_view message;
    std::vector<std::string> tags, values;
    while (m_framer.Next(message)) {
        ParseElements(message, tags, values);
        const std::string& tag = tags.front();
        const std::string value = values.empty() ? std::string() : values.front();
        if (m_autoAck) {
            if (tag == "CHATLIST") {
                // A chain runs CHATLIST, USERLIST, CHATUSER, INFORMATION; steps 1 to 3 mark it
                // under way, each list is acknowledged, and none of them is queued.
                m_lists.rooms = value, m_chainStep = 1;
                Send(request::AckRoomList());
                continue;
            }
            if (tag == "USERLIST") {
                m_lists.users = value, m_chainStep = 2;
                Send(request::AckUserList());
                continue;
            }
            if (tag == "CHATUSER") {
                m_lists.members = value, m_chainStep = 3;
                Send(request::AckRoomMembers());
                continue;
            }
            if (tag == "INFORMATION") {
                // INFORMATION ends the chain, so settled() turns true only once all four values
                // are the latest ones.
                m_lists.information = value, m_chainStep = 0;
                continue;
            }
        }
        // With AutoAck off every message lands here, list messages included.
        m_queue.emplace_back(message);
    }
}

std::string TestClient::Next(int timeoutMs) {
    // A timeout returns an empty string, the same as an empty message would.
    if (!WaitUntil([this] { return !m_queue.empty(); }, timeoutMs))
        return {};
    std::string message = std::move(m_queue.front());
    m_queue.pop_front();
    return message;
}

bool TestClient::WaitClosed(int timeoutMs) {
    return WaitUntil([this] { return m_closed; }, timeoutMs);
}

void TestClient::Barrier() {
    // The counter makes each token unique, so a late echo of an earlier barrier cannot end this
    // wait.
    const std::string token = "barrier " + std::to_string(++m_barriers);
    Send(request::ForwardToUser(account, token));
    const std::string expected =
        "<FORWARD><MAN>" + account + "</MAN><MSG>" + token + "</MSG></FORWARD>";
    // Only the matching echo is removed; other queued messages keep their order.
    WaitUntil([&] {
        for (auto it = m_queue.begin(); it != m_queue.end(); ++it)
            if (*it == expected) {
                m_queue.erase(it);
                return true;
            }
        return false;
    });
}

bool TestClient::WaitUsers(std::string_view users) {
    // Comparing only when settled keeps a half-updated chain from matching.
    return WaitUntil([&] { return settled() && m_lists.users == users; });
}

bool TestClient::WaitRooms(std::string_view rooms, std::string_view members) {
    return WaitUntil(
        [&] { return settled() && m_lists.rooms == rooms && m_lists.members == members; });
}

}  // namespace chat::server::test
