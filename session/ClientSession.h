#pragma once
// The client's session: the connection to the server, the state the server tells about,
// the registries of open conversation windows, the dispatcher of server messages and the
// commands of the main window. Both front ends (the desktop client and chat-cli) drive it
// through SessionView; conversation windows reach it through ConversationHost.

#include "SessionInterfaces.h"
#include "StreamFramer.h"

#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace chat {

inline constexpr std::uint16_t kDefaultPort = 10000;

// Values of the change-data dialog that the user ticked.
struct AccountChanges {
    std::optional<std::string> password;
    std::optional<std::string> nickname;
    std::optional<std::string> mail;
};

class ClientSession : public QObject, public ConversationHost {
    Q_OBJECT
public:
    // Private messages open at most this many talk windows: a server that forwards from
    // ever new senders must not open windows without end. Beyond it the view is told
    // (SessionView::TalkWindowRefused). The user can always open more windows himself.
    static constexpr std::size_t kMaxTalkWindows = 100;

    explicit ClientSession(SessionView& view, QObject* parent = nullptr);
    ~ClientSession() override;

    // Login fields, bound to the main window's controls.
    std::string m_serverAddress = "127.0.0.1";
    std::string m_account = "walnut";
    std::string m_password = "914";
    std::uint16_t m_port = kDefaultPort;

    // --- connection ---
    // Opens a new connection to m_serverAddress; an earlier one is closed first.
    void ConnectToServer();
    // Queues one request; it is delivered whole and in order, or "傳送失敗" is shown.
    void SendRequest(std::string request) override;
    // Writes out what is still queued, waiting at most `msecs`. Used on the way out.
    void Flush(int msecs = 1000);

    // --- server messages ---
    // Handles one complete server message.
    void Dispatch(std::string_view text);
    // Feeds bytes as if read from the socket and handles every message in them before
    // returning (the read path without a socket, for tests and benchmarks).
    void Receive(std::string_view bytes);

    // How much of what the socket brought is handled before the event loop gets a turn:
    // a burst of thousands of messages must not keep the user's keys, clicks and
    // repaints waiting until the last one is shown. A slice ends when either limit is
    // reached (0: no limit on the count); at least one message is handled per slice.
    struct SliceLimits {
        int milliseconds = 5;
        std::size_t messages = 0;
    };
    void SetSliceLimits(SliceLimits limits) { m_sliceLimits = limits; }
    // Whether received messages wait for their turn.
    bool HasBacklog() const;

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
    // The main window was closed from its frame, or the program ends some other way that
    // does not go through the view: logout when logged in, nothing else. Does nothing once
    // the session has ended.
    void OnClosedFromFrame();

    // --- ConversationHost ---
    const std::string& Account() const override { return m_account; }
    void LeaveRoom(RoomWindow* window) override;
    void OpenTalkFromRoom(const std::string& peer, RoomWindow* room) override;
    void TalkWindowGone(TalkWindow* window) override;
    void RoomWindowGone(RoomWindow* window) override;

    // --- state, read by the windows ---
    bool loggedIn() const { return m_loggedIn; }
    bool ended() const { return m_ended; }
    const std::vector<UserRecord>& userRecords() const { return m_userRecords; }
    const std::vector<RoomRecord>& roomRecords() const { return m_roomRecords; }
    const std::vector<RoomWindow*>& openRooms() const { return m_openRooms; }
    const std::vector<TalkWindow*>& openTalks() const { return m_openTalks; }
    const std::string& pendingRequest() const { return m_pendingRequest; }
    const std::string& myNick() const { return m_myNick; }
    const std::string& myMail() const { return m_myMail; }
    // The member names of a room as the server sent them, or null.
    const RoomRecord* FindRoomRecord(std::string_view room) const;
    const UserRecord* FindUserRecord(std::string_view name) const;
    // Bytes of an unfinished server message held for the next read.
    std::size_t pendingBytes() const { return m_framer.pendingBytes(); }

private:
    using Handler = void (ClientSession::*)(const std::string& value);
    static Handler HandlerFor(int kind);

