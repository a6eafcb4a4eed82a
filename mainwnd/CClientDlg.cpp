#include "CClientDlg.h"

#include "Big5.h"
#include "CAboutDlg.h"
#include "CChDataDlg.h"
#include "CChatDlg.h"
#include "CRegDlg.h"
#include "CShowDlg.h"
#include "CTalkDlg.h"
#include "CommonDialogs.h"
#include "EditFields.h"
#include "MessageText.h"
#include "MouseActivation.h"
#include "Resources.h"
#include "SortedListBox.h"
#include "SoundPlayer.h"
#include "WindowMenus.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSystemTrayIcon>

namespace chat {

namespace {

constexpr int kBackground = 176;      // the other windows' background
constexpr int kPlacement = 750;       // every creator asks for a centred background
constexpr int kAppIcon = 128;
constexpr int kTrayIcon = 129;
constexpr std::size_t kTipBytes = 63;  // the tip field held 64 bytes with its zero

constexpr std::string_view kNickPrefix = "\xbc\xca\xba\xd9:   ";  // "暱稱:   "
constexpr std::string_view kMailPrefix = "E-mail: ";
// "私人對話視窗已達 100 個: 新的私人訊息寫在廣播區"
constexpr std::string_view kTalkLimitText =
    "\xa8p\xa4H\xb9\xef\xb8\xdc\xb5\xf8\xb5\xa1\xa4w\xb9" "F 100 \xad\xd3: \xb7s\xaa\xba\xa8p\xa4H"
    "\xb0T\xae\xa7\xbcg\xa6" "b\xbcs\xbc\xbd\xb0\xcf";
static_assert(ClientSession::kMaxTalkWindows == 100, "the text above names the limit");
// " 私人訊息 (未開視窗):"
constexpr std::string_view kTalkWithoutWindow =
    " \xa8p\xa4H\xb0T\xae\xa7 (\xa5\xbc\xb6}\xb5\xf8\xb5\xa1):";

}  // namespace

CClientDlg::CClientDlg(const QString& pictureFolder, const QString& soundFolder)
    : SkinnedDialog(kTemplate), m_sounds(std::make_unique<platform::SoundPlayer>(soundFolder)) {
    m_context.pictureFolder = pictureFolder;
    m_context.sounds = m_sounds.get();
    m_context.notify = [this](ConversationDialog& window, const std::string& sender,
                              const std::string& body) { NotifyMessage(window, sender, body); };
    BindText(kServer, &m_session.m_serverAddress, 15);
    BindText(kAccount, &m_session.m_account);
    BindText(kPassword, &m_session.m_password);
    BindText(kRoomName, &m_roomName);
    BindText(kMembersLine, &m_roomMembersLine);
    BindText(kNickLine, &m_nickLine);
    BindText(kMailLine, &m_mailLine);
    BindText(kBroadcastText, &m_broadcastText);
}

CClientDlg::~CClientDlg() {
    // The conversation windows talk to the session while they go, so they go first.
    const std::vector<TalkWindow*> talks = m_session.openTalks();
    for (TalkWindow* talk : talks)
        delete dynamic_cast<CTalkDlg*>(talk);
    const std::vector<RoomWindow*> rooms = m_session.openRooms();
    for (RoomWindow* room : rooms)
        delete dynamic_cast<CChatDlg*>(room);
    for (const QPointer<CShowDlg>& viewer : m_viewers)
        delete viewer.data();
    RemoveTrayIcon();
}

bool CClientDlg::OnInitDialog() {
    const bool result = SkinnedDialog::OnInitDialog();
    setWindowIcon(platform::LoadIcon(kAppIcon));
    ShowControl(kNickLine, false);
    ShowControl(kMailLine, false);
    ShowControl(kMembersLine, false);
    for (int id : {kRoomList, kUserList, kNewRoom, kDeleteRoom, kEnterRoom, kRoomName, kEditData,
                   kBroadcast})
        EnableControl(id, false);

    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        m_trayIcon = new QSystemTrayIcon(QIcon(platform::LoadIcon(kTrayIcon)), this);
        m_trayIcon->setToolTip(TrayTip());
        connect(m_trayIcon, &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) { OnTrayNotify(reason); });
        m_trayIcon->show();
    }
    // Activated by a click of the mouse: every conversation goes out of sight; the menus
    // and the lists bring them back.
    connect(new platform::MouseActivation(*this), &platform::MouseActivation::activatedByClick,
            this, &CClientDlg::HideConversations);
    m_imageButtons.Attach([this](int id) { return Item<QLabel>(id); });
    setMouseTracking(true);
    // The tiny command buttons inside the pictures take the pointer's moves for themselves;
    // tracked, their moves pass the window's filter (eventFilter), so a picture lights up
    // wherever the pointer is on it.
    for (const ImageButtons::Entry& entry : ImageButtons::kEntries)
        if (QWidget* button = Control(entry.buttonId))
            button->setMouseTracking(true);
    ConnectControls();
    return result;
}

