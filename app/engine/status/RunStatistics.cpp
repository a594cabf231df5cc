#include "status/RunStatistics.h"

#include "capture/CaptureCycle.h"
#include "capture/MCDSLRCmdInfo.h"
#include "capture/PictureNaming.h"
#include "log/ActivityLog.h"
#include "settings/CaptureSettings.h"
#include "upload/UploadFolderScan.h"
#include "upload/UploadQueue.h"
#include "upload/UploadRefusal.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QStorageInfo>

#include <algorithm>
#include <system_error>

namespace zembrak {

namespace {

bool IsRequestState(int32_t state) {
    return state >= capturestate::TakingPic && state <= capturestate::SavingPicStopping;
}

bool IsTakeState(int32_t state) {
    return state == capturestate::TakingPic || state == capturestate::TakingPicStopping;
}

bool IsSaveState(int32_t state) {
    return state == capturestate::SavingPic || state == capturestate::SavingPicStopping;
}

struct StorageFigures {
    int files = 0;
    qint64 bytes = 0;
    qint64 freeBytes = -1;
};

// The upload folder's files and bytes and the free bytes of the disk of `saveDir`, read from the file system alone
// (any thread).
StorageFigures TallyStorage(const QString& saveDir, const std::atomic<bool>* stop) {
    StorageFigures figures;
    UploadFolderTally tally;
    TallyUploadFolder(QDir(saveDir).filePath(QString::fromLatin1(kUploadPendingFolderName)), tally, stop);
    figures.files = tally.files;
    figures.bytes = tally.bytes;
    const QStorageInfo disk(saveDir);
    figures.freeBytes = disk.isValid() && disk.isReady() ? disk.bytesAvailable() : -1;
    return figures;
}

} // namespace

RunStatistics::RunStatistics(CaptureCycle& cycle, UploadQueue& queue, ActivityLog& log, const CaptureSettings& settings,
                             QObject* parent)
    : QObject(parent), mCycle(cycle), mQueue(queue), mLog(log), mSettings(settings) {
    mState = mCycle.captureState();
    connect(&mCycle, &CaptureCycle::captureStateChanged, this, [this](int32_t state) { onCaptureState(state); });
    connect(&mCycle, &CaptureCycle::pictureSaved, this,
            [this](const MCDSLRCmdInfo& cmdInfo) { onPictureSaved(cmdInfo); });
    connect(&mCycle, &CaptureCycle::pictureLeftOnCamera, this, [this](const MCDSLRCmdInfo& cmdInfo) {
        if (mRunning)
            mLeftThisRun.insert(cmdInfo.objPic());
    });
    connect(&mQueue, &UploadQueue::uploadStarted, this, [this](const QString& fileName) {
        mSending = fileName;
        mBytesSent = mBytesToSend = -1;
        mUploadSucceeded = false;
        mUploadErrorSeen.clear();
        emit changed();
    });
    connect(&mQueue, &UploadQueue::fileUploaded, this, [this] { mUploadSucceeded = true; });
    connect(&mQueue, &UploadQueue::uploadEnded, this, [this] {
        mSending.clear();
        mBytesSent = mBytesToSend = -1;
        if (mUploadSucceeded)
            mLastUploadError.clear();
        else
            mLastUploadError = mUploadErrorSeen.isEmpty() ? QStringLiteral("upload failed") : mUploadErrorSeen;
        refreshStorage();
    });
    connect(&mLog, &ActivityLog::entryWritten, this,
            [this](const QString&, const QString& text, bool isErr) { onLogEntry(text, isErr); });
}

RunStatistics::~RunStatistics() {
    // A tally under way is cut short; its figures, posted to this object, are dropped.
    mStopTally = true;
    if (mTallier.joinable())
        mTallier.join();
}

void RunStatistics::onLogEntry(const QString& text, bool isErr) {
    // The queue logs the reason of a failed upload before it ends the upload.
    if (isErr && !mSending.isEmpty())
        mUploadErrorSeen = text;
}

void RunStatistics::onCaptureState(int32_t state) {
    using namespace capturestate;
    const int32_t previous = mState;
    mState = state;

    if (previous == Stopped && state != Stopped) {
        mRunning = true;
        mTaken = 0;
        mFailed = 0;
        mRecovered = 0;
        mLeftThisRun.clear();
        mUnansweredTakes = 0;
        mBytesSaved = 0;
        mStartedAt = QDateTime::currentDateTime();
        mLog.writeToLogString(QStringLiteral("Capture started"), false);
    }
    if (IsTakeState(previous) && IsSaveState(state)) {
        // The camera answered the take.
        mTakeAnswered = true;
        mLastTakeFailed = false;
        mCameraLastSeen = QDateTime::currentDateTime();
    }
    if (!IsRequestState(previous) && IsTakeState(state)) {
        mSavedSinceTake = false;
        mTakeAnswered = false;
    }
    const bool requestEnded = IsRequestState(previous) && (state == Stopped || state == WaitingForTimer);
    if (requestEnded && !mSavedSinceTake) {
        ++mFailed;
        mLastTakeFailed = !mTakeAnswered;
        if (!mTakeAnswered)
            ++mUnansweredTakes;
    }
    // A tick whose take could not be started keeps the cycle waiting.
    if (previous == WaitingForTimer && state == WaitingForTimer) {
        ++mFailed;
        mLastTakeFailed = true;
    }
    if (previous != Stopped && state == Stopped && mRunning) {
        mRunning = false;
        mStoppedAt = QDateTime::currentDateTime();
        mLog.writeToLogString(QStringLiteral("Capture stopped"), false);
    }
    emit changed();
}

void RunStatistics::onPictureSaved(const MCDSLRCmdInfo& cmdInfo) {
    mSavedSinceTake = true;
    ++mTaken;
    mBytesSaved += QFileInfo(cmdInfo.strDownloadPicPath()).size() + QFileInfo(cmdInfo.strDownloadThumPath()).size();
    refreshStorage();
}

void RunStatistics::leftoverSaved(const MCDSLRCmdInfo& cmdInfo) {
    ++mTaken;
    ++mRecovered;
    mBytesSaved += QFileInfo(cmdInfo.strDownloadPicPath()).size() + QFileInfo(cmdInfo.strDownloadThumPath()).size();
    // One of this run's failures, fetched after all: its download's (by its handle), else a take that had no answer.
    if (mLeftThisRun.remove(cmdInfo.objPic())) {
        mFailed = std::max(0, mFailed - 1);
    } else if (mUnansweredTakes > 0) {
        --mUnansweredTakes;
        mFailed = std::max(0, mFailed - 1);
    }
    refreshStorage();
}

std::chrono::seconds RunStatistics::runningFor() const {
    if (!mRunning || !mStartedAt.isValid())
        return std::chrono::seconds(0);
    return std::chrono::seconds(mStartedAt.secsTo(QDateTime::currentDateTime()));
}

std::chrono::milliseconds RunStatistics::nextPictureIn() const {
    PausableTimer* timer = mCycle.captureTimer();
    if (mCycle.captureState() != capturestate::WaitingForTimer || !timer)
        return std::chrono::milliseconds(-1);
    return timer->nextFireIn();
}

bool RunStatistics::uploadsOn() const {
    return mQueue.shouldUploadPic();
}

void RunStatistics::uploadProgress(qint64 sent, qint64 total) {
    // Reports come only while an upload is in flight; one that trails its end changes nothing.
    if (mSending.isEmpty() || total < 0 || sent < 0 || sent > total)
        return;
    if (sent == mBytesSent && total == mBytesToSend)
        return;
    mBytesSent = sent;
    mBytesToSend = total;
    emit changed();
}

int RunStatistics::sendingPercent() const {
    if (mBytesToSend < 0 || mBytesSent < 0)
        return -1;
    if (mBytesToSend == 0)
        return 100;
    return int(mBytesSent * 100 / mBytesToSend);
}

void RunStatistics::setCameraStatus(const CameraStatus& status) {
    if (status == mCameraStatus)
        return;
    mCameraStatus = status;
    emit changed();
}

std::chrono::milliseconds RunStatistics::nextUploadTryIn() const {
    PausableTimer* timer = mQueue.uploadTimer();
    if (!uploadsOn() || mQueue.isUploadInProgress() || !timer)
        return std::chrono::milliseconds(-1);
    // A wait after a refusal ends at the first tick after it.
    const std::chrono::milliseconds wait(mQueue.backOffLeftMs());
    const std::chrono::milliseconds tick = timer->nextFireIn();
    return std::max(wait, tick);
}

QString RunStatistics::lastUploadAdvice() const {
    return mLastUploadError.isEmpty() ? QString() : RefusalAdvice(mQueue.lastRefusal());
}

void RunStatistics::refreshStorage() {
    // The tally under way may have listed the folder already: one more after it tells what changed since.
    if (mTallyRunning)
        mTallyAgain = true;
    else
        startTally();
    // What the caller changed besides (a picture counted, an upload ended, the disk guard's state) shows now.
    emit changed();
}

void RunStatistics::startTally() {
    const QString saveDir = mSettings.saveDir;
    if (saveDir.isEmpty()) {
        // No folder and no disk to ask.
        takeTally(0, 0, -1);
        return;
    }
    // The thread of the last tally has posted its figures already: at most its last instructions are waited for.
    if (mTallier.joinable())
        mTallier.join();
    mTallyRunning = true;
    QPointer<RunStatistics> self(this);
    const std::atomic<bool>* stop = &mStopTally;
    try {
        mTallier = std::thread([self, saveDir, stop] {
            const StorageFigures figures = TallyStorage(saveDir, stop);
            // This object joins the thread before it goes, so `self` is alive here; the call runs on its thread.
            QMetaObject::invokeMethod(
                self.data(),
                [self, figures] {
                    if (self)
                        self->takeTally(figures.files, figures.bytes, figures.freeBytes);
                },
                Qt::QueuedConnection);
        });
    } catch (const std::system_error&) {
        // No thread to be had: the tally runs here, as it did before there was one.
        const StorageFigures figures = TallyStorage(saveDir, nullptr);
        takeTally(figures.files, figures.bytes, figures.freeBytes);
    }
}

void RunStatistics::takeTally(int files, qint64 bytes, qint64 freeBytes) {
    mTallyRunning = false;
    mFilesWaiting = files;
    mBytesWaiting = bytes;
    mFreeBytes = freeBytes;
    if (mTallyAgain) {
        mTallyAgain = false;
        startTally();
    }
    emit changed();
}

std::chrono::seconds RunStatistics::storageLasts() const {
    if (mTaken == 0 || mFreeBytes < 0 || mSettings.pictInterval <= 0)
        return std::chrono::seconds(-1);
    const double bytesPerPicture = double(mBytesSaved) / mTaken;
    if (bytesPerPicture <= 0)
        return std::chrono::seconds(-1);
    return std::chrono::seconds(qint64(double(mFreeBytes) / bytesPerPicture * mSettings.pictInterval));
}

QString RunStatistics::cameraName() const {
    return mSettings.cameraShownName.isEmpty() ? mSettings.cameraName : mSettings.cameraShownName;
}

bool RunStatistics::isCameraNotConnected() const {
    return mSettings.cameraShownName.isEmpty() && !mSettings.cameraName.isEmpty() && mCameraHandle &&
           mCameraHandle() == 0;
}

RunStatistics::CameraState RunStatistics::cameraState() const {
    if (IsRequestState(mCycle.captureState()))
        return CameraState::Busy;
    if (mLastTakeFailed)
        return CameraState::NotFound;
    if (mCameraLastSeen.isValid())
        return CameraState::Ready;
    return CameraState::Unknown;
}

} // namespace zembrak
