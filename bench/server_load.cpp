// Load test of chat-server on loopback: many clients log in, form rooms and fan room
// messages out, with every message checked for loss, room and order.
//
//   bench_server_load [--clients=N] [--room-size=N] [--messages=N] [--window=N]
//                     [--timeout=SECONDS] [--hash-cost=COST] [--server=PATH]
//                     [--nodes=N] [--redis-server=PATH] [Google Benchmark flags]
//
// Phases, each timed: a burst of registrations (each logs in), everybody logging out and
// a burst of logins, rooms of --room-size members, then --messages room messages per
// client, at most --window rounds ahead of what has been delivered. A phase counts as
// settled when every client has completed a list chain that shows the whole state. The
// run gives up after --timeout seconds and reports failure (exit status 1).
//
// With --nodes=N the server is a cluster: a redis-server of its own on a free loopback
// port in the temporary folder, and N chat-server nodes sharing it and one account file.
// Registrations go through the first node; from the login burst on, client i uses node
// i % N. The run also reports the Redis commands per delivered message (INFO commandstats
// over the message phase).
#include "server/LoadDriver.h"

#include "Protocol.h"

#include <benchmark/benchmark.h>
#include <hiredis/hiredis.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <thread>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace chat::bench;

namespace {

// Run settings, filled by ParseOwnFlags; the defaults give 1000 clients in 100 rooms of 10,
// sending 50 messages each at most 8 rounds ahead.
struct Options {
    int clients = 1000;
    int roomSize = 10;
    int messages = 50;
    int window = 8;
    int timeoutSeconds = 60;
    std::string hashCost = "min";
    std::string server = CHAT_SERVER_PROGRAM;
    int nodes = 0;  // 0: one server alone
    std::string redisServer = "redis-server";
};

Options g_options;
// Set by Fail; main turns it into exit status 1.
bool g_failed = false;

double Seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// Marks the run failed and skips the benchmark with the reason; callers return its result to leave
// the iteration at once.
void Fail(benchmark::State& state, const std::string& why) {
    g_failed = true;
    state.SkipWithError(why.c_str());
}

// A redis-server of the run's own: no disk, stopped with the run.
class RedisChild {
public:
    // Stops the child with SIGTERM and waits for it, so no redis-server outlives the run or stays
    // a zombie; without a forked child nothing happens.
    ~RedisChild() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    // Picks a free port and forks redis-server, then polls every 20 ms until a connection
    // succeeds; false with `error` set if the shared deadline passes first.
    bool Start(const std::string& program, const std::string& folder, Clock::time_point deadline,
               std::string& error) {
        m_port = FreePort();
        const std::string port = std::to_string(m_port);
        m_pid = ::fork();
        if (m_pid == 0) {
            // The child execs redis-server bound to loopback with snapshots and the append-only
            // file off, working in the run's temporary folder; if exec fails it exits 127 and the
            // parent's polling runs into the deadline.
            const char* argv[] = {
                program.c_str(), "--port",     port.c_str(),   "--bind", "127.0.0.1",
                "--save",        "",           "--appendonly", "no",     "--dir",
                folder.c_str(),  "--loglevel", "warning",      nullptr};
            ::execvp(program.c_str(), const_cast<char**>(argv));
            ::_exit(127);
        }
        while (Clock::now() < deadline) {
            if (redisContext* c = redisConnect("127.0.0.1", m_port); c && !c->err) {
                redisFree(c);
                return true;
            } else if (c) {
                redisFree(c);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        error = "redis-server did not start (" + program + ")";
        return false;
    }
    std::string Url() const { return "redis://127.0.0.1:" + std::to_string(m_port); }
    // The sum of the calls of every command since the last reset.
    long long Calls(bool reset) const {
        // Returns -1 when Redis cannot be reached; with `reset`, CONFIG RESETSTAT zeroes the
        // counters after the read, so the next call counts only what follows.
        redisContext* c = redisConnect("127.0.0.1", m_port);
        if (!c || c->err) {
            if (c)
                redisFree(c);
            return -1;
        }
        long long calls = 0;
        auto* info = static_cast<redisReply*>(redisCommand(c, "INFO commandstats"));
        if (info && info->type == REDIS_REPLY_STRING) {
            const std::string text(info->str, info->len);
            // Adds the number after each calls= in the reply, one per command listed by
            // commandstats; searching from 6 past a hit skips the calls= just read.
            for (std::size_t at = text.find("calls="); at != std::string::npos;
                 at = text.find("calls=", at + 6))
                calls += std::atoll(text.c_str() + at + 6);
        }
        freeReplyObject(info);
        if (reset)
            freeReplyObject(redisCommand(c, "CONFIG RESETSTAT"));
        redisFree(c);
        return calls;
    }

private:
    // Binds to port 0 so the kernel picks an unused loopback port, reads the number back and
    // closes the socket; redis-server then binds that number itself.
    static int FreePort() {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
        ::close(fd);
        return ntohs(a.sin_port);
    }
    pid_t m_pid = -1;
    int m_port = 0;
};

// Takes `values` by value because nth_element reorders it; the index is p*(n-1) rounded down, so
// for 100 latencies p 0.99 picks index 98 and p 0.5 index 49; an empty list gives 0.
double Percentile(std::vector<float> values, double p) {
    if (values.empty())
        return 0;
    const auto at = values.begin() + std::ptrdiff_t(p * double(values.size() - 1));
    std::nth_element(values.begin(), at, values.end());
    return double(*at);
}

// Raises the soft limit on open descriptors to the hard limit, since every client holds a socket
// of its own (1000 by default).
void RaiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

void BM_ServerLoad(benchmark::State& state) {
    const Options& o = g_options;
    // Exact, since ParseOwnFlags accepts only a --clients that is a multiple of --room-size: 1000
    // / 10 gives 100.
    const int rooms = o.clients / o.roomSize;
    // One deadline for the whole run: the start of the servers and every phase must finish before
    // it.
    const auto deadline = Clock::now() + std::chrono::seconds(o.timeoutSeconds);
    for (auto _ : state) {
        char folder[] = "/tmp/chat-server-load-XXXXXX";
        if (!::mkdtemp(folder))
            return Fail(state, "cannot make a temporary folder");
        // Removes the temporary folder on every way out of the iteration; declared before the
        // server and Redis objects, it is destroyed after them.
        struct Cleanup {
            std::string path;
            ~Cleanup() { std::filesystem::remove_all(path); }
        } cleanup{folder};

        ServerChild server;
        std::string error;
        RedisChild redis;
        std::vector<std::unique_ptr<ServerChild>> otherNodes;
        // Arguments of a cluster node: node n, counted from 0, is named node n+1 and joins the
        // run's Redis.
        const auto nodeArguments = [&](int n) {
            return std::vector<std::string>{"--cluster",   redis.Url(),
                                            "--node-name", "node" + std::to_string(n + 1),
                                            "--log-level", "warning"};
        };
        // Redis must be up before any node starts, since every node is given its URL.
        if (o.nodes > 0 && !redis.Start(o.redisServer, folder, deadline, error))
            return Fail(state, error);
        if (!server.Start(o.server, folder, o.hashCost, deadline, error,
                          o.nodes > 0 ? nodeArguments(0) : std::vector<std::string>{}))
            return Fail(state, error);
        // Ports of every node, the first server's first; the driver spreads the clients over them
        // from the login burst on.
        std::vector<std::uint16_t> ports{server.port()};
        for (int n = 1; n < o.nodes; ++n) {
            otherNodes.push_back(std::make_unique<ServerChild>());
            if (!otherNodes.back()->Start(o.server, folder, o.hashCost, deadline, error,
                                          nodeArguments(n)))
                return Fail(state, error);
            ports.push_back(otherNodes.back()->port());
        }
        // The driver is built on the first server, so all registrations go through it.
        LoadDriver driver(server, o.clients, o.roomSize);
        auto& clients = driver.clients();
        // Failure text of a phase: the driver's own failure or else a timeout, followed by the end
        // of the first server's log.
        const auto why = [&](const char* phase) {
            const std::string failure = driver.Failure();
            return std::string(phase) +
                   " did not finish: " + (failure.empty() ? "timed out" : failure) +
                   "\nserver log: " + server.logTail();
        };
        const std::size_t everybody = std::size_t(o.clients);
        // Settled means every client is logged in, has no list chain in progress (chainStep 0) and
        // its last chain saw exactly these counts; with 1000 clients in rooms of 10 that is 1000
        // users, 100 rooms and 100 members after the creations, then 1000 members after the
        // entries.
        const auto allSettled = [&](std::size_t users, std::size_t roomCount, std::size_t members) {
            for (const LoadClient& c : clients)
                if (!c.loggedIn || c.chainStep != 0 || c.doneUsers != users ||
                    c.doneRooms != roomCount || c.doneMembers != members)
                    return false;
            return true;
        };

        // 1. A burst of registrations; each one logs in.
        driver.onGreeting = [](const LoadClient& c) {
            // The password is the account name with -pw appended, the same rule the login burst
            // uses, so the later logins match these accounts.
            return chat::request::Registration(c.account, c.account + "-pw", "nick " + c.account,
                                               c.account + "@example.org");
        };
        auto start = Clock::now();
        driver.ConnectAll();
        if (!driver.RunUntil([&] { return allSettled(everybody, 0, 0); }, deadline))
            return Fail(state, why("registration burst"));
        state.counters["register_burst_s"] = Seconds(start);

        // 2. Everybody logs out; then a burst of logins.
        for (LoadClient& c : clients)
            driver.Send(c, chat::request::Logout());
        const auto allClosed = [&] {
            for (const LoadClient& c : clients)
                if (!c.closed)
                    return false;
            return true;
        };
        // Every connection must close before the logins start.
        if (!driver.RunUntil(allClosed, deadline))
            return Fail(state, why("logout"));
        driver.onGreeting = [](const LoadClient& c) {
            return chat::request::Login(c.account, c.account + "-pw");
        };
        // Set before ConnectAll so that the logins already go to node i % N.
        driver.SpreadOver(ports);
        start = Clock::now();
        driver.ConnectAll();
        if (!driver.RunUntil([&] { return allSettled(everybody, 0, 0); }, deadline))
            return Fail(state, why("login burst"));
        state.counters["login_burst_s"] = Seconds(start);

        // 3. Rooms: the first of every group of --room-size creates it, the others enter.
        start = Clock::now();
        for (LoadClient& c : clients) {
            // Consecutive indices share a room: with rooms of 10, clients 0 to 9 form room 0 and
            // client 0 creates it.
            c.room = c.index / o.roomSize;
            if (c.index % o.roomSize == 0)
                driver.Send(c, chat::request::CreateRoom("room" + std::to_string(c.room)));
        }
        // Every room must exist before anybody tries to enter it.
        if (!driver.RunUntil(
                [&] { return allSettled(everybody, std::size_t(rooms), std::size_t(rooms)); },
                deadline))
            return Fail(state, why("room creation"));
        for (LoadClient& c : clients)
            if (c.index % o.roomSize != 0)
                driver.Send(c, chat::request::EnterRoom("room" + std::to_string(c.room)));
        if (!driver.RunUntil([&] { return allSettled(everybody, std::size_t(rooms), everybody); },
                             deadline))
            return Fail(state, why("entering rooms"));
        state.counters["rooms_settled_s"] = Seconds(start);

        // 4. Room messages, fanned out to the other members.
        const std::uint64_t perRound = std::uint64_t(o.clients) * std::uint64_t(o.roomSize - 1);
        const std::uint64_t expected = perRound * std::uint64_t(o.messages);
        const auto pump = [&] {
            // Rounds are counted from all deliveries together; a client sends while it is fewer
            // than --window messages past them, so with window 8 every client sends 8 at once and
            // a 9th once 9000 deliveries are in.
            const std::uint64_t roundsDone = driver.delivered() / perRound;
            for (LoadClient& c : clients)
                while (c.sent < o.messages &&
                       std::uint64_t(c.sent) < roundsDone + std::uint64_t(o.window)) {
                    // Recorded before the send, one entry per message in sending order.
                    c.sentAt.push_back(Clock::now());
                    driver.Send(c, LoadDriver::RoomMessage(c, c.sent++));
                }
        };
        // Zeroes the Redis counters so the later count covers only the message phase.
        if (o.nodes > 0)
            redis.Calls(true);
        start = Clock::now();
        const bool delivered =
            driver.RunUntil([&] { return driver.delivered() == expected; }, deadline, pump);
        const double messageSeconds = Seconds(start);
        state.counters["delivered"] = double(driver.delivered());
        // Counted before the check, so a failed run still reports how far it got.
        state.counters["lost"] = double(expected - driver.delivered());
        if (!delivered)
            return Fail(state, why("room messages"));
        // The total alone could hide one client getting too many and another too few, so each
        // client's count is checked too: 50 messages in rooms of 10 give each 450.
        for (const LoadClient& c : clients)
            if (c.received != std::uint64_t(o.messages) * std::uint64_t(o.roomSize - 1))
                return Fail(state, c.account + " received " + std::to_string(c.received));
        state.counters["delivered_per_s"] = double(expected) / messageSeconds;
        // The division by 1000 gives the milliseconds the counters are named for.
        state.counters["latency_p50_ms"] = Percentile(driver.latencies(), 0.5) / 1000;
        state.counters["latency_p99_ms"] = Percentile(driver.latencies(), 0.99) / 1000;
        if (o.nodes > 0)
            state.counters["redis_calls_per_delivery"] =
                double(redis.Calls(false)) / double(expected);
        // With UseManualTime the reported time is the message phase alone, without the setup.
        state.SetIterationTime(messageSeconds);

        // Only the first server's shutdown decides the result; the other nodes are stopped without
        // a check.
        if (!server.Stop(Clock::now() + std::chrono::seconds(10)))
            return Fail(state, "chat-server did not shut down cleanly\n" + server.logTail());
        for (auto& node : otherNodes)
            node->Stop(Clock::now() + std::chrono::seconds(10));
    }
    state.counters["clients"] = o.clients;
    state.counters["nodes"] = std::max(o.nodes, 1);
    state.counters["rooms"] = rooms;
}

// Takes our own flags out of argv before Google Benchmark sees it.
bool ParseOwnFlags(int& argc, char** argv) {
    struct Flag {
        const char* name;
        int* value;
    };
    const Flag flags[] = {
        {"--clients=", &g_options.clients},        {"--room-size=", &g_options.roomSize},
        {"--messages=", &g_options.messages},      {"--window=", &g_options.window},
        {"--timeout=", &g_options.timeoutSeconds}, {"--nodes=", &g_options.nodes}};
    // Each argument that none of our flags takes is moved down to `kept`, argv[0] included, so
    // Google Benchmark sees only its own.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        bool used = false;
        for (const Flag& f : flags)
            if (std::strncmp(arg, f.name, std::strlen(f.name)) == 0) {
                *f.value = std::atoi(arg + std::strlen(f.name));
                used = true;
            }
        if (std::strncmp(arg, "--server=", 9) == 0) {
            g_options.server = arg + 9;
            used = true;
        }
        if (std::strncmp(arg, "--redis-server=", 15) == 0) {
            g_options.redisServer = arg + 15;
            used = true;
        }
        if (std::strncmp(arg, "--hash-cost=", 12) == 0) {
            g_options.hashCost = arg + 12;
            used = true;
        }
        if (!used)
            argv[kept++] = argv[i];
    }
    argc = kept;
    const Options& o = g_options;
    // Rooms need at least 2 members and must split the clients evenly: 1000 clients with
    // --room-size=10 pass, 1001 do not.
    return o.clients > 0 && o.roomSize > 1 && o.clients % o.roomSize == 0 && o.messages > 0 &&
           o.window > 0 && o.timeoutSeconds > 0 && o.nodes >= 0;
}

}  // namespace

// One iteration with manual timing: the whole load run happens once, timed by SetIterationTime.
BENCHMARK(BM_ServerLoad)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (!ParseOwnFlags(argc, argv)) {
        std::fprintf(stderr, "bench_server_load: --clients must be a positive multiple of "
                             "--room-size (at least 2); --messages, --window and --timeout "
                             "must be positive\n");
        // Exit 2 for bad usage, kept apart from 1 for a failed run.
        return 2;
    }
    // Raised before the benchmark runs, so the connections of all clients can be opened.
    RaiseDescriptorLimit();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return g_failed ? 1 : 0;
}
