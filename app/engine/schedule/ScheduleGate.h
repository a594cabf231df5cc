#pragma once
// The schedule between the capture timer and the camera. The engine asks allowsTake() at each tick of a running
// capture, before the take: inside a window the take goes on and the timer is set to the interval of the moment
// (ramped by the sun); outside, the take is skipped, the camera is left alone, and the timer is set to come back
// at the next window's start (asking again at least once a minute, so a suspended computer or a changed clock is
// caught up with). Each window's start and end is one line in the activity log, and waitingChanged() tells the
// engine, which gives the sleep inhibitor back while capture waits for a window. When the schedule has ended
// (its stop time, its number of pictures, its duration, no window left) the gate says why once, in the log and by
// ended(), and allows no take.
//
// The pictures counted for a stop after N pictures are those saved in this run, each once, however it reached
// the disk: pictureSaved() is told of both the cycle's saves and the left-over pictures fetched again, and
// counts a picture path only once (among the last kRecentPaths saved: a path told twice is told within a few
// pictures, and a run of months keeps no list of all its pictures). The gate also tells, once a run, when the interval
// is shorter than a picture takes the camera. Main thread only; the wall clock comes in through the constructor.

#include "schedule/Schedule.h"

#include <QDateTime>
#include <QObject>

#include <QString>
#include <QStringList>
#include <cstddef>
#include <deque>

#include <functional>
#include <optional>

namespace zembrak {

class ActivityLog;
class PausableTimer;

class ScheduleGate : public QObject {
    Q_OBJECT
public:
    using WallClock = std::function<QDateTime()>;

    ScheduleGate(ActivityLog& log, WallClock wallClock = {}, QObject* parent = nullptr);

    // The schedule to follow, and the lines saying why stored values of it could not be used (then the
    // schedule is "always" without them, and capture does not start: see errors()).
    void setSchedule(Schedule schedule, QStringList errors);
    const Schedule& schedule() const { return mSchedule; }
    const QStringList& errors() const { return mErrors; }

    // Capture has started (at START): a new run, counted from now.
    void captureStarted();
    // Capture has stopped.
    void captureStopped();
    // A tick of the running capture: true when the picture may be taken now. `timer` is the capture timer, set
    // here to when the next tick should come.
    bool allowsTake(PausableTimer* timer);
    // A picture of this run is on disk.
    void pictureSaved(const QString& picPath);
    // A picture's cycle (its take and its download) took `seconds`: an interval shorter than that cannot be kept,
    // and the log says so once a run, with the time the camera needs. An interval of 0 ("as fast as the camera
    // can") asks for nothing else.
    void pictureCycleTook(double seconds);

    // True while capture runs and waits outside the schedule's windows.
    bool isWaiting() const { return mbWaiting; }
    // How the schedule has ended, or Ended::No.
    Schedule::Ended endedAt(const QDateTime& now) const;
    // "Next window: Tue 07:00 (in 9 h 12 min)" while waiting; empty otherwise.
    QString statusText() const;
    // "Tue 07:00 (in 9 h 12 min)": a moment ahead as the log and the dashboard tell it.
    static QString WhenText(const QDateTime& when, const QDateTime& now, const QTimeZone& zone);

    QDateTime now() const { return mWallClock(); }

signals:
    void waitingChanged(bool waiting);
    // The schedule has ended while capture ran; `why` as the log says it.
    void ended(const QString& why);

private:
    void setWaiting(bool waiting);

    ActivityLog& mLog;
    WallClock mWallClock;
    Schedule mSchedule;
    QStringList mErrors;
    QDateTime mCaptureStartedAt;
    static constexpr std::size_t kRecentPaths = 100;
    std::deque<QString> mRecentPaths;
    int mSavedCount = 0;
    bool mbWaiting = false;
    bool mbInWindow = false;
    bool mbEnded = false;
    bool mbIntervalTooShortSaid = false;
    // The next window as the last tick outside found it: the dashboard asks every second, and in the polar night
    // finding it means working out weeks of sun.
    std::optional<ScheduledWindow> mNextWindow;
};

} // namespace zembrak
