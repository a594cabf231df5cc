#pragma once
// The app without its windows: the settings, the two tool clients, the activity log, picture naming, the
// capture cycle and the upload queue, wired together. The main window and the headless runner each make one,
// observe it through the units' signals and forward the user's actions to it. Main thread only; how the units
// work together is in docs/ARCHITECTURE.md.
//
// Pictures the cycle could not save stay on the camera; LeftoverPictures remembers them (in
// "leftover-pictures.json" beside the settings file) and the engine has one fetched after each picture the cycle
// saves, once the cycle waits for its next tick again (WaitingForTimer, or Stopped after a pending stop). A tick
// that comes during the fetch is held and taken when it has ended: the camera serves one request at a time.
//
// The camera's own settings (CameraSettingsControl) go to the camera between two pictures as well, never beside a
// left-over fetch; a tick that comes while they are on their way is held the same way.
//
// The engine holds the current CaptureSettings value: read from the stored settings when it is made and again
// by reloadSettings() (after the preferences were saved); settingsChanged() tells the observers, which show the
// very value the engine uses.
//
// For a long run it adds the disk guard (a take is skipped while the save folder's disk lacks room for it) and
// the sleep inhibitor (held from START until capture has stopped, and given back at the engine's end). The
// schedule (ScheduleGate) skips the takes outside its windows, sets the interval by the time of day, gives the
// sleep inhibitor back while capture waits for a window, and stops capture when the schedule has ended.
//
// Pictures the camera took that the app never learnt of are asked for (LeftoverPictures::askCamera) once per
// run of the app and after each take that failed, each time once a camera is chosen and the cycle, running, waits
// for its next tick with no camera request on its way (the first tick is held meanwhile): a picture that a take
// still to be saved has is never taken for a left-over one.
//
// An upload refused in a way that trying again cannot heal (a wrong secret key, no such bucket) is told once on the
// desktop as well (DesktopNotifier), with what to do about it; the settings read again let the queue try at once.
//
// A run that ended without a stop (the app killed, a crash, a power cut) is told at the next start: the log's line
// (RunMark.h), the window's question whether to resume it, the headless runner's resumeInterruptedRun setting.
//
// While no camera has ever been chosen, a camera list with exactly one camera in it chooses that camera, stored
// as the preferences window stores a choice, with one line in the log.

#include "camera/CameraSettingsControl.h"
#include "camera/LiveView.h"
#include "capture/CaptureCycle.h"
#include "capture/DiskSpaceGuard.h"
#include "capture/LeftoverPictures.h"
#include "capture/PictureNaming.h"
#include "capture/RunMark.h"
#include "capture/SleepInhibitor.h"
#include "exposure/ExposureRampControl.h"
#include "log/ActivityLog.h"
#include "log/LogCoalescer.h"
#include "log/LogHistory.h"
#include "notify/DesktopNotifier.h"
#include "schedule/ScheduleGate.h"
#include "settings/CaptureSettings.h"
#include "settings/PreferencesController.h"
#include "status/RecentPictures.h"
#include "status/RunStatistics.h"
#include "tools/AmazonS3UploadCommandLineController.h"
#include "tools/DSLRCommandLineController.h"
#include "upload/UploadQueue.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSettings>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace zembrak {

class AlertPresenter;
class CredentialStore;
class ModalRunState;

// What the engine reaches outside itself. The references must outlive the engine.
struct CaptureEngineSeams {
    QSettings& settings;
    CredentialStore& credentials;
    ModalRunState& modalState;
    AlertPresenter& alerts;
    // Make the tool clients; unset: the clients find their tools among the app's resources.
    std::function<std::shared_ptr<AmazonS3UploadCommandLineController>()> makeUploadClient;
    std::function<std::shared_ptr<DSLRCommandLineController>()> makeCameraClient;
    // The limit on each take and download run of the camera tool.
    double cameraRequestTimeOut = 150.0;
    // A take asks the camera tool for the camera's battery and cards when none did within this many seconds.
    double cameraStatusEverySeconds = 60.0;
    // The free space of the save folder's disk; unset: the file system's.
    DiskSpaceGuard::FreeSpace freeSpace{};
    // The bus the sleep inhibitor asks on; unset: the system bus.
    std::function<QDBusConnection()> systemBus{};
    // The bus of the desktop's notifications (uploads refused until the settings change); unset: the session bus.
    std::function<QDBusConnection()> sessionBus{};
    // The mark of a run under way (RunMark.h); unset: in the app's state folder; empty: none kept.
    std::optional<QString> runMarkPath{};
    // False: no sleep inhibitor is asked for (for tests of the cycle's own log, which on a machine without a
    // login manager would get the inhibitor's line at START).
    bool holdSleepInhibitor = true;
    // False: the camera tool is never asked for the pictures it took (for tests that script each camera run of
    // the cycle).
    bool askForTakenPictures = true;
    // The wall clock the schedule goes by; unset: the machine's.
    ScheduleGate::WallClock wallClock{};
};

