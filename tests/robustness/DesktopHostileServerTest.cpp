// The desktop client (main window, session and conversation windows, offscreen, in this
// process) against a hostile scripted server over a real loopback socket: the same kinds
// of attack as chat-cli's test, checked on what the windows show. The framer's pending
// message is sampled at every turn of the event loop and must stay under its cap.
#include "CChatDlg.h"
#include "CClientDlg.h"
#include "CTalkDlg.h"
#include "FakePresenter.h"
#include "HostileServer.h"
#include "ScriptedServer.h"
#include "SortedListBox.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace chat::testing {
namespace {

using namespace hostile;

// Picture folder handed to every client window that Connect creates; the preprocessor joins
// CHAT_SOURCE_DIR to the literal.
const QString kPictures = QStringLiteral(CHAT_SOURCE_DIR "/res/MSGpic");
// The one box text that each ending-on-error test expects the presenter to hold.
const QString kFatal = QString::fromUtf8("系統錯誤 程式關閉");

// Each test builds a client against the scripted server. The fake presenter records every box the
// client shows, and Wait keeps peakPending up to date for TearDown to check.
class DesktopHostileTest : public ::testing::Test {
public:
    ScriptedServer server;
    platform::test::FakePresenter presenter;
    // Declared after presenter, so it is built after it and destroyed before it, while the
    // reference it holds is still alive.
    platform::ScopedPresenter scoped{presenter};
    QTemporaryDir sounds;  // empty: every sound is silent
    std::unique_ptr<CClientDlg> client;
    // Highest pendingBytes seen by any Wait in the test; it is sampled only while a client exists.
    std::size_t peakPending = 0;
    // Connections made so far. Connect raises it before waiting, so a second Connect waits for the
    // new connection and not one the server already saw.
    int started = 0;

    void TearDown() override {
        // The byte past the cap is the one that makes the message an error.
        EXPECT_LE(peakPending, StreamFramer::kMaxPending + 1);
        // The client goes here, before any member of the fixture is destroyed.
        client.reset();
    }

    // Runs the event loop until `done`, sampling the framer's pending message.
    bool Wait(const std::function<bool()>& done, int timeoutMs = 10000) {
        // Every poll of the condition first records the framer's pending size, so the peak covers
        // each turn up to the one where done returns true.
        return WaitUntil(
            [&] {
                // Before Connect there is no client and nothing to sample.
                if (client)
                    peakPending =
                        std::max(peakPending, client->session().connection().pendingBytes());
                return done();
            },
            timeoutMs);
    }

    // Valid only after Connect has created the client.
    ClientSession& session() { return client->session(); }

    // The port is set before the windows are created and shown, and OnLogin then opens the
    // connection. The server must see connection number `started`, not an earlier one.
    void Connect() {
        client = std::make_unique<CClientDlg>(kPictures, sounds.path());
        // Only the port is set; the other login fields keep their defaults.
        session().SetLogin({.port = server.port()});
        ASSERT_TRUE(client->Create());
        client->MembersToControls();
        client->show();
        client->OnLogin();
        ASSERT_TRUE(server.WaitForConnection(++started));
    }

    // The whole chain, then the user enters "lobby".
    void LogIn() {
        Connect();
        // Each server message must draw exactly its answer before the next is sent, so a failure
        // names the step and shows what the server got.
        for (const Step& step : LoginChain()) {
            server.Send(step.server);
            ASSERT_TRUE(server.Expect(step.answer)) << step.server << "\n" << server.Received();
        }
        // The last step has no answer, so bob appearing in the roster is the only sign that the
        // whole chain was read.
        ASSERT_TRUE(Wait([&] { return session().roster().FindUser("bob") != nullptr; }));
        // Entering the room gives Lobby() a window to find.
        session().OnEnterRoom(std::string("lobby"));
        ASSERT_TRUE(server.Expect("<ENTERCHATROOM>lobby</ENTERCHATROOM>"));
    }

