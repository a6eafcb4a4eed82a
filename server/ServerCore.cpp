#include "ServerCore.h"

#include "ServerCoreClient.h"

#include "AccountStore.h"
#include "Names.h"
#include "Notices.h"
#include "PasswordHasher.h"
#include "Protocol.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <span>
#include <utility>

namespace chat::server {

namespace {

namespace kw = keyword;

// The value of the first inner element with this tag.
std::optional<std::string_view> Field(const std::vector<std::string>& tags,
                                      const std::vector<std::string>& values,
                                      std::string_view tag) {
    for (std::size_t i = 0; i < values.size(); ++i)
        if (tags[i] == tag)
            return values[i];
    return std::nullopt;
}

// A value from a client as the log shows it: a long one is cut, so that one request cannot
// write a megabyte into the log.
std::string Shown(std::string_view value) {
    constexpr std::size_t kShownBytes = 80;
    if (value.size() <= kShownBytes)
        return std::string(value);
    return std::string(value.substr(0, kShownBytes)) + "... (" + std::to_string(value.size()) +
           " bytes)";
}

bool IsShortText(std::string_view text) {
    return text.size() <= kMaxTextBytes && IsPlainText(text);
}

}  // namespace

// One handler per request of the shared description (RequestShapes(), Requests.h), which
// gives the keyword, the framing and the stage of each; a request added there does not
// build until it has a handler here.
ServerCore::Handler ServerCore::HandlerFor(RequestKind kind) {
    using K = RequestKind;
    static constexpr std::pair<RequestKind, Handler> kHandlers[] = {
        {K::LoginName, &ServerCore::OnUser},
        {K::LoginPassword, &ServerCore::OnPass},
        {K::Registration, &ServerCore::OnRegister},
        {K::Logout, &ServerCore::OnLogout},
        {K::EnterRoom, &ServerCore::OnEnterRoom},
        {K::CreateRoom, &ServerCore::OnCreateRoom},
        {K::DestroyRoom, &ServerCore::OnDestroyRoom},
        {K::LeaveRoom, &ServerCore::OnLeaveRoom},
        {K::Forward, &ServerCore::OnForward},
        {K::Broadcast, &ServerCore::OnBroadcast},
        {K::EditPassword, &ServerCore::OnEditPassword},
        // Refused values still get their answer, so the exchange always completes.
        {K::EditNickname, &ServerCore::OnEditNickname},
        {K::EditMail, &ServerCore::OnEditMail},
        {K::AckRoomList, &ServerCore::OnAckRoomList},
        {K::AckUserList, &ServerCore::OnAckUserList},
        {K::AckRoomMembers, &ServerCore::OnAckRoomMembers},
    };
    static_assert(std::size(kHandlers) == kRequestKinds);
    static_assert(
        [] {
            for (std::size_t i = 0; i < std::size(kHandlers); ++i)
                if (kHandlers[i].first != RequestKind(i))
                    return false;
            return true;
        }(),
        "kHandlers is in the order of RequestKind");
    return kHandlers[std::size_t(kind)].second;
}

ServerCore::ServerCore(ServerHost& host, AccountStore& accounts, PasswordHasher& hasher)
    : m_host(host), m_clock([] {
          return std::int64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now().time_since_epoch())
                                  .count());
      }),
      m_accounts(accounts), m_hasher(hasher) {}

ServerCore::~ServerCore() = default;

ServerCore::Client* ServerCore::FindClient(ConnectionId id) const {
    const auto it = m_clients.find(id);
    return it == m_clients.end() ? nullptr : it->second.get();
}

ServerCore::Client* ServerCore::Online(std::string_view account) const {
    // A client closed during the current work is still listed until it ends, but no longer
    // on line.
    const auto it = m_online.find(account);
    return it == m_online.end() || it->second->closing ? nullptr : it->second;
}

void ServerCore::Send(const Client& c, std::string_view message) {
    if (c.closing)
        return;
    if (!c.remote)
        m_host.Send(c.id, message);
    else if (c.node != m_bus->nodeName())
        m_bus->SendToUser(c.node, c.account, message, 0);
}

