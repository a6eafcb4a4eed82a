// chat-cli as a process against a scripted server on a free loopback port: the exact bytes
// of every request, the events it prints, and its exit status on every way out.
#include "CliProcess.h"
#include "ScriptedServer.h"

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

using namespace chat::testing;

namespace {

// These two status lines open every session in these tests: the greeting is what makes chat-cli
// send its login, and the second accepts that login.
const std::string kGreeting = "<STATUS>Socket Accept. Login Please.</STATUS>";
const std::string kSucceed = "<STATUS>Login Succeed.</STATUS>";
// The fixed RTF header every message body starts with, ending in CR LF. A test's expected request
// must match it byte for byte, so any change here must follow the client's own header exactly.
const std::string kHeader =
    "{\\rtf1\\ansi\\ansicpg950\\deff0\\deflang1033\\deflangfe1028{\\fonttbl{\\f0\\froman\\fprq2"
    "\\fcharset136 \\'b7\\'73\\'b2\\'d3\\'a9\\'fa\\'c5\\'e9;}}\r\n";
const std::string kTextStart = "\\viewkind4\\uc1\\pard\\lang1028\\f0\\fs18 ";

// The body an input box holding `rtfText` on one line writes.
std::string Body(const std::string& rtfText) {
    // A worked case: Body("psst") is kHeader, then kTextStart, then "psst", then CR LF, "\par }"
    // and CR LF. rtfText must already be escaped the way the client writes it: "<" arrives as
    // \'3c, as in the first test.
    return kHeader + kTextStart + rtfText + "\r\n\\par }\r\n";
}

// Turns an event's "names" array into strings. A missing field gives an empty list, since toArray
// on an undefined value is empty.
QStringList Names(const QJsonObject& event) {
    QStringList names;
    for (const QJsonValue& v : event["names"].toArray())
        names << v.toString();
    return names;
}

// Each test gets its own scripted server on a loopback port. Start launches chat-cli against it,
// and LogIn drives the login and the list chain that follows.
class CliEndToEndTest : public ::testing::Test {
protected:
    ScriptedServer server;

    std::unique_ptr<CliProcess> Start(QStringList extra = {}) {
        // The port and a 20 timeout come first and `extra` is appended after them. CliEndingTest
        // and the signal test rely on this default start.
        QStringList args{"--port", QString::number(server.port()), "--timeout", "20"};
        args += extra;
        // The count must be taken before the process exists. Otherwise its connection could
        // already be counted, and LogIn would wait for one more connection that never comes.
        connectionsBefore = server.connectionCount();
        return std::make_unique<CliProcess>(args);
    }
    int connectionsBefore = 0;

