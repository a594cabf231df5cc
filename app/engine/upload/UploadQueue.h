#pragma once
// The upload queue: sends the pictures waiting in the upload folder to S3, one file at a time, oldest first.
// At most one upload runs at a time. Everything here runs on the main thread but two jobs the window must not wait
// for, each on a thread of the queue's own: the scan of a large upload folder (kScanAtOnceBelow files or more at
// the last scan; a day's backlog takes seconds to list) and the move of an uploaded file into the save folder.
//
// After a success the file leaves the upload folder: the tool deleted it, or it is moved into the save folder,
// never replacing a file there (UniqueFileNames.h), and the upload counts as in flight until the move is done.
// After a failure the file stays and is offered again on the next pass, in its place by date. An upload never
// replaces an object in the bucket ("--no-replace"): the same file already there counts as uploaded; another file
// under that name makes the file and its partner (the picture or thumbnail of the same counter) take the next free
// counter before they go again, at the next tick; the pair's two renames are written down first (RenameJournal.h), so
// that an app stopped between them makes the pair whole again at its next pass. How a pass runs:
// docs/ARCHITECTURE.md.
//
// A press of a camera set to RAW+JPEG leaves its files under the same name but the extension (PressFiles.h): they go
// one after the other in one pass, oldest first by the oldest of them, and not before the camera tool has written
// all of them; a name taken in the bucket moves all of them, with the thumbnail, onto one new counter (the renames
// written down first as the pair's). A RAW file counts by the picture pattern with its own extension.
//
// The upload folder must be a real folder of its own inside the save folder, on its file system (UploadFolderScan.h):
// otherwise switching uploading on, and any pass, says why once and the switch goes off again. Links in it are not
// uploaded, and each is said once.
//
// Names the bucket has taken stay cheap: the queue keeps, for the app's run, the highest counter of each name known
// taken in the bucket (once the tool has found it taken, also the counters the queue uploads since), and a file of that
// name at or below it takes the next free counter above it before it goes, so a camera clock that stands still costs
// one upload run per picture, not one per counter. That is done without asking only for a file whose own name the
// tool found holding another file: one under another counter may be that counter's object itself (a copy that a power
// cut gave back after its upload and delete, or whose upload's end was lost), and the tool, asked, counts it stored.
// Only in memory: a file the queue uploaded but could not store (the same file already in the bucket) must be asked
// about, never renamed, and after a restart nothing is known of that.
//
// A service that does not speak S3 (NotS3Refusal) is said once and the queue backs off: no upload until the wait is
// over, the wait doubling from twice the upload timer's period up to kLongestBackOffMs; nothing is renamed or
// deleted. A successful upload, or uploading switched off and on, ends it.
//
// A refusal that trying again cannot heal (UploadRefusal.h: a wrong secret key, no such bucket, access refused, ...)
// is logged as any failed upload and the queue backs off the same way, the wait doubling from kFirstRefusalWaitMs
// up to kLongestRefusalWaitMs, so that a wrong key costs a few runs of the tool an hour rather than one every
// 2 s. A change of the upload settings (uploadSettingsChanged(): the bucket, the folder, the access, the keys or
// the service) ends the wait at once and the queue tries again; so do a successful upload and uploading switched
// off and on. Each kind of refusal is told once (lastingRefusal()) until an upload goes through: the desktop
// notification. Failures that may heal (no network, a time-out, a 5xx answer) are tried again at every tick, as
// they always were.
//
// The queue owns the upload switch's state, its timer (made by start(), repeating every 2.0 s) and the uploads
// in flight. It works with the engine's current CaptureSettings value (the bucket, the remote folder, the access
// and the save folder the main window shows) and reads the keys and the delete-after-upload choice from the
// stored settings at each upload.

#include "capture/PausableTimer.h"
#include "tools/AmazonS3UploadCommandLineController.h"
#include "upload/MyFileInfo.h"
#include "upload/RenameJournal.h"
#include "upload/UploadFolderScan.h"
#include "upload/UploadRefusal.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace zembrak {

