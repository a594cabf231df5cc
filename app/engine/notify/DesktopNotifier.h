#pragma once
// A notice on the user's desktop (the freedesktop.org notification service, org.freedesktop.Notifications on the
// session bus): for what the user has to put right and may not see in the log, such as uploads the service keeps
// refusing. The call is sent without waiting for an answer; with no session bus, or no notification service on
// it (a rig run as a service, a desktop without one), nothing happens and nothing is said: the log has the error
// already. Main thread only.

#include <QDBusConnection>
#include <QString>

#include <functional>

namespace zembrak {

class DesktopNotifier {
public:
    // `bus` gives the connection to send on, asked at each notice; unset: the session bus.
    explicit DesktopNotifier(std::function<QDBusConnection()> bus = {});

    // Shows `summary` with `body` under the app's name and icon.
    void notify(const QString& summary, const QString& body);

private:
    std::function<QDBusConnection()> mBus;
};

} // namespace zembrak
