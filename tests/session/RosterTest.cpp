// The records of users and room members: one per name, matched exactly (letter case,
// length), updated in place, in the order the server first named them.
#include "Roster.h"

#include <gtest/gtest.h>

using namespace chat;
using Strings = std::vector<std::string>;

namespace {

// Collects record names in the roster's own order, so tests can check both membership and order.
Strings UserNames(const Roster& roster) {
    Strings names;
    for (const UserRecord& record : roster.users())
        names.push_back(record.name);
    return names;
}

TEST(RosterTest, UsersAreFoundOnlyUnderTheirExactName) {
    Roster roster;
    roster.SetUser("bob", "Robert", "b@x");
    roster.SetUser("Bob", "Big Bob", "B@x");
    roster.SetUser("bobby", "Bobby", "bb@x");
    roster.SetUser("\xa7\x41", "big5", "c@x");  // Big5, its second byte an ASCII letter
    struct Row {
        const char* lookedFor;
        const char* nickname;  // null: no record
    };
    // A prefix, an extension, another case, a trailing space and the empty name all miss. "A" is
    // only the second byte of the Big5 name, and it misses too, so lookups match whole names,
    // never bytes inside one.
    const Row rows[] = {
        {"bob", "Robert"},    {"Bob", "Big Bob"}, {"BOB", nullptr},
        {"bo", nullptr},      {"bobby", "Bobby"}, {"bob ", nullptr},
        {"\xa7\x41", "big5"}, {"A", nullptr},     {"", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.lookedFor);
        const UserRecord* record = roster.FindUser(row.lookedFor);
        if (!row.nickname) {
            EXPECT_EQ(record, nullptr);
            continue;
        }
        // ASSERT returns from the whole test on a missing record, so the dereference below never
        // runs on null.
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->nickname, row.nickname);
    }
}

// SetUser on a known name updates that record and returns it, leaving its position unchanged.
TEST(RosterTest, AKnownUserIsUpdatedInPlaceAndKeepsItsPlace) {
    Roster roster;
    roster.SetUser("amy", "Amy", "a@x");
    roster.SetUser("bob", "Bob", "b@x");
    const UserRecord& updated = roster.SetUser("amy", "Amelia", "amelia@x");
    EXPECT_EQ(updated.nickname, "Amelia");
    EXPECT_EQ(UserNames(roster), (Strings{"amy", "bob"}));
    EXPECT_EQ(roster.FindUser("amy")->mail, "amelia@x");
    // Many names: each is still found, and only once.
    for (int i = 0; i < 5000; ++i)
        roster.SetUser("u" + std::to_string(i), "n", "m");
    roster.SetUser("u42", "forty-two", "m");
    EXPECT_EQ(roster.users().size(), 5002u);
    EXPECT_EQ(roster.FindUser("u42")->nickname, "forty-two");
    // Index 2 + 42: amy and bob hold 0 and 1, and u0 to u4999 follow in insertion order. The size
    // of 5002 shows that updating u42 added no record.
    EXPECT_EQ(roster.users()[2 + 42].nickname, "forty-two");
}

// Rooms are also keyed by exact name, so "tea" and "Tea" are two rooms. SetMembers replaces the
// member list rather than merging it, and "tea" keeps index 0 after being set again.
TEST(RosterTest, RoomMembersAreReplacedInTheServersOrder) {
    Roster roster;
    roster.SetMembers("tea", {"zed", "amy"});
    roster.SetMembers("Tea", {"bob"});
    roster.SetMembers("tea", {"amy"});
    ASSERT_NE(roster.FindRoom("tea"), nullptr);
    EXPECT_EQ(roster.FindRoom("tea")->members, Strings{"amy"});
    EXPECT_EQ(roster.FindRoom("Tea")->members, Strings{"bob"});
    EXPECT_EQ(roster.FindRoom("te"), nullptr);
    ASSERT_EQ(roster.rooms().size(), 2u);
    EXPECT_EQ(roster.rooms()[0].name, "tea");
}

}  // namespace
