/*
 * Runs the chat server as a child process and drives many protocol clients against it from one
 * epoll loop. ServerChild forks and execs the server on loopback port 0, reads its stderr until
 * the "listening on" line gives the real port, keeps a bounded tail of later log output, and stops
 * it with SIGTERM. LoadDriver puts the server's stderr pipe and every client socket in one epoll
 * set, so one RunUntil loop services both. Bytes from each socket pass through that client's
 * StreamFramer into Handle, which acknowledges list chains and checks forwarded room messages for
 * room, sender and sequence, recording latency against the sender's sentAt times.
 */
#include "LoadDriver.h"

#include "LoopbackSocket.h"
#include "Protocol.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <regex>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace chat::bench {

namespace {

// Clamps the wait to 0..100 ms so poll and epoll loops wake at least ten times a second to recheck
// their deadline; 350 ms left gives 100, a passed deadline gives 0.
int MillisecondsUntil(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return int(std::max<long long>(0, std::min<long long>(left.count(), 100)));
}

// Counts semicolon-separated names: "a;b;c" gives 3, an empty list gives 0.
std::size_t CountNames(std::string_view list) {
    return list.empty() ? 0 : std::size_t(std::count(list.begin(), list.end(), ';')) + 1;
}

// Counts non-overlapping matches, resuming after each one; "aaa" holds one "aa".
std::size_t Count(std::string_view text, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string_view::npos;
         at = text.find(what, at + what.size()))
        ++n;
    return n;
}

}  // namespace

// --- the server ---

ServerChild::~ServerChild() {
    // SIGKILL then waitpid, so a server that Stop did not reap is not left running or unreaped.
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    if (m_stderr >= 0)
        ::close(m_stderr);
}

bool ServerChild::Start(const std::string& program, const std::string& folder,
                        const std::string& hashCost, Clock::time_point deadline, std::string& error,
                        const std::vector<std::string>& extraArguments) {
    int pipeFds[2];
    // O_CLOEXEC keeps both pipe ends out of the exec'd server; dup2 onto STDERR_FILENO gives a
    // descriptor without that flag, so the server's stderr survives exec.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        error = "pipe failed";
        return false;
    }
    const std::string db = folder + "/accounts.db";
    m_pid = ::fork();
    if (m_pid == 0) {
        ::dup2(pipeFds[1], STDERR_FILENO);
        // The server's stdin is /dev/null rather than the benchmark's own input.
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, STDIN_FILENO);
        std::vector<const char*> argv = {program.c_str(), "--listen", "127.0.0.1:0", "--db",
                                         db.c_str(), "--hash-cost", hashCost.c_str(),
                                         // every client comes from 127.0.0.1
                                         "--max-connections-per-address", "0", "--max-connections",
                                         "0", "--login-timeout", "0"};
        for (const std::string& a : extraArguments)
            argv.push_back(a.c_str());
        // execv needs a null-terminated argv; if exec fails the child exits with 127, which Stop
        // reports as a failed exit.
        argv.push_back(nullptr);
        ::execv(program.c_str(), const_cast<char**>(argv.data()));
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    // With the parent's write end closed, read returns 0 once every holder of the server's stderr
    // has exited.
    m_stderr = pipeFds[0];
    // The fork result is checked only after the pipe is split, so the write end is closed and the
    // read end is left for the destructor either way.
    if (m_pid < 0) {
        error = "fork failed";
        return false;
    }
    ::fcntl(m_stderr, F_SETFL, O_NONBLOCK);
    static const std::regex listening("listening on 127\\.0\\.0\\.1:(\\d+)");
    std::string log;
    // The read is non-blocking; after a poll timeout it fails with EAGAIN and the log stays
    // unchanged. A return of 0 means the server exited before announcing its port.
    while (Clock::now() < deadline) {
        pollfd p{m_stderr, POLLIN, 0};
        ::poll(&p, 1, MillisecondsUntil(deadline));
        char buffer[4096];
        const ssize_t n = ::read(m_stderr, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n > 0)
            log.append(buffer, std::size_t(n));
        std::smatch match;
        if (std::regex_search(log, match, listening)) {
            m_port = std::uint16_t(std::stoi(match[1]));
            return true;
        }
    }
    error = "chat-server did not start: " + log;
    return false;
}

// Reads until EOF or EAGAIN; only EOF marks the server as ended.
void ServerChild::Drain() {
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(m_stderr, buffer, sizeof buffer)) > 0) {
        m_tail.append(buffer, std::size_t(n));
        // Bounds memory: once over 8192 bytes, only the last 4096 are kept, so 9000 bytes become
        // 4096.
        if (m_tail.size() > 8192)
            m_tail.erase(0, m_tail.size() - 4096);
    }
    if (n == 0)
        m_ended = true;
}

