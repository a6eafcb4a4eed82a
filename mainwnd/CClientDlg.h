#pragma once
// The main window: the login fields, the chat-room and user lists with their commands, the
// broadcast area and the row of image buttons. It stays open for the whole run; closing it
// ends the program. It shows the session (ClientSession) to the user and makes every other
// window: room, talk and viewer windows and the account dialogs.

#include "ClientSession.h"
#include "ConversationDialog.h"
#include "ImageButtons.h"
#include "SkinnedDialog.h"

#include <QList>
#include <QPointer>

#include <memory>

class QPlainTextEdit;
class QSystemTrayIcon;

namespace chat::platform {
class SortedListBox;
class SoundPlayer;
}  // namespace chat::platform

namespace chat {

class CShowDlg;

class CClientDlg : public platform::SkinnedDialog, public SessionView {
    Q_OBJECT
public:
    static constexpr int kTemplate = 102;
    // Controls.
    static constexpr int kServer = 1003, kAccount = 1008, kPassword = 1009;
    static constexpr int kLogin = 1006, kExit = 1023, kRegister = 1030, kEditData = 1055;
    static constexpr int kNewRoom = 1015, kEnterRoom = 1021, kDeleteRoom = 1017;
    static constexpr int kBroadcast = 1037, kOpenViewer = 1036;
    static constexpr int kRoomName = 1020, kRoomList = 1012, kUserList = 1013;
    static constexpr int kMembersLine = 1047, kNickLine = 1045, kMailLine = 1046;
    static constexpr int kBroadcastText = 1044, kBroadcastLog = 1043;

    // `context` gives the picture and sound folders fixed at start-up.
    CClientDlg(const QString& pictureFolder, const QString& soundFolder);
    ~CClientDlg() override;

    ClientSession& session() { return m_session; }
    // Where conversation logs are written once logged in; empty turns them off.
    void SetLogFolder(const QString& folder) { m_logFolder = folder; }
    ConversationLog* log() const { return m_log.get(); }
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

    // The notification-area icon and the popup menus.
    void OnTrayNotify(int reason);  // QSystemTrayIcon::ActivationReason
    void OnShowMainWindow();
    void OnRoomEntry(int id);
    void OnTalkEntry(int id);
    // Runs a command chosen in one of the popup menus.
    void RunMenuCommand(int id);
    // Hides every room and talk window.
    void HideConversations();
    std::vector<std::string> OpenRoomNames() const;
    std::vector<std::string> OpenTalkNames() const;

    // The image buttons.
    const ImageButtons& imageButtons() const { return m_imageButtons; }
    // Whether the notification-area icon is shown (none where the desktop has no area).
    bool HasTrayIcon() const;
    // The tray tip: the account name, cut to fit the 63 bytes of the original tip field.
    QString TrayTip() const;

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
    RoomWindow* CreateRoomWindow(const std::string& room) override;
    TalkWindow* CreateTalkWindow(const std::string& peer, RoomWindow* parentRoom,
                                 OpenedBy openedBy) override;
    void DestroyRoomWindow(RoomWindow* window) override;
    void DestroyTalkWindow(TalkWindow* window) override;
    void TalkWindowRefused(const std::string& sender, const std::string& body) override;

    // Takes the tray icon away (every ending path does).
    void RemoveTrayIcon();

protected:
    bool OnInitDialog() override;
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
    // A message that arrived in a hidden or inactive conversation window.
    void NotifyMessage(ConversationDialog& window, const std::string& sender,
                       const std::string& body);

    ClientSession m_session{*this};
    ConversationContext m_context;
    std::unique_ptr<platform::SoundPlayer> m_sounds;
    QSystemTrayIcon* m_trayIcon = nullptr;
    ImageButtons m_imageButtons;
    QList<QPointer<CShowDlg>> m_viewers;
    QString m_logFolder;
    std::unique_ptr<ConversationLog> m_log;
    bool m_talkLimitReported = false;

    // Fields bound to controls (the login fields are the session's own members).
    std::string m_roomName;
    std::string m_broadcastText;
    std::string m_roomMembersLine;
    std::string m_nickLine;
    std::string m_mailLine;
};

}  // namespace chat
