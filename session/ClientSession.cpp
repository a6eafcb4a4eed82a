#include "ClientSession.h"

#include "Big5.h"
#include "Checks.h"
#include "Protocol.h"
#include "ReconnectDelay.h"
#include "Texts.h"

#include <array>
#include <unordered_set>
#include <utility>

namespace chat {

namespace {

std::vector<std::string> NonEmptyNames(std::string_view value) {
    std::vector<std::string> names;
    SplitNames(value, names);
    std::erase_if(names, [](const std::string& n) { return n.empty(); });
    return names;
}

// The names of a list, for lookups that must not walk the whole list per window.
WindowRegistry::Names NameSet(const std::vector<std::string>& names) {
    return {names.begin(), names.end()};
}

}  // namespace

ClientSession::ClientSession(SessionView& view, QObject* parent)
    : QObject(parent), m_view(view), m_connection(*this) {
    m_nextAttempt.setSingleShot(true);
    connect(&m_nextAttempt, &QTimer::timeout, this, &ClientSession::TryAgain);
    // An attempt whose server takes the connection but never lets the login through is
    // given up, and the next one waited for.
    m_attemptTimeout.setSingleShot(true);
    m_attemptTimeout.setInterval(kAttemptTimeoutMs);
    connect(&m_attemptTimeout, &QTimer::timeout, this, [this] {
        if (m_state == State::Reconnecting) {
            m_connection.Drop();
            ReconnectInstead();
        }
    });
}

ClientSession::~ClientSession() = default;

// ---------------------------------------------------------------------------------------
// Connection

void ClientSession::ConnectToServer() {
    m_view.ControlsToMembers();
    if (!IsDottedIPv4(m_login.serverAddress)) {
        m_view.ShowMessage(text::kConnectFailed);
        m_view.ConnectionLost();
        return;
    }
    m_connection.Open(m_login.serverAddress, m_login.port);
}

void ClientSession::SendRequest(std::string request) {
    // Nothing goes out while the connection is being got back. The user's commands ask
    // first (RefuseWhileReconnecting, Connected) and keep what was typed; what the session
    // would send itself (an acknowledgement, a room entered again after a send failed)
    // belonged to the lost connection, and the next login starts afresh.
    if (m_state == State::Reconnecting)
        return;
    if (m_connection.Send(request))
        return;
    if (ReconnectInstead())
        return;
    m_view.ShowMessage(text::kSendFailed);
    m_view.ConnectionLost();
}

void ClientSession::OnConnectFailed(bool outOfResources) {
    if (ReconnectInstead())
        return;  // the server is not back yet
    m_view.ShowMessage(outOfResources ? text::kSystemError : text::kConnectFailed);
    m_view.ConnectionLost();
}

void ClientSession::OnSecureConnectionFailed(const QString& reason) {
    std::string big5;
    if (!big5::FromUtf8(reason.toStdString(), big5))
        big5 = reason.toLatin1().toStdString();  // a file name Big5 cannot write
    const bool reconnecting = m_state == State::Reconnecting;
    m_view.ShowMessage(std::string(text::kSecureConnectionFailed) + big5);
    m_view.SecureConnectionRefused();
    // The server that came back is not the one that was trusted: trying again would only
    // meet it again, or worse, meet somebody else's. The session ends.
    if (reconnecting)
        OnExit(EndReason::ProtocolError);
}

// ---------------------------------------------------------------------------------------
// Reconnecting

bool ClientSession::ReconnectInstead() {
    if (!m_reconnect || (m_state != State::LoggedIn && m_state != State::Reconnecting))
        return false;
    m_attemptTimeout.stop();
    if (m_state == State::LoggedIn) {
        m_state = State::Reconnecting;
        m_attempt = 0;
        m_enterRoomsAgain = true;
        TellWindowsConnection(false);
    }
    ++m_attempt;
    const int delay = RandomReconnectDelayMs(m_attempt);
    m_nextAttempt.start(delay);
    m_view.Reconnecting(m_attempt, delay);
    return true;
}

bool ClientSession::RefuseWhileReconnecting() {
    if (m_state != State::Reconnecting)
        return true;
    m_view.ShowMessage(text::kNotConnected);
    return false;
}

void ClientSession::TryAgain() {
    if (m_state != State::Reconnecting)
        return;
    m_attemptTimeout.start();
    // The login of the last accepted session, as it is held here; the login fields of the
    // view are not read again.
    m_connection.Open(m_login.serverAddress, m_login.port);
}

void ClientSession::EnterRoomsAgain(const WindowRegistry::Names& listed) {
    // A room the server has lost (it was restarted) is made again, as an IRC client's
    // rejoin makes its channel again; its window waits for the list that has it.
    for (RoomWindow* window : std::vector(m_windows.rooms())) {
        if (!m_windows.Contains(window))
            continue;
        const std::string room = window->Room();
        if (listed.contains(room)) {
            SendRequest(request::EnterRoom(room));
        } else {
            m_windows.AwaitList(window);
            SendRequest(request::CreateRoom(room));
        }
    }
}

void ClientSession::OnReceiveFailed() {
    if (ReconnectInstead())
        return;
    m_view.ShowMessage(text::kReceiveFailed);
    m_view.ConnectionLost();
}

// ---------------------------------------------------------------------------------------
// Dispatch

ClientSession::Handler ClientSession::HandlerFor(int kind) {
    static constexpr std::array<std::pair<MessageKind, Handler>, 17> kTable{{
        {MessageKind::Greeting, &ClientSession::OnGreeting},
        {MessageKind::LoginAccepted, &ClientSession::OnLoginAccepted},
        {MessageKind::LoginRefused, &ClientSession::OnLoginRefused},
        {MessageKind::ServerClosing, &ClientSession::OnServerClosing},
        {MessageKind::ForwardMessage, &ClientSession::OnForward},
        {MessageKind::ToUser, &ClientSession::OnUnrecognised},  // only valid inside a forward
        {MessageKind::ToRoom, &ClientSession::OnUnrecognised},
        {MessageKind::RoomList, &ClientSession::OnRoomList},
        {MessageKind::UserList, &ClientSession::OnUserList},
        {MessageKind::RoomMembers, &ClientSession::OnRoomMembers},
        {MessageKind::BroadcastMessage, &ClientSession::OnBroadcastMessage},
        {MessageKind::UserInformation, &ClientSession::OnUserInformation},
        {MessageKind::Killed, &ClientSession::OnKilled},
        {MessageKind::NicknameAck, &ClientSession::OnNicknameAck},
        {MessageKind::MailAck, &ClientSession::OnMailAck},
        {MessageKind::RoomKilled, &ClientSession::OnRoomKilled},
        {MessageKind::Unrecognised, &ClientSession::OnUnrecognised},
    }};
    for (const auto& [k, handler] : kTable)
        if (int(k) == kind)
            return handler;
    return &ClientSession::OnUnrecognised;
}

void ClientSession::Dispatch(std::string_view text) {
    if (Ending())
        return;
    // A zero byte ends the text, as it always has for this protocol.
    text = text.substr(0, text.find('\0'));
    // Views into `text`, which the connection keeps until the handler returns; taken out of
    // the lists, which a nested delivery fills again.
    ParseElements(text, m_tagViews, m_valueViews);
    if (m_tagViews.empty()) {
        FatalError();
        return;
    }
    if (m_valueViews.empty())
        return;  // the first element never closed: nothing to act on
    const std::string_view tag = m_tagViews.front();
    const std::string_view value = m_valueViews.front();
    (this->*HandlerFor(int(ClassifyMessage(tag, value))))(value);
}

void ClientSession::BeginEnding() {
    if (m_state == State::Offline) {
        m_state = State::EndingOffline;
    } else if (m_state == State::LoggedIn) {
        m_state = State::EndingLoggedIn;
    } else if (m_state == State::Reconnecting) {
        // No login stands on the connection of an attempt: nothing to log out of.
        m_nextAttempt.stop();
        m_attemptTimeout.stop();
        m_connection.Drop();
        m_state = State::EndingLoggedIn;
    }
}

void ClientSession::FatalError() {
    BeginEnding();
    m_view.ShowMessage(text::kFatalError);
    OnExit(EndReason::ProtocolError);
}

void ClientSession::OnGreeting(std::string_view) {
    if (m_state == State::Reconnecting) {
        // The same login again; a registration is never sent twice.
        if (!m_connection.Send(request::Login(m_login.account, m_login.password))) {
            m_connection.Drop();
            ReconnectInstead();
        }
        return;
    }
    if (!m_pendingRequest.empty()) {
        SendRequest(m_pendingRequest);
        return;
    }
    m_view.ControlsToMembers();
    auto problem = CheckAccountName(m_login.account);
    if (!problem)
        problem = CheckPassword(m_login.password);
    if (problem) {
        m_connection.Close();
        m_view.ShowMessage(*problem);
        return;
    }
    SendRequest(request::Login(m_login.account, m_login.password));
}

void ClientSession::OnLoginAccepted(std::string_view) {
    const bool again = m_state == State::Reconnecting;
    if (m_state == State::Offline || again)
        m_state = State::LoggedIn;
    m_attemptTimeout.stop();
    m_attempt = 0;
    m_view.LoginAccepted();
    if (!again)
        return;
    TellWindowsConnection(true);
}

void ClientSession::TellWindowsConnection(bool up) {
    // A copy: a window told may go away meanwhile.
    for (RoomWindow* window : std::vector(m_windows.rooms()))
        if (m_windows.Contains(window))
            window->ConnectionChanged(up);
    for (TalkWindow* window : std::vector(m_windows.talks()))
        if (m_windows.Contains(window))
            window->ConnectionChanged(up);
}

void ClientSession::OnLoginRefused(std::string_view) {
    BeginEnding();
    m_view.ShowMessage(text::kLoginFailed);
    OnExit(EndReason::LoginRefused);
}

void ClientSession::OnServerClosing(std::string_view) {
    BeginEnding();
    m_view.ShowMessage(text::kServerClosed);
    OnExit(EndReason::ServerClosing);
}

void ClientSession::OnKilled(std::string_view) {
    BeginEnding();
    m_view.ShowMessage(text::kKilled);
    OnExit(EndReason::Killed);
}

void ClientSession::OnUnrecognised(std::string_view) {
    FatalError();
}

void ClientSession::OnForward(std::string_view value) {
    ParseElements(value, m_tagViews, m_valueViews);
    if (m_valueViews.empty())
        return;
    const MessageKind kind = ClassifyMessage(m_tagViews.front(), m_valueViews.front());
    if (kind == MessageKind::ToUser && m_valueViews.size() >= 2) {
        // Taken out of the parse: a nested delivery parses again into the same vectors.
        const std::string sender(m_valueViews[0]);
        const std::string_view body = m_valueViews[1];
        const bool shown = m_windows.ForEachTalk(
            sender, [&](TalkWindow* w) { w->ShowIncomingMessage(sender, body); });
        if (!shown && !ended()) {
            // A message from someone without a window opens one; it stays registered
            // before the message is shown, so a nested delivery finds it.
            if (m_windows.talks().size() >= kMaxTalkWindows)
                m_view.TalkWindowRefused(sender, std::string(body));
            else if (TalkWindow* window = CreateTalk(sender, nullptr, OpenedBy::Message))
                window->ShowIncomingMessage(sender, body);
        }
    } else if (kind == MessageKind::ToRoom && m_valueViews.size() >= 3) {
        const std::string room(m_valueViews[0]);
        const std::string_view body = m_valueViews[1];
        const std::string sender(m_valueViews[2]);
        m_windows.ForEachRoom(room, [&](RoomWindow* w) { w->ShowIncomingMessage(sender, body); });
    }
    // Any other forward is ignored.
}

void ClientSession::OnRoomList(std::string_view value) {
    const std::vector<std::string> names = NonEmptyNames(value);
    m_view.SetRoomList(names);
    if (std::exchange(m_enterRoomsAgain, false))
        EnterRoomsAgain(NameSet(names));
    // Only an exact match keeps a window: a longer name or another letter case is
    // another room.
    for (RoomWindow* window : m_windows.RoomsMissingFrom(NameSet(names))) {
        if (!m_windows.Contains(window))
            continue;  // closed meanwhile by a window destroyed before it
        m_windows.Remove(window);
        m_view.DestroyRoomWindow(window);
    }
    SendRequest(request::AckRoomList());
}

void ClientSession::OnUserList(std::string_view value) {
    m_view.PlaySound(text::kNewUserSound);
    const std::vector<std::string> names = NonEmptyNames(value);
    m_view.SetUserList(names);
    for (TalkWindow* window : m_windows.TalksMissingFrom(NameSet(names))) {
        if (!m_windows.Contains(window))
            continue;
        m_windows.Remove(window);
        m_view.DestroyTalkWindow(window);
    }
    SendRequest(request::AckUserList());
}

void ClientSession::OnRoomMembers(std::string_view value) {
    ParseElements(value, m_tags, m_values);
    // A list whose pairs are not all complete is not applied; it is still acknowledged,
    // so that the server goes on with the chain.
    if (m_tags.size() == m_values.size() && m_values.size() % 2 == 0) {
        const std::vector<std::string> values = std::move(m_values);
        for (std::size_t i = 0; i + 1 < values.size(); i += 2) {
            const std::string& room = values[i];
            std::vector<std::string> names = NonEmptyNames(values[i + 1]);
            for (RoomWindow* window : m_windows.rooms())
                if (window->Room() == room)
                    window->SetMembers(names);
            m_roster.SetMembers(room, std::move(names));
        }
    }
    SendRequest(request::AckRoomMembers());
}

void ClientSession::OnUserInformation(std::string_view value) {
    ParseElements(value, m_tags, m_values);
    if (m_tags.size() != m_values.size() || m_values.size() % 3 != 0)
        return;  // incomplete triples: ignored
    const std::vector<std::string> values = std::move(m_values);
    for (std::size_t i = 0; i + 2 < values.size() && !Ending(); i += 3)
        m_view.UserInfoChanged(m_roster.SetUser(values[i], values[i + 1], values[i + 2]));
}

void ClientSession::OnBroadcastMessage(std::string_view value) {
    ParseElements(value, m_tags, m_values);
    if (m_values.size() < 2)
        return;
    const std::string sender = m_values[0];
    const std::string text = m_values[1];
    m_view.ShowBroadcast(sender, text);
}

void ClientSession::OnNicknameAck(std::string_view) {
    SendRequest(request::EditNickname(m_myNick));
}

void ClientSession::OnMailAck(std::string_view) {
    SendRequest(request::EditMail(m_myMail));
}

void ClientSession::OnRoomKilled(std::string_view value) {
    SendRequest(request::DestroyRoom(value));
}

// ---------------------------------------------------------------------------------------
// Commands

void ClientSession::OnLogin() {
    m_view.ControlsToMembers();
    auto problem = CheckAccountName(m_login.account);
    if (!problem)
        problem = CheckPassword(m_login.password);
    if (problem) {
        m_view.ShowMessage(*problem);
        return;
    }
    ConnectToServer();
}

void ClientSession::OnRegister(std::string request, std::string account, std::string password) {
    ConnectToServer();
    m_pendingRequest = std::move(request);
    m_login.account = std::move(account);
    m_login.password = std::move(password);
    m_view.MembersToControls();
}

bool ClientSession::OnNewRoom(const std::string& name) {
    if (!RefuseWhileReconnecting())
        return false;  // the name stays in its field
    if (name.empty()) {
        m_view.ShowMessage(text::kRoomNameEmpty);
        return false;
    }
    if (auto problem = CheckRoomName(name)) {
        m_view.ShowMessage(*problem);
        return false;
    }
    // One message per window of that name (the server may have repeated itself).
    if (m_windows.ForEachRoom(name,
                              [this](RoomWindow*) { m_view.ShowMessage(text::kRoomNameTaken); }))
        return false;
    // Registered before the server answers, so entering it from the list only shows it.
    if (RoomWindow* window = m_view.CreateRoomWindow(name))
        m_windows.AddRoom(window);
    SendRequest(request::CreateRoom(name));
    return true;
}

void ClientSession::OnEnterRoom(const std::optional<std::string>& selected) {
    if (!selected || selected->empty())
        return;
    // A copy: opening a window may change the selection the reference points into.
    const std::string room = *selected;  // NOLINT(performance-unnecessary-copy-initialization)
    if (m_windows.ForEachRoom(room, [](RoomWindow* w) { w->ShowWindow(); }))
        return;
    if (RoomWindow* window = m_view.CreateRoomWindow(room))
        m_windows.AddRoom(window);
    SendRequest(request::EnterRoom(room));
}

void ClientSession::OnDeleteRoom(const std::optional<std::string>& selected) {
    if (!selected) {
        m_view.ShowMessage(text::kNoRoomSelected);
        return;
    }
    // A copy: the windows asked below may change the selection the reference points into.
    const std::string room = *selected;  // NOLINT(performance-unnecessary-copy-initialization)
    m_windows.ForEachRoom(room, [&](RoomWindow* window) {
        // The owner is the first member in the server's order, whatever the member list
        // box shows at its top.
        const RoomRecord* record = m_roster.FindRoom(room);
        const bool owner =
            record && !record->members.empty() && record->members.front() == m_login.account;
        if (!owner) {
            m_view.ShowMessage(text::kOwnerOnly);
            return;
        }
        SendRequest(request::DestroyRoom(room));
        m_windows.Remove(window);
        m_view.DestroyRoomWindow(window);
    });
}

void ClientSession::OnOpenTalk(const std::optional<std::string>& selected) {
    if (!selected || selected->empty())
        return;
    ShowOrOpenTalk(*selected, nullptr);
}

bool ClientSession::OnBroadcast(const std::string& text) {
    if (!RefuseWhileReconnecting())
        return false;  // the text stays in its field
    if (auto problem = CheckBroadcast(text)) {
        m_view.ShowMessage(*problem);
        return false;
    }
    SendRequest(request::Broadcast(m_login.account, text));
    return true;
}

void ClientSession::BeginEditData() {
    if (const UserRecord* record = m_roster.FindUser(m_login.account)) {
        m_myNick = record->nickname;
        m_myMail = record->mail;
    }
}

bool ClientSession::FinishEditData(const AccountChanges& changes) {
    // The dialog may have been open when the connection went: the password kept for the
    // next login must not change unless the server hears of it.
    if (!RefuseWhileReconnecting())
        return false;
    std::optional<std::string_view> problem;
    if (changes.password)
        problem = CheckPassword(*changes.password);
    if (!problem && changes.nickname)
        problem = CheckNickname(*changes.nickname);
    if (!problem && changes.mail)
        problem = CheckMail(*changes.mail);
    if (problem) {
        m_view.ShowMessage(*problem);
        return false;
    }
    if (changes.password)
        m_login.password = *changes.password;
    if (changes.nickname)
        m_myNick = *changes.nickname;
    if (changes.mail)
        m_myMail = *changes.mail;
    // Always sent; the nickname and e-mail follow when the server acknowledges.
    SendRequest(request::EditPassword(m_login.password));
    return true;
}

void ClientSession::End(std::optional<EndReason> reason) {
    if (ended())
        return;
    BeginEnding();
    // Not over a connection already known to be lost: the logout would only fail.
    if (m_state == State::EndingLoggedIn && m_connection.state() != ServerConnection::State::Lost)
        SendRequest(request::Logout());
    m_state = m_state == State::EndingLoggedIn ? State::EndedLoggedIn : State::EndedOffline;
    m_connection.Flush();
    if (reason)
        m_view.SessionEnded(*reason);
}

void ClientSession::OnExit(EndReason reason) {
    End(reason);
}

void ClientSession::OnClosedFromFrame() {
    End(std::nullopt);
}

// ---------------------------------------------------------------------------------------
// Conversation windows

void ClientSession::LeaveRoom(RoomWindow* window) {
    // A lost connection has left every room already; the window is simply not entered again.
    if (m_state != State::Reconnecting)
        SendRequest(request::LeaveRoom(window->Room()));
    m_windows.Remove(window);
    m_view.DestroyRoomWindow(window);
}

void ClientSession::OpenTalkFromRoom(const std::string& peer, RoomWindow* room) {
    ShowOrOpenTalk(peer, room);
}

void ClientSession::ShowOrOpenTalk(const std::string& peer, RoomWindow* parentRoom) {
    if (!m_windows.ForEachTalk(peer, [](TalkWindow* w) { w->ShowWindow(); }))
        CreateTalk(peer, parentRoom, OpenedBy::User);
}

void ClientSession::TalkWindowGone(TalkWindow* window) {
    m_windows.Remove(window);
}

void ClientSession::RoomWindowGone(RoomWindow* window) {
    m_windows.Remove(window);
}

TalkWindow* ClientSession::CreateTalk(const std::string& peer, RoomWindow* parentRoom,
                                      OpenedBy openedBy) {
    TalkWindow* window = m_view.CreateTalkWindow(peer, parentRoom, openedBy);
    if (window)
        m_windows.AddTalk(window);
    return window;
}

}  // namespace chat