bool ServerChild::Stop(Clock::time_point deadline) {
    if (m_pid <= 0)
        return false;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    while (Clock::now() < deadline) {
        // The pipe ends when the server does; until then its log keeps it readable.
        pollfd p{m_stderr, POLLIN, 0};
        ::poll(&p, 1, MillisecondsUntil(deadline));
        // Draining keeps the pipe from filling, which would block the server's writes while it
        // shuts down.
        Drain();
        // Clearing m_pid after the reap stops the destructor from signalling a pid that may have
        // been reused. Death by a signal counts as failure, and on timeout the child is left for
        // the destructor's SIGKILL.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
    }
    return false;
}

// --- the clients ---

LoadDriver::LoadDriver(ServerChild& server, int clients, int roomSize)
    : m_server(server), m_roomSize(roomSize), m_clients(std::size_t(clients)) {
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    for (int i = 0; i < clients; ++i) {
        LoadClient& c = m_clients[std::size_t(i)];
        c.index = i;
        char name[16];
        // Accounts are load0000, load0001 and so on; HandleForward recovers the index from the
        // digits after the first four characters.
        std::snprintf(name, sizeof name, "load%04d", i);
        c.account = name;
        c.nextSeq.assign(std::size_t(roomSize), 0);
    }
    epoll_event event{};
    event.events = EPOLLIN;
    // The all-ones tag marks the server's pipe in epoll events; client sockets are tagged with
    // their index instead.
    event.data.u64 = ~std::uint64_t{0};
    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_server.stderrFd(), &event);
}

LoadDriver::~LoadDriver() {
    for (LoadClient& c : m_clients)
        Close(c);
    ::close(m_epoll);
}

void LoadDriver::ConnectAll() {
    for (LoadClient& c : m_clients)
        Connect(c);
}

// Reconnecting resets every per-connection field, including sent, sentAt and the expected sequence
// numbers, while keeping index, account and room. With SpreadOver({a, b}), client 5 connects to b.
void LoadDriver::Connect(LoadClient& c) {
    Close(c);
    LoadClient fresh;
    fresh.index = c.index;
    fresh.account = std::move(c.account);
    fresh.room = c.room;
    fresh.nextSeq.assign(std::size_t(m_roomSize), 0);
    c = std::move(fresh);
    const std::uint16_t port =
        m_ports.empty() ? m_server.port() : m_ports[std::size_t(c.index) % m_ports.size()];
    c.fd = ConnectLoopback(m_epoll, port, std::uint64_t(c.index), c.failure);
}

// Idempotent; the socket leaves the epoll set before it is closed.
void LoadDriver::Close(LoadClient& c) {
    if (c.fd >= 0) {
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, c.fd, nullptr);
        ::close(c.fd);
        c.fd = -1;
    }
    c.closed = true;
}

// Writes at once what the socket takes; the rest stays in out until EPOLLOUT triggers Flush.
void LoadDriver::Send(LoadClient& c, std::string_view bytes) {
    c.out.append(bytes);
    Flush(c);
}

void LoadDriver::Flush(LoadClient& c) {
    FlushOut(c.fd, c.out, c.failure);
}

void LoadDriver::Read(LoadClient& c, bool peerEnding) {
    // One static buffer serves every client and every call.
    static std::vector<char> buffer(kReadBytes);
    bool drained = false;
    while (c.fd >= 0 && !drained) {
        const long n = ReadSome(c.fd, buffer.data(), peerEnding, drained);
        // A clean end of stream closes the client without recording a failure.
        if (n == 0) {
            Close(c);
            return;
        }
        if (n < 0) {
            if (errno != EAGAIN && errno != EINTR) {
                if (c.failure.empty())
                    c.failure = std::string("recv: ") + std::strerror(errno);
                Close(c);
            }
            return;
        }
        // Every complete message is handled before the next read; a framing error is recorded once
        // but reading continues.
        c.framer.Append(std::string_view(buffer.data(), std::size_t(n)));
        std::string_view message;
        while (c.framer.Next(message))
            Handle(c, message);
        if (c.framer.error() != StreamFramer::Error::None && c.failure.empty())
            c.failure = "unframeable bytes from the server";
    }
}

void LoadDriver::Handle(LoadClient& c, std::string_view message) {
    // Expects "<TAG>value</TAG>": for "<CHATLIST>a;b</CHATLIST>", gt is 9, tag is "CHATLIST" and
    // the value length is 24 - 10 - 11 = 3, giving "a;b".
    const std::size_t gt = message.find('>');
    const std::string_view tag = message.substr(1, gt - 1);
    const std::string_view value =
        message.substr(gt + 1, message.size() - (gt + 1) - (tag.size() + 3));
    if (tag == "FORWARD") {
        HandleForward(c, value);
    } else if (tag == "CHATLIST") {
        c.rooms = CountNames(value);
        c.chainStep = 1;
        Send(c, request::AckRoomList());
    } else if (tag == "USERLIST") {
        c.users = CountNames(value);
        c.chainStep = 2;
        Send(c, request::AckUserList());
    } else if (tag == "CHATUSER") {
        c.members = Count(value, "</CHAT>") + Count(value, ";");
        c.chainStep = 3;
        Send(c, request::AckRoomMembers());
    } else if (tag == "INFORMATION") {
        // A chain counts as complete only when INFORMATION follows CHATLIST, USERLIST and
        // CHATUSER; then its counts become the done values.
        if (c.chainStep == 3) {
            c.doneRooms = c.rooms, c.doneUsers = c.users, c.doneMembers = c.members;
            ++c.chainsDone;
        }
        c.chainStep = 0;
    } else if (message == "<STATUS>Socket Accept. Login Please.</STATUS>") {
        // Calls onGreeting, which must be set before clients connect; an empty std::function
        // throws here.
        Send(c, onGreeting(c));
    } else if (message == "<STATUS>Login Succeed.</STATUS>") {
        c.loggedIn = true;
    } else if (c.failure.empty()) {
        c.failure = "unexpected message " + std::string(message.substr(0, 200));
    }
}