void CClientDlg::ConnectControls() {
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

    if (auto* rooms = Item<platform::SortedListBox>(kRoomList)) {
        connect(rooms, &platform::SortedListBox::selectionMoved, this,
                &CClientDlg::OnRoomSelected);
        connect(rooms, &platform::SortedListBox::entryDoubleClicked, this,
                &CClientDlg::OnEnterRoom);
        connect(rooms, &platform::SortedListBox::focusLost, this,
                [this] { ShowControl(kMembersLine, false); });
    }
    if (auto* users = Item<platform::SortedListBox>(kUserList)) {
        connect(users, &platform::SortedListBox::selectionMoved, this,
                &CClientDlg::OnUserSelected);
        connect(users, &platform::SortedListBox::entryDoubleClicked, this,
                &CClientDlg::OnOpenTalk);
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
    if (HasTrayIcon())
        hide();
    else
        showMinimized();
}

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

void CClientDlg::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        const int index = m_imageButtons.Hover(event->position().toPoint(), *this);
        if (index != 0)
            RunImageCommand(index);
    }
    SkinnedDialog::mousePressEvent(event);
}

void CClientDlg::RunImageCommand(int index) {
    const ImageButtons::Entry& entry = ImageButtons::kEntries[std::size_t(index - 1)];
    const QWidget* button = Control(entry.buttonId);
    if (!button || !button->isEnabled())
        return;  // a disabled command runs from neither its button nor its picture
    switch (entry.buttonId) {
    case kLogin: OnLogin(); break;
    case kRegister: OnRegister(); break;
    case kExit: OnExit(); break;
    case kNewRoom: OnNewRoom(); break;
    case kEnterRoom: OnEnterRoom(); break;
    case kDeleteRoom: OnDeleteRoom(); break;
    case kBroadcast: OnBroadcast(); break;
    case kEditData: OnEditData(); break;
    case kOpenViewer: OnOpenViewer(); break;
    default: break;
    }
}

// --- commands ------------------------------------------------------------------------------

void CClientDlg::OnLogin() {
    if (!TemplateDialog::ControlsToMembers())
        return;
    m_session.OnLogin();
}

void CClientDlg::OnExit() { m_session.OnExit(EndReason::UserExit); }

void CClientDlg::OnRegister() {
    CRegDlg dialog;
    dialog.SetBackground(kBackground, kPlacement);
    if (dialog.DoModal() != kIdOk)
        return;
    m_session.OnRegister(dialog.m_request, dialog.m_newAccount, dialog.m_newPassword);
}

void CClientDlg::OnEditData() {
    CChDataDlg dialog;
    dialog.SetMainWindow(&m_session);
    m_session.BeginEditData();
    dialog.SetBackground(kBackground, kPlacement);
    if (dialog.DoModal() != kIdOk)
        return;
    if (m_session.FinishEditData(dialog.Changes()))
        SetControlTextBytes(kPassword, m_session.m_password);
}

void CClientDlg::OnOpenViewer() {
    auto* viewer = new CShowDlg(nullptr);
    viewer->SetContext(m_context);
    viewer->SetBackground(kBackground, kPlacement);
    if (!viewer->Create()) {
        delete viewer;
        return;
    }
    viewer->showNormal();
    m_viewers.removeAll(nullptr);
    m_viewers.append(viewer);
}

void CClientDlg::OnBroadcast() {
    if (!TemplateDialog::ControlsToMembers())
        return;
    if (m_session.OnBroadcast(m_broadcastText)) {
        m_broadcastText.clear();
        TemplateDialog::MembersToControls();
    }
}

void CClientDlg::OnNewRoom() {
    if (!TemplateDialog::ControlsToMembers())
        return;
    if (m_session.OnNewRoom(m_roomName)) {
        m_roomName.clear();
        TemplateDialog::MembersToControls();
    }
}

std::optional<std::string> CClientDlg::SelectedRow(int listId) const {
    const auto* list = Item<platform::SortedListBox>(listId);
    if (!list || list->SelectedIndex() < 0)
        return std::nullopt;
    return list->SelectedText();
}

void CClientDlg::OnEnterRoom() { m_session.OnEnterRoom(SelectedRow(kRoomList)); }

void CClientDlg::OnDeleteRoom() { m_session.OnDeleteRoom(SelectedRow(kRoomList)); }

void CClientDlg::OnOpenTalk() { m_session.OnOpenTalk(SelectedRow(kUserList)); }

