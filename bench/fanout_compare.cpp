// Fan-out of one crowded room, chat-server side by side with two IRC servers (ngircd and
// inspircd, when installed; a peer that is not installed is skipped and said so).
//
//   bench_fanout_compare [--clients=100,1000] [--senders=10] [--deliveries=4000000]
//                        [--window=16] [--rate=0] [--text-bytes=80] [--timeout=120]
//                        [--servers=chat,ngircd,inspircd] [--server=PATH]
//
// For each server and each client count, N clients join one room (an IRC channel), and
// --senders of them send messages as fast as the server relays them: a sender is at most
// --window messages ahead of what the first client (who only reads) has received of it.
// Every client checks that it gets every other sender's messages, each exactly once and in
// order. Each message carries its send time, so its arrival gives the latency. With
// --rate=R the senders together send R messages a second instead (still within the
// window), which measures the latency of a server that keeps up rather than that of a
// full window.
//
// Measured over the time from the first send to the last delivery:
//   cpu_us/dl            the server process's user and system time (/proc/PID/stat)
//                        divided by the deliveries
//   dl_per_s             messages received by all clients together, per second
//   p50_ms, p99_ms       latency of the deliveries
//   peak_MiB             the server's peak resident memory (VmHWM)
//   load_us/dl           this program's own CPU time per delivery (the clients' side)
// The clients run in this one process on the same machine, so on a small machine the
// load itself takes a good share of the CPU; the server's CPU time is its own.
//
// Each server is started here on a free loopback port with a configuration in a temporary
// folder (flood limits and connections per address raised so that a thousand loopback
// clients are neither refused nor slowed), and stopped on the way out, failures included.
#include "Protocol.h"
#include "StreamFramer.h"
#include "server/LoopbackSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    std::vector<int> clients{100, 1000};
    int senders = 10;
    long long deliveries = 4'000'000;
    int window = 16;
    double rate = 0;  // messages a second, all senders together; 0: as fast as the window lets
    int textBytes = 80;
    int timeoutSeconds = 120;
    std::vector<std::string> servers{"chat", "ngircd", "inspircd"};
    std::string chatServer = CHAT_SERVER_PROGRAM;
};

Options g_options;
pid_t g_child = -1;  // the server under test, killed when this program is stopped

void OnSignal(int) {
    if (g_child > 0)
        ::kill(g_child, SIGKILL);
    ::_exit(1);
}

long long Nanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

std::uint16_t FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // A failed bind shows as port 0 below, which no server listens on.
    (void)::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

bool Installed(const std::string& program) {
    for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"})
        if (::access((dir + program).c_str(), X_OK) == 0)
            return true;
    return false;
}

// --- the server process ---

class ServerProcess {
public:
    ~ServerProcess() { Stop(); }

    bool Start(const std::vector<std::string>& argv, const std::string& log, std::uint16_t port,
               std::string& error) {
        m_pid = ::fork();
        if (m_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
            const int null = ::open("/dev/null", O_RDONLY);
            ::dup2(null, STDIN_FILENO);
            std::vector<char*> args;
            args.reserve(argv.size() + 1);
            for (const std::string& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        if (m_pid < 0) {
            error = "fork failed";
            return false;
        }
        g_child = m_pid;
        // Up when the port takes a connection.
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < deadline) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                error = "exited at start; its log: " + Tail(log);
                return false;
            }
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const bool up =
                ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            ::close(fd);
            if (up)
                return true;
            ::usleep(50'000);
        }
        error = "did not listen within 20 s; its log: " + Tail(log);
        return false;
    }

