#include "ClientSession.h"

#include "Protocol.h"
#include "Texts.h"

#include <QElapsedTimer>
#include <QHostAddress>

#include <algorithm>
#include <array>
#include <charconv>
#include <unordered_set>
#include <utility>

namespace chat {

namespace {

// Bytes of the server's that are read ahead of the messages being handled, and the piece
// of them the framer takes at a time.
constexpr qint64 kReadAhead = qint64{1} << 20;
constexpr std::size_t kReadPiece = std::size_t{64} << 10;

std::vector<std::string> NonEmptyNames(std::string_view value) {
    std::vector<std::string> names;
    SplitNames(value, names);
    std::erase_if(names, [](const std::string& n) { return n.empty(); });
    return names;
}

// The names of a list, for lookups that must not walk the whole list per window.
std::unordered_set<std::string_view> NameSet(const std::vector<std::string>& names) {
    return {names.begin(), names.end()};
}

bool HasAny(std::string_view text, std::string_view bytes) {
    return text.find_first_of(bytes) != std::string_view::npos;
}

template <typename T>
void Erase(std::vector<T*>& list, T* item) {
    std::erase(list, item);
}

const std::string& NameOf(const RoomWindow* window) { return window->Room(); }
const std::string& NameOf(const TalkWindow* window) { return window->Peer(); }

// Runs `action` on every registered window of `windows` named `name` (one, unless the
// server repeated itself) and tells whether there was any. It walks a copy, because the
// action may open or close windows; a window closed on the way fails the registration
// check before its name is read.
template <typename Window, typename Registered, typename Action>
bool ForEachNamed(const std::vector<Window*>& windows, const std::string& name,
                  Registered isRegistered, Action action) {
    bool any = false;
    for (Window* window : std::vector(windows)) {
        if (isRegistered(window) && NameOf(window) == name) {
            action(window);
            any = true;
        }
    }
    return any;
}

}  // namespace

std::optional<std::string_view> CheckRoomName(std::string_view name) {
    return HasAny(name, "<>;") ? std::optional(text::kBadRoomName) : std::nullopt;
}
std::optional<std::string_view> CheckAccountName(std::string_view name) {
    return HasAny(name, "<>;") ? std::optional(text::kBadAccount) : std::nullopt;
}
std::optional<std::string_view> CheckPassword(std::string_view password) {
    return HasAny(password, "<>") ? std::optional(text::kBadPassword) : std::nullopt;
}
std::optional<std::string_view> CheckNickname(std::string_view nickname) {
    return HasAny(nickname, "<>") ? std::optional(text::kBadNickname) : std::nullopt;
}
std::optional<std::string_view> CheckMail(std::string_view mail) {
    return HasAny(mail, "<>") ? std::optional(text::kBadMail) : std::nullopt;
}
std::optional<std::string_view> CheckBroadcast(std::string_view text) {
    return HasAny(text, "<>") ? std::optional(text::kBadBroadcast) : std::nullopt;
}

bool IsDottedIPv4(std::string_view address) {
    int parts = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = address.find('.', start);
        const std::string_view part = address.substr(start, dot == std::string_view::npos
                                                                ? std::string_view::npos
                                                                : dot - start);
        if (part.empty() || part.size() > 3)
            return false;
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (ec != std::errc() || end != part.data() + part.size() || value > 255)
            return false;
        ++parts;
        if (dot == std::string_view::npos)
            return parts == 4;
        start = dot + 1;
    }
}

std::string BroadcastHeaderLine(std::string_view sender) {
    std::string line(sender);
    line.append(sender == text::kServerName ? text::kServerNotice : text::kUserBroadcast);
    line.push_back('\n');
    return line;
}

std::string BroadcastTextLine(std::string_view text) {
    std::string line = "    ";
    line.append(text);
    line.push_back('\n');
    return line;
}

ClientSession::ClientSession(SessionView& view, QObject* parent) : QObject(parent), m_view(view) {
    m_nextSlice.setSingleShot(true);
    m_nextSlice.setInterval(0);
    connect(&m_nextSlice, &QTimer::timeout, this, &ClientSession::HandleSlice);
}

