// Element parsing, name lists, classification, the reading of request fields and the exact
// bytes of every request and every server message.
#include "Protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace chat;

namespace {

// One row of the parse table: the name becomes the test's suffix, so it must stay a valid gtest
// parameter name of letters, digits and underscores. Tags and values are separate lists because a
// tag can be recorded without a value; in "SecondWithoutClose" there are two tags but only one
// value.
struct ParseCase {
    const char* name;
    std::string text;
    std::vector<std::string> tags;
    std::vector<std::string> values;
};

// Value-parameterised fixture: INSTANTIATE_TEST_SUITE_P below turns each ParseCase into its own
// test, named by the case's name field.
class ParseElementsTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseElementsTest, FillsTagsAndValues) {
    const ParseCase& c = GetParam();
    // The lists start dirty: every parse empties them first.
    std::vector<std::string> tags{"old"}, values{"old", "older"};
    ParseElements(c.text, tags, values);
    EXPECT_EQ(tags, c.tags);
    EXPECT_EQ(values, c.values);
}

// An opening tag that never reaches '>' records nothing ("OpenWithoutGt"). One that does, but is
// never closed, records the tag alone ("FirstWithoutClose"). The closing tag must match in case,
// so "<a>1</A>" gives the tag "a" and no value.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseElementsTest,
    ::testing::Values(
        ParseCase{"Empty", "", {}, {}}, ParseCase{"NoTag", "hello", {}, {}},
        ParseCase{"OpenWithoutGt", "<STATUS", {}, {}},
        ParseCase{"One", "<STATUS>Login Succeed.</STATUS>", {"STATUS"}, {"Login Succeed."}},
        ParseCase{"EmptyValue", "<LOGOUT></LOGOUT>", {"LOGOUT"}, {""}},
        ParseCase{"StrayBytesAround", "xx<A>1</A>yy<B>2</B>zz", {"A", "B"}, {"1", "2"}},
        ParseCase{"SecondWithoutClose", "<A>1</A><B>2", {"A", "B"}, {"1"}},
        ParseCase{"FirstWithoutClose", "<A>1", {"A"}, {}},
        // The value ends at the first closing tag; the second closing tag is then read as
        // an opening tag "/A" that never closes.
        ParseCase{"NestedSameTag", "<A><A>x</A></A>", {"A", "/A"}, {"<A>x"}},
        ParseCase{"Nested",
                  "<FORWARD><MAN>bob</MAN><MSG>hi</MSG></FORWARD>",
                  {"FORWARD"},
                  {"<MAN>bob</MAN><MSG>hi</MSG>"}},
        ParseCase{"CaseMatters", "<a>1</A>", {"a"}, {}},
        // 0xB3 0x5C is one Big5 character whose second byte is a backslash.
        ParseCase{"Big5Value", "<MAN>\xb3\x5c\xa4\x40</MAN>", {"MAN"}, {"\xb3\x5c\xa4\x40"}}),
    [](const auto& info) { return info.param.name; });

// Every ';' separates two names and empty pieces are kept, so n separators give n+1 names. "a;;b;"
// gives four, "" gives one empty name rather than none. The list starts as {"stale"} to show it is
// replaced, not appended to.
TEST(SplitNamesTest, Table) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
        {"", {""}},      {"a", {"a"}}, {"a;b;c", {"a", "b", "c"}}, {"a;;b;", {"a", "", "b", ""}},
        {";", {"", ""}},
    };
    for (const auto& [value, expected] : cases) {
        std::vector<std::string> names{"stale"};
        SplitNames(value, names);
        EXPECT_EQ(names, expected) << "value: " << value;
    }
}

// A STATUS element is classified by its exact value text: one trailing space, or an empty value,
// is Unrecognised. Every other tag is classified by the tag alone, whatever its value ("FORWARD"
// with "x"). Tag matching is case-sensitive. MAN and CHAT give ToUser and ToRoom, the addressee
// kinds read from inside a forward.
TEST(ClassifyMessageTest, Table) {
    const std::vector<std::tuple<std::string, std::string, MessageKind>> cases{
        {"STATUS", "Socket Accept. Login Please.", MessageKind::Greeting},
        {"STATUS", "Login Succeed.", MessageKind::LoginAccepted},
        {"STATUS", "Login Error.", MessageKind::LoginRefused},
        {"STATUS", "Server Logout.", MessageKind::ServerClosing},
        {"STATUS", "Login Succeed. ", MessageKind::Unrecognised},
        {"STATUS", "", MessageKind::Unrecognised},
        {"FORWARD", "x", MessageKind::ForwardMessage},
        {"MAN", "", MessageKind::ToUser},
        {"CHAT", "", MessageKind::ToRoom},
        {"CHATLIST", "", MessageKind::RoomList},
        {"USERLIST", "", MessageKind::UserList},
        {"CHATUSER", "", MessageKind::RoomMembers},
        {"BROADCAST", "", MessageKind::BroadcastMessage},
        {"INFORMATION", "", MessageKind::UserInformation},
        {"KILL", "", MessageKind::Killed},
        {"ACKEDITNICK", "", MessageKind::NicknameAck},
        {"ACKEDITMAIL", "", MessageKind::MailAck},
        {"KILLCHAT", "r", MessageKind::RoomKilled},
        {"chatlist", "", MessageKind::Unrecognised},
        {"Status", "Login Succeed.", MessageKind::Unrecognised},
        {"", "", MessageKind::Unrecognised},
    };
    for (const auto& [tag, value, kind] : cases)
        EXPECT_EQ(ClassifyMessage(tag, value), kind) << tag << " / " << value;
}