    void Send(std::string request);  // composes in m_sendBuffer, then SendRequest
    void FatalError();
    void OnReadyRead();
    void OnSocketError(QAbstractSocket::SocketError error);
    void OnDisconnected();
    void DrainFramer();
    // The socket's read path: handles one slice of what has arrived, then lets the event
    // loop run and goes on with the rest.
    void HandleSlice();
    // Moves the next piece of the socket's bytes into the framer; false when none wait.
    bool FeedFromSocket();
    void ServerHungUp();
    void CloseSocket();

    // Handlers, one per kind of server message.
    void OnGreeting(const std::string& value);
    void OnLoginAccepted(const std::string& value);
    void OnLoginRefused(const std::string& value);
    void OnServerClosing(const std::string& value);
    void OnKilled(const std::string& value);
    void OnUnrecognised(const std::string& value);
    void OnForward(const std::string& value);
    void OnRoomList(const std::string& value);
    void OnUserList(const std::string& value);
    void OnRoomMembers(const std::string& value);
    void OnUserInformation(const std::string& value);
    void OnBroadcastMessage(const std::string& value);
    void OnNicknameAck(const std::string& value);
    void OnMailAck(const std::string& value);
    void OnRoomKilled(const std::string& value);

    TalkWindow* CreateTalk(const std::string& peer, RoomWindow* parentRoom, OpenedBy openedBy);
    bool IsRegistered(RoomWindow* window) const;
    bool IsRegistered(TalkWindow* window) const;

    SessionView& m_view;

    bool m_loggedIn = false;
    bool m_ending = false;  // an ending path has begun; nothing more is read
    bool m_ended = false;
    bool m_logoutSent = false;
    std::string m_sendBuffer;
    std::string m_pendingRequest;
    std::string m_myNick;
    std::string m_myMail;
    std::vector<UserRecord> m_userRecords;
    std::vector<RoomRecord> m_roomRecords;
    // Position of each name's record: a list of a hundred thousand names must not cost a
    // search through every record per name.
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const {
            return std::hash<std::string_view>{}(name);
        }
    };
    using NameIndex = std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>>;
    NameIndex m_userIndex;
    NameIndex m_roomIndex;
    std::vector<RoomWindow*> m_openRooms;
    std::vector<TalkWindow*> m_openTalks;
    // Room windows this client opened whose request may have crossed a room list already
    // on its way: the first list without them spares them (see OnRoomList).
    std::vector<RoomWindow*> m_roomsAwaitingList;
    std::vector<std::string> m_tags;
    std::vector<std::string> m_values;

    QPointer<QTcpSocket> m_socket;
    bool m_connected = false;
    bool m_connectionLost = false;  // closed after a failure or by the server
    StreamFramer m_framer;
    bool m_draining = false;  // a nested event loop (a message box) must not re-enter
    SliceLimits m_sliceLimits;
    QTimer m_nextSlice;        // zero-time: the rest of a burst after the event loop's turn
    bool m_freshRead = true;   // the socket signalled new bytes since the framer's last piece
    bool m_hungUp = false;     // the server closed; what it sent before is still handled
};

// Names that travel inside elements must not hold "<" or ">"; names that travel in name
// lists must not hold ";" either. These return the message to show, or nothing when the
// value is fine.
std::optional<std::string_view> CheckRoomName(std::string_view name);
std::optional<std::string_view> CheckAccountName(std::string_view name);
std::optional<std::string_view> CheckPassword(std::string_view password);
std::optional<std::string_view> CheckNickname(std::string_view nickname);
std::optional<std::string_view> CheckMail(std::string_view mail);
std::optional<std::string_view> CheckBroadcast(std::string_view text);

// "a.b.c.d" with four decimal parts of 0 to 255.
bool IsDottedIPv4(std::string_view address);

// The two lines that a broadcast adds to the broadcast log, each ending in LF.
std::string BroadcastHeaderLine(std::string_view sender);
std::string BroadcastTextLine(std::string_view text);

}  // namespace chat
