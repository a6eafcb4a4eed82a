// The real chat-client program on a desktop with a window manager and a notification area,
// driven with the keyboard and the mouse: Escape, the close command, the tray menu, the
// activation of the main window by a click, and where the keyboard goes when a window
// opens. The server is played by the test, which sees every request the program sends.
#include "CClientDlg.h"
#include "RealDesktop.h"
#include "Requests.h"
#include "ScriptedServer.h"

#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>

#include <gtest/gtest.h>

namespace chat::testing {
namespace {

const char kGreeting[] = "<STATUS>Socket Accept. Login Please.</STATUS>";
const char kSucceed[] = "<STATUS>Login Succeed.</STATUS>";

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class WindowManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        QString error;
        desktop = RealDesktop::Get(error);
        ASSERT_NE(desktop, nullptr) << error.toStdString();
        // Where the controls of the main window are: the template laid out as the program
        // lays it out, with the same font; the size must match the program's window.
        layout.Create();
        StartClient();
    }

    // `logs`: without --no-logs, the conversation logs go under `data`. `more`: further
    // options.
    void StartClient(bool logs = false, const QStringList& more = {}) {
        QProcessEnvironment environment = desktop->Environment();
        environment.insert("XDG_DATA_HOME", data.path());
        client.setProcessEnvironment(environment);
        QStringList arguments = {"--server", "127.0.0.1", "--port", QString::number(server.port())};
        if (!logs)
            arguments << "--no-logs";
        arguments << more;
        client.start(QStringLiteral(CHAT_BINARY_DIR "/app/chat-client"), arguments);
        ASSERT_TRUE(client.waitForStarted());
        ASSERT_TRUE(RealDesktop::WaitFor([&] { return MainWindow().mapped; }))
            << "the main window never appeared";
        ASSERT_EQ(MainWindow().geometry.size(), layout.size())
            << "the program's window is not laid out like the template here";
    }

    void TearDown() override {
        if (HasFailure() && desktop) {
            const QString shot =
                QStringLiteral(CHAT_BINARY_DIR "/Testing/%1.png")
                    .arg(::testing::UnitTest::GetInstance()->current_test_info()->name());
            desktop->Screenshot(shot);
            ADD_FAILURE() << "screen: " << shot.toStdString() << "\nclient's output:\n"
                          << client.readAllStandardError().toStdString() << "\nserver received:\n"
                          << (server.connectionCount() ? server.Received() : "");
        }
        if (client.state() != QProcess::NotRunning) {
            client.kill();
            client.waitForFinished();
        }
    }

    // The program's window titled `title`, perhaps with a count of unread messages behind
    // it (the largest one of that title), or an empty record when it has none.
    WindowInfo Window(const QString& title) const {
        WindowInfo best;
        for (const WindowInfo& w : desktop->WindowsOf(client.processId()))
            if ((w.title == title || w.title.startsWith(title + " (")) &&
                w.geometry.width() * w.geometry.height() >
                    best.geometry.width() * best.geometry.height())
                best = w;
        return best;
    }
    WindowInfo MainWindow() const {
        for (const WindowInfo& w : desktop->WindowsOf(client.processId()))
            if (w.geometry.size() == layout.size())
                return w;
        return {};
    }
    // The icon in the notification area: the program's one small window there.
    WindowInfo TrayIcon() const {
        for (const WindowInfo& w : desktop->WindowsOf(client.processId()))
            if (w.mapped && w.geometry.width() <= 64 && w.geometry.height() <= 64)
                return w;
        return {};
    }
    bool Mapped(XWindow window) const {
        const auto info = desktop->Info(window);
        return info && info->mapped;
    }
    QPoint Centre(int controlId) const { return layout.Control(controlId)->geometry().center(); }

    void LogIn() {
        const XWindow main = MainWindow().id;
        const int connections = server.connectionCount();
        desktop->Activate(main);
        desktop->Key("Return");  // Enter in a login field logs in
        ASSERT_TRUE(server.WaitForConnection(connections + 1, 30000));
        server.Send(kGreeting);
        ASSERT_TRUE(server.Expect("<USER>walnut</USER><PASS>914</PASS>", -1, 30000));
        server.Send(kSucceed);
        ASSERT_TRUE(RealDesktop::WaitFor([&] { return MainWindow().title == "walnut"; }));
    }