// Each builder puts its arguments between its keyword's tags byte for byte, escaping and adding
// nothing; "{b}" and empty values come out as given. These strings pin each keyword's spelling,
// which the request table read by the round-trip test must match.
TEST(RequestTest, ExactBytes) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {request::Login("x", "y"), "<USER>x</USER><PASS>y</PASS>"},
        {request::Login("", ""), "<USER></USER><PASS></PASS>"},
        {request::Registration("abc", "7305", "nick", "a@b"),
         "<REGISTER><USERNAME>abc</USERNAME><PASSWORD>7305</PASSWORD><NICKNAME>nick</NICKNAME>"
         "<EMAIL>a@b</EMAIL></REGISTER>"},
        {request::Logout(), "<LOGOUT></LOGOUT>"},
        {request::EnterRoom("r"), "<ENTERCHATROOM>r</ENTERCHATROOM>"},
        {request::CreateRoom("r"), "<CREAKCHATROOM>r</CREAKCHATROOM>"},
        {request::DestroyRoom("r"), "<DESTROYCHATROOM>r</DESTROYCHATROOM>"},
        {request::LeaveRoom("r"), "<LEAVECHATROOM>r</LEAVECHATROOM>"},
        {request::ForwardToRoom("r", "{b}"), "<FORWARD><CHAT>r</CHAT><MSG>{b}</MSG></FORWARD>"},
        {request::ForwardToUser("u", "{b}"), "<FORWARD><MAN>u</MAN><MSG>{b}</MSG></FORWARD>"},
        {request::Broadcast("me", ""), "<BROADCAST><MAN>me</MAN><MSG></MSG></BROADCAST>"},
        {request::EditPassword("p"), "<EDITPWD>p</EDITPWD>"},
        {request::EditNickname("n"), "<EDITNICK>n</EDITNICK>"},
        {request::EditMail("m"), "<EDITMAIL>m</EDITMAIL>"},
        {request::AckRoomList(), "<ACKUSERLIST></ACKUSERLIST>"},
        {request::AckUserList(), "<ACKCHATUSER></ACKCHATUSER>"},
        {request::AckRoomMembers(), "<ACKINFORMATION></ACKINFORMATION>"},
    };
    for (const auto& [got, expected] : cases)
        EXPECT_EQ(got, expected);
}

