#pragma once
// chat-cli's front end: the session core driven by text commands, with every window kept
// headlessly and every event printed as one JSON line.

#include "ClientSession.h"
#include "CommandLine.h"
#include "ReconnectDelay.h"

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace chat::cli {

struct Options {
    std::string server = "127.0.0.1";
    std::uint16_t port = kDefaultPort;
    std::string account = "walnut";  // UTF-8, converted to Big5 before use
    std::string password = "914";
    bool registerAccount = false;
    std::string nickname;
    std::string mail;
    int loginTimeoutSeconds = 30;  // give up when the login has not succeeded by then
    // After a lost connection (not a refusal, a kill or "Server Logout."), connect and log in
    // again with growing pauses, and enter the rooms again.
    bool reconnect = false;
    TlsSettings tls;  // plain TCP unless enabled
};

// Exit statuses of chat-cli.
enum ExitCode : int {
    kExitOk = 0,             // /quit or end of input
    kExitUsage = 2,          // bad command line
    kExitRefused = 3,        // the server refused the login or registration
    kExitServerEnded = 4,    // "Server Logout." or a kill
    kExitProtocolError = 5,  // unreadable server messages, or the server hung up
    kExitConnection = 6,     // could not connect, or sending or receiving failed, or TLS
                             // could not be set up or the certificate was refused
};

class HeadlessClient : public QObject, public SessionView {
    Q_OBJECT
public:
    using Output = std::function<void(const std::string& line)>;
    HeadlessClient(Options options, Output output, QObject* parent = nullptr);
    ~HeadlessClient() override;

    // Connects and logs in (or registers). False when the options are unusable (the
    // error has been printed).
    bool Start();
    // One line of standard input. Commands wait until the login and the first lists are in.
    void HandleLine(std::string_view utf8Line);
    void EndOfInput();
    // A signal asks the program to end: logout when logged in, then "closed".
    void Terminate();

    ClientSession& session() { return *m_session; }

signals:
    void finished(int exitCode);

public:
    // SessionView
    void ControlsToMembers() override {}
    void ShowMessage(std::string_view text) override;
    void LoginAccepted() override;
    void SetRoomList(const std::vector<std::string>& names) override;
    void SetUserList(const std::vector<std::string>& names) override;
    void ShowBroadcast(const std::string& sender, const std::string& text) override;
    void UserInfoChanged(const UserRecord& record) override;
    void PlaySound(std::string_view) override {}
    void SessionEnded(EndReason reason) override;
    void ConnectionLost() override;
    void SecureConnectionRefused() override;
    RoomWindow* CreateRoomWindow(const std::string& room) override;
    TalkWindow* CreateTalkWindow(const std::string& peer, RoomWindow* parentRoom,
                                 OpenedBy openedBy) override;
    void DestroyRoomWindow(RoomWindow* window) override;
    void DestroyTalkWindow(TalkWindow* window) override;
    void TalkWindowRefused(const std::string& sender, const std::string& body) override;

private:
    class HeadlessRoom;
    class HeadlessTalk;
    // Prints one event; nothing follows the "closed" event.
    void Emit(const std::string& line) {
        if (!m_finished)
            m_output(line);
    }
    void EmitPrivateMessage(const std::string& sender, std::string_view body);
    void Error(std::string_view utf8Message);
    void BecomeReady();
    void Execute(const Command& command);
    // UTF-8 name to Big5; prints the error and returns false when Big5 cannot hold it.
    bool ToBig5(const std::string& utf8, std::string& big5);
    void Finish(int code, std::string_view reason);
    // Starts the wait for the next attempt when reconnecting applies; false otherwise.
    bool ReconnectInstead();
    void Reconnect();
    void EnterRoomsAgain();

    Options m_options;
    Output m_output;
    std::unique_ptr<ClientSession> m_session;
    LoginFields m_login;  // Big5, as checked at the start
    std::vector<std::unique_ptr<HeadlessRoom>> m_rooms;
    std::vector<std::unique_ptr<HeadlessTalk>> m_talks;
    std::vector<std::string> m_roomList;  // Big5, as the server sent them
    std::vector<std::string> m_userList;
    std::deque<std::string> m_waiting;  // input lines read before the session was ready
    bool m_ready = false;
    bool m_inputEnded = false;
    bool m_quitCommand = false;
    bool m_terminated = false;
    bool m_finished = false;
    QTimer m_readyFallback;
    QTimer m_loginTimeout;
    // Reconnecting: from a lost connection until the next login.
    bool m_loggedInOnce = false;
    bool m_reconnecting = false;
    int m_attempt = 0;
    std::vector<std::string> m_roomsToEnter;  // Big5, the rooms this client was in
    QTimer m_reconnectTimer;
};

}  // namespace chat::cli