ClientSession::~ClientSession() { CloseSocket(); }

// ---------------------------------------------------------------------------------------
// Connection

void ClientSession::ConnectToServer() {
    m_view.ControlsToMembers();
    if (!IsDottedIPv4(m_serverAddress)) {
        m_view.ShowMessage(text::kConnectFailed);
        m_view.ConnectionLost();
        return;
    }
    CloseSocket();  // a second login never leaves the first connection open
    m_framer.Reset();
    m_connected = false;
    m_connectionLost = false;
    m_hungUp = false;
    m_freshRead = true;
    m_socket = new QTcpSocket(this);
    QTcpSocket* socket = m_socket;
    // What waits to be handled stays bounded: once this much has been read ahead, the
    // rest stays with the operating system, which slows the server down.
    socket->setReadBufferSize(kReadAhead);
    connect(socket, &QTcpSocket::connected, this, [this, socket] {
        m_connected = true;
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    });
    connect(socket, &QTcpSocket::readyRead, this, &ClientSession::OnReadyRead);
    connect(socket, &QTcpSocket::errorOccurred, this, &ClientSession::OnSocketError);
    connect(socket, &QTcpSocket::disconnected, this, &ClientSession::OnDisconnected);
    socket->connectToHost(QHostAddress(QString::fromLatin1(m_serverAddress.data(),
                                                           qsizetype(m_serverAddress.size()))),
                          m_port);
}

void ClientSession::CloseSocket() {
    m_nextSlice.stop();
    if (!m_socket)
        return;
    QTcpSocket* socket = m_socket;
    m_socket = nullptr;
    m_connected = false;
    disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    socket->deleteLater();
}

void ClientSession::SendRequest(std::string request) {
    const bool open = m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
    const qint64 written = open ? m_socket->write(request.data(), qint64(request.size())) : -1;
    if (written == qint64(request.size()))
        return;  // queued whole; Qt writes it out in order
    m_view.ShowMessage(text::kSendFailed);
    CloseSocket();
    m_connectionLost = true;
    m_view.ConnectionLost();
}

void ClientSession::Send(std::string request) {
    m_sendBuffer = std::move(request);
    SendRequest(m_sendBuffer);
}

void ClientSession::Flush(int msecs) {
    if (!m_socket)
        return;
    m_socket->flush();
    while (m_socket && m_socket->bytesToWrite() > 0 && m_socket->waitForBytesWritten(msecs)) {
    }
}

void ClientSession::OnReadyRead() {
    m_freshRead = true;
    HandleSlice();
}

void ClientSession::OnSocketError(QAbstractSocket::SocketError error) {
    if (m_ended || m_ending)
        return;
    if (error == QAbstractSocket::RemoteHostClosedError)
        return;  // the disconnected signal follows
    if (!m_connected) {
        // The connect itself failed (refused, unreachable, timed out).
        CloseSocket();
        m_connectionLost = true;
        m_view.ShowMessage(error == QAbstractSocket::SocketResourceError ? text::kSystemError
                                                                          : text::kConnectFailed);
        m_view.ConnectionLost();
        return;
    }
    CloseSocket();
    m_connectionLost = true;
    m_view.ShowMessage(text::kReceiveFailed);
    m_view.ConnectionLost();
}

void ClientSession::OnDisconnected() {
    if (m_ended || m_ending)
        return;
    // What the server sent before it hung up is still shown, in order; the end comes
    // after the last of it.
    m_hungUp = true;
    HandleSlice();
}

void ClientSession::ServerHungUp() {
    // The server hung up without "Server Logout.": nothing more can arrive, and a logout
    // would only fail.
    CloseSocket();
    m_connectionLost = true;
    FatalError();
}

bool ClientSession::HasBacklog() const {
    return m_nextSlice.isActive() || (m_socket && m_socket->bytesAvailable() > 0);
}

