#pragma once
// Today's pictures, for the rig's status: those taken and those failed since local midnight, over every run of the
// day and over a restart of the app on the same day. They are kept in a small file (replaced whole at each change)
// that a restart reads back when it is of the same day; at local midnight both start again from 0. The pictures
// come from the run's own figures (RunStatistics), whose counts begin again at each run. Main thread only; the wall
// clock comes in through the constructor (the engine's, which tests set).
//
// Beside them, the schedule's window for the status: the one open now, else the next one, worked out at most once a
// minute (in the polar night finding it means working out weeks of sun).

#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace zembrak {

class RunStatistics;
class Schedule;

class TodayFigures : public QObject {
    Q_OBJECT
public:
    using WallClock = std::function<QDateTime()>;

    // `statistics` must outlive this object; `path` is the file the day's counts are kept in.
    TodayFigures(const RunStatistics& statistics, QString path, WallClock wallClock, QObject* parent = nullptr);

    // The day counted (local) and its pictures, as of now.
    QDate day() const;
    int taken() const;
    int failed() const;
    QString path() const { return mPath; }

    // The counts as the status carries them: "today", "today_pictures_taken", "today_pictures_failed".
    QJsonObject figures() const;
    // The schedule's window open now or next, as "next_window_start" and "next_window_end" (UTC, ISO 8601; the end
    // null for a window that never ends); nothing for a schedule without windows, or once none is left.
    QJsonObject windowFigures(const Schedule& schedule) const;

    // The file beside the status file `statusPath` that keeps the day's counts ("status.json": "status-today.json").
    static QString PathBeside(const QString& statusPath);

private:
    void onStatisticsChanged();
    // Starts the counts again when the day has turned since they were counted.
    void turnDay() const;
    void save() const;

    const RunStatistics& mStatistics;
    QString mPath;
    WallClock mWallClock;
    mutable QDate mDay;
    mutable int mTaken = 0;
    mutable int mFailed = 0;
    // The run's counts last seen: what is added since goes to the day.
    int mRunTaken = 0;
    int mRunFailed = 0;
    mutable bool mWarnedOnce = false;

    mutable std::optional<QDateTime> mWindowWorkedOutAt;
    mutable QJsonObject mWindow;
};

} // namespace zembrak
