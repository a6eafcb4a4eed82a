#pragma once
// The life of the main window's conversation windows and viewers. It makes the room and
// talk windows the session asks for and destroys the ones it gives up; every window it
// made is kept here as the class it is, beside the session's registry of them (which
// holds their interfaces in opening order). Windows that go away on their own (a talk
// window owned by a room window goes with it) drop out by themselves.
//
// Creation order of a window: construct, key name, context, background, create (which
// shows it), then the session as its host; the session registers it afterwards.

#include "CChatDlg.h"
#include "CShowDlg.h"
#include "CTalkDlg.h"
#include "ConversationDialog.h"

#include <QList>
#include <QPointer>

#include <functional>
#include <string>
#include <vector>

namespace chat {

class ClientSession;

class ConversationWindows {
public:
    // `mainWindow` is the parent of the windows it makes; `context` is handed to each.
    ConversationWindows(QWidget& mainWindow, ClientSession& session,
                        const ConversationContext& context);
    ~ConversationWindows();  // talk windows first, then room windows, then viewers
    ConversationWindows(const ConversationWindows&) = delete;
    ConversationWindows& operator=(const ConversationWindows&) = delete;

    CChatDlg* CreateRoom(const std::string& room);
    // A talk opened from a room's member list belongs to that room's window.
    CTalkDlg* CreateTalk(const std::string& peer, RoomWindow* parentRoom, OpenedBy openedBy);
    // Removes a window for good; the session has unregistered it already.
    void Destroy(RoomWindow* window);
    void Destroy(TalkWindow* window);
    // A viewer of message files; every call opens another. The second shows `document`.
    CShowDlg* OpenViewer();
    void OpenViewer(const std::string& document);

    // Told when a talk window that held messages is destroyed because its peer left the
    // user list, with the peer and the window's transcript.
    void SetPeerLeft(
        std::function<void(const std::string& peer, const std::string& transcript)> peerLeft) {
        m_peerLeft = std::move(peerLeft);
    }

    // The window made for `window`, or null.
    CChatDlg* Room(const RoomWindow* window) const;
    CTalkDlg* Talk(const TalkWindow* window) const;

    // The entries of the popup menus: the open windows' names in the session's order,
    // each with its count of unread messages when there are any.
    std::vector<std::string> RoomEntries() const;
    std::vector<std::string> TalkEntries() const;
    // Shows the window of entry `k` of its kind (from 0); a place that no longer exists
    // shows nothing.
    void ShowRoomEntry(std::size_t k) const;
    void ShowTalkEntry(std::size_t k) const;
    // Hides every room and talk window.
    void HideAll() const;

private:
    template <typename Dialog> void Prepare(Dialog& window) const;

    QWidget& m_mainWindow;
    ClientSession& m_session;
    const ConversationContext& m_context;
    std::vector<QPointer<CChatDlg>> m_rooms;
    std::vector<QPointer<CTalkDlg>> m_talks;
    QList<QPointer<CShowDlg>> m_viewers;
    std::function<void(const std::string&, const std::string&)> m_peerLeft;
};

}  // namespace chat