class ActivityLog;
class AlertPresenter;
class PictureNaming;
class PreferencesController;
struct CaptureSettings;

// What the queue reaches outside itself. The references must outlive the queue.
struct UploadQueueSeams {
    ModalRunState& modalState;
    AlertPresenter& alerts;
    ActivityLog& log;
    PictureNaming& naming;
    PreferencesController& prefs;
    const CaptureSettings& settings;
    std::shared_ptr<AmazonS3UploadCommandLineController> upload;
};

// The remote folder joined with the file name: one "/" between them unless the folder already ends in one; an
// empty folder gives the bare name.
QString ObjectKeyForFile(const QString& remoteFolder, const QString& fileName);

class UploadQueue : public QObject {
    Q_OBJECT
public:
    explicit UploadQueue(UploadQueueSeams seams, QObject* parent = nullptr);
    ~UploadQueue() override;
    UploadQueue(const UploadQueue&) = delete;
    UploadQueue& operator=(const UploadQueue&) = delete;

    // Makes the upload timer, for the whole life of the queue.
    void start();
    // The paths of the pictures and thumbnails the camera tool is writing now: a file renamed after its name
    // was found taken in the bucket never takes one of their names.
    void setPathsBeingWritten(std::function<QStringList()> paths) { mPathsBeingWritten = std::move(paths); }

