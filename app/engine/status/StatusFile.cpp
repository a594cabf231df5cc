/*
 * Gathers the engine's live figures into one flat JSON object, writes it to disk on a timer, and
 * turns such an object back into a verdict. Engine signals only start a one-second timer; that
 * timer and the heartbeat both end in write(), which asks figures() for a fresh snapshot, so
 * nothing is cached between writes. The day's counts come from the TodayFigures member, which
 * listens to the same statistics. JudgeStatus needs no engine: it works from the JSON keys alone,
 * so a key renamed in figures() must be renamed there too.
 */
#include "status/StatusFile.h"

#include "capture/CaptureEngine.h"
#include "schedule/ScheduleGate.h"
#include "service/ServiceNotifier.h"
#include "settings/CaptureSettings.h"
#include "settings/PreferencesController.h"
#include "status/RunStatistics.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>

#include <cstdlib>

namespace zembrak {

namespace {

// Not answering for this long (three heartbeats missed, and some) reads as a rig that has hung or died.
constexpr qint64 kStaleSeconds = 45;

// The words go into the file as "camera_state", and JudgeStatus compares against "not found"
// literally, so that text can't change on one side only. A value outside the enumeration also ends
// as "unknown".
const char* CameraStateName(RunStatistics::CameraState state) {
    switch (state) {
    case RunStatistics::CameraState::Ready:
        return "ready";
    case RunStatistics::CameraState::Busy:
        return "busy";
    case RunStatistics::CameraState::NotFound:
        return "not found";
    case RunStatistics::CameraState::Unknown:
        break;
    }
    return "unknown";
}

} // namespace

QString CaptureStateText(int32_t state) {
    static constexpr const char* kTexts[capturestate::Count] = {"Stopped",       "Waiting for timer...",
                                                                "Taking pic...", "Taking pic... (stopping)",
                                                                "Saving pic...", "Saving pic... (stopping)"};
    // The range is tested before the table is indexed, so a negative state or one at or past Count
    // gives "?" instead of reading outside the array.
    return QString::fromLatin1(0 <= state && state < capturestate::Count ? kTexts[state] : "?");
}

// Every candidate is listed, not just the first that applies, and /run/zembrak is added
// unconditionally, so the list is never empty. The same path can appear twice, when the service's
// folder is /run/zembrak itself.
QStringList StatusFilePaths(const QString& settingsFile) {
    QStringList folders;
    // systemd separates several runtime directories with colons; the first one is taken.
    const QString service = qEnvironmentVariable("RUNTIME_DIRECTORY").section(u':', 0, 0);
    if (!service.isEmpty())
        folders << service;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty())
        folders << runtime + QStringLiteral("/zembrak");
    folders << QStringLiteral("/run/zembrak");
    QString name = QStringLiteral("status.json");
    if (!settingsFile.isEmpty()) {
        // The path is made absolute before hashing, so a relative and an absolute spelling of one
        // file give the same name. Links are not resolved: a link and its target count as two
        // settings files. Twelve hex digits are the first 6 bytes of the digest.
        const QByteArray digest =
            QCryptographicHash::hash(QFileInfo(settingsFile).absoluteFilePath().toUtf8(), QCryptographicHash::Sha1);
        name = QStringLiteral("status-%1.json").arg(QString::fromLatin1(digest.toHex().left(12)));
    }
    QStringList paths;
    for (const QString& folder : folders)
        paths << folder + u'/' + name;
    return paths;
}

// mToday is built from mPath, not from the parameter, which has been moved from by then; this
// relies on mPath being declared before mToday in the class. The clock handed over is the schedule
// gate's, so the day turns by the same time the schedule goes by.
StatusFile::StatusFile(CaptureEngine& engine, QString path, QObject* parent)
    : QObject(parent), mEngine(engine), mPath(std::move(path)),
      mToday(engine.statistics(), TodayFigures::PathBeside(mPath), [&engine] { return engine.scheduleGate().now(); }) {
    mSoon.setSingleShot(true);
    mSoon.setInterval(std::chrono::seconds(1));
    connect(&mSoon, &QTimer::timeout, this, &StatusFile::write);
    mHeartbeat.setInterval(kHeartbeat);
    connect(&mHeartbeat, &QTimer::timeout, this, &StatusFile::write);
    mHeartbeat.start();
    connect(&mEngine.statistics(), &RunStatistics::changed, this, &StatusFile::writeSoon);
    connect(&mEngine.cycle(), &CaptureCycle::captureStateChanged, this, &StatusFile::writeSoon);
    // Written at once, so a reader need not wait for the first heartbeat, 10 s away.
    write();
}

StatusFile::~StatusFile() {
    // Only the status file goes. The day's counts beside it stay, for the next start to read back.
    QFile::remove(mPath);
}

void StatusFile::writeSoon() {
    // A running timer is left alone, since restarting it at each change would put the write off
    // for as long as changes kept coming. Changes at 0.0, 0.4 and 0.9 s lead to one write at about
    // 1.0 s, holding all three.
    if (!mSoon.isActive())
        mSoon.start();
}

