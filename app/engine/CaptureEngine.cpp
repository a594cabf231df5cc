#include "CaptureEngine.h"

namespace zembrak {

CaptureEngine::CaptureEngine(CaptureEngineSeams seams, QObject* parent)
    : QObject(parent), mSeams(std::move(seams)),
      mUpload(mSeams.makeUploadClient ? mSeams.makeUploadClient()
                                      : std::make_shared<AmazonS3UploadCommandLineController>()),
      mCamera(mSeams.makeCameraClient ? mSeams.makeCameraClient() : std::make_shared<DSLRCommandLineController>()),
      mPrefs(std::make_unique<PreferencesController>(mSeams.settings, mSeams.credentials)) {
    mPrefs->setCameraClient(mCamera);
    mSettings = ReadCaptureSettings(*mPrefs);
    mNaming = std::make_unique<PictureNaming>(mSettings, mLog, [this] { return mQueue && mQueue->shouldUploadPic(); });
    mCycle = std::make_unique<CaptureCycle>(CaptureCycleSeams{mSeams.modalState, mSeams.alerts, mLog, *mNaming, *mPrefs,
                                                              mSettings, mCamera, mSeams.cameraRequestTimeOut});
    mQueue = std::make_unique<UploadQueue>(
        UploadQueueSeams{mSeams.modalState, mSeams.alerts, mLog, *mNaming, *mPrefs, mSettings, mUpload});
    // A picture stored in the upload folder goes out at once, not at the next upload tick.
    connect(mCycle.get(), &CaptureCycle::pictureSaved, mQueue.get(), [this] { mQueue->requestUploadQueueRun(); });
    mStatistics = std::make_unique<RunStatistics>(*mCycle, *mQueue, mLog, mSettings);
    mCoalescer = std::make_unique<LogCoalescer>(mLog);
}

CaptureEngine::~CaptureEngine() {
    // The cycle and the queue first: their results still in flight are dropped from here on.
    mCoalescer.reset();
    mStatistics.reset();
    mCycle.reset();
    mQueue.reset();
    mNaming.reset();
    mPrefs.reset();
    mUpload.reset();
    mCamera.reset();
}

void CaptureEngine::start() {
    mQueue->start();
    mStatistics->refreshStorage();
}

void CaptureEngine::reloadSettings() {
    mSettings = ReadCaptureSettings(*mPrefs);
    emit settingsChanged(mSettings);
    mStatistics->refreshStorage();
    // A running capture takes its next picture one (possibly new) interval from now.
    mCycle->settingsChanged();
}

} // namespace zembrak
