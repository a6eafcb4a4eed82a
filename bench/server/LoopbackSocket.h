#pragma once
// What every load client of the benchmarks does with its socket: a non-blocking connection
// to a server on this machine, watched by one epoll set, that writes what it can now and
// keeps the rest for when the socket is writable again. Shared by bench_server_load and
// bench_fanout_compare, so that both load the servers the same way.

#include <cstddef>
#include <cstdint>
#include <string>

namespace chat::bench {

// Connects to 127.0.0.1:port without waiting, with Nagle's delay off, and adds the socket to
// `epoll` edge-triggered for input, output and the peer's end, with `key` as its event data.
// Returns the socket; a connect that fails at once says why in `failure`.
int ConnectLoopback(int epoll, std::uint16_t port, std::uint64_t key, std::string& failure);

// Writes `out` until the socket takes no more; the rest stays in `out` for the next EPOLLOUT.
void FlushOut(int fd, std::string& out, std::string& failure);

// Receive buffer of the clients: large enough that one call usually empties a socket's
// queue, so a burst costs few system calls.
constexpr std::size_t kReadBytes = std::size_t{256} << 10;

// recv() into `buffer` (kReadBytes). For an edge-triggered socket, a read that returns less
// than asked for has emptied the queue: what arrives later raises a new event, so the
// caller need not ask again only to hear EAGAIN (`drained` then tells it to stop). Not when
// the event told of the peer's end (`peerEnding`): the end may wait behind the data, and
// it raises no new event, so the caller reads on until recv() returns 0.
long ReadSome(int fd, char* buffer, bool peerEnding, bool& drained);

}  // namespace chat::bench
