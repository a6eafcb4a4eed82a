// Load test of chat-server on loopback: many clients log in, form rooms and fan room
// messages out, with every message checked for loss, room and order.
//
//   bench_server_load [--clients=N] [--room-size=N] [--messages=N] [--window=N]
//                     [--timeout=SECONDS] [--hash-cost=COST] [--server=PATH]
//                     [Google Benchmark flags]
//
// Phases, each timed: a burst of registrations (each logs in), everybody logging out and
// a burst of logins, rooms of --room-size members, then --messages room messages per
// client, at most --window rounds ahead of what has been delivered. A phase counts as
// settled when every client has completed a list chain that shows the whole state. The
// run gives up after --timeout seconds and reports failure (exit status 1).
#include "server/LoadDriver.h"

#include "Protocol.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace chat::bench;

namespace {

struct Options {
    int clients = 1000;
    int roomSize = 10;
    int messages = 50;
    int window = 8;
    int timeoutSeconds = 60;
    std::string hashCost = "min";
    std::string server = CHAT_SERVER_PROGRAM;
};

Options g_options;
bool g_failed = false;

double Seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

void Fail(benchmark::State& state, const std::string& why) {
    g_failed = true;
    state.SkipWithError(why.c_str());
}

void RaiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

void BM_ServerLoad(benchmark::State& state) {
    const Options& o = g_options;
    const int rooms = o.clients / o.roomSize;
    const auto deadline = Clock::now() + std::chrono::seconds(o.timeoutSeconds);
    for (auto _ : state) {
        char folder[] = "/tmp/chat-server-load-XXXXXX";
        if (!::mkdtemp(folder))
            return Fail(state, "cannot make a temporary folder");
        struct Cleanup {
            std::string path;
            ~Cleanup() { std::filesystem::remove_all(path); }
        } cleanup{folder};

        ServerChild server;
        std::string error;
        if (!server.Start(o.server, folder, o.hashCost, deadline, error))
            return Fail(state, error);
        LoadDriver driver(server, o.clients, o.roomSize);
        auto& clients = driver.clients();
        const auto why = [&](const char* phase) {
            const std::string failure = driver.Failure();
            return std::string(phase) +
                   " did not finish: " + (failure.empty() ? "timed out" : failure) +
                   "\nserver log: " + server.logTail();
        };
        const std::size_t everybody = std::size_t(o.clients);
        const auto allSettled = [&](std::size_t users, std::size_t roomCount, std::size_t members) {
            for (const LoadClient& c : clients)
                if (!c.loggedIn || c.chainStep != 0 || c.doneUsers != users ||
                    c.doneRooms != roomCount || c.doneMembers != members)
                    return false;
            return true;
        };

        // 1. A burst of registrations; each one logs in.
        driver.onGreeting = [](const LoadClient& c) {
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
        if (!driver.RunUntil(allClosed, deadline))
            return Fail(state, why("logout"));
        driver.onGreeting = [](const LoadClient& c) {
            return chat::request::Login(c.account, c.account + "-pw");
        };
        start = Clock::now();
        driver.ConnectAll();
        if (!driver.RunUntil([&] { return allSettled(everybody, 0, 0); }, deadline))
            return Fail(state, why("login burst"));
        state.counters["login_burst_s"] = Seconds(start);

        // 3. Rooms: the first of every group of --room-size creates it, the others enter.
        start = Clock::now();
        for (LoadClient& c : clients) {
            c.room = c.index / o.roomSize;
            if (c.index % o.roomSize == 0)
                driver.Send(c, chat::request::CreateRoom("room" + std::to_string(c.room)));
        }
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
            const std::uint64_t roundsDone = driver.delivered() / perRound;
            for (LoadClient& c : clients)
                while (c.sent < o.messages &&
                       std::uint64_t(c.sent) < roundsDone + std::uint64_t(o.window))
                    driver.Send(c, LoadDriver::RoomMessage(c, c.sent++));
        };
        start = Clock::now();
        const bool delivered =
            driver.RunUntil([&] { return driver.delivered() == expected; }, deadline, pump);
        const double messageSeconds = Seconds(start);
        state.counters["delivered"] = double(driver.delivered());
        state.counters["lost"] = double(expected - driver.delivered());
        if (!delivered)
            return Fail(state, why("room messages"));
        for (const LoadClient& c : clients)
            if (c.received != std::uint64_t(o.messages) * std::uint64_t(o.roomSize - 1))
                return Fail(state, c.account + " received " + std::to_string(c.received));
        state.counters["delivered_per_s"] = double(expected) / messageSeconds;
        state.SetIterationTime(messageSeconds);

        if (!server.Stop(Clock::now() + std::chrono::seconds(10)))
            return Fail(state, "chat-server did not shut down cleanly\n" + server.logTail());
    }
    state.counters["clients"] = o.clients;
    state.counters["rooms"] = rooms;
}

// Takes our own flags out of argv before Google Benchmark sees it.
bool ParseOwnFlags(int& argc, char** argv) {
    struct Flag {
        const char* name;
        int* value;
    };
    const Flag flags[] = {{"--clients=", &g_options.clients},
                          {"--room-size=", &g_options.roomSize},
                          {"--messages=", &g_options.messages},
                          {"--window=", &g_options.window},
                          {"--timeout=", &g_options.timeoutSeconds}};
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
        if (std::strncmp(arg, "--hash-cost=", 12) == 0) {
            g_options.hashCost = arg + 12;
            used = true;
        }
        if (!used)
            argv[kept++] = argv[i];
    }
    argc = kept;
    const Options& o = g_options;
    return o.clients > 0 && o.roomSize > 1 && o.clients % o.roomSize == 0 && o.messages > 0 &&
           o.window > 0 && o.timeoutSeconds > 0;
}

}  // namespace

BENCHMARK(BM_ServerLoad)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (!ParseOwnFlags(argc, argv)) {
        std::fprintf(stderr, "bench_server_load: --clients must be a positive multiple of "
                             "--room-size (at least 2); --messages, --window and --timeout "
                             "must be positive\n");
        return 2;
    }
    RaiseDescriptorLimit();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return g_failed ? 1 : 0;
}