// --- connections ---

bool ServerCore::CloseIfNotLoggedIn(ConnectionId id, std::string_view reason) {
    Work work(*this);
    Client* c = FindClient(id);
    if (!c || c->closing || c->stage == Stage::LoggedIn)
        return false;
    Close(*c, reason);
    return true;
}

void ServerCore::OnConnected(ConnectionId id, std::string peer) {
    Work work(*this);
    auto client = std::make_unique<Client>();
    client->id = id;
    client->peer = std::move(peer);
    Client& c = *client;
    m_clients[id] = std::move(client);
    Log(c.peer + " connected");
    if (m_shutDown) {
        Send(c, reply::ServerClosing());
        Close(c, "server is shutting down");
        return;
    }
    Send(c, reply::Greeting());
}

void ServerCore::OnBytes(ConnectionId id, std::string_view bytes) {
    Work work(*this);
    Client* c = FindClient(id);
    if (!c || c->closing)
        return;
    c->framer.Append(bytes);
    if (!c->waiting)
        ProcessInput(*c);
}

void ServerCore::OnDisconnected(ConnectionId id) {
    Work work(*this);
    if (Client* c = FindClient(id); c && !c->closing)
        Close(*c, "connection closed");
}

bool ServerCore::WantsInput(ConnectionId id) const {
    const Client* c = FindClient(id);
    return c && !c->closing && !c->waiting;
}

void ServerCore::ProcessInput(Client& c) {
    c.processing = true;
    std::string_view message;
    while (!c.waiting && !c.closing && c.framer.Next(message))
        Dispatch(c, message);
    c.processing = false;
    if (c.closing)
        return;
    if (c.framer.droppedCount() != c.dropped) {
        c.dropped = c.framer.droppedCount();
        Log(LogLevel::Debug, c.peer + " sent a malformed request; ignored");
    }
    switch (c.framer.error()) {
    case StreamFramer::Error::None:
        break;
    case StreamFramer::Error::Oversized:
        Close(c, "request over 1 MiB");
        break;
    case StreamFramer::Error::NoElement:
        Close(c, "bytes that are not a request");
        break;
    case StreamFramer::Error::UnknownKeyword:
        break;  // only the client's framer refuses keywords
    }
}

void ServerCore::Dispatch(Client& c, std::string_view message) {
    // The framer hands out whole elements: "<" tag ">" value "</" tag ">".
    const std::size_t gt = message.find('>');
    const std::string_view tag = message.substr(1, gt - 1);
    const std::string_view value =
        message.substr(gt + 1, message.size() - (gt + 1) - (tag.size() + 3));
    const RequestShape* request = FindRequest(tag);
    if (!request) {
        Close(c, "unknown request <" + Shown(tag) + ">");
        return;
    }
    if ((request->beforeLogin ? Stage::Greeted : Stage::LoggedIn) != c.stage) {
        if (c.stage == Stage::Greeted)
            Close(c, "<" + Shown(tag) + "> before login");
        return;  // a login request of a logged-in client changes nothing
    }
    (this->*HandlerFor(request->kind))(c, value);
}

void ServerCore::Close(Client& c, std::string_view reason) {
    if (c.closing)
        return;
    c.closing = true;
    Log(c.peer + (c.account.empty() ? "" : " " + c.account) +
        " disconnected: " + std::string(reason));
    m_host.Close(c.id);
    m_closed.push_back(c.id);
    if (m_workDepth == 0)
        RemoveClosed();
}

void ServerCore::RemoveClosed() {
    // Taking a client offline only marks lists for the next flush; it closes nobody, so
    // this ends. The depth keeps a nested piece of work from starting a second removal.
    ++m_workDepth;
    std::vector<ConnectionId> closed;
    while (!m_closed.empty()) {
        closed.swap(m_closed);
        for (const ConnectionId id : closed) {
            const auto it = m_clients.find(id);
            if (it == m_clients.end())
                continue;
            if (it->second->stage == Stage::LoggedIn)
                GoOffline(*it->second);
            m_clients.erase(it);
        }
        closed.clear();
    }
    --m_workDepth;
}

