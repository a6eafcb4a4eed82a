/*
 * Creates, tracks and removes the main window's room, talk and viewer dialogs. Every creation runs
 * the same steps: construct with a parent, set the key name, Prepare for context and background,
 * Create, show, attach the session, then record the dialog in a QPointer list after pruning
 * entries whose dialog is gone. The session's interface pointers are turned back into dialogs by a
 * linear search in Find. The menu helpers walk the session's registry, so entries keep its order,
 * while unread counts come from the dialogs kept here.
 */
#include "ConversationWindows.h"

#include "ClientSession.h"

namespace chat {

namespace {

constexpr int kBackground = 176;  // the conversation windows' background bitmap

// A window's menu entry: its name, and its count of unread messages when there are any.
std::string EntryName(const std::string& name, const ConversationDialog* dialog) {
    // For example "lobby" with 3 unread gives "lobby (3)"; with 0 unread or no matching dialog it
    // stays "lobby".
    return dialog && dialog->unread() > 0 ? name + " (" + std::to_string(dialog->unread()) + ")"
                                          : name;
}

// Compares each live dialog, cast to the interface type, with the interface pointer; a deleted
// dialog reads as null in its QPointer and is skipped.
template <typename Dialog, typename Window>
Dialog* Find(const std::vector<QPointer<Dialog>>& made, const Window* window) {
    for (const QPointer<Dialog>& dialog : made)
        if (dialog && static_cast<const Window*>(dialog.data()) == window)
            return dialog.data();
    return nullptr;
}

}  // namespace

ConversationWindows::ConversationWindows(QWidget& mainWindow, ClientSession& session,
                                         const ConversationContext& context)
    : m_mainWindow(mainWindow), m_session(session), m_context(context) {}

ConversationWindows::~ConversationWindows() {
    // The windows talk to the session while they go, so they go before it.
    for (const QPointer<CTalkDlg>& talk : m_talks)
        delete talk.data();
    for (const QPointer<CChatDlg>& room : m_rooms)
        delete room.data();
    for (const QPointer<CShowDlg>& viewer : m_viewers)
        delete viewer.data();
}

template <typename Dialog> void ConversationWindows::Prepare(Dialog& window) const {
    window.SetContext(m_context);
    window.SetBackground(kBackground, platform::SkinnedDialog::kCentred);
}

CChatDlg* ConversationWindows::CreateRoom(const std::string& room) {
    auto* window = new CChatDlg(&m_mainWindow);
    window->m_room = room;
    Prepare(*window);
    // On failure nothing has been recorded yet, so deleting the dialog here leaves no entry
    // behind.
    if (!window->Create()) {
        delete window;
        return nullptr;
    }
    window->showNormal();
    window->raise();
    window->activateWindow();
    // The session becomes the host only once the window exists and shows; the session registers it
    // after this returns.
    window->SetSession(&m_session);
    // A QPointer compares equal to nullptr once its dialog is deleted, so this drops dead entries
    // and keeps the list from growing.
    std::erase(m_rooms, nullptr);
    m_rooms.emplace_back(window);
    return window;
}

CTalkDlg* ConversationWindows::CreateTalk(const std::string& peer, RoomWindow* parentRoom,
                                          OpenedBy openedBy) {
    CChatDlg* room = Room(parentRoom);
    // Parented to the room's dialog when parentRoom maps to one made here; a null or unknown room
    // gives the main window.
    auto* window = new CTalkDlg(room ? static_cast<QWidget*>(room) : &m_mainWindow);
    window->m_peer = peer;
    Prepare(*window);
    // A window that a message opens must not take the keyboard: the user may be typing
    // in another window, and the keys would land in this one.
    const bool quiet = openedBy == OpenedBy::Message;
    if (!(quiet ? window->CreateWithoutActivating() : window->Create())) {
        delete window;
        return nullptr;
    }
    if (!quiet) {
        // Under a room the window is shown with show; under the main window showNormal also
        // restores it from minimised or maximised.
        if (room)
            window->show();
        else
            window->showNormal();
        window->raise();
        window->activateWindow();
    }
    window->SetSession(&m_session);
    std::erase(m_talks, nullptr);
    m_talks.emplace_back(window);
    return window;
}

void ConversationWindows::Destroy(RoomWindow* window) {
    if (CChatDlg* dialog = Room(window)) {
        dialog->SetSession(nullptr);  // already unregistered
        dialog->Destroy();
    }
}

void ConversationWindows::Destroy(TalkWindow* window) {
    if (CTalkDlg* dialog = Talk(window)) {
        // The session gives a talk window up only when its peer left the user list.
        if (dialog->HasMessages() && m_peerLeft && dialog->display())
            m_peerLeft(dialog->m_peer, dialog->display()->transcript());
        dialog->SetSession(nullptr);
        dialog->Destroy();
    }
}

CShowDlg* ConversationWindows::OpenViewer() {
    // Viewers get no parent; this class's destructor deletes those still open.
    auto* viewer = new CShowDlg(nullptr);
    Prepare(*viewer);
    if (!viewer->Create()) {
        delete viewer;
        return nullptr;
    }
    viewer->showNormal();
    // removeAll(nullptr) prunes dead viewers as std::erase does for the vectors.
    m_viewers.removeAll(nullptr);
    m_viewers.append(viewer);
    return viewer;
}

void ConversationWindows::OpenViewer(const std::string& document) {
    if (CShowDlg* viewer = OpenViewer()) {
        viewer->ShowFile(document);
        viewer->raise();
        viewer->activateWindow();
    }
}

CChatDlg* ConversationWindows::Room(const RoomWindow* window) const {
    // A null window gives null without a search.
    return window ? Find(m_rooms, window) : nullptr;
}

CTalkDlg* ConversationWindows::Talk(const TalkWindow* window) const {
    return window ? Find(m_talks, window) : nullptr;
}

std::vector<std::string> ConversationWindows::RoomEntries() const {
    std::vector<std::string> names;
    // Entry k here is the registry's window k, which is what ShowRoomEntry(k) shows.
    for (RoomWindow* window : m_session.windows().rooms())
        names.push_back(EntryName(window->Room(), Room(window)));
    return names;
}

std::vector<std::string> ConversationWindows::TalkEntries() const {
    std::vector<std::string> names;
    for (TalkWindow* window : m_session.windows().talks())
        names.push_back(EntryName(window->Peer(), Talk(window)));
    return names;
}

void ConversationWindows::ShowRoomEntry(std::size_t k) const {
    const auto& rooms = m_session.windows().rooms();
    // An index past the end, such as one from a menu built before a window closed, is ignored.
    if (k < rooms.size())
        rooms[k]->ShowWindow();
}

void ConversationWindows::ShowTalkEntry(std::size_t k) const {
    const auto& talks = m_session.windows().talks();
    if (k < talks.size())
        talks[k]->ShowWindow();
}

// Viewers are not touched.
void ConversationWindows::HideAll() const {
    for (const QPointer<CChatDlg>& room : m_rooms)
        if (room)
            room->hide();
    for (const QPointer<CTalkDlg>& talk : m_talks)
        if (talk)
            talk->hide();
}

}  // namespace chat