    // The upload switch.
    bool shouldUploadPic() const { return mbShouldUpload; }
    void setShouldUploadPic(bool on) {
        // Switched on, the folder may hold what a long time without uploads left there: the next scan is made on
        // the queue's thread whatever the last one found.
        if (on && !mbShouldUpload)
            mLastScanSize = -1;
        // Switched off or on, the service is given a fresh chance.
        if (on != mbShouldUpload)
            endBackOff();
        mbShouldUpload = on;
    }
    // The upload switch's action, after the switch changed state: switching on with errors in the upload
    // settings asks first, and no upload starts until the answer. False when the user chose Cancel: the switch is
    // then off again.
    bool onUploadButton();
    // One tick of the queue; `timer` is not used and may be null.
    void onUploadTimer(PausableTimer* timer);
    // Rebuilds mUploadDirContents from the upload folder at once, on the calling thread; true when the listing was
    // complete. The ticks scan on the queue's own thread instead.
    bool scanUploadDir();
    // True from a tick that started a scan of the upload folder until its result has been taken or dropped.
    bool isScanInProgress() const { return mbScanInProgress; }
    // The upload tool client's result; `userData` is the local path of the uploaded file.
    void onAamazonS3CommandCompleteWithStdOutJSonObj(const nlohmann::ordered_json& jsonObj, const QString& withStrErr,
                                                     int32_t retCode, bool timedOut, void* userData);
    // Asks for a tick of the queue on the next turn of the main loop, ahead of the events waiting there (also
    // while a modal run is up, as the upload timer's ticks).
    void requestUploadQueueRun();
    // The delegate to hand to the upload client: it forwards results to this queue while it exists.
    std::shared_ptr<AmazonS3UploadCommandLineControllerDelegate> uploadDelegate() const;
    // Called at the end of a pass that found nothing to upload (no upload in flight, none waiting), from the pass
    // itself: a small upload of another kind may start there without delaying a picture (RigStatusUpload.h).
    void setIdleTurn(std::function<void()> turn) { mIdleTurn = std::move(turn); }
    // Asked before each upload of a pass that has files waiting, with none in flight: true when a small upload of
    // another kind runs in that gap and the next file waits for it (its owner asks for a run of the queue when it has
    // ended), so that a long backlog leaves room for the rig's status (RigStatusUpload.h). Files keep their order.
    void setBetweenTurn(std::function<bool()> turn) { mBetweenTurn = std::move(turn); }
    PausableTimer* uploadTimer() const { return mUploadTimer; }
    bool isUploadInProgress() const { return mbUploadInProgress; }
    // The clock of the back-off, in milliseconds from any fixed point (the default: the steady clock).
    void setClock(std::function<int64_t()> msecsNow) { mClock = std::move(msecsNow); }
    // The wait after the last refusal of a service that does not speak S3, or of one that trying again cannot heal;
    // 0 when the queue is not backing off.
    int64_t backOffMs() const { return mBackOffMs; }
    // What is left of that wait, in milliseconds; 0 when none is.
    int64_t backOffLeftMs() const { return mBackOffMs == 0 ? 0 : std::max<int64_t>(0, mBackOffUntil - mClock()); }
    static constexpr int64_t kLongestBackOffMs = 4 * 60 * 1000;
    static constexpr int64_t kFirstRefusalWaitMs = 2 * 1000;
    static constexpr int64_t kLongestRefusalWaitMs = 5 * 60 * 1000;
    // The refusal that ended the last upload run, None when that run succeeded or failed otherwise.
    LastingRefusal lastRefusal() const { return mLastRefusal; }
    // The upload settings were read again: when they changed since the refusal the queue waits after, the wait
    // ends and the queue tries again now.
    void uploadSettingsChanged();

signals:
    // An upload of the file called `fileName` has started.
    void uploadStarted(const QString& fileName);
    // The upload in flight has ended, whichever way.
    void uploadEnded();
    // The file at `path` is in the bucket.
    void fileUploaded(const QString& path);
    // After its upload, the file at `from` was moved into the save folder as `to`.
    void fileStored(const QString& from, const QString& to);
    // The queue switched uploading off itself (the upload folder cannot serve); the switch shows it off.
    void uploadSwitchedOff();
    // An upload was refused in a way that trying again cannot heal, the first time for this kind since the last
    // upload that went through; `said` is the log's line for it.
    void lastingRefusal(zembrak::LastingRefusal refusal, const QString& said);

private:
    class UploadDelegate;
    // The names a rename gave: the file's own, and those of the other files of its press that moved with it.
    struct Renamed {
        QString ownTo;
        std::vector<JournalledRename> others; // paths
    };
    // The file's name is taken in the bucket (told by the tool, or known taken): the file, and the other files of
    // its press still waiting (its picture or thumbnail, the files of the same name but the extension), get the
    // next counter above those known taken that is free here and in the save folder, logged once. False when
    // nothing was renamed (logged).
    bool giveNextFreeName(const QString& path, Renamed& renamed);
    // The name of `fileName` without its counter, the name of its partner (empty for a name the patterns do not
    // make), its counter, and whether it is the picture's.
    struct NameInBucket {
        QString base;
        QString partnerBase;
        int counter = 0;
        bool isPic = false;
    };
    NameInBucket nameInBucket(const QString& fileName) const;
    // A file of the press waiting beside the one named `name` in `folder`, and its name without the counter.
    struct PressMember {
        QString path;
        QString base;
    };
    // The press's other files but its picture or thumbnail: those of the same name but the extension, of the file
    // itself and of its partner (a RAW beside its JPEG). None for a name the patterns do not make.
    std::vector<PressMember> companionsInPress(const QString& folder, const NameInBucket& name) const;
    // True when the camera tool is still writing a file of the press of `path` under another name: the press
    // waits, whole, for the next pass.
    bool pressStillComing(const QString& path) const;
    // The file's name is now known taken in the bucket: the tool said so, or (`uploadedHere`) the queue uploaded
    // it, which counts only for a name that was found taken before.
    void rememberTaken(const QString& fileName, bool uploadedHere);
    // Before the upload of the entry at the back: a name known taken takes the next free counter (its partner's
    // entry follows). False when the name stays.
    bool avoidKnownTakenName(QString& path);
    // The upload folder's path, as the picture naming builds it.
    QString uploadFolderPath() const;
    // True when the upload folder cannot serve: said, and uploading is switched off.
    bool refuseUnusableFolder(const QString& folder);
    // The upload folder of a scan in `folder`, made when missing; false (said) when it cannot serve.
    bool usableUploadFolder(QString& folder);
    // A service that does not speak S3 refused the upload: said once, and no upload until the wait is over.
    void backOff(const QString& fileName, const QString& refusal);
    // No upload until a wait from `firstWait` (or twice the last, up to `longest`) is over.
    void startWait(int64_t firstWait, int64_t longest);
    // A refusal that trying again cannot heal: logged, told once per kind, and a wait.
    void refused(LastingRefusal refusal, const QString& said);
    void endBackOff() {
        mBackOffMs = 0;
        mBackOffUntil = 0;
        mbNotS3Said = false;
    }
    // The upload settings with these keys, as a digest (the secret key is not kept in memory for it).
    QByteArray uploadSettingsDigest(const QString& sharedKey, const QString& secretKey) const;
    // Says each skipped link of the folder once.
    void sayLinks(const std::vector<SkippedLink>& links);
    // Starts the scan of the upload folder on the scanner's thread; false when the folder could not be had.
    bool startScan();
    // The scan made here on the main thread, and the pass going on with it.
    void scanHere(const QString& folder);
    // The scan's result, on the main thread: the pass goes on with it as the tick would have.
    void takeScan(std::vector<MyFileInfo> entries, const std::vector<SkippedLink>& links);
    // Offers the entries, oldest first, until one upload has been tried.
    void startNextUpload();
    // The end of a successful upload once the file has been moved (or not) into the save folder.
    void finishMove(const QString& path, const QString& fileName, bool moved, const QString& movedTo);