void ServerCore::Resume(ConnectionId id) {
    Client* c = FindClient(id);
    if (!c || c->closing || c->processing)
        return;
    ProcessInput(*c);
    if (!c->closing && !c->waiting)
        m_host.ResumeInput(id);
}

// --- login and registration ---

void ServerCore::RefuseLogin(Client& c, std::string_view account, std::string_view reason) {
    Send(c, reply::LoginRefused());
    Log(c.peer + " login refused for \"" + Shown(account) + "\": " + std::string(reason));
}

void ServerCore::OnUser(Client& c, std::string_view value) {
    c.pendingAccount = value;
}

void ServerCore::OnPass(Client& c, std::string_view password) {
    if (!c.pendingAccount) {
        RefuseLogin(c, "", "password without an account");
        return;
    }
    const std::string account = std::move(*c.pendingAccount);
    c.pendingAccount.reset();
    if (!IsValidName(account))
        return RefuseLogin(c, account, "invalid name");
    const std::optional<Account> stored = m_accounts.Find(account);
    // Nothing to check the password against; the user is refused as for any failed login,
    // which is not counted against the account.
    if (!stored && m_accounts.findFailed())
        return RefuseLogin(c, account, "cannot read the accounts: " + m_accounts.lastError());
    c.waiting = true;
    if (!stored) {
        // An unknown name costs a hash too, of the password given, at the cost new
        // passwords get: refused at once, it would tell by its speed which names exist.
        m_hasher.Hash(std::string(password), [this, id = c.id, account](const std::string&) {
            OnLoginVerified(id, account, false);
        });
        return;
    }
    m_hasher.Verify(
        stored->passwordHash, std::string(password),
        [this, id = c.id, account](bool matches) { OnLoginVerified(id, account, matches); });
}

void ServerCore::OnLoginVerified(ConnectionId id, const std::string& account, bool matches) {
    Work work(*this);
    Client* c = FindClient(id);
    if (!c || c->closing)
        return;
    c->waiting = false;
    std::optional<Account> stored;
    const std::string_view address = AddressOfPeer(c->peer);
    const std::int64_t now = m_clock();
    const bool locked = m_throttle.Locked(account, address, now);
    if (locked || !matches) {
        // Refused whatever the password when locked, after the same hash as any other
        // attempt; later the more it has failed. Its input waits meanwhile.
        if (!locked)
            m_throttle.Failed(account, address, now);
        const std::string reason =
            locked ? "too many failed logins of the account or from the address"
                   : (m_accounts.Find(account) ? "wrong password" : "no such account");
        const std::int64_t delay = m_throttle.DelayMs(account, address, now);
        if (delay <= 0) {
            RefuseLogin(*c, account, reason);
        } else {
            c->waiting = true;
            m_host.After(delay, [this, id, account, reason] {
                Work later(*this);
                Client* waited = FindClient(id);
                if (!waited || waited->closing)
                    return;
                waited->waiting = false;
                RefuseLogin(*waited, account, reason);
                Resume(id);
            });
            return;
        }
    } else if (!(stored = m_accounts.Find(account))) {
        RefuseLogin(*c, account,
                    m_accounts.findFailed() ? "cannot read the accounts: " + m_accounts.lastError()
                                            : std::string("no such account"));
    } else {
        m_throttle.Succeeded(account);
        // The right password takes the account over: a client that crashed, or a connection
        // left half open, must not lock its owner out. In a cluster the claim does it, on
        // whichever node holds the account.
        if (const auto it = m_online.find(account);
            !m_bus && it != m_online.end() && !it->second->remote)
            EndTakenOver(*it->second, c->peer);
        LogIn(*c, *stored);
    }
    Resume(id);
}

