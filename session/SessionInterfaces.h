#pragma once
// What the session core knows of the windows around it. The desktop client implements these
// with its dialogs, chat-cli with headless objects that print events; the dispatcher and the
// commands are the same for both.

#include <string>
#include <string_view>
#include <vector>

namespace chat {

struct UserRecord {
    std::string name;
    std::string nickname;
    std::string mail;
};

struct RoomRecord {
    std::string name;
    std::vector<std::string> members;  // in the server's order; the first is the owner
};

// A chat-room window, keyed by its room name.
class RoomWindow {
public:
    virtual ~RoomWindow() = default;
    virtual const std::string& Room() const = 0;
    virtual void ShowIncomingMessage(const std::string& sender, std::string_view body) = 0;
    // Replaces the member list.
    virtual void SetMembers(const std::vector<std::string>& names) = 0;
    // Brings the window back when it is hidden.
    virtual void ShowWindow() = 0;
    // A reconnecting session lost its connection (`up` false) or has logged in again.
    virtual void ConnectionChanged(bool /*up*/) {}
};

// A private talk window, keyed by the peer's account name.
class TalkWindow {
public:
    virtual ~TalkWindow() = default;
    virtual const std::string& Peer() const = 0;
    virtual void ShowIncomingMessage(const std::string& sender, std::string_view body) = 0;
    virtual void ShowWindow() = 0;
    // As RoomWindow::ConnectionChanged.
    virtual void ConnectionChanged(bool /*up*/) {}
};

// Who opened a window: the user, whose keyboard goes to it, or a message that arrived,
// which must not take the keyboard from the window the user is typing in.
enum class OpenedBy { User, Message };

// How a session ended; every way ends the program (a lost connection does not end a
// session that reconnects).
enum class EndReason {
    UserExit,       // the exit command, end of input
    LoginRefused,   // "Login Error."
    ServerClosing,  // "Server Logout."
    Killed,         // "KILL"
    ProtocolError,  // unreadable or unknown server message, or the server hung up
};

// The main window as the session sees it.
class SessionView {
public:
    virtual ~SessionView() = default;

    // Data exchange of the login fields: controls to session members and back.
    virtual void ControlsToMembers() {}
    virtual void MembersToControls() {}

    // A modal message with one OK button; `text` is Big5.
    virtual void ShowMessage(std::string_view text) = 0;
    virtual void LoginAccepted() = 0;
    // The lists hold no empty names.
    virtual void SetRoomList(const std::vector<std::string>& names) = 0;
    virtual void SetUserList(const std::vector<std::string>& names) = 0;
    virtual void ShowBroadcast(const std::string& sender, const std::string& text) = 0;
    // A user record was added or changed by the server's information message.
    virtual void UserInfoChanged(const UserRecord&) {}
    virtual void PlaySound(std::string_view fileName) = 0;

    // The session is over: close the main window (the logout has been sent already).
    virtual void SessionEnded(EndReason reason) = 0;
    // The connection was closed after a send or receive failure; the session state stays.
    virtual void ConnectionLost() {}
    // TLS could not be set up or the server's certificate was refused; the message has been
    // shown. Nothing was sent. A front end that reconnects must not try again on its own.
    virtual void SecureConnectionRefused() { ConnectionLost(); }
    // A session that reconnects (ClientSession::SetReconnect) lost its connection, or an
    // attempt to get it back failed: attempt `attempt` (1, 2, ...) follows in `delayMs`.
    // The windows stay; the lists are out of date until LoginAccepted and the new lists.
    virtual void Reconnecting(int /*attempt*/, int /*delayMs*/) {}

    // Window factory. A created window is already shown; the session registers it.
    // `parentRoom` is the room window whose member list opened the talk, or null. Room
    // windows are only ever opened by the user.
    virtual RoomWindow* CreateRoomWindow(const std::string& room) = 0;
    virtual TalkWindow* CreateTalkWindow(const std::string& peer, RoomWindow* parentRoom,
                                         OpenedBy openedBy) = 0;
    // A private message from a user without a talk window, when the server has made the
    // session open as many talk windows as it will (see ClientSession::kMaxTalkWindows).
    virtual void TalkWindowRefused(const std::string& /*sender*/, const std::string& /*body*/) {}
    // Removes a window for good. The session has already unregistered it.
    virtual void DestroyRoomWindow(RoomWindow* window) = 0;
    virtual void DestroyTalkWindow(TalkWindow* window) = 0;
};

// What a conversation window needs of the main window.
class ConversationHost {
public:
    virtual ~ConversationHost() = default;
    virtual void SendRequest(std::string request) = 0;
    // False while a lost connection is being got back: nothing can be sent meanwhile.
    virtual bool Connected() const { return true; }
    virtual const std::string& Account() const = 0;
    // Leaving a room: the leave request, then the window is unregistered and destroyed.
    virtual void LeaveRoom(RoomWindow* window) = 0;
    // A double-click on a member: shows that talk window or opens one owned by `room`.
    virtual void OpenTalkFromRoom(const std::string& peer, RoomWindow* room) = 0;
    // A talk window that is going away for any reason forgets its registration here.
    virtual void TalkWindowGone(TalkWindow* window) = 0;
    virtual void RoomWindowGone(RoomWindow* window) = 0;
};

}  // namespace chat
