#pragma once
// The rigs of the app's tests, one layered family:
//   EngineRig              the real CaptureEngine on a settings file and a credential file of its own in a
//                          temporary folder, alerts answered from a script, the tools its options choose; the main
//                          window's part played by stand-ins (this file)
//   WindowRig              the real MyController and its main window (offscreen) over an EngineRig's engine
//                          (WindowRig.h)
//   RealToolsRig<Rig>      either of them with the built tools: shutter_agent on a simulated camera of the rig's
//                          own, bucket_courier (RealToolsRig.h)
// A rig is made with its options, told what else differs (preset(), the tool clients), then start()ed.
//
// The main window's part is what a test observes and does as a user would, whichever layer: the log as the
// window shows it, START/STOP, the upload switch and the name the upload label shows. The engine rig keeps the
// log from the activity log's entries and forwards the rest to the engine as the window does (EngineControls,
// under the window controller's names); the window rig overrides them with the window's own widgets.

#include "TestSupport.h"
#include "capture/CaptureEngine.h"
#include "capture/DiskSpaceGuard.h"
#include "capture/PausableTimer.h"
#include "settings/CredentialStore.h"
#include "settings/PreferencesController.h"
#include "support/MainThreadPosters.h"
#include "support/ScriptedAlerts.h"
#include "support/ToolStandIns.h"

#include <QDBusConnection>
#include <QSettings>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace apptest {

// The camera the settings hold as the chosen one, as the preferences window stores a choice.
struct ChosenCamera {
    QString name{}; // also the name shown
    // Unset: not stored (found by a rescan); 0: not found.
    std::optional<uint32_t> handle{};
};

// The tool clients of a rig's engine.
enum class Tools {
    // Those the test sets in makeCameraClient and makeUploadClient before start(); unset, the app's own.
    Given,
    // The stand-in camera tool of the rig (`tool`), whose results wait until the test delivers them
    // (cameraPoster), and an upload client that cannot start its tool, its results held as well (uploadPoster).
    HeldStandIns,
};

// What the tests of the family set differently. Each layer reads its own.
struct RigOptions {
    // The settings stored before start(), besides the save folder and the first-run mark; unset: not stored, so
    // read as the defaults.
    std::optional<ChosenCamera> camera{};
    std::optional<double> interval{};
    std::optional<QString> imagePat{}, thumPat{};
    std::optional<double> thumPct{};
    // The save folder, made if missing; empty: "save" in the rig's folder. Stored with a trailing slash if asked.
    QString saveDir{};
    bool saveDirTrailingSlash = false;
    // False: the first-run notice is still to come.
    bool firstRunDone = true;
    Tools tools = Tools::Given;

    // The engine's seams: the sleep inhibitor and its bus (unset: the system bus), and the free space of the save
    // folder's disk: the file system's, or the rig's stand-in (freeBytes).
    bool holdSleepInhibitor = true;
    std::function<QDBusConnection()> systemBus{};
    bool freeSpaceStandIn = false;
    // The bus of the desktop's notifications; unset: none (a test never reaches the user's desktop).
    std::function<QDBusConnection()> sessionBus{};
    // The mark of a run under way, kept in the rig's folder across restarts (runMarkPath()); off: none kept.
    bool keepRunMark = false;

    // The window rig's: the main window shown, and the movie tool of its "Make Movie…" window (empty: found as the
    // app finds its tools).
    bool showWindow = false;
    QString movieToolPath{};

    // The real tools rig's simulated camera: its configuration; unset, none (the test brings a camera of its own).
    std::optional<std::string> simulatedCamera = std::string("width = 300\nheight = 200\n");
};

// The rig of the capture cycle's tests: the camera "Cam A" under `camera` (0: none found), a picture every
// `interval` seconds, the name patterns given, and the held stand-in tools.
struct HeldCamera {
    uint32_t camera = 42;
    double interval = 60.0;
    QString imagePat = QStringLiteral("%i_%d.%e");
    QString thumPat = QStringLiteral("%i_%d.%e");
    bool saveDirTrailingSlash = false;

    operator RigOptions() const;
};

