// Today's pictures and the schedule's window, for the rig's status: see TodayFigures.h.

#include "status/TodayFigures.h"

#include "schedule/Schedule.h"
#include "status/RunStatistics.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>

#include <algorithm>

namespace zembrak {

namespace {

// Also the longest a changed schedule can go unnoticed by windowFigures, which doesn't compare the
// schedule with the one it last used.
constexpr qint64 kWindowWorkedOutEverySeconds = 60;

} // namespace

TodayFigures::TodayFigures(const RunStatistics& statistics, QString path, WallClock wallClock, QObject* parent)
    : QObject(parent), mStatistics(statistics), mPath(std::move(path)), mWallClock(std::move(wallClock)) {
    if (!mWallClock)
        mWallClock = [] { return QDateTime::currentDateTime(); };
    mDay = mWallClock().toLocalTime().date();
    QFile file(mPath);
    if (file.open(QIODevice::ReadOnly)) {
        const QJsonObject kept = QJsonDocument::fromJson(file.readAll()).object();
        // Counts of another day, or from a missing or unreadable file, are ignored and the day
        // starts at 0; negative numbers are raised to 0.
        if (QDate::fromString(kept.value(QStringLiteral("day")).toString(), Qt::ISODate) == mDay) {
            mTaken = std::max(0, kept.value(QStringLiteral("taken")).toInt());
            mFailed = std::max(0, kept.value(QStringLiteral("failed")).toInt());
        }
    }
    // What the run has counted so far is the baseline, so only pictures after this point are added
    // to the day.
    mRunTaken = mStatistics.picturesTaken();
    mRunFailed = mStatistics.picturesFailed();
    connect(&mStatistics, &RunStatistics::changed, this, &TodayFigures::onStatisticsChanged);
}

QString TodayFigures::PathBeside(const QString& statusPath) {
    QString base = statusPath;
    if (base.endsWith(QLatin1String(".json")))
        base.chop(5);
    return base + QStringLiteral("-today.json");
}

// Called before each use of the counts, as no timer fires at midnight. Any other date resets them,
// an earlier one after a clock change included. Nothing is saved here: the file's own "day" tells
// a later start that its counts are old.
void TodayFigures::turnDay() const {
    const QDate today = mWallClock().toLocalTime().date();
    if (today == mDay)
        return;
    mDay = today;
    mTaken = 0;
    mFailed = 0;
}

QDate TodayFigures::day() const {
    turnDay();
    return mDay;
}

int TodayFigures::taken() const {
    turnDay();
    return mTaken;
}

int TodayFigures::failed() const {
    turnDay();
    return mFailed;
}

void TodayFigures::onStatisticsChanged() {
    // Last seen 7 and now 9 adds 2; last seen 7 and now 3 means a new run, and adds 3.
    const int runTaken = mStatistics.picturesTaken();
    const int runFailed = mStatistics.picturesFailed();
    // Fewer than last seen: a new run, counted from 0.
    const int newTaken = runTaken - (runTaken < mRunTaken ? 0 : mRunTaken);
    const int newFailed = runFailed - (runFailed < mRunFailed ? 0 : mRunFailed);
    // Remembered even when nothing is added. Going 7, 0, 8 must add 8, and without noting the 0 it
    // would add 1.
    mRunTaken = runTaken;
    mRunFailed = runFailed;
    // The signal also comes for changes that add no pictures; these cause no write.
    if (newTaken <= 0 && newFailed <= 0)
        return;
    // Before adding, so the first picture after midnight counts for the new day and isn't wiped
    // with the old counts.
    turnDay();
    mTaken += std::max(0, newTaken);
    mFailed += std::max(0, newFailed);
    save();
}

void TodayFigures::save() const {
    const QJsonObject kept{{QStringLiteral("day"), mDay.toString(Qt::ISODate)},
                           {QStringLiteral("taken"), mTaken},
                           {QStringLiteral("failed"), mFailed}};
    QDir().mkpath(QFileInfo(mPath).absolutePath());
    QSaveFile file(mPath);
    const bool ok = file.open(QIODevice::WriteOnly) &&
                    file.write(QJsonDocument(kept).toJson(QJsonDocument::Compact) + '\n') > 0 && file.commit();
    if (!ok && !mWarnedOnce) {
        mWarnedOnce = true;
        qWarning("cannot keep today's pictures in %s: %s", qUtf8Printable(mPath), qUtf8Printable(file.errorString()));
    }
}

QJsonObject TodayFigures::figures() const {
    turnDay();
    return QJsonObject{{QStringLiteral("today"), mDay.toString(Qt::ISODate)},
                       {QStringLiteral("today_pictures_taken"), mTaken},
                       {QStringLiteral("today_pictures_failed"), mFailed}};
}

QJsonObject TodayFigures::windowFigures(const Schedule& schedule) const {
    const QDateTime now = mWallClock();
    // Invalid when the window has no end or there is no window, which switches off the check for a
    // window that has passed.
    const auto endOf = [this] {
        return QDateTime::fromString(mWindow.value(QStringLiteral("next_window_end")).toString(), Qt::ISODate);
    };
    // Worked out again after 60 s, when the clock was set back, or as soon as the kept window has
    // ended, so a closed window isn't shown for the rest of the minute.
    const bool stale = !mWindowWorkedOutAt || mWindowWorkedOutAt->secsTo(now) >= kWindowWorkedOutEverySeconds ||
                       mWindowWorkedOutAt->secsTo(now) < 0 || (endOf().isValid() && endOf() <= now);
    if (!stale)
        return mWindow;
    // Set before the early returns, so that finding no window is also remembered for a minute and
    // the costly search isn't repeated at each status write.
    mWindowWorkedOutAt = now;
    mWindow = {};
    if (schedule.isAlways())
        return mWindow;
    const std::optional<ScheduledWindow> window = schedule.currentOrNextWindow(now);
    if (!window)
        return mWindow;
    mWindow[QStringLiteral("next_window_start")] = window->begin.toUTC().toString(Qt::ISODate);
    mWindow[QStringLiteral("next_window_end")] =
        window->end.isValid() ? QJsonValue(window->end.toUTC().toString(Qt::ISODate)) : QJsonValue();
    return mWindow;
}

} // namespace zembrak
