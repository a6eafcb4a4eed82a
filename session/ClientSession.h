#pragma once
// The client's session: the dispatcher of the server's messages and the commands of the
// main window, over the connection (ServerConnection), the records the server sends
// (Roster) and the open conversation windows (WindowRegistry). Both front ends (the
// desktop client and chat-cli) drive it through SessionView; conversation windows reach it
// through ConversationHost.
//
//   Offline ------"Login Succeed."-----> LoggedIn <----"Login Succeed."---- Reconnecting
//      | an ending path                     |  `--the connection is lost------->   |
//   EndingOffline                        EndingLoggedIn  <----an ending path------'
//      |                                    | the logout (unless the connection is gone)
//   EndedOffline                         EndedLoggedIn
//
// An ending path (a refused login, "Server Logout.", a kill, an unreadable message, the
// exit command) first stops the reading, shows its message, then sends the logout when
// logged in and ends. Without reconnecting (the default) nothing leads back: every way of
// logging out ends the program, and a session that was logged in stays so to the end.
// With reconnecting (SetReconnect), a connection that the server hung up, or that failed
// after the login, is got back: the windows stay, the attempts come after growing pauses
// (ReconnectDelay.h), the same login is sent, and the rooms of the open room windows are
// entered again (made again when the server has lost them).

