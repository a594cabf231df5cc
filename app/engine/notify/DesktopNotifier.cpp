#include "notify/DesktopNotifier.h"

#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace zembrak {

DesktopNotifier::DesktopNotifier(std::function<QDBusConnection()> bus) : mBus(std::move(bus)) {
    if (!mBus)
        mBus = [] { return QDBusConnection::sessionBus(); };
}

void DesktopNotifier::notify(const QString& summary, const QString& body) {
    QDBusConnection bus = mBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // The desktop entry lets the notification service show the app's name and icon as the desktop knows them.
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("zembrak")},
                            {QStringLiteral("urgency"), QVariant::fromValue(uchar(1))}};
    // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout (-1: the service's own).
    call << QStringLiteral("Zembrak") << uint(0) << QStringLiteral("zembrak") << summary << body << QStringList()
         << hints << int(-1);
    // No answer is waited for; an error reply (no such service) is dropped by the bus connection.
    call.setAutoStartService(true);
    bus.send(call);
}

} // namespace zembrak
