#pragma once
// The load test's machinery: chat-server as a child process on a free loopback port, and
// many protocol clients on non-blocking sockets in one epoll loop. Clients answer every
// list chain at once and remember what its last complete chain said; room messages are
// checked for their room, sender and order as they arrive.

#include "StreamFramer.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace chat::bench {

using Clock = std::chrono::steady_clock;

class ServerChild {
public:
    ~ServerChild();
    // Starts the server with a fresh database in `folder` and the password hashing cost
    // `hashCost`; false (with `error`) when it
    // does not come up by `deadline`.
    bool Start(const std::string& program, const std::string& folder, const std::string& hashCost,
               Clock::time_point deadline, std::string& error,
               const std::vector<std::string>& extraArguments = {});
    std::uint16_t port() const { return m_port; }
    int stderrFd() const { return m_stderr; }
    // Reads what the server logged (kept: the last lines, for error reports).
    void Drain();
    const std::string& logTail() const { return m_tail; }
    // Its log has ended: the server is gone.
    bool ended() const { return m_ended; }
    // SIGTERM, then waits for the exit; true when it exited 0 by `deadline`.
    bool Stop(Clock::time_point deadline);

private:
    pid_t m_pid = -1;
    int m_stderr = -1;
    std::uint16_t m_port = 0;
    std::string m_tail;
    bool m_ended = false;
};

struct LoadClient {
    int index = 0;
    int fd = -1;
    std::string account;
    StreamFramer framer;
    std::string out;  // bytes the socket has not taken yet
    bool loggedIn = false;
    bool closed = false;
    std::string failure;  // what went wrong, empty while all is well

    // The last complete list chain.
    int chainStep = 0;
    std::size_t users = 0, rooms = 0, members = 0;              // of the chain under way
    std::size_t doneUsers = 0, doneRooms = 0, doneMembers = 0;  // of the last complete one
    int chainsDone = 0;

    // Room messages.
    int room = -1;
    int sent = 0;
    std::vector<Clock::time_point> sentAt;  // per sequence number, for the latency
    std::uint64_t received = 0;
    std::vector<int> nextSeq;  // per member position: the sequence number expected next
};

class LoadDriver {
public:
    LoadDriver(ServerChild& server, int clients, int roomSize);
    ~LoadDriver();

    std::vector<LoadClient>& clients() { return m_clients; }
    std::uint64_t delivered() const { return m_delivered; }
    // From sending a room message to its arrival at each member, in microseconds.
    const std::vector<float>& latencies() const { return m_latencies; }
    // Clients connect to these ports in turn (client i to ports[i % n]) from now on; by
    // default all to the server's.
    void SpreadOver(std::vector<std::uint16_t> ports) { m_ports = std::move(ports); }

    // What a client sends when greeted (registration or login).
    std::function<std::string(const LoadClient&)> onGreeting;

    void ConnectAll();
    void Send(LoadClient& c, std::string_view bytes);
    // Runs the loop until `done` holds (true) or `deadline` passes (false). `pump` runs
    // after each round of events, to send what the test wants to send.
    bool RunUntil(const std::function<bool()>& done, Clock::time_point deadline,
                  const std::function<void()>& pump = {});
    // The first failure of any client, or empty.
    std::string Failure() const;

    static std::string RoomMessage(const LoadClient& from, int seq);

private:
    void Connect(LoadClient& c);
    void Close(LoadClient& c);
    void Flush(LoadClient& c);
    void Read(LoadClient& c, bool peerEnding);
    void Handle(LoadClient& c, std::string_view message);
    void HandleForward(LoadClient& c, std::string_view value);

    ServerChild& m_server;
    int m_epoll = -1;
    int m_roomSize;
    std::vector<LoadClient> m_clients;
    std::uint64_t m_delivered = 0;
    std::vector<float> m_latencies;
    std::vector<std::uint16_t> m_ports;
    std::vector<std::string> m_tags, m_values;
};

}  // namespace chat::bench