    QString BroadcastLog() {
        return client->Item<QPlainTextEdit>(CClientDlg::kBroadcastLog)->toPlainText();
    }
    // Null if no lobby window is open, or if the window is not a CChatDlg.
    CChatDlg* Lobby() {
        for (RoomWindow* window : session().windows().rooms())
            if (window->Room() == "lobby")
                return dynamic_cast<CChatDlg*>(window);
        return nullptr;
    }
    // Null if no talk window is open for `peer`, or if it is not a CTalkDlg.
    CTalkDlg* Talk(const std::string& peer) {
        for (TalkWindow* window : session().windows().talks())
            if (window->Peer() == peer)
                return dynamic_cast<CTalkDlg*>(window);
        return nullptr;
    }
    // The text of a window's transcript, without the invisible break opportunities that
    // over-long words get.
    static QString Shown(ConversationDialog* window) {
        // A null window gives a marker text, so a failed expectation prints it instead of
        // crashing.
        return window ? window->display()->toPlainText().remove(QChar(0x200b))
                      : QStringLiteral("<no window>");
    }
    // Rows in the order the list box holds them, as raw bytes.
    std::vector<std::string> Rows(int listId) {
        std::vector<std::string> rows;
        auto* list = client->Item<platform::SortedListBox>(listId);
        for (int i = 0; i < list->Count(); ++i)
            rows.push_back(list->TextAt(i));
        return rows;
    }

    // The broadcast "before", then "after": both shown, in order.
    bool Framed(int timeoutMs = 10000) {
        // The log indents each message text by four spaces. Finding "    after" after "    before"
        // shows that the bytes in between did not break framing.
        return Wait([&] { return BroadcastLog().contains("    after"); }, timeoutMs) &&
               BroadcastLog().indexOf("    before") < BroadcastLog().indexOf("    after");
    }

