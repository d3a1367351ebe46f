/*
 * Sends alerts to the notification service by asynchronous D-Bus calls, with at most one
 * unanswered at a time. A text that arrives meanwhile is parked in m_next, replacing an older
 * parked one, and the reply handler sends it. The id from each valid reply goes into the next
 * call, so that alert replaces the previous one.
 */
#include "app/DesktopNotifications.h"

#include "core/MonitorView.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>
#include <utility>

namespace dirvane::app {

namespace {

const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");

} // namespace

DesktopNotifications::DesktopNotifications(QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
}

bool DesktopNotifications::available() const
{
    if (!m_bus.isConnected())
        return false;
    QDBusConnectionInterface *daemon = m_bus.interface();
    if (!daemon)
        return false;
    if (daemon->isServiceRegistered(Service))
        return true;
    // A service that can be started on demand is not registered yet, so the startable names are
    // asked too; an error reply counts as unavailable.
    const QDBusReply<QStringList> activatable = daemon->activatableServiceNames();
    return activatable.isValid() && activatable.value().contains(Service);
}

void DesktopNotifications::show(const QString &text)
{
    if (m_waiting)
        m_next = text;
    else
        send(text);
}

void DesktopNotifications::send(const QString &text)
{
    m_waiting = true;
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Service, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("dirvane"));
    // m_shown goes in as the id to replace, where 0 asks for a new notification; the final -1
    // leaves the expiry time to the service.
    call << QStringLiteral("Dirvane") << m_shown << QStringLiteral("dirvane")
         << QString::fromLatin1(core::DesktopAlertHeader) << text << QStringList() << hints
         << qint32(-1);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        const QDBusPendingReply<uint> reply = *w;
        // A failed call keeps the old id but still ends the wait below, or later texts would stay
        // parked.
        if (reply.isValid())
            m_shown = reply.value();
        w->deleteLater();
        m_waiting = false;
        // m_next is emptied before send runs. With A unanswered, showing B and then C sends only C
        // here.
        if (m_next)
            send(*std::exchange(m_next, std::nullopt));
    });
}

} // namespace dirvane::app
