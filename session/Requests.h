#pragma once
// The requests of the client, one element each; a login is two, USER then PASS. The
// builders write them byte for byte and the table of request shapes says how each is
// framed and read: the client sends with the builders, the server frames and dispatches
// with the table, and the tests read every request back through both.
//
//   keyword          value                                   sent
//   USER             the account name                        before login
//   PASS             the password                            before login
//   REGISTER         USERNAME PASSWORD NICKNAME EMAIL        before login
//   LOGOUT           empty
//   CREAKCHATROOM    a room name (ENTER-, LEAVE-, DESTROYCHATROOM alike)
//   FORWARD          (CHAT room | MAN user) MSG body
//   BROADCAST        MAN account MSG text
//   EDITPWD          the new password (EDITNICK, EDITMAIL alike)
//   ACKUSERLIST      empty; answers CHATLIST (ACKCHATUSER: USERLIST, ACKINFORMATION: CHATUSER)
//
// Fields are inserted as they are; nothing is escaped.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace chat {

enum class RequestKind : std::uint8_t {
    LoginName,      // USER
    LoginPassword,  // PASS
    Registration,
    Logout,
    EnterRoom,
    CreateRoom,
    DestroyRoom,
    LeaveRoom,
    Forward,
    Broadcast,
    EditPassword,
    EditNickname,
    EditMail,
    AckRoomList,
    AckUserList,
    AckRoomMembers,
};
inline constexpr std::size_t kRequestKinds = std::size_t(RequestKind::AckRoomMembers) + 1;

// One element inside a request's value: its tag, or either of two tags (the addressee of
// a forward is a room, CHAT, or a user, MAN).
struct RequestField {
    std::string_view tag;
    std::string_view otherTag = {};

    bool Matches(std::string_view t) const {
        return t == tag || (!otherTag.empty() && t == otherTag);
    }
};

struct RequestShape {
    RequestKind kind;
    std::string_view keyword;
    // The value never holds "<": one that does was cut short, and the framer drops it and
    // goes on at that "<". Values that may hold "<" (passwords, nicknames, bodies) are not
    // flat, so that only their closing tag ends them.
    bool flat;
    bool beforeLogin;  // valid only before login; every other request only after it
    // The elements of the value, in order; none when the value is the field itself.
    std::span<const RequestField> fields;
};

// In the order of RequestKind; one keyword each.
std::span<const RequestShape> RequestShapes();
const RequestShape& ShapeOf(RequestKind kind);
// Null for a keyword that is no request.
const RequestShape* FindRequest(std::string_view keyword);
// The test the server's stream framer is given (StreamFramer's FlatTest).
bool IsFlatRequest(std::string_view keyword);

// Reads the elements of a request's value into `tags` and `values` (as ParseElements does,
// skipping bytes between elements) and tells whether they are exactly the fields of
// `shape`, in order, each one closed: no field missing, none added, none unclosed.
bool ReadFields(const RequestShape& shape, std::string_view value, std::vector<std::string>& tags,
                std::vector<std::string>& values);

// Requests of the client, byte for byte.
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

}  // namespace chat