    // Opens the tray menu with a click on the icon and clicks one of its entries: the
    // first, the last, or the one in the middle of a menu whose entries above and below it
    // are alike.
    enum class Entry { First, Middle, Last };
    void TrayMenu(Entry entry) {
        const WindowInfo icon = TrayIcon();
        ASSERT_NE(icon.id, 0u) << "no tray icon";
        std::vector<XWindow> before;
        for (const WindowInfo& w : desktop->WindowsOf(client.processId()))
            if (w.mapped)
                before.push_back(w.id);
        // The menu is a window of its own. A click that reaches the icon while the tray host
        // is still settling it in is lost on a loaded machine (seen once in many runs): the
        // icon is clicked again when no menu has come after a long while, which a menu only
        // slow to come survives, as it is looked for until the next click.
        WindowInfo menu;
        const auto menuShown = [&] {
            for (const WindowInfo& w : desktop->WindowsOf(client.processId()))
                if (w.mapped && std::find(before.begin(), before.end(), w.id) == before.end())
                    menu = w;
            return menu.id != 0;
        };
        for (int click = 0; click < 3 && menu.id == 0; ++click) {
            desktop->Click(icon.id, QPoint(icon.geometry.width() / 2, icon.geometry.height() / 2));
            RealDesktop::WaitFor(menuShown, 15000);
        }
        ASSERT_NE(menu.id, 0u) << "no menu after three clicks on the tray icon";
        const int height = menu.geometry.height();
        const int y = entry == Entry::First ? 8 : entry == Entry::Last ? height - 8 : height / 2;
        desktop->Click(menu.id, QPoint(menu.geometry.width() / 2, y));
    }

    // Creates room `name` from the main window as a user does; its window, once active.
    WindowInfo OpenRoom(const QString& name) {
        desktop->Click(MainWindow().id, Centre(CClientDlg::kRoomName));
        desktop->Type(name);
        desktop->Key("Return");
        WindowInfo room;
        EXPECT_TRUE(RealDesktop::WaitFor([&] {
            room = Window(name);
            return room.mapped && desktop->ActiveWindow() == room.id;
        })) << "the new room window did not come forward";
        EXPECT_TRUE(server.Expect("<CREAKCHATROOM>" + name.toStdString() + "</CREAKCHATROOM>"));
        return room;
    }

    // Presses Return in the active window and waits for the message it sends; what the
    // server has received then, or nothing when no message came.
    std::string SendWithReturn() {
        desktop->Key("Return");
        if (!RealDesktop::WaitFor(
                [&] { return server.Received().find("</FORWARD>") != std::string::npos; }))
            return {};
        return server.Received();
    }

    // The program's exit status once it has ended; -1 when it crashed or goes on running.
    int ExitCode() {
        if (client.state() != QProcess::NotRunning && !client.waitForFinished(30000))
            return -1;
        return client.exitStatus() == QProcess::NormalExit ? client.exitCode() : -1;
    }

    RealDesktop* desktop = nullptr;
    QTemporaryDir data;  // the program's XDG_DATA_HOME, where its logs would go
    ScriptedServer server;
    QProcess client;
    CClientDlg layout{QString(), QString()};
};

TEST_F(WindowManagerTest, EscapeHidesTheMainWindowAndTheTrayMenuBringsItBackOrEndsTheProgram) {
    LogIn();
    const XWindow main = MainWindow().id;
    desktop->Key("Escape");
    ASSERT_TRUE(RealDesktop::WaitFor([&] { return !Mapped(main); }));

    // Still running and logged in: the tray menu's first entry shows the window again.
    TrayMenu(Entry::First);
    ASSERT_TRUE(RealDesktop::WaitFor([&] { return Mapped(main); }));
    EXPECT_EQ(server.Received().find("<LOGOUT>"), std::string::npos);

    // Hidden again, the last entry ends the program, with the logout first.
    desktop->Activate(main);
    desktop->Key("Escape");
    ASSERT_TRUE(RealDesktop::WaitFor([&] { return !Mapped(main); }));
    TrayMenu(Entry::Last);
    EXPECT_TRUE(server.Expect("<LOGOUT></LOGOUT>", -1, 30000));
    EXPECT_EQ(ExitCode(), 0);
}