void ServerCore::OnRegister(Client& c, std::string_view value) {
    // Each field is looked up by its tag, in any order; a registration without nickname or
    // e-mail address registers empty ones.
    ParseElements(value, m_tags, m_values);
    const auto name = Field(m_tags, m_values, kw::kUsername);
    const auto password = Field(m_tags, m_values, kw::kPassword);
    const std::string_view nickname = Field(m_tags, m_values, kw::kNickname).value_or("");
    const std::string_view mail = Field(m_tags, m_values, kw::kEmail).value_or("");
    const std::string_view shownName = name.value_or("");
    if (!name || !IsValidName(*name) || *name == kServerName)
        return RefuseLogin(c, shownName, "registration with an invalid name");
    if (!password || !IsValidPassword(*password))
        return RefuseLogin(c, shownName, "registration with an invalid password");
    if (!IsShortText(nickname) || !IsShortText(mail))
        return RefuseLogin(c, shownName, "registration with an invalid nickname or e-mail");
    if (m_registering.count(std::string(*name)) || m_accounts.Find(*name))
        return RefuseLogin(c, shownName, "name taken");
    if (m_accounts.findFailed())
        return RefuseLogin(c, shownName, "cannot read the accounts: " + m_accounts.lastError());

    Account account{std::string(*name), {}, std::string(nickname), std::string(mail)};
    m_registering.insert(account.name);
    c.waiting = true;
    m_hasher.Hash(std::string(*password),
                  [this, id = c.id, account = std::move(account)](std::string hash) mutable {
                      account.passwordHash = std::move(hash);
                      OnRegisterHashed(id, account);
                  });
}

void ServerCore::OnRegisterHashed(ConnectionId id, const Account& account) {
    Work work(*this);
    m_registering.erase(account.name);
    Client* c = FindClient(id);
    if (!c || c->closing)
        return;  // nobody to tell: the name stays free
    c->waiting = false;
    if (account.passwordHash.empty()) {
        RefuseLogin(*c, account.name, "cannot hash the password");
    } else {
        switch (m_accounts.Create(account)) {
        case AccountStore::CreateResult::Created:
            Log(c->peer + " registered \"" + account.name + "\"");
            LogIn(*c, account);
            break;
        case AccountStore::CreateResult::Taken:
            RefuseLogin(*c, account.name, "name taken");
            break;
        case AccountStore::CreateResult::Failed:
            RefuseLogin(*c, account.name, "cannot store: " + m_accounts.lastError());
            break;
        }
    }
    Resume(id);
}

void ServerCore::LogIn(Client& c, const Account& account) {
    if (m_bus) {
        // The cluster decides: another node may be logging the same account in.
        c.loggingIn = true;
        c.claimTries = 0;
        c.claim = {.kind = ClusterEventKind::Login,
                   .node = m_bus->nodeName(),
                   .conn = c.id,
                   .account = account.name,
                   .room = c.peer,
                   .nickname = account.nickname,
                   .mail = account.mail};
        Propose(c, c.claim);
        return;
    }
    LogInNow(c, account);
}

void ServerCore::LogInNow(Client& c, const Account& account) {
    c.stage = Stage::LoggedIn;
    c.account = account.name;
    c.nickname = account.nickname;
    c.mail = account.mail;
    // The key views the account string of its client: an entry left by a closed connection
    // of the same account goes, rather than keep a key that will dangle.
    m_online.erase(c.account);
    m_online.emplace(c.account, &c);
    m_loginOrder.push_back(&c);
    Send(c, reply::LoginAccepted());
    Log(c.peer + " " + c.account + " logged in");
    UsersChanged();
}

void ServerCore::TakeOffline(Client& c) {
    if (const auto it = m_online.find(c.account); it != m_online.end() && it->second == &c)
        m_online.erase(it);
    m_loginOrder.erase(std::find(m_loginOrder.begin(), m_loginOrder.end(), &c));
    if (m_rooms.LeaveAll(c.account))
        RoomsChanged();
    UsersChanged();
    c.stage = Stage::Greeted;
}

