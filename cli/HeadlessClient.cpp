/*
 * Runs a chat session without a display: ClientSession calls back into HeadlessClient and its
 * printing room and talk windows, and each event becomes one JSON line. Input lines wait in a
 * queue until the session is ready, when the list chain after a login ends with a user-information
 * message or a 2 s fallback runs out, and are then parsed and executed. A session that has logged
 * in once and loses its connection is dropped, and a new one logs in after a random delay and
 * enters its rooms again. Finish emits the closing event and the finished signal once.
 */
#include "HeadlessClient.h"

#include "Big5.h"
#include "Checks.h"
#include "JsonLine.h"
#include "MessageText.h"
#include "Protocol.h"
#include "Texts.h"

#include <algorithm>

namespace chat::cli {

namespace {

// Big5 names to UTF-8 for the JSON output, in the same order.
std::vector<std::string> ToUtf8(const std::vector<std::string>& big5Names) {
    std::vector<std::string> out;
    out.reserve(big5Names.size());
    for (const std::string& name : big5Names)
        out.push_back(big5::ToUtf8(name));
    return out;
}

bool Contains(const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

// How long the first lists may take after the login before commands run anyway.
constexpr int kReadyFallbackMs = 2000;

}  // namespace

// A room window that prints: incoming messages and member lists become room-message and members
// events, with names converted from Big5.
class HeadlessClient::HeadlessRoom : public RoomWindow {
public:
    HeadlessRoom(HeadlessClient& client, std::string room)
        : m_client(client), m_room(std::move(room)) {}
    const std::string& Room() const override { return m_room; }
    void ShowIncomingMessage(const std::string& sender, std::string_view body) override {
        const MessageText message = ReadMessageBody(body);
        m_client.Emit(JsonLine()
                          .Add("event", "room-message")
                          .Add("room", big5::ToUtf8(m_room))
                          .Add("from", big5::ToUtf8(sender))
                          .Add("text", message.utf8Text)
                          .Add("pictures", message.pictures)
                          .Finish());
    }
    void SetMembers(const std::vector<std::string>& names) override {
        m_client.Emit(JsonLine()
                          .Add("event", "members")
                          .Add("room", big5::ToUtf8(m_room))
                          .Add("names", ToUtf8(names))
                          .Finish());
    }
    void ShowWindow() override {}

private:
    HeadlessClient& m_client;
    std::string m_room;
};

// A talk window that is only its peer's name; its messages print as private-message events.
class HeadlessClient::HeadlessTalk : public TalkWindow {
public:
    HeadlessTalk(HeadlessClient& client, std::string peer)
        : m_client(client), m_peer(std::move(peer)) {}
    const std::string& Peer() const override { return m_peer; }
    void ShowIncomingMessage(const std::string& sender, std::string_view body) override {
        m_client.EmitPrivateMessage(sender, body);
    }
    void ShowWindow() override {}

private:
    HeadlessClient& m_client;
    std::string m_peer;
};

HeadlessClient::HeadlessClient(Options options, Output output, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_output(std::move(output)),
      m_session(std::make_unique<ClientSession>(*this)) {
    m_readyFallback.setSingleShot(true);
    m_readyFallback.setInterval(kReadyFallbackMs);
    // Lets queued commands run when the user-information message that ends the list chain does not
    // come within 2 s.
    connect(&m_readyFallback, &QTimer::timeout, this, &HeadlessClient::BecomeReady);
    m_loginTimeout.setSingleShot(true);
    // On a login timeout the client tries again if it may, else exits with the connection code.
    connect(&m_loginTimeout, &QTimer::timeout, this, [this] {
        Error("no login within " + std::to_string(m_options.loginTimeoutSeconds) + " s");
        if (!ReconnectInstead())
            Finish(kExitConnection, "timeout");
    });
    m_reconnectTimer.setSingleShot(true);
    connect(&m_reconnectTimer, &QTimer::timeout, this, &HeadlessClient::Reconnect);
}

HeadlessClient::~HeadlessClient() = default;

bool HeadlessClient::Start() {
    std::string account, password, nickname, mail;
    // Every option must convert to Big5 before any check; ToBig5 reports a failure, and the client
    // ends with the usage code.
    if (!ToBig5(m_options.account, account) || !ToBig5(m_options.password, password) ||
        !ToBig5(m_options.nickname, nickname) || !ToBig5(m_options.mail, mail)) {
        Finish(kExitUsage, "bad-options");
        return false;
    }
    std::optional<std::string_view> problem = CheckAccountName(account);
    if (!problem)
        problem = CheckPassword(password);
    if (!problem && m_options.registerAccount)
        problem = CheckNickname(nickname) ? CheckNickname(nickname) : CheckMail(mail);
    if (problem) {
        ShowMessage(*problem);
        Finish(kExitUsage, "bad-options");
        return false;
    }
    // A timeout of 0 or less means no limit.
    if (m_options.loginTimeoutSeconds > 0)
        m_loginTimeout.start(m_options.loginTimeoutSeconds * 1000);
    // Kept for Reconnect, which logs in again with the same data.
    m_login = {m_options.server, account, password, m_options.port};
    m_session->SetLogin(m_login);
    m_session->SetTls(m_options.tls);
    if (m_options.registerAccount)
        m_session->OnRegister(request::Registration(account, password, nickname, mail), account,
                              password);
    else
        m_session->OnLogin();
    // False if Finish ran during the calls above.
    return !m_finished;
}

void HeadlessClient::HandleLine(std::string_view utf8Line) {
    if (m_finished)
        return;
    // Lines that come before readiness are queued in order and run by BecomeReady.
    if (!m_ready) {
        // While reconnecting, /quit cannot wait for a server that may not come back.
        if (m_reconnecting) {
            const ParseResult parsed = ParseCommand(utf8Line);
            // Only /quit is acted on while reconnecting; it ends the client at once.
            if (parsed.command && parsed.command->kind == Command::Kind::Quit)
                return Finish(kExitOk, "quit");
        }
        m_waiting.emplace_back(utf8Line);
        return;
    }
    // A bad line is reported and skipped; a blank one does nothing.
    const ParseResult parsed = ParseCommand(utf8Line);
    if (!parsed.error.empty())
        Error(parsed.error);
    else if (parsed.command)
        Execute(*parsed.command);
}

void HeadlessClient::EndOfInput() {
    m_inputEnded = true;
    // While reconnecting with nothing queued there is no logged-in session to end, so the client
    // finishes now; with lines queued, BecomeReady runs them and then exits because m_inputEnded
    // is set.
    if (m_reconnecting && m_waiting.empty())
        return Finish(kExitOk, "end-of-input");
    if (m_ready && !m_finished)
        m_session->OnExit();
}

void HeadlessClient::Terminate() {
    if (m_finished)
        return;
    m_terminated = true;
    // During reconnection there is no logged-in session to end, so the client finishes at once
    // with the reason signal.
    if (m_reconnecting)
        return Finish(kExitOk, "signal");
    m_session->OnExit();
}

void HeadlessClient::BecomeReady() {
    // Runs once per login: a second call, from the timer or from the queued call of
    // UserInfoChanged, does nothing.
    if (m_ready || m_finished)
        return;
    m_ready = true;
    m_readyFallback.stop();
    // Rooms held before a lost connection are taken up again before the queued lines run.
    EnterRoomsAgain();
    while (!m_waiting.empty() && !m_finished) {
        const std::string line = std::move(m_waiting.front());
        m_waiting.pop_front();
        // HandleLine now executes each line since m_ready is set; the loop stops once a line has
        // finished the client.
        HandleLine(line);
    }
    // Input that ended while waiting ends the session once the queue is done.
    if (m_inputEnded && !m_finished)
        m_session->OnExit();
}

bool HeadlessClient::ToBig5(const std::string& utf8, std::string& big5) {
    if (big5::FromUtf8(utf8, big5))
        return true;
    ShowMessage(text::kNotBig5);
    return false;
}

void HeadlessClient::Execute(const Command& command) {
    using Kind = Command::Kind;
    std::string name;
    // Names are compared and sent in Big5; one that cannot be converted stops the command after
    // ToBig5's error.
    if (!command.name.empty() && !ToBig5(command.name, name))
        return;
    const auto findRoom = [&]() -> RoomWindow* {
        for (RoomWindow* window : m_session->windows().rooms())
            if (window->Room() == name)
                return window;
        return nullptr;
    };
    switch (command.kind) {
    case Kind::Enter:
        // Only rooms of the last room list can be entered; /create makes new ones.
        if (!Contains(m_roomList, name))
            return Error("no such room: " + command.name);
        m_session->OnEnterRoom(name);
        break;
    case Kind::Create:
        m_session->OnNewRoom(name);
        break;
    case Kind::Leave:
        if (RoomWindow* window = findRoom())
            m_session->LeaveRoom(window);
        else
            Error("not in room: " + command.name);
        break;
    case Kind::Delete:
        // An unknown name is passed on as none, leaving the answer to the session.
        m_session->OnDeleteRoom(Contains(m_roomList, name) ? std::optional(name) : std::nullopt);
        break;
    case Kind::Say:
        if (!findRoom())
            return Error("not in room: " + command.name);
        // /say needs the room's window, that is, being in the room.
        m_session->SendRequest(request::ForwardToRoom(name, BodyFromPlainText(command.text)));
        break;
    case Kind::Msg: {
        const auto& talks = m_session->windows().talks();
        const bool open = std::any_of(talks.begin(), talks.end(),
                                      [&](TalkWindow* w) { return w->Peer() == name; });
        // A talk is opened first when none exists with that user, who must then be on the user
        // list.
        if (!open) {
            if (!Contains(m_userList, name))
                return Error("no such user: " + command.name);
            m_session->OnOpenTalk(name);
        }
        m_session->SendRequest(request::ForwardToUser(name, BodyFromPlainText(command.text)));
        break;
    }
    case Kind::Broadcast: {
        std::string text;
        if (ToBig5(command.text, text))
            m_session->OnBroadcast(text);
        break;
    }
    case Kind::Edit: {
        AccountChanges changes;
        // Each given field must convert; one failure drops the whole edit.
        if (command.password && !ToBig5(*command.password, changes.password.emplace()))
            return;
        if (command.nickname && !ToBig5(*command.nickname, changes.nickname.emplace()))
            return;
        if (command.mail && !ToBig5(*command.mail, changes.mail.emplace()))
            return;
        m_session->BeginEditData();
        m_session->FinishEditData(changes);
        break;
    }
    case Kind::Quit:
        // Marks an explicit quit, so SessionEnded reports quit rather than end-of-input and
        // ReconnectInstead refuses.
        m_quitCommand = true;
        m_session->OnExit();
        break;
    }
}

void HeadlessClient::Error(std::string_view utf8Message) {
    Emit(JsonLine().Add("event", "error").Add("message", utf8Message).Finish());
}

void HeadlessClient::ShowMessage(std::string_view text) {
    Error(big5::ToUtf8(text));
}

void HeadlessClient::LoginAccepted() {
    m_loginTimeout.stop();
    m_loggedInOnce = true;
    m_reconnecting = false;
    // A successful login starts the reconnect delays over from the first attempt.
    m_attempt = 0;
    Emit(JsonLine().Add("event", "login").Add("ok", true).Finish());
    // From here the lists are awaited for at most 2 s.
    m_readyFallback.start();
}

void HeadlessClient::SetRoomList(const std::vector<std::string>& names) {
    // Kept for the checks of /enter and /delete and for re-entering rooms after a reconnection.
    m_roomList = names;
    Emit(JsonLine().Add("event", "rooms").Add("names", ToUtf8(names)).Finish());
}

void HeadlessClient::SetUserList(const std::vector<std::string>& names) {
    m_userList = names;
    Emit(JsonLine().Add("event", "users").Add("names", ToUtf8(names)).Finish());
}

void HeadlessClient::ShowBroadcast(const std::string& sender, const std::string& text) {
    Emit(JsonLine()
             .Add("event", "broadcast")
             .Add("from", big5::ToUtf8(sender))
             .Add("text", big5::ToUtf8(text))
             .Finish());
}

void HeadlessClient::EmitPrivateMessage(const std::string& sender, std::string_view body) {
    const MessageText message = ReadMessageBody(body);
    Emit(JsonLine()
             .Add("event", "private-message")
             .Add("from", big5::ToUtf8(sender))
             .Add("text", message.utf8Text)
             .Add("pictures", message.pictures)
             .Finish());
}

// Without a display a talk window is only a name: the message is printed all the same.
void HeadlessClient::TalkWindowRefused(const std::string& sender, const std::string& body) {
    EmitPrivateMessage(sender, body);
}

void HeadlessClient::UserInfoChanged(const UserRecord& record) {
    Emit(JsonLine()
             .Add("event", "user-info")
             .Add("account", big5::ToUtf8(record.name))
             .Add("nickname", big5::ToUtf8(record.nickname))
             .Add("mail", big5::ToUtf8(record.mail))
             .Finish());
    // The information message closes the list chain: the lists are in. The commands wait
    // until the whole message has been handled, so that every record of it is told first.
    if (!m_ready)
        QMetaObject::invokeMethod(this, &HeadlessClient::BecomeReady, Qt::QueuedConnection);
}

void HeadlessClient::SessionEnded(EndReason reason) {
    switch (reason) {
    case EndReason::UserExit:
        // A signal wins over everything; end of input counts only when no /quit was typed.
        Finish(kExitOk, m_terminated                     ? "signal"
                        : m_inputEnded && !m_quitCommand ? "end-of-input"
                                                         : "quit");
        break;
    case EndReason::LoginRefused:
        Emit(JsonLine().Add("event", "login").Add("ok", false).Finish());
        Finish(kExitRefused, "login-refused");
        break;
    case EndReason::ServerClosing:
        Finish(kExitServerEnded, "server-logout");
        break;
    case EndReason::Killed:
        Finish(kExitServerEnded, "killed");
        break;
    case EndReason::ProtocolError:
        // A protocol error is taken up again only when the server hung up; otherwise the client
        // exits with the protocol code.
        if (!(m_session->serverHungUp() && ReconnectInstead()))
            Finish(kExitProtocolError, "protocol-error");
        break;
    }
}

void HeadlessClient::ConnectionLost() {
    if (!ReconnectInstead())
        Finish(kExitConnection, "connection-lost");
}

// A refused certificate is no lost connection: trying again would only meet it again, or
// worse, meet somebody else's.
void HeadlessClient::SecureConnectionRefused() {
    Finish(kExitConnection, "tls-refused");
}

bool HeadlessClient::ReconnectInstead() {
    // Only a session that has logged in before is taken up again: a first connection that
    // fails is a wrong address or a server that is not there, and is said so at once.
    if (!m_options.reconnect || !m_loggedInOnce || m_finished || m_terminated || m_quitCommand)
        return false;
    // Rooms are recorded only on the first failure of a series; a session of a later failed
    // attempt has no room windows and would empty the list.
    if (!m_reconnecting) {
        m_roomsToEnter.clear();
        for (RoomWindow* window : m_session->windows().rooms())
            m_roomsToEnter.push_back(window->Room());
    }
    m_reconnecting = true;
    m_ready = false;
    m_readyFallback.stop();
    m_loginTimeout.stop();
    ++m_attempt;
    // The delay depends on the attempt number, which grows until a login is accepted.
    const int delay = RandomReconnectDelayMs(m_attempt);
    Emit(JsonLine()
             .Add("event", "reconnecting")
             .Add("attempt", m_attempt)
             .Add("delay_ms", delay)
             .Finish());
    // The ended session goes once its own call has returned; its windows with the next.
    m_session.release()->deleteLater();
    m_reconnectTimer.start(delay);
    return true;
}

void HeadlessClient::Reconnect() {
    // The old session is deleted by the time the timer fires, so its windows can be freed.
    m_rooms.clear();
    m_talks.clear();
    m_session = std::make_unique<ClientSession>(*this);
    m_session->SetLogin(m_login);
    m_session->SetTls(m_options.tls);
    if (m_options.loginTimeoutSeconds > 0)
        m_loginTimeout.start(m_options.loginTimeoutSeconds * 1000);
    m_session->OnLogin();
}

void HeadlessClient::EnterRoomsAgain() {
    // A room that is gone (the server restarted) is made again, as an IRC client's rejoin
    // makes its channel again.
    for (const std::string& room : std::exchange(m_roomsToEnter, {})) {
        if (Contains(m_roomList, room))
            m_session->OnEnterRoom(room);
        else
            m_session->OnNewRoom(room);
    }
}

void HeadlessClient::Finish(int code, std::string_view reason) {
    // Runs once: every later call returns here.
    if (m_finished)
        return;
    m_readyFallback.stop();
    m_loginTimeout.stop();
    Emit(JsonLine().Add("event", "closed").Add("reason", reason).Finish());
    m_finished = true;
    m_reconnectTimer.stop();
    // The session, if there is one, is flushed before finished is emitted.
    if (m_session)
        m_session->Flush();
    emit finished(code);
}

RoomWindow* HeadlessClient::CreateRoomWindow(const std::string& room) {
    // Windows are owned here and freed by the Destroy calls or by Reconnect.
    m_rooms.push_back(std::make_unique<HeadlessRoom>(*this, room));
    return m_rooms.back().get();
}

TalkWindow* HeadlessClient::CreateTalkWindow(const std::string& peer, RoomWindow*, OpenedBy) {
    m_talks.push_back(std::make_unique<HeadlessTalk>(*this, peer));
    return m_talks.back().get();
}

void HeadlessClient::DestroyRoomWindow(RoomWindow* window) {
    std::erase_if(m_rooms, [window](const auto& r) { return r.get() == window; });
}

void HeadlessClient::DestroyTalkWindow(TalkWindow* window) {
    std::erase_if(m_talks, [window](const auto& t) { return t.get() == window; });
}

}  // namespace chat::cli
