#pragma once
// MyController: the main window's controller. It observes the engine it is given (CaptureEngine: settings, tool
// clients, the activity log, picture naming, the capture cycle and the upload queue), shows what the engine holds
// (the settings labels, the capture state, the last picture, the activity log, the file being uploaded) as the
// engine's signals say, and forwards the user's actions to it: the start/stop button, the upload switch, the
// errors-only switch, the preferences window's saves. The closing rules of the main window and the first-run
// notice are its own.
//
// The engine is made before the controller (by main, or by a test) and outlives it: the window and everything
// shown in it go first, then the engine with its timers and tool clients.
//
// Everything here runs on the main thread. Its members of the cycle, the naming and the queue forward to the
// engine's units, so code written against the main window's controller keeps working.
//
// What comes in from outside arrives through the engine's seams (tool clients, timers) and MyControllerSeams
// (alerts, the end of the application), so tests can answer alerts, complete tool runs and tick timers
// (PausableTimer::trigger) without a person.

#include "capture/CaptureCycle.h"
#include "capture/CaptureEngine.h"
#include "capture/MCDSLRCmdInfo.h"
#include "capture/PausableTimer.h"
#include "capture/PictureNaming.h"
#include "tools/AmazonS3UploadCommandLineController.h"
#include "tools/DSLRCommandLineController.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QAbstractButton;
class QAbstractScrollArea;
class QLabel;
class QMainWindow;
class QPushButton;
class QPlainTextEdit;
class QTimer;

namespace Ui {
class MainWindow;
}

namespace zembrak {

class AlertPresenter;
class DashboardPanel;
class FilmStrip;
class CameraSettingsWindow;
class MovieWindow;
class ShootCalculatorWindow;
class FleetWindow;
class PictureAreaTools;
class PictureView;
class PreviewLoop;
class PreferencesController;
class PreferencesWindowView;

// What MyController reaches outside itself besides its engine. The references must outlive the controller; the
// modal runs' state and the alerts are those the engine was made with.
struct MyControllerSeams {
    ModalRunState& modalState;
    AlertPresenter& alerts;
    // Ends the application; called when the main window has closed.
    std::function<void()> endApplication;
    // The movie tool of the "Make Movie…" window; empty: found among the app's tools as the other two are.
    QString movieToolPath{};
};

class MyController : public QObject {
    Q_OBJECT
public:
    // init(): the title and the initial values. The window is not loaded yet. `engine` must outlive the
    // controller.
    MyController(CaptureEngine& engine, MyControllerSeams seams, QObject* parent = nullptr);
    // Drops the movie window and the main window; the engine goes on until its owner ends it.
    ~MyController() override;
    MyController(const MyController&) = delete;
    MyController& operator=(const MyController&) = delete;

    // Loads the main window from its definition, links its elements to the fields below, connects their
    // actions and runs awakeFromNib(). The window is not shown.
    void loadMainWindow();
    QMainWindow* mainWindow() const { return mWindow; }
    // The engine the window observes.
    CaptureEngine& engine() const { return *mEngine; }

    // ---- Main window and activity log ----
    void awakeFromNib();
    std::shared_ptr<DSLRCommandLineController> dslrCmdController() const { return mEngine->cameraClient(); }
    PreferencesController* prefController() const { return mEngine ? &mEngine->prefs() : nullptr; }
    // The preferences window, as the view of prefController(); made with the engine.
    PreferencesWindowView* prefWindow() const { return mPrefWindow.get(); }
    // The View menu's live view, grid and histogram over the picture area; made with the window.
    PictureAreaTools* pictureTools() const { return mPictureTools.get(); }
    ModalRunState& modalRunState() const { return mSeams.modalState; }
    // Reads the settings again: the engine takes the new value and the labels show it.
    void updateUIFromPreferences();
    void writeToLogString(const QString& text, bool isErr) { mEngine->log().writeToLogString(text, isErr); }
    bool shouldLogWithIsErr(bool isErr) const { return mEngine->log().shouldLogWithIsErr(isErr); }
    void onClearLog(QObject* sender);
    QString getWindowTitleFromSubTitle(const QString& subTitle) const;
    bool showOkCancelWarningDialogWithMsg(const QString& msg, const QString& andInfo, const QString& subTitle);
    void showOkInfoDialogWithMsg(const QString& msg, const QString& andInfo, const QString& subTitle);
    // The main window asks whether it may close. While capture runs the user is asked first, always: Cancel keeps
    // the window and capture as they are; OK stops capture as STOP does on the state of the moment of the answer,
    // and the window closes (ending the application) once capture has stopped, the picture on its way saved.
    bool windowShouldClose(QObject* window);
    // OK was answered and the window closes once capture has stopped.
    bool isClosingWhenStopped() const { return mbCloseWhenStopped; }
    // A window has closed; the main window's close ends the application.
    void windowWillClose(QObject* window);