TEST_F(WindowManagerTest, ClosingTheMainWindowWithTheWindowManagerLogsOut) {
    LogIn();
    desktop->Activate(MainWindow().id);
    desktop->Key("alt+F4");  // openbox's close command
    EXPECT_TRUE(server.Expect("<LOGOUT></LOGOUT>", -1, 30000));
    EXPECT_EQ(ExitCode(), 0);
}

TEST_F(WindowManagerTest, EndedByTheSystemItLogsOutFirst) {
    // A terminal that closes (SIGHUP), Ctrl+C where it was started (SIGINT), kill or the
    // end of the desktop session (SIGTERM).
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(number);
        if (client.state() == QProcess::NotRunning)
            StartClient();
        LogIn();
        ::kill(pid_t(client.processId()), number);
        EXPECT_TRUE(server.Expect("<LOGOUT></LOGOUT>", -1, 30000)) << server.Received();
        EXPECT_EQ(ExitCode(), 0);
    }
}

// The files under the program's data folder, relative to it, sorted.
QStringList FilesUnder(const QString& folder) {
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

TEST_F(WindowManagerTest, WithNoLogsATalkInARoomAndPrivatelyWritesNoFile) {
    // Both ways, so that the check would see logs if they were written.
    for (const bool logs : {false, true}) {
        SCOPED_TRACE(logs ? "with logs" : "--no-logs");
        if (client.state() != QProcess::NotRunning) {
            client.kill();
            client.waitForFinished();
        }
        for (const QString& file : FilesUnder(data.path()))
            QFile::remove(data.filePath(file));
        StartClient(logs);
        LogIn();
        ASSERT_NE(OpenRoom("lobby").id, 0u);
        desktop->Type("hello all");
        ASSERT_FALSE(SendWithReturn().empty()) << "no message sent";
        server.TakeReceived();
        server.Send("<FORWARD><CHAT>lobby</CHAT><MSG>hi</MSG><USER>bob</USER></FORWARD>"
                    "<FORWARD><MAN>bob</MAN><MSG>psst</MSG></FORWARD>");
        ASSERT_TRUE(RealDesktop::WaitFor([&] { return Window("Talk to bob").mapped; }));
        desktop->Activate(MainWindow().id);
        desktop->Key("alt+F4");
        EXPECT_TRUE(server.Expect("<LOGOUT></LOGOUT>", -1, 30000)) << server.Received();
        EXPECT_EQ(ExitCode(), 0);
        const QStringList files = FilesUnder(data.path());
        if (logs)
            EXPECT_TRUE(files.contains(QStringLiteral("chat-client/logs/walnut/rooms/lobby/%1.txt")
                                           .arg(QDate::currentDate().toString(Qt::ISODate))))
                << files.join(' ').toStdString();
        else
            EXPECT_EQ(files, QStringList()) << files.join(' ').toStdString();
        EXPECT_EQ(QDir(data.filePath("chat-client")).exists(), logs);
    }
}

TEST_F(WindowManagerTest, KeysTypedIntoANewRoomWindowGoToItsInputBox) {
    LogIn();
    const WindowInfo room = OpenRoom("lobby");
    ASSERT_NE(room.id, 0u);
    // "ok thanks": with the keyboard on the send button, every blank would send.
    desktop->Type("ok thanks");
    const std::string received = SendWithReturn();
    ASSERT_FALSE(received.empty()) << "no message sent";
    EXPECT_EQ(Count(received, "<FORWARD>"), 1) << received;
    EXPECT_NE(received.find("ok thanks"), std::string::npos) << received;
}

TEST_F(WindowManagerTest, AClickThatActivatesTheMainWindowHidesTheConversations) {
    LogIn();
    // Two rooms, so that the tray menu's middle entry is a room, the second: 主視窗, lobby,
    // tea, the sound switch, 結束. Each room window opens over the main window; the user
    // moves it out of the way.
    WindowInfo room;
    for (const QString name : {"lobby", "tea"}) {
        room = OpenRoom(name);
        ASSERT_NE(room.id, 0u);
        desktop->Move(room.id, MainWindow().geometry.bottomRight() + QPoint(20, 40));
        ASSERT_TRUE(RealDesktop::WaitFor([&] {
            const auto now = desktop->Info(room.id);
            return now && !now->geometry.intersects(MainWindow().geometry);
        }));
    }
    const XWindow main = MainWindow().id;
    const QPoint broadcastField = Centre(CClientDlg::kBroadcastText);

    // Clicked into while the room window is active: the room goes out of sight.
    desktop->Click(main, broadcastField);
    ASSERT_TRUE(RealDesktop::WaitFor([&] { return !Mapped(room.id); }));

    // Back through the tray menu's entry of the room.
    TrayMenu(Entry::Middle);
    ASSERT_TRUE(RealDesktop::WaitFor([&] { return Mapped(room.id); }));

    // Activated by the keyboard, and then clicked into while active: no activation by a
    // click, so the room stays. The broadcast typed after the click shows that the program
    // has handled the click.
    desktop->Activate(main);
    desktop->Click(main, broadcastField);
    desktop->Type("still here");
    desktop->Key("Return");
    ASSERT_TRUE(
        server.Expect("<BROADCAST><MAN>walnut</MAN><MSG>still here</MSG></BROADCAST>", -1, 30000));
    EXPECT_TRUE(Mapped(room.id));
}

TEST_F(WindowManagerTest, APrivateMessageOpensItsWindowWithoutTakingTheKeyboard) {
    LogIn();
    const WindowInfo room = OpenRoom("lobby");
    ASSERT_NE(room.id, 0u);
    desktop->Type("first half");
    server.Send("<FORWARD><MAN>bob</MAN><MSG>hi</MSG></FORWARD>");
    WindowInfo talk;
    ASSERT_TRUE(RealDesktop::WaitFor([&] {
        talk = Window("Talk to bob");
        return talk.mapped;
    }));
    // The user goes on typing where he was.
    desktop->Type(", second half");
    const std::string received = SendWithReturn();
    ASSERT_FALSE(received.empty()) << "no message sent";
    EXPECT_NE(received.find("<FORWARD><CHAT>lobby</CHAT>"), std::string::npos) << received;
    EXPECT_NE(received.find("first half, second half"), std::string::npos) << received;
    EXPECT_EQ(received.find("<MAN>bob</MAN>"), std::string::npos) << received;
    EXPECT_EQ(desktop->ActiveWindow(), room.id);
}

TEST_F(WindowManagerTest, ALostConnectionLeavesTheKeyboardInTheRoomAndWhatIsTypedGoesOutAfter) {
    client.kill();
    client.waitForFinished();
    StartClient(false, {"--reconnect"});
    LogIn();
    const WindowInfo room = OpenRoom("tea");
    ASSERT_NE(room.id, 0u);
    desktop->Type("before ");
    const int connections = server.connectionCount();
    server.CloseClient();

    // The program stays with its windows and tries again; the status in the main window and
    // the line in the room must not take the keyboard from the room.
    ASSERT_TRUE(server.WaitForConnection(connections + 1, 30000)) << "no second attempt";
    EXPECT_TRUE(Mapped(MainWindow().id));
    EXPECT_TRUE(Mapped(room.id));
    EXPECT_EQ(desktop->ActiveWindow(), room.id);
    desktop->Type("while away ");
    server.Send(kGreeting);
    ASSERT_TRUE(server.Expect("<USER>walnut</USER><PASS>914</PASS>", -1, 30000));
    server.Send(kSucceed);
    // The server lost the room: the program makes it again.
    server.Send("<CHATLIST>lobby</CHATLIST>");
    ASSERT_TRUE(server.Expect(request::CreateRoom("tea") + request::AckRoomList(), -1, 30000))
        << server.Received();
    EXPECT_EQ(desktop->ActiveWindow(), room.id);

    desktop->Type("after");
    const std::string received = SendWithReturn();
    ASSERT_FALSE(received.empty()) << "no message sent";
    EXPECT_NE(received.find("<FORWARD><CHAT>tea</CHAT>"), std::string::npos) << received;
    EXPECT_NE(received.find("before while away after"), std::string::npos) << received;
    EXPECT_NE(client.state(), QProcess::NotRunning) << "the program ended";
}

}  // namespace
}  // namespace chat::testing