void ServerCore::EndTakenOver(Client& earlier, std::string_view from) {
    // The client takes the kill as the end: it does not reconnect, or two clients would take
    // the account from each other without end. One already closing has ended anyway.
    const bool ending = !earlier.closing;
    if (ending) {
        Log(earlier.account + " logged in again from " + std::string(from) +
            "; the earlier session ended");
        Send(earlier, reply::Kill());
    }
    // Off the lists and out of its rooms now, as at a logout, rather than when the closed
    // client is removed: by then the new session may have entered rooms under the same name.
    TakeOffline(earlier);
    if (ending)
        Close(earlier, "logged in again elsewhere");
}

// --- after login ---

void ServerCore::OnLogout(Client& c, std::string_view) {
    Close(c, "logged out");
}

void ServerCore::OnCreateRoom(Client& c, std::string_view room) {
    if (m_rooms.JoinedBy(c.account) >= kMaxRoomsPerAccount)
        return;
    if (m_bus) {
        if (IsValidName(room) && !m_rooms.Find(room))
            Propose(c, {.kind = ClusterEventKind::CreateRoom,
                        .account = c.account,
                        .room = std::string(room)});
        return;
    }
    if (IsValidName(room))
        ApplyRoomChange(ClusterEventKind::CreateRoom, c.account, room);
}

void ServerCore::OnEnterRoom(Client& c, std::string_view room) {
    if (m_rooms.JoinedBy(c.account) >= kMaxRoomsPerAccount)
        return;
    if (m_bus) {
        if (const Room* r = m_rooms.Find(room); r && !r->HasMember(c.account))
            Propose(c, {.kind = ClusterEventKind::EnterRoom,
                        .account = c.account,
                        .room = std::string(room)});
        return;
    }
    ApplyRoomChange(ClusterEventKind::EnterRoom, c.account, room);
}

void ServerCore::OnLeaveRoom(Client& c, std::string_view room) {
    if (m_bus) {
        if (const Room* r = m_rooms.Find(room); r && r->HasMember(c.account))
            Propose(c, {.kind = ClusterEventKind::LeaveRoom,
                        .account = c.account,
                        .room = std::string(room)});
        return;
    }
    ApplyRoomChange(ClusterEventKind::LeaveRoom, c.account, room);
}

void ServerCore::OnDestroyRoom(Client& c, std::string_view room) {
    if (m_bus) {
        if (const Room* r = m_rooms.Find(room); r && r->owner() == c.account)
            Propose(c, {.kind = ClusterEventKind::DestroyRoom,
                        .account = c.account,
                        .room = std::string(room)});
        return;
    }
    ApplyRoomChange(ClusterEventKind::DestroyRoom, c.account, room);
}

bool ServerCore::ApplyRoomChange(ClusterEventKind kind, std::string_view account,
                                 std::string_view room) {
    bool changed = false;
    switch (kind) {
    case ClusterEventKind::CreateRoom:
        changed = m_rooms.Create(room, account);
        if (changed)
            Log(std::string(account) + " created room \"" + std::string(room) + "\"");
        break;
    case ClusterEventKind::EnterRoom:
        changed = m_rooms.Enter(room, account);
        break;
    case ClusterEventKind::LeaveRoom:
        changed = m_rooms.Leave(room, account);
        break;
    case ClusterEventKind::DestroyRoom:
        changed = m_rooms.Destroy(room, account);
        if (changed)
            Log(std::string(account) + " destroyed room \"" + std::string(room) + "\"");
        break;
    case ClusterEventKind::RemoveRoom:
        changed = m_rooms.Remove(room);
        break;
    default:
        break;
    }
    if (changed)
        RoomsChanged();
    return changed;
}

void ServerCore::RefuseMessage(const Client& c, std::string_view what, std::string_view why) {
    Log(LogLevel::Warning,
        c.peer + " " + c.account + " " + std::string(what) + " refused: " + std::string(why));
}

