#pragma once
// The messages of the server, byte for byte: the server builds everything it sends with
// these, and the client reads them with ClassifyMessage (Protocol.h), whose table of
// shapes lists the same keywords.
//
//   keyword       value                                       answered by
//   STATUS        one of the status texts below
//   CHATLIST      room names                                  ACKUSERLIST
//   USERLIST      account names                               ACKCHATUSER
//   CHATUSER      { CHAT room  USER member names }            ACKINFORMATION
//   INFORMATION   { USER account  NICK nickname  MAIL mail }
//   FORWARD       CHAT room  MSG body  USER sender            (a room message)
//                 MAN sender  MSG body                        (a private message)
//   BROADCAST     MAN sender  MSG text
//   KILL          empty: the operator ends this user's session
//   KILLCHAT      a room the operator removed                 DESTROYCHATROOM (its owner)
//   ACKEDITNICK   empty: the password is taken                EDITNICK
//   ACKEDITMAIL   empty: the nickname is taken                EDITMAIL
//
// Names are joined with ";" (SplitNames takes them apart). Fields are inserted as they
// are; nothing is escaped, so the server sends only names and bodies that read back as
// themselves.

#include <span>
#include <string>
#include <string_view>

namespace chat {

// The fixed status texts of the server.
namespace status {
inline constexpr std::string_view kGreeting = "Socket Accept. Login Please.";
inline constexpr std::string_view kLoginSucceed = "Login Succeed.";
inline constexpr std::string_view kLoginError = "Login Error.";
inline constexpr std::string_view kServerLogout = "Server Logout.";
}  // namespace status

namespace reply {

std::string Greeting();
std::string LoginAccepted();
std::string LoginRefused();
std::string ServerClosing();

std::string RoomList(std::span<const std::string_view> rooms);
std::string UserList(std::span<const std::string_view> accounts);

struct RoomEntry {
    std::string_view room;
    std::span<const std::string_view> members;  // the owner first
};
std::string RoomMembers(std::span<const RoomEntry> rooms);

struct UserEntry {
    std::string_view account, nickname, mail;
};
std::string Information(std::span<const UserEntry> users);

std::string ForwardToRoom(std::string_view room, std::string_view body, std::string_view sender);
std::string ForwardToUser(std::string_view sender, std::string_view body);
std::string Broadcast(std::string_view sender, std::string_view text);

std::string Kill();
std::string KillRoom(std::string_view room);
std::string NicknameAck();  // asks for the nickname: the password is done
std::string MailAck();      // asks for the e-mail address: the nickname is done

}  // namespace reply

}  // namespace chat
