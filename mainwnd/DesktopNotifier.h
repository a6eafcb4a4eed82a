#pragma once
// Notifications through the desktop's notification service (org.freedesktop.Notifications
// on the session bus), each with an action that runs when the user clicks it. Where no
// such service is on the bus, Show says so and the caller falls back to the tray balloon.
//
// The call is asynchronous: a service that hangs never holds the program. A click is
// matched to its notification by the id the service answered with.

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>
#include <map>

namespace chat {

class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    explicit DesktopNotifier(QObject* parent = nullptr,
                             const QDBusConnection& bus = QDBusConnection::sessionBus());

    // Another bus than the session's (a test's own).
    void UseBus(const QDBusConnection& bus) {
        m_bus = bus;
        m_listening = false;
    }
    // Whether the notification service is on the bus now.
    bool Available() const;
    // Sends a notification; `onClick` (may be empty) runs when it is clicked. False when
    // there is no service to send it to.
    bool Show(const QString& title, const QString& text, std::function<void()> onClick);

private slots:
    // The service's signals (QtDBus connects them by signature).
    void OnActionInvoked(uint id, const QString& action);
    void OnClosed(uint id, uint reason);

private:
    QDBusConnection m_bus;
    bool m_listening = false;
    std::map<uint, std::function<void()>> m_clicks;
};

}  // namespace chat