    void Stop() {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                g_child = -1;
                return;
            }
            ::usleep(50'000);
        }
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
        g_child = -1;
    }

    pid_t pid() const { return m_pid; }

    // User plus system time in seconds.
    double CpuSeconds() const {
        std::ifstream in("/proc/" + std::to_string(m_pid) + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Fields after the command name (which may hold blanks) start at its ')'.
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        unsigned long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14)
                utime = std::stoull(field);
            if (i == 15)
                stime = std::stoull(field);
        }
        return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
    }

    double PeakMiB() const {
        std::ifstream in("/proc/" + std::to_string(m_pid) + "/status");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("VmHWM:", 0) == 0)
                return double(std::stoll(line.substr(6))) / 1024.0;
        return 0;
    }

    // The lines of the log that tell of refusals and errors, at most a few.
    static std::string Complaints(const std::string& log) {
        std::ifstream in(log);
        std::string out, line;
        int kept = 0;
        while (std::getline(in, line) && kept < 8) {
            std::string lower = line;
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char ch) { return char(std::tolower(ch)); });
            for (const char* word : {"refus", "error", "too ", "flood", "limit", "excess"})
                if (lower.find(word) != std::string::npos) {
                    out += line + "\n";
                    ++kept;
                    break;
                }
        }
        return out;
    }

    static std::string Tail(const std::string& log) {
        std::ifstream in(log);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
    }

private:
    pid_t m_pid = -1;
};

// --- the clients ---

enum class Protocol { Chat, Irc };

struct Client {
    int index = 0;
    int fd = -1;
    std::string name;
    std::string out;
    std::string in;  // IRC: an unfinished line
    chat::StreamFramer framer;
    bool ready = false;  // logged in (chat) or registered (IRC)
    bool joined = false;
    std::size_t roomMembers = 0;  // chat: members of the room in the last member list
    std::string roomList;         // chat: the last room list
    int sent = 0;
    std::vector<int> next;  // per sender: the sequence number expected next
    long long received = 0;
    std::string failure;
};

class Load {
public:
    Load(Protocol protocol, std::uint16_t port, int clients, int senders, int messages)
        : m_protocol(protocol), m_port(port), m_clients(std::size_t(clients)), m_senders(senders),
          m_messages(messages) {
        m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
        for (int i = 0; i < clients; ++i) {
            Client& c = m_clients[std::size_t(i)];
            c.index = i;
            char name[16];
            std::snprintf(name, sizeof name, "b%04d", i);
            c.name = name;
            c.next.assign(std::size_t(senders), 0);
        }
        m_latencies.reserve(std::size_t(messages) * std::size_t(senders) * std::size_t(clients));
    }
    ~Load() {
        for (Client& c : m_clients)
            if (c.fd >= 0)
                ::close(c.fd);
        ::close(m_epoll);
    }

    // Senders are clients 1..senders; client 0 only reads and paces them.
    bool IsSender(const Client& c) const { return c.index >= 1 && c.index <= m_senders; }

    // Connects the clients, a few dozen at a time: the next ones go as soon as earlier ones
    // are logged in. A thousand connects in the same instant overflow the listen queue of
    // a server that keeps it short (ngircd), and real clients do not arrive like that.
    void ConnectMore() {
        constexpr int kConnectingAtOnce = 32;
        while (m_connected < int(m_clients.size()) && m_connected - m_ready < kConnectingAtOnce)
            Connect(m_clients[std::size_t(m_connected++)]);
    }

    void Connect(Client& c) {
        c.fd = chat::bench::ConnectLoopback(m_epoll, m_port, std::uint64_t(c.index), c.failure);
        if (m_protocol == Protocol::Irc)
            Send(c, "NICK " + c.name + "\r\nUSER " + c.name + " 0 * :bench\r\n");
    }

    // Runs until every client is in the room.
    bool Join(Clock::time_point deadline) {
        bool roomAsked = false, entered = false;
        ConnectMore();
        return Run(deadline, [&] {
            ConnectMore();
            if (m_protocol == Protocol::Irc)
                return std::all_of(m_clients.begin(), m_clients.end(),
                                   [](const Client& c) { return c.joined; });
            if (!std::all_of(m_clients.begin(), m_clients.end(),
                             [](const Client& c) { return c.ready; }))
                return false;
            Client& first = m_clients[0];
            if (!roomAsked) {
                roomAsked = true;
                Send(first, chat::request::CreateRoom("bench"));
            }
            if (!entered && first.roomList == "bench") {
                entered = true;
                for (Client& c : m_clients)
                    if (c.index != 0)
                        Send(c, chat::request::EnterRoom("bench"));
            }
            return std::all_of(m_clients.begin(), m_clients.end(),
                               [&](const Client& c) { return c.roomMembers == m_clients.size(); });
        });
    }

