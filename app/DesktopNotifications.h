#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <optional>

namespace dirvane::app {

// The desktop alerts of a run without a window, shown by the desktop's notification service
// (org.freedesktop.Notifications on the session bus) with the alert's header and text. Like the
// window's one alert, a new one takes the place of the one before.
class DesktopNotifications : public QObject
{
    Q_OBJECT
public:
    explicit DesktopNotifications(QDBusConnection bus, QObject *parent = nullptr);

    // Whether the bus has the service: running, or started when first called.
    bool available() const;

    // Hands the alert to the service and returns at once. While the service has not answered
    // the one before, only the newest text waits: a burst of changes gives a few alerts, not a
    // queue of thousands on the bus.
    void show(const QString &text);

private:
    void send(const QString &text);

    QDBusConnection m_bus;
    uint m_shown = 0; // the service's number for the alert on screen, 0 for none
    bool m_waiting = false;
    std::optional<QString> m_next;
};

} // namespace dirvane::app
