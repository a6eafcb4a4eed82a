/*
 * Drives the main window's notification-area icon, its two popup menus and the notices for
 * messages that arrive out of sight. The controller is a QObject child of the main window, and the
 * icon and desktop notifier are its own children. Until Install has run, or where the desktop has
 * no tray, HasIcon is false. Notices then go only through the notifier, and Notify falls back to a
 * task-bar alert. Choices from either menu come back through RunMenuCommand, which routes them to
 * the Commands callbacks or to the conversation windows.
 */
#include "TrayController.h"

#include "Big5.h"
#include "ConversationWindows.h"
#include "DesktopNotifier.h"
#include "MessageText.h"
#include "Resources.h"
#include "Texts.h"
#include "WindowMenus.h"

#include <QApplication>
#include <QPointer>
#include <QSystemTrayIcon>

namespace chat {

namespace {

constexpr int kTrayIcon = 129;
constexpr std::size_t kTipBytes = 63;  // the tip field held 64 bytes with its zero
// Longer notice texts are cut to 199 characters plus an ellipsis, so every notice text is at most
// 200 characters.
constexpr qsizetype kNotificationChars = 200;
// How long a tray balloon stays up, in milliseconds.
constexpr int kNotificationMs = 5000;

}  // namespace

TrayController::TrayController(QWidget& mainWindow, const ConversationWindows& windows,
                               Commands commands)
    : QObject(&mainWindow), m_mainWindow(mainWindow), m_windows(windows),
      m_commands(std::move(commands)), m_notifier(new DesktopNotifier(this)) {}

TrayController::~TrayController() {
    Remove();
}

void TrayController::Install(const std::string& account) {
    // The tip is stored before the tray check, so Tip() holds the account even on desktops without
    // a notification area.
    SetTip(account);
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    m_icon = new QSystemTrayIcon(QIcon(platform::LoadIcon(kTrayIcon)), this);
    m_icon->setToolTip(m_tip);
    connect(m_icon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) { OnActivated(reason); });
    // The balloon signal does not say which balloon was clicked, so the callback stored by the
    // most recent ShowNotification runs.
    connect(m_icon, &QSystemTrayIcon::messageClicked, this, [this] {
        if (m_balloonClick)
            m_balloonClick();
    });
    m_icon->show();
}

bool TrayController::HasIcon() const {
    return m_icon && m_icon->isVisible();
}

void TrayController::Remove() {
    if (m_icon)
        m_icon->hide();
}

void TrayController::SetTip(const std::string& account) {
    std::size_t end = 0;
    // Walks whole characters: a byte in 0x81..0xFE with a byte after it counts as a double-byte
    // character. Example: 62 single bytes and then such a pair gives end 62, and 62 + 2 > 63 stops
    // the loop, so the tip keeps 62 bytes. Such a byte at the very end of the string counts as
    // one.
    while (end < account.size()) {
        const auto c = static_cast<unsigned char>(account[end]);
        const std::size_t width = (c >= 0x81 && c <= 0xFE && end + 1 < account.size()) ? 2 : 1;
        if (end + width > kTipBytes)
            break;
        end += width;
    }
    m_tip = big5::ToQString(std::string_view(account).substr(0, end));
    if (m_icon)
        m_icon->setToolTip(m_tip);
}

void TrayController::Notify(ConversationDialog& window, const std::string& sender,
                            const std::string& body) {
    // The body is converted to UTF-8 text, and simplified() folds line breaks and runs of spaces
    // into single spaces so the notice reads as one line.
    QString text = big5::ToQString(sender) + ": " +
                   QString::fromUtf8(ReadMessageBody(body).utf8Text).simplified();
    // Example: 250 characters become the first 199 plus the ellipsis.
    if (text.size() > kNotificationChars)
        text = text.left(kNotificationChars - 1) + QChar(0x2026);
    // With neither the notification service nor a visible icon there is nowhere to show text, so
    // only the window is flagged.
    if (!m_notifier->Available() && !HasIcon()) {
        QApplication::alert(&window);  // the task bar draws attention to it instead
        return;
    }
    // The window may be closed before the notice is clicked; the guarded pointer then turns to
    // null and the click does nothing.
    const QPointer<ConversationDialog> shown(&window);
    ShowNotification(window.windowTitle(), text, [shown] {
        if (shown)
            shown->ComeForward();
    });
}

void TrayController::NotifyPeerLeft(const std::string& peer, std::function<void()> open) {
    const QString name = big5::ToQString(peer);
    ShowNotification(name, name + big5::ToQString(text::kPeerWentOffline), std::move(open));
}

void TrayController::ShowNotification(const QString& title, const QString& text,
                                      std::function<void()> onClick) {
    // The notification service is tried first; when it takes the notice, the balloon callback is
    // left as it was.
    if (m_notifier->Show(title, text, onClick))
        return;
    if (!HasIcon())
        return;
    // Only one balloon callback is kept, so this replaces the one from any earlier balloon.
    m_balloonClick = std::move(onClick);
    m_icon->showMessage(title, text, QSystemTrayIcon::Information, kNotificationMs);
}

void TrayController::OnActivated(int reason) {
    // Only a single left click (Trigger) or a context request opens the menu; other reasons return
    // before any menu is built.
    if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::Context)
        return;
    // The menu is rebuilt on each click from the windows that are open now.
    const platform::PopupMenu menu =
        BuildTrayMenu(m_windows.RoomEntries(), m_windows.TalkEntries(), Muted());
    m_mainWindow.raise();
    RunMenuCommand(platform::TrackPopupMenu(&m_mainWindow, menu));
}

void TrayController::ShowContextMenu() {
    const platform::PopupMenu menu = BuildContextMenu(
        m_commands.loggedIn(), m_windows.RoomEntries(), m_windows.TalkEntries(), Muted());
    RunMenuCommand(platform::TrackPopupMenu(&m_mainWindow, menu));
}

std::optional<bool> TrayController::Muted() const {
    if (!m_commands.muted)
        return std::nullopt;
    return m_commands.muted();
}

void TrayController::RunMenuCommand(int id) {
    // Logout and exit both run the exit callback. Room ids map to list indexes, for example 203
    // becomes ShowRoomEntry(3). An id that matches nothing does nothing.
    if (id == kMenuLogin)
        m_commands.login();
    else if (id == kMenuLogout || id == kMenuExit)
        m_commands.exit();
    else if (id == kMenuMute && m_commands.toggleMute)
        m_commands.toggleMute();
    else if (id == kShowMainWindow)
        m_commands.showMainWindow();
    else if (id >= kFirstRoomEntry && id < kFirstRoomEntry + kEntriesPerKind)
        m_windows.ShowRoomEntry(std::size_t(id - kFirstRoomEntry));
    else if (id >= kFirstTalkEntry && id < kFirstTalkEntry + kEntriesPerKind)
        m_windows.ShowTalkEntry(std::size_t(id - kFirstTalkEntry));
}

}  // namespace chat
