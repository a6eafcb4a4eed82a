// Remembered login presets: the server, port and account of the last login the server
// accepted are offered at the next start, from a settings file in the user's configuration
// folder; the password never reaches the file; the command line still wins.
#include "CClientApp.h"
#include "CClientDlg.h"
#include "ClientSettings.h"
#include "FakePresenter.h"
#include "ScriptedServer.h"
#include "WaitUntil.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

using namespace chat;
using namespace chat::testing;

namespace {

const std::string kGreeting = "<STATUS>Socket Accept. Login Please.</STATUS>";
const std::string kSucceed = "<STATUS>Login Succeed.</STATUS>";

CClientDlg* MainWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<CClientDlg*>(widget); found && found->isVisible())
            return found;
    return nullptr;
}

struct Fields {
    std::string server, account, password;
    quint16 port = 0;
};

// A fresh home: the settings go to its configuration folder, nowhere else.
class PresetsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
    }

    // Runs the whole program once; `during` acts in the main window, then it exits.
    // Returns the login fields the window started with.
    Fields Run(StartOptions options, const std::function<void(CClientDlg&)>& during = {}) {
        options.dataFolder = QStringLiteral(CHAT_SOURCE_DIR "/res");
        options.settingsFile = ClientSettings::DefaultFile();
        Fields shown;
        QTimer::singleShot(0, [&] {
            CClientDlg* main = MainWindow();
            if (!main) {
                ADD_FAILURE() << "no main window";
                return;
            }
            const auto text = [&](int id) {
                return main->Item<QLineEdit>(id)->text().toStdString();
            };
            shown = {text(CClientDlg::kServer), text(CClientDlg::kAccount),
                     text(CClientDlg::kPassword), main->session().login().port};
            if (during)
                during(*main);
            main->OnExit();
        });
        CClientApp app;
        EXPECT_EQ(app.InitInstance(options), 0);
        return shown;
    }

    // Types an account and password and logs in to the scripted server.
    void LogIn(CClientDlg& main, const char* account, const char* password) {
        main.Item<QLineEdit>(CClientDlg::kServer)->setText("127.0.0.1");
        main.Item<QLineEdit>(CClientDlg::kAccount)->setText(account);
        main.Item<QLineEdit>(CClientDlg::kPassword)->setText(password);
        const int before = server.connectionCount();
        main.OnLogin();
        ASSERT_TRUE(server.WaitForConnection(before + 1));
        server.Send(kGreeting);
        ASSERT_TRUE(server.Expect("<USER>" + std::string(account) + "</USER><PASS>" + password +
                                  "</PASS>"));
        server.Send(kSucceed);
        ASSERT_TRUE(WaitUntil([&] { return main.session().loggedIn(); }));
    }

    std::string SettingsText() const {
        QFile file(ClientSettings::DefaultFile());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return file.readAll().toStdString();
    }

    QTemporaryDir home;
    ScriptedServer server;
    platform::test::FakePresenter presenter;
    platform::ScopedPresenter scoped{presenter};
};

TEST_F(PresetsTest, AcceptedLoginIsOfferedAtTheNextStartWithoutItsPassword) {
    EXPECT_TRUE(ClientSettings::DefaultFile().startsWith(home.filePath("config") + "/"));

    // First run: the built-in presets; the login the server accepts is remembered.
    StartOptions options;
    options.port = server.port();
    const Fields first = Run(options, [&](CClientDlg& main) { LogIn(main, "alice", "s3cret"); });
    EXPECT_EQ(first.server, "127.0.0.1");
    EXPECT_EQ(first.account, "walnut");
    EXPECT_EQ(first.password, "914");
    const std::string file = SettingsText();
    EXPECT_NE(file.find("alice"), std::string::npos) << file;
    EXPECT_NE(file.find(std::to_string(server.port())), std::string::npos) << file;
    EXPECT_EQ(file.find("s3cret"), std::string::npos) << file;

    // Second run without options: the remembered login, an empty password.
    const Fields second = Run({});
    EXPECT_EQ(second.account, "alice");
    EXPECT_EQ(second.password, "");
    EXPECT_EQ(second.server, "127.0.0.1");
    EXPECT_EQ(second.port, server.port());

    // The command line wins over what is remembered.
    StartOptions given;
    given.server = "10.1.2.3";
    given.port = 4321;
    const Fields third = Run(given);
    EXPECT_EQ(third.server, "10.1.2.3");
    EXPECT_EQ(third.port, 4321);
    EXPECT_EQ(third.account, "alice");
}

TEST_F(PresetsTest, RefusedLoginChangesNothingAndNonsenseInTheFileIsIgnored) {
    StartOptions options;
    options.port = server.port();
    Run(options, [&](CClientDlg& main) {
        main.Item<QLineEdit>(CClientDlg::kAccount)->setText("mallory");
        main.OnLogin();
        ASSERT_TRUE(server.WaitForConnection());
        server.Send(kGreeting);
        ASSERT_TRUE(server.Expect("<USER>mallory</USER><PASS>914</PASS>"));
        server.Send("<STATUS>Login Error.</STATUS>");
        ASSERT_TRUE(WaitUntil([&] { return main.session().ended(); }));
    });
    EXPECT_EQ(SettingsText().find("mallory"), std::string::npos);

    // Values we never write fall back to the built-in presets, one by one.
    ASSERT_TRUE(QDir().mkpath(home.filePath("config/chat-client")));
    QFile file(ClientSettings::DefaultFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[login]\nserver=a.much.too.long.host.name\nport=70000\naccount=bob\n");
    file.close();
    const Fields shown = Run({});
    EXPECT_EQ(shown.server, "127.0.0.1");
    EXPECT_EQ(shown.port, kDefaultPort);
    EXPECT_EQ(shown.account, "bob");
}

}  // namespace
