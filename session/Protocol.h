#pragma once
// The wire protocol between the client and the chat server: its grammar, its keywords and
// the reading of server messages. The messages of each direction are described once, for
// the client and the server alike: Requests.h (client to server) and Replies.h (server to
// client) build them, and their tables say how each is framed and read.
//
//   message  = element { element }
//   element  = "<" tag ">" value "</" tag ">"
//   tag      = the bytes between "<" and the next ">" (keywords are upper-case ASCII)
//   value    = the bytes up to the first "</" tag ">"; it may itself be a sequence of elements
//   names    = name { ";" name }          (a name list: "a;b;c", "" is one empty name)
//
// Every byte string here is code page 950 (Big5). Nothing is escaped or length-prefixed;
// "<", ">", "/" and ";" never occur as the trail byte of a Big5 character, so plain byte
// searches never find them inside one.

#include "Replies.h"
#include "Requests.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace chat {

// The longest message, envelope included, that the two sides exchange. A client's stream
// framer gives up on a message that grows beyond it (StreamFramer::kMaxPending), and the
// server relays nothing longer, so one message can never cut a client off.
inline constexpr std::size_t kMaxMessageBytes = std::size_t{1} << 20;

// The port a server listens on and a client connects to unless told otherwise.
inline constexpr std::uint16_t kDefaultPort = 10000;

// Every tag on the wire, spelt as it travels. What each one carries is in the tables of
// Requests.cpp and Protocol.cpp and in the comments of Requests.h and Replies.h.
namespace keyword {
// Messages of the server.
inline constexpr std::string_view kStatus = "STATUS";
inline constexpr std::string_view kChatList = "CHATLIST";
inline constexpr std::string_view kUserList = "USERLIST";
inline constexpr std::string_view kChatUser = "CHATUSER";
inline constexpr std::string_view kInformation = "INFORMATION";
inline constexpr std::string_view kKill = "KILL";
inline constexpr std::string_view kKillChat = "KILLCHAT";
inline constexpr std::string_view kAckEditNick = "ACKEDITNICK";
inline constexpr std::string_view kAckEditMail = "ACKEDITMAIL";
// Requests of the client.
inline constexpr std::string_view kPass = "PASS";
inline constexpr std::string_view kRegister = "REGISTER";
inline constexpr std::string_view kLogout = "LOGOUT";
inline constexpr std::string_view kEnterChatRoom = "ENTERCHATROOM";
// The server's keyword for creating a room really is spelt "CREAK".
inline constexpr std::string_view kCreakChatRoom = "CREAKCHATROOM";
inline constexpr std::string_view kDestroyChatRoom = "DESTROYCHATROOM";
inline constexpr std::string_view kLeaveChatRoom = "LEAVECHATROOM";
inline constexpr std::string_view kEditPwd = "EDITPWD";
inline constexpr std::string_view kEditNick = "EDITNICK";
inline constexpr std::string_view kEditMail = "EDITMAIL";
inline constexpr std::string_view kAckUserList = "ACKUSERLIST";
inline constexpr std::string_view kAckChatUser = "ACKCHATUSER";
inline constexpr std::string_view kAckInformation = "ACKINFORMATION";
// Both directions.
inline constexpr std::string_view kForward = "FORWARD";
inline constexpr std::string_view kBroadcast = "BROADCAST";
// Inside messages (USER is also the request that names the account at login).
inline constexpr std::string_view kChat = "CHAT";
inline constexpr std::string_view kMan = "MAN";
inline constexpr std::string_view kMsg = "MSG";
inline constexpr std::string_view kUser = "USER";
inline constexpr std::string_view kNick = "NICK";
inline constexpr std::string_view kMail = "MAIL";
inline constexpr std::string_view kUsername = "USERNAME";
inline constexpr std::string_view kPassword = "PASSWORD";
inline constexpr std::string_view kNickname = "NICKNAME";
inline constexpr std::string_view kEmail = "EMAIL";
}  // namespace keyword

// Fills `tags` and `values` with the elements of `text` in order, emptying both first.
// Bytes between elements are skipped. When the last element has no closing tag, `tags`
// ends up one longer than `values`.
void ParseElements(std::string_view text, std::vector<std::string>& tags,
                   std::vector<std::string>& values);
// The same, with views into `text` instead of copies: for the path every message takes.
void ParseElements(std::string_view text, std::vector<std::string_view>& tags,
                   std::vector<std::string_view>& values);

// Splits a name list at ";" into `names` (emptied first). An empty value is one empty
// name; a trailing ";" adds an empty last name.
void SplitNames(std::string_view value, std::vector<std::string>& names);

// Wraps a value in one element: "<" tag ">" value "</" tag ">".
std::string Element(std::string_view tag, std::string_view value);
void AppendElement(std::string& out, std::string_view tag, std::string_view value);

// One element whose value is a sequence of elements, written in one piece, so that a
// message body is copied once however large it is.
struct Inner {
    std::string_view tag, value;
};
std::string Nested(std::string_view tag, std::initializer_list<Inner> inner);

// Joins names with ";" (the inverse of SplitNames).
void AppendNames(std::string& out, std::span<const std::string_view> names);

enum class MessageKind {
    Greeting,          // STATUS "Socket Accept. Login Please."
    LoginAccepted,     // STATUS "Login Succeed."
    LoginRefused,      // STATUS "Login Error."
    ServerClosing,     // STATUS "Server Logout."
    ForwardMessage,    // FORWARD
    ToUser,            // MAN, only meaningful inside a forward
    ToRoom,            // CHAT, only meaningful inside a forward
    RoomList,          // CHATLIST
    UserList,          // USERLIST
    RoomMembers,       // CHATUSER
    BroadcastMessage,  // BROADCAST
    UserInformation,   // INFORMATION
    Killed,            // KILL
    NicknameAck,       // ACKEDITNICK
    MailAck,           // ACKEDITMAIL
    RoomKilled,        // KILLCHAT
    Unrecognised,
};

// One row of the client's table of server messages, one per kind but Unrecognised.
struct MessageShape {
    MessageKind kind;
    std::string_view keyword;
    std::string_view status;  // STATUS only: the text that makes this kind
    bool flat;                // the value never holds elements
};

// In the order of MessageKind.
std::span<const MessageShape> MessageShapes();

MessageKind ClassifyMessage(std::string_view tag, std::string_view value);

// True for keywords whose value never holds elements of its own. The stream framer uses
// it to recognise a truncated message of such a kind as soon as the next "<" arrives.
bool IsFlatKeyword(std::string_view tag);

// True for the keywords a server message may begin with (those ClassifyMessage knows).
bool IsServerKeyword(std::string_view tag);

}  // namespace chat
