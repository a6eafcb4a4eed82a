/*
 * Builds every server message. The status replies and the single elements are one Element call
 * each, the forwards and the broadcast use Nested, and the list messages are opened, filled and
 * closed in one growing string.
 */
#include "Replies.h"

#include "Protocol.h"

namespace chat::reply {

namespace kw = keyword;

namespace {

// The list messages grow with the users and rooms; each is written into one string.
std::string Open(std::string_view tag) {
    // Element's framing, split in two so that a list can be appended between the parts without
    // building the value separately.
    std::string out;
    out.append("<").append(tag).append(">");
    return out;
}

void Close(std::string& out, std::string_view tag) {
    out.append("</").append(tag).append(">");
}

}  // namespace

std::string Greeting() {
    return Element(kw::kStatus, status::kGreeting);
}
std::string LoginAccepted() {
    return Element(kw::kStatus, status::kLoginSucceed);
}
std::string LoginRefused() {
    return Element(kw::kStatus, status::kLoginError);
}
std::string ServerClosing() {
    return Element(kw::kStatus, status::kServerLogout);
}

// With no rooms this writes "<CHATLIST></CHATLIST>", which SplitNames reads back as one empty
// name.
std::string RoomList(std::span<const std::string_view> rooms) {
    std::string out = Open(kw::kChatList);
    AppendNames(out, rooms);
    Close(out, kw::kChatList);
    return out;
}

std::string UserList(std::span<const std::string_view> accounts) {
    std::string out = Open(kw::kUserList);
    AppendNames(out, accounts);
    Close(out, kw::kUserList);
    return out;
}

// Each room adds a CHAT element and a USER element, with no wrapper per room. A room "r" with
// members a and b adds "<CHAT>r</CHAT><USER>a;b</USER>".
std::string RoomMembers(std::span<const RoomEntry> rooms) {
    std::string out = Open(kw::kChatUser);
    for (const RoomEntry& r : rooms) {
        AppendElement(out, kw::kChat, r.room);
        // The USER value is a name list, so it is written open, append, close rather than with
        // AppendElement.
        out.append("<").append(kw::kUser).append(">");
        AppendNames(out, r.members);
        Close(out, kw::kUser);
    }
    Close(out, kw::kChatUser);
    return out;
}

std::string Information(std::span<const UserEntry> users) {
    std::string out = Open(kw::kInformation);
    // Three elements per user, always in the order USER, NICK, MAIL.
    for (const UserEntry& u : users) {
        AppendElement(out, kw::kUser, u.account);
        AppendElement(out, kw::kNick, u.nickname);
        AppendElement(out, kw::kMail, u.mail);
    }
    Close(out, kw::kInformation);
    return out;
}

std::string ForwardToRoom(std::string_view room, std::string_view body, std::string_view sender) {
    return Nested(kw::kForward, {{kw::kChat, room}, {kw::kMsg, body}, {kw::kUser, sender}});
}

std::string ForwardToUser(std::string_view sender, std::string_view body) {
    return Nested(kw::kForward, {{kw::kMan, sender}, {kw::kMsg, body}});
}

std::string Broadcast(std::string_view sender, std::string_view text) {
    return Nested(kw::kBroadcast, {{kw::kMan, sender}, {kw::kMsg, text}});
}

// An element with an empty value: "<KILL></KILL>".
std::string Kill() {
    return Element(kw::kKill, "");
}
std::string KillRoom(std::string_view room) {
    return Element(kw::kKillChat, room);
}
std::string NicknameAck() {
    return Element(kw::kAckEditNick, "");
}
std::string MailAck() {
    return Element(kw::kAckEditMail, "");
}

}  // namespace chat::reply