    // Sends and receives every message; true when all arrived in order.
    bool Fan(Clock::time_point deadline) {
        const long long expected = ExpectedDeliveries();
        const auto start = Clock::now();
        // With a fixed rate each sender sends its share on time (unless the window is
        // full); the loop then wakes every millisecond to keep the pace.
        const double rate = g_options.rate;
        m_waitMs = rate > 0 ? 1 : 100;
        return Run(
            deadline, [&] { return m_delivered == expected; },
            [&] {
                const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
                const long long due =
                    rate > 0 ? (long long)(elapsed * rate / m_senders) + 1 : (long long)m_messages;
                const Client& pacer = m_clients[0];
                for (int s = 1; s <= m_senders; ++s) {
                    Client& c = m_clients[std::size_t(s)];
                    while (c.sent < m_messages && c.sent < due &&
                           c.sent < pacer.next[std::size_t(s - 1)] + g_options.window)
                        SendMessage(c, c.sent++);
                }
            });
    }

    long long ExpectedDeliveries() const {
        return (long long)m_messages * m_senders * ((long long)m_clients.size() - 1);
    }
    long long delivered() const { return m_delivered; }
    int reconnects() const { return m_reconnects; }
    std::vector<std::uint32_t>& latencies() { return m_latencies; }

    std::string Failure() const {
        for (const Client& c : m_clients)
            if (!c.failure.empty())
                return c.name + ": " + c.failure;
        return {};
    }

private:
    template <typename Done, typename Pump = void (*)()>
    bool Run(
        Clock::time_point deadline, Done done, Pump pump = [] {}) {
        std::vector<epoll_event> events(1024);
        while (true) {
            pump();
            if (done())
                return true;
            if (Clock::now() >= deadline || !Failure().empty())
                return false;
            const int n = ::epoll_wait(m_epoll, events.data(), int(events.size()), m_waitMs);
            for (int i = 0; i < n; ++i) {
                Client& c = m_clients[std::size_t(events[std::size_t(i)].data.u64)];
                const std::uint32_t what = events[std::size_t(i)].events;
                if (what & EPOLLOUT)
                    Flush(c);
                if (what & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))
                    Read(c, (what & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0);
            }
        }
    }

    void Send(Client& c, std::string_view bytes) {
        c.out.append(bytes);
        Flush(c);
    }

    void Flush(Client& c) { chat::bench::FlushOut(c.fd, c.out, c.failure); }

    void SendMessage(Client& c, int seq) {
        std::string text = "q=" + std::to_string(seq) + " t=" + std::to_string(Nanoseconds()) + " ";
        if (int(text.size()) < g_options.textBytes)
            text.append(std::size_t(g_options.textBytes) - text.size(), 'x');
        if (m_protocol == Protocol::Irc)
            Send(c, "PRIVMSG #bench :" + text + "\r\n");
        else
            Send(c, chat::request::ForwardToRoom("bench", text));
    }