// The upload switch of the engine rig: its state is the engine's, as the window's switch keeps it.
class UploadSwitch {
public:
    explicit UploadSwitch(const std::unique_ptr<zembrak::CaptureEngine>& engine) : mEngine(engine) {}
    void setChecked(bool on) { mEngine->queue().setShouldUploadPic(on); }
    bool isChecked() const { return mEngine->queue().shouldUploadPic(); }

private:
    const std::unique_ptr<zembrak::CaptureEngine>& mEngine;
};

// What the main window forwards to the engine, under the main window controller's names.
class EngineControls {
public:
    EngineControls(zembrak::CaptureEngine& engine, std::function<void()> clearLog)
        : mEngine(engine), mClearLog(std::move(clearLog)) {}
    zembrak::CaptureEngine& engine() { return mEngine; }

    // The upload queue.
    void onUploadTimer(zembrak::PausableTimer* timer) { mEngine.queue().onUploadTimer(timer); }
    zembrak::PausableTimer* uploadTimer() const { return mEngine.queue().uploadTimer(); }
    bool scanUploadDir() { return mEngine.queue().scanUploadDir(); }
    bool shouldUploadPic() const { return mEngine.queue().shouldUploadPic(); }
    void onUploadButton(UploadSwitch* uploadSwitch) {
        if (!mEngine.queue().onUploadButton())
            uploadSwitch->setChecked(false);
    }

    // The capture cycle and picture naming.
    zembrak::PausableTimer* captureTimer() const { return mEngine.cycle().captureTimer(); }
    int32_t captureState() const { return mEngine.cycle().captureState(); }
    void transitionRunWithTransition(int32_t transition, const std::shared_ptr<zembrak::MCDSLRCmdInfo>& withCmdInfo,
                                     bool err) {
        mEngine.cycle().transitionRunWithTransition(transition, withCmdInfo, err);
    }
    int32_t getNextCaptureState(int32_t transition, bool err) const {
        return mEngine.cycle().getNextCaptureState(transition, err);
    }
    std::vector<zembrak::MCDSLRCmdInfo*> pendingCameraRequests() const {
        return mEngine.cycle().pendingCameraRequests();
    }
    void onCommandCompleteWithStdOutJSonObj(const nlohmann::ordered_json& jsonObj, const QString& withStrErr,
                                            int32_t retCode, bool timedOut, void* userData) {
        mEngine.cycle().onCommandCompleteWithStdOutJSonObj(jsonObj, withStrErr, retCode, timedOut, userData);
    }
    bool getPictPath(QString& outPicPath, QString& andThumPath, const nlohmann::ordered_json& forPicDict,
                     const QString& forCamera, zembrak::ICAObject objCamera) {
        return mEngine.naming().getPictPath(outPicPath, andThumPath, forPicDict, forCamera, objCamera);
    }
    bool getUploadPendingDirectory(QString& outDir, const QString& forCamera, zembrak::ICAObject cameraObjHandle) {
        return mEngine.naming().getUploadPendingDirectory(outDir, forCamera, cameraObjHandle);
    }
    // The preferences were saved: the engine reads the settings again.
    void updateUIFromPreferences() { mEngine.reloadSettings(); }
    zembrak::PreferencesController* prefController() const { return &mEngine.prefs(); }
    std::shared_ptr<zembrak::DSLRCommandLineController> dslrCmdController() const { return mEngine.cameraClient(); }
    void writeToLogString(const QString& text, bool isErr) { mEngine.log().writeToLogString(text, isErr); }
    void onClearLog(QObject*) { mClearLog(); }

private:
    zembrak::CaptureEngine& mEngine;
    std::function<void()> mClearLog;
};

class EngineRig {
public:
    explicit EngineRig(const RigOptions& options = {});
    // Stops nothing: drops what observes the engine, then the engine; results of the held stand-ins still to come
    // are delivered to a client whose engine has gone, as in an app that quits with runs outstanding.
    virtual ~EngineRig();
    EngineRig(const EngineRig&) = delete;
    EngineRig& operator=(const EngineRig&) = delete;

