#pragma once
// The figures of the photographer's dashboard, gathered from what the capture cycle, the upload queue and the
// activity log tell through their signals: this run's pictures taken and failed and how long it has run, when
// the next picture comes, the upload backlog and the file being sent with its progress, the free space of the
// save folder's disk and how long it lasts at the current rate, and what is known of the camera (its battery and
// the free space on its cards included, where the camera tells them). It changes nothing in the cycle
// or the queue; observers read the figures when changed() says so, and once a second for the countdowns.
//
// A run begins when capture starts and ends when it stops; "Capture started" and "Capture stopped" are logged
// then. A picture counts as taken once both its files are on disk, as failed when its take or download ended
// in an error (a take that could not even be started included). A picture fetched again from the camera later
// (the left-over pictures' pictureSaved, told through leftoverSaved) counts as taken and as recovered; one of this
// run's failures so recovered no longer counts as failed, so that the failures are the pictures lost for good.
//
// The upload folder's files and bytes and the free space of the save folder's disk are tallied on a thread of
// this object's own: listing a day's backlog at every saved picture and finished upload would freeze the window.
// Until a tally is back the figures are the last ones (nothing and unknown before the first); refreshes asked for
// during a tally make one more after it, so the figures end up telling the folder as it was after the last request.
// Everything else, and the figures themselves, belong to the main thread.

#include "status/CameraStatus.h"

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

namespace zembrak {

class ActivityLog;
class CaptureCycle;
class MCDSLRCmdInfo;
class UploadQueue;
struct CaptureSettings;

class RunStatistics : public QObject {
    Q_OBJECT
public:
    enum class CameraState { Unknown, Ready, Busy, NotFound };

    // `settings` is the engine's current value; the references must outlive this object.
    RunStatistics(CaptureCycle& cycle, UploadQueue& queue, ActivityLog& log, const CaptureSettings& settings,
                  QObject* parent = nullptr);
    // A tally under way is cut short and its figures dropped.
    ~RunStatistics() override;
    RunStatistics(const RunStatistics&) = delete;
    RunStatistics& operator=(const RunStatistics&) = delete;

    // ---- This run
    bool isRunning() const { return mRunning; }
    int picturesTaken() const { return mTaken; }
    // Failed and not recovered since: the pictures of this run lost for good (or still waiting on the camera).
    int picturesFailed() const { return mFailed; }
    // Pictures fetched again from the camera during this run, after their take or download failed (of this run or
    // an earlier one); they count among the pictures taken.
    int picturesRecovered() const { return mRecovered; }
    // A left-over picture is on disk (LeftoverPictures::pictureSaved).
    void leftoverSaved(const MCDSLRCmdInfo& cmdInfo);
    // Pictures taken and not yet saved, waiting on the camera to be fetched again (of this run and earlier ones).
    int picturesLeftOnCamera() const { return mLeftOnCamera ? mLeftOnCamera() : 0; }
    void setLeftOnCamera(std::function<int()> count) { mLeftOnCamera = std::move(count); }
    // Invalid before the first start.
    QDateTime runStartedAt() const { return mStartedAt; }
    // Zero while stopped.
    std::chrono::seconds runningFor() const;
    // Time to the next capture tick while capture waits for it; -1 ms otherwise.
    std::chrono::milliseconds nextPictureIn() const;

    // ---- Uploads
    bool uploadsOn() const;
    // The upload folder as its last tally found it: regular files not hidden, and their bytes.
    int filesWaiting() const { return mFilesWaiting; }
    qint64 bytesWaiting() const { return mBytesWaiting; }
    // The name of the file being sent, empty between uploads.
    QString fileBeingSent() const { return mSending; }
    // Bytes of it sent so far and its size, as the upload tool reports them; -1 for both until it has.
    qint64 bytesSent() const { return mBytesSent; }
    qint64 bytesToSend() const { return mBytesToSend; }
    // 0 to 100, or -1 while nothing is known.
    int sendingPercent() const;
    // The upload tool's report on the upload in flight.
    void uploadProgress(qint64 sent, qint64 total);
    // The error of the last upload, empty when it succeeded.
    QString lastUploadError() const { return mLastUploadError; }
    // Time to the queue's next try while uploads are on and none is in flight; -1 ms otherwise.
    std::chrono::milliseconds nextUploadTryIn() const;
    // One line of what to do about the last upload's error when trying again cannot heal it ("Check the secret key
    // in Preferences."); empty otherwise.
    QString lastUploadAdvice() const;