void ServerCore::OnForward(Client& c, std::string_view value) {
    // Exactly the fields of a forward: the addressee (a CHAT room or a MAN user), then the
    // body (MSG). The server rebuilds the message around them, so whatever else the request
    // holds is not relayed; the body must read back as itself in every client.
    if (!ReadFields(ShapeOf(RequestKind::Forward), value, m_tags, m_values))
        return RefuseMessage(c, "message", "not <CHAT> or <MAN>, then <MSG>");
    const std::string& target = m_values[0];
    const std::string& body = m_values[1];
    if (!IsRelayableBody(body))
        return RefuseMessage(c, "message", "markup in its body");
    if (m_tags[0] == kw::kChat) {
        const Room* room = m_rooms.Find(target);
        if (!room || !room->HasMember(c.account))
            return;
        const std::string message = reply::ForwardToRoom(target, body, c.account);
        if (!FitsClients(c, message))
            return;
        if (m_bus)
            return ForwardToRoomInCluster(c, *room, message);
        for (const std::string& member : room->members)
            if (member != c.account)
                if (const Client* to = Online(member))
                    Send(*to, message);
    } else if (const Client* to = Online(target)) {
        const std::string message = reply::ForwardToUser(c.account, body);
        if (!FitsClients(c, message))
            return;
        if (to->remote)
            ForwardToUserInCluster(c, *to, message);
        else
            Send(*to, message);
    }
}

bool ServerCore::FitsClients(const Client& c, const std::string& message) {
    // Every client gives up on a message over the shared limit, so relaying a longer one
    // would cut off every recipient. Only this request is refused: the sender is told and
    // stays connected.
    if (message.size() <= kMaxMessageBytes)
        return true;
    RefuseMessage(c, "message",
                  std::to_string(message.size()) + " bytes as relayed, over the limit of " +
                      std::to_string(kMaxMessageBytes));
    Notify(c, notice::kMessageTooLong);
    return false;
}

void ServerCore::Notify(const Client& c, std::string_view text) {
    Send(c, reply::Broadcast(kServerName, text));
}

void ServerCore::OnBroadcast(Client& c, std::string_view value) {
    // Exactly the fields of a broadcast, MAN and MSG. The sender is who is logged in on
    // this connection, whatever the request names.
    if (!ReadFields(ShapeOf(RequestKind::Broadcast), value, m_tags, m_values))
        return RefuseMessage(c, "broadcast", "not <MAN>, then <MSG>");
    if (!IsPlainText(m_values[1]))
        return RefuseMessage(c, "broadcast", "not plain text");
    const std::string message = reply::Broadcast(c.account, m_values[1]);
    if (FitsClients(c, message))
        SendToAll(message, &c);
}

bool ServerCore::SendToAll(const std::string& message, const Client* from) {
    if (m_bus) {
        if (!ClusterCanReachAll(from))
            return false;
        m_bus->SendToAll(message, from ? from->id : 0);
    }
    // By index, not by iterator: safe whatever a send sets off in the host.
    for (std::size_t i = 0; i < m_loginOrder.size(); ++i)  // NOLINT(modernize-loop-convert)
        if (!m_loginOrder[i]->remote)
            Send(*m_loginOrder[i], message);
    return true;
}

void ServerCore::OnEditPassword(Client& c, std::string_view password) {
    if (!IsValidPassword(password)) {
        Send(c, reply::NicknameAck());  // the old password stays
        return;
    }
    c.waiting = true;
    m_hasher.Hash(std::string(password),
                  [this, id = c.id, account = c.account](const std::string& hash) {
                      OnPasswordHashed(id, account, hash);
                  });
}

void ServerCore::OnPasswordHashed(ConnectionId id, const std::string& account,
                                  const std::string& hash) {
    Work work(*this);
    // Stored even when the connection has gone meanwhile: the user asked for it.
    bool stored = false;
    if (hash.empty())
        Log(LogLevel::Error, account + " password not changed: cannot hash it");
    else if (!m_accounts.SetPasswordHash(account, hash))
        Log(LogLevel::Error, account + " password not changed: " + m_accounts.lastError());
    else
        stored = true;
    Client* c = FindClient(id);
    if (!c || c->closing)
        return;
    c->waiting = false;
    // A change that was not stored is not acknowledged: the user is told instead, and the
    // client, without the acknowledgement, does not go on to the nickname and e-mail.
    if (stored)
        Send(*c, reply::NicknameAck());
    else
        Notify(*c, notice::kDataNotStored);
    Resume(id);
}

