/*
 * The main window of the client: the login fields, the room and user lists with their info lines,
 * the broadcast box and its log, and pictures that act as buttons. User commands from buttons,
 * keys, pictures and the tray menu all end in the same On… handlers, which copy the controls into
 * their bound members and pass the request to m_session. The session reports back through the
 * methods after the SessionView heading, which change the controls, the windows registry
 * m_windows, the tray and the sounds. The constructor binds the controls to members; OnInitDialog
 * then sets the starting state, with server commands disabled until LoginAccepted.
 */
#include "CClientDlg.h"

#include "BroadcastLines.h"
#include "CAboutDlg.h"
#include "CChDataDlg.h"
#include "CRegDlg.h"
#include "CommonDialogs.h"
#include "EditFields.h"
#include "MessageFile.h"
#include "MessageText.h"
#include "MouseActivation.h"
#include "Resources.h"
#include "SortedListBox.h"
#include "SoundPlayer.h"
#include "Texts.h"

#include <QContextMenuEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>

namespace chat {

namespace {

// Passed with kCentred to SetBackground of each modal dialog opened here: register, edit data and
// about.
constexpr int kBackground = 176;  // the other windows' background
constexpr int kAppIcon = 128;

constexpr std::string_view kMailPrefix = "E-mail: ";
// Ties the limit to its text: if kMaxTalkWindows changes, this stops the build until
// text::kTalkLimitText has been checked.
static_assert(ClientSession::kMaxTalkWindows == 100, "text::kTalkLimitText names the limit");

}  // namespace

// The tray gets callbacks that run the same handlers as the window's own controls, so its menu
// logs in, exits, restores the window and toggles mute exactly as they do.
CClientDlg::CClientDlg(const QString& pictureFolder, const QString& soundFolder)
    : SkinnedDialog(kTemplate), m_sounds(std::make_unique<platform::SoundPlayer>(soundFolder)),
      m_tray(*this, m_windows,
             {[this] { OnLogin(); }, [this] { OnExit(); }, [this] { OnShowMainWindow(); },
              [this] { return m_session.loggedIn(); }, [this] { return Muted(); },
              [this] {
                  OnToggleMute();
              }}) {
    m_context.pictureFolder = pictureFolder;
    m_context.sounds = m_sounds.get();
    // Conversation windows get m_context and report incoming messages through it; the tray turns
    // those reports into notifications.
    m_context.notify = [this](ConversationDialog& window, const std::string& sender,
                              const std::string& body) {
        m_tray.Notify(window, sender, body);
    };
    // A talk that went with its peer: a notification, and a click on it shows the whole
    // conversation of the day from its log (or, without logs, the window's transcript).
    m_windows.SetPeerLeft([this](const std::string& peer, const std::string& transcript) {
        // The log file is looked up now, with today's date, because the click may come much later;
        // it is empty when logging is off (m_log is null).
        const QString logFile =
            m_log ? m_log->FileFor(ConversationLog::Kind::Talk, peer, QDate::currentDate())
                  : QString();
        // The transcript is captured by value, so the click still has it after the talk window has
        // been destroyed.
        m_tray.NotifyPeerLeft(peer, [this, logFile, transcript] {
            std::optional<std::string> document;
            // The transcript is used when there is no log file or ReadMessageFile gives no
            // document.
            if (!logFile.isEmpty() && QFileInfo::exists(logFile))
                document = ReadMessageFile(this, logFile);
            m_windows.OpenViewer(document ? *document : transcript);
        });
    });
    // These members are what ControlsToMembers and MembersToControls copy from and to the controls
    // with these ids.
    BindText(kServer, &m_serverAddress, 15);
    BindText(kAccount, &m_account);
    BindText(kPassword, &m_password);
    BindText(kRoomName, &m_roomName);
    BindText(kMembersLine, &m_roomMembersLine);
    BindText(kNickLine, &m_nickLine);
    BindText(kMailLine, &m_mailLine);
    BindText(kBroadcastText, &m_broadcastText);
    // The tick refreshes the countdown once a second; Reconnecting starts it, and LoginAccepted
    // and SessionEnded stop it.
    m_reconnectTick.setInterval(1000);
    connect(&m_reconnectTick, &QTimer::timeout, this, &CClientDlg::ShowReconnectStatus);
}

CClientDlg::~CClientDlg() = default;

// Runs once the controls exist; the info lines stay hidden until a list selection finds a record.
void CClientDlg::OnInitDialog() {
    SkinnedDialog::OnInitDialog();
    MembersToControls();  // the login fields as the session has them
    setWindowIcon(platform::LoadIcon(kAppIcon));
    ShowControl(kNickLine, false);
    ShowControl(kMailLine, false);
    ShowControl(kMembersLine, false);
    EnableServerCommands(false);

    // The tray's tip starts with the session's account; OnAccountChanged keeps it in step with
    // typing later.
    m_tray.Install(m_session.login().account);
    // Activated by a click of the mouse: every conversation goes out of sight; the menus
    // and the lists bring them back.
    connect(new platform::MouseActivation(*this), &platform::MouseActivation::activatedByClick,
            this, [this] { m_windows.HideAll(); });
    // The pictures are QLabel controls looked up by id; Hover and RunImageCommand rely on this
    // attachment.
    m_imageButtons.Attach([this](int id) { return Item<QLabel>(id); });
    setMouseTracking(true);
    // The tiny command buttons inside the pictures take the pointer's moves for themselves;
    // tracked, their moves pass the window's filter (eventFilter), so a picture lights up
    // wherever the pointer is on it.
    for (const ImageButtons::Entry& entry : ImageButtons::kEntries)
        if (QWidget* button = Control(entry.buttonId))
            button->setMouseTracking(true);
    ConnectControls();
}

void CClientDlg::ConnectControls() {
    // An id with no push button in the template is skipped, so it gets no handler.
    const auto onClick = [this](int id, void (CClientDlg::*handler)()) {
        if (auto* button = Item<QPushButton>(id))
            connect(button, &QPushButton::clicked, this, handler);
    };
    onClick(kLogin, &CClientDlg::OnLogin);
    onClick(kExit, &CClientDlg::OnExit);
    onClick(kRegister, &CClientDlg::OnRegister);
    onClick(kEditData, &CClientDlg::OnEditData);
    onClick(kOpenViewer, &CClientDlg::OnOpenViewer);
    onClick(kBroadcast, &CClientDlg::OnBroadcast);
    onClick(kNewRoom, &CClientDlg::OnNewRoom);
    onClick(kEnterRoom, &CClientDlg::OnEnterRoom);
    onClick(kDeleteRoom, &CClientDlg::OnDeleteRoom);

    // A selection shows that room's members; losing focus hides the line again.
    if (auto* rooms = Item<platform::SortedListBox>(kRoomList)) {
        connect(rooms, &platform::SortedListBox::selectionMoved, this, &CClientDlg::OnRoomSelected);
        connect(rooms, &platform::SortedListBox::entryDoubleClicked, this,
                &CClientDlg::OnEnterRoom);
        connect(rooms, &platform::SortedListBox::focusLost, this,
                [this] { ShowControl(kMembersLine, false); });
    }
    if (auto* users = Item<platform::SortedListBox>(kUserList)) {
        connect(users, &platform::SortedListBox::selectionMoved, this, &CClientDlg::OnUserSelected);
        connect(users, &platform::SortedListBox::entryDoubleClicked, this, &CClientDlg::OnOpenTalk);
        connect(users, &platform::SortedListBox::focusLost, this, [this] {
            ShowControl(kNickLine, false);
            ShowControl(kMailLine, false);
        });
    }
    if (auto* account = Item<QLineEdit>(kAccount))
        connect(account, &QLineEdit::textChanged, this, &CClientDlg::OnAccountChanged);
}

// --- keys and mouse ------------------------------------------------------------------------

bool CClientDlg::FilterKey(QKeyEvent& event) {
    // Returns true only for Enter in the room-name field, Escape and F1; all other keys return
    // false.
    if (event.type() != QEvent::KeyPress)
        return false;
    switch (event.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        const int focused = FocusedControlId();
        if (focused == kServer || focused == kAccount || focused == kPassword) {
            OnLogin();
            return false;
        }
        if (focused == kRoomName) {
            OnNewRoom();
            return true;
        }
        if (focused == kBroadcastText) {
            OnBroadcast();
            return false;
        }
        // With focus anywhere else, Enter logs in while logged out and does nothing once logged
        // in.
        if (!m_session.loggedIn())
            OnLogin();
        return false;
    }
    case Qt::Key_Escape:
        HideOrMinimise();
        return true;
    case Qt::Key_F1:
        // The desktop offers no system menu entry of our own: F1 opens the about box.
        OnAbout();
        return true;
    default:
        return false;
    }
}

