#pragma once
// How the running app is doing, for `zembrak status` and monitoring: a small JSON file the app replaces whole
// (written beside, then renamed over) at each change of the dashboard's figures, at most once a second, and every
// kHeartbeat while nothing changes, so its "written" time tells a reader that the app still runs. Removed when
// the app ends; one left behind by a crash, or not replaced for a while, reads as a rig that does not answer.
//
// The file is in the run's runtime folder: $RUNTIME_DIRECTORY (what systemd gives a service, /run/zembrak),
// else $XDG_RUNTIME_DIR/zembrak, else /run/zembrak; named status.json for the user's own settings file and
// status-<12 hex digits of the settings file's path>.json for one given by --settings. A reader takes the first
// of those that exists, so an administrator's `zembrak status` finds the rig service's. Main thread only.
//
// JudgeStatus turns such a file into the one-line verdict monitoring plugins give, with exit status 0 (healthy),
// 1 (warning) or 2 (failing).

#include "status/TodayFigures.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>

namespace zembrak {

class CaptureEngine;

// The capture state as the window's status shows it ("Waiting for timer...").
QString CaptureStateText(int32_t state);

// Where the status file of the settings file `settingsFile` ("" for the user's own) may live, first the one the
// app writes.
QStringList StatusFilePaths(const QString& settingsFile);

class StatusFile : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kHeartbeat{10};

    // Starts writing `path` for `engine`, which must outlive this object.
    StatusFile(CaptureEngine& engine, QString path, QObject* parent = nullptr);
    // Removes the file.
    ~StatusFile() override;

    // The figures as the file holds them, "written" being now: the run's, today's (TodayFigures.h, kept beside the
    // file) and the schedule's window where a schedule is set.
    QJsonObject figures() const;
    const TodayFigures& today() const { return mToday; }
    QString path() const { return mPath; }

private:
    void write();
    void writeSoon();

    CaptureEngine& mEngine;
    QString mPath;
    QTimer mHeartbeat;
    QTimer mSoon;
    TodayFigures mToday;
    bool mWarnedOnce = false;
};

struct StatusVerdict {
    int exitCode = 2; // 0 healthy, 1 warning, 2 failing
    QString line;     // "OK - Waiting for timer... - 120 pictures ..." or "FAILING - ..."
    QStringList reasons;
};

// Judges a status file's figures at `now` (seconds since the epoch).
StatusVerdict JudgeStatus(const QJsonObject& figures, qint64 now);

} // namespace zembrak
