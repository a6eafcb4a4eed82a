// The registry of open windows: exact names keep a window through a list, a room window
// this client has just opened survives the one list that may have crossed its request,
// and a walk over the windows survives windows closing on the way.
#include "WindowRegistry.h"
#include "FakeSessionView.h"

#include <gtest/gtest.h>

#include <memory>

using namespace chat;
using namespace chat::testing;
using Strings = std::vector<std::string>;

namespace {

// A list of names as the session hands it to the registry.
WindowRegistry::Names Listed(const Strings& names) {
    return {names.begin(), names.end()};
}

Strings RoomNames(const std::vector<RoomWindow*>& windows) {
    Strings names;
    for (RoomWindow* window : windows)
        names.push_back(window->Room());
    return names;
}

TEST(WindowRegistryTest, RoomListsCloseWhatTheyLackExceptAWindowStillWaitingForItsFirst) {
    struct Row {
        const char* what;
        Strings openedBefore;  // opened and past their first list
        Strings justOpened;    // opened by this client, no list seen yet
        std::vector<Strings> lists;
        std::vector<Strings> closedByEachList;
    };
    const Row rows[] = {
        {"a listed room stays", {"tea"}, {}, {{"tea"}}, {{}}},
        {"an unlisted room closes", {"tea", "cafe"}, {}, {{"tea"}}, {{"cafe"}}},
        {"only the exact name keeps it", {"tea"}, {}, {{"Tea", "teas", "te"}}, {{"tea"}}},
        {"a new room survives one crossing list", {}, {"tea"}, {{}, {}}, {{}, {"tea"}}},
        {"a new room that is listed stops waiting", {}, {"tea"}, {{"tea"}, {}}, {{}, {"tea"}}},
        {"older rooms are not spared by a new one", {"cafe"}, {"tea"}, {{}}, {{"cafe"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<std::unique_ptr<FakeRoom>> windows;
        WindowRegistry registry;
        for (const std::string& name : row.openedBefore) {
            windows.push_back(std::make_unique<FakeRoom>(name));
            registry.AddRoom(windows.back().get());
        }
        registry.RoomsMissingFrom(Listed(row.openedBefore));  // their first list
        for (const std::string& name : row.justOpened) {
            windows.push_back(std::make_unique<FakeRoom>(name));
            registry.AddRoom(windows.back().get());
        }
        for (std::size_t i = 0; i < row.lists.size(); ++i) {
            const std::vector<RoomWindow*> closed = registry.RoomsMissingFrom(Listed(row.lists[i]));
            EXPECT_EQ(RoomNames(closed), row.closedByEachList[i]) << "list " << i;
            for (RoomWindow* window : closed)
                registry.Remove(window);
        }
    }
}

TEST(WindowRegistryTest, TalksCloseWhenTheirPeerIsNotListedExactly) {
    FakeTalk bob("bob", nullptr), amy("amy", nullptr);
    WindowRegistry registry;
    registry.AddTalk(&bob);
    registry.AddTalk(&amy);
    const std::vector<TalkWindow*> closed = registry.TalksMissingFrom(Listed({"Bob", "amy"}));
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0], &bob);
}

TEST(WindowRegistryTest, AWalkByNameSkipsWindowsClosedOnTheWayAndSeesNoNewOnes) {
    FakeRoom first("tea"), second("tea"), other("cafe"), later("tea");
    WindowRegistry registry;
    for (FakeRoom* room : {&first, &second, &other})
        registry.AddRoom(room);
    Strings visited;
    const bool any = registry.ForEachRoom("tea", [&](RoomWindow* window) {
        visited.push_back(window == &first ? "first" : window == &second ? "second" : "?");
        if (window == &first) {
            registry.Remove(&second);  // closed by what the first one did
            registry.AddRoom(&later);  // opened meanwhile: not part of this walk
        }
    });
    EXPECT_TRUE(any);
    EXPECT_EQ(visited, Strings{"first"});
    EXPECT_FALSE(registry.ForEachRoom("nowhere", [](RoomWindow*) {}));
    EXPECT_EQ(RoomNames(registry.rooms()), (Strings{"tea", "cafe", "tea"}));
}

}  // namespace
