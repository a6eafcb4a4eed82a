/*
 * Holds one constant table of request shapes, indexed by RequestKind, and the builders that write
 * each request. The server looks a keyword up with FindRequest, asks IsFlatRequest how its value
 * is ended, and checks a nested value against the shape's fields with ReadFields. ShapeOf reaches
 * a row directly by kind, because the compile-time checks below tie each row's position to its
 * kind. The builders use the same keyword constants as the table, so what the client writes and
 * what the server expects share one set of tags.
 */
#include "Requests.h"

#include "Protocol.h"

#include <algorithm>
#include <iterator>

namespace chat {

namespace {

using K = RequestKind;
namespace kw = keyword;

// Fields in the order ReadFields demands; the same four tags in another order do not match.
constexpr RequestField kRegistrationFields[] = {
    {kw::kUsername}, {kw::kPassword}, {kw::kNickname}, {kw::kEmail}};
// One field with two tags lets ForwardToRoom (CHAT) and ForwardToUser (MAN) share the FORWARD
// keyword; MSG must come second.
constexpr RequestField kForwardFields[] = {{kw::kChat, kw::kMan}, {kw::kMsg}};
constexpr RequestField kBroadcastFields[] = {{kw::kMan}, {kw::kMsg}};

// Named booleans, so each row below reads as its meaning rather than as bare true and false.
constexpr bool kFlat = true, kNested = false;
constexpr bool kBeforeLogin = true, kAfterLogin = false;

// A row with no fields takes its whole value as the one field; ReadFields on such a row succeeds
// only when ParseElements finds no element at all.
constexpr RequestShape kShapes[] = {
    {K::LoginName, kw::kUser, kFlat, kBeforeLogin, {}},
    // A password may hold "<"; only its closing tag ends it.
    {K::LoginPassword, kw::kPass, kNested, kBeforeLogin, {}},
    {K::Registration, kw::kRegister, kNested, kBeforeLogin, kRegistrationFields},
    {K::Logout, kw::kLogout, kFlat, kAfterLogin, {}},
    {K::EnterRoom, kw::kEnterChatRoom, kFlat, kAfterLogin, {}},
    {K::CreateRoom, kw::kCreakChatRoom, kFlat, kAfterLogin, {}},
    {K::DestroyRoom, kw::kDestroyChatRoom, kFlat, kAfterLogin, {}},
    {K::LeaveRoom, kw::kLeaveChatRoom, kFlat, kAfterLogin, {}},
    {K::Forward, kw::kForward, kNested, kAfterLogin, kForwardFields},
    {K::Broadcast, kw::kBroadcast, kNested, kAfterLogin, kBroadcastFields},
    {K::EditPassword, kw::kEditPwd, kNested, kAfterLogin, {}},
    // A nickname or address with "<" is refused, but it still gets its answer, so the
    // exchange of account data always completes.
    {K::EditNickname, kw::kEditNick, kNested, kAfterLogin, {}},
    {K::EditMail, kw::kEditMail, kNested, kAfterLogin, {}},
    {K::AckRoomList, kw::kAckUserList, kFlat, kAfterLogin, {}},
    {K::AckUserList, kw::kAckChatUser, kFlat, kAfterLogin, {}},
    {K::AckRoomMembers, kw::kAckInformation, kFlat, kAfterLogin, {}},
};

// One row per kind, so ShapeOf never indexes past the table for a valid kind.
static_assert(std::size(kShapes) == kRequestKinds);
static_assert(
    [] {
        // Runs at compile time. Row i must carry kind i, which is what lets ShapeOf index by kind.
        // No keyword may repeat, which is what lets FindRequest stop at the first match. Each row
        // is compared with every earlier one: 120 comparisons for 16 rows.
        for (std::size_t i = 0; i < std::size(kShapes); ++i) {
            if (kShapes[i].kind != RequestKind(i))
                return false;
            for (std::size_t j = 0; j < i; ++j)
                if (kShapes[i].keyword == kShapes[j].keyword)
                    return false;
        }
        return true;
    }(),
    "kShapes is in the order of RequestKind, one keyword each");

}  // namespace

std::span<const RequestShape> RequestShapes() {
    return kShapes;
}

// The kind must be one of the enumerators; the cast to an index relies on the order checked above.
const RequestShape& ShapeOf(RequestKind kind) {
    return kShapes[std::size_t(kind)];
}

// Linear search over the 16 rows; the comparison is exact, so letter case must match.
const RequestShape* FindRequest(std::string_view keyword) {
    const auto it = std::find_if(std::begin(kShapes), std::end(kShapes),
                                 [keyword](const RequestShape& s) { return s.keyword == keyword; });
    return it == std::end(kShapes) ? nullptr : &*it;
}

// An unknown keyword gets the same answer as a nested request: not flat.
bool IsFlatRequest(std::string_view keyword) {
    const RequestShape* shape = FindRequest(keyword);
    return shape && shape->flat;
}

bool ReadFields(const RequestShape& shape, std::string_view value, std::vector<std::string>& tags,
                std::vector<std::string>& values) {
    ParseElements(value, tags, values);
    // Both vectors must hold exactly one entry per field; a missing or extra element fails the
    // count check.
    const std::size_t n = shape.fields.size();
    if (tags.size() != n || values.size() != n)
        return false;
    // Position matters. For a forward, CHAT then MSG passes, while MSG then CHAT fails at index 0,
    // because MSG is neither CHAT nor MAN.
    for (std::size_t i = 0; i < n; ++i)
        if (!shape.fields[i].Matches(tags[i]))
            return false;
    return true;
}

namespace request {

// Both elements, USER then PASS, come back in one string.
std::string Login(std::string_view account, std::string_view password) {
    std::string out = Element(kw::kUser, account);
    AppendElement(out, kw::kPass, password);
    return out;
}

std::string Registration(std::string_view account, std::string_view password,
                         std::string_view nickname, std::string_view mail) {
    // The pairs follow kRegistrationFields, so ReadFields on the server accepts what this writes.
    return Nested(kw::kRegister, {{kw::kUsername, account},
                                  {kw::kPassword, password},
                                  {kw::kNickname, nickname},
                                  {kw::kEmail, mail}});
}

std::string Logout() {
    return Element(kw::kLogout, "");
}
std::string EnterRoom(std::string_view room) {
    return Element(kw::kEnterChatRoom, room);
}
std::string CreateRoom(std::string_view room) {
    return Element(kw::kCreakChatRoom, room);
}
std::string DestroyRoom(std::string_view room) {
    return Element(kw::kDestroyChatRoom, room);
}
std::string LeaveRoom(std::string_view room) {
    return Element(kw::kLeaveChatRoom, room);
}

std::string ForwardToRoom(std::string_view room, std::string_view body) {
    return Nested(kw::kForward, {{kw::kChat, room}, {kw::kMsg, body}});
}

std::string ForwardToUser(std::string_view user, std::string_view body) {
    return Nested(kw::kForward, {{kw::kMan, user}, {kw::kMsg, body}});
}

std::string Broadcast(std::string_view account, std::string_view text) {
    return Nested(kw::kBroadcast, {{kw::kMan, account}, {kw::kMsg, text}});
}

// The value is the field itself, with no inner elements, matching the empty field list of its row.
std::string EditPassword(std::string_view password) {
    return Element(kw::kEditPwd, password);
}
std::string EditNickname(std::string_view nickname) {
    return Element(kw::kEditNick, nickname);
}
std::string EditMail(std::string_view mail) {
    return Element(kw::kEditMail, mail);
}
// These three builders write ACKUSERLIST, ACKCHATUSER and ACKINFORMATION, the keywords of the
// table rows of the same kind names.
std::string AckRoomList() {
    return Element(kw::kAckUserList, "");
}
std::string AckUserList() {
    return Element(kw::kAckChatUser, "");
}
std::string AckRoomMembers() {
    return Element(kw::kAckInformation, "");
}

}  // namespace request

}  // namespace chat