QJsonObject StatusFile::figures() const {
    const RunStatistics& s = mEngine.statistics();
    const CaptureSettings& settings = mEngine.settings();
    QJsonObject o;
    o[QStringLiteral("state")] = CaptureStateText(mEngine.cycle().captureState());
    o[QStringLiteral("running")] = s.isRunning();
    o[QStringLiteral("pictures_taken")] = s.picturesTaken();
    o[QStringLiteral("pictures_failed")] = s.picturesFailed();
    o[QStringLiteral("pictures_left_on_camera")] = s.picturesLeftOnCamera();
    o[QStringLiteral("interval_seconds")] = settings.pictInterval;
    // The name the log uses for it, else the camera list's (a settings file written by hand may have only that).
    o[QStringLiteral("camera")] = s.cameraName().isEmpty() ? mEngine.prefs().cameraName() : s.cameraName();
    o[QStringLiteral("camera_state")] = QString::fromLatin1(CameraStateName(s.cameraState()));
    o[QStringLiteral("battery")] = s.cameraBattery();
    o[QStringLiteral("uploads_on")] = s.uploadsOn();
    o[QStringLiteral("files_waiting")] = s.filesWaiting();
    o[QStringLiteral("bytes_waiting")] = s.bytesWaiting();
    o[QStringLiteral("last_upload_error")] = s.lastUploadError();
    o[QStringLiteral("disk_free_bytes")] = s.freeBytes();
    o[QStringLiteral("disk_full")] = s.diskFull();
    o[QStringLiteral("disk_lasts_seconds")] = qint64(s.storageLasts().count());
    o[QStringLiteral("pid")] = qint64(QCoreApplication::applicationPid());
    // The system clock, not the schedule gate's, because a reader in another process compares it
    // with its own time.
    o[QStringLiteral("written")] = QDateTime::currentSecsSinceEpoch();
    const QJsonObject today = mToday.figures();
    for (auto it = today.begin(); it != today.end(); ++it)
        o[it.key()] = it.value();
    // Empty without a window, and then the file has no window keys at all. Both sets are merged
    // into the top level, so their keys must differ from those above, or they would overwrite
    // them.
    const QJsonObject window = mToday.windowFigures(mEngine.scheduleGate().schedule());
    for (auto it = window.begin(); it != window.end(); ++it)
        o[it.key()] = it.value();
    return o;
}

void StatusFile::write() {
    // A folder that could not be made shows up as a failed open below.
    QDir().mkpath(QFileInfo(mPath).absolutePath());
    QSaveFile file(mPath);
    // Readable by others on the computer (an administrator checking the rig service): it holds no secret.
    const bool ok = file.open(QIODevice::WriteOnly) &&
                    file.write(QJsonDocument(figures()).toJson(QJsonDocument::Compact) + '\n') > 0 &&
                    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                        QFileDevice::ReadOther) &&
                    file.commit();
    // On any failure QSaveFile leaves the previous file in place, with its old "written" time. The
    // flag is never cleared, so a disk that stays unwritable gives one warning, not one every few
    // seconds.
    if (!ok && !mWarnedOnce) {
        mWarnedOnce = true;
        qWarning("cannot write the status file %s: %s", qUtf8Printable(mPath), qUtf8Printable(file.errorString()));
    }
}

// Missing keys read as 0, false or empty text. An empty object therefore has "written" 0, its age
// is far past the limit, and the verdict is failing.
StatusVerdict JudgeStatus(const QJsonObject& o, qint64 now) {
    StatusVerdict verdict;
    const qint64 written = o.value(QStringLiteral("written")).toInteger();
    const int taken = o.value(QStringLiteral("pictures_taken")).toInt();
    const QString summary = ServiceNotifier::summary(
        o.value(QStringLiteral("state")).toString(), taken, o.value(QStringLiteral("pictures_failed")).toInt(),
        o.value(QStringLiteral("files_waiting")).toInt(), o.value(QStringLiteral("uploads_on")).toBool());
    QStringList failing, warning;
    // An age of exactly 45 s still passes; 46 s fails.
    if (now - written > kStaleSeconds)
        failing << QStringLiteral("no word from the app for %1 s").arg(now - written);
    if (o.value(QStringLiteral("camera_state")).toString() == u"not found")
        failing << QStringLiteral("the camera %1 is not found").arg(o.value(QStringLiteral("camera")).toString());
    if (o.value(QStringLiteral("disk_full")).toBool())
        failing << QStringLiteral("the save folder's disk is full");
    if (!o.value(QStringLiteral("running")).toBool())
        warning << QStringLiteral("capture is stopped");
    const qint64 lasts = o.value(QStringLiteral("disk_lasts_seconds")).toInteger();
    // A full disk is already among the failures and isn't reported twice. Zero or less gives no
    // warning; 5400 s reads as "1.5 h more", and 86400 s or longer is not mentioned.
    if (!o.value(QStringLiteral("disk_full")).toBool() && lasts > 0 && lasts < 24 * 3600)
        warning << QStringLiteral("the save folder's disk lasts %1 h more").arg(lasts / 3600.0, 0, 'f', 1);
    const QString uploadError = o.value(QStringLiteral("last_upload_error")).toString();
    // An error that remains after uploads were switched off doesn't count.
    if (o.value(QStringLiteral("uploads_on")).toBool() && !uploadError.isEmpty())
        warning << QStringLiteral("the last upload failed: %1").arg(uploadError);
    verdict.reasons = failing + warning;
    // One failure outweighs any number of warnings, but the warnings are still listed, after the
    // failures.
    verdict.exitCode = !failing.isEmpty() ? 2 : !warning.isEmpty() ? 1 : 0;
    const QString word = verdict.exitCode == 0   ? QStringLiteral("OK")
                         : verdict.exitCode == 1 ? QStringLiteral("WARNING")
                                                 : QStringLiteral("FAILING");
    verdict.line = word + QStringLiteral(" - ") + summary;
    if (!verdict.reasons.isEmpty())
        verdict.line += QStringLiteral(" (") + verdict.reasons.join(QStringLiteral("; ")) + QStringLiteral(")");
    return verdict;
}

} // namespace zembrak