TEST(ReplyTest, ExactBytes) {
    // `none` has no names and `empty` has one empty name, yet both build the same bytes. On the
    // wire the two cannot be told apart, and SplitNames reads either back as one empty name.
    const std::vector<std::string_view> rooms{"a", "b c"}, none, empty{""};
    const std::vector<std::string_view> lobby{"alice", "bob"}, tea{"carol"};
    // `noRoom` builds an empty CHATUSER element; the round-trip reader takes that as zero room
    // groups.
    const std::vector<reply::RoomEntry> members{{"lobby", lobby}, {"tea", tea}}, noRoom{};
    // Bob's empty nickname and mail still produce empty NICK and MAIL elements, so every user
    // stays exactly three elements long.
    const std::vector<reply::UserEntry> users{{"alice", "Al", "a@x"}, {"bob", "", ""}};
    // Names are joined with ';' and no trailing separator, and spaces inside a name ("b c") are
    // kept as they are.
    const std::vector<std::pair<std::string, std::string>> cases{
        {reply::Greeting(), "<STATUS>Socket Accept. Login Please.</STATUS>"},
        {reply::LoginAccepted(), "<STATUS>Login Succeed.</STATUS>"},
        {reply::LoginRefused(), "<STATUS>Login Error.</STATUS>"},
        {reply::ServerClosing(), "<STATUS>Server Logout.</STATUS>"},
        {reply::RoomList(rooms), "<CHATLIST>a;b c</CHATLIST>"},
        {reply::RoomList(none), "<CHATLIST></CHATLIST>"},
        {reply::UserList(lobby), "<USERLIST>alice;bob</USERLIST>"},
        {reply::UserList(empty), "<USERLIST></USERLIST>"},
        {reply::RoomMembers(members),
         "<CHATUSER><CHAT>lobby</CHAT><USER>alice;bob</USER><CHAT>tea</CHAT><USER>carol</USER>"
         "</CHATUSER>"},
        {reply::RoomMembers(noRoom), "<CHATUSER></CHATUSER>"},
        {reply::Information(users), "<INFORMATION><USER>alice</USER><NICK>Al</NICK><MAIL>a@x</MAIL>"
                                    "<USER>bob</USER><NICK></NICK><MAIL></MAIL></INFORMATION>"},
        {reply::ForwardToRoom("r", "{b}", "s"),
         "<FORWARD><CHAT>r</CHAT><MSG>{b}</MSG><USER>s</USER></FORWARD>"},
        {reply::ForwardToUser("s", "{b}"), "<FORWARD><MAN>s</MAN><MSG>{b}</MSG></FORWARD>"},
        {reply::Broadcast("Server", "hi"), "<BROADCAST><MAN>Server</MAN><MSG>hi</MSG></BROADCAST>"},
        {reply::Kill(), "<KILL></KILL>"},
        {reply::KillRoom("r"), "<KILLCHAT>r</KILLCHAT>"},
        {reply::NicknameAck(), "<ACKEDITNICK></ACKEDITNICK>"},
        {reply::MailAck(), "<ACKEDITMAIL></ACKEDITMAIL>"},
    };
    for (const auto& [got, expected] : cases)
        EXPECT_EQ(got, expected);
}

// The server takes a forward or a broadcast only when its value holds exactly the fields
// of its shape; anything else could make clients read another room, body or sender.
TEST(ReadFieldsTest, Table) {
    // `exact` is whether ReadFields accepts the value as exactly the fields of the kind's shape.
    struct Case {
        const char* name;
        RequestKind kind;
        std::string value;
        bool exact;
    };
    using K = RequestKind;
    // Stray bytes between elements are skipped, as ParseElements skips them. The fields must come
    // in the shape's order with the shape's exact tags: a missing, extra, reordered, unclosed or
    // lower-case element is refused. A broadcast takes only MAN then MSG.
    const Case cases[] = {
        {"to a room", K::Forward, "<CHAT>r</CHAT><MSG>b</MSG>", true},
        {"to a user", K::Forward, "<MAN>u</MAN><MSG>b</MSG>", true},
        {"stray bytes between", K::Forward, "x<MAN>u</MAN>y<MSG>b</MSG>z", true},
        {"no addressee", K::Forward, "<MSG>b</MSG>", false},
        {"no body", K::Forward, "<CHAT>r</CHAT>", false},
        {"body first", K::Forward, "<MSG>b</MSG><CHAT>r</CHAT>", false},
        {"a sender added", K::Forward, "<CHAT>r</CHAT><MSG>b</MSG><USER>s</USER>", false},
        {"body unclosed", K::Forward, "<CHAT>r</CHAT><MSG>b", false},
        {"another tag", K::Forward, "<CHAT>r</CHAT><TEXT>b</TEXT>", false},
        {"lower case", K::Forward, "<chat>r</chat><MSG>b</MSG>", false},
        {"empty", K::Forward, "", false},
        {"broadcast", K::Broadcast, "<MAN>a</MAN><MSG>t</MSG>", true},
        {"broadcast to a room", K::Broadcast, "<CHAT>a</CHAT><MSG>t</MSG>", false},
        {"broadcast with two texts", K::Broadcast, "<MAN>a</MAN><MSG>t</MSG><MSG>u</MSG>", false},
        {"registration", K::Registration,
         "<USERNAME>a</USERNAME><PASSWORD>p</PASSWORD><NICKNAME></NICKNAME><EMAIL></EMAIL>", true},
    };
    // Declared once outside the loop and starting stale, so each case proves ReadFields overwrites
    // both lists rather than adding to what an earlier case left.
    std::vector<std::string> tags{"stale"}, values{"stale"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // ShapeOf gives the request shape for the kind; ReadFields returns true only for an exact
        // match.
        EXPECT_EQ(ReadFields(ShapeOf(c.kind), c.value, tags, values), c.exact);
        // Whether accepted or refused, ReadFields leaves in tags and values exactly what
        // ParseElements yields for the same value, so a refused value's parse can still be
        // inspected.
        std::vector<std::string> parsedTags, parsedValues;
        ParseElements(c.value, parsedTags, parsedValues);
        EXPECT_EQ(tags, parsedTags);
        EXPECT_EQ(values, parsedValues);
    }
}

}  // namespace
