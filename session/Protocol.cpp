#include "Protocol.h"

#include <algorithm>
#include <array>
#include <utility>

namespace chat {

void ParseElements(std::string_view text, std::vector<std::string>& tags,
                   std::vector<std::string>& values) {
    tags.clear();
    values.clear();
    std::size_t from = 0;
    while (true) {
        const std::size_t open = text.find('<', from);
        if (open == std::string_view::npos)
            return;
        const std::size_t gt = text.find('>', open + 1);
        if (gt == std::string_view::npos)
            return;
        std::string_view tag = text.substr(open + 1, gt - open - 1);
        tags.emplace_back(tag);
        std::string closing;
        closing.reserve(tag.size() + 3);
        closing.append("</").append(tag).append(">");
        const std::size_t close = text.find(closing, gt + 1);
        if (close == std::string_view::npos)
            return;
        values.emplace_back(text.substr(gt + 1, close - gt - 1));
        // The closing tag holds no "<" after its first byte, so searching on from just
        // behind that byte finds the next element.
        from = close + 1;
    }
}

void SplitNames(std::string_view value, std::vector<std::string>& names) {
    names.clear();
    std::size_t start = 0;
    while (true) {
        const std::size_t semi = value.find(';', start);
        if (semi == std::string_view::npos) {
            names.emplace_back(value.substr(start));
            return;
        }
        names.emplace_back(value.substr(start, semi - start));
        start = semi + 1;
    }
}

namespace {

struct KeywordKind {
    std::string_view tag;
    MessageKind kind;
    bool flat;  // the value never holds elements
};

// STATUS is decided by its value and handled before this table.
constexpr std::array kKeywords{
    KeywordKind{"FORWARD", MessageKind::ForwardMessage, false},
    KeywordKind{"MAN", MessageKind::ToUser, true},
    KeywordKind{"CHAT", MessageKind::ToRoom, true},
    KeywordKind{"CHATLIST", MessageKind::RoomList, true},
    KeywordKind{"USERLIST", MessageKind::UserList, true},
    KeywordKind{"CHATUSER", MessageKind::RoomMembers, false},
    KeywordKind{"BROADCAST", MessageKind::BroadcastMessage, false},
    KeywordKind{"INFORMATION", MessageKind::UserInformation, false},
    KeywordKind{"KILL", MessageKind::Killed, true},
    KeywordKind{"ACKEDITNICK", MessageKind::NicknameAck, true},
    KeywordKind{"ACKEDITMAIL", MessageKind::MailAck, true},
    KeywordKind{"KILLCHAT", MessageKind::RoomKilled, true},
};

constexpr std::array kStatuses{
    std::pair{status::kGreeting, MessageKind::Greeting},
    std::pair{status::kLoginSucceed, MessageKind::LoginAccepted},
    std::pair{status::kLoginError, MessageKind::LoginRefused},
    std::pair{status::kServerLogout, MessageKind::ServerClosing},
};

}  // namespace

MessageKind ClassifyMessage(std::string_view tag, std::string_view value) {
    if (tag == "STATUS") {
        for (const auto& [text, kind] : kStatuses)
            if (value == text)
                return kind;
        return MessageKind::Unrecognised;
    }
    for (const auto& entry : kKeywords)
        if (entry.tag == tag)
            return entry.kind;
    return MessageKind::Unrecognised;
}

bool IsFlatKeyword(std::string_view tag) {
    if (tag == "STATUS")
        return true;
    return std::any_of(kKeywords.begin(), kKeywords.end(),
                       [tag](const KeywordKind& k) { return k.flat && k.tag == tag; });
}

bool IsServerKeyword(std::string_view tag) {
    return tag == "STATUS" || std::any_of(kKeywords.begin(), kKeywords.end(),
                                          [tag](const KeywordKind& k) { return k.tag == tag; });
}

std::string Element(std::string_view tag, std::string_view value) {
    std::string out;
    out.reserve(tag.size() * 2 + value.size() + 5);
    out.append("<").append(tag).append(">").append(value).append("</").append(tag).append(">");
    return out;
}

namespace request {

std::string Login(std::string_view account, std::string_view password) {
    return Element("USER", account) + Element("PASS", password);
}

std::string Registration(std::string_view account, std::string_view password,
                         std::string_view nickname, std::string_view mail) {
    return Element("REGISTER", Element("USERNAME", account) + Element("PASSWORD", password) +
                                   Element("NICKNAME", nickname) + Element("EMAIL", mail));
}

std::string Logout() { return Element("LOGOUT", ""); }
std::string EnterRoom(std::string_view room) { return Element("ENTERCHATROOM", room); }
// The server's keyword for creating a room really is spelt "CREAK".
std::string CreateRoom(std::string_view room) { return Element("CREAKCHATROOM", room); }
std::string DestroyRoom(std::string_view room) { return Element("DESTROYCHATROOM", room); }
std::string LeaveRoom(std::string_view room) { return Element("LEAVECHATROOM", room); }

std::string ForwardToRoom(std::string_view room, std::string_view body) {
    return Element("FORWARD", Element("CHAT", room) + Element("MSG", body));
}

std::string ForwardToUser(std::string_view user, std::string_view body) {
    return Element("FORWARD", Element("MAN", user) + Element("MSG", body));
}

std::string Broadcast(std::string_view account, std::string_view text) {
    return Element("BROADCAST", Element("MAN", account) + Element("MSG", text));
}

std::string EditPassword(std::string_view password) { return Element("EDITPWD", password); }
std::string EditNickname(std::string_view nickname) { return Element("EDITNICK", nickname); }
std::string EditMail(std::string_view mail) { return Element("EDITMAIL", mail); }
std::string AckRoomList() { return Element("ACKUSERLIST", ""); }
std::string AckUserList() { return Element("ACKCHATUSER", ""); }
std::string AckRoomMembers() { return Element("ACKINFORMATION", ""); }

}  // namespace request

}  // namespace chat