void CClientDlg::OnRoomSelected() {
    const auto room = SelectedRow(kRoomList);
    const RoomRecord* record = room ? m_session.FindRoomRecord(*room) : nullptr;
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
    ShowControl(kMembersLine, false);
    if (record) {
        TemplateDialog::MembersToControls();
        ShowControl(kMembersLine, true);
    }
}

void CClientDlg::OnUserSelected() {
    const auto user = SelectedRow(kUserList);
    const UserRecord* record = user ? m_session.FindUserRecord(*user) : nullptr;
    if (record) {
        m_nickLine = std::string(kNickPrefix) + record->nickname;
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

QString CClientDlg::TrayTip() const {
    std::string account;
    if (!ControlTextBytes(kAccount, account))
        account = m_session.m_account;
    // Cut to the tip's 63 bytes without splitting a double-byte character.
    std::size_t end = 0;
    while (end < account.size()) {
        const auto c = static_cast<unsigned char>(account[end]);
        const std::size_t width = (c >= 0x81 && c <= 0xFE && end + 1 < account.size()) ? 2 : 1;
        if (end + width > kTipBytes)
            break;
        end += width;
    }
    return big5::ToQString(std::string_view(account).substr(0, end));
}

void CClientDlg::OnAccountChanged() {
    if (m_trayIcon)
        m_trayIcon->setToolTip(TrayTip());
}

bool CClientDlg::HasTrayIcon() const { return m_trayIcon && m_trayIcon->isVisible(); }

void CClientDlg::RemoveTrayIcon() {
    if (m_trayIcon)
        m_trayIcon->hide();
}

// --- tray icon and popup menus ----------------------------------------------------------

namespace {

// A window's entry: its name, and its count of unread messages when there are any.
std::string EntryName(const std::string& name, const ConversationDialog* dialog) {
    return dialog && dialog->unread() > 0 ? name + " (" + std::to_string(dialog->unread()) + ")"
                                          : name;
}

}  // namespace

std::vector<std::string> CClientDlg::OpenRoomNames() const {
    std::vector<std::string> names;
    for (RoomWindow* window : m_session.openRooms())
        names.push_back(EntryName(window->Room(), dynamic_cast<ConversationDialog*>(window)));
    return names;
}

std::vector<std::string> CClientDlg::OpenTalkNames() const {
    std::vector<std::string> names;
    for (TalkWindow* window : m_session.openTalks())
        names.push_back(EntryName(window->Peer(), dynamic_cast<ConversationDialog*>(window)));
    return names;
}

void CClientDlg::NotifyMessage(ConversationDialog& window, const std::string& sender,
                               const std::string& body) {
    if (!HasTrayIcon()) {
        QApplication::alert(&window);  // the task bar draws attention to it instead
        return;
    }
    QString text = big5::ToQString(sender) + ": " +
                   QString::fromUtf8(ReadMessageBody(body).utf8Text).simplified();
    if (text.size() > 200)
        text = text.left(199) + QChar(0x2026);
    m_trayIcon->showMessage(window.windowTitle(), text, QSystemTrayIcon::Information, 5000);
}

void CClientDlg::OnTrayNotify(int reason) {
    // A left or a right press; double-clicks and the middle button do nothing.
    if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::Context)
        return;
    const platform::PopupMenu menu = BuildTrayMenu(OpenRoomNames(), OpenTalkNames());
    raise();
    RunMenuCommand(platform::TrackPopupMenu(this, menu));
}

void CClientDlg::contextMenuEvent(QContextMenuEvent*) {
    const platform::PopupMenu menu =
        BuildContextMenu(m_session.loggedIn(), OpenRoomNames(), OpenTalkNames());
    // At the cursor as it is now, not where the request came from.
    RunMenuCommand(platform::TrackPopupMenu(this, menu));
}

void CClientDlg::RunMenuCommand(int id) {
    if (id == kMenuLogin)
        OnLogin();
    else if (id == kMenuLogout || id == kMenuExit)
        OnExit();
    else if (id == kShowMainWindow)
        OnShowMainWindow();
    else if (id >= kFirstRoomEntry && id < kFirstRoomEntry + kEntriesPerKind)
        OnRoomEntry(id);
    else if (id >= kFirstTalkEntry && id < kFirstTalkEntry + kEntriesPerKind)
        OnTalkEntry(id);
}

void CClientDlg::HideConversations() {
    for (RoomWindow* window : m_session.openRooms())
        if (auto* dialog = dynamic_cast<QWidget*>(window))
            dialog->hide();
    for (TalkWindow* window : m_session.openTalks())
        if (auto* dialog = dynamic_cast<QWidget*>(window))
            dialog->hide();
}

void CClientDlg::OnShowMainWindow() {
    HideConversations();
    showNormal();
    raise();
    activateWindow();
}

void CClientDlg::OnRoomEntry(int id) {
    const std::size_t k = std::size_t(id - kFirstRoomEntry);
    if (k < m_session.openRooms().size())
        m_session.openRooms()[k]->ShowWindow();  // a place that no longer exists: nothing
}

void CClientDlg::OnTalkEntry(int id) {
    const std::size_t k = std::size_t(id - kFirstTalkEntry);
    if (k < m_session.openTalks().size())
        m_session.openTalks()[k]->ShowWindow();
}

void CClientDlg::OnCancel() {
    m_session.OnClosedFromFrame();
    RemoveTrayIcon();
    SkinnedDialog::OnCancel();
}

void CClientDlg::OnAbout() {
    CAboutDlg about;
    about.SetBackground(kBackground, kPlacement);
    about.DoModal();
}

// --- SessionView ---------------------------------------------------------------------------

void CClientDlg::ControlsToMembers() { TemplateDialog::ControlsToMembers(); }

void CClientDlg::MembersToControls() { TemplateDialog::MembersToControls(); }

void CClientDlg::ShowMessage(std::string_view text) { platform::ShowMessageBox(this, text); }

void CClientDlg::LoginAccepted() {
    for (int id : {kLogin, kAccount, kPassword, kServer, kRegister})
        EnableControl(id, false);
    for (int id : {kRoomList, kUserList, kNewRoom, kDeleteRoom, kEnterRoom, kRoomName, kEditData,
                   kBroadcast})
        EnableControl(id, true);
    SetTitle(m_session.m_account);
    if (!m_logFolder.isEmpty()) {
        m_log = std::make_unique<ConversationLog>(
            m_logFolder, m_session.m_account,
            [this](const std::string& problem) { ShowMessage(problem); });
        m_context.log = m_log.get();
    }
}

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
        ShowMessage(kTalkLimitText);
    }
    auto* log = Item<QPlainTextEdit>(kBroadcastLog);
    if (!log)
        return;
    std::string header = sender;
    header += kTalkWithoutWindow;
    header.push_back('\n');
    platform::AppendToLog(*log, header);
    QString text = QString::fromUtf8(ReadMessageBody(body).utf8Text);
    text.replace(QLatin1Char('\n'), QStringLiteral("\n    "));
    platform::AppendTextToLog(*log, QStringLiteral("    ") + text + QLatin1Char('\n'));
}

