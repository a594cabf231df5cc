#include "capture/SleepInhibitor.h"

#include "log/ActivityLog.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QPointer>

#include <fcntl.h>
#include <unistd.h>

namespace zembrak {

namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kInterface = QStringLiteral("org.freedesktop.login1.Manager");

} // namespace

SleepInhibitor::SleepInhibitor(ActivityLog& log, std::function<QDBusConnection()> bus, QObject* parent)
    : QObject(parent), mLog(log), mBus(std::move(bus)) {
    if (!mBus)
        mBus = [] { return QDBusConnection::systemBus(); };
}

SleepInhibitor::~SleepInhibitor() {
    closeFd();
}

void SleepInhibitor::hold() {
    mbWanted = true;
    // After a refusal, not again until the next hold after a release: one log line for a capture.
    if (isHeld() || mbAsking || mbRefused)
        return;
    QDBusConnection bus = mBus();
    if (!bus.isConnected()) {
        onReply(-1, bus.lastError().message().isEmpty() ? QStringLiteral("no system bus") : bus.lastError().message());
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep:idle") << QStringLiteral("Zembrak") << QStringLiteral("Time-lapse capture running")
         << QStringLiteral("block");
    mbAsking = true;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
        if (reply.isError()) {
            onReply(-1, reply.error().message());
            return;
        }
        const QDBusUnixFileDescriptor descriptor = reply.value();
        // Our own copy: the reply's goes with it.
        const int fd = descriptor.isValid() ? ::fcntl(descriptor.fileDescriptor(), F_DUPFD_CLOEXEC, 0) : -1;
        onReply(fd, fd < 0 ? QStringLiteral("the login manager gave no file descriptor") : QString());
    });
}

void SleepInhibitor::onReply(int fd, const QString& error) {
    mbAsking = false;
    if (fd < 0) {
        mbRefused = true;
        mLog.writeToLogString(
            QStringLiteral("No login manager answered: the computer may go to sleep while capture runs (%1)")
                .arg(error),
            true);
        emit refused(error);
        return;
    }
    if (!mbWanted) {
        // Released while the call was on its way.
        ::close(fd);
        return;
    }
    mFd = fd;
    emit heldChanged(true);
}

void SleepInhibitor::release() {
    mbWanted = false;
    mbRefused = false;
    if (!isHeld())
        return;
    closeFd();
    emit heldChanged(false);
}

void SleepInhibitor::closeFd() {
    if (mFd >= 0)
        ::close(mFd);
    mFd = -1;
}

} // namespace zembrak
