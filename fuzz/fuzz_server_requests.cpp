// Feeds arbitrary bytes from several connections into the server's protocol core, with
// password hashes answered between reads and list flushes run as the host would. Finds
// crashes, leaks and use-after-free in the request handling and connection bookkeeping.
//
// Input: a sequence of chunks  [connection byte][length byte][length bytes of input].
// Connection bytes 0..5 pick a connection (opened on first use; an even length of zero
// closes it from the client's side); 6 runs an operator command chosen by the length.
// Besides crashes it checks that the core never writes to a connection it has closed, that
// no account is logged in twice at once, that shutting down closes every connection, and
// that every room message, private message and broadcast it relays reads back, through the
// client's own framer and parser, as exactly one message with the room, body and sender
// meant: the sender is logged in and sent that body, the room holds sender and recipient.
#include "Notices.h"
#include "PasswordHasher.h"
#include "Protocol.h"
#include "ServerCore.h"
#include "SqliteAccountStore.h"
#include "StreamFramer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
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
        if (message.rfind("<FORWARD>", 0) == 0 || message.rfind("<BROADCAST>", 0) == 0)
            CheckRelayed(id, message);
    }
    void Close(ConnectionId id) override { open.erase(id); }
    void ResumeInput(ConnectionId) override {}
    void ScheduleListFlush() override { flush = true; }
    void Log(std::string_view) override {}

    // The account on a connection, from the core's own list (peers are named by id).
    std::string AccountOn(ConnectionId id) const {
        for (const OnlineUser& user : core->Who())
            if (user.peer == "peer" + std::to_string(id))
                return user.account;
        return {};
    }

    // Reads `message` as a client does and checks that it says what the server means.
    void CheckRelayed(ConnectionId to, std::string_view message) {
        if (message.size() > chat::kMaxMessageBytes)
            __builtin_trap();       // longer than any client takes
        chat::StreamFramer framer;  // the client's
        framer.Append(message);
        std::string_view whole;
        if (!framer.Next(whole) || whole != message || framer.Next(whole))
            __builtin_trap();  // not exactly one message for the client
        std::vector<std::string> tags, values;
        chat::ParseElements(message, tags, values);
        if (tags.size() != 1 || values.size() != 1)
            __builtin_trap();
        const chat::MessageKind outer = chat::ClassifyMessage(tags[0], values[0]);
        const std::string value = values[0];
        chat::ParseElements(value, tags, values);
        const auto shaped = [&](std::vector<std::string> expected) {
            return tags == expected && values.size() == expected.size();
        };
        std::string sender, body;
        const std::string recipient = AccountOn(to);
        if (outer == chat::MessageKind::BroadcastMessage && shaped({"MAN", "MSG"})) {
            sender = values[0], body = values[1];
        } else if (outer == chat::MessageKind::ForwardMessage && shaped({"MAN", "MSG"}) &&
                   chat::ClassifyMessage(tags[0], values[0]) == chat::MessageKind::ToUser) {
            sender = values[0], body = values[1];
        } else if (outer == chat::MessageKind::ForwardMessage && shaped({"CHAT", "MSG", "USER"}) &&
                   chat::ClassifyMessage(tags[0], values[0]) == chat::MessageKind::ToRoom) {
            sender = values[2], body = values[1];
            const Room* room = core->rooms().Find(values[0]);
            if (!room || !room->HasMember(sender) || !room->HasMember(recipient) ||
                sender == recipient)
                __builtin_trap();  // not a room of both
        } else {
            __builtin_trap();  // reads as something else
        }
        if (recipient.empty())
            __builtin_trap();  // to a connection nobody is logged in on
        if (sender == "Server") {
            // The operator's words, or a notice of the server to this user.
            const std::string_view notices[] = {notice::kMessageTooLong, notice::kDataNotStored,
                                                notice::kNicknameAndMailNotStored,
                                                notice::kMailNotStored};
            if (outer != chat::MessageKind::BroadcastMessage ||
                (std::find(said.begin(), said.end(), body) == said.end() &&
                 std::find(std::begin(notices), std::end(notices), body) == std::end(notices)))
                __builtin_trap();  // the server never meant it
            return;
        }
        for (const auto& [id, sent] : input)
            if (AccountOn(id) == sender)
                if (sent.find("<MSG>" + body + "</MSG>") != std::string::npos)
                    return;
        __builtin_trap();  // a body its sender never sent
    }

    ServerCore* core = nullptr;
    std::set<ConnectionId> open;
    std::map<ConnectionId, std::string> input;  // everything each connection sent
    std::vector<std::string> said;              // by the operator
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
    SqliteAccountStore accounts;
    if (!accounts.Open(":memory:"))
        return 0;
    accounts.Create({"alice", "hash:pw", "Al", "a@x"});
    QueuedHasher hasher;
    ServerCore core(host, accounts, hasher);
    host.core = &core;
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
                host.said.emplace_back(bytes);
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
                core.OnConnected(id, "peer" + std::to_string(id));
            } else if (length == 0) {
                host.open.erase(id);
                core.OnDisconnected(id);
                known.erase(id);
                host.input.erase(id);
                continue;
            }
            host.input[id].append(bytes);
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