    void Read(Client& c, bool peerEnding) {
        char* buffer = m_buffer.data();
        bool drained = false;
        while (c.fd >= 0 && !drained) {
            const long n = chat::bench::ReadSome(c.fd, buffer, peerEnding, drained);
            if (n <= 0 && !c.ready && (n == 0 || errno == ECONNRESET) && m_reconnects < 100) {
                // Refused before it was logged in (ngircd now and then resets one of many
                // fresh connections): it tries again, and the report says how often.
                ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, c.fd, nullptr);
                ::close(c.fd);
                c.in.clear();
                c.out.clear();
                c.framer = chat::StreamFramer();
                ++m_reconnects;
                Connect(c);
                return;
            }
            if (n == 0) {
                if (c.failure.empty())
                    c.failure = "the server closed the connection";
                ::close(c.fd);
                c.fd = -1;
                return;
            }
            if (n < 0) {
                if (errno != EAGAIN && errno != EINTR && c.failure.empty())
                    c.failure = std::string("recv: ") + std::strerror(errno);
                return;
            }
            // Every message of one read arrived at the same moment.
            m_readAt = Nanoseconds();
            const std::string_view bytes(buffer, std::size_t(n));
            if (m_protocol == Protocol::Irc)
                ReadIrc(c, bytes);
            else
                ReadChat(c, bytes);
        }
    }

    // The decimal number at the start of `text`, -1 when there is none. from_chars rather
    // than atoi: there are three numbers a delivery, and atoi's strtol was 6 % of this
    // program's time at a fixed rate.
    template <typename T> static T Number(std::string_view text) {
        T value = -1;
        std::from_chars(text.data(), text.data() + text.size(), value);
        return value;
    }

    // A room message's sender and text; checks and counts it.
    void Deliver(Client& c, std::string_view sender, std::string_view text) {
        const long long now = m_readAt;
        const int from =
            sender.size() == 5 && sender[0] == 'b' ? Number<int>(sender.substr(1)) : -1;
        if (from < 1 || from > m_senders || from == c.index) {
            c.failure = "a message from " + std::string(sender);
            return;
        }
        int& next = c.next[std::size_t(from - 1)];
        const int seq = text.rfind("q=", 0) == 0 ? Number<int>(text.substr(2)) : -1;
        if (seq != next) {
            c.failure = "from " + std::string(sender) + " expected " + std::to_string(next) +
                        ", got " + std::to_string(seq);
            return;
        }
        ++next;
        ++c.received;
        ++m_delivered;
        const std::size_t t = text.find(" t=");
        if (t != std::string_view::npos)
            m_latencies.push_back(std::uint32_t((now - Number<long long>(text.substr(t + 3))) /
                                                1000));  // microseconds
    }

    void ReadIrc(Client& c, std::string_view bytes) {
        c.in.append(bytes);
        std::size_t start = 0;
        for (std::size_t end; (end = c.in.find('\n', start)) != std::string::npos;
             start = end + 1) {
            std::string_view line(c.in.data() + start, end - start);
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            HandleIrc(c, line);
        }
        c.in.erase(0, start);
    }

    void HandleIrc(Client& c, std::string_view line) {
        std::string_view prefix;
        if (!line.empty() && line[0] == ':') {
            const std::size_t space = line.find(' ');
            prefix = line.substr(1, space - 1);
            line.remove_prefix(space == std::string_view::npos ? line.size() : space + 1);
        }
        const std::size_t space = line.find(' ');
        const std::string_view command = line.substr(0, space);
        const std::string_view rest =
            space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
        const std::string_view nick = prefix.substr(0, prefix.find('!'));
        if (command == "PRIVMSG") {
            const std::size_t colon = rest.find(" :");
            Deliver(c, nick, colon == std::string_view::npos ? rest : rest.substr(colon + 2));
        } else if (command == "PING") {
            Send(c, "PONG " + std::string(rest) + "\r\n");
        } else if (command == "001") {
            c.ready = true;
            ++m_ready;
            Send(c, "JOIN #bench\r\n");
        } else if (command == "JOIN" && nick == c.name) {
            c.joined = true;
        } else if (command == "ERROR" || command == "432" || command == "433" || command == "437" ||
                   command == "471" || command == "405") {
            c.failure = "the server said: " + std::string(line.substr(0, 200));
        }
    }

    void ReadChat(Client& c, std::string_view bytes) {
        c.framer.Append(bytes);
        std::string_view message;
        while (c.framer.Next(message))
            HandleChat(c, message);
        if (c.framer.error() != chat::StreamFramer::Error::None && c.failure.empty())
            c.failure = "unframeable bytes from the server";
    }

    // The value of the inner element `open`...`close` of a message; no copies, since the
    // load generator's own cost per message should stay small beside the server's.
    static std::string_view Inner(std::string_view message, std::string_view open,
                                  std::string_view close) {
        const std::size_t from = message.find(open);
        if (from == std::string_view::npos)
            return {};
        const std::size_t begin = from + open.size();
        return message.substr(begin, message.find(close, begin) - begin);
    }

    void HandleChat(Client& c, std::string_view message) {
        const std::size_t gt = message.find('>');
        const std::string_view tag = message.substr(1, gt - 1);
        const std::string_view value =
            message.substr(gt + 1, message.size() - (gt + 1) - (tag.size() + 3));
        if (tag == "FORWARD") {
            Deliver(c, Inner(value, "<USER>", "</USER>"), Inner(value, "<MSG>", "</MSG>"));
        } else if (tag == "CHATLIST") {
            c.roomList = value;
            Send(c, chat::request::AckRoomList());
        } else if (tag == "USERLIST") {
            Send(c, chat::request::AckUserList());
        } else if (tag == "CHATUSER") {
            const std::string_view members = Inner(value, "<USER>", "</USER>");
            c.roomMembers = members.empty()
                                ? 0
                                : std::size_t(std::count(members.begin(), members.end(), ';')) + 1;
            Send(c, chat::request::AckRoomMembers());
        } else if (tag == "INFORMATION") {
        } else if (message == "<STATUS>Socket Accept. Login Please.</STATUS>") {
            Send(c, chat::request::Registration(c.name, c.name + "-pw", "", ""));
        } else if (message == "<STATUS>Login Succeed.</STATUS>") {
            c.ready = true;
            ++m_ready;
        } else if (c.failure.empty()) {
            c.failure = "unexpected message " + std::string(message.substr(0, 200));
        }
    }

    Protocol m_protocol;
    std::uint16_t m_port;
    std::vector<Client> m_clients;
    int m_senders;
    int m_messages;
    int m_epoll = -1;
    long long m_delivered = 0;
    int m_connected = 0;  // clients connected so far, in order of their index
    int m_ready = 0;      // of them logged in
    int m_reconnects = 0;
    int m_waitMs = 100;
    std::vector<std::uint32_t> m_latencies;
    std::vector<char> m_buffer = std::vector<char>(chat::bench::kReadBytes);
    long long m_readAt = 0;  // when the bytes being handled were read
};