void CClientDlg::HideOrMinimise() {
    // Hidden, the window comes back only through the notification-area icon; without one
    // it is minimised instead, so the program can always be reached and ended.
    if (m_tray.HasIcon())
        hide();
    else
        showMinimized();
}

// Mouse moves on direct child controls are mapped into window coordinates, so Hover gets the same
// point it gets from mouseMoveEvent; deeper widgets are ignored.
bool CClientDlg::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseMove && watched->isWidgetType()) {
        auto* control = static_cast<QWidget*>(watched);
        if (control->parentWidget() == this) {
            const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
            m_imageButtons.Hover(control->mapTo(this, at), *this);
        }
    }
    return SkinnedDialog::eventFilter(watched, event);
}

void CClientDlg::mouseMoveEvent(QMouseEvent* event) {
    m_imageButtons.Hover(event->position().toPoint(), *this);
    SkinnedDialog::mouseMoveEvent(event);
}

// Hover returns the 1-based number of the picture under the pointer, or 0 for none; a left press
// on picture 3 runs kEntries[2].
void CClientDlg::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        const int index = m_imageButtons.Hover(event->position().toPoint(), *this);
        if (index != 0)
            RunImageCommand(index);
    }
    SkinnedDialog::mousePressEvent(event);
}

// The index must lie between 1 and the number of entries; the entry's button decides, by its
// enabled state, whether the command runs.
void CClientDlg::RunImageCommand(int index) {
    const ImageButtons::Entry& entry = ImageButtons::kEntries[std::size_t(index - 1)];
    const QWidget* button = Control(entry.buttonId);
    if (!button || !button->isEnabled())
        return;  // a disabled command runs from neither its button nor its picture
    switch (entry.buttonId) {
    case kLogin:
        OnLogin();
        break;
    case kRegister:
        OnRegister();
        break;
    case kExit:
        OnExit();
        break;
    case kNewRoom:
        OnNewRoom();
        break;
    case kEnterRoom:
        OnEnterRoom();
        break;
    case kDeleteRoom:
        OnDeleteRoom();
        break;
    case kBroadcast:
        OnBroadcast();
        break;
    case kEditData:
        OnEditData();
        break;
    case kOpenViewer:
        OnOpenViewer();
        break;
    default:
        break;
    }
}