class CaptureEngine : public QObject {
    Q_OBJECT
public:
    explicit CaptureEngine(CaptureEngineSeams seams, QObject* parent = nullptr);
    ~CaptureEngine() override;
    CaptureEngine(const CaptureEngine&) = delete;
    CaptureEngine& operator=(const CaptureEngine&) = delete;

    // Starts the upload timer; says in the log when the last run of the app ended while capture ran.
    void start();
    // Reads the settings value again from the store and hands it to the cycle and the queue.
    void reloadSettings();
    const CaptureSettings& settings() const { return mSettings; }

    PreferencesController& prefs() { return *mPrefs; }
    ActivityLog& log() { return mLog; }
    PictureNaming& naming() { return *mNaming; }
    CaptureCycle& cycle() { return *mCycle; }
    UploadQueue& queue() { return *mQueue; }
    DiskSpaceGuard& diskGuard() { return *mDiskGuard; }
    SleepInhibitor& sleepInhibitor() { return *mInhibitor; }
    // The dashboard's figures and the log as a window shows it, repeated errors folded.
    RunStatistics& statistics() { return *mStatistics; }
    LogCoalescer& logCoalescer() { return *mCoalescer; }
    // Made at its first use: a run without a window keeps no history of its own (the system log has it all).
    LogHistory& logHistory();
    // The last pictures of this run, for a film strip.
    RecentPictures& recentPictures() { return *mRecent; }
    LeftoverPictures& leftovers() { return *mLeftovers; }
    // The mark of the run under way, and of the run an earlier app left under way.
    RunMark& runMark() { return *mRunMark; }
    // The camera's own settings (shutter, aperture, ISO, ...), sent between two pictures.
    CameraSettingsControl& cameraSettings() { return *mCameraSettings; }
    // The schedule of the stored settings (the settings file's [schedule] group), read with the settings.
    ScheduleGate& scheduleGate() { return *mGate; }
    ExposureRampControl& exposureRamp() { return *mExposureRamp; }
    // The camera's live view, while the camera is free (LiveView.h).
    LiveView& liveView() { return *mLiveView; }
    const std::shared_ptr<DSLRCommandLineController>& cameraClient() const { return mCamera; }
    const std::shared_ptr<AmazonS3UploadCommandLineController>& uploadClient() const { return mUpload; }

signals:
    // The settings value has been replaced (also when it is equal to the one before).
    void settingsChanged(const CaptureSettings& settings);

private:
    // Asks for the pictures the camera tool took now, if the cycle, the left-over pictures and the camera's
    // settings are idle, else as soon as they are. askIfIdle tells whether the question went out now.
    void askForTakenPictures();
    bool askIfIdle();

    CaptureEngineSeams mSeams;
    std::shared_ptr<AmazonS3UploadCommandLineController> mUpload;
    std::shared_ptr<DSLRCommandLineController> mCamera;
    std::shared_ptr<DSLRCommandLineController> mAskClient; // the left-over pictures' question, made when first asked
    std::unique_ptr<PreferencesController> mPrefs;
    CaptureSettings mSettings;
    ActivityLog mLog;
    std::unique_ptr<PictureNaming> mNaming;
    std::unique_ptr<DiskSpaceGuard> mDiskGuard;
    std::unique_ptr<SleepInhibitor> mInhibitor;
    std::unique_ptr<CaptureCycle> mCycle;
    std::unique_ptr<UploadQueue> mQueue;
    std::unique_ptr<RunStatistics> mStatistics;
    std::unique_ptr<LogCoalescer> mCoalescer;
    std::unique_ptr<LeftoverPictures> mLeftovers;
    std::unique_ptr<CameraSettingsControl> mCameraSettings;
    std::unique_ptr<ExposureRampControl> mExposureRamp;
    std::unique_ptr<LiveView> mLiveView;
    std::unique_ptr<LogHistory> mHistory;
    std::unique_ptr<RecentPictures> mRecent;
    std::unique_ptr<RunMark> mRunMark;
    DesktopNotifier mNotifier;
    void reloadSchedule();

    std::unique_ptr<ScheduleGate> mGate;
    bool mbFetchAfterSave = false;
    bool mbAskDue = false;
    bool mbCaptureStopped = true;
    QElapsedTimer mPictureCycle;                       // from a take's start
    std::map<ICAObject, CameraStatus> mCameraStatuses; // what each camera last told of itself
};

} // namespace zembrak
