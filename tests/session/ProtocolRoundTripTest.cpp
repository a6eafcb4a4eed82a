// Every message of both directions, built by its builder, framed as its receiver frames it,
// parsed and classified as its receiver reads it: the fields come back exactly, awkward
// ones included. A row for every keyword of the shared description; a check fails when a
// keyword or a form of one has no row.
#include "Protocol.h"
#include "StreamFramer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

using namespace chat;

namespace {

// 0xB3 0x5C is one Big5 character whose second byte is a backslash; 0xA4 0x40 another.
const std::string kBig5 = "\xb3\x5c\xa4\x40";
// A message body as clients write it: RTF with "<" and ">" of the text escaped, a picture
// marker and Big5 text.
const std::string kBody = "{\\rtf1\\ansi a \\'3c b\\'3e OBJET200410OBJECT<OBJECT>star.gif"
                          "</OBJECT> \xa7\x41\\par\r\n}";

template <typename T> std::ostream& operator<<(std::ostream& out, const std::vector<T>& items) {
    out << "{";
    for (const T& item : items)
        out << " \"" << item << "\"";
    return out << " }";
}

// --- requests, as the server reads them ---

struct RequestRead {
    RequestKind kind;
    std::vector<std::string> tags;    // of the inner elements; none for a plain value
    std::vector<std::string> values;  // the inner values, or the value itself
    bool operator==(const RequestRead&) const = default;
};

std::ostream& operator<<(std::ostream& out, const RequestRead& r) {
    return out << "kind " << int(r.kind) << " tags " << r.tags << " values " << r.values;
}

struct RequestCase {
    const char* name;
    std::string bytes;
    std::vector<RequestRead> read;
};

const std::vector<RequestCase>& RequestCases() {
    using K = RequestKind;
    static const std::vector<RequestCase> cases{
        {"login",
         request::Login("walnut", "914"),
         {{K::LoginName, {}, {"walnut"}}, {K::LoginPassword, {}, {"914"}}}},
        {"login, Big5 name, password with markup",
         request::Login(kBig5, "<a>"),
         {{K::LoginName, {}, {kBig5}}, {K::LoginPassword, {}, {"<a>"}}}},
        {"login, empty",
         request::Login("", ""),
         {{K::LoginName, {}, {""}}, {K::LoginPassword, {}, {""}}}},
        {"registration",
         request::Registration(kBig5, "p<w>", kBig5, "a@b"),
         {{K::Registration,
           {"USERNAME", "PASSWORD", "NICKNAME", "EMAIL"},
           {kBig5, "p<w>", kBig5, "a@b"}}}},
        {"registration, empty fields",
         request::Registration("", "", "", ""),
         {{K::Registration, {"USERNAME", "PASSWORD", "NICKNAME", "EMAIL"}, {"", "", "", ""}}}},
        {"logout", request::Logout(), {{K::Logout, {}, {""}}}},
        {"enter", request::EnterRoom(kBig5), {{K::EnterRoom, {}, {kBig5}}}},
        {"create", request::CreateRoom("tea room"), {{K::CreateRoom, {}, {"tea room"}}}},
        {"destroy", request::DestroyRoom(kBig5), {{K::DestroyRoom, {}, {kBig5}}}},
        {"leave", request::LeaveRoom(""), {{K::LeaveRoom, {}, {""}}}},
        {"to a room",
         request::ForwardToRoom(kBig5, kBody),
         {{K::Forward, {"CHAT", "MSG"}, {kBig5, kBody}}}},
        {"to a room, empty body",
         request::ForwardToRoom("r", ""),
         {{K::Forward, {"CHAT", "MSG"}, {"r", ""}}}},
        {"to a user",
         request::ForwardToUser(kBig5, kBody),
         {{K::Forward, {"MAN", "MSG"}, {kBig5, kBody}}}},
        {"broadcast",
         request::Broadcast("walnut", kBig5),
         {{K::Broadcast, {"MAN", "MSG"}, {"walnut", kBig5}}}},
        {"broadcast, empty",
         request::Broadcast("", ""),
         {{K::Broadcast, {"MAN", "MSG"}, {"", ""}}}},
        {"password", request::EditPassword("n<e>w"), {{K::EditPassword, {}, {"n<e>w"}}}},
        {"nickname", request::EditNickname(kBig5), {{K::EditNickname, {}, {kBig5}}}},
        {"nickname with markup", request::EditNickname("<i>"), {{K::EditNickname, {}, {"<i>"}}}},
        {"mail", request::EditMail(""), {{K::EditMail, {}, {""}}}},
        {"room list answered", request::AckRoomList(), {{K::AckRoomList, {}, {""}}}},
        {"user list answered", request::AckUserList(), {{K::AckUserList, {}, {""}}}},
        {"members answered", request::AckRoomMembers(), {{K::AckRoomMembers, {}, {""}}}},
    };
    return cases;
}

// Frames `bytes` as the server frames a client's bytes, then reads each request through
// the shared table, as the server's dispatch does.
std::vector<RequestRead> ReadRequests(const std::string& bytes) {
    StreamFramer framer(&IsFlatRequest);
    framer.Append(bytes);
    std::vector<RequestRead> read;
    std::vector<std::string> tags, values;
    std::string_view message;
    while (framer.Next(message)) {
        ParseElements(message, tags, values);
        EXPECT_EQ(tags.size(), 1u) << message;
        EXPECT_EQ(values.size(), 1u) << message;
        if (values.size() != 1)
            continue;
        const RequestShape* shape = FindRequest(tags[0]);
        if (!shape) {
            ADD_FAILURE() << "no request: " << message;
            continue;
        }
        RequestRead r{shape->kind, {}, {values[0]}};
        if (!shape->fields.empty()) {
            EXPECT_TRUE(ReadFields(*shape, values[0], r.tags, r.values)) << message;
        }
        read.push_back(std::move(r));
    }
    EXPECT_EQ(framer.error(), StreamFramer::Error::None);
    EXPECT_EQ(framer.droppedCount(), 0u);
    EXPECT_EQ(framer.pendingBytes(), 0u);
    return read;
}

TEST(ProtocolRoundTrip, EveryRequestReadsBackAsBuilt) {
    std::string stream;
    std::vector<RequestRead> all;
    for (const RequestCase& c : RequestCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadRequests(c.bytes), c.read);
        stream += c.bytes;
        all.insert(all.end(), c.read.begin(), c.read.end());
    }
    // One after another on one connection, they frame apart just the same.
    EXPECT_EQ(ReadRequests(stream), all);
}