void ServerCore::OnEditNickname(Client& c, std::string_view nickname) {
    if (nickname != c.nickname && IsShortText(nickname)) {
        if (m_accounts.SetNickname(c.account, nickname)) {
            c.nickname = nickname;
            // Shared without holding the client up (no connection named): nothing it sends
            // next depends on it.
            if (m_bus)
                m_bus->Propose({.kind = ClusterEventKind::Nickname,
                                .node = m_bus->nodeName(),
                                .account = c.account,
                                .nickname = c.nickname});
            m_information.stale = true;
            ScheduleFlush();
        } else {
            Log(LogLevel::Error, c.account + " nickname not changed: " + m_accounts.lastError());
            Notify(c, notice::kNicknameAndMailNotStored);  // instead of the acknowledgement
            return;
        }
    }
    Send(c, reply::MailAck());
}

void ServerCore::OnEditMail(Client& c, std::string_view mail) {
    if (mail == c.mail || !IsShortText(mail))
        return;
    if (!m_accounts.SetMail(c.account, mail)) {
        Log(LogLevel::Error, c.account + " e-mail not changed: " + m_accounts.lastError());
        Notify(c, notice::kMailNotStored);
        return;
    }
    c.mail = mail;
    if (m_bus)
        m_bus->Propose({.kind = ClusterEventKind::Mail,
                        .node = m_bus->nodeName(),
                        .account = c.account,
                        .mail = c.mail});
    m_information.stale = true;
    ScheduleFlush();
}

// --- the list chain ---

void ServerCore::OnAckRoomList(Client& c, std::string_view) {
    if (c.chain != ChainStep::RoomList)
        return;
    Send(c, UserListMessage());
    c.chain = ChainStep::UserList;
}

void ServerCore::OnAckUserList(Client& c, std::string_view) {
    if (c.chain != ChainStep::UserList)
        return;
    Send(c, RoomMembersMessage());
    c.chain = ChainStep::RoomMembers;
}

void ServerCore::OnAckRoomMembers(Client& c, std::string_view) {
    if (c.chain != ChainStep::RoomMembers)
        return;
    Send(c, InformationMessage());
    c.chain = ChainStep::Idle;
    if (c.chainAgain)
        StartChain(c);
}

void ServerCore::StartChain(Client& c) {
    c.chainAgain = false;
    Send(c, RoomListMessage());
    c.chain = ChainStep::RoomList;
}

void ServerCore::RoomsChanged() {
    m_roomList.stale = m_roomMembers.stale = true;
    ScheduleFlush();
}

void ServerCore::UsersChanged() {
    m_userList.stale = m_information.stale = true;
    ScheduleFlush();
}

void ServerCore::ScheduleFlush() {
    // Changes are gathered and handed out together, so that a burst of logins or room
    // changes costs each client one chain rather than one per change.
    if (m_flushScheduled || m_shutDown)
        return;
    m_flushScheduled = true;
    m_host.ScheduleListFlush();
}

void ServerCore::FlushListChanges() {
    Work work(*this);
    m_flushScheduled = false;
    // By index, not by iterator: starting a chain sends (see SendToAll).
    for (std::size_t i = 0; i < m_loginOrder.size(); ++i) {  // NOLINT(modernize-loop-convert)
        Client& c = *m_loginOrder[i];
        if (c.closing || c.remote)
            continue;
        if (c.chain == ChainStep::Idle)
            StartChain(c);
        else
            c.chainAgain = true;
    }
}

