#pragma once
// The main window's icon in the notification area with its menu, the main window's own
// context menu, and the notifications of messages that arrive out of sight. Both menus
// list the open conversation windows (see WindowMenus.h); their commands go back to the
// main window.

#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <string>

class QSystemTrayIcon;
class QWidget;

namespace chat {

class ConversationDialog;
class ConversationWindows;
class DesktopNotifier;

class TrayController : public QObject {
    Q_OBJECT
public:
    // What the menus' commands do in the main window.
    struct Commands {
        std::function<void()> login;
        std::function<void()> exit;
        std::function<void()> showMainWindow;
        std::function<bool()> loggedIn;
        // The sound switch of both menus; without `muted` the menus have no switch.
        std::function<bool()> muted;
        std::function<void()> toggleMute;
    };

    TrayController(QWidget& mainWindow, const ConversationWindows& windows, Commands commands);
    ~TrayController() override;

    // Puts the icon in the notification area, when the desktop has one, with `account` as
    // its tip.
    void Install(const std::string& account);
    // Whether the icon is shown (not where the desktop has no notification area).
    bool HasIcon() const;
    // Takes the icon away (every ending path does).
    void Remove();
    // The tip follows the account field: its bytes cut to the tip's 63 bytes without
    // splitting a double-byte character.
    void SetTip(const std::string& account);
    QString Tip() const { return m_tip; }

    // A message arrived in a window that is hidden or not active; a click brings it forward.
    void Notify(ConversationDialog& window, const std::string& sender, const std::string& body);
    // A talk window that held messages went because `peer` left the user list; a click runs
    // `open` (which shows the conversation's log).
    void NotifyPeerLeft(const std::string& peer, std::function<void()> open);
    // Through the desktop's notification service when it is on the bus, otherwise as the
    // tray icon's balloon; `onClick` runs when the user clicks it.
    void ShowNotification(const QString& title, const QString& text, std::function<void()> onClick);
    DesktopNotifier& notifier() { return *m_notifier; }

    // The icon was clicked (QSystemTrayIcon::ActivationReason): a left or a right press
    // opens the tray menu; double-clicks and the middle button do nothing.
    void OnActivated(int reason);
    // The main window's context menu, at the cursor as it is now.
    void ShowContextMenu();
    // Runs a command of either menu.
    void RunMenuCommand(int id);

private:
    std::optional<bool> Muted() const;

    QWidget& m_mainWindow;
    const ConversationWindows& m_windows;
    Commands m_commands;
    QSystemTrayIcon* m_icon = nullptr;
    QString m_tip;
    DesktopNotifier* m_notifier;
    std::function<void()> m_balloonClick;  // of the balloon shown last
};

}  // namespace chat