    // Still usable: the exit command logs out.
    void ExitsNormally() {
        // The session must still be alive. OnExit must send a LOGOUT and end it.
        EXPECT_FALSE(session().ended());
        client->OnExit();
        EXPECT_TRUE(server.Expect("<LOGOUT></LOGOUT>")) << server.Received();
        EXPECT_TRUE(session().ended());
    }
};

// --- messages ignored, or shown as far as they can be ----------------------------------

struct IgnoredCase {
    const char* name;
    // Written in the same write as the broadcasts around it, so the framer meets them in one read.
    std::string bytes;  // between two valid broadcasts, in one write
    // What the windows show of them.
    std::function<void(DesktopHostileTest&)> check;
    // What the client must send in reply to `bytes`, as in the login chain; it is empty when no
    // reply is due.
    std::string answer = {};
};

// Makes gtest print the case name and not the payload, which can run to hundreds of kilobytes.
void PrintTo(const IgnoredCase& c, std::ostream* os) {
    *os << c.name;
}

class DesktopIgnoredTest : public DesktopHostileTest,
                           public ::testing::WithParamInterface<IgnoredCase> {};

// Nothing opened, nothing shown, no box.
void NothingShown(DesktopHostileTest& self) {
    EXPECT_TRUE(self.session().windows().talks().empty());
    // LogIn entered the lobby, so Lobby() is not null here.
    EXPECT_EQ(self.Lobby()->display()->toPlainText().trimmed(), "");
    EXPECT_TRUE(self.presenter.messages.empty());
}

std::function<void(DesktopHostileTest&)> TalkShows(std::string peer, QString text) {
    return [=](DesktopHostileTest& self) {
        // An ASSERT inside this lambda returns only from the lambda; the test goes on to check the
        // answer and the exit.
        ASSERT_EQ(self.session().windows().talks().size(), 1u);
        // (A paragraph longer than the display takes in one piece is shown in pieces.)
        EXPECT_TRUE(self.Shown(self.Talk(peer)).remove('\n').contains(text))
            << self.Shown(self.Talk(peer)).left(200).toStdString();
    };
}

// Each case checks four things: the broadcast after the case arrives, the windows show what the
// case expects, the reply matches, and the exit still logs out.
TEST_P(DesktopIgnoredTest, NeighboursArriveAndTheClientStaysUsable) {
    const IgnoredCase& c = GetParam();
    LogIn();
    server.Send(Broadcast("Server", "before") + c.bytes + Broadcast("Server", "after"));
    ASSERT_TRUE(Framed()) << BroadcastLog().toStdString();
    c.check(*this);
    EXPECT_TRUE(server.Expect(c.answer)) << server.Received();
    ExitsNormally();
}

// One short body, shared by every case that needs some message text.
const std::string kHi = Body("hi");

// The lambda makes each case's name the name of its test.
INSTANTIATE_TEST_SUITE_P(
    Table, DesktopIgnoredTest,
    ::testing::Values(
        IgnoredCase{"RandomBytes", RandomStray(4096, 1), NothingShown},
        IgnoredCase{"ZeroBytes", std::string(64, '\0'), NothingShown},
        IgnoredCase{"ZeroByteInsideAMessage", Broadcast("x", std::string("a\0b", 3)), NothingShown},
        IgnoredCase{"TruncatedList", "<CHATLIST>a;b", NothingShown},
        IgnoredCase{"ForwardWithoutBody", "<FORWARD><MAN>bob</MAN></FORWARD>", NothingShown},
        IgnoredCase{"RoomForwardWithoutSender",
                    "<FORWARD><CHAT>lobby</CHAT><MSG>" + kHi + "</MSG></FORWARD>", NothingShown},
        IgnoredCase{"ForwardOfUnknownKind", "<FORWARD><WHAT>x</WHAT><MSG>b</MSG></FORWARD>",
                    NothingShown},
        IgnoredCase{"OddRoomMembers", "<CHATUSER><CHAT>lobby</CHAT></CHATUSER>", NothingShown,
                    "<ACKINFORMATION></ACKINFORMATION>"},
        IgnoredCase{"ForwardWithExtraElements",
                    "<FORWARD><MAN>bob</MAN><MSG>" + kHi + "</MSG><X>1</X><Y>2</Y></FORWARD>",
                    TalkShows("bob", "hi")},
        IgnoredCase{"RoomForwardWithExtraElements",
                    "<FORWARD><CHAT>lobby</CHAT><MSG>" + Body("hello room") +
                        "</MSG><USER>bob</USER><X>1</X></FORWARD>",
                    [](DesktopHostileTest& self) {
                        // The extra elements do not stop the room message from reaching the lobby
                        // window.
                        EXPECT_TRUE(self.Shown(self.Lobby()).contains("hello room"));
                    }},
        IgnoredCase{"EnormousSenderName", ToUser(std::string(500'000, 'n'), kHi),
                    [](DesktopHostileTest& self) {
                        ASSERT_EQ(self.session().windows().talks().size(), 1u);
                        // The 500,000-byte sender name is kept whole as the window's peer.
                        EXPECT_EQ(self.session().windows().talks()[0]->Peer().size(), 500'000u);
                        EXPECT_TRUE(
                            self.Shown(self.Talk(std::string(500'000, 'n'))).endsWith("hi"));
                    }},
        IgnoredCase{"ListWithInvalidBig5", "<CHATLIST>ok\xa4;\x80x;lobby</CHATLIST>",
                    [](DesktopHostileTest& self) {
                        // The rows keep the bytes as sent; the cut character shows as U+FFFD.
                        EXPECT_EQ(self.Rows(CClientDlg::kRoomList),
                                  (std::vector<std::string>{"lobby", "ok\xa4", "\x80x"}));
                        auto* list =
                            self.client->Item<platform::SortedListBox>(CClientDlg::kRoomList);
                        // Row 1 is "ok\xa4", between "lobby" and "\x80x".
                        EXPECT_EQ(list->item(1)->text(), QString::fromUtf8("ok\uFFFD"));
                    },
                    "<ACKUSERLIST></ACKUSERLIST>"},
        IgnoredCase{"EnormousBody", ToUser("bob", Body(std::string(900'000, 'x'))),
                    TalkShows("bob", QString(900'000, 'x'))},
        IgnoredCase{
            "LongWordsWithoutSpaces",
            ToUser("bob", Body(std::string(300'000, 'y') + " " + std::string(300'000, 'z'))),
            [](DesktopHostileTest& self) {
                const QString shown = self.Shown(self.Talk("bob"));
                EXPECT_EQ(shown.count(QChar('y')), 300'000);
                EXPECT_EQ(shown.count(QChar('z')), 300'000);
                // The space between the two words survives, with no break mark next to it.
                EXPECT_TRUE(shown.contains("yyy zzz"));
                // An invisible break opportunity after every 256 letters of a word.
                const QString raw = self.Talk("bob")->display()->toPlainText();
                // Each 300,000-letter word gets (300000 - 1) / 256 = 1171 marks, 2342 in all. A
                // word of exactly 256 letters would get (255) / 256 = 0.
                EXPECT_EQ(raw.count(QChar(0x200b)), 2 * ((300'000 - 1) / 256));
            }},
        IgnoredCase{"NamesWithGreaterThanAndSemicolons", "<USERLIST>a>b;c;;walnut;</USERLIST>",
                    [](DesktopHostileTest& self) {
                        // The empty name between ";;" and the one after the final ";" give no row,
                        // and '>' stays in the name.
                        EXPECT_EQ(self.Rows(CClientDlg::kUserList),
                                  (std::vector<std::string>{"a>b", "c", "walnut"}));
                    },
                    "<ACKCHATUSER></ACKCHATUSER>"},
        IgnoredCase{"SenderWithLessThan", ToUser("a<b", kHi), TalkShows("a<b", "hi")},
        IgnoredCase{"SenderWithCutBig5", ToUser("bob\xa4", kHi),
                    TalkShows("bob\xa4", QString::fromUtf8("bob\uFFFD"))},
        IgnoredCase{"CutBig5BeforeAFormatChange", ToUser("bob", Body("\\b abc\\'a4\\b0 def")),
                    TalkShows("bob", QString::fromUtf8("abc\uFFFDdef"))}),
    [](const auto& info) { return info.param.name; });

// --- messages that end the session with a clear error ----------------------------------

struct FatalCase {
    const char* name;
    std::string bytes;
};

void PrintTo(const FatalCase& c, std::ostream* os) {
    *os << c.name;
}

class DesktopFatalTest : public DesktopHostileTest,
                         public ::testing::WithParamInterface<FatalCase> {};

// A valid broadcast is shown first, so the error is known to come after working traffic. Each case
// must then end the session with exactly one box and a LOGOUT.
TEST_P(DesktopFatalTest, EndsWithAClearErrorAfterTheValidMessages) {
    LogIn();
    server.Send(Broadcast("Server", "before"));
    ASSERT_TRUE(Wait([&] { return BroadcastLog().contains("    before"); }));
    server.Send(GetParam().bytes);
    // A longer limit, since the 50 MB case takes time to write and read.
    ASSERT_TRUE(Wait([&] { return session().ended(); }, 20000));
    // Exactly one box: the error is not repeated for later bytes.
    ASSERT_EQ(presenter.messages.size(), 1u);
    EXPECT_EQ(presenter.messages[0].text, kFatal);
    EXPECT_TRUE(server.Expect("<LOGOUT></LOGOUT>")) << server.Received();
}

// 50u << 20 is 52,428,800 bytes of 'x' after the opening tags.
INSTANTIATE_TEST_SUITE_P(
    Table, DesktopFatalTest,
    ::testing::Values(FatalCase{"RandomBytesAlone", RandomStray(4096, 2)},
                      FatalCase{"UnknownKeywordNeverClosed", "<WHAT>abc"},
                      FatalCase{"TopLevelChat", "<CHAT>lobby</CHAT>"},
                      // Cut at the cap; not one more byte of the 50 MB is held.
                      FatalCase{"FiftyMegabytesWithoutClosingTag",
                                "<FORWARD><MAN>bob</MAN><MSG>" + std::string(50u << 20, 'x')}),
    [](const auto& info) { return info.param.name; });

// A truncated forward swallows what follows until its closing tag; a server that then hangs
// up leaves a clear error, not a hang.
TEST_F(DesktopHostileTest, TruncatedForwardThenHangUp) {
    LogIn();
    // The forward is never closed, so "before" is the last thing the client can finish reading.
    server.Send(Broadcast("Server", "before") + "<FORWARD><MAN>bob</MAN><MSG>{\\rtf1 abc");
    ASSERT_TRUE(Wait([&] { return BroadcastLog().contains("    before"); }));
    server.CloseClient();
    ASSERT_TRUE(Wait([&] { return session().ended(); }));
    ASSERT_EQ(presenter.messages.size(), 1u);
    EXPECT_EQ(presenter.messages[0].text, kFatal);
    // The unfinished forward opened no talk window.
    EXPECT_TRUE(session().windows().talks().empty());
}

// --- bursts -----------------------------------------------------------------------------

TEST_F(DesktopHostileTest, HundredThousandRoomMessagesInOneBurst) {
    LogIn();
    std::string burst = Broadcast("Server", "before");
    // All 100,000 room forwards, between the two broadcasts, go into one string sent in one write.
    for (int i = 0; i < 100'000; ++i)
        burst += ToRoom("lobby", Body("m" + std::to_string(i)), "bob");
    server.Send(burst + Broadcast("Server", "after"));
    ASSERT_TRUE(Framed(300000));
    const QString shown = Shown(Lobby());
    // The first message, shown on a line of its own.
    EXPECT_TRUE(shown.contains("m0\n"));
    EXPECT_TRUE(shown.contains("m99999")) << shown.right(100).toStdString();
    // One "bob 說:" header per message, so every message was shown.
    EXPECT_EQ(shown.count(QString::fromUtf8("bob 說:")), 100'000);
    ExitsNormally();
}

// A server forwarding from ever new senders opens a bounded number of talk windows; the
// rest of the messages land in the broadcast log, announced by one box.
TEST_F(DesktopHostileTest, PrivateMessagesFromAHundredThousandSenders) {
    LogIn();
    std::string burst = Broadcast("Server", "before");
    for (int i = 0; i < 100'000; ++i)
        burst += ToUser("u" + std::to_string(i), Body("hi " + std::to_string(i)));
    server.Send(burst + Broadcast("Server", "after"));
    ASSERT_TRUE(Framed(300000));
    // Talk windows stop at the cap even though each message comes from a new sender.
    ASSERT_EQ(session().windows().talks().size(), ClientSession::kMaxTalkWindows);
    // The windows are expected to belong to the earliest senders, u0 through u99, so u100's
    // message finds no window.
    EXPECT_TRUE(Shown(Talk("u99")).contains("hi 99"));
    EXPECT_EQ(Talk("u100"), nullptr);
    ASSERT_EQ(presenter.messages.size(), 1u);
    // The single box is expected to carry the number 100.
    EXPECT_TRUE(presenter.messages[0].text.contains("100"))
        << presenter.messages[0].text.toStdString();
    const QString log = BroadcastLog();
    // A message with no window goes to the broadcast log as a header line and then its text,
    // indented.
    EXPECT_TRUE(log.contains(QString::fromUtf8("u100 私人訊息 (未開視窗):\n    hi 100\n")));
    EXPECT_TRUE(log.contains(QString::fromUtf8("u99999 私人訊息 (未開視窗):\n    hi 99999\n")));
    // The last of these is logged before the closing broadcast, so none arrived out of order.
    EXPECT_LT(log.indexOf("hi 99999"), log.indexOf("    after"));
    ExitsNormally();
}

TEST_F(DesktopHostileTest, ListsOfAHundredThousandNames) {
    LogIn();
    const auto [names, pairs, triples] = MakeHugeLists();
    server.Send(Broadcast("Server", "before") + "<USERLIST>" + names + "</USERLIST>" +
                "<CHATLIST>" + names + "lobby</CHATLIST>" + "<CHATUSER>" + pairs + "</CHATUSER>" +
                "<INFORMATION>" + triples + "</INFORMATION>" + Broadcast("Server", "after"));
    ASSERT_TRUE(Framed(300000));
    EXPECT_EQ(Rows(CClientDlg::kUserList).size(), 100'000u);
    // 100,000 room names plus "lobby", which the room list message appends.
    EXPECT_EQ(Rows(CClientDlg::kRoomList).size(), 100'001u);
    ASSERT_NE(session().roster().FindRoom("r99999"), nullptr);
    // Pairs run from 75,000 to 99,999, so r99999 is in the last one sent.
    EXPECT_EQ(session().roster().FindRoom("r99999")->members,
              (std::vector<std::string>{"u99999", "walnut"}));
    ASSERT_NE(session().roster().FindUser("u99999"), nullptr);
    EXPECT_EQ(session().roster().FindUser("u99999")->nickname, "n99999");
    // Replies in the order of the messages: USERLIST, CHATLIST, CHATUSER; INFORMATION gets none.
    EXPECT_TRUE(server.Expect("<ACKCHATUSER></ACKCHATUSER><ACKUSERLIST></ACKUSERLIST>"
                              "<ACKINFORMATION></ACKINFORMATION>"))
        << server.Received();
    ExitsNormally();
}

// --- a server that hangs up or stalls during the login and the list chain ---------------

TEST_F(DesktopHostileTest, HangUpAtEveryPointOfTheLoginAndListChain) {
    const std::string chain = ChainBytes();
    // Every prefix of the chain, from nothing up to one byte short of the whole chain.
    for (std::size_t cut = 0; cut < chain.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        // Each cut must count only its own box.
        presenter.messages.clear();
        // A new client replaces the previous one, and the server expects one more connection.
        Connect();
        server.Send(chain.substr(0, cut));
        // Example: cut equal to kGreeting.size() holds the greeting whole, so the login line must
        // be the answer.
        ASSERT_TRUE(Wait([&] { return server.Received() == AnswersTo(cut); })) << server.Received();
        server.CloseClient();
        ASSERT_TRUE(Wait([&] { return session().ended(); }));
        ASSERT_EQ(presenter.messages.size(), 1u);
        EXPECT_EQ(presenter.messages[0].text, kFatal);
        // The login succeeds only once both the greeting and the success status are read whole.
        EXPECT_EQ(session().loggedIn(), cut >= kGreeting.size() + kSucceed.size());
        EXPECT_EQ(server.Received(), AnswersTo(cut));
        // Stops at the first failing cut, so a fault does not repeat over thousands of cuts.
        if (HasFailure())
            break;
    }
}

// A server that stops half-way: the window stays usable and the exit command still works.
TEST_F(DesktopHostileTest, StallDuringTheLoginAndListChain) {
    const std::string chain = ChainBytes();
    // Stalls inside the greeting, inside the success status, 12 bytes into the room list message,
    // and 20 bytes before the end of the information message.
    for (const std::size_t cut : {std::size_t(10), kGreeting.size() + 5,
                                  kGreeting.size() + kSucceed.size() + 12, chain.size() - 20}) {
        SCOPED_TRACE("stall at " + std::to_string(cut));
        presenter.messages.clear();
        Connect();
        server.Send(chain.substr(0, cut));
        ASSERT_TRUE(Wait([&] { return server.Received() == AnswersTo(cut); }));
        // The condition is never true, so this only runs the event loop for 300 ms.
        WaitUntil([] { return false; }, 300);  // the server says nothing more
        EXPECT_FALSE(session().ended());
        EXPECT_TRUE(presenter.messages.empty());
        // Clears what the server has recorded, so the logout check sees only what OnExit sends.
        server.TakeReceived();
        client->OnExit();
        EXPECT_TRUE(session().ended());
        // A LOGOUT is checked for only when the login had succeeded.
        if (session().loggedIn()) {
            EXPECT_TRUE(server.Expect("<LOGOUT></LOGOUT>"));
        }
    }
}

}  // namespace
}  // namespace chat::testing