    // ---- Capture cycle (CaptureCycle) ----
    void onStartStopButton(QObject* sender);
    void transitionRunWithTransition(int32_t transition, const std::shared_ptr<MCDSLRCmdInfo>& withCmdInfo, bool err) {
        mEngine->cycle().transitionRunWithTransition(transition, withCmdInfo, err);
    }
    int32_t getNextCaptureState(int32_t transition, bool err) const {
        return mEngine->cycle().getNextCaptureState(transition, err);
    }
    void onCommandCompleteWithStdOutJSonObj(const nlohmann::ordered_json& jsonObj, const QString& withStrErr,
                                            int32_t retCode, bool timedOut, void* userData) {
        mEngine->cycle().onCommandCompleteWithStdOutJSonObj(jsonObj, withStrErr, retCode, timedOut, userData);
    }
    void updateUIForCaptureState();
    void updateUIForImgDownload(const MCDSLRCmdInfo& cmdInfo);
    int32_t captureState() const { return mEngine->cycle().captureState(); }
    PausableTimer* captureTimer() const { return mEngine->cycle().captureTimer(); }
    std::vector<MCDSLRCmdInfo*> pendingCameraRequests() const { return mEngine->cycle().pendingCameraRequests(); }

    // ---- Picture naming and storage (PictureNaming) ----
    bool shouldUploadPic() const { return mEngine->queue().shouldUploadPic(); }
    bool getPictPath(QString& outPicPath, QString& andThumPath, const nlohmann::ordered_json& forPicDict,
                     const QString& forCamera, ICAObject objCamera) {
        return mEngine->naming().getPictPath(outPicPath, andThumPath, forPicDict, forCamera, objCamera);
    }
    bool getUploadPendingDirectory(QString& outDir, const QString& forCamera, ICAObject cameraObjHandle) {
        return mEngine->naming().getUploadPendingDirectory(outDir, forCamera, cameraObjHandle);
    }

    // ---- Preferences window ----
    void onPreferencesMenu(QObject* sender);
    void checkFirstRun();
    // After the first-run check: a run an earlier app left under way (killed, a crash, a power cut) is offered to be
    // resumed. OK presses START on the stored settings, uploading as that run had it; Cancel forgets it.
    void offerToResumeInterruptedRun();

    // ---- Making a movie ----
    // "Make Movie…": shows the movie window (made at its first use), never modal.
    void onMakeMovieMenu(QObject* sender);
    MovieWindow* movieWindow() const { return mMovieWindow.get(); }
    void onCameraSettingsMenu();
    CameraSettingsWindow* cameraSettingsWindow() const { return mCameraSettingsWindow.get(); }
    // "Shoot Calculator…": shows the calculator (made at its first use), never modal.
    void onShootCalculatorMenu();
    ShootCalculatorWindow* shootCalculatorWindow() const { return mCalculatorWindow.get(); }
    // "Fleet…": the rigs under the upload settings' bucket (made at its first use), never modal.
    void onFleetMenu();
    FleetWindow* fleetWindow() const { return mFleetWindow.get(); }

