#include "schedule/ScheduleGate.h"

#include "capture/PausableTimer.h"
#include "log/ActivityLog.h"

#include <algorithm>
#include <cmath>

namespace zembrak {

namespace {

// The longest the capture timer waits outside a window before asking again.
constexpr double kLongestWaitSeconds = 60.0;

QString DurationText(qint64 seconds) {
    if (seconds < 60)
        return QStringLiteral("%1 s").arg(std::max<qint64>(seconds, 0));
    const qint64 minutes = (seconds + 59) / 60;
    if (minutes < 60)
        return QStringLiteral("%1 min").arg(minutes);
    if (minutes < 48 * 60)
        return QStringLiteral("%1 h %2 min").arg(minutes / 60).arg(minutes % 60);
    return QStringLiteral("%1 d %2 h").arg(minutes / (24 * 60)).arg((minutes / 60) % 24);
}

} // namespace

ScheduleGate::ScheduleGate(ActivityLog& log, WallClock wallClock, QObject* parent)
    : QObject(parent), mLog(log), mWallClock(std::move(wallClock)), mSchedule({}, 0, QTimeZone::systemTimeZone()) {
    if (!mWallClock)
        mWallClock = [] { return QDateTime::currentDateTimeUtc(); };
}

void ScheduleGate::setSchedule(Schedule schedule, QStringList errors) {
    mSchedule = std::move(schedule);
    mErrors = std::move(errors);
    mbEnded = false;
}

QString ScheduleGate::WhenText(const QDateTime& when, const QDateTime& now, const QTimeZone& zone) {
    const QDateTime local = when.toTimeZone(zone);
    const bool thisWeek = now.daysTo(when) < 6;
    return QStringLiteral("%1 (in %2)")
        .arg(local.toString(thisWeek ? QStringLiteral("ddd HH:mm") : QStringLiteral("ddd yyyy-MM-dd HH:mm")),
             DurationText(now.secsTo(when)));
}

void ScheduleGate::captureStarted() {
    mCaptureStartedAt = mWallClock();
    mRecentPaths.clear();
    mSavedCount = 0;
    mbIntervalTooShortSaid = false;
    mbInWindow = false;
    mbEnded = false;
}

void ScheduleGate::captureStopped() {
    mbInWindow = false;
    setWaiting(false);
}

void ScheduleGate::pictureSaved(const QString& picPath) {
    if (std::find(mRecentPaths.begin(), mRecentPaths.end(), picPath) != mRecentPaths.end())
        return;
    ++mSavedCount;
    mRecentPaths.push_back(picPath);
    if (mRecentPaths.size() > kRecentPaths)
        mRecentPaths.pop_front();
}

void ScheduleGate::pictureCycleTook(double seconds) {
    const double interval = mSchedule.intervalAt(mWallClock());
    if (mbIntervalTooShortSaid || interval <= 0 || seconds <= interval)
        return;
    mbIntervalTooShortSaid = true;
    mLog.writeToLogString(QStringLiteral("The interval of %1 s is shorter than a picture takes: the camera needs %2 s "
                                         "for each, so pictures come every %2 s")
                              .arg(QString::number(interval, 'g', 6), QString::number(seconds, 'f', 1)),
                          false);
}

Schedule::Ended ScheduleGate::endedAt(const QDateTime& now) const {
    return mSchedule.ended(now, mSavedCount, mCaptureStartedAt);
}

void ScheduleGate::setWaiting(bool waiting) {
    if (mbWaiting == waiting)
        return;
    mbWaiting = waiting;
    emit waitingChanged(waiting);
}

bool ScheduleGate::allowsTake(PausableTimer* timer) {
    if (mSchedule.isAlways() && !mSchedule.settings().stopAfterPictures && !mSchedule.settings().stopAfterSeconds &&
        !mSchedule.settings().nightInterval)
        return true; // the capture as it always ran
    const QDateTime now = mWallClock();
    if (mbEnded)
        return false;
    if (const Schedule::Ended end = endedAt(now); end != Schedule::Ended::No) {
        mbEnded = true;
        const QString why = Schedule::EndedText(end);
        mLog.writeToLogString(QStringLiteral("Capture stops: %1").arg(why), false);
        setWaiting(false);
        emit ended(why);
        return false;
    }
    const std::optional<ScheduledWindow> window = mSchedule.currentOrNextWindow(now);
    if (!window || window->begin > now) {
        if (mbInWindow || !mbWaiting) {
            mLog.writeToLogString(
                QStringLiteral("%1: next window %2")
                    .arg(mbInWindow ? QStringLiteral("Schedule window ended")
                                    : QStringLiteral("Outside the schedule's windows"),
                         window ? WhenText(window->begin, now, mSchedule.zone()) : QStringLiteral("none")),
                false);
        }
        mbInWindow = false;
        mNextWindow = window;
        setWaiting(true);
        if (timer && window)
            timer->startRepeating(std::clamp(double(now.msecsTo(window->begin)) / 1000.0, 0.01, kLongestWaitSeconds));
        return false;
    }
    if (!mbInWindow) {
        mbInWindow = true;
        if (!mSchedule.settings().windows.empty() || mSchedule.settings().startAt)
            mLog.writeToLogString(
                QStringLiteral("Schedule window begins: until %1")
                    .arg(window->end.isValid()
                             ? window->end.toTimeZone(mSchedule.zone()).toString(QStringLiteral("ddd HH:mm"))
                             : QStringLiteral("the stop")),
                false);
    }
    setWaiting(false);
    const double interval = mSchedule.intervalAt(now);
    if (timer && std::abs(timer->interval() - interval) > 0.0005)
        timer->startRepeating(interval);
    return true;
}

QString ScheduleGate::statusText() const {
    if (!mbWaiting)
        return {};
    if (!mNextWindow)
        return QStringLiteral("Next window: none");
    const QDateTime now = mWallClock();
    return QStringLiteral("Next window: %1").arg(WhenText(std::max(mNextWindow->begin, now), now, mSchedule.zone()));
}

} // namespace zembrak
