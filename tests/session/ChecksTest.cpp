// The checks of names and values before anything is sent: which characters each refuses,
// and which server addresses are dotted IPv4.
#include "Checks.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

using namespace chat;

namespace {

using Check = std::optional<std::string_view> (*)(std::string_view);

// Each row pairs a check with one value. A check refuses by returning a message, so has_value() is
// true exactly when the value is refused. In these rows each check refuses an angle bracket, ';'
// is refused only in room and account names, and multibyte text passes.
TEST(ChecksTest, EachValueRefusesItsOwnCharacters) {
    struct Row {
        const char* check;
        Check fn;
        const char* value;
        bool refused;
    };
    const Row rows[] = {
        {"room", CheckRoomName, "大廳 1", false},
        {"account", CheckAccountName, "\xb3\x5c", false},  // a Big5 byte pair ending in '\'
        {"room", CheckRoomName, "a<", true},
        {"room", CheckRoomName, ">a", true},
        {"room", CheckRoomName, "a;b", true},
        {"account", CheckAccountName, "a<", true},
        {"account", CheckAccountName, ">a", true},
        {"account", CheckAccountName, "a;b", true},
        {"password", CheckPassword, "a;b", false},  // ';' separates only names in lists
        {"password", CheckPassword, "a<b", true},
        {"nickname", CheckNickname, "<x", true},
        {"mail", CheckMail, "x>", true},
        {"broadcast", CheckBroadcast, "a;b", false},
        {"broadcast", CheckBroadcast, "a<b", true},
    };
    // The check's name and the value are streamed into the failure text so that a failing row
    // names itself.
    for (const Row& row : rows)
        EXPECT_EQ(row.fn(row.value).has_value(), row.refused) << row.check << ": " << row.value;
}

// The accepted forms are four decimal parts from 0 to 255. The refused ones are too few or too
// many parts, a part over 255, an empty part, a surrounding space, hex, a sign and a four-digit
// part.
TEST(ChecksTest, OnlyDottedDecimalAddressesAreIPv4) {
    for (const char* good : {"127.0.0.1", "0.0.0.0", "255.255.255.255", "10.1.2.3"})
        EXPECT_TRUE(IsDottedIPv4(good)) << good;
    for (const char* bad : {"", "localhost", "127.1", "1.2.3.4.5", "256.1.1.1", "1..2.3", "1.2.3.",
                            " 1.2.3.4", "1.2.3.4 ", "0x7f.0.0.1", "1.2.3.-4", "1234.1.1.1"})
        EXPECT_FALSE(IsDottedIPv4(bad)) << bad;
}

}  // namespace