// --- the servers ---

struct Launch {
    Protocol protocol;
    std::vector<std::string> argv;
};

Launch ChatLaunch(const std::string& folder, std::uint16_t port) {
    return {Protocol::Chat,
            {g_options.chatServer, "--listen", "127.0.0.1:" + std::to_string(port), "--db",
             folder + "/accounts.db", "--hash-cost", "min",
             // every client comes from 127.0.0.1, and a thousand of them are wanted
             "--max-connections", "0", "--max-connections-per-address", "0"}};
}

Launch NgircdLaunch(const std::string& folder, std::uint16_t port) {
    const std::string conf = folder + "/ngircd.conf";
    std::ofstream(conf) << "[Global]\n"
                           "Name = bench.local\n"
                           "Info = benchmark peer\n"
                           "Listen = 127.0.0.1\n"
                           "Ports = "
                        << port
                        << "\n"
                           "MotdPhrase = bench\n"
                           "[Limits]\n"
                           "MaxConnections = 0\n"
                           "MaxConnectionsIP = 0\n"
                           "MaxJoins = 0\n"
                           "MaxPenaltyTime = 0\n"
                           "PingTimeout = 600\n"
                           "PongTimeout = 600\n"
                           "[Options]\n"
                           "DNS = no\n"
                           "Ident = no\n"
                           "PAM = no\n"
                           "ChrootDir = \n";
    return {Protocol::Irc, {"/usr/sbin/ngircd", "-n", "-f", conf}};
}