    // ---- Storage
    // Free bytes for this user on the save folder's disk; -1 when unknown.
    qint64 freeBytes() const { return mFreeBytes; }
    // How long the free space lasts at one picture (of this run's average size) per interval; -1 s when there
    // is no rate yet.
    std::chrono::seconds storageLasts() const;
    // Both files of a picture of this run, on average; 0 before the first.
    qint64 bytesPerPicture() const { return mTaken > 0 ? mBytesSaved / mTaken : 0; }
    // The disk guard holds capture back: the save folder's disk cannot hold the next picture.
    bool diskFull() const { return mDiskFull && mDiskFull(); }
    void setDiskFull(std::function<bool()> full) { mDiskFull = std::move(full); }
    // While capture waits for the schedule's next window, what the status says instead of the next picture's
    // countdown ("Next window: Tue 07:00 (in 9 h 12 min)"); empty otherwise.
    QString scheduleStatus() const { return mScheduleStatus ? mScheduleStatus() : QString(); }
    void setScheduleStatus(std::function<QString()> status) { mScheduleStatus = std::move(status); }

    // ---- The camera
    // The shown name of the chosen camera, or its name when none is shown; "" when none was ever chosen.
    QString cameraName() const;
    CameraState cameraState() const;
    // A camera is remembered by name only (an older save lost its handle and its shown name) and no rescan has
    // found it since: takes fail until one does.
    bool isCameraNotConnected() const;
    // The chosen camera's handle as stored at the moment of the call.
    void setCameraHandle(std::function<uint32_t()> handle) { mCameraHandle = std::move(handle); }
    // When the camera last answered a take; invalid when it never did.
    QDateTime cameraLastSeen() const { return mCameraLastSeen; }
    // The chosen camera's battery level as it words it ("75%"), and the free bytes on its cards; empty and -1
    // while unknown or when the camera tells none. Kept while the camera is not found (as last seen).
    QString cameraBattery() const { return mCameraStatus.batteryLevel; }
    qint64 cameraCardFreeBytes() const { return mCameraStatus.cardFreeBytes; }
    qint64 cameraCardCapacityBytes() const { return mCameraStatus.cardCapacityBytes; }
    // What the camera tool last told of the chosen camera (a take or a camera list).
    void setCameraStatus(const CameraStatus& status);

    // Tallies the upload folder and the save folder's disk again. changed() tells at once (the other figures may have
    // changed with what the caller saw) and again when the tally's figures are back.
    void refreshStorage();
    // True from a refresh until the figures of the last one asked for are back.
    bool isTallyInProgress() const { return mTallyRunning; }

signals:
    void changed();

private:
    void onCaptureState(int32_t state);
    void onPictureSaved(const MCDSLRCmdInfo& cmdInfo);
    void onLogEntry(const QString& text, bool isErr);
    // Starts a tally of what the settings name now, on the tallier's thread (here when no thread can be had).
    void startTally();
    // A tally's figures, on the main thread.
    void takeTally(int files, qint64 bytes, qint64 freeBytes);

    CaptureCycle& mCycle;
    UploadQueue& mQueue;
    ActivityLog& mLog;
    const CaptureSettings& mSettings;

    int32_t mState = 0;
    bool mRunning = false;
    bool mSavedSinceTake = false;
    bool mTakeAnswered = false;
    bool mLastTakeFailed = false;
    int mTaken = 0;
    int mFailed = 0;
    int mRecovered = 0;
    // This run's pictures left on the camera after a failed download (by handle), and its takes that failed
    // without an answer, whose picture the camera may have taken all the same: those a fetch may recover.
    QSet<uint32_t> mLeftThisRun;
    int mUnansweredTakes = 0;
    qint64 mBytesSaved = 0;
    QDateTime mStartedAt;
    QDateTime mStoppedAt;
    QDateTime mCameraLastSeen;

    int mFilesWaiting = 0;
    qint64 mBytesWaiting = 0;
    qint64 mFreeBytes = -1;
    QString mSending;
    qint64 mBytesSent = -1;
    qint64 mBytesToSend = -1;
    CameraStatus mCameraStatus;
    bool mUploadSucceeded = false;
    QString mUploadErrorSeen;
    QString mLastUploadError;
    std::function<int()> mLeftOnCamera;
    std::function<uint32_t()> mCameraHandle;
    std::function<bool()> mDiskFull;
    std::function<QString()> mScheduleStatus;

    // The thread of the tally (one at a time, joined before the next and when this object goes), the flag that cuts
    // a tally short when it goes, and a refresh asked for while the tally ran.
    std::thread mTallier;
    std::atomic<bool> mStopTally{false};
    bool mTallyRunning = false;
    bool mTallyAgain = false;
};

} // namespace zembrak
