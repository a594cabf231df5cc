#include "capture/CaptureEngine.h"

#include "log/SystemLog.h"
#include "schedule/ScheduleStore.h"

#include <QFileInfo>

namespace zembrak {

CaptureEngine::CaptureEngine(CaptureEngineSeams seams, QObject* parent)
    : QObject(parent), mSeams(std::move(seams)),
      mUpload(mSeams.makeUploadClient ? mSeams.makeUploadClient()
                                      : std::make_shared<AmazonS3UploadCommandLineController>()),
      mCamera(mSeams.makeCameraClient ? mSeams.makeCameraClient() : std::make_shared<DSLRCommandLineController>()),
      mPrefs(std::make_unique<PreferencesController>(mSeams.settings, mSeams.credentials)),
      mNotifier(mSeams.sessionBus) {
    mPrefs->setCameraClient(mCamera);
    mPrefs->setUploadClient(mUpload);
    mSettings = ReadCaptureSettings(*mPrefs);
    SetSystemLogCamera(mSettings.cameraShownName);
    if (mCamera)
        mCamera->setNetworkCamera(mPrefs->networkCameraForTool());
    mNaming = std::make_unique<PictureNaming>(mSettings, mLog, [this] { return mQueue && mQueue->shouldUploadPic(); });
    mDiskGuard = std::make_unique<DiskSpaceGuard>(mLog, mSettings, mSeams.freeSpace);
    mInhibitor = std::make_unique<SleepInhibitor>(mLog, mSeams.systemBus);
    CaptureCycleSeams cycleSeams{mSeams.modalState, mSeams.alerts, mLog,    *mNaming,
                                 *mPrefs,           mSettings,     mCamera, mSeams.cameraRequestTimeOut};
    mGate = std::make_unique<ScheduleGate>(mLog, mSeams.wallClock);
    reloadSchedule();
    cycleSeams.mayTakePicture = [this] {
        return mGate->allowsTake(mCycle->captureTimer()) && mDiskGuard->roomForNextPicture();
    };
    mCycle = std::make_unique<CaptureCycle>(std::move(cycleSeams));
    mQueue = std::make_unique<UploadQueue>(
        UploadQueueSeams{mSeams.modalState, mSeams.alerts, mLog, *mNaming, *mPrefs, mSettings, mUpload});
    // The user hears of a refusal that only they can put right, once per kind until an upload goes through.
    connect(mQueue.get(), &UploadQueue::lastingRefusal, this, [this](LastingRefusal refusal, const QString& said) {
        mNotifier.notify(QStringLiteral("Uploads refused: %1").arg(RefusalTitle(refusal)),
                         said + QLatin1Char('\n') + RefusalAdvice(refusal));
    });
    // A picture stored in the upload folder goes out at once, not at the next upload tick.
    connect(mCycle.get(), &CaptureCycle::pictureSaved, mQueue.get(), [this] { mQueue->requestUploadQueueRun(); });
    connect(mCycle.get(), &CaptureCycle::pictureSaved, mDiskGuard.get(), [this](const MCDSLRCmdInfo& saved) {
        mDiskGuard->pictureSaved(saved.strDownloadPicPath(), saved.strDownloadThumPath(), saved.picBytes());
    });
    // The schedule counts this run from START; a picture counts once, whether the cycle or a fetch again saved it.
    connect(mCycle.get(), &CaptureCycle::captureStateChanged, mGate.get(), [this](int32_t state) {
        if (state == capturestate::Stopped)
            mGate->captureStopped();
        else if (mbCaptureStopped)
            mGate->captureStarted();
        mbCaptureStopped = state == capturestate::Stopped;
    });
    connect(mCycle.get(), &CaptureCycle::pictureSaved, mGate.get(),
            [this](const MCDSLRCmdInfo& saved) { mGate->pictureSaved(saved.strDownloadPicPath()); });
    // How long a picture's take and download took, from the take's start to the cycle waiting again.
    connect(mCycle.get(), &CaptureCycle::captureStateChanged, mGate.get(), [this](int32_t state) {
        if (state == capturestate::TakingPic) {
            mPictureCycle.start();
        } else if (state == capturestate::WaitingForTimer && mPictureCycle.isValid()) {
            mGate->pictureCycleTook(double(mPictureCycle.elapsed()) / 1000.0);
            mPictureCycle.invalidate();
        } else if (state == capturestate::Stopped) {
            mPictureCycle.invalidate();
        }
    });
    // The schedule has ended: STOP, from the main loop (the gate tells it during a tick).
    connect(
        mGate.get(), &ScheduleGate::ended, mCycle.get(),
        [this] {
            if (mCycle->captureState() == capturestate::WaitingForTimer)
                mCycle->onStartStopButton();
        },
        Qt::QueuedConnection);
    // The computer stays awake from START until capture has stopped, except while it waits for a window.
    if (mSeams.holdSleepInhibitor) {
        const auto holdOrRelease = [this] {
            if (mCycle->captureState() == capturestate::Stopped || mGate->isWaiting())
                mInhibitor->release();
            else
                mInhibitor->hold();
        };
        connect(mCycle.get(), &CaptureCycle::captureStateChanged, mInhibitor.get(), holdOrRelease);
        connect(mGate.get(), &ScheduleGate::waitingChanged, mInhibitor.get(), holdOrRelease);
    }
    mRunMark = std::make_unique<RunMark>(mSeams.runMarkPath.value_or(RunMarkPathFor(mSeams.settings.fileName())),
                                         *mCycle, *mQueue, mLog);
    mStatistics = std::make_unique<RunStatistics>(*mCycle, *mQueue, mLog, mSettings);
    mStatistics->setCameraHandle([this] { return mPrefs->cameraObjHandle(); });
    // A rescan may have found the chosen camera again.
    mPrefs->setCameraListReceived([this] { emit mStatistics->changed(); });
    mPrefs->setUploadSwitchedOn([this] { return mQueue && mQueue->shouldUploadPic(); });
    // The figures the tools report as they go: the chosen camera's battery and cards, and the upload's progress.
    // The observers go with the engine (destructor); until then RunStatistics outlives every call.
    if (mCamera)
        mCamera->setCameraStatusObserver(
            [this](ICAObject camera, const CameraStatus& status) {
                mCameraStatuses[camera] = status;
                if (camera == mPrefs->cameraObjHandle())
                    mStatistics->setCameraStatus(status);
            },
            mSeams.cameraStatusEverySeconds);
    if (mUpload)
        mUpload->setUploadProgressObserver([this](void* userData, qint64 sent, qint64 total) {
            // The queue's uploads carry their file's path; the preferences' test upload carries none.
            if (userData)
                mStatistics->uploadProgress(sent, total);
        });
    mCoalescer = std::make_unique<LogCoalescer>(mLog);

    const QString listPath =
        QFileInfo(mSeams.settings.fileName()).absolutePath() + QStringLiteral("/leftover-pictures.json");
    LeftoverPicturesSeams leftoverSeams{
        mLog, *mNaming, *mPrefs, mSettings, mCamera, listPath, mSeams.cameraRequestTimeOut};
    // A client of its own, made at the first question.
    leftoverSeams.askClient = [this] {
        if (!mAskClient)
            mAskClient =
                mSeams.makeCameraClient ? mSeams.makeCameraClient() : std::make_shared<DSLRCommandLineController>();
        if (mAskClient)
            mAskClient->setNetworkCamera(mPrefs->networkCameraForTool());
        return mAskClient;
    };
    mLeftovers = std::make_unique<LeftoverPictures>(std::move(leftoverSeams));
    connect(mCycle.get(), &CaptureCycle::pictureLeftOnCamera, mLeftovers.get(),
            [this](const MCDSLRCmdInfo& cmdInfo) { mLeftovers->remember(cmdInfo); });
    connect(mCycle.get(), &CaptureCycle::pictureNotDeleted, mLeftovers.get(),
            [this](const MCDSLRCmdInfo& cmdInfo) { mLeftovers->rememberNotDeleted(cmdInfo); });
    // One left-over picture after each save, started by the transition that ends the save, so no tick can come
    // between: the save's transition leads to WaitingForTimer (or Stopped), and the fetch begins while the cycle
    // waits.
    connect(mCycle.get(), &CaptureCycle::pictureSaved, this, [this] { mbFetchAfterSave = true; });
    connect(mCycle.get(), &CaptureCycle::captureStateChanged, this, [this](int32_t state) {
        if (!mbFetchAfterSave || state == capturestate::SavingPic || state == capturestate::SavingPicStopping)
            return;
        mbFetchAfterSave = false;
        if (state == capturestate::WaitingForTimer || state == capturestate::Stopped)
            mLeftovers->fetchNext();
    });
    // The camera's own settings go between two pictures too, never beside a left-over fetch.
    mCameraSettings = std::make_unique<CameraSettingsControl>(CameraSettingsControlSeams{
        mLog, *mCycle, *mPrefs, mSeams.settings, mCamera, [this] { return mLeftovers && mLeftovers->isFetching(); },
        mSeams.cameraRequestTimeOut});
    mLiveView = std::make_unique<LiveView>(LiveViewSeams{
        mCamera ? mCamera->toolPath() : QString(), *mCycle, mLog, [this] { return mPrefs->cameraObjHandle(); },
        [this] {
            return (mCamera && mCamera->isCommandInProgress()) || (mLeftovers && mLeftovers->isFetching()) ||
                   (mCameraSettings && mCameraSettings->isBusy()) || (mAskClient && mAskClient->isCommandInProgress());
        },
        [this] { return mCamera ? mCamera->toolEnvironment() : EnvironmentAdditions{}; }});
    mCycle->holdTicksWhile(
        [this] { return (mLeftovers && mLeftovers->isFetching()) || (mCameraSettings && mCameraSettings->isBusy()); });
    // The held tick goes once neither the camera's settings nor the question for the pictures it took are due.
    connect(mLeftovers.get(), &LeftoverPictures::fetchEnded, mCycle.get(), [this] {
        if (!mCameraSettings->sendIfDue() && !askIfIdle())
            mCycle->releaseHeldTick();
    });
    connect(mCameraSettings.get(), &CameraSettingsControl::runEnded, mCycle.get(), [this] {
        if (!askIfIdle())
            mCycle->releaseHeldTick();
    });
    // A take that never sent its capture request took no picture; any other failed take may have.
    connect(mCycle.get(), &CaptureCycle::takeFailed, this, [this](const QString& failureText) {
        if (!failureText.contains(QLatin1String("Error initiating take picture")))
            askForTakenPictures();
    });
    connect(mCycle.get(), &CaptureCycle::captureStateChanged, this, [this] { askIfIdle(); });
    // Each picture's brightness in the run's journal, and the exposure ramp's next exposure.
    mExposureRamp = std::make_unique<ExposureRampControl>(
        ExposureRampControlSeams{mLog, *mCycle, *mCameraSettings, mSeams.settings,
                                 [this] { return mSettings.pictInterval; }, [this] { return mSettings.saveDir; }});
    mQueue->setPathsBeingWritten([this] {
        QStringList paths;
        // A press's other files (its RAW) too: the press goes up in one pass once all of it is written.
        for (const MCDSLRCmdInfo* request : mCycle->pendingCameraRequests())
            paths << request->strDownloadPicPath() << request->strDownloadThumPath() << request->companionPaths();
        if (const MCDSLRCmdInfo* download = mLeftovers->downloadInFlight())
            paths << download->strDownloadPicPath() << download->strDownloadThumPath() << download->companionPaths();
        paths.removeAll(QString());
        return paths;
    });
    mStatistics->setLeftOnCamera([this] { return mLeftovers ? mLeftovers->unsavedCount() : 0; });
    mStatistics->setDiskFull([this] { return mDiskGuard && mDiskGuard->isFull(); });
    connect(mDiskGuard.get(), &DiskSpaceGuard::fullChanged, mStatistics.get(),
            [this] { mStatistics->refreshStorage(); });
    mRecent = std::make_unique<RecentPictures>(*mCycle, *mQueue, *mLeftovers);
    mPrefs->setOnlyCameraChosen([this](const QString& name) {
        mLog.writeToLogString(QStringLiteral("Camera chosen: %1, the only camera found").arg(name), false);
        reloadSettings();
    });
    connect(mLeftovers.get(), &LeftoverPictures::pictureSaved, mQueue.get(),
            [this] { mQueue->requestUploadQueueRun(); });
    connect(mLeftovers.get(), &LeftoverPictures::pictureSaved, mStatistics.get(),
            [this](const MCDSLRCmdInfo& saved) { mStatistics->leftoverSaved(saved); });
    connect(mLeftovers.get(), &LeftoverPictures::pictureSaved, mGate.get(),
            [this](const MCDSLRCmdInfo& saved) { mGate->pictureSaved(saved.strDownloadPicPath()); });
    mStatistics->setScheduleStatus([this] { return mGate->statusText(); });
    connect(mGate.get(), &ScheduleGate::waitingChanged, mStatistics.get(), [this] { emit mStatistics->changed(); });
    connect(mLeftovers.get(), &LeftoverPictures::pictureSaved, mDiskGuard.get(), [this](const MCDSLRCmdInfo& saved) {
        mDiskGuard->pictureSaved(saved.strDownloadPicPath(), saved.strDownloadThumPath(), saved.picBytes());
    });
}

CaptureEngine::~CaptureEngine() {
    mbAskDue = false;
    // Reports of runs still in flight reach nothing of this engine any more.
    if (mCamera)
        mCamera->setCameraStatusObserver({});
    if (mUpload)
        mUpload->setUploadProgressObserver({});
    // The cycle and the queue first: their results still in flight are dropped from here on.
    mPrefs->setOnlyCameraChosen({});
    mPrefs->setCameraListReceived({});
    mPrefs->setUploadSwitchedOn({});
    mRecent.reset();
    mHistory.reset();
    mCoalescer.reset();
    mStatistics.reset();
    mExposureRamp.reset();
    mLiveView.reset();
    mCameraSettings.reset();
    // A picture whose download the end of the app cuts short is still on the camera: the next start asks the camera
    // tool for the pictures it took (--taken-pictures), which knows whether that download wrote both files, so the
    // picture is fetched, or only deleted, and never saved twice.
    mLeftovers.reset();
    mAskClient.reset();
    mCycle.reset();
    mQueue.reset();
    mInhibitor.reset(); // the inhibitor is given back at exit
    mDiskGuard.reset();
    mNaming.reset();
    mGate.reset();
    mPrefs.reset();
    mUpload.reset();
    mCamera.reset();
}

void CaptureEngine::reloadSchedule() {
    const QTimeZone zone = QTimeZone::systemTimeZone();
    StoredSchedule stored = ReadScheduleSettings(mSeams.settings, zone);
    mGate->setSchedule(Schedule(std::move(stored.settings), mSettings.pictInterval, zone), std::move(stored.errors));
}

LogHistory& CaptureEngine::logHistory() {
    if (!mHistory)
        mHistory = std::make_unique<LogHistory>(*mCoalescer);
    return *mHistory;
}

void CaptureEngine::start() {
    if (const std::optional<RunMarkValue>& run = mRunMark->interrupted())
        mLog.writeToLogString(InterruptedRunLine(*run), false);
    mQueue->start();
    mStatistics->refreshStorage();
    askForTakenPictures();
}

void CaptureEngine::askForTakenPictures() {
    mbAskDue = mSeams.askForTakenPictures;
    askIfIdle();
}

bool CaptureEngine::askIfIdle() {
    // While capture runs and waits for its next tick: the left-over pictures are fetched only then, and the camera
    // tool is left to the preferences window's camera list before.
    // Never while the engine is being taken apart (its units go one by one, and their last signals come here).
    if (!mbAskDue || !mPrefs || !mLeftovers || !mCycle || mPrefs->cameraObjHandle() == 0 || mLeftovers->isFetching() ||
        (mCameraSettings && mCameraSettings->isBusy()) || !mCycle->pendingCameraRequests().empty() ||
        mCycle->captureState() != capturestate::WaitingForTimer)
        return false;
    mbAskDue = false;
    return mLeftovers->askCamera(mPrefs->cameraObjHandle());
}

void CaptureEngine::reloadSettings() {
    mSettings = ReadCaptureSettings(*mPrefs);
    SetSystemLogCamera(mSettings.cameraShownName);
    if (mCamera)
        mCamera->setNetworkCamera(mPrefs->networkCameraForTool());
    reloadSchedule();
    emit settingsChanged(mSettings);
    // New upload settings may heal a refusal the queue waits after.
    mQueue->uploadSettingsChanged();
    // Another camera may be chosen: show what that one last told (a rescan in the preferences lists them all).
    const auto known = mCameraStatuses.find(mPrefs->cameraObjHandle());
    mStatistics->setCameraStatus(known != mCameraStatuses.end() ? known->second : CameraStatus{});
    mStatistics->refreshStorage();
    // A running capture takes its next picture one (possibly new) interval from now.
    mCycle->settingsChanged();
    // A camera chosen now is asked for what an earlier run left on it.
    askIfIdle();
}

} // namespace zembrak
