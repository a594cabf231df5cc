#include "capture/RunMark.h"

#include "capture/CaptureCycle.h"
#include "log/ActivityLog.h"
#include "settings/PreferencesController.h"
#include "upload/UploadQueue.h"

#include "common/FileUtils.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <unistd.h>

namespace zembrak {

namespace {

constexpr const char* kFileName = "capture-running.json";

bool IsRunning(int32_t state) {
    return state == capturestate::WaitingForTimer || state == capturestate::TakingPic ||
           state == capturestate::SavingPic;
}

std::optional<RunMarkValue> ReadMark(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A mark is a few dozen bytes; anything much larger is not one.
    const QByteArray text = file.read(4096);
    const QJsonObject json = QJsonDocument::fromJson(text).object();
    RunMarkValue run;
    run.startedAt = QDateTime::fromString(json.value(QStringLiteral("started")).toString(), Qt::ISODate);
    run.changedAt = QDateTime::fromString(json.value(QStringLiteral("changed")).toString(), Qt::ISODate);
    run.pictures = json.value(QStringLiteral("pictures")).toInt(-1);
    run.uploading = json.value(QStringLiteral("uploading")).toBool();
    // A damaged mark still tells that a run was under way; what it cannot tell is left out.
    if (!run.changedAt.isValid())
        run.changedAt = run.startedAt.isValid() ? run.startedAt : QFileInfo(path).lastModified();
    return run;
}

} // namespace

QString DefaultRunMarkPath() {
    const QString stateHome = qEnvironmentVariable("XDG_STATE_HOME");
    const QString folder = QDir::isAbsolutePath(stateHome) ? stateHome + QStringLiteral("/zembrak")
                                                           : QDir::homePath() + QStringLiteral("/.local/state/zembrak");
    return folder + QLatin1Char('/') + QLatin1String(kFileName);
}

QString RunMarkPathFor(const QString& settingsFile) {
    const QString path = DefaultRunMarkPath();
    if (settingsFile.isEmpty() ||
        QFileInfo(settingsFile).absoluteFilePath() == QFileInfo(MakeUserSettingsStore()->fileName()).absoluteFilePath())
        return path;
    const QByteArray digest =
        QCryptographicHash::hash(QFileInfo(settingsFile).absoluteFilePath().toUtf8(), QCryptographicHash::Sha1);
    return QFileInfo(path).absolutePath() +
           QStringLiteral("/capture-running-%1.json").arg(QString::fromLatin1(digest.toHex().left(12)));
}

QString InterruptedRunLine(const RunMarkValue& run) {
    const QString at = run.changedAt.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (run.pictures < 0)
        return QStringLiteral("The last time-lapse was interrupted at %1.").arg(at);
    return QStringLiteral("The last time-lapse was interrupted at %1 after %2 %3.")
        .arg(at)
        .arg(run.pictures)
        .arg(run.pictures == 1 ? QStringLiteral("picture") : QStringLiteral("pictures"));
}

RunMark::RunMark(QString path, CaptureCycle& cycle, UploadQueue& queue, ActivityLog& log, QObject* parent)
    : QObject(parent), mPath(std::move(path)), mCycle(cycle), mQueue(queue), mLog(log) {
    if (mPath.isEmpty())
        return;
    mInterrupted = ReadMark(mPath);
    connect(&mCycle, &CaptureCycle::captureStateChanged, this, [this](int32_t state) { onCaptureState(state); });
    connect(&mCycle, &CaptureCycle::pictureSaved, this, [this] {
        if (!mCurrent || !IsRunning(mCycle.captureState()))
            return;
        ++mCurrent->pictures;
        mCurrent->changedAt = QDateTime::currentDateTime();
        write(false);
    });
}

void RunMark::onCaptureState(int32_t state) {
    if (IsRunning(state)) {
        // A new run from STOP; a stop undone (START again while the picture on its way is saved) goes on with the
        // run it had asked to stop.
        if (mCurrent && mbMarked)
            return;
        if (!mCurrent) {
            const QDateTime now = QDateTime::currentDateTime();
            mCurrent = RunMarkValue{now, now, 0, mQueue.shouldUploadPic()};
        }
        // The run replaces the interrupted one.
        mInterrupted.reset();
        write(true);
        return;
    }
    // STOP asked, or stopped.
    if (state == capturestate::Stopped)
        mCurrent.reset();
    remove();
}

void RunMark::forget() {
    if (!mInterrupted)
        return;
    mInterrupted.reset();
    if (!mbMarked)
        removeFile();
}

void RunMark::write(bool flush) {
    if (!mCurrent)
        return;
    mCurrent->uploading = mQueue.shouldUploadPic();
    const QJsonObject json{{QStringLiteral("started"), mCurrent->startedAt.toString(Qt::ISODateWithMs)},
                           {QStringLiteral("changed"), mCurrent->changedAt.toString(Qt::ISODateWithMs)},
                           {QStringLiteral("pictures"), mCurrent->pictures},
                           {QStringLiteral("uploading"), mCurrent->uploading}};
    const QByteArray text = QJsonDocument(json).toJson(QJsonDocument::Compact) + '\n';
    std::string error;
    const QString folder = QFileInfo(mPath).absolutePath();
    const bool written =
        QDir().mkpath(folder) && WriteFileAtomically(QFile::encodeName(mPath).toStdString(), text.constData(),
                                                     size_t(text.size()), &error, flush ? Flush::All : Flush::None);
    mbMarked = mbMarked || written;
    if (!written && !mbWriteErrorSaid) {
        // Capture goes on; only the next start's word on an interruption is lost.
        mbWriteErrorSaid = true;
        mLog.writeToLogString(QStringLiteral("Error writing %1: %2").arg(mPath, QString::fromStdString(error)), true);
    }
}

void RunMark::remove() {
    // The interrupted run's mark stays until forgotten or replaced.
    if (!mbMarked)
        return;
    mbMarked = false;
    removeFile();
}

void RunMark::removeFile() {
    const QByteArray path = QFile::encodeName(mPath);
    // Gone for good before the stop goes on: a power cut now must not bring the run back.
    if (::unlink(path.constData()) == 0)
        SyncFolder(QFile::encodeName(QFileInfo(mPath).absolutePath()).toStdString());
}

} // namespace zembrak
