#pragma once
// The main window: the login fields, the chat-room and user lists with their commands, the
// broadcast area and the row of image buttons. It stays open for the whole run; closing it
// ends the program. It shows the session (ClientSession) to the user; the conversation
// windows and viewers are made and destroyed by ConversationWindows, the tray icon, the
// popup menus and the notifications are TrayController's.

#include "ClientSession.h"
#include "ClientSettings.h"
#include "ConversationDialog.h"
#include "ConversationWindows.h"
#include "ImageButtons.h"
#include "ResourceIds.h"
#include "SkinnedDialog.h"
#include "TrayController.h"

#include <QDeadlineTimer>
#include <QTimer>

#include <memory>

namespace chat::platform {
class SoundPlayer;
}  // namespace chat::platform

namespace chat {

class CClientDlg : public platform::SkinnedDialog, public SessionView {
    Q_OBJECT
public:
    static constexpr int kTemplate = res::Main::kTemplate;
    // Controls.
    static constexpr int kServer = res::Main::kServer, kAccount = res::Main::kAccount,
                         kPassword = res::Main::kPassword;
    static constexpr int kLogin = res::Main::kLogin, kExit = res::Main::kExit,
                         kRegister = res::Main::kRegister, kEditData = res::Main::kEditData;
    static constexpr int kNewRoom = res::Main::kNewRoom, kEnterRoom = res::Main::kEnterRoom,
                         kDeleteRoom = res::Main::kDeleteRoom;
    static constexpr int kBroadcast = res::Main::kBroadcast, kOpenViewer = res::Main::kOpenViewer;
    static constexpr int kRoomName = res::Main::kRoomName, kRoomList = res::Main::kRoomList,
                         kUserList = res::Main::kUserList;
    static constexpr int kMembersLine = res::Main::kMembersLine, kNickLine = res::Main::kNickLine,
                         kMailLine = res::Main::kMailLine;
    static constexpr int kBroadcastText = res::Main::kBroadcastText,
                         kBroadcastLog = res::Main::kBroadcastLog;
    // What a reconnecting session is doing (hidden while the connection is up).
    static constexpr int kConnectionStatus = res::Main::kConnectionStatus;

    // The picture and sound folders are fixed at start-up.
    CClientDlg(const QString& pictureFolder, const QString& soundFolder);
    ~CClientDlg() override;

    ClientSession& session() { return m_session; }
    ConversationWindows& windows() { return m_windows; }
    TrayController& tray() { return m_tray; }
    // Every sound of the program plays through this one player.
    platform::SoundPlayer& sounds() { return *m_sounds; }
    // Where conversation logs are written once logged in; empty turns them off.
    void SetLogFolder(const QString& folder) {
        m_logFolder = folder;
        m_context.logFolder = folder;
    }
    ConversationLog* log() const { return m_log.get(); }
    // What is remembered between runs: the presets of a login the server accepted, and
    // whether the sounds are muted (applied at once). Not owned; none keeps nothing.
    void UseSettings(ClientSettings* settings);
    // The sound switch of the tray and context menus; remembered in the settings.
    void OnToggleMute();
    bool Muted() const;
    const std::string& roomName() const { return m_roomName; }

    // Commands.
    void OnLogin();
    void OnExit();
    void OnRegister();
    void OnEditData();
    void OnOpenViewer();
    void OnBroadcast();
    void OnNewRoom();
    void OnEnterRoom();
    void OnDeleteRoom();
    void OnOpenTalk();
    void OnRoomSelected();
    void OnUserSelected();
    void OnAccountChanged();
    void OnAbout();
    // The tray menu's 主視窗: every conversation out of sight, the main window in front.
    void OnShowMainWindow();

    // The image buttons.
    const ImageButtons& imageButtons() const { return m_imageButtons; }

    // SessionView
    void ControlsToMembers() override;
    void MembersToControls() override;
    void ShowMessage(std::string_view text) override;
    void LoginAccepted() override;
    void SetRoomList(const std::vector<std::string>& names) override;
    void SetUserList(const std::vector<std::string>& names) override;
    void ShowBroadcast(const std::string& sender, const std::string& text) override;
    void PlaySound(std::string_view fileName) override;
    void SessionEnded(EndReason reason) override;
    void Reconnecting(int attempt, int delayMs) override;
    RoomWindow* CreateRoomWindow(const std::string& room) override;
    TalkWindow* CreateTalkWindow(const std::string& peer, RoomWindow* parentRoom,
                                 OpenedBy openedBy) override;
    void DestroyRoomWindow(RoomWindow* window) override;
    void DestroyTalkWindow(TalkWindow* window) override;
    void TalkWindowRefused(const std::string& sender, const std::string& body) override;

protected:
    void OnInitDialog() override;
    bool FilterKey(QKeyEvent& event) override;
    // Closed from its frame (close box, Alt+F4): the logout the exit command would have
    // sent, the tray icon goes, and the window ends with Cancel.
    void OnCancel() override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::optional<std::string> SelectedRow(int listId) const;
    void ConnectControls();
    void RunImageCommand(int index);
    void HideOrMinimise();
    // The commands that need the server: usable once logged in, not while reconnecting.
    void EnableServerCommands(bool enable);
    // The status line while reconnecting: the seconds left to the next attempt, or that
    // the attempt is under way.
    void ShowReconnectStatus();

    // The session before the windows: they talk to it while they go.
    ClientSession m_session{*this};
    ConversationContext m_context;
    std::unique_ptr<platform::SoundPlayer> m_sounds;
    ConversationWindows m_windows{*this, m_session, m_context};
    TrayController m_tray;
    ImageButtons m_imageButtons;
    QString m_logFolder;
    ClientSettings* m_settings = nullptr;
    std::unique_ptr<ConversationLog> m_log;
    bool m_talkLimitReported = false;
    // Reconnecting: the attempt waited for, when it starts, and the tick of the countdown.
    int m_reconnectAttempt = 0;
    QDeadlineTimer m_nextAttemptAt;
    QTimer m_reconnectTick;

    // Fields bound to controls; the login fields mirror the session's.
    std::string m_serverAddress;
    std::string m_account;
    std::string m_password;
    std::string m_roomName;
    std::string m_broadcastText;
    std::string m_roomMembersLine;
    std::string m_nickLine;
    std::string m_mailLine;
};

}  // namespace chat