// --- commands ------------------------------------------------------------------------------

void CClientDlg::OnLogin() {
    // When the base copy from the controls fails, nothing is sent to the session.
    if (!TemplateDialog::ControlsToMembers())
        return;
    m_session.OnLogin();
}

void CClientDlg::OnExit() {
    m_session.OnExit(EndReason::UserExit);
}

void CClientDlg::OnRegister() {
    CRegDlg dialog;
    dialog.SetBackground(kBackground, kCentred);
    // Anything but OK leaves the session untouched.
    if (dialog.DoModal() != kIdOk)
        return;
    m_session.OnRegister(dialog.m_request, dialog.m_newAccount, dialog.m_newPassword);
}

void CClientDlg::OnEditData() {
    CChDataDlg dialog;
    dialog.SetSession(&m_session);
    // The session is prepared before the dialog opens, and it receives the changes only after OK.
    m_session.BeginEditData();
    dialog.SetBackground(kBackground, kCentred);
    if (dialog.DoModal() != kIdOk)
        return;
    // A true result means the stored login may have changed, so the login fields are refreshed
    // from the session.
    if (m_session.FinishEditData(dialog.Changes()))
        MembersToControls();  // the new password
}

void CClientDlg::OnOpenViewer() {
    m_windows.OpenViewer();
}

