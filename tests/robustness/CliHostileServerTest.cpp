// chat-cli as a process against a hostile scripted server: garbage, zero bytes, truncated
// and malformed messages, names no client would send, invalid Big5, 50 MB without a
// closing tag, bursts of 100,000 messages, and a server that hangs up or stalls at every
// point of the login and the list chain. Every case ends with a clear error or the bad
// message ignored; the valid messages around it always arrive; memory stays bounded.
#include "CliProcess.h"
#include "HostileServer.h"
#include "Sanitizers.h"
#include "ScriptedServer.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <functional>

using namespace chat::testing;
using namespace chat::testing::hostile;

namespace {

const QString kFatal = QString::fromUtf8("系統錯誤 程式關閉");

QJsonObject Event(std::initializer_list<QPair<QString, QJsonValue>> fields) {
    QJsonObject object;
    for (const auto& [key, value] : fields)
        object[key] = value;
    return object;
}

QJsonObject Private(const QString& from, const QString& text) {
    return Event(
        {{"event", "private-message"}, {"from", from}, {"text", text}, {"pictures", QJsonArray()}});
}

QJsonObject RoomMessage(const QString& from, const QString& text) {
    return Event({{"event", "room-message"},
                  {"room", "lobby"},
                  {"from", from},
                  {"text", text},
                  {"pictures", QJsonArray()}});
}

std::string Compact(const std::vector<QJsonObject>& events) {
    std::string out;
    for (const QJsonObject& e : events)
        out += QJsonDocument(e).toJson(QJsonDocument::Compact).left(300).toStdString() + "\n";
    return out;
}

bool IsBroadcast(const QJsonObject& e, const char* text) {
    return e["event"] == "broadcast" && e["text"] == text;
}

class CliHostileTest : public ::testing::Test {
protected:
    ScriptedServer server;
    int started = 0;  // clients started so far, each with a connection of its own

    std::unique_ptr<CliProcess> Start(int loginTimeout = 20) {
        ++started;
        return std::make_unique<CliProcess>(QStringList{
            "--port", QString::number(server.port()), "--timeout", QString::number(loginTimeout)});
    }

    // The whole chain, then the client enters "lobby".
    void LogIn(CliProcess& cli) {
        ASSERT_TRUE(server.WaitForConnection(started));
        for (const Step& step : LoginChain()) {
            server.Send(step.server);
            ASSERT_TRUE(server.Expect(step.answer)) << step.server << "\n" << server.Received();
        }
        ASSERT_TRUE(cli.WaitForEvent("user-info")) << cli.Transcript();
        cli.Line("/enter lobby");
        ASSERT_TRUE(server.Expect("<ENTERCHATROOM>lobby</ENTERCHATROOM>"));
    }

    // Waits for the broadcast "before", then for "after"; returns the events in between.
    std::vector<QJsonObject> Between(CliProcess& cli, int timeoutMs = 10000) {
        if (!cli.WaitFor([](const QJsonObject& e) { return IsBroadcast(e, "before"); }))
            return {Event({{"event", "no broadcast before"}})};
        const std::size_t from = cli.events().size() - cli.Unconsumed().size();
        if (!cli.WaitFor([](const QJsonObject& e) { return IsBroadcast(e, "after"); }, timeoutMs))
            return {Event({{"event", "no broadcast after"}})};
        const std::size_t to = cli.events().size() - cli.Unconsumed().size() - 1;
        return {cli.events().begin() + std::ptrdiff_t(from),
                cli.events().begin() + std::ptrdiff_t(to)};
    }

    // The client logs out and ends normally: it was still usable.
    void QuitsNormally(CliProcess& cli) {
        cli.Line("/quit");
        EXPECT_TRUE(server.Expect("<LOGOUT></LOGOUT>")) << server.Received();
        EXPECT_EQ(cli.WaitForExit(), 0) << cli.Transcript();
    }

