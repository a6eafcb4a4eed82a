/*
 * Reads and writes the element grammar. ParseInto walks a message one element at a time: the tag
 * runs up to the next ">", and FindClosing finds the value's end at the first matching closing
 * tag. The writers append the same framing into strings reserved to their final size. The kShapes
 * table is checked at compile time against MessageKind and drives both the classification of
 * server messages and the keyword tests.
 */
#include "Protocol.h"

#include <algorithm>
#include <iterator>

namespace chat {

namespace {

// Where "</" tag ">" starts in `text` at or after `from`, or npos.
std::size_t FindClosing(std::string_view text, std::string_view tag, std::size_t from) {
    // Every "</" is tried in turn, so for tag "MSG" a "</MSGX>" is passed over, because the byte
    // after "MSG" is not ">".
    for (std::size_t lt = text.find("</", from); lt != std::string_view::npos;
         lt = text.find("</", lt + 1)) {
        // This is where the ">" of a closing tag of this length must stand; for "</" at 10 and tag
        // "MSG" it is 15. The gt < size test also keeps the compare inside text.
        const std::size_t gt = lt + 2 + tag.size();
        if (gt < text.size() && text[gt] == '>' && text.compare(lt + 2, tag.size(), tag) == 0)
            return lt;
    }
    return std::string_view::npos;
}

// Both kinds of list, copies or views: the server and the client's rare messages keep copies
// in lists they reuse, the messages of a burst take views.
template <typename Text>
void ParseInto(std::string_view text, std::vector<Text>& tags, std::vector<Text>& values) {
    tags.clear();
    values.clear();
    std::size_t from = 0;
    while (true) {
        const std::size_t open = text.find('<', from);
        // A message without a further "<" simply ends the list, including trailing bytes after the
        // last element.
        if (open == std::string_view::npos)
            return;
        const std::size_t gt = text.find('>', open + 1);
        if (gt == std::string_view::npos)
            return;
        const std::string_view tag = text.substr(open + 1, gt - open - 1);
        tags.emplace_back(tag);
        const std::size_t close = FindClosing(text, tag, gt + 1);
        // The tag has already been pushed, so a truncated last element leaves it without a value.
        if (close == std::string_view::npos)
            return;
        // The value is everything between the opening ">" and the closing "</"; "<KILL></KILL>"
        // gives an empty value.
        values.emplace_back(text.substr(gt + 1, close - gt - 1));
        // The closing tag holds no "<" after its first byte, so searching on from just
        // behind that byte finds the next element.
        from = close + 1;
    }
}

}  // namespace

void ParseElements(std::string_view text, std::vector<std::string_view>& tags,
                   std::vector<std::string_view>& values) {
    ParseInto(text, tags, values);
}

void ParseElements(std::string_view text, std::vector<std::string>& tags,
                   std::vector<std::string>& values) {
    ParseInto(text, tags, values);
}

void SplitNames(std::string_view value, std::vector<std::string>& names) {
    names.clear();
    std::size_t start = 0;
    while (true) {
        // Each ";" ends one name, so "a;;b" yields "a", "" and "b".
        const std::size_t semi = value.find(';', start);
        if (semi == std::string_view::npos) {
            names.emplace_back(value.substr(start));
            return;
        }
        // The name that follows the last ";" is added by the npos branch above, even when it is
        // empty.
        names.emplace_back(value.substr(start, semi - start));
        start = semi + 1;
    }
}

std::string Element(std::string_view tag, std::string_view value) {
    std::string out;
    // Five framing bytes ("<", ">", "</", ">") plus the tag twice and the value give the exact
    // length.
    out.reserve(tag.size() * 2 + value.size() + 5);
    AppendElement(out, tag, value);
    return out;
}

void AppendElement(std::string& out, std::string_view tag, std::string_view value) {
    out.append("<").append(tag).append(">").append(value).append("</").append(tag).append(">");
}

std::string Nested(std::string_view tag, std::initializer_list<Inner> inner) {
    // The outer element and every inner one each cost twice their tag plus five bytes, so the
    // single reserve covers the whole result.
    std::size_t size = tag.size() * 2 + 5;
    for (const Inner& e : inner)
        size += e.tag.size() * 2 + e.value.size() + 5;
    std::string out;
    out.reserve(size);
    out.append("<").append(tag).append(">");
    for (const Inner& e : inner)
        AppendElement(out, e.tag, e.value);
    out.append("</").append(tag).append(">");
    return out;
}

void AppendNames(std::string& out, std::span<const std::string_view> names) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The separator goes before every name but the first, so an empty span appends nothing.
        if (i > 0)
            out += ';';
        out.append(names[i]);
    }
}

namespace {

using K = MessageKind;
namespace kw = keyword;

// A STATUS message is told apart by its text; every other kind by its keyword alone.
constexpr MessageShape kShapes[] = {
    {K::Greeting, kw::kStatus, status::kGreeting, true},
    {K::LoginAccepted, kw::kStatus, status::kLoginSucceed, true},
    {K::LoginRefused, kw::kStatus, status::kLoginError, true},
    {K::ServerClosing, kw::kStatus, status::kServerLogout, true},
    {K::ForwardMessage, kw::kForward, {}, false},
    {K::ToUser, kw::kMan, {}, true},
    {K::ToRoom, kw::kChat, {}, true},
    {K::RoomList, kw::kChatList, {}, true},
    {K::UserList, kw::kUserList, {}, true},
    {K::RoomMembers, kw::kChatUser, {}, false},
    {K::BroadcastMessage, kw::kBroadcast, {}, false},
    {K::UserInformation, kw::kInformation, {}, false},
    {K::Killed, kw::kKill, {}, true},
    {K::NicknameAck, kw::kAckEditNick, {}, true},
    {K::MailAck, kw::kAckEditMail, {}, true},
    {K::RoomKilled, kw::kKillChat, {}, true},
};

// Unrecognised is the last enumerator, so its value is the number of other kinds, and the table
// needs exactly one row for each.
static_assert(std::size(kShapes) == std::size_t(K::Unrecognised));
// The lambda runs at compile time and requires row i to hold kind i. This lets a kind index
// MessageShapes directly.
static_assert(
    [] {
        for (std::size_t i = 0; i < std::size(kShapes); ++i)
            if (kShapes[i].kind != MessageKind(i))
                return false;
        return true;
    }(),
    "kShapes is in the order of MessageKind");

}  // namespace

std::span<const MessageShape> MessageShapes() {
    return kShapes;
}

MessageKind ClassifyMessage(std::string_view tag, std::string_view value) {
    // The first matching row wins. A row with an empty status matches any value, and a STATUS
    // message with an unknown text matches no row.
    for (const MessageShape& shape : kShapes)
        if (shape.keyword == tag && (shape.status.empty() || shape.status == value))
            return shape.kind;
    return MessageKind::Unrecognised;
}

bool IsFlatKeyword(std::string_view tag) {
    return std::any_of(std::begin(kShapes), std::end(kShapes),
                       [tag](const MessageShape& s) { return s.flat && s.keyword == tag; });
}

bool IsServerKeyword(std::string_view tag) {
    // This also accepts MAN and CHAT, which are rows of the table even though they appear only
    // inside a forward.
    return std::any_of(std::begin(kShapes), std::end(kShapes),
                       [tag](const MessageShape& s) { return s.keyword == tag; });
}

}  // namespace chat
