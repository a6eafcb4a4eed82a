// Framing, parsing and dispatch of realistic server traffic: list chains, forwards with RTF
// bodies to rooms and users, broadcasts. Run with bench/run session.
#include "ClientSession.h"
#include "Protocol.h"
#include "StreamFramer.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

using namespace chat;

namespace {

// This room keeps only the total body bytes and the member count, enough to show that dispatch
// reached it.
struct NullRoom : RoomWindow {
    explicit NullRoom(std::string room) : room(std::move(room)) {}
    const std::string& Room() const override { return room; }
    void ShowIncomingMessage(const std::string&, std::string_view body) override {
        bytes += body.size();
    }
    void SetMembers(const std::vector<std::string>& names) override { members = names.size(); }
    void ShowWindow() override {}
    std::string room;
    std::size_t bytes = 0, members = 0;
};

// Like the room, this talk window only adds up body bytes.
struct NullTalk : TalkWindow {
    explicit NullTalk(std::string peer) : peer(std::move(peer)) {}
    const std::string& Peer() const override { return peer; }
    void ShowIncomingMessage(const std::string&, std::string_view body) override {
        bytes += body.size();
    }
    void ShowWindow() override {}
    std::string peer;
    std::size_t bytes = 0;
};

// A view that only keeps what a real one would keep: the windows.
struct NullView : SessionView {
    void ShowMessage(std::string_view) override {}
    void LoginAccepted() override {}
    // A list replaces `rows` with its length, while a broadcast adds its text length.
    void SetRoomList(const std::vector<std::string>& names) override { rows = names.size(); }
    void SetUserList(const std::vector<std::string>& names) override { rows = names.size(); }
    void ShowBroadcast(const std::string&, const std::string& text) override {
        rows += text.size();
    }
    void PlaySound(std::string_view) override {}
    void SessionEnded(EndReason) override { ended = true; }
    // The view owns each window through a `unique_ptr`, so the returned pointer stays valid as the
    // vector grows.
    RoomWindow* CreateRoomWindow(const std::string& room) override {
        rooms.push_back(std::make_unique<NullRoom>(room));
        return rooms.back().get();
    }
    TalkWindow* CreateTalkWindow(const std::string& peer, RoomWindow*, OpenedBy) override {
        talks.push_back(std::make_unique<NullTalk>(peer));
        return talks.back().get();
    }
    // Destroying does nothing; windows live until the view itself is destroyed.
    void DestroyRoomWindow(RoomWindow*) override {}
    void DestroyTalkWindow(TalkWindow*) override {}
    std::vector<std::unique_ptr<NullRoom>> rooms;
    std::vector<std::unique_ptr<NullTalk>> talks;
    std::size_t rows = 0;
    bool ended = false;
};

// Requests are counted in bytes instead of being sent, so only building them costs anything.
struct QuietSession : ClientSession {
    using ClientSession::ClientSession;
    void SendRequest(std::string request) override { sentBytes += request.size(); }
    std::size_t sentBytes = 0;
};

// The body has one colour, bold Big5 text and one picture marker.
std::string RtfBody(int i) {
    return "{\\rtf1\\ansi\\ansicpg950\\deff0\\deflang1033\\deflangfe1028{\\fonttbl{\\f0\\froman"
           "\\fprq2\\fcharset136 \\'b7\\'73\\'b2\\'d3\\'a9\\'fa\\'c5\\'e9;}}\r\n"
           "{\\colortbl ;\\red255\\green0\\blue0;}\r\n"
           "\\viewkind4\\uc1\\pard\\lang1028\\f0\\fs18 message " +
           std::to_string(i) +
           " \\cf1\\b \\'a7\\'41\\'a6\\'6e\\b0 OBJET200410OBJECT<OBJECT>star.gif</OBJECT> and "
           "some more text of an ordinary chat line\\cf0\r\n\\par }\r\n";
}

// One hour of a busy session in miniature: a list chain for every 50 messages, forwards
// to rooms and users, a few broadcasts. Returns the stream and its number of messages.
std::pair<std::string, int> Traffic(int messages) {
    // These are 20 rooms of five members each; members overlap between neighbouring rooms (room0
    // has user0 to user4, room1 has user2 to user6). There are also 50 user records.
    std::string rooms, users, members, info;
    for (int r = 0; r < 20; ++r) {
        rooms += (r ? ";" : "") + std::string("room") + std::to_string(r);
        members += "<CHAT>room" + std::to_string(r) + "</CHAT><USER>";
        for (int m = 0; m < 5; ++m)
            members += (m ? ";" : "") + std::string("user") + std::to_string(r * 2 + m);
        members += "</USER>";
    }
    for (int u = 0; u < 50; ++u) {
        users += (u ? ";" : "") + std::string("user") + std::to_string(u);
        info += "<A>user" + std::to_string(u) + "</A><N>nick" + std::to_string(u) + "</N><M>user" +
                std::to_string(u) + "@example.org</M>";
    }
    std::string stream;
    int count = 0;
    // The loop runs until `count` reaches `messages`, so it can overshoot; the returned count is
    // the true one. For `i` = 0, four lists, a broadcast and a forward add 6.
    for (int i = 0; count < messages; ++i) {
        if (i % 50 == 0) {
            stream += Element("CHATLIST", rooms) + Element("USERLIST", users) +
                      Element("CHATUSER", members) + Element("INFORMATION", info);
            count += 4;
        }
        if (i % 20 == 0) {
            stream += "<BROADCAST><MAN>Server</MAN><MSG>notice " + std::to_string(i) +
                      "</MSG></BROADCAST>";
            ++count;
        }
        // One forward in three is private from user(i % 7). The rest go to room(i % 5) from user(i
        // % 11).
        if (i % 3 == 0)
            stream += "<FORWARD><MAN>user" + std::to_string(i % 7) + "</MAN><MSG>" + RtfBody(i) +
                      "</MSG></FORWARD>";
        else
            stream += "<FORWARD><CHAT>room" + std::to_string(i % 5) + "</CHAT><MSG>" + RtfBody(i) +
                      "</MSG><USER>user" + std::to_string(i % 11) + "</USER></FORWARD>";
        ++count;
    }
    return {stream, count};
}

// Reads of the size a TCP stream typically delivers.
constexpr std::size_t kRead = 64 * 1024;

void BM_FrameParseDispatch(benchmark::State& state) {
    const auto [stream, count] = Traffic(20000);
    NullView view;
    QuietSession session(view);
    // The session is fed the login-success status first, as a server sends it before any traffic.
    session.Dispatch("<STATUS>Login Succeed.</STATUS>");
    // Rooms 0 to 4 are exactly the rooms the room forwards target, by `i % 5`.
    for (int r = 0; r < 5; ++r)
        session.OnEnterRoom("room" + std::to_string(r));
    for (auto _ : state) {
        // The stream is fed in 64 KiB slices, and the last one is shorter. Messages straddle slice
        // boundaries, so the session must carry partial messages between calls. The same session
        // takes the traffic again each iteration.
        for (std::size_t at = 0; at < stream.size(); at += kRead)
            session.Receive(std::string_view(stream).substr(at, kRead));
    }
    // This is checked after timing: a session that ended would have skipped the rest of the
    // traffic.
    if (view.ended)
        state.SkipWithError("session ended on the traffic");
    state.SetItemsProcessed(state.iterations() * count);
    state.SetBytesProcessed(state.iterations() * std::int64_t(stream.size()));
}
BENCHMARK(BM_FrameParseDispatch)->Unit(benchmark::kMillisecond);

void BM_FramerOnly(benchmark::State& state) {
    const auto [stream, count] = Traffic(20000);
    for (auto _ : state) {
        // A fresh framer each iteration starts with no leftover bytes. `Next` is drained after
        // each append until no whole message remains.
        StreamFramer framer;
        std::string_view message;
        std::size_t n = 0;
        for (std::size_t at = 0; at < stream.size(); at += kRead) {
            framer.Append(std::string_view(stream).substr(at, kRead));
            while (framer.Next(message))
                ++n;
        }
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.SetBytesProcessed(state.iterations() * std::int64_t(stream.size()));
}
BENCHMARK(BM_FramerOnly)->Unit(benchmark::kMillisecond);

void BM_ParseElements(benchmark::State& state) {
    const std::string forward =
        "<FORWARD><CHAT>room1</CHAT><MSG>" + RtfBody(1) + "</MSG><USER>user1</USER></FORWARD>";
    std::vector<std::string> tags, values;
    for (auto _ : state) {
        // Two levels are parsed per iteration: the whole forward, then the first value it yields.
        ParseElements(forward, tags, values);
        ParseElements(values[0], tags, values);
        benchmark::DoNotOptimize(values.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseElements);

// A hostile server's lists: room members for N rooms and records for N users, each list
// in one message, into a fresh session. Every name is new, so each one is looked up among
// all the records made before it; the time must grow with N, not N squared.
void BM_ListsOfNewNames(benchmark::State& state) {
    const int n = int(state.range(0));
    std::string pairs, triples;
    for (int i = 0; i < n; ++i) {
        const std::string k = std::to_string(i);
        // Each room's members are its own user plus "owner", so "owner" recurs in every one of the
        // n rooms.
        pairs += "<C>room" + k + "</C><U>user" + k + ";owner</U>";
        triples += "<A>user" + k + "</A><N>nick" + k + "</N><M>m</M>";
    }
    const std::string stream = Element("CHATUSER", pairs) + Element("INFORMATION", triples);
    // A fresh view and session each iteration make every name new every time.
    for (auto _ : state) {
        NullView view;
        QuietSession session(view);
        session.Dispatch("<STATUS>Login Succeed.</STATUS>");
        session.Receive(stream);
        benchmark::DoNotOptimize(session.roster().users().size());
    }
    // That is n room pairs plus n user records.
    state.SetItemsProcessed(state.iterations() * 2 * n);
    state.SetComplexityN(n);
}
// With a multiplier of 4 this runs n = 1024, 4096 and 16384, and `Complexity` fits the growth
// across them.
BENCHMARK(BM_ListsOfNewNames)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 14)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace

BENCHMARK_MAIN();
