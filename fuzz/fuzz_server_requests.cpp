// Feeds arbitrary bytes from several connections into the server's protocol core, with
// password hashes answered between reads and list flushes run as the host would. Finds
// crashes, leaks and use-after-free in the request handling and connection bookkeeping.
//
// Input: a sequence of chunks  [connection byte][length byte][length bytes of input].
// Connection bytes 0..5 pick a connection (opened on first use; an even length of zero
// closes it from the client's side); 6 runs an operator command chosen by the length.
// Besides crashes it checks that the core never writes to a connection it has closed, that
// no account is logged in twice at once, and that shutting down closes every connection.
#include "AccountStore.h"
#include "PasswordHasher.h"
#include "ServerCore.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

using namespace chat::server;

namespace {

class Host : public ServerHost {
public:
    void Send(ConnectionId id, std::string_view message) override {
        if (!open.count(id))
            __builtin_trap();  // the core wrote to a connection it had closed
        bytes += message.size();
    }
    void Close(ConnectionId id) override { open.erase(id); }
    void ResumeInput(ConnectionId) override {}
    void ScheduleListFlush() override { flush = true; }
    void Log(std::string_view) override {}

    std::set<ConnectionId> open;
    bool flush = false;
    std::size_t bytes = 0;
};

// Answers later, like the thread pool: when the harness runs the queue.
class QueuedHasher : public PasswordHasher {
public:
    void Hash(std::string password, std::function<void(std::string)> done) override {
        queue.push_back([password, done] { done("hash:" + password); });
    }
    void Verify(std::string hash, std::string password, std::function<void(bool)> done) override {
        queue.push_back([hash, password, done] { done(hash == "hash:" + password); });
    }
    void Run() {
        while (!queue.empty()) {
            auto next = std::move(queue.front());
            queue.erase(queue.begin());
            next();
        }
    }
    std::vector<std::function<void()>> queue;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Host host;
    AccountStore accounts;
    if (!accounts.Open(":memory:"))
        return 0;
    accounts.Create({"alice", "hash:pw", "Al", "a@x"});
    QueuedHasher hasher;
    ServerCore core(host, accounts, hasher);
    std::set<ConnectionId> known;

    std::size_t at = 0;
    while (at + 2 <= size) {
        const std::uint8_t which = data[at] % 7;
        const std::size_t length = std::min<std::size_t>(data[at + 1], size - at - 2);
        const std::string_view bytes(reinterpret_cast<const char*>(data + at + 2), length);
        at += 2 + length;
        if (which == 6) {
            switch (length % 4) {
            case 0:
                core.Kick("alice");
                break;
            case 1:
                core.KillRoom(bytes);
                break;
            case 2:
                core.Say(bytes);
                break;
            case 3:
                (void)core.Who();
                break;
            }
        } else {
            const ConnectionId id = which + 1;
            if (!known.count(id)) {
                known.insert(id);
                host.open.insert(id);
                core.OnConnected(id, "peer");
            } else if (length == 0) {
                host.open.erase(id);
                core.OnDisconnected(id);
                known.erase(id);
                continue;
            }
            // Also while a hash runs: the core must hold such input back by itself.
            if (host.open.count(id))
                core.OnBytes(id, bytes);
        }
        hasher.Run();
        if (host.flush) {
            host.flush = false;
            core.FlushListChanges();
        }
        std::set<std::string> online;
        for (const OnlineUser& user : core.Who())
            if (!online.insert(user.account).second)
                __builtin_trap();  // one account logged in on two connections
    }
    core.Shutdown();
    hasher.Run();
    if (!host.open.empty())
        __builtin_trap();  // a connection outlived the server
    return 0;
}
