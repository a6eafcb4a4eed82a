/*
 * Fakes for the session's UI that record every call into public vectors and counters, for tests to
 * inspect afterwards. The view owns every window it creates through its unique_ptr vectors.
 * Destroying a window only records it, so a test can still read a window after the session has let
 * it go. RecordingSession's constructor stores itself in the view's session pointer, which lets
 * ControlsToMembers and MembersToControls copy login data between the fields and that session.
 */
#pragma once
// A SessionView and conversation windows that record what the session does to them, and a
// session whose requests are recorded instead of written to a socket.

#include "ClientSession.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace chat::testing {

// Keeps each message as a (sender, body) pair in arrival order; the body is copied because a
// string_view does not own its bytes.
struct FakeRoom : RoomWindow {
    explicit FakeRoom(std::string room) : m_room(std::move(room)) {}
    const std::string& Room() const override { return m_room; }
    void ShowIncomingMessage(const std::string& sender, std::string_view body) override {
        messages.push_back({sender, std::string(body)});
        // Runs after the push_back, so the callback already sees this message in messages.
        if (onMessage)
            onMessage();
    }
    void SetMembers(const std::vector<std::string>& names) override { members = names; }
    // A count rather than a flag, so a test can tell a window raised twice from one raised once.
    void ShowWindow() override { ++shown; }

    std::string m_room;
    std::vector<std::pair<std::string, std::string>> messages;
    std::vector<std::string> members;
    int shown = 0;
    std::function<void()> onMessage;  // after each message, to look at the world right then
};

struct FakeTalk : TalkWindow {
    FakeTalk(std::string peer, RoomWindow* parent) : m_peer(std::move(peer)), parent(parent) {}
    const std::string& Peer() const override { return m_peer; }
    void ShowIncomingMessage(const std::string& sender, std::string_view body) override {
        messages.push_back({sender, std::string(body)});
    }
    void ShowWindow() override { ++shown; }

    std::string m_peer;
    RoomWindow* parent;
    // Set by CreateTalkWindow right after construction, since the constructor does not take it.
    OpenedBy openedBy = OpenedBy::User;
    std::vector<std::pair<std::string, std::string>> messages;
    int shown = 0;
};

class FakeSessionView : public SessionView {
public:
    // What the login fields hold; copied into the session on ControlsToMembers.
    std::string fieldAccount = "walnut", fieldPassword = "914", fieldServer = "127.0.0.1";
    // Null until a RecordingSession is built on this view; ControlsToMembers does nothing until
    // then.
    ClientSession* session = nullptr;

    void ControlsToMembers() override {
        if (!session)
            return;
        // Only server, account and password come from the fields; the port is taken from the
        // session's current login, so it stays as it was.
        session->SetLogin({fieldServer, fieldAccount, fieldPassword, session->login().port});
    }
    void MembersToControls() override {
        fieldAccount = session->login().account;
        fieldPassword = session->login().password;
        fieldServer = session->login().serverAddress;
    }
    void ShowMessage(std::string_view text) override { messages.emplace_back(text); }
    void LoginAccepted() override { ++loginAccepted; }
    void SetRoomList(const std::vector<std::string>& names) override { rooms = names; }
    void SetUserList(const std::vector<std::string>& names) override { users = names; }
    void ShowBroadcast(const std::string& sender, const std::string& text) override {
        broadcasts.push_back({sender, text});
    }
    void PlaySound(std::string_view file) override { sounds.emplace_back(file); }
    void SessionEnded(EndReason reason) override { ended.push_back(reason); }
    void ConnectionLost() override { ++connectionLost; }

    // The pointer stays valid as long as the view does: the vector owns the window, and growing
    // the vector moves only the unique_ptrs.
    RoomWindow* CreateRoomWindow(const std::string& room) override {
        roomWindows.push_back(std::make_unique<FakeRoom>(room));
        return roomWindows.back().get();
    }
    TalkWindow* CreateTalkWindow(const std::string& peer, RoomWindow* parent,
                                 OpenedBy openedBy) override {
        talkWindows.push_back(std::make_unique<FakeTalk>(peer, parent));
        talkWindows.back()->openedBy = openedBy;
        return talkWindows.back().get();
    }
    // Records the window but does not free it, because roomWindows still owns it; tests can read
    // its messages after the session dropped it.
    void DestroyRoomWindow(RoomWindow* window) override {
        destroyedRooms.push_back(window->Room());
        destroyed.push_back(window);
    }
    void DestroyTalkWindow(TalkWindow* window) override {
        destroyedTalks.push_back(window->Peer());
        destroyed.push_back(window);
    }
    // Compares addresses in one list for both window kinds, so only the very pointer that was
    // destroyed counts.
    bool WasDestroyed(const void* window) const {
        return std::find(destroyed.begin(), destroyed.end(), window) != destroyed.end();
    }

    // Indexes follow creation order; at() throws std::out_of_range past the number of windows made
    // so far.
    FakeRoom* room(std::size_t i) { return roomWindows.at(i).get(); }
    FakeTalk* talk(std::size_t i) { return talkWindows.at(i).get(); }

    std::vector<std::string> messages, rooms, users, sounds, destroyedRooms, destroyedTalks;
    std::vector<std::pair<std::string, std::string>> broadcasts;
    std::vector<EndReason> ended;
    std::vector<const void*> destroyed;
    int loginAccepted = 0;
    int connectionLost = 0;
    std::vector<std::unique_ptr<FakeRoom>> roomWindows;
    std::vector<std::unique_ptr<FakeTalk>> talkWindows;
};

// The session with its requests recorded instead of sent.
class RecordingSession : public ClientSession {
public:
    // Links the view back to this session, so ControlsToMembers writes into it.
    explicit RecordingSession(FakeSessionView& view) : ClientSession(view) { view.session = this; }
    // Requests are kept in the order they were sent, and nothing reaches a socket.
    void SendRequest(std::string request) override { sent.push_back(std::move(request)); }
    std::vector<std::string> sent;
};

}  // namespace chat::testing
