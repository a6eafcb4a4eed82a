// Feeds arbitrary server bytes to a logged-in session with open room and talk windows.
// The first input byte chooses how the rest is cut into reads, so messages split over and
// merged into reads are both covered. Checks:
//  - whatever happened, the registries hold only live windows, each once;
//  - how the bytes are cut into reads changes nothing: the session shows, sends and ends
//    exactly what it does when all the bytes arrive in one read. One rule of the framer
//    depends on the cut on purpose: a read that neither continues, delivers nor leaves an
//    element in progress ends the session as a protocol error. Runs that ended so are
//    therefore not compared.
#include "FakeSessionView.h"
#include "Protocol.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using namespace chat;

namespace {

void Check(bool ok) {
    if (!ok)
        __builtin_trap();
}

// Everything the session did that a user or the server could see, in comparable form.
struct Outcome {
    std::vector<std::string> messages, rooms, users, sounds, destroyedRooms, destroyedTalks, sent;
    std::vector<std::pair<std::string, std::string>> broadcasts;
    std::vector<EndReason> ended;
    int loginAccepted = 0, connectionLost = 0;
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> shown;
    std::vector<std::vector<std::string>> members;
    std::vector<int> raised;

    bool operator==(const Outcome&) const = default;
};

Outcome Run(std::string_view bytes, std::size_t readSize) {
    testing::FakeSessionView view;
    testing::RecordingSession session(view);
    session.Dispatch("<STATUS>Login Succeed.</STATUS>");
    session.OnEnterRoom("lobby");
    session.OnNewRoom("cafe");
    session.OnOpenTalk("bob");
    session.OpenTalkFromRoom("amy", session.windows().rooms().front());

    for (std::size_t at = 0; at < bytes.size() && view.ended.empty(); at += readSize)
        session.Receive(bytes.substr(at, readSize));

    for (RoomWindow* w : session.windows().rooms())
        Check(!view.WasDestroyed(w) && std::count(session.windows().rooms().begin(),
                                                  session.windows().rooms().end(), w) == 1);
    for (TalkWindow* w : session.windows().talks())
        Check(!view.WasDestroyed(w) && std::count(session.windows().talks().begin(),
                                                  session.windows().talks().end(), w) == 1);

    Outcome out{view.messages,
                view.rooms,
                view.users,
                view.sounds,
                view.destroyedRooms,
                view.destroyedTalks,
                session.sent,
                view.broadcasts,
                view.ended,
                view.loginAccepted,
                view.connectionLost,
                {},
                {},
                {}};
    for (const auto& room : view.roomWindows) {
        out.shown.push_back({"room " + room->m_room, room->messages});
        out.members.push_back(room->members);
        out.raised.push_back(room->shown);
    }
    for (const auto& talk : view.talkWindows) {
        out.shown.push_back({"talk " + talk->m_peer, talk->messages});
        out.raised.push_back(talk->shown);
    }
    return out;
}

bool Failed(const Outcome& outcome) {
    return !outcome.ended.empty() && outcome.ended.front() == EndReason::ProtocolError;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t readSize = std::size_t(data[0]) * 7 + 1;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const Outcome pieces = Run(bytes, readSize);
    if (readSize >= bytes.size() || Failed(pieces))
        return 0;
    const Outcome whole = Run(bytes, bytes.size());
    Check(Failed(whole) || pieces == whole);
    return 0;
}