bool ClientSession::FeedFromSocket() {
    if (!m_socket || m_socket->bytesAvailable() <= 0)
        return false;
    // Small pieces: a slice that ends early leaves the rest with the socket, and an
    // unfinished message grows at most to the byte that takes it over the framer's cap.
    const std::size_t pending = std::min(m_framer.pendingBytes(), StreamFramer::kMaxPending);
    const qint64 room = qint64(std::min(kReadPiece, StreamFramer::kMaxPending + 1 - pending));
    const QByteArray bytes = m_socket->read(std::min(room, m_socket->bytesAvailable()));
    m_framer.Append(std::string_view(bytes.constData(), std::size_t(bytes.size())),
                    !std::exchange(m_freshRead, false));
    return true;
}

void ClientSession::HandleSlice() {
    if (m_draining || m_ended || m_ending)
        return;  // a nested event loop: the slice that runs it goes on afterwards
    m_draining = true;
    QElapsedTimer clock;
    clock.start();
    std::size_t handled = 0;
    bool more = false;
    while (!m_ended && !m_ending) {
        std::string_view next;
        if (m_framer.Next(next)) {
            const std::string message(next);  // a nested read may move the framer's buffer
            Dispatch(message);
            ++handled;
            if ((m_sliceLimits.messages > 0 && handled >= m_sliceLimits.messages) ||
                clock.elapsed() >= m_sliceLimits.milliseconds) {
                more = true;
                break;
            }
            continue;
        }
        if (m_framer.error() != StreamFramer::Error::None || !FeedFromSocket())
            break;
    }
    m_draining = false;
    if (m_ended || m_ending)
        return;
    if (m_framer.error() != StreamFramer::Error::None) {
        FatalError();
        return;
    }
    if (more) {
        m_nextSlice.start();
        return;
    }
    if (m_hungUp)
        ServerHungUp();
}

void ClientSession::Receive(std::string_view bytes) {
    // One read may bring many megabytes. It goes to the framer in slices that let an
    // unfinished message grow at most to the byte that takes it over the framer's cap
    // (which is the error), so no more than that is ever held of it.
    bool sameRead = false;
    while (!bytes.empty() && !m_ended && !m_ending &&
           m_framer.error() == StreamFramer::Error::None) {
        const std::size_t pending = std::min(m_framer.pendingBytes(), StreamFramer::kMaxPending);
        const std::size_t slice = std::min(bytes.size(), StreamFramer::kMaxPending + 1 - pending);
        m_framer.Append(bytes.substr(0, slice), std::exchange(sameRead, true));
        bytes.remove_prefix(slice);
        DrainFramer();
    }
}

void ClientSession::DrainFramer() {
    if (m_draining)
        return;  // the outer loop goes on with what was just appended
    m_draining = true;
    std::string_view next;
    while (!m_ended && !m_ending && m_framer.Next(next)) {
        const std::string message(next);  // a nested read may move the framer's buffer
        Dispatch(message);
    }
    m_draining = false;
    if (!m_ended && !m_ending && m_framer.error() != StreamFramer::Error::None)
        FatalError();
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
    if (m_ended || m_ending)
        return;
    // A zero byte ends the text, as it always has for this protocol.
    text = text.substr(0, text.find('\0'));
    ParseElements(text, m_tags, m_values);
    if (m_tags.empty()) {
        FatalError();
        return;
    }
    if (m_values.empty())
        return;  // the first element never closed: nothing to act on
    const std::string tag = std::move(m_tags.front());
    const std::string value = std::move(m_values.front());
    (this->*HandlerFor(int(ClassifyMessage(tag, value))))(value);
}

void ClientSession::FatalError() {
    m_ending = true;
    m_view.ShowMessage(text::kFatalError);
    OnExit(EndReason::ProtocolError);
}

void ClientSession::OnGreeting(const std::string&) {
    if (!m_pendingRequest.empty()) {
        Send(m_pendingRequest);
        return;
    }
    m_view.ControlsToMembers();
    auto problem = CheckAccountName(m_account);
    if (!problem)
        problem = CheckPassword(m_password);
    if (problem) {
        CloseSocket();
        m_view.ShowMessage(*problem);
        return;
    }
    Send(request::Login(m_account, m_password));
}

void ClientSession::OnLoginAccepted(const std::string&) {
    m_loggedIn = true;
    m_view.LoginAccepted();
}

