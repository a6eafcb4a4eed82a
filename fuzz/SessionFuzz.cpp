// Feeds arbitrary server bytes to a logged-in session with open room and talk windows.
// The first input byte chooses how the rest is cut into reads, so messages split over and
// merged into reads are both covered.
#include "FakeSessionView.h"
#include "Protocol.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace chat;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t readSize = std::size_t(data[0]) * 7 + 1;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    testing::FakeSessionView view;
    testing::RecordingSession session(view);
    session.Dispatch("<STATUS>Login Succeed.</STATUS>");
    session.OnEnterRoom("lobby");
    session.OnNewRoom("cafe");
    session.OnOpenTalk("bob");
    session.OpenTalkFromRoom("amy", session.openRooms().front());

    for (std::size_t at = 0; at < bytes.size() && view.ended.empty(); at += readSize)
        session.Receive(bytes.substr(at, readSize));

    // Whatever happened, the registries hold only live windows, each once.
    for (RoomWindow* w : session.openRooms())
        if (view.WasDestroyed(w) ||
            std::count(session.openRooms().begin(), session.openRooms().end(), w) != 1)
            __builtin_trap();
    for (TalkWindow* w : session.openTalks())
        if (view.WasDestroyed(w) ||
            std::count(session.openTalks().begin(), session.openTalks().end(), w) != 1)
            __builtin_trap();
    return 0;
}