    // Greets, accepts the login and runs the list chain once.
    void LogIn(CliProcess& cli, const std::string& login = "<USER>walnut</USER><PASS>914</PASS>") {
        // Waiting for one connection more than at Start tells this process apart from earlier
        // ones. The signal test starts three clients against the same server in turn.
        ASSERT_TRUE(server.WaitForConnection(connectionsBefore + 1));
        server.Send(kGreeting);
        ASSERT_TRUE(server.Expect(login)) << server.Received();
        server.Send(kSucceed);
        // The lists go out only after the client reports the login, so the chain below always runs
        // against a logged-in client.
        ASSERT_TRUE(cli.WaitForEvent("login")) << cli.Transcript();
        // Each list the server sends is answered with the request for the next one: rooms with
        // ACKUSERLIST, users with ACKCHATUSER, room members with ACKINFORMATION. A request out of
        // this order fails the login here.
        server.Send("<CHATLIST>lobby;cafe</CHATLIST>");
        ASSERT_TRUE(server.Expect("<ACKUSERLIST></ACKUSERLIST>"));
        server.Send("<USERLIST>walnut;bob</USERLIST>");
        ASSERT_TRUE(server.Expect("<ACKCHATUSER></ACKCHATUSER>"));
        server.Send("<CHATUSER><CHAT>lobby</CHAT><USER>bob;walnut</USER></CHATUSER>");
        ASSERT_TRUE(server.Expect("<ACKINFORMATION></ACKINFORMATION>"));
        // Two records of A, N and M follow, for walnut and for bob.
        // CommandsReadBeforeTheLoginRunAfterTheLists counts exactly two user-info events from this
        // one message.
        server.Send("<INFORMATION><A>walnut</A><N>nut</N><M>n@x</M><A>bob</A><N>Bobby</N>"
                    "<M>b@x</M></INFORMATION>");
        ASSERT_TRUE(cli.WaitForEvent("user-info"));
    }
};

// Each typed line is paired with its exact bytes. In /say, "<", ">", "{", "}" and "\" become \'3c,
// \'3e, \'7b, \'7d and \'5c inside Body. /broadcast sends plain text with the own account as MAN,
// and /edit first sends the password.
TEST_F(CliEndToEndTest, EveryCommandSendsExactlyTheDesktopsRequest) {
    auto cli = Start();
    LogIn(*cli);
    const std::vector<std::pair<std::string, std::string>> steps{
        {"/enter lobby", "<ENTERCHATROOM>lobby</ENTERCHATROOM>"},
        {"/say lobby hi <b> {x} \\", "<FORWARD><CHAT>lobby</CHAT><MSG>" +
                                         Body("hi \\'3cb\\'3e \\'7bx\\'7d \\'5c") +
                                         "</MSG></FORWARD>"},
        {"/create 大廳", "<CREAKCHATROOM>\xa4j\xc6U</CREAKCHATROOM>"},
        {"/msg bob 說", "<FORWARD><MAN>bob</MAN><MSG>" + Body("\\'bb\\'a1") + "</MSG></FORWARD>"},
        {"/broadcast hello all", "<BROADCAST><MAN>walnut</MAN><MSG>hello all</MSG></BROADCAST>"},
        {"/edit nickname=Nut", "<EDITPWD>914</EDITPWD>"},
        {"/leave lobby", "<LEAVECHATROOM>lobby</LEAVECHATROOM>"},
        {"/quit", "<LOGOUT></LOGOUT>"},
    };
    for (const auto& [line, request] : steps) {
        // Checking right after each line makes a missing or reordered request fail at its own
        // step, with what the server got.
        cli->Line(line);
        EXPECT_TRUE(server.Expect(request)) << line << "\n got: " << server.Received();
    }
    EXPECT_EQ(cli->WaitForExit(), 0);
    // The last event of a /quit run carries the reason "quit", and the exit status is 0.
    EXPECT_EQ((*cli->events().rbegin())["reason"].toString(), "quit");
}

TEST_F(CliEndToEndTest, EditFollowsTheServersAcknowledgements) {
    auto cli = Start();
    LogIn(*cli);
    cli->Line("/edit nickname=Nut mail=\"n@y\"");
    // The edit runs step by step: after the password, the nickname goes out only once ACKEDITNICK
    // arrives, and the mail only after ACKEDITMAIL.
    ASSERT_TRUE(server.Expect("<EDITPWD>914</EDITPWD>"));
    server.Send("<ACKEDITNICK></ACKEDITNICK>");
    ASSERT_TRUE(server.Expect("<EDITNICK>Nut</EDITNICK>"));
    server.Send("<ACKEDITMAIL></ACKEDITMAIL>");
    ASSERT_TRUE(server.Expect("<EDITMAIL>n@y</EDITMAIL>"));
}

TEST_F(CliEndToEndTest, EventsForListsMessagesAndBroadcasts) {
    auto cli = Start({"--account", "walnut"});
    LogIn(*cli);
    // login, rooms, users, then the information that closed the chain
    ASSERT_GE(cli->events().size(), 3u) << cli->Transcript();
    // Events come in the order login, rooms, users. Index 1 is therefore the room list and index 2
    // the user list, both kept in the server's order.
    EXPECT_EQ(cli->events()[1]["event"].toString(), "rooms");
    EXPECT_EQ(Names(cli->events()[1]), (QStringList{"lobby", "cafe"}));
    EXPECT_EQ(Names(cli->events()[2]), (QStringList{"walnut", "bob"}));

    cli->Line("/enter lobby");
    ASSERT_TRUE(server.Expect("<ENTERCHATROOM>lobby</ENTERCHATROOM>"));
    server.Send("<CHATUSER><CHAT>lobby</CHAT><USER>bob;walnut</USER></CHATUSER>");
    auto members = cli->WaitForEvent("members");
    ASSERT_TRUE(members) << cli->Transcript();
    EXPECT_EQ(Names(*members), (QStringList{"bob", "walnut"}));

    // A room message split over three writes, with a picture marker and Big5 text.
    const std::string forward =
        "<FORWARD><CHAT>lobby</CHAT><MSG>" +
        Body("\\b hi\\b0  \\'bb\\'a1 OBJET200410OBJECT<OBJECT>star.gif</OBJECT>!") +
        "</MSG><USER>bob</USER></FORWARD>";
    // One FORWARD is written in three pieces, cut at byte 40 and byte 140. room-message may be
    // emitted only once the closing tag has arrived.
    server.Send(forward.substr(0, 40));
    server.Send(forward.substr(40, 100));
    server.Send(forward.substr(140));
    auto message = cli->WaitForEvent("room-message");
    ASSERT_TRUE(message) << cli->Transcript();
    EXPECT_EQ((*message)["room"].toString(), "lobby");
    EXPECT_EQ((*message)["from"].toString(), "bob");
    // Traced: \b is dropped; "hi" stays; \b0 eats one of the two spaces after it; the escaped pair
    // becomes one character; the marker and its OBJECT element vanish, leaving the space before
    // "!". star.gif moves to "pictures".
    EXPECT_EQ((*message)["text"].toString(), QString::fromUtf8("hi 說 !"));
    EXPECT_EQ((*message)["pictures"].toArray(), QJsonArray{"star.gif"});

    // Two messages arrive in a single write. The client must split them and emit the private
    // message before the broadcast, and the broadcast's MSG is plain text, not RTF.
    server.Send("<FORWARD><MAN>bob</MAN><MSG>" + Body("psst") + "</MSG></FORWARD>" +
                "<BROADCAST><MAN>Server</MAN><MSG>maintenance</MSG></BROADCAST>");
    auto whisper = cli->WaitForEvent("private-message");
    ASSERT_TRUE(whisper);
    EXPECT_EQ((*whisper)["text"].toString(), "psst");
    auto broadcast = cli->WaitForEvent("broadcast");
    ASSERT_TRUE(broadcast);
    EXPECT_EQ((*broadcast)["from"].toString(), "Server");
    EXPECT_EQ((*broadcast)["text"].toString(), "maintenance");
}

TEST_F(CliEndToEndTest, RegistrationAnswersTheGreeting) {
    auto cli = Start({"--register", "--account", "newbie", "--password", "pw", "--nickname",
                      "Newbie", "--mail", "n@example.org"});
    ASSERT_TRUE(server.WaitForConnection());
    server.Send(kGreeting);
    // A registering client answers the greeting with REGISTER, with its four fields in this order,
    // instead of USER and PASS.
    EXPECT_TRUE(server.Expect("<REGISTER><USERNAME>newbie</USERNAME><PASSWORD>pw</PASSWORD>"
                              "<NICKNAME>Newbie</NICKNAME><EMAIL>n@example.org</EMAIL>"
                              "</REGISTER>"))
        << server.Received();
}

// Lines read before the login wait until the list chain has run. The end of input gives the LOGOUT
// only after them, so a single Expect sees all three requests back to back.
TEST_F(CliEndToEndTest, CommandsReadBeforeTheLoginRunAfterTheLists) {
    auto cli = Start();
    cli->Line("/enter lobby");
    cli->Line("/say lobby early");
    cli->CloseInput();
    LogIn(*cli);
    EXPECT_TRUE(server.Expect("<ENTERCHATROOM>lobby</ENTERCHATROOM><FORWARD><CHAT>lobby</CHAT>"
                              "<MSG>" +
                              Body("early") + "</MSG></FORWARD><LOGOUT></LOGOUT>"))
        << server.Received();
    EXPECT_EQ(cli->WaitForExit(), 0);
    // Every record of the information message is told, and "closed" is the last event.
    int records = 0;
    for (const QJsonObject& e : cli->events())
        records += e["event"] == "user-info";
    EXPECT_EQ(records, 2) << cli->Transcript();
    EXPECT_EQ(cli->events().back()["event"].toString(), "closed") << cli->Transcript();
}

// Each line is refused by the client itself: a room not entered, a room and a user not in the
// lists from LogIn, a "<" in a room name, a tag in a broadcast, an unknown command. The only
// request after them is the LOGOUT.
TEST_F(CliEndToEndTest, MistakesAreReportedAndNothingIsSent) {
    auto cli = Start();
    LogIn(*cli);
    for (const char* line : {"/say lobby not entered", "/enter nowhere", "/msg ghost hi",
                             "/create a<b", "/broadcast <tag>", "/bogus"})
        cli->Line(line);
    cli->Line("/quit");
    EXPECT_TRUE(server.Expect("<LOGOUT></LOGOUT>")) << server.Received();
    EXPECT_EQ(cli->WaitForExit(), 0);
    int errors = 0;
    for (const QJsonObject& e : cli->events())
        errors += e["event"] == "error";
    // One "error" event per refused line, six in all.
    EXPECT_EQ(errors, 6) << cli->Transcript();
}

// One ending: what the server sends after login, the exit status, the reason of the last "closed"
// event, and whether a LOGOUT must still reach the server.
struct EndingCase {
    const char* name;
    std::string serverSends;
    int exitCode;
    const char* reason;
    bool logout;
};

class CliEndingTest : public CliEndToEndTest, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(CliEndingTest, EndsWithItsStatus) {
    const EndingCase& c = GetParam();
    auto cli = Start();
    LogIn(*cli);
    server.Send(c.serverSends);
    EXPECT_EQ(cli->WaitForExit(), c.exitCode) << cli->Transcript();
    const QJsonObject last = cli->events().back();
    EXPECT_EQ(last["event"].toString(), "closed");
    EXPECT_EQ(last["reason"].toString(), c.reason);
    // Every row of the table sets logout, so even endings the server starts are expected to send a
    // LOGOUT.
    if (c.logout) {
        EXPECT_TRUE(server.Expect("<LOGOUT></LOGOUT>")) << server.Received();
    }
}

// Status 4 is for the server's logout and for KILL, and status 5 for protocol errors. Oversized is
// an unclosed FORWARD of 1,100,000 bytes that the client must give up on as a protocol error. The
// last argument names each instance after its row.
INSTANTIATE_TEST_SUITE_P(
    Table, CliEndingTest,
    ::testing::Values(
        EndingCase{"ServerLogout", "<STATUS>Server Logout.</STATUS>", 4, "server-logout", true},
        EndingCase{"Kill", "<KILL></KILL>", 4, "killed", true},
        EndingCase{"UnknownKeyword", "<WHAT>x</WHAT>", 5, "protocol-error", true},
        EndingCase{"Garbage", "no element here", 5, "protocol-error", true},
        EndingCase{"Oversized", "<FORWARD><MAN>x</MAN><MSG>" + std::string(1100000, 'x'), 5,
                   "protocol-error", true}),
    [](const auto& info) { return info.param.name; });

TEST_F(CliEndToEndTest, RefusedLoginEndsWithoutLogout) {
    auto cli = Start();
    ASSERT_TRUE(server.WaitForConnection());
    server.Send(kGreeting);
    ASSERT_TRUE(server.Expect("<USER>walnut</USER><PASS>914</PASS>"));
    server.Send("<STATUS>Login Error.</STATUS>");
    // A refused login gives status 3. After the login line has been matched, the server is
    // expected to receive nothing more, so no LOGOUT follows.
    EXPECT_EQ(cli->WaitForExit(), 3);
    auto login = cli->WaitForEvent("login", 0);
    ASSERT_TRUE(login);
    EXPECT_FALSE((*login)["ok"].toBool());
    EXPECT_EQ(server.Received(), "");
}

TEST_F(CliEndToEndTest, ServerThatHangsUpEndsWithAProtocolError) {
    auto cli = Start();
    LogIn(*cli);
    // When the connection closes with no status line from the server, the client ends with status
    // 5.
    server.CloseClient();
    EXPECT_EQ(cli->WaitForExit(), 5);
}

TEST_F(CliEndToEndTest, NoServerMeansAConnectionError) {
    const quint16 port = server.port();
    // The port is kept but nothing listens on it any more, so connecting fails. That gives status
    // 6 and the reason "connection-lost".
    server.Stop();
    CliProcess cli({"--port", QString::number(port)});
    EXPECT_EQ(cli.WaitForExit(), 6);
    EXPECT_EQ(cli.events().back()["reason"].toString(), "connection-lost");
}

// The order traced by the rows is --password, then --password-file, then CHAT_PASSWORD, then the
// built-in 914. From a file only the first line is taken, with a trailing CR removed.
TEST_F(CliEndToEndTest, PasswordFromTheCommandLineAFileOrTheEnvironment) {
    QTemporaryDir dir;
    const auto file = [&](const char* name, const QByteArray& content) {
        QFile f(dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(content);
        return f.fileName();
    };
    const QString secret = file("secret", "s3cret\nsecond line ignored\n");
    struct Row {
        const char* what;
        QStringList arguments;
        QByteArray environment;  // CHAT_PASSWORD, when not empty
        const char* password;
    };
    const Row rows[] = {
        {"built-in", {}, {}, "914"},
        {"option", {"--password", "pw"}, {}, "pw"},
        {"file, first line", {"--password-file", secret}, {}, "s3cret"},
        {"file with CR LF", {"--password-file", file("crlf", "dos\r\n")}, {}, "dos"},
        {"environment", {}, "from-env", "from-env"},
        {"option before environment", {"--password", "pw"}, "from-env", "pw"},
        {"file before environment", {"--password-file", secret}, "from-env", "s3cret"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // It is removed first, so an inherited CHAT_PASSWORD cannot change the built-in row.
        env.remove("CHAT_PASSWORD");
        if (!row.environment.isEmpty())
            env.insert("CHAT_PASSWORD", QString::fromUtf8(row.environment));
        QStringList args{"--port", QString::number(server.port()), "--timeout", "20"};
        CliProcess cli(args + row.arguments, env);
        ASSERT_TRUE(server.WaitForConnection(server.connectionCount() + 1));
        server.Send(kGreeting);
        EXPECT_TRUE(
            server.Expect("<USER>walnut</USER><PASS>" + std::string(row.password) + "</PASS>"))
            << server.Received();
        // Each login is refused, so each process ends with status 3 before the next row starts.
        server.Send("<STATUS>Login Error.</STATUS>");
        EXPECT_EQ(cli.WaitForExit(), 3);
    }
}

TEST_F(CliEndToEndTest, BadCommandLinesEndWithStatusTwoBeforeConnecting) {
    QTemporaryDir dir;
    QFile empty(dir.filePath("empty"));
    empty.open(QIODevice::WriteOnly);
    empty.close();
    // Each row is one kind of refused input: an unknown option, -V, a missing or out-of-range
    // port, a stray argument, two password sources at once, a password file that is missing, empty
    // or a folder.
    const QStringList rows[] = {
        {"--bogus"},
        {"-V"},
        {"--port"},
        {"--port", "70000"},
        {"stray"},
        {"--password", "a", "--password-file", empty.fileName()},
        {"--password-file", dir.filePath("missing")},
        {"--password-file", empty.fileName()},
        {"--password-file", dir.path()},
    };
    for (const QStringList& arguments : rows) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        CliProcess cli(QStringList{"--port", QString::number(server.port())} + arguments);
        EXPECT_EQ(cli.WaitForExit(), 2);
        EXPECT_FALSE(cli.ErrorOutput().isEmpty());
    }
    // Every row above passed this server's port, so a count of zero shows that none of them got as
    // far as connecting.
    EXPECT_EQ(server.connectionCount(), 0);
    for (const char* answered : {"--help", "--version"}) {
        CliProcess cli({answered});
        EXPECT_EQ(cli.WaitForExit(), 0) << answered;
    }
}

TEST_F(CliEndToEndTest, EndedBySignalsItLogsOutFirst) {
    // Each of SIGTERM, SIGINT and SIGHUP must make the client send LOGOUT and exit with status 0,
    // with the reason "signal".
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(number);
        auto cli = Start();
        LogIn(*cli, "<USER>walnut</USER><PASS>914</PASS>");
        ::kill(pid_t(cli->pid()), number);
        EXPECT_TRUE(server.Expect("<LOGOUT></LOGOUT>")) << server.Received();
        EXPECT_EQ(cli->WaitForExit(), 0);
        EXPECT_EQ(cli->events().back()["reason"].toString(), "signal") << cli->Transcript();
    }
}

TEST_F(CliEndToEndTest, EndOfInputLogsOut) {
    auto cli = Start();
    LogIn(*cli);
    // Closing standard input after login ends the session like /quit: a LOGOUT, then status 0.
    cli->CloseInput();
    EXPECT_TRUE(server.Expect("<LOGOUT></LOGOUT>"));
    EXPECT_EQ(cli->WaitForExit(), 0);
}

}  // namespace