    UploadQueueSeams mSeams;
    std::shared_ptr<UploadDelegate> mDelegate;
    QPointer<PausableTimer> mUploadTimer;
    bool mbShouldUpload = false;
    bool mbUploadInProgress = false;
    bool mbScanInProgress = false;
    // Below this many files at the last scan, the next scan is made at once on the main thread.
    static constexpr qsizetype kScanAtOnceBelow = 500;
    // The files the last scan found since uploading was switched on; -1 before the first.
    qsizetype mLastScanSize = -1;
    std::vector<MyFileInfo> mUploadDirContents;
    std::function<QStringList()> mPathsBeingWritten;
    std::function<void()> mIdleTurn;
    std::function<bool()> mBetweenTurn;
    // The paths that travel as the user data of uploads in flight, held until their results have been handled.
    std::vector<std::unique_ptr<QString>> mUploadPathsInFlight;
    // The highest counter known taken in the bucket, by name without its counter, for the app's run.
    QHash<QString, int> mKnownTaken;
    // The names the tool found holding another file in the bucket, for the app's run.
    QSet<QString> mTakenByOthers;
    // The files uploaded whose move into the save folder failed: they are in the bucket under their own names.
    QSet<QString> mUploadedNotStored;
    // The links already said.
    QSet<QString> mLinksSaid;
    // The back-off after a service that does not speak S3.
    std::function<int64_t()> mClock;
    int64_t mBackOffMs = 0;
    int64_t mBackOffUntil = 0;
    bool mbNotS3Said = false;
    // The refusal of the last run, the kinds told since the last upload that went through, and the upload settings
    // of the upload in flight and of the one the queue waits after.
    LastingRefusal mLastRefusal = LastingRefusal::None;
    QSet<int> mRefusalsTold;
    QByteArray mSettingsInFlight;
    QByteArray mSettingsRefused;
    // The thread of the moves into the save folder (one at a time).
    QThreadPool mMover;
    // The thread of the scan of the upload folder (one at a time, joined before the next and when the queue goes),
    // and the flag that cuts a scan short when the queue goes.
    std::thread mScanner;
    std::atomic<bool> mStopScan{false};
};

} // namespace zembrak
