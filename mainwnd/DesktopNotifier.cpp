/*
 * Sends notifications to the freedesktop notification service over D-Bus and routes clicks back to
 * callbacks. Show checks that the service is registered, connects once to its ActionInvoked and
 * NotificationClosed signals, then sends Notify asynchronously. When the reply arrives, the id it
 * carries is mapped to the click callback. A default-action click runs that callback and forgets
 * it, and a closed notification forgets it unrun.
 */
#include "DesktopNotifier.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace chat {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// Expiry timeout passed to Notify, in milliseconds.
constexpr int kExpireMs = 5000;

}  // namespace

DesktopNotifier::DesktopNotifier(QObject* parent, const QDBusConnection& bus)
    : QObject(parent), m_bus(bus) {}

bool DesktopNotifier::Available() const {
    return m_bus.isConnected() && m_bus.interface() &&
           m_bus.interface()->isServiceRegistered(kService).value();
}

bool DesktopNotifier::Show(const QString& title, const QString& text,
                           std::function<void()> onClick) {
    if (!Available())
        return false;
    if (!m_listening) {
        // QtDBus connects signals of the bus by their signature only, through SLOT.
        m_listening = m_bus.connect(kService, kPath, kInterface, "ActionInvoked", this,
                                    SLOT(OnActionInvoked(uint, QString))) &&
                      m_bus.connect(kService, kPath, kInterface, "NotificationClosed", this,
                                    SLOT(OnClosed(uint, uint)));
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Notify");
    // A "default" action, labelled with the title, is requested only when there is a callback.
    const QStringList actions =
        onClick ? QStringList{QStringLiteral("default"), title} : QStringList{};
    // Notify's arguments in order: application name, replaces-id 0 for a new notification, icon,
    // summary, body, actions, hints, timeout.
    call << QStringLiteral("chat-client") << uint(0) << QStringLiteral("chat-client") << title
         << text << actions << QVariantMap() << kExpireMs;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, onClick = std::move(onClick)](QDBusPendingCallWatcher* finished) {
                const QDBusPendingReply<uint> reply = *finished;
                // An error reply or an empty callback records nothing, so no click can reach it.
                if (!reply.isError() && onClick)
                    m_clicks[reply.value()] = onClick;
                finished->deleteLater();
            });
    return true;
}

void DesktopNotifier::OnActionInvoked(uint id, const QString& action) {
    const auto found = m_clicks.find(id);
    if (found == m_clicks.end() || action != QLatin1String("default"))
        return;
    // Copied and erased before the call, so the callback may change m_clicks without breaking the
    // iterator.
    const std::function<void()> onClick = found->second;
    m_clicks.erase(found);
    onClick();
}

void DesktopNotifier::OnClosed(uint id, uint) {
    m_clicks.erase(id);
}

}  // namespace chat