void CClientDlg::OnBroadcast() {
    if (!TemplateDialog::ControlsToMembers())
        return;
    // The text is cleared only when the session accepts it, so a refused broadcast stays in the
    // box for editing.
    if (m_session.OnBroadcast(m_broadcastText)) {
        m_broadcastText.clear();
        TemplateDialog::MembersToControls();
    }
}

void CClientDlg::OnNewRoom() {
    if (!TemplateDialog::ControlsToMembers())
        return;
    // As with a broadcast, the name stays in the field when the session refuses the room.
    if (m_session.OnNewRoom(m_roomName)) {
        m_roomName.clear();
        TemplateDialog::MembersToControls();
    }
}

// Yields nullopt when the list is missing or nothing is selected; the session handlers receive
// that as it is.
std::optional<std::string> CClientDlg::SelectedRow(int listId) const {
    const auto* list = Item<platform::SortedListBox>(listId);
    if (!list || list->SelectedIndex() < 0)
        return std::nullopt;
    return list->SelectedText();
}

void CClientDlg::OnEnterRoom() {
    m_session.OnEnterRoom(SelectedRow(kRoomList));
}

void CClientDlg::OnDeleteRoom() {
    m_session.OnDeleteRoom(SelectedRow(kRoomList));
}

void CClientDlg::OnOpenTalk() {
    m_session.OnOpenTalk(SelectedRow(kUserList));
}

void CClientDlg::OnRoomSelected() {
    const auto room = SelectedRow(kRoomList);
    const RoomRecord* record = room ? m_session.roster().FindRoom(*room) : nullptr;
    // Members {ann, bob, cy, dee} give "<ann> bob / cy / dee"; a single member gives "<ann>".
    if (record) {
        // "<first>" then " second", then " / " before every further member.
        for (std::size_t i = 0; i < record->members.size(); ++i) {
            const std::string& name = record->members[i];
            if (i == 0)
                m_roomMembersLine = "<" + name + ">";
            else if (i == 1)
                m_roomMembersLine += " " + name;
            else
                m_roomMembersLine += " / " + name;
        }
    }
    // Hidden first and shown only when a record exists, so a selection the roster does not know
    // leaves the line hidden.
    ShowControl(kMembersLine, false);
    if (record) {
        TemplateDialog::MembersToControls();
        ShowControl(kMembersLine, true);
    }
}

void CClientDlg::OnUserSelected() {
    const auto user = SelectedRow(kUserList);
    const UserRecord* record = user ? m_session.roster().FindUser(*user) : nullptr;
    // Both lines are built from the roster record before they are shown together.
    if (record) {
        m_nickLine = std::string(text::kNickPrefix) + record->nickname;
        m_mailLine = std::string(kMailPrefix) + record->mail;
    }
    ShowControl(kNickLine, false);
    ShowControl(kMailLine, false);
    if (record) {
        TemplateDialog::MembersToControls();
        ShowControl(kNickLine, true);
        ShowControl(kMailLine, true);
    }
}

// Settings may be null: sound then starts unmuted, and later toggles are not saved.
void CClientDlg::UseSettings(ClientSettings* settings) {
    m_settings = settings;
    m_sounds->SetMuted(settings && settings->Muted());
}

bool CClientDlg::Muted() const {
    return m_sounds->Muted();
}

