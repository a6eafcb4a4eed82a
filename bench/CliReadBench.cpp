// What chat-cli spends to read one message and print its event, beside the least a reader
// can spend: read the same bytes from a socket and split them into messages. Both run as
// child processes on loopback and get the same burst of N private messages in one write;
// the figure is each child's CPU time (user + system) for the burst, per message.
//
//   bench/run cli_read                    N = 100,000, the chat-cli of this build
//   build-bench/bench/bench_cli_read [--cli PATH] [--messages N] [--rounds R]
//                                         PATH: another chat-cli, to compare two builds
#include "MessageBodies.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        bytes.remove_prefix(std::size_t(n));
    }
    return true;
}

// A listening socket on a free loopback port; the port in `port`.
int Listen(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 1) != 0) {
        std::perror("listen");
        std::exit(1);
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

int Connect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(std::uint16_t(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("connect");
        std::exit(1);
    }
    return fd;
}

// Reads until `marker` has come; false at the end of the stream.
bool ReadUntil(int fd, std::string_view marker) {
    std::string seen;
    char chunk[4096];
    while (seen.find(marker) == std::string::npos) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0)
            return false;
        seen.append(chunk, std::size_t(n));
    }
    return true;
}

// CPU time (user + system, all threads) of a running process, in seconds. The process's
// CPU clock counts in nanoseconds; /proc/PID/stat counts in ticks of 10 ms, as coarse as
// the whole figure of the bare loop.
double CpuSeconds(pid_t pid) {
    clockid_t clock = 0;
    timespec spent{};
    if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &spent) != 0) {
        std::fprintf(stderr, "cannot read the CPU time of process %d\n", int(pid));
        std::exit(1);
    }
    return double(spent.tv_sec) + double(spent.tv_nsec) / 1e9;
}

double Seconds(const timeval& t) {
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

// The burst: N private messages from "bob", each a formatted Big5 body.
std::string Burst(int messages) {
    std::string burst;
    for (int i = 0; i < messages; ++i)
        burst += "<FORWARD><MAN>bob</MAN><MSG>" + chat::bench::ColouredBody(i) + "</MSG></FORWARD>";
    return burst;
}

// The least a reader does: read into a buffer and cut it at each end of message.
double BareLoop(const std::string& burst, int messages) {
    int port = 0;
    const int listener = Listen(port);
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = Connect(port);
        std::string buffer;
        std::vector<char> chunk(1 << 16);
        constexpr std::string_view kEnd = "</FORWARD>";
        int got = 0;
        std::size_t scanned = 0;
        while (got < messages) {
            const ssize_t n = ::read(fd, chunk.data(), chunk.size());
            if (n <= 0)
                _exit(1);
            buffer.append(chunk.data(), std::size_t(n));
            std::size_t start = 0;
            for (std::size_t end; (end = buffer.find(kEnd, scanned)) != std::string::npos;) {
                ++got;
                start = scanned = end + kEnd.size();
            }
            buffer.erase(0, start);
            scanned = buffer.size() < kEnd.size() ? 0 : buffer.size() - kEnd.size() + 1;
        }
        _exit(got == messages ? 0 : 1);
    }
    const int fd = ::accept(listener, nullptr, nullptr);
    WriteAll(fd, burst);
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    ::close(fd);
    ::close(listener);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "the bare reader failed\n");
        std::exit(1);
    }
    return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

// chat-cli logged in to this process, its events read from a pipe; the CPU it spends
// between its login event and the event of the last message.
double ChatCli(const std::string& program, const std::string& burst, int messages) {
    int port = 0;
    const int listener = Listen(port);
    int out[2];
    int in[2];
    if (::pipe(out) != 0 || ::pipe(in) != 0)
        std::exit(1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // Its input stays open until the burst is read: the end of input would log it out
    // as soon as it is ready, part way through the burst.
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    const std::string portText = std::to_string(port);
    const char* argv[] = {program.c_str(), "--port", portText.c_str(), "--account", "alice",
                          "--password",    "pw",     nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, program.c_str(), &actions, nullptr, const_cast<char**>(argv),
                    environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", program.c_str());
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(in[0]);

    const int fd = ::accept(listener, nullptr, nullptr);
    WriteAll(fd, "<STATUS>Socket Accept. Login Please.</STATUS>");
    if (!ReadUntil(fd, "</PASS>")) {
        std::fprintf(stderr, "chat-cli did not log in\n");
        std::exit(1);
    }
    WriteAll(fd, "<STATUS>Login Succeed.</STATUS>");

    // Events, line by line: the login, then one per message.
    std::string pending;
    char chunk[1 << 16];
    int events = 0;
    bool loggedIn = false;
    double before = 0;
    std::thread writer;
    while (events < messages) {
        const ssize_t n = ::read(out[0], chunk, sizeof chunk);
        if (n <= 0) {
            std::fprintf(stderr, "chat-cli ended after %d of %d messages\n", events, messages);
            std::exit(1);
        }
        pending.append(chunk, std::size_t(n));
        std::size_t start = 0;
        for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos;
             start = end + 1) {
            const std::string_view line(pending.data() + start, end - start);
            if (!loggedIn && line.find("\"login\"") != std::string_view::npos) {
                loggedIn = true;
                before = CpuSeconds(child);
                // From a thread of its own: the events must be read while it is sent.
                writer = std::thread([fd, &burst] { WriteAll(fd, burst); });
            } else if (line.find("\"private-message\"") != std::string_view::npos) {
                ++events;
            }
        }
        pending.erase(0, start);
    }
    const double spent = CpuSeconds(child) - before;
    writer.join();
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
    ::close(in[1]);
    ::close(out[0]);
    ::close(fd);
    ::close(listener);
    return spent;
}

}  // namespace

int main(int argc, char** argv) {
    std::string cli = CHAT_CLI_PROGRAM;
    int messages = 100000;
    int rounds = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--cli") == 0)
            cli = argv[i + 1];
        else if (std::strcmp(argv[i], "--messages") == 0)
            messages = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::max(1, std::atoi(argv[i + 1]));
    }
    const std::string burst = Burst(messages);
    std::printf("burst: %d private messages, %zu bytes, %d rounds\n", messages, burst.size(),
                rounds);
    // The two readers take turns, and each figure is the median of its rounds: on a shared
    // machine a single run of either can be off by a third.
    std::vector<double> bare, cli1;
    for (int round = 0; round < rounds; ++round) {
        bare.push_back(BareLoop(burst, messages) / messages * 1e6);
        cli1.push_back(ChatCli(cli, burst, messages) / messages * 1e6);
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const auto range = [](const std::vector<double>& v) {
        char text[64];
        std::snprintf(text, sizeof text, "%.3f-%.3f", *std::min_element(v.begin(), v.end()),
                      *std::max_element(v.begin(), v.end()));
        return std::string(text);
    };
    const double perBare = median(bare), perCli = median(cli1);
    std::printf("%-28s %16s %12s\n", "reader", "CPU us/message", "range");
    std::printf("%-28s %16.3f %12s\n", "bare read-and-split loop", perBare, range(bare).c_str());
    std::printf("%-28s %16.3f %12s\n", "chat-cli", perCli, range(cli1).c_str());
    std::printf("chat-cli / bare loop: %.1f times (medians)\n",
                perBare > 0 ? perCli / perBare : 0.0);
    return 0;
}
