#pragma once
// A desktop client logged in to a scripted server, for driving the conversation windows
// the way a user does: the real main window, session and windows; the server's side and
// every modal box played by the test.

#include "CChatDlg.h"
#include "CClientDlg.h"
#include "CTalkDlg.h"
#include "FakePresenter.h"
#include "ScriptedServer.h"

#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace chat::testing {

// The emoticon pictures of the source tree.
QString PictureFolder();

// A Big5 message body as our input box writes it: the header line, the text line with
// `text` (already RTF), "\par }".
std::string Body(std::string_view text);
// The same with a colour table line.
std::string Body(std::string_view colorTable, std::string_view text);

// The two kinds of conversation window, for tests that hold for both.
enum class Kind { Room, Talk };
const char* KindName(Kind kind);
inline void PrintTo(Kind kind, std::ostream* os) {
    *os << KindName(kind);
}

// The piece of Body(text) that a transcript keeps: from the end of the header line up to
// the line end before "\par }", its LF left out.
std::string Piece(std::string_view text);
// The transcript's first two lines, as every window starts.
std::string TranscriptStart();

class ClientFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Logs `account` in; every request the session sends afterwards is in server.Received().
    void LogIn(const std::string& account = "walnut");
    // Enters `room` from the main window (the enter request is taken).
    CChatDlg* EnterRoom(const std::string& room);
    // Opens a talk with `peer` from the main window's user list.
    CTalkDlg* OpenTalk(const std::string& peer);
    // The talk window for `peer`, if the session has one.
    CTalkDlg* TalkWith(const std::string& peer) const;
    // Sends one server message and runs the client until `done` holds.
    bool Deliver(const std::string& message, const std::function<bool()>& done);
    // A message to the room or from a user, as the server forwards it; true once it is in
    // the transcript of its window.
    bool RoomMessage(const std::string& room, const std::string& sender, const std::string& body);
    bool UserMessage(const std::string& sender, const std::string& body);

    // A window of `kind` with "bob" on the other side: the room "lobby" or a talk with bob.
    ConversationDialog* Open(Kind kind);
    // The request that carries `body` from that window.
    static std::string Forward(Kind kind, const std::string& body);
    // A message from bob to that window.
    bool FromBob(Kind kind, const std::string& body);
    // Waits until the server has `expected` exactly and takes it.
    bool Sent(const std::string& expected) { return server.Expect(expected); }

    // The picture folder the client is made with (set before SetUp runs).
    QString pictures = PictureFolder();
    platform::test::FakePresenter presenter;
    std::unique_ptr<platform::ScopedPresenter> scoped;
    QTemporaryDir scratch;
    ScriptedServer server;
    std::unique_ptr<CClientDlg> client;
};

// Types `text` into the window's input box as key presses.
void Type(ConversationDialog& window, const QString& text);
// Presses Enter with the keyboard focus on `target`.
void PressEnter(QWidget* target);

}  // namespace chat::testing