// The player's state is the source of truth; settings only store it.
void CClientDlg::OnToggleMute() {
    m_sounds->SetMuted(!m_sounds->Muted());
    if (m_settings)
        m_settings->SetMuted(m_sounds->Muted());
}

// The tip is left unchanged when the text of the account field cannot be read.
void CClientDlg::OnAccountChanged() {
    std::string account;
    if (ControlTextBytes(kAccount, account))
        m_tray.SetTip(account);
}

// --- menus -----------------------------------------------------------------------------

void CClientDlg::contextMenuEvent(QContextMenuEvent*) {
    m_tray.ShowContextMenu();
}

// Conversation windows are hidden first, then the main window is restored, raised and given focus.
void CClientDlg::OnShowMainWindow() {
    m_windows.HideAll();
    showNormal();
    raise();
    activateWindow();
}

// The session is told before the tray icon goes and before the base closes the dialog.
void CClientDlg::OnCancel() {
    m_session.OnClosedFromFrame();
    m_tray.Remove();
    SkinnedDialog::OnCancel();
}

void CClientDlg::OnAbout() {
    CAboutDlg about;
    about.SetBackground(kBackground, kCentred);
    about.DoModal();
}

// --- SessionView ---------------------------------------------------------------------------

void CClientDlg::ControlsToMembers() {
    if (!TemplateDialog::ControlsToMembers())
        return;
    LoginFields fields = m_session.login();
    fields.serverAddress = m_serverAddress;
    fields.account = m_account;
    fields.password = m_password;
    m_session.SetLogin(std::move(fields));
}

// The reverse copy: the session's login fields are placed in the bound members, then in the
// controls.
void CClientDlg::MembersToControls() {
    m_serverAddress = m_session.login().serverAddress;
    m_account = m_session.login().account;
    m_password = m_session.login().password;
    TemplateDialog::MembersToControls();
}

void CClientDlg::ShowMessage(std::string_view text) {
    platform::ShowMessageBox(this, text);
}

// These are the controls that need a server connection; the same list is enabled and disabled as
// one.
void CClientDlg::EnableServerCommands(bool enable) {
    for (int id : {kRoomList, kUserList, kNewRoom, kDeleteRoom, kEnterRoom, kRoomName, kEditData,
                   kBroadcast})
        EnableControl(id, enable);
}

// Login controls are locked, and the reconnect state is reset so a later loss starts a fresh
// series.
void CClientDlg::LoginAccepted() {
    for (int id : {kLogin, kAccount, kPassword, kServer, kRegister})
        EnableControl(id, false);
    EnableServerCommands(true);
    m_reconnectTick.stop();
    m_reconnectAttempt = 0;
    ShowControl(kConnectionStatus, false);
    SetTitle(m_session.login().account);
    // The next start offers this login again; the password is never kept.
    if (m_settings)
        m_settings->SavePresets(m_session.login().serverAddress, m_session.login().port,
                                m_session.login().account);
    // Logged in again after a lost connection, the log goes on: the open windows write to it.
    if (!m_logFolder.isEmpty() && !m_log) {
        m_log = std::make_unique<ConversationLog>(
            m_logFolder, m_session.login().account,
            [this](const std::string& problem) { ShowMessage(problem); });
        m_context.log = m_log.get();
    }
}

// The list is reset and refilled; passing an empty vector just empties it.
void CClientDlg::SetRoomList(const std::vector<std::string>& names) {
    if (auto* list = Item<platform::SortedListBox>(kRoomList)) {
        list->Reset();
        for (const std::string& name : names)
            list->Add(name);
    }
}

void CClientDlg::SetUserList(const std::vector<std::string>& names) {
    if (auto* list = Item<platform::SortedListBox>(kUserList)) {
        list->Reset();
        for (const std::string& name : names)
            list->Add(name);
    }
}

