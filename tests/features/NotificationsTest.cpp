// Notifications through the desktop's notification service on D-Bus: a private bus (our
// own dbus-daemon) with a stand-in service in this process that records each notification
// and clicks it as a user would.
#include "CShowDlg.h"
#include "ConversationTestSupport.h"
#include "DesktopNotifier.h"
#include "WaitUntil.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QStringList>
#include <QVariantMap>

using namespace chat;
using namespace chat::testing;

namespace {

const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

}  // namespace

// The service's side: what it was asked to show.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Shown {
        QString summary, body;
        QStringList actions;
    };
    std::vector<Shown> shown;

public slots:
    uint Notify(const QString&, uint, const QString&, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap&, int) {
        shown.push_back({summary, body, actions});
        return uint(shown.size());  // ids from 1
    }
};

namespace {

class NotificationsTest : public ClientFixture {
protected:
    void SetUp() override {
        ClientFixture::SetUp();
        daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        ASSERT_TRUE(daemon.waitForStarted());
        ASSERT_TRUE(WaitUntil([&] { return daemon.canReadLine(); }));
        const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
        service = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(address, "notifications-service"));
        ASSERT_TRUE(service->isConnected());
        ASSERT_TRUE(service->registerObject(kPath, &fake, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(service->registerService(kInterface));
        client->tray().notifier().UseBus(
            QDBusConnection::connectToBus(address, "notifications-client"));
        ASSERT_TRUE(client->tray().notifier().Available());
    }
    void TearDown() override {
        QDBusConnection::disconnectFromBus("notifications-client");
        QDBusConnection::disconnectFromBus("notifications-service");
        daemon.kill();
        daemon.waitForFinished();
        ClientFixture::TearDown();
    }
    // The user clicks notification `id`.
    void Click(uint id) {
        QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, "ActionInvoked");
        signal << id << QStringLiteral("default");
        service->send(signal);
    }
    CShowDlg* VisibleViewer() {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* viewer = qobject_cast<CShowDlg*>(widget); viewer && viewer->isVisible())
                return viewer;
        return nullptr;
    }

    QProcess daemon;
    FakeNotifications fake;
    std::unique_ptr<QDBusConnection> service;
};

// A talk window that held messages goes with its peer: the service is told, and a click on
// the notification opens the conversation's log in the viewer.
TEST_F(NotificationsTest, PeerLeavingWithMessagesIsNotifiedAndAClickOpensTheLog) {
    client->SetLogFolder(scratch.filePath("logs"));
    LogIn();
    ConversationDialog* talk = Open(Kind::Talk);
    talk->hide();
    ASSERT_TRUE(FromBob(Kind::Talk, Body("see you tomorrow")));
    // The message itself, out of sight, went to the service too (not to a balloon).
    ASSERT_TRUE(WaitUntil([&] { return fake.shown.size() == 1; }));
    EXPECT_TRUE(fake.shown[0].body.contains("see you tomorrow"));

    ASSERT_TRUE(Deliver("<USERLIST>walnut</USERLIST>", [&] { return TalkWith("bob") == nullptr; }));
    ASSERT_TRUE(WaitUntil([&] { return fake.shown.size() == 2; }));
    const auto& left = fake.shown[1];
    EXPECT_EQ(left.summary, "bob");
    EXPECT_EQ(left.body, QString::fromUtf8("bob 已離線, 按此看對話紀錄"));
    EXPECT_EQ(left.actions.value(0), "default");
    EXPECT_EQ(VisibleViewer(), nullptr);

    Click(2);
    ASSERT_TRUE(WaitUntil([&] { return VisibleViewer() != nullptr; }));
    EXPECT_TRUE(VisibleViewer()->display()->toPlainText().contains("see you tomorrow"));
}

// A talk window with nothing in it goes quietly; a click on a message's notification brings
// its window forward.
TEST_F(NotificationsTest, EmptyTalkGoesQuietlyAndAMessageClickShowsItsWindow) {
    LogIn();
    ConversationDialog* room = Open(Kind::Room);
    ConversationDialog* empty = Open(Kind::Talk);
    ASSERT_NE(empty, nullptr);
    ASSERT_TRUE(Deliver("<USERLIST>walnut</USERLIST>", [&] { return TalkWith("bob") == nullptr; }));
    room->hide();
    ASSERT_TRUE(FromBob(Kind::Room, Body("anyone here?")));
    ASSERT_TRUE(WaitUntil([&] { return fake.shown.size() == 1; }));
    EXPECT_TRUE(fake.shown[0].body.contains("anyone here?"));  // the only one: no peer-left
    Click(1);
    ASSERT_TRUE(WaitUntil([&] { return room->isVisible(); }));
}

}  // namespace

#include "NotificationsTest.moc"