#include "Protocol.h"
#include "Roster.h"
#include "ServerConnection.h"
#include "SessionInterfaces.h"
#include "WindowRegistry.h"

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace chat {

// Values of the change-data dialog that the user ticked.
struct AccountChanges {
    std::optional<std::string> password;
    std::optional<std::string> nickname;
    std::optional<std::string> mail;
};

// What the user typed into the login fields (code page 950), and the port.
struct LoginFields {
    std::string serverAddress = "127.0.0.1";
    std::string account = "walnut";
    std::string password = "914";
    std::uint16_t port = kDefaultPort;
};

class ClientSession : public QObject, public ConversationHost, private ServerConnection::Owner {
    Q_OBJECT
public:
    // Private messages open at most this many talk windows: a server that forwards from
    // ever new senders must not open windows without end. Beyond it the view is told
    // (SessionView::TalkWindowRefused). The user can always open more windows himself.
    static constexpr std::size_t kMaxTalkWindows = 100;

    enum class State {
        Offline,
        LoggedIn,
        Reconnecting,  // logged in before; the connection is being got back
        EndingOffline,
        EndingLoggedIn,
        EndedOffline,
        EndedLoggedIn,
    };

    explicit ClientSession(SessionView& view, QObject* parent = nullptr);
    ~ClientSession() override;

    // The login fields. The view copies what the user typed in with SetLogin whenever the
    // session asks it (SessionView::ControlsToMembers).
    const LoginFields& login() const { return m_login; }
    // Whether the session ended because the server closed the connection without a word
    // (rather than sending something unreadable): a front end that reconnects asks.
    bool serverHungUp() const { return m_serverHungUp; }
    void SetLogin(LoginFields fields) { m_login = std::move(fields); }
    // Whether a lost connection of a logged-in session is got back instead of ending it.
    void SetReconnect(bool on) { m_reconnect = on; }
    bool reconnects() const { return m_reconnect; }
    // While reconnecting: the number of the attempt under way or waited for (1, 2, ...).
    int reconnectAttempt() const { return m_attempt; }
    // An attempt is waited for or under way (its timers run): never once the session ended.
    bool attemptPending() const { return m_nextAttempt.isActive() || m_attemptTimeout.isActive(); }
    // How long one attempt may take to log in before the next is waited for.
    static constexpr int kAttemptTimeoutMs = 30000;
    // TLS for the connections from now on (see TlsTrust.h); plain TCP unless enabled.
    void SetTls(TlsSettings settings) { m_connection.SetTls(std::move(settings)); }

    // --- connection ---
    // Queues one request; it is delivered whole and in order, or "傳送失敗" is shown (or,
    // reconnecting, the connection is got back). Nothing is sent while reconnecting.
    void SendRequest(std::string request) override;
    // Writes out what is still queued, waiting at most `msecs`. Used on the way out.
    void Flush(int msecs = 1000) { m_connection.Flush(msecs); }
    ServerConnection& connection() { return m_connection; }
    const ServerConnection& connection() const { return m_connection; }

    // --- server messages ---
    // Handles one complete server message.
    void Dispatch(std::string_view text);
    // Feeds bytes as if read from the socket (the read path without a socket).
    void Receive(std::string_view bytes) { m_connection.Receive(bytes); }

    // --- commands of the main window ---
    void OnLogin();
    void OnRegister(std::string request, std::string account, std::string password);
    // The room name field's text; true when the room was created (the field is emptied).
    bool OnNewRoom(const std::string& name);
    // `selected` is the selected row of the room list, if any.
    void OnEnterRoom(const std::optional<std::string>& selected);
    void OnDeleteRoom(const std::optional<std::string>& selected);
    void OnOpenTalk(const std::optional<std::string>& selected);
    // True when the broadcast was sent (the field is emptied).
    bool OnBroadcast(const std::string& text);
    // Before the change-data dialog: the own nickname and e-mail from the records.
    void BeginEditData();
    // After it closed with OK. False when a value was refused (nothing changed, nothing sent).
    bool FinishEditData(const AccountChanges& changes);
    // The exit command and every ending on the server's word: logout when logged in, then
    // the view closes.
    void OnExit(EndReason reason = EndReason::UserExit);
    // The program ends without the view being told (the main window closed from its frame,
    // the end of the program's run): logout when logged in. Nothing once ended.
    void OnClosedFromFrame();

    // --- ConversationHost ---
    bool Connected() const override { return m_state != State::Reconnecting; }
    const std::string& Account() const override { return m_login.account; }
    void LeaveRoom(RoomWindow* window) override;
    void OpenTalkFromRoom(const std::string& peer, RoomWindow* room) override;
    void TalkWindowGone(TalkWindow* window) override;
    void RoomWindowGone(RoomWindow* window) override;

    // --- state, read by the windows ---
    State state() const { return m_state; }
    // Logged in, now or before (reconnecting, or ended): the login command is over.
    bool loggedIn() const {
        return m_state == State::LoggedIn || m_state == State::Reconnecting ||
               m_state == State::EndingLoggedIn || m_state == State::EndedLoggedIn;
    }
    bool ended() const { return m_state == State::EndedOffline || m_state == State::EndedLoggedIn; }
    const Roster& roster() const { return m_roster; }
    const WindowRegistry& windows() const { return m_windows; }
    const std::string& myNick() const { return m_myNick; }

private:
    using Handler = void (ClientSession::*)(std::string_view value);
    static Handler HandlerFor(int kind);

    // An ending path has begun: nothing more is read.
    bool Ending() const {
        return m_state != State::Offline && m_state != State::LoggedIn &&
               m_state != State::Reconnecting;
    }
    void BeginEnding();
    // Tells every room and talk window that the connection was lost (false) or is back.
    void TellWindowsConnection(bool up);
    // Ends the session: the logout when logged in, then the view is told if `reason` says.
    void End(std::optional<EndReason> reason);
    void FatalError();
    void ConnectToServer();
    // A lost connection: true when it is being got back (the next attempt is waited for),
    // false when the session is not one that reconnects, or not logged in.
    bool ReconnectInstead();
    void TryAgain();
    // False, with a word to the user, while reconnecting: a command that would send waits
    // for the connection, keeping what was typed.
    bool RefuseWhileReconnecting();
    // After the login of an attempt: the rooms of the open room windows, entered again or
    // made again (`listed` is the server's room list).
    void EnterRoomsAgain(const WindowRegistry::Names& listed);

    // ServerConnection::Owner
    bool TakesMessages() const override { return !Ending(); }
    void OnServerMessage(std::string_view message) override { Dispatch(message); }
    void OnConnectFailed(bool outOfResources) override;
    void OnReceiveFailed() override;
    void OnServerHungUp() override {
        m_serverHungUp = true;
        if (!ReconnectInstead())
            FatalError();
    }
    void OnUnreadableStream() override { FatalError(); }
    void OnSecureConnectionFailed(const QString& reason) override;

    // Handlers, one per kind of server message.
    void OnGreeting(std::string_view value);
    void OnLoginAccepted(std::string_view value);
    void OnLoginRefused(std::string_view value);
    void OnServerClosing(std::string_view value);
    void OnKilled(std::string_view value);
    void OnUnrecognised(std::string_view value);
    void OnForward(std::string_view value);
    void OnRoomList(std::string_view value);
    void OnUserList(std::string_view value);
    void OnRoomMembers(std::string_view value);
    void OnUserInformation(std::string_view value);
    void OnBroadcastMessage(std::string_view value);
    void OnNicknameAck(std::string_view value);
    void OnMailAck(std::string_view value);
    void OnRoomKilled(std::string_view value);

    TalkWindow* CreateTalk(const std::string& peer, RoomWindow* parentRoom, OpenedBy openedBy);
    void ShowOrOpenTalk(const std::string& peer, RoomWindow* parentRoom);

    SessionView& m_view;
    State m_state = State::Offline;
    bool m_serverHungUp = false;
    bool m_reconnect = false;
    int m_attempt = 0;
    bool m_enterRoomsAgain = false;  // the next room list is the first after a reconnect
    QTimer m_nextAttempt;
    QTimer m_attemptTimeout;
    LoginFields m_login;
    std::string m_pendingRequest;  // a registration, sent instead of the login
    std::string m_myNick;          // sent when the server acknowledges a nickname change
    std::string m_myMail;
    Roster m_roster;
    WindowRegistry m_windows;
    std::vector<std::string> m_tags, m_values;  // scratch lists of ParseElements
    // The same for the messages every burst is made of: views into the message.
    std::vector<std::string_view> m_tagViews, m_valueViews;
    ServerConnection m_connection;
};

}  // namespace chat