void CClientDlg::ShowBroadcast(const std::string& sender, const std::string& text) {
    if (auto* log = Item<QPlainTextEdit>(kBroadcastLog)) {
        platform::AppendToLog(*log, BroadcastHeaderLine(sender));
        platform::AppendToLog(*log, BroadcastTextLine(text));
    }
}

// The server made the session open as many talk windows as it will: the message goes to
// the broadcast log, headed like a broadcast, so it is not lost, and the first such
// message says so in a box.
void CClientDlg::TalkWindowRefused(const std::string& sender, const std::string& body) {
    if (!m_talkLimitReported) {
        m_talkLimitReported = true;
        ShowMessage(text::kTalkLimitText);
    }
    auto* log = Item<QPlainTextEdit>(kBroadcastLog);
    if (!log)
        return;
    std::string header = sender;
    header += text::kTalkWithoutWindow;
    header.push_back('\n');
    platform::AppendToLog(*log, header);
    QString text = QString::fromUtf8(ReadMessageBody(body).utf8Text);
    // Each line of the body is indented by four spaces: "hi\nthere" is appended as "    hi\n
    // there\n".
    text.replace(QLatin1Char('\n'), QStringLiteral("\n    "));
    platform::AppendTextToLog(*log, QStringLiteral("    ") + text + QLatin1Char('\n'));
}

void CClientDlg::PlaySound(std::string_view fileName) {
    m_sounds->Play(fileName);
}

// The reason is ignored: every end closes the dialog with kIdOk.
void CClientDlg::SessionEnded(EndReason) {
    m_reconnectTick.stop();
    m_tray.Remove();
    EndDialog(kIdOk);
}

// The connection is lost and being got back: the windows stay with their transcripts, the
// lists are emptied (they would only show who was there), the commands that need the server
// wait, and the exit command ends the program as always.
void CClientDlg::Reconnecting(int attempt, int delayMs) {
    // Only the first call of a series (counter still 0) clears the lists and disables commands;
    // later attempts just update the status.
    if (m_reconnectAttempt == 0) {
        SetRoomList({});
        SetUserList({});
        for (int id : {kMembersLine, kNickLine, kMailLine})
            ShowControl(id, false);
        EnableServerCommands(false);
    }
    m_reconnectAttempt = attempt;
    m_nextAttemptAt = QDeadlineTimer(delayMs);
    ShowReconnectStatus();
    ShowControl(kConnectionStatus, true);
    m_reconnectTick.start();
}

// Seconds are rounded up: 1500 ms left gives (1500+999)/1000 = 2, and 1 ms gives 1; with nothing
// left the "now" text is shown.
void CClientDlg::ShowReconnectStatus() {
    if (m_reconnectAttempt == 0)
        return;
    const std::string attempt = std::to_string(m_reconnectAttempt);
    std::string status;
    const qint64 left = m_nextAttemptAt.remainingTime();
    if (left > 0) {
        const std::string seconds = std::to_string((left + 999) / 1000);
        status = std::string(text::kReconnectIn) + seconds + std::string(text::kReconnectSeconds) +
                 attempt + std::string(text::kReconnectAttemptEnd);
    } else {
        status =
            std::string(text::kReconnectNow) + attempt + std::string(text::kReconnectAttemptEnd);
    }
    SetControlTextBytes(kConnectionStatus, status);
}

// Window creation and destruction go through the m_windows registry, which owns the windows.
RoomWindow* CClientDlg::CreateRoomWindow(const std::string& room) {
    return m_windows.CreateRoom(room);
}

TalkWindow* CClientDlg::CreateTalkWindow(const std::string& peer, RoomWindow* parentRoom,
                                         OpenedBy openedBy) {
    return m_windows.CreateTalk(peer, parentRoom, openedBy);
}

void CClientDlg::DestroyRoomWindow(RoomWindow* window) {
    m_windows.Destroy(window);
}

void CClientDlg::DestroyTalkWindow(TalkWindow* window) {
    m_windows.Destroy(window);
}

}  // namespace chat