void CClientDlg::PlaySound(std::string_view fileName) { m_sounds->Play(fileName); }

void CClientDlg::SessionEnded(EndReason) {
    RemoveTrayIcon();
    EndDialog(kIdOk);
}

RoomWindow* CClientDlg::CreateRoomWindow(const std::string& room) {
    auto* window = new CChatDlg(this);
    window->m_room = room;
    window->SetContext(m_context);
    window->SetBackground(kBackground, kPlacement);
    if (!window->Create()) {
        delete window;
        return nullptr;
    }
    window->showNormal();
    window->raise();
    window->activateWindow();
    window->SetMainWindow(&m_session);
    return window;
}

TalkWindow* CClientDlg::CreateTalkWindow(const std::string& peer, RoomWindow* parentRoom,
                                         OpenedBy openedBy) {
    // A talk opened from a room's member list belongs to that room's window.
    auto* roomWindow = dynamic_cast<CChatDlg*>(parentRoom);
    auto* window = new CTalkDlg(roomWindow ? static_cast<QWidget*>(roomWindow) : this);
    window->m_peer = peer;
    window->SetContext(m_context);
    window->SetBackground(kBackground, kPlacement);
    // A window that a message opens must not take the keyboard: the user may be typing
    // in another window, and the keys would land in this one.
    const bool quiet = openedBy == OpenedBy::Message;
    if (!(quiet ? window->CreateWithoutActivating() : window->Create())) {
        delete window;
        return nullptr;
    }
    if (!quiet) {
        if (roomWindow)
            window->show();
        else
            window->showNormal();
        window->raise();
        window->activateWindow();
    }
    window->SetMainWindow(&m_session);
    return window;
}

void CClientDlg::DestroyRoomWindow(RoomWindow* window) {
    if (auto* dialog = dynamic_cast<CChatDlg*>(window)) {
        dialog->SetMainWindow(nullptr);  // already unregistered
        dialog->Destroy();
    }
}

void CClientDlg::DestroyTalkWindow(TalkWindow* window) {
    if (auto* dialog = dynamic_cast<CTalkDlg*>(window)) {
        dialog->SetMainWindow(nullptr);
        dialog->Destroy();
    }
}

}  // namespace chat