const std::string& ServerCore::RoomListMessage() {
    if (m_roomList.stale) {
        std::vector<std::string_view> names;
        names.reserve(m_rooms.all().size());
        for (const auto& room : m_rooms.all())
            names.push_back(room->name);
        m_roomList.text = reply::RoomList(names);
        m_roomList.stale = false;
    }
    return m_roomList.text;
}

const std::string& ServerCore::UserListMessage() {
    if (m_userList.stale) {
        std::vector<std::string_view> names;
        names.reserve(m_loginOrder.size());
        for (const Client* c : m_loginOrder)
            names.push_back(c->account);
        m_userList.text = reply::UserList(names);
        m_userList.stale = false;
    }
    return m_userList.text;
}

const std::string& ServerCore::RoomMembersMessage() {
    if (m_roomMembers.stale) {
        // The members of every room one after another, then each room's share of them.
        std::vector<std::string_view> members;
        for (const auto& room : m_rooms.all())
            members.insert(members.end(), room->members.begin(), room->members.end());
        std::vector<reply::RoomEntry> rooms;
        rooms.reserve(m_rooms.all().size());
        std::span<const std::string_view> rest = members;
        for (const auto& room : m_rooms.all()) {
            rooms.push_back({room->name, rest.first(room->members.size())});
            rest = rest.subspan(room->members.size());
        }
        m_roomMembers.text = reply::RoomMembers(rooms);
        m_roomMembers.stale = false;
    }
    return m_roomMembers.text;
}

const std::string& ServerCore::InformationMessage() {
    if (m_information.stale) {
        std::vector<reply::UserEntry> users;
        users.reserve(m_loginOrder.size());
        for (const Client* c : m_loginOrder)
            users.push_back({c->account, c->nickname, c->mail});
        m_information.text = reply::Information(users);
        m_information.stale = false;
    }
    return m_information.text;
}

// --- the operator ---

bool ServerCore::Kick(std::string_view account) {
    Work work(*this);
    Client* c = Online(account);
    if (!c)
        return false;
    if (c->remote) {
        if (c->node == m_bus->nodeName())
            return false;  // on its way out
        m_bus->Kick(c->node, account);
        return true;
    }
    Send(*c, reply::Kill());
    Close(*c, "kicked by the operator");
    return true;
}

bool ServerCore::KillRoom(std::string_view room) {
    Work work(*this);
    const Room* r = m_rooms.Find(room);
    if (!r)
        return false;
    // The owner's client answers with a destroy request, which then finds no room.
    if (const Client* owner = Online(r->owner()))
        Send(*owner, reply::KillRoom(room));
    Log("the operator removed room \"" + std::string(room) + "\"");
    if (m_bus) {
        m_bus->Propose({.kind = ClusterEventKind::RemoveRoom,
                        .node = m_bus->nodeName(),
                        .room = std::string(room)});
        return true;
    }
    ApplyRoomChange(ClusterEventKind::RemoveRoom, {}, room);
    return true;
}

ServerCore::SayResult ServerCore::Say(std::string_view text) {
    Work work(*this);
    const std::string message = reply::Broadcast(kServerName, text);
    if (!IsPlainText(text) || message.size() > kMaxMessageBytes)
        return SayResult::NotPlainText;
    // All or nobody, as for a user's broadcast: the operator hears which and can try again.
    return SendToAll(message, nullptr) ? SayResult::Sent : SayResult::NodesUnreachable;
}

void ServerCore::Shutdown() {
    if (m_shutDown)
        return;
    Work work(*this);
    m_shutDown = true;
    Log("shutting down");
    const std::string logout = reply::ServerClosing();
    for (const auto& [id, c] : m_clients) {
        Send(*c, logout);
        Close(*c, "server is shutting down");
    }
}

std::vector<OnlineUser> ServerCore::Who() const {
    std::vector<OnlineUser> users;
    users.reserve(m_loginOrder.size());
    for (const Client* c : m_loginOrder)
        users.push_back(
            {c->account, c->nickname, c->mail, c->remote ? "node " + c->node : c->peer});
    return users;
}

}  // namespace chat::server