    // ---- Upload queue (UploadQueue) ----
    // The upload switch's action, after the switch changed state.
    void onUploadButton(QObject* sender);
    void onUploadTimer(PausableTimer* timer) { mEngine->queue().onUploadTimer(timer); }
    bool scanUploadDir() { return mEngine->queue().scanUploadDir(); }
    void onAamazonS3CommandCompleteWithStdOutJSonObj(const nlohmann::ordered_json& jsonObj, const QString& withStrErr,
                                                     int32_t retCode, bool timedOut, void* userData) {
        mEngine->queue().onAamazonS3CommandCompleteWithStdOutJSonObj(jsonObj, withStrErr, retCode, timedOut, userData);
    }
    void requestUploadQueueRun() { mEngine->queue().requestUploadQueueRun(); }
    std::shared_ptr<AmazonS3UploadCommandLineControllerDelegate> uploadDelegate() const {
        return mEngine->queue().uploadDelegate();
    }
    PausableTimer* uploadTimer() const { return mEngine->queue().uploadTimer(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void linkWindowElements();
    void observeEngine();
    void showSettings(const CaptureSettings& settings);
    // The log view follows the engine's LogHistory, line by line.
    void insertLogLine(int index, const QString& entry, bool isErr);
    void changeLogLine(int index, const QString& entry, bool isErr);
    void removeLogLine(int index);
    void clearLogView();
    void placeDashboard();
    // The splitter between the upper pane and the log, as the user left it.
    void placeSplitter();
    void saveSplitter();
    // What the camera tells of itself (battery, card), in the tooltips of the camera's labels.
    void showCameraDetails();
    // The film strip's picture at `index` in the picture view, held there until "Show latest" or the next START;
    // one whose files are gone is said so in the picture's caption.
    void showChosenPicture(int index);
    void showLatestPicture();
    // The status beside the start/stop button: the capture state's text, and the disk guard's pause.
    void showStatus();

    MyControllerSeams mSeams;
    std::unique_ptr<Ui::MainWindow> mUi;
    CaptureEngine* const mEngine;
    std::unique_ptr<PreferencesWindowView> mPrefWindow;
    std::unique_ptr<PictureAreaTools> mPictureTools;

    QMainWindow* mWindow = nullptr;
    QLabel* mAmazonS3BucketLabel = nullptr;
    QLabel* mAmazonS3RemoteUploadDir = nullptr;
    QLabel* mAmazonS3AccessLabel = nullptr;
    QLabel* mAmazonS3DeleteAfterUploadLabel = nullptr;
    QLabel* mAmazonS3ServiceLabel = nullptr;
    QLabel* mAmazonS3RegionLabel = nullptr;
    QLabel* mCameraLabel = nullptr;
    QLabel* mSaveDirLabel = nullptr;
    QLabel* mImageNameLabel = nullptr;
    QLabel* mThumNameLabel = nullptr;
    QLabel* mThumPercentageTextField = nullptr;
    QLabel* mBaseImageNameLabel = nullptr;
    QLabel* mPicIntervalLabel = nullptr;
    PictureView* mImageView = nullptr;
    QLabel* mImageViewLabel = nullptr;
    QLabel* mStartStopLabel = nullptr;
    QPushButton* mStartStopButton = nullptr;
    QAbstractButton* mUploadButton = nullptr;
    QLabel* mUploadLabel = nullptr;
    QAbstractScrollArea* mLogScrollView = nullptr;
    QAbstractButton* mbErrorsOnlyButton = nullptr;
    QPlainTextEdit* mLogTextView = nullptr;
    QString mStrAppTitle;
    DashboardPanel* mDashboard = nullptr;
    FilmStrip* mFilmStrip = nullptr;
    QPushButton* mShowLatestButton = nullptr;
    // The last picture saved, shown unless a picture of the film strip is held in the view.
    QString mLatestPicPath;
    QString mLatestThumPath;
    QString mLatestCaption;
    void onCaptureStateForClose(int32_t state);

    bool mbHoldingChosen = false;
    // The capture state the window shows.
    int32_t mShownState = capturestate::Stopped;
    // Writes the splitter's state once the user has moved it.
    QTimer* mSplitterSave = nullptr;
    bool mbCloseWhenStopped = false;
    // The capture state's text of the status.
    QString mStatusText;
    // The live preview of the last minute, and the movie window once it was asked for.
    PreviewLoop* mPreviewLoop = nullptr;
    std::unique_ptr<MovieWindow> mMovieWindow;
    std::unique_ptr<CameraSettingsWindow> mCameraSettingsWindow;
    std::unique_ptr<ShootCalculatorWindow> mCalculatorWindow;
    std::unique_ptr<FleetWindow> mFleetWindow;
};

} // namespace zembrak