TEST(ProtocolRoundTrip, EveryRequestOfTheTableHasARow) {
    for (const RequestShape& shape : RequestShapes()) {
        SCOPED_TRACE(std::string(shape.keyword));
        // Each keyword, and each tag that each of its fields may have.
        const auto has = [&](std::size_t field, std::string_view tag) {
            return std::any_of(RequestCases().begin(), RequestCases().end(), [&](const auto& c) {
                return std::any_of(c.read.begin(), c.read.end(), [&](const RequestRead& r) {
                    return r.kind == shape.kind &&
                           (tag.empty() || (field < r.tags.size() && r.tags[field] == tag));
                });
            });
        };
        EXPECT_TRUE(has(0, {}));
        for (std::size_t i = 0; i < shape.fields.size(); ++i) {
            EXPECT_TRUE(has(i, shape.fields[i].tag)) << shape.fields[i].tag;
            if (!shape.fields[i].otherTag.empty()) {
                EXPECT_TRUE(has(i, shape.fields[i].otherTag)) << shape.fields[i].otherTag;
            }
        }
    }
}

// --- server messages, as the client reads them ---

struct ServerRead {
    std::vector<MessageKind> kinds;  // the message's, then a forward's addressee
    // Groups of fields in order: a flat value; the names of a list; a room and its
    // members; an account, nickname and e-mail address; a room message's room, body and
    // sender; a private message's sender and body.
    std::vector<std::vector<std::string>> fields;
    bool operator==(const ServerRead&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ServerRead& r) {
    out << "kinds";
    for (const MessageKind k : r.kinds)
        out << " " << int(k);
    for (const auto& group : r.fields)
        out << " " << group;
    return out;
}

std::vector<std::string> Names(std::string_view value) {
    std::vector<std::string> names;
    SplitNames(value, names);
    return names;
}

// Reads one server message as the client does, and checks that its inner elements are
// exactly those of its kind: nothing when they are not.
std::optional<ServerRead> ReadServerMessage(std::string_view message) {
    std::vector<std::string> tags, values;
    ParseElements(message, tags, values);
    if (tags.size() != 1 || values.size() != 1)
        return std::nullopt;
    ServerRead r{{ClassifyMessage(tags[0], values[0])}, {}};
    const std::string value = values[0];
    // The value is a sequence of whole groups of elements with these tags.
    const auto groups = [&](std::vector<std::string> group) {
        ParseElements(value, tags, values);
        if (tags.size() != values.size() || tags.size() % group.size() != 0)
            return false;
        for (std::size_t i = 0; i < tags.size(); ++i)
            if (tags[i] != group[i % group.size()])
                return false;
        return true;
    };
    using K = MessageKind;
    switch (r.kinds[0]) {
    case K::Greeting:
    case K::LoginAccepted:
    case K::LoginRefused:
    case K::ServerClosing:
    case K::Killed:
    case K::NicknameAck:
    case K::MailAck:
    case K::RoomKilled:
        r.fields = {{value}};
        return r;
    case K::RoomList:
    case K::UserList:
        r.fields = {Names(value)};
        return r;
    case K::RoomMembers:
        if (!groups({"CHAT", "USER"}))
            return std::nullopt;
        for (std::size_t i = 0; i < values.size(); i += 2) {
            r.fields.push_back({values[i]});
            for (std::string& name : Names(values[i + 1]))
                r.fields.back().push_back(std::move(name));
        }
        return r;
    case K::UserInformation:
        if (!groups({"USER", "NICK", "MAIL"}))
            return std::nullopt;
        for (std::size_t i = 0; i < values.size(); i += 3)
            r.fields.push_back({values[i], values[i + 1], values[i + 2]});
        return r;
    case K::BroadcastMessage:
        if (!groups({"MAN", "MSG"}) || values.size() != 2)
            return std::nullopt;
        r.fields = {values};
        return r;
    case K::ForwardMessage: {
        // The addressee, the first element, says which of the two it is.
        ParseElements(value, tags, values);
        if (values.empty())
            return std::nullopt;
        r.kinds.push_back(ClassifyMessage(tags[0], values[0]));
        const bool shaped =
            r.kinds[1] == K::ToRoom
                ? groups({"CHAT", "MSG", "USER"}) && values.size() == 3
                : r.kinds[1] == K::ToUser && groups({"MAN", "MSG"}) && values.size() == 2;
        if (!shaped)
            return std::nullopt;
        r.fields = {values};
        return r;
    }
    case K::ToUser:
    case K::ToRoom:
    case K::Unrecognised:
        return std::nullopt;  // never a message of its own
    }
    return std::nullopt;
}

struct ServerCase {
    const char* name;
    std::string bytes;
    ServerRead read;
};

const std::vector<ServerCase>& ServerCases() {
    using K = MessageKind;
    static const std::vector<std::string_view> rooms{"lobby", kBig5, "tea room"};
    static const std::vector<std::string_view> one{""};
    static const std::vector<std::string_view> lobby{"alice", kBig5, "bob"};
    static const std::vector<std::string_view> tea{kBig5};
    static const std::vector<reply::RoomEntry> members{{"lobby", lobby}, {kBig5, tea}};
    static const std::vector<reply::UserEntry> users{{"alice", "Al", "a@x"}, {kBig5, kBig5, ""}};
    static const std::vector<ServerCase> cases{
        {"greeting", reply::Greeting(), {{K::Greeting}, {{"Socket Accept. Login Please."}}}},
        {"login accepted", reply::LoginAccepted(), {{K::LoginAccepted}, {{"Login Succeed."}}}},
        {"login refused", reply::LoginRefused(), {{K::LoginRefused}, {{"Login Error."}}}},
        {"server closing", reply::ServerClosing(), {{K::ServerClosing}, {{"Server Logout."}}}},
        {"rooms", reply::RoomList(rooms), {{K::RoomList}, {{"lobby", kBig5, "tea room"}}}},
        {"no rooms", reply::RoomList({}), {{K::RoomList}, {{""}}}},
        {"users", reply::UserList(lobby), {{K::UserList}, {{"alice", kBig5, "bob"}}}},
        {"one empty name", reply::UserList(one), {{K::UserList}, {{""}}}},
        {"members",
         reply::RoomMembers(members),
         {{K::RoomMembers}, {{"lobby", "alice", kBig5, "bob"}, {kBig5, kBig5}}}},
        {"no members", reply::RoomMembers({}), {{K::RoomMembers}, {}}},
        {"information",
         reply::Information(users),
         {{K::UserInformation}, {{"alice", "Al", "a@x"}, {kBig5, kBig5, ""}}}},
        {"to a room",
         reply::ForwardToRoom(kBig5, kBody, "alice"),
         {{K::ForwardMessage, K::ToRoom}, {{kBig5, kBody, "alice"}}}},
        {"to a room, empty body",
         reply::ForwardToRoom("r", "", kBig5),
         {{K::ForwardMessage, K::ToRoom}, {{"r", "", kBig5}}}},
        {"to a user",
         reply::ForwardToUser(kBig5, kBody),
         {{K::ForwardMessage, K::ToUser}, {{kBig5, kBody}}}},
        {"broadcast",
         reply::Broadcast("Server", kBig5),
         {{K::BroadcastMessage}, {{"Server", kBig5}}}},
        {"broadcast, empty", reply::Broadcast("", ""), {{K::BroadcastMessage}, {{"", ""}}}},
        {"kill", reply::Kill(), {{K::Killed}, {{""}}}},
        {"kill a room", reply::KillRoom(kBig5), {{K::RoomKilled}, {{kBig5}}}},
        {"nickname wanted", reply::NicknameAck(), {{K::NicknameAck}, {{""}}}},
        {"mail wanted", reply::MailAck(), {{K::MailAck}, {{""}}}},
    };
    return cases;
}

// Frames `bytes` with the client's framer and reads every message.
std::vector<ServerRead> ReadServerMessages(const std::string& bytes) {
    StreamFramer framer;
    framer.Append(bytes);
    std::vector<ServerRead> read;
    std::string_view message;
    while (framer.Next(message)) {
        const std::optional<ServerRead> r = ReadServerMessage(message);
        EXPECT_TRUE(r) << "does not read back: " << message;
        if (r)
            read.push_back(*r);
    }
    EXPECT_EQ(framer.error(), StreamFramer::Error::None);
    EXPECT_EQ(framer.droppedCount(), 0u);
    EXPECT_EQ(framer.pendingBytes(), 0u);
    return read;
}

TEST(ProtocolRoundTrip, EveryServerMessageReadsBackAsBuilt) {
    std::string stream;
    std::vector<ServerRead> all;
    for (const ServerCase& c : ServerCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadServerMessages(c.bytes), std::vector<ServerRead>{c.read});
        stream += c.bytes;
        all.push_back(c.read);
    }
    EXPECT_EQ(ReadServerMessages(stream), all);
}

TEST(ProtocolRoundTrip, EveryServerMessageOfTheTableHasARow) {
    for (const MessageShape& shape : MessageShapes()) {
        SCOPED_TRACE(std::string(shape.keyword) + " " + std::string(shape.status));
        EXPECT_TRUE(std::any_of(ServerCases().begin(), ServerCases().end(), [&](const auto& c) {
            return std::find(c.read.kinds.begin(), c.read.kinds.end(), shape.kind) !=
                   c.read.kinds.end();
        }));
    }
}

}  // namespace