std::string LoadDriver::RoomMessage(const LoadClient& from, int seq) {
    // A body shaped like the client's RTF; "seq" lets receivers check order and loss.
    const std::string body =
        "{\\rtf1\\ansi\\ansicpg950\\deff0{\\fonttbl{\\f0\\fnil\\fcharset136 \\'b7\\'73\\'b2\\'d3"
        "\\'a9\\'fa\\'c5\\'e9;}}\r\n\\viewkind4\\uc1\\pard\\lang1028\\f0\\fs18 load message seq=" +
        std::to_string(seq) + ";\\par\r\n}";
    // Sent to "room" plus the sender's room number; the body carries "seq=N" for HandleForward.
    return request::ForwardToRoom("room" + std::to_string(from.room), body);
}

void LoadDriver::HandleForward(LoadClient& c, std::string_view value) {
    ParseElements(value, m_tags, m_values);
    if (m_values.size() < 3 || m_tags[0] != "CHAT") {
        c.failure = "malformed forward";
        return;
    }
    const std::string& sender = m_values[2];
    const int from = std::atoi(sender.c_str() + 4);
    const std::size_t at = m_values[1].find("seq=");
    const int seq = at == std::string::npos ? -1 : std::atoi(m_values[1].c_str() + at + 4);
    // With m_roomSize 8, sender load0012 belongs to room 1 at position 4.
    const int position = from % m_roomSize;
    // Rejects delivery to the wrong room, from another room's member, or back to the sender
    // itself.
    if (m_values[0] != "room" + std::to_string(c.room) || from / m_roomSize != c.room ||
        from == c.index) {
        c.failure = "message from " + sender + " in " + m_values[0] + " reached " + c.account;
        return;
    }
    // Sequence numbers per sender must arrive as 0, 1, 2...; any loss, repeat or reordering fails.
    if (seq != c.nextSeq[std::size_t(position)]) {
        c.failure = "from " + sender + " expected " +
                    std::to_string(c.nextSeq[std::size_t(position)]) + ", got " +
                    std::to_string(seq);
        return;
    }
    ++c.nextSeq[std::size_t(position)];
    const LoadClient& origin = m_clients[std::size_t(from)];
    // Latency is measured only when the sender recorded a send time for this sequence number.
    if (std::size_t(seq) < origin.sentAt.size())
        m_latencies.push_back(
            std::chrono::duration<float, std::micro>(Clock::now() - origin.sentAt[std::size_t(seq)])
                .count());
    ++c.received;
    ++m_delivered;
}

bool LoadDriver::RunUntil(const std::function<bool()>& done, Clock::time_point deadline,
                          const std::function<void()>& pump) {
    std::vector<epoll_event> events(1024);
    while (true) {
        // pump runs before the done check, so a round's sends happen before the exit test.
        if (pump)
            pump();
        if (done())
            return true;
        if (Clock::now() >= deadline || !Failure().empty())
            return false;
        const int n =
            ::epoll_wait(m_epoll, events.data(), int(events.size()), MillisecondsUntil(deadline));
        for (int i = 0; i < n; ++i) {
            const epoll_event& e = events[std::size_t(i)];
            if (e.data.u64 == ~std::uint64_t{0}) {
                // The server's log is drained here; if it has ended, the loop fails since no more
                // deliveries can come.
                m_server.Drain();
                if (m_server.ended()) {
                    ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, m_server.stderrFd(), nullptr);
                    return false;
                }
                continue;
            }
            LoadClient& c = m_clients[std::size_t(e.data.u64)];
            // Pending output is flushed before reading; hangup and error flags are passed as
            // peerEnding.
            if (e.events & EPOLLOUT)
                Flush(c);
            if (e.events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))
                Read(c, (e.events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0);
        }
    }
}

std::string LoadDriver::Failure() const {
    // Clients are checked in index order, and the account name is prefixed to the failure.
    for (const LoadClient& c : m_clients)
        if (!c.failure.empty())
            return c.account + ": " + c.failure;
    return {};
}

}  // namespace chat::bench