    // The client ends on a protocol error with the fatal message, and logs out.
    void EndsOnProtocolError(CliProcess& cli, bool logout = true) {
        EXPECT_EQ(cli.WaitForExit(20000), 5) << Compact(cli.events());
        ASSERT_GE(cli.events().size(), 2u);
        const QJsonObject error = cli.events()[cli.events().size() - 2];
        EXPECT_EQ(error["event"], "error");
        EXPECT_EQ(error["message"].toString(), kFatal);
        EXPECT_EQ(cli.events().back()["reason"], "protocol-error");
        if (logout) {
            EXPECT_TRUE(WaitUntil([&] { return server.Received().ends_with("<LOGOUT></LOGOUT>"); }))
                << server.Received();
        }
    }
};

// --- messages that are ignored, or shown as far as they can be --------------------------

struct IgnoredCase {
    const char* name;
    std::string bytes;                // sent between two valid broadcasts, in one write
    std::vector<QJsonObject> events;  // what chat-cli prints for them
    std::string answer = {};          // what it sends back
};

void PrintTo(const IgnoredCase& c, std::ostream* os) {
    *os << c.name;
}

class CliIgnoredTest : public CliHostileTest, public ::testing::WithParamInterface<IgnoredCase> {};

TEST_P(CliIgnoredTest, NeighboursArriveAndTheClientStaysUsable) {
    const IgnoredCase& c = GetParam();
    auto cli = Start();
    LogIn(*cli);
    server.Send(Broadcast("Server", "before") + c.bytes + Broadcast("Server", "after"));
    EXPECT_EQ(Compact(Between(*cli)), Compact(c.events)) << cli->Transcript();
    EXPECT_TRUE(server.Expect(c.answer)) << server.Received();
    QuitsNormally(*cli);
}

const std::string kHi = Body("hi");

INSTANTIATE_TEST_SUITE_P(
    Table, CliIgnoredTest,
    ::testing::Values(
        IgnoredCase{"RandomBytes", RandomStray(4096, 1), {}},
        IgnoredCase{"ZeroBytes", std::string(64, '\0'), {}},
        // A zero byte ends a message's text: what is left has no closing tag.
        IgnoredCase{"ZeroByteInsideAMessage", Broadcast("x", std::string("a\0b", 3)), {}},
        IgnoredCase{"TruncatedList", "<CHATLIST>a;b", {}},
        IgnoredCase{"TruncatedStatus", "<STATUS>Login Succ", {}},
        IgnoredCase{"TruncatedTag", "<CHATLI", {}},
        IgnoredCase{"ForwardWithoutBody", "<FORWARD><MAN>bob</MAN></FORWARD>", {}},
        IgnoredCase{"RoomForwardWithoutSender",
                    "<FORWARD><CHAT>lobby</CHAT><MSG>" + kHi + "</MSG></FORWARD>",
                    {}},
        IgnoredCase{"EmptyForward", "<FORWARD></FORWARD>", {}},
        IgnoredCase{"ForwardOfUnknownKind", "<FORWARD><WHAT>x</WHAT><MSG>b</MSG></FORWARD>", {}},
        IgnoredCase{"ForwardWithUnclosedBody", "<FORWARD><MAN>bob</MAN><MSG>hi</FORWARD>", {}},
        IgnoredCase{"OddRoomMembers",
                    "<CHATUSER><CHAT>lobby</CHAT></CHATUSER>",
                    {},
                    "<ACKINFORMATION></ACKINFORMATION>"},
        IgnoredCase{"InformationNotInTriples", "<INFORMATION><A>x</A><N>y</N></INFORMATION>", {}},
        IgnoredCase{"BroadcastWithoutText", "<BROADCAST><MAN>x</MAN></BROADCAST>", {}},
        IgnoredCase{"ForwardWithExtraElements",
                    "<FORWARD><MAN>bob</MAN><MSG>" + kHi + "</MSG><X>1</X><Y>2</Y></FORWARD>",
                    {Private("bob", "hi")}},
        IgnoredCase{"RoomForwardWithExtraElements",
                    "<FORWARD><CHAT>lobby</CHAT><MSG>" + kHi +
                        "</MSG><USER>bob</USER><X>1</X></FORWARD>",
                    {RoomMessage("bob", "hi")}},
        IgnoredCase{"EnormousSenderName",
                    ToUser(std::string(500'000, 'n'), kHi),
                    {Private(QString(500'000, 'n'), "hi")}},
        IgnoredCase{"EnormousBody",
                    ToUser("bob", Body(std::string(900'000, 'x'))),
                    {Private("bob", QString(900'000, 'x'))}},
        IgnoredCase{"NamesWithGreaterThanAndSemicolons",
                    "<USERLIST>a>b;c;;d;</USERLIST>",
                    {Event({{"event", "users"}, {"names", QJsonArray{"a>b", "c", "d"}}})},
                    "<ACKCHATUSER></ACKCHATUSER>"},
        // "<" inside a list can only be a message cut short: the list is dropped.
        IgnoredCase{"NameWithLessThanInAList", "<USERLIST>a<b;c</USERLIST>", {}},
        IgnoredCase{"SenderWithLessThan", ToUser("a<b", kHi), {Private("a<b", "hi")}},
        // A Big5 character cut short becomes U+FFFD; nothing after it is lost.
        IgnoredCase{"SenderWithCutBig5",
                    ToUser("bob\xa4", kHi),
                    {Private(QString::fromUtf8("bob\uFFFD"), "hi")}},
        IgnoredCase{"ListWithInvalidBig5",
                    "<CHATLIST>ok\xa4;\x80x;lobby</CHATLIST>",
                    {Event({{"event", "rooms"},
                            {"names", QJsonArray{QString::fromUtf8("ok\uFFFD"),
                                                 QString::fromUtf8("\u0080x"), "lobby"}}})},
                    "<ACKUSERLIST></ACKUSERLIST>"},
        IgnoredCase{"BodyEndingInCutBig5",
                    ToUser("bob", Body("abc\xa4")),
                    {Private("bob", QString::fromUtf8("abc\uFFFD"))}},
        IgnoredCase{"CutBig5BeforeAFormatChange",
                    ToUser("bob", Body("\\b abc\\'a4\\b0 def")),
                    {Private("bob", QString::fromUtf8("abc\uFFFDdef"))}}),
    [](const auto& info) { return info.param.name; });

// --- messages that end the session with a clear error ----------------------------------

struct FatalCase {
    const char* name;
    std::string bytes;  // sent after the broadcast "before", in a write of its own
};

void PrintTo(const FatalCase& c, std::ostream* os) {
    *os << c.name;
}

class CliFatalTest : public CliHostileTest, public ::testing::WithParamInterface<FatalCase> {};

TEST_P(CliFatalTest, EndsWithAProtocolErrorAfterTheValidMessages) {
    const FatalCase& c = GetParam();
    auto cli = Start();
    LogIn(*cli);
    server.Send(Broadcast("Server", "before"));
    ASSERT_TRUE(cli->WaitFor([](const QJsonObject& e) { return IsBroadcast(e, "before"); }));
    server.Send(c.bytes);
    EndsOnProtocolError(*cli);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliFatalTest,
    ::testing::Values(FatalCase{"RandomBytesAlone", RandomStray(4096, 2)},
                      FatalCase{"ZeroBytesAlone", std::string(16, '\0')},
                      // Refused at its tag: neither its closing tag nor a mebibyte is waited for.
                      FatalCase{"UnknownKeywordNeverClosed", "<WHAT>abc"},
                      FatalCase{"UnknownKeywordBeforeAValidMessage",
                                "<WHAT>" + Broadcast("Server", "x")},
                      FatalCase{"LowerCaseKeyword", "<status>Login Succeed.</status>"},
                      FatalCase{"TopLevelMan", "<MAN>bob</MAN>"},
                      FatalCase{"UnknownStatus", "<STATUS>Login Succeed. </STATUS>"}),
    [](const auto& info) { return info.param.name; });

// A truncated forward swallows what follows until its closing tag; a server that then hangs
// up leaves a clear error, not a hang.
TEST_F(CliHostileTest, TruncatedForwardThenHangUp) {
    auto cli = Start();
    LogIn(*cli);
    server.Send(Broadcast("Server", "before") + "<FORWARD><MAN>bob</MAN><MSG>{\\rtf1 abc");
    ASSERT_TRUE(cli->WaitFor([](const QJsonObject& e) { return IsBroadcast(e, "before"); }));
    server.CloseClient();
    EndsOnProtocolError(*cli, false);
}

// --- 50 MB without a closing tag: an error at the cap, memory bounded --------------------

TEST_F(CliHostileTest, FiftyMegabytesWithoutClosingTagKeepMemoryBounded) {
    const std::string fifty(50u << 20, 'x');
    for (const std::string open : {"<FORWARD><MAN>bob</MAN><MSG>", "<CHATLIST>", "<WHAT>"}) {
        SCOPED_TRACE(open);
        auto cli = Start();
        LogIn(*cli);
        server.Send(Broadcast("Server", "before"));
        ASSERT_TRUE(cli->WaitFor([](const QJsonObject& e) { return IsBroadcast(e, "before"); }));
        const long baseline = PeakKb(cli->pid());
        server.Send(open + fifty);
        long peak = baseline;
        WaitUntil(
            [&] {
                peak = std::max(peak, PeakKb(cli->pid()));
                return !cli->events().empty() && cli->events().back()["event"] == "closed";
            },
            30000);
        // (The logout may be lost: the client resets a connection that still brings data.)
        EndsOnProtocolError(*cli, false);
        // The client keeps at most a mebibyte of a pending message and what one read
        // brings; 50 MB never is in memory.
        // (A sanitized client's memory is mostly the sanitizer's: see Sanitizers.h.)
        if (!chat::testing::kSanitized) {
            EXPECT_LT(peak - baseline, 24 * 1024) << "baseline " << baseline << " KiB";
        }
        RecordProperty(open.substr(1, open.find('>') - 1) + "_peak_growth_kib",
                       std::to_string(peak - baseline));
    }
}

// --- bursts of 100,000 messages ---------------------------------------------------------

struct BurstCase {
    const char* name;
    std::function<std::string(int i)> message;
    QString event;  // the event each message prints
    std::function<bool(const QJsonObject& last)> last;
};

void PrintTo(const BurstCase& c, std::ostream* os) {
    *os << c.name;
}

class CliBurstTest : public CliHostileTest, public ::testing::WithParamInterface<BurstCase> {};

TEST_P(CliBurstTest, EveryMessageArrivesInOrder) {
    const BurstCase& c = GetParam();
    constexpr int kCount = 100'000;
    auto cli = Start();
    LogIn(*cli);
    std::string burst = Broadcast("Server", "before");
    for (int i = 0; i < kCount; ++i)
        burst += c.message(i);
    server.Send(burst + Broadcast("Server", "after"));
    const std::vector<QJsonObject> between = Between(*cli, 120000);
    int count = 0;
    for (const QJsonObject& e : between)
        count += e["event"] == c.event;
    EXPECT_EQ(count, kCount);
    ASSERT_FALSE(between.empty());
    EXPECT_TRUE(c.last(between.back())) << Compact({between.back()});
    QuitsNormally(*cli);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliBurstTest,
    ::testing::Values(
        BurstCase{"Broadcasts", [](int i) { return Broadcast("u", std::to_string(i)); },
                  "broadcast",
                  [](const QJsonObject& e) {
                      return e["text"] == "99999";
                  }},
        BurstCase{"RoomMessages",
                  [](int i) { return ToRoom("lobby", Body(std::to_string(i)), "bob"); },
                  "room-message",
                  [](const QJsonObject& e) {
                      return e["text"] == "99999";
                  }},
        // Past the bound on talk windows, messages of new senders are still printed.
        BurstCase{"PrivateMessagesFromNewSenders",
                  [](int i) { return ToUser("u" + std::to_string(i), Body("hi")); },
                  "private-message",
                  [](const QJsonObject& e) {
                      return e["from"] == "u99999";
                  }},
        BurstCase{"UserInformation",
                  [](int i) {
                      const std::string n = std::to_string(i);
                      return "<INFORMATION><A>u" + n + "</A><N>n</N><M>m</M></INFORMATION>";
                  },
                  "user-info",
                  [](const QJsonObject& e) {
                      return e["account"] == "u99999";
                  }}),
    [](const auto& info) { return info.param.name; });

// Lists of 100,000 names, and as many member pairs and information triples as fit in a
// mebibyte, in one message each.
TEST_F(CliHostileTest, ListsOfAHundredThousandNames) {
    auto cli = Start();
    LogIn(*cli);
    const auto [names, pairs, triples] = MakeHugeLists();
    server.Send(Broadcast("Server", "before") + "<USERLIST>" + names + "</USERLIST>" +
                "<CHATLIST>" + names + "</CHATLIST>" + "<CHATUSER>" + pairs + "</CHATUSER>" +
                "<INFORMATION>" + triples + "</INFORMATION>" + Broadcast("Server", "after"));
    const std::vector<QJsonObject> between = Between(*cli, 120000);
    ASSERT_GE(between.size(), 2u);
    EXPECT_EQ(between[0]["names"].toArray().size(), 100'000);
    EXPECT_EQ(between[1]["names"].toArray().size(), 100'000);
    EXPECT_EQ(between.back()["nickname"], "n99999");
    EXPECT_TRUE(server.Expect("<ACKCHATUSER></ACKCHATUSER><ACKUSERLIST></ACKUSERLIST>"
                              "<ACKINFORMATION></ACKINFORMATION>"))
        << server.Received();
    QuitsNormally(*cli);
}

// --- a server that hangs up or stalls during the login and the list chain ---------------

// The server sends every prefix of the chain, byte by byte, and hangs up: each time
// chat-cli answers exactly the messages it got whole and ends with a protocol error.
TEST_F(CliHostileTest, HangUpAtEveryPointOfTheLoginAndListChain) {
    const std::string chain = ChainBytes();
    for (std::size_t cut = 0; cut < chain.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        auto cli = Start();
        ASSERT_TRUE(server.WaitForConnection(started));
        server.Send(chain.substr(0, cut));
        ASSERT_TRUE(WaitUntil([&] { return server.Received() == AnswersTo(cut); }))
            << server.Received();
        server.CloseClient();
        EndsOnProtocolError(*cli, false);
        EXPECT_EQ(server.Received(), AnswersTo(cut));
        const bool loggedIn = cut >= kGreeting.size() + kSucceed.size();
        EXPECT_EQ(cli->WaitForEvent("login", 0).has_value(), loggedIn);
        if (HasFailure())
            break;
    }
}

// A server that stops talking: before the login succeeds the client gives up at its
// timeout; after it, the client stays usable without the rest of the chain.
TEST_F(CliHostileTest, StallDuringTheLoginAndListChain) {
    const std::string chain = ChainBytes();
    const std::size_t loggedIn = kGreeting.size() + kSucceed.size();
    for (const std::size_t cut :
         {std::size_t(0), std::size_t(10), kGreeting.size(), kGreeting.size() + 5, loggedIn,
          loggedIn + 12, chain.size() - 20}) {
        SCOPED_TRACE("stall at " + std::to_string(cut));
        auto cli = Start(1);
        ASSERT_TRUE(server.WaitForConnection(started));
        server.Send(chain.substr(0, cut));
        ASSERT_TRUE(WaitUntil([&] { return server.Received() == AnswersTo(cut); }));
        server.TakeReceived();
        if (cut < loggedIn) {
            EXPECT_EQ(cli->WaitForExit(), 6);
            EXPECT_EQ(cli->events().back()["reason"], "timeout");
            EXPECT_EQ(cli->events()[cli->events().size() - 2]["message"], "no login within 1 s");
        } else {
            ASSERT_TRUE(cli->WaitForEvent("login"));
            QuitsNormally(*cli);
        }
        server.CloseClient();
    }
}

}  // namespace
