/*
 * Helpers for the benchmark load clients: ConnectLoopback opens and registers a non-blocking
 * loopback connection, FlushOut drains pending output into it, and ReadSome reads one buffer and
 * tells an edge-triggered caller whether to stop.
 */
#include "LoopbackSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>

namespace chat::bench {

int ConnectLoopback(int epoll, std::uint16_t port, std::uint64_t key, std::string& failure) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // EINPROGRESS is the normal answer of a non-blocking connect, so only another error is
    // reported; the socket is still registered and returned.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
        errno != EINPROGRESS)
        failure = std::string("connect: ") + std::strerror(errno);
    epoll_event event{};
    event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
    event.data.u64 = key;
    ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event);
    return fd;
}

void FlushOut(int fd, std::string& out, std::string& failure) {
    while (!out.empty() && fd >= 0) {
        const ssize_t n = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
        if (n < 0) {
            // ENOTCONN passes because the connect may still be in progress; only the first failure
            // is kept, and unsent bytes stay in `out`.
            if (errno != EAGAIN && errno != EINTR && errno != ENOTCONN && failure.empty())
                failure = std::string("send: ") + std::strerror(errno);
            return;
        }
        out.erase(0, std::size_t(n));
    }
}

long ReadSome(int fd, char* buffer, bool peerEnding, bool& drained) {
    const ssize_t n = ::recv(fd, buffer, kReadBytes, 0);
    // With kReadBytes at 262144, a read of 1000 bytes sets drained; a full 262144 bytes, 0 or -1
    // does not.
    drained = !peerEnding && n > 0 && std::size_t(n) < kReadBytes;
    return long(n);
}

}  // namespace chat::bench
