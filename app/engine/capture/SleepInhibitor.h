#pragma once
// Keeps the computer awake while capture runs: a sleep and idle inhibitor from the login manager
// (org.freedesktop.login1 Manager.Inhibit on the system bus, "sleep:idle", mode "block"). The login manager
// holds the inhibitor for as long as the file descriptor it hands back stays open, so hold() keeps that
// descriptor and release() (or the inhibitor's end, as at exit) closes it.
//
// The call is made without waiting on the main thread. When no login manager answers (no system bus, no
// logind, a refusal), the activity log gets one line saying so and capture goes on as before: the inhibitor is a
// help, never a condition. Main thread only.

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>

namespace zembrak {

class ActivityLog;

class SleepInhibitor : public QObject {
    Q_OBJECT
public:
    // `bus` gives the connection to ask on; unset: the system bus ($DBUS_SYSTEM_BUS_ADDRESS when set).
    explicit SleepInhibitor(ActivityLog& log, std::function<QDBusConnection()> bus = {}, QObject* parent = nullptr);
    // Closes a held descriptor; a reply still on its way is closed when it comes.
    ~SleepInhibitor() override;
    SleepInhibitor(const SleepInhibitor&) = delete;
    SleepInhibitor& operator=(const SleepInhibitor&) = delete;

    // Asks for the inhibitor, unless it is held or asked for already, or was refused since the last release().
    void hold();
    // Gives the inhibitor back: the descriptor is closed now, or as soon as a reply still on its way comes.
    void release();
    // The login manager's descriptor is held.
    bool isHeld() const { return mFd >= 0; }

signals:
    // The inhibitor was taken (true) or given back (false).
    void heldChanged(bool held);
    // A hold() came to its end without an inhibitor: no login manager answered, or it refused.
    void refused(const QString& reason);

private:
    void onReply(int fd, const QString& error);
    void closeFd();

    ActivityLog& mLog;
    std::function<QDBusConnection()> mBus;
    int mFd = -1;
    bool mbAsking = false;
    bool mbWanted = false;
    bool mbRefused = false;
};

} // namespace zembrak
