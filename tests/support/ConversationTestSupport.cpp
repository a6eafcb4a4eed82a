/*
 * Builds message bodies in the RTF form the client writes, and a fixture that runs the real client
 * window against a scripted server. The fixture logs in by playing the server's side of the
 * handshake, opens room and talk windows through the session, and delivers forwarded messages,
 * counting one as delivered once its window's transcript grows. Type and PressEnter drive a
 * window's input box with key events. Body, Piece and TranscriptStart share the same header and
 * text-line prefix, so a test can predict what a transcript holds after a message.
 */
#include "ConversationTestSupport.h"

#include "Protocol.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTest>

namespace chat::testing {

QString PictureFolder() {
    return QStringLiteral(CHAT_SOURCE_DIR "/res/MSGpic");
}

std::string Body(std::string_view text) {
    return Body({}, text);
}

// Every line ends in CRLF; Body("hi") is the header line, then the text line ending in "hi\r\n",
// then "\par }\r\n".
std::string Body(std::string_view colorTable, std::string_view text) {
    std::string body =
        "{\\rtf1\\ansi\\ansicpg950\\deff0\\deflang1033\\deflangfe1028{\\fonttbl{\\f0\\froman"
        "\\fprq2\\fcharset136 \\'b7\\'73\\'b2\\'d3\\'a9\\'fa\\'c5\\'e9;}}\r\n";
    if (!colorTable.empty())
        body.append(colorTable).append("\r\n");
    body += "\\viewkind4\\uc1\\pard\\lang1028\\f0\\fs18 ";
    body.append(text);
    body += "\r\n\\par }\r\n";
    return body;
}

const char* KindName(Kind kind) {
    return kind == Kind::Room ? "room" : "talk";
}

std::string Piece(std::string_view text) {
    // The leading LF stands for the end of the header line and the text line ends in CR only,
    // matching the part of Body(text) a transcript keeps.
    std::string piece = "\n\\viewkind4\\uc1\\pard\\lang1028\\f0\\fs18 ";
    piece.append(text);
    piece += "\r";
    return piece;
}

std::string TranscriptStart() {
    // Unlike Body, the header here ends in LF alone, followed by an empty text line.
    return "{\\rtf1\\ansi\\ansicpg950\\deff0\\deflang1033\\deflangfe1028{\\fonttbl{\\f0\\froman"
           "\\fprq2\\fcharset136 \\'b7\\'73\\'b2\\'d3\\'a9\\'fa\\'c5\\'e9;}}\n"
           "\\viewkind4\\uc1\\pard\\lang1028\\f0\\fs18 \n";
}

ConversationDialog* ClientFixture::Open(Kind kind) {
    if (kind == Kind::Room)
        return EnterRoom("lobby");
    return OpenTalk("bob");
}

std::string ClientFixture::Forward(Kind kind, const std::string& body) {
    if (kind == Kind::Room)
        return "<FORWARD><CHAT>lobby</CHAT><MSG>" + body + "</MSG></FORWARD>";
    return "<FORWARD><MAN>bob</MAN><MSG>" + body + "</MSG></FORWARD>";
}

bool ClientFixture::FromBob(Kind kind, const std::string& body) {
    return kind == Kind::Room ? RoomMessage("lobby", "bob", body) : UserMessage("bob", body);
}

void ClientFixture::SetUp() {
    // The fake presenter is installed before the client exists, so any box shown while it is
    // created goes to the script.
    scoped = std::make_unique<platform::ScopedPresenter>(presenter);
    ASSERT_TRUE(scratch.isValid());
    // No sound files: the messages stay quiet.
    client = std::make_unique<CClientDlg>(pictures, scratch.filePath("MSGmusic"));
    client->session().SetLogin({.port = server.port()});
    ASSERT_TRUE(client->Create());
}

void ClientFixture::TearDown() {
    client.reset();
    // Events queued while the client is destroyed still run with the fake presenter in place; only
    // then is it removed.
    QApplication::processEvents();
    scoped.reset();
}

void ClientFixture::LogIn(const std::string& account) {
    // Plays the server's side in order: greeting status, the expected USER/PASS request, the
    // success status, then waits until the session counts itself logged in.
    LoginFields login = client->session().login();
    login.account = account;
    client->session().SetLogin(login);
    client->MembersToControls();
    client->OnLogin();
    ASSERT_TRUE(server.WaitForConnection());
    server.Send("<STATUS>Socket Accept. Login Please.</STATUS>");
    ASSERT_TRUE(server.Expect("<USER>" + account + "</USER><PASS>914</PASS>"));
    server.Send("<STATUS>Login Succeed.</STATUS>");
    ASSERT_TRUE(WaitUntil([&] { return client->session().loggedIn(); }));
}

CChatDlg* ClientFixture::EnterRoom(const std::string& room) {
    client->session().OnEnterRoom(room);
    EXPECT_TRUE(server.Expect("<ENTERCHATROOM>" + room + "</ENTERCHATROOM>"));
    // The first room window with that name is returned; the result is null when there is none or
    // it is not a CChatDlg.
    for (RoomWindow* window : client->session().windows().rooms())
        if (window->Room() == room)
            return dynamic_cast<CChatDlg*>(window);
    return nullptr;
}

CTalkDlg* ClientFixture::OpenTalk(const std::string& peer) {
    client->session().OnOpenTalk(peer);
    return TalkWith(peer);
}

CTalkDlg* ClientFixture::TalkWith(const std::string& peer) const {
    for (TalkWindow* window : client->session().windows().talks())
        if (window->Peer() == peer)
            return dynamic_cast<CTalkDlg*>(window);
    return nullptr;
}

bool ClientFixture::Deliver(const std::string& message, const std::function<bool()>& done) {
    server.Send(message);
    return WaitUntil(done);
}

bool ClientFixture::RoomMessage(const std::string& room, const std::string& sender,
                                const std::string& body) {
    CChatDlg* window = nullptr;
    // Without a break, the last window with the room's name is watched. With no window at all,
    // done never holds and the call waits out WaitUntil's time.
    for (RoomWindow* open : client->session().windows().rooms())
        if (open->Room() == room)
            window = dynamic_cast<CChatDlg*>(open);
    const std::size_t before = window ? window->display()->transcript().size() : 0;
    return Deliver("<FORWARD><CHAT>" + room + "</CHAT><MSG>" + body + "</MSG><USER>" + sender +
                       "</USER></FORWARD>",
                   [&] { return window && window->display()->transcript().size() != before; });
}

bool ClientFixture::UserMessage(const std::string& sender, const std::string& body) {
    CTalkDlg* window = TalkWith(sender);
    const std::size_t before = window ? window->display()->transcript().size() : 0;
    return Deliver("<FORWARD><MAN>" + sender + "</MAN><MSG>" + body + "</MSG></FORWARD>", [&] {
        // The message may open a new talk window; a window other than the one seen before started
        // empty, so any entry in it counts.
        CTalkDlg* now = TalkWith(sender);
        return now && now->display()->transcript().size() != (now == window ? before : 0);
    });
}

void Type(ConversationDialog& window, const QString& text) {
    QWidget* input = window.input();
    input->setFocus();
    // QTest's key clicks carry Latin-1 only; a press that carries its text types any
    // character, as an input method does.
    for (const QChar ch : text) {
        // Iteration is by UTF-16 unit, so a character outside the Basic Multilingual Plane is sent
        // as two presses, one per surrogate.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(input, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(input, &release);
    }
}

void PressEnter(QWidget* target) {
    target->setFocus();
    // Return is a plain key, so QTest's key click is enough here.
    QTest::keyClick(target, Qt::Key_Return);
}

}  // namespace chat::testing
