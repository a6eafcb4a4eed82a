#pragma once
// The wire protocol between the client and the chat server.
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

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace chat {

// The longest message, envelope included, that the two sides exchange. A client's stream
// framer gives up on a message that grows beyond it (StreamFramer::kMaxPending), and the
// server relays nothing longer, so one message can never cut a client off.
inline constexpr std::size_t kMaxMessageBytes = std::size_t{1} << 20;

// Fills `tags` and `values` with the elements of `text` in order, emptying both first.
// Bytes between elements are skipped. When the last element has no closing tag, `tags`
// ends up one longer than `values`.
void ParseElements(std::string_view text, std::vector<std::string>& tags,
                   std::vector<std::string>& values);

// Splits a name list at ";" into `names` (emptied first). An empty value is one empty
// name; a trailing ";" adds an empty last name.
void SplitNames(std::string_view value, std::vector<std::string>& names);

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

MessageKind ClassifyMessage(std::string_view tag, std::string_view value);

// True for keywords whose value never holds elements of its own. The stream framer uses
// it to recognise a truncated message of such a kind as soon as the next "<" arrives.
bool IsFlatKeyword(std::string_view tag);

// True for the keywords a server message may begin with (those ClassifyMessage knows).
bool IsServerKeyword(std::string_view tag);

// The fixed status texts of the server.
namespace status {
inline constexpr std::string_view kGreeting = "Socket Accept. Login Please.";
inline constexpr std::string_view kLoginSucceed = "Login Succeed.";
inline constexpr std::string_view kLoginError = "Login Error.";
inline constexpr std::string_view kServerLogout = "Server Logout.";
}  // namespace status

// Requests of the client, byte for byte. Fields are inserted as they are.
namespace request {
std::string Login(std::string_view account, std::string_view password);
std::string Registration(std::string_view account, std::string_view password,
                         std::string_view nickname, std::string_view mail);
std::string Logout();
std::string EnterRoom(std::string_view room);
std::string CreateRoom(std::string_view room);
std::string DestroyRoom(std::string_view room);
std::string LeaveRoom(std::string_view room);
std::string ForwardToRoom(std::string_view room, std::string_view body);
std::string ForwardToUser(std::string_view user, std::string_view body);
std::string Broadcast(std::string_view account, std::string_view text);
std::string EditPassword(std::string_view password);
std::string EditNickname(std::string_view nickname);
std::string EditMail(std::string_view mail);
std::string AckRoomList();     // answers CHATLIST
std::string AckUserList();     // answers USERLIST
std::string AckRoomMembers();  // answers CHATUSER
}  // namespace request

// Wraps a value in one element: "<" tag ">" value "</" tag ">".
std::string Element(std::string_view tag, std::string_view value);

}  // namespace chat