void ClientSession::OnLoginRefused(const std::string&) {
    m_ending = true;
    m_view.ShowMessage(text::kLoginFailed);
    OnExit(EndReason::LoginRefused);
}

void ClientSession::OnServerClosing(const std::string&) {
    m_ending = true;
    m_view.ShowMessage(text::kServerClosed);
    OnExit(EndReason::ServerClosing);
}

void ClientSession::OnKilled(const std::string&) {
    m_ending = true;
    m_view.ShowMessage(text::kKilled);
    OnExit(EndReason::Killed);
}

void ClientSession::OnUnrecognised(const std::string&) { FatalError(); }

void ClientSession::OnForward(const std::string& value) {
    ParseElements(value, m_tags, m_values);
    if (m_values.empty())
        return;
    const MessageKind kind = ClassifyMessage(m_tags.front(), m_values.front());
    if (kind == MessageKind::ToUser && m_values.size() >= 2) {
        const std::string sender = m_values[0];
        const std::string body = m_values[1];
        const bool shown = ForEachNamed(
            m_openTalks, sender, [this](auto* w) { return IsRegistered(w); },
            [&](TalkWindow* w) { w->ShowIncomingMessage(sender, body); });
        if (!shown && !m_ended) {
            // A message from someone without a window opens one; it stays registered
            // before the message is shown, so a nested delivery finds it.
            if (m_openTalks.size() >= kMaxTalkWindows)
                m_view.TalkWindowRefused(sender, body);
            else if (TalkWindow* window = CreateTalk(sender, nullptr, OpenedBy::Message))
                window->ShowIncomingMessage(sender, body);
        }
    } else if (kind == MessageKind::ToRoom && m_values.size() >= 3) {
        const std::string room = m_values[0];
        const std::string body = m_values[1];
        const std::string sender = m_values[2];
        ForEachNamed(m_openRooms, room, [this](auto* w) { return IsRegistered(w); },
                     [&](RoomWindow* w) { w->ShowIncomingMessage(sender, body); });
    }
    // Any other forward is ignored.
}

void ClientSession::OnRoomList(const std::string& value) {
    const std::vector<std::string> names = NonEmptyNames(value);
    m_view.SetRoomList(names);
    const auto listed = NameSet(names);
    // Only an exact match keeps a window: a longer name or another letter case is
    // another room. A window opened here a moment ago is spared by the first list that
    // lacks it, which may have left the server before our request arrived there; the
    // server sends its next list only after our acknowledgement of this one, so that one
    // has seen the request.
    for (RoomWindow* window : std::vector(m_openRooms)) {
        if (!IsRegistered(window))
            continue;
        const bool awaited = std::find(m_roomsAwaitingList.begin(), m_roomsAwaitingList.end(),
                                       window) != m_roomsAwaitingList.end();
        Erase(m_roomsAwaitingList, window);
        if (!listed.contains(window->Room()) && !awaited) {
            Erase(m_openRooms, window);
            m_view.DestroyRoomWindow(window);
        }
    }
    Send(request::AckRoomList());
}

void ClientSession::OnUserList(const std::string& value) {
    m_view.PlaySound(text::kNewUserSound);
    const std::vector<std::string> names = NonEmptyNames(value);
    m_view.SetUserList(names);
    const auto listed = NameSet(names);
    for (TalkWindow* window : std::vector(m_openTalks)) {
        if (IsRegistered(window) && !listed.contains(window->Peer())) {
            Erase(m_openTalks, window);
            m_view.DestroyTalkWindow(window);
        }
    }
    Send(request::AckUserList());
}

void ClientSession::OnRoomMembers(const std::string& value) {
    ParseElements(value, m_tags, m_values);
    // A list whose pairs are not all complete is not applied; it is still acknowledged,
    // so that the server goes on with the chain.
    if (m_tags.size() == m_values.size() && m_values.size() % 2 == 0) {
        const std::vector<std::string> values = std::move(m_values);
        for (std::size_t i = 0; i + 1 < values.size(); i += 2) {
            const std::string& room = values[i];
            std::vector<std::string> names = NonEmptyNames(values[i + 1]);
            for (RoomWindow* window : m_openRooms)
                if (window->Room() == room)
                    window->SetMembers(names);
            const auto [at, added] = m_roomIndex.try_emplace(room, m_roomRecords.size());
            if (added)
                m_roomRecords.push_back({room, std::move(names)});
            else
                m_roomRecords[at->second].members = std::move(names);
        }
    }
    Send(request::AckRoomMembers());
}

