// Element parsing, name lists, classification and the exact bytes of every request.
#include "Protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace chat;

namespace {

struct ParseCase {
    const char* name;
    std::string text;
    std::vector<std::string> tags;
    std::vector<std::string> values;
};

class ParseElementsTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseElementsTest, FillsTagsAndValues) {
    const ParseCase& c = GetParam();
    // The lists start dirty: every parse empties them first.
    std::vector<std::string> tags{"old"}, values{"old", "older"};
    ParseElements(c.text, tags, values);
    EXPECT_EQ(tags, c.tags);
    EXPECT_EQ(values, c.values);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParseElementsTest,
    ::testing::Values(
        ParseCase{"Empty", "", {}, {}},
        ParseCase{"NoTag", "hello", {}, {}},
        ParseCase{"OpenWithoutGt", "<STATUS", {}, {}},
        ParseCase{"One", "<STATUS>Login Succeed.</STATUS>", {"STATUS"}, {"Login Succeed."}},
        ParseCase{"EmptyValue", "<LOGOUT></LOGOUT>", {"LOGOUT"}, {""}},
        ParseCase{"StrayBytesAround", "xx<A>1</A>yy<B>2</B>zz", {"A", "B"}, {"1", "2"}},
        ParseCase{"SecondWithoutClose", "<A>1</A><B>2", {"A", "B"}, {"1"}},
        ParseCase{"FirstWithoutClose", "<A>1", {"A"}, {}},
        // The value ends at the first closing tag; the second closing tag is then read as
        // an opening tag "/A" that never closes.
        ParseCase{"NestedSameTag", "<A><A>x</A></A>", {"A", "/A"}, {"<A>x"}},
        ParseCase{"Nested", "<FORWARD><MAN>bob</MAN><MSG>hi</MSG></FORWARD>", {"FORWARD"},
                  {"<MAN>bob</MAN><MSG>hi</MSG>"}},
        ParseCase{"CaseMatters", "<a>1</A>", {"a"}, {}},
        // 0xB3 0x5C is one Big5 character whose second byte is a backslash.
        ParseCase{"Big5Value", "<MAN>\xb3\x5c\xa4\x40</MAN>", {"MAN"}, {"\xb3\x5c\xa4\x40"}}),
    [](const auto& info) { return info.param.name; });

TEST(SplitNamesTest, Table) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
        {"", {""}},
        {"a", {"a"}},
        {"a;b;c", {"a", "b", "c"}},
        {"a;;b;", {"a", "", "b", ""}},
        {";", {"", ""}},
    };
    for (const auto& [value, expected] : cases) {
        std::vector<std::string> names{"stale"};
        SplitNames(value, names);
        EXPECT_EQ(names, expected) << "value: " << value;
    }
}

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
        {request::Broadcast("me", ""),
         "<BROADCAST><MAN>me</MAN><MSG></MSG></BROADCAST>"},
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

}  // namespace