Launch InspircdLaunch(const std::string& folder, std::uint16_t port) {
    const std::string conf = folder + "/inspircd.conf";
    std::ofstream(conf)
        << "<server name=\"bench.local\" description=\"benchmark peer\" network=\"bench\">\n"
           "<admin name=\"bench\" nick=\"bench\" email=\"bench@example.org\">\n"
           "<bind address=\"127.0.0.1\" port=\""
        << port
        << "\" type=\"clients\">\n"
           "<connect name=\"all\" allow=\"*\" maxchans=\"20\" timeout=\"60\" pingfreq=\"600\""
           " sendq=\"67108864\" softsendq=\"67108864\" recvq=\"1048576\" threshold=\"1000000\""
           " commandrate=\"1000000000\" fakelag=\"no\" localmax=\"100000\" globalmax=\"100000\""
           " limit=\"100000\" resolvehostnames=\"no\" useident=\"no\">\n"
           "<pid file=\""
        << folder
        << "/inspircd.pid\">\n"
           "<performance somaxconn=\"1024\" softlimit=\"100000\" clonesonconnect=\"no\""
           " quietbursts=\"yes\">\n"
           "<security runasuser=\"\" runasgroup=\"\">\n"
           "<log method=\"file\" type=\"* -USERINPUT -USEROUTPUT\" level=\"default\" target=\""
        << folder << "/inspircd.log\">\n";
    return {Protocol::Irc,
            {"/usr/sbin/inspircd", "--nofork", "--nopid", "--runasroot", "--config=" + conf}};
}

// This process's user and system time: what the load itself costs.
double OwnCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double Percentile(std::vector<std::uint32_t>& values, double p) {
    if (values.empty())
        return 0;
    const std::size_t at = std::min(values.size() - 1, std::size_t(p * double(values.size())));
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(at), values.end());
    return values[at] / 1000.0;
}

// One server at one size; prints a row, false on failure.
bool Measure(const std::string& server, int clients) {
    char folder[] = "/tmp/bench-fanout-XXXXXX";
    if (!::mkdtemp(folder)) {
        std::printf("%-9s %6d  cannot make a temporary folder\n", server.c_str(), clients);
        return false;
    }
    struct Cleanup {
        std::string path;
        ~Cleanup() { std::filesystem::remove_all(path); }
    } cleanup{folder};
    const std::uint16_t port = FreePort();
    const Launch launch = server == "chat"     ? ChatLaunch(folder, port)
                          : server == "ngircd" ? NgircdLaunch(folder, port)
                                               : InspircdLaunch(folder, port);
    ServerProcess process;
    std::string error;
    const std::string log = std::string(folder) + "/server.log";
    if (!process.Start(launch.argv, log, port, error)) {
        std::printf("%-9s %6d  failed to start: %s\n", server.c_str(), clients, error.c_str());
        return false;
    }
    const int senders = std::min(g_options.senders, clients - 1);
    const int messages =
        int(std::max<long long>(1, g_options.deliveries / ((long long)senders * (clients - 1))));
    Load load(launch.protocol, port, clients, senders, messages);
    const auto deadline = Clock::now() + std::chrono::seconds(g_options.timeoutSeconds);
    if (!load.Join(deadline)) {
        const std::string why = load.Failure();
        std::printf("%-9s %6d  clients did not all join: %s\n  server log: %s\n", server.c_str(),
                    clients, why.empty() ? "timed out" : why.c_str(),
                    ServerProcess::Complaints(log).c_str());
        return false;
    }
    const double cpuBefore = process.CpuSeconds();
    const double loadCpuBefore = OwnCpuSeconds();
    const auto start = Clock::now();
    const bool complete = load.Fan(deadline);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = process.CpuSeconds() - cpuBefore;
    const double loadCpu = OwnCpuSeconds() - loadCpuBefore;
    const double peak = process.PeakMiB();
    const long long lost = load.ExpectedDeliveries() - load.delivered();
    if (!complete) {
        const std::string why = load.Failure();
        std::printf("%-9s %6d  failed: %s; %lld of %lld delivered\n  server log: %s\n",
                    server.c_str(), clients, why.empty() ? "timed out" : why.c_str(),
                    load.delivered(), load.ExpectedDeliveries(),
                    ServerProcess::Complaints(log).c_str());
        return false;
    }
    auto& latencies = load.latencies();
    const double p50 = Percentile(latencies, 0.50);
    const double p99 = Percentile(latencies, 0.99);
    std::printf("%-9s %6d %8d %11lld %5lld %10.3f %12.0f %8.2f %8.2f %8.1f %10.3f\n",
                server.c_str(), clients, senders, load.delivered(), lost,
                cpu * 1e6 / double(load.delivered()), double(load.delivered()) / seconds, p50, p99,
                peak, loadCpu * 1e6 / double(load.delivered()));
    if (load.reconnects() > 0)
        std::printf("%-9s %6d  (%d connections were reset before login and made again)\n",
                    server.c_str(), clients, load.reconnects());
    std::fflush(stdout);
    return true;
}