void ClientSession::OnUserInformation(const std::string& value) {
    ParseElements(value, m_tags, m_values);
    if (m_tags.size() != m_values.size() || m_values.size() % 3 != 0)
        return;  // incomplete triples: ignored
    for (std::size_t i = 0; i + 2 < m_values.size(); i += 3) {
        const std::string& account = m_values[i];
        const auto [at, added] = m_userIndex.try_emplace(account, m_userRecords.size());
        if (added)
            m_userRecords.push_back({account, m_values[i + 1], m_values[i + 2]});
        UserRecord& record = m_userRecords[at->second];
        if (!added) {
            record.nickname = m_values[i + 1];
            record.mail = m_values[i + 2];
        }
        m_view.UserInfoChanged(record);
    }
}

void ClientSession::OnBroadcastMessage(const std::string& value) {
    ParseElements(value, m_tags, m_values);
    if (m_values.size() < 2)
        return;
    const std::string sender = m_values[0];
    const std::string text = m_values[1];
    m_view.ShowBroadcast(sender, text);
}

void ClientSession::OnNicknameAck(const std::string&) { Send(request::EditNickname(m_myNick)); }

void ClientSession::OnMailAck(const std::string&) { Send(request::EditMail(m_myMail)); }

void ClientSession::OnRoomKilled(const std::string& value) { Send(request::DestroyRoom(value)); }

// ---------------------------------------------------------------------------------------
// Commands

void ClientSession::OnLogin() {
    m_view.ControlsToMembers();
    if (auto problem = CheckAccountName(m_account)) {
        m_view.ShowMessage(*problem);
        return;
    }
    if (auto problem = CheckPassword(m_password)) {
        m_view.ShowMessage(*problem);
        return;
    }
    ConnectToServer();
}

void ClientSession::OnRegister(std::string request, std::string account, std::string password) {
    ConnectToServer();
    m_pendingRequest = std::move(request);
    m_account = std::move(account);
    m_password = std::move(password);
    m_view.MembersToControls();
}

bool ClientSession::OnNewRoom(const std::string& name) {
    if (name.empty()) {
        m_view.ShowMessage(text::kRoomNameEmpty);
        return false;
    }
    if (auto problem = CheckRoomName(name)) {
        m_view.ShowMessage(*problem);
        return false;
    }
    bool taken = false;
    for (RoomWindow* window : std::vector(m_openRooms)) {
        if (window->Room() == name) {
            m_view.ShowMessage(text::kRoomNameTaken);
            taken = true;
        }
    }
    if (taken)
        return false;
    // Registered before the server answers, so entering it from the list only shows it.
    if (RoomWindow* window = m_view.CreateRoomWindow(name)) {
        m_openRooms.push_back(window);
        m_roomsAwaitingList.push_back(window);
    }
    Send(request::CreateRoom(name));
    return true;
}

void ClientSession::OnEnterRoom(const std::optional<std::string>& selected) {
    if (!selected || selected->empty())
        return;
    const std::string room = *selected;
    if (ForEachNamed(m_openRooms, room, [this](auto* w) { return IsRegistered(w); },
                     [](RoomWindow* w) { w->ShowWindow(); }))
        return;
    if (RoomWindow* window = m_view.CreateRoomWindow(room)) {
        m_openRooms.push_back(window);
        m_roomsAwaitingList.push_back(window);
    }
    Send(request::EnterRoom(room));
}