    // Stores `value` under `key` (before start(), or before the settings are read again).
    void preset(const char* key, const QVariant& value);
    // Valid upload settings for the bucket "zembrak-test", with the secret in the credential file.
    void presetUpload(const QString& remotePath = QStringLiteral("/pics"), bool deleteAfter = false);

    // Makes the engine, with the rig's observers, and starts it.
    virtual void start();
    // The app quits: what observes the engine goes, then the engine. Nothing is stopped first.
    virtual void dropEngine();
    // The app quits and starts again on the same settings and folders.
    void restart();
    bool started() const { return mEngine != nullptr; }
    zembrak::CaptureEngine& engine() const { return *mEngine; }
    EngineControls& controls() const { return *mControls; }
    // The save folder, or `name` in it, as a std::string.
    std::string savePath(const std::string& name = {}) const;
    // Where the mark of a run under way stands with keepRunMark.
    std::string runMarkPath() const { return dir / "app-state/capture-running.json"; }

    // ---- The main window's part ----
    // The log as the main window shows it; its entries without their dates, in order; those containing `part`.
    virtual QString logText() const;
    QStringList logEntries() const;
    int countInLog(const QString& part) const;
    // The START/STOP button.
    virtual void pressStartStop();
    // The upload switch set to `on`, then its action, as a click on it gives.
    virtual void switchUpload(bool on);
    void switchUploadOn() { switchUpload(true); }
    // The name of the file being uploaded as the upload label shows it, empty between uploads.
    virtual QString uploadLabelText() const;
    // The engine rig's upload switch (the window rig's is the window's button).
    UploadSwitch& uploadSwitch() { return mUploadSwitch; }

    // ---- The capture cycle ----
    int32_t state() const;
    // A tick of the capture timer, by hand.
    void tick();
    // With the held stand-ins: the camera tool runs started so far have all ended and `n` results are held.
    bool runsEnded(size_t n) { return cameraPoster->waitFor(n); }
    // With the held stand-ins: drives the cycle into `target` through the real paths: START, a tick, the take's
    // result.
    void driveTo(int32_t target);
    // With the held stand-ins: one whole picture from state 1, the tick's take, its result, the download and its
    // result.
    void shootOne();
    // STOP, then waits until nothing of the app is on its way: no camera request, no left-over fetch, no upload.
    bool stopAndSettle(double seconds = 60);

    testsupport::TempDir dir{"zembrak-rig"};
    const QString saveDir;
    QSettings settings;
    zembrak::FileCredentialStore credentials;
    zembrak::ModalRunState modalState;
    ScriptedAlerts alerts;
    // The tool clients with Tools::Given.
    std::function<std::shared_ptr<zembrak::AmazonS3UploadCommandLineController>()> makeUploadClient;
    std::function<std::shared_ptr<zembrak::DSLRCommandLineController>()> makeCameraClient;
    // The stand-in camera tool (in its own folder "camera-tool"), the client of the held stand-ins and where
    // their results wait.
    FakeCameraTool tool;
    std::shared_ptr<HeldPoster> cameraPoster = std::make_shared<HeldPoster>();
    std::shared_ptr<HeldPoster> uploadPoster = std::make_shared<HeldPoster>();
    std::shared_ptr<zembrak::DSLRCommandLineController> cameraClient;
    // With freeSpaceStandIn: the free space the disk guard is told, and the folder it asked about last.
    std::atomic<int64_t> freeBytes{int64_t(1024) * 1024 * 1024};
    QString freeSpaceAsked;
    // Every capture state the cycle told, and the pictures it saved, since start().
    std::vector<int32_t> states;
    QStringList saved;

protected:
    // Makes the engine with the rig's observers without starting it (the window's controller starts it).
    void makeEngine();

    const RigOptions mOptions;

private:
    std::unique_ptr<zembrak::CaptureEngine> mEngine;
    std::unique_ptr<EngineControls> mControls;
    QString mLogText;
    QString mUploadLabelText;
    UploadSwitch mUploadSwitch{mEngine};
};

// A rig of the family started as it is made, for the tests that set nothing between.
template <typename Rig> struct Started : Rig {
    explicit Started(const RigOptions& options = {}) : Rig(options) { this->start(); }
};

} // namespace apptest
