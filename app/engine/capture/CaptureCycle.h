#pragma once
// The capture cycle: one picture per tick of the capture timer while capture runs, as a six-state machine
// driven by the start/stop button, the capture timer and the camera tool's completions. A tick in WaitingForTimer
// starts a take; the take's result names the picture's files; a download then saves both files and deletes the
// picture from the camera. A stop asked for while a request is outstanding waits for it, so a picture that has
// been taken is still saved first.
//
// The cycle owns its state, the capture timer and the camera requests in flight. It works with the engine's
// current CaptureSettings value (handed in by reference, replaced by the engine when the settings change), reads
// the camera's handle from the stored settings at each take, and tells what changed through its signals. Main
// thread only; results of the camera tool come back as queued calls.

#include "capture/MCDSLRCmdInfo.h"
#include "capture/PausableTimer.h"
#include "tools/DSLRCommandLineController.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace zembrak {

class ActivityLog;
class AlertPresenter;
class PictureNaming;
class PreferencesController;
struct CaptureSettings;

// The capture cycle's states: the value of mrCaptureState.
namespace capturestate {
inline constexpr int32_t Stopped = 0;
inline constexpr int32_t WaitingForTimer = 1;
inline constexpr int32_t TakingPic = 2;
inline constexpr int32_t TakingPicStopping = 3;
inline constexpr int32_t SavingPic = 4;
inline constexpr int32_t SavingPicStopping = 5;
inline constexpr int32_t Count = 6;
} // namespace capturestate

// The capture cycle's events.
namespace captureevent {
inline constexpr int32_t ButtonPress = 0; // the start/stop button; never with the error flag
inline constexpr int32_t Timer = 1;       // a capture tick, or the end of a take or download request
} // namespace captureevent

// The next state for each current state.
inline constexpr std::array<int32_t, capturestate::Count> arNextStateForButtonPress{1, 0, 3, 2, 5, 4};
inline constexpr std::array<int32_t, capturestate::Count> arNextStateForTimer{0, 2, 4, 5, 1, 0};
inline constexpr std::array<int32_t, capturestate::Count> arNextStateForTimerWithErr{0, 1, 1, 0, 1, 0};

// What the cycle reaches outside itself. The references must outlive the cycle.
struct CaptureCycleSeams {
    ModalRunState& modalState;
    AlertPresenter& alerts;
    ActivityLog& log;
    PictureNaming& naming;
    PreferencesController& prefs;
    const CaptureSettings& settings;
    std::shared_ptr<DSLRCommandLineController> camera;
    // The limit on each take and download run of the camera tool.
    double cameraRequestTimeOut = 150.0;
    // Asked at each tick in WaitingForTimer before the take; false skips the take and leaves the state as it is
    // (the disk guard). Unset: every tick takes.
    std::function<bool()> mayTakePicture{};
};

class CaptureCycle : public QObject {
    Q_OBJECT
public:
    explicit CaptureCycle(CaptureCycleSeams seams, QObject* parent = nullptr);
    // Drops the capture timer; results of runs still outstanding are dropped when they arrive.
    ~CaptureCycle() override;
    CaptureCycle(const CaptureCycle&) = delete;
    CaptureCycle& operator=(const CaptureCycle&) = delete;

    // The start/stop button. Starting with invalid capture settings asks first; Cancel leaves capture stopped.
    void onStartStopButton();
    void onCaptureTimer(PausableTimer* timer);
    // The only place that changes the state.
    void transitionRunWithTransition(int32_t transition, const std::shared_ptr<MCDSLRCmdInfo>& withCmdInfo, bool err);
    int32_t getNextCaptureState(int32_t transition, bool err) const;
    void createCaptureTimer();
    bool startTakingPhoto();
    bool downloadAndDeletePic(ICAObject objPic, const QString& toPicPath, const QString& toThumPath, double thumPct,
                              bool deleteAfter, double withTimeOut, int32_t picWidth, int32_t picHeight,
                              const QString& picDate, uint32_t picBytes, const QStringList& companionPaths = {});
    // The camera tool client's result for a request of the cycle.
    void onCommandCompleteWithStdOutJSonObj(const nlohmann::ordered_json& jsonObj, const QString& withStrErr,
                                            int32_t retCode, bool timedOut, void* userData);
    // The settings value has changed: a running capture takes its next picture one (possibly new) interval
    // from now.
    void settingsChanged();

    int32_t captureState() const { return mrCaptureState; }
    // The capture timer while it exists, else null.
    PausableTimer* captureTimer() const { return mPicIntervalTimer; }
    // Camera requests started and not yet completed, in no particular order.
    std::vector<MCDSLRCmdInfo*> pendingCameraRequests() const;

    // Work of the camera outside the cycle (fetching a left-over picture) runs only while the cycle waits for
    // its next tick, in Stopped or WaitingForTimer. While `cameraBusy` holds, a tick in WaitingForTimer is held
    // back instead of starting a take: the state stays WaitingForTimer ("Waiting for timer..."), at most one tick
    // is held (ticks are never queued), and releaseHeldTick() delivers it once that work has ended, so the
    // picture of that tick is taken late rather than not at all. STOP meanwhile drops the held tick with the timer.
    void holdTicksWhile(std::function<bool()> cameraBusy) { mCameraBusy = std::move(cameraBusy); }
    void releaseHeldTick();
    bool isTickHeld() const { return mbTickHeld; }

signals:
    // After every transition, also one that keeps the state.
    void captureStateChanged(int32_t state);
    // Both files of a picture are on disk (and the picture is deleted from the camera, unless that delete
    // failed); before the transition.
    void pictureSaved(const MCDSLRCmdInfo& cmdInfo);
    // A picture was taken but not saved: it is still on the camera under `cmdInfo.objPic()`. Its date and the
    // path first chosen for it are in the record.
    void pictureLeftOnCamera(const MCDSLRCmdInfo& cmdInfo);
    // A picture saved (both files on disk) whose delete from the camera failed; pictureSaved came first.
    void pictureNotDeleted(const MCDSLRCmdInfo& cmdInfo);
    // A take run of the camera tool ended without a picture (it failed or timed out), after the transition: the
    // camera may have taken the picture all the same. `failureText` as the log shows it.
    void takeFailed(const QString& failureText);

private:
    class CameraDelegate;
    void dropCaptureTimer();
    bool isSaveDirUsable() const;
    bool registerCameraRequest(const std::shared_ptr<MCDSLRCmdInfo>& cmdInfo);

    CaptureCycleSeams mSeams;
    std::shared_ptr<CameraDelegate> mDelegate;
    // Camera requests in flight, keyed by the user data they travel with; the share dropped by their completion.
    std::unordered_map<const MCDSLRCmdInfo*, std::shared_ptr<MCDSLRCmdInfo>> mCameraRequests;
    QPointer<PausableTimer> mPicIntervalTimer;
    int32_t mrCaptureState = capturestate::Stopped;
    std::function<bool()> mCameraBusy;
    bool mbTickHeld = false;
};

} // namespace zembrak