void ClientSession::OnDeleteRoom(const std::optional<std::string>& selected) {
    if (!selected) {
        m_view.ShowMessage(text::kNoRoomSelected);
        return;
    }
    const std::string room = *selected;
    for (RoomWindow* window : std::vector(m_openRooms)) {
        if (!IsRegistered(window) || window->Room() != room)
            continue;
        // The owner is the first member in the server's order, whatever the member list
        // box shows at its top.
        const RoomRecord* record = FindRoomRecord(room);
        const bool owner = record && !record->members.empty() &&
                           record->members.front() == m_account;
        if (!owner) {
            m_view.ShowMessage(text::kOwnerOnly);
            continue;
        }
        Send(request::DestroyRoom(room));
        Erase(m_openRooms, window);
        Erase(m_roomsAwaitingList, window);
        m_view.DestroyRoomWindow(window);
    }
}

void ClientSession::OnOpenTalk(const std::optional<std::string>& selected) {
    if (!selected || selected->empty())
        return;
    OpenTalkFromRoom(*selected, nullptr);
}

bool ClientSession::OnBroadcast(const std::string& text) {
    if (auto problem = CheckBroadcast(text)) {
        m_view.ShowMessage(*problem);
        return false;
    }
    Send(request::Broadcast(m_account, text));
    return true;
}

void ClientSession::BeginEditData() {
    if (const UserRecord* record = FindUserRecord(m_account)) {
        m_myNick = record->nickname;
        m_myMail = record->mail;
    }
}

bool ClientSession::FinishEditData(const AccountChanges& changes) {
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
        m_password = *changes.password;
    if (changes.nickname)
        m_myNick = *changes.nickname;
    if (changes.mail)
        m_myMail = *changes.mail;
    // Always sent; the nickname and e-mail follow when the server acknowledges.
    Send(request::EditPassword(m_password));
    return true;
}

void ClientSession::OnExit(EndReason reason) {
    if (m_ended)
        return;
    m_ending = true;
    if (m_loggedIn && !m_logoutSent && !m_connectionLost) {
        m_logoutSent = true;
        Send(request::Logout());
    }
    m_ended = true;
    Flush();
    m_view.SessionEnded(reason);
}

void ClientSession::OnClosedFromFrame() {
    if (m_ended)
        return;
    m_ending = true;
    if (m_loggedIn && !m_logoutSent && !m_connectionLost) {
        m_logoutSent = true;
        SendRequest(request::Logout());
    }
    m_ended = true;
    Flush();
}

// ---------------------------------------------------------------------------------------
// Conversation windows

void ClientSession::LeaveRoom(RoomWindow* window) {
    SendRequest(request::LeaveRoom(window->Room()));
    Erase(m_openRooms, window);
    Erase(m_roomsAwaitingList, window);
    m_view.DestroyRoomWindow(window);
}

void ClientSession::OpenTalkFromRoom(const std::string& peer, RoomWindow* room) {
    if (!ForEachNamed(m_openTalks, peer, [this](auto* w) { return IsRegistered(w); },
                      [](TalkWindow* w) { w->ShowWindow(); }))
        CreateTalk(peer, room, OpenedBy::User);
}

void ClientSession::TalkWindowGone(TalkWindow* window) { Erase(m_openTalks, window); }

void ClientSession::RoomWindowGone(RoomWindow* window) {
    Erase(m_openRooms, window);
    Erase(m_roomsAwaitingList, window);
}

TalkWindow* ClientSession::CreateTalk(const std::string& peer, RoomWindow* parentRoom,
                                      OpenedBy openedBy) {
    TalkWindow* window = m_view.CreateTalkWindow(peer, parentRoom, openedBy);
    if (window)
        m_openTalks.push_back(window);
    return window;
}

bool ClientSession::IsRegistered(RoomWindow* window) const {
    return std::find(m_openRooms.begin(), m_openRooms.end(), window) != m_openRooms.end();
}

bool ClientSession::IsRegistered(TalkWindow* window) const {
    return std::find(m_openTalks.begin(), m_openTalks.end(), window) != m_openTalks.end();
}

const RoomRecord* ClientSession::FindRoomRecord(std::string_view room) const {
    const auto at = m_roomIndex.find(room);
    return at == m_roomIndex.end() ? nullptr : &m_roomRecords[at->second];
}

const UserRecord* ClientSession::FindUserRecord(std::string_view name) const {
    const auto at = m_userIndex.find(name);
    return at == m_userIndex.end() ? nullptr : &m_userRecords[at->second];
}

}  // namespace chat