std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, ',');)
        if (!part.empty())
            parts.push_back(part);
    return parts;
}

bool ParseFlags(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::size_t eq = arg.find('=');
        const std::string name = arg.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : arg.substr(eq + 1);
        try {
            if (name == "--clients") {
                g_options.clients.clear();
                for (const std::string& n : Split(value))
                    g_options.clients.push_back(std::stoi(n));
            } else if (name == "--senders") {
                g_options.senders = std::stoi(value);
            } else if (name == "--deliveries") {
                g_options.deliveries = std::stoll(value);
            } else if (name == "--rate") {
                g_options.rate = std::stod(value);
            } else if (name == "--window") {
                g_options.window = std::stoi(value);
            } else if (name == "--text-bytes") {
                g_options.textBytes = std::stoi(value);
            } else if (name == "--timeout") {
                g_options.timeoutSeconds = std::stoi(value);
            } else if (name == "--servers") {
                g_options.servers = Split(value);
            } else if (name == "--server") {
                g_options.chatServer = value;
            } else {
                std::fprintf(stderr, "bench_fanout_compare: unknown option %s\n", arg.c_str());
                return false;
            }
        } catch (const std::exception&) {
            std::fprintf(stderr, "bench_fanout_compare: bad value in %s\n", arg.c_str());
            return false;
        }
    }
    for (const std::string& s : g_options.servers)
        if (s != "chat" && s != "ngircd" && s != "inspircd") {
            std::fprintf(stderr, "bench_fanout_compare: unknown server %s\n", s.c_str());
            return false;
        }
    return !g_options.clients.empty() &&
           std::all_of(g_options.clients.begin(), g_options.clients.end(),
                       [](int n) { return n >= 2 && n <= 9999; }) &&
           g_options.senders > 0 && g_options.window > 0 && g_options.rate >= 0 &&
           g_options.deliveries > 0 && g_options.timeoutSeconds > 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (!ParseFlags(argc, argv)) {
        std::fprintf(stderr, "usage: bench_fanout_compare [--clients=N,N] [--senders=N] "
                             "[--deliveries=N] [--window=N] [--rate=R] [--text-bytes=N] "
                             "[--timeout=S] "
                             "[--servers=chat,ngircd,inspircd] [--server=PATH]\n"
                             "client counts are 2 to 9999\n");
        return 2;
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    std::printf("%-9s %6s %8s %11s %5s %10s %12s %8s %8s %8s %10s\n", "server", "clients",
                "senders", "deliveries", "lost", "cpu_us/dl", "dl_per_s", "p50_ms", "p99_ms",
                "peak_MiB", "load_us/dl");
    bool ok = true;
    for (const std::string& server : g_options.servers) {
        if (server != "chat" && !Installed(server)) {
            std::printf("%-9s skipped: not installed (apt-get install %s)\n", server.c_str(),
                        server.c_str());
            continue;
        }
        for (const int clients : g_options.clients)
            ok = Measure(server, clients) && ok;
    }
    return ok ? 0 : 1;
}
