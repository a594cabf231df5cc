#pragma once
// MyController: the main window's controller and the app's centre. It owns the settings (PreferencesController),
// the camera tool client and the upload tool client; it shows the settings, the capture state, the last picture
// and the activity log; it runs the capture cycle (a six-state machine driven by the start/stop button, the
// capture timer and the camera tool's completions), builds the pictures' file names, and holds the upload queue.
//
// Everything here runs on the main thread: button actions, timer ticks and tool completions. The timers and the
// delayed calls are PausableTimers, so they hold still while an alert or the preferences window is up; tool
// completions keep arriving meanwhile.
//
// Source files by concern: MyController.cpp (start-up, settings labels, alerts, closing), MyController_Log.cpp
// (the activity log), MyController_Cycle.cpp (the capture cycle), MyController_Naming.cpp (picture names and
// the upload folder), MyController_Queue.cpp (the upload queue).
//
// What comes in from outside arrives through MyControllerSeams, so tests can answer alerts, complete tool runs
// (a client made with a runner whose deliveries the test releases) and tick timers (PausableTimer::trigger)
// without a person.

#include "AmazonS3UploadCommandLineController.h"
#include "DSLRCommandLineController.h"
#include "MCDSLRCmdInfo.h"
#include "MyFileInfo.h"
#include "PausableTimer.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

class QAbstractButton;
class QAbstractScrollArea;
class QAction;
class QDateTime;
class QLabel;
class QMainWindow;
class QPushButton;
class QSettings;
class QTextEdit;

namespace Ui {
class MainWindow;
}

namespace zembrak {

class AlertPresenter;
class CredentialStore;
class PictureView;
class PreferencesController;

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

// The subfolder of the save folder that holds pictures waiting for upload.
inline constexpr const char* kUploadPendingFolderName = "zembrak_upload";

// The activity log's date form: YYYY-MM-DD HH:MM:SS ±HHMM, the offset being the date's own from UTC.
QString FormatLogDate(const QDateTime& dateTime);
// A text from outside (a camera's date, say) made fit for one line of the log: control characters, NUL
// included, shown as \uXXXX escapes.
QString PrintableForLog(const QString& text);

// What MyController reaches outside itself. The references must outlive the controller.
struct MyControllerSeams {
    QSettings& settings;
    CredentialStore& credentials;
    ModalRunState& modalState;
    AlertPresenter& alerts;
    // Ends the application; called when the main window has closed.
    std::function<void()> endApplication;
    // Make the tool clients at start-up; unset: the clients find their tools among the app's resources.
    std::function<std::shared_ptr<AmazonS3UploadCommandLineController>()> makeUploadClient;
    std::function<std::shared_ptr<DSLRCommandLineController>()> makeCameraClient;
    // The limit on each take and download run of the camera tool. The end-to-end test lowers it so that a
    // picture that never comes times out in seconds.
    double cameraRequestTimeOut = 150.0;
};

class MyController : public QObject {
    Q_OBJECT
public:
    // init(): the title and the initial values. The window is not loaded yet.
    explicit MyController(MyControllerSeams seams, QObject* parent = nullptr);
    // Drops the capture timer, the settings, both tool clients and the upload list. Results of tool runs still
    // outstanding are dropped when they arrive.
    ~MyController() override;
    MyController(const MyController&) = delete;
    MyController& operator=(const MyController&) = delete;

    // Loads the main window from its definition, links its elements to the fields below, connects their
    // actions and runs awakeFromNib(). The window is not shown.
    void loadMainWindow();
    QMainWindow* mainWindow() const { return mWindow; }

    // ---- Main window and activity log ----
    // How many of the newest entries the activity log keeps in the window.
    static constexpr int kLogMaxEntries = 10000;
    void awakeFromNib();
    std::shared_ptr<DSLRCommandLineController> dslrCmdController() const { return mDslrCmdController; }
    PreferencesController* prefController() const { return mPrefController.get(); }
    ModalRunState& modalRunState() const { return mSeams.modalState; }
    void updateUIFromPreferences();
    void writeToLogString(const QString& text, bool isErr);
    bool shouldLogWithIsErr(bool isErr) const;
    void onClearLog(QObject* sender);
    QString getWindowTitleFromSubTitle(const QString& subTitle) const;
    bool showOkCancelWarningDialogWithMsg(const QString& msg, const QString& andInfo, const QString& subTitle);
    void showOkInfoDialogWithMsg(const QString& msg, const QString& andInfo, const QString& subTitle);
    // The main window asks whether it may close: no while a picture is on its way and the user says Cancel.
    bool windowShouldClose(QObject* window);
    // A window has closed; the main window's close ends the application.
    void windowWillClose(QObject* window);

    // ---- Capture cycle ----
    void onStartStopButton(QObject* sender);
    void onCaptureTimer(PausableTimer* timer);
    void transitionRunWithTransition(int32_t transition, const std::shared_ptr<MCDSLRCmdInfo>& withCmdInfo, bool err);
    int32_t getNextCaptureState(int32_t transition, bool err) const;
    void createCaptureTimer();
    bool startTakingPhoto();
    bool downloadAndDeletePic(ICAObject objPic, const QString& toPicPath, const QString& toThumPath, double thumPct,
                              bool deleteAfter, double withTimeOut, int32_t picWidth, int32_t picHeight,
                              const QString& picDate, uint32_t picBytes);
    // The camera tool client's result for a request of the capture cycle.
    void onCommandCompleteWithStdOutJSonObj(const nlohmann::ordered_json& jsonObj, const QString& withStrErr,
                                            int32_t retCode, bool timedOut, void* userData);
    void updateUIForCaptureState();
    void updateUIForImgDownload(const MCDSLRCmdInfo& cmdInfo);
    int32_t captureState() const { return mrCaptureState; }
    // The capture timer while it exists, else null.
    PausableTimer* captureTimer() const { return mPicIntervalTimer; }
    // Camera requests started and not yet completed, in no particular order.
    std::vector<MCDSLRCmdInfo*> pendingCameraRequests() const;

    // ---- Picture naming and storage ----
    bool shouldUploadPic() const;
    bool getPictPath(QString& outPicPath, QString& andThumPath, const nlohmann::ordered_json& forPicDict,
                     const QString& forCamera, ICAObject objCamera);
    bool getUploadPendingDirectory(QString& outDir, const QString& forCamera, ICAObject cameraObjHandle);

    // ---- Preferences window ----
    void onPreferencesMenu(QObject* sender);
    void checkFirstRun();

    // ==== Upload queue ====
    // Implemented in MyController_Queue.cpp. awakeFromNib makes mUploadTimer as its last step, repeating every
    // 2.0 s and calling onUploadTimer; the capture cycle asks for an immediate tick after each saved picture
    // through requestUploadQueueRun(). Upload results reach onAamazonS3CommandCompleteWithStdOutJSonObj
    // through uploadDelegate().

    // The upload switch's action, after the switch changed state.
    void onUploadButton(QObject* sender);
    // One tick of the queue; `timer` is not used and may be null.
    void onUploadTimer(PausableTimer* timer);
    // Rebuilds mUploadDirContents from the upload folder; true when the listing was complete.
    bool scanUploadDir();
    // The upload tool client's result; `userData` is the local path of the uploaded file.
    void onAamazonS3CommandCompleteWithStdOutJSonObj(const nlohmann::ordered_json& jsonObj, const QString& withStrErr,
                                                     int32_t retCode, bool timedOut, void* userData);
    // Asks for a tick of the queue on the next turn of the main loop (held while a modal run is up).
    void requestUploadQueueRun();
    // The delegate to hand to amazonS3CmdController: it forwards results to this controller while it exists.
    std::shared_ptr<AmazonS3UploadCommandLineControllerDelegate> uploadDelegate() const;
    PausableTimer* uploadTimer() const { return mUploadTimer; }

    // ==== End of the upload queue ====

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class ToolDelegate;
    void linkWindowElements();
    void dropCaptureTimer();
    bool registerCameraRequest(const std::shared_ptr<MCDSLRCmdInfo>& cmdInfo);
    bool isUsablePicDate(const QString& date, const QString& picName, const QString& thumName,
                         const QString& forCamera);
    std::shared_ptr<DSLRCommandLineControllerDelegate> cameraDelegate() const;

    MyControllerSeams mSeams;
    std::unique_ptr<Ui::MainWindow> mUi;
    std::shared_ptr<ToolDelegate> mToolDelegate;
    // Camera requests in flight, keyed by the user data they travel with; the share dropped by their completion.
    std::unordered_map<const MCDSLRCmdInfo*, std::shared_ptr<MCDSLRCmdInfo>> mCameraRequests;

    QMainWindow* mWindow = nullptr;
    QLabel* mAmazonS3BucketLabel = nullptr;
    QLabel* mAmazonS3RemoteUploadDir = nullptr;
    QLabel* mAmazonS3AccessLabel = nullptr;
    QLabel* mAmazonS3DeleteAfterUploadLabel = nullptr;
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
    QTextEdit* mLogTextView = nullptr;
    QString mStrAppTitle;
    std::unique_ptr<PreferencesController> mPrefController;
    std::shared_ptr<AmazonS3UploadCommandLineController> amazonS3CmdController;
    std::shared_ptr<DSLRCommandLineController> mDslrCmdController;
    QPointer<PausableTimer> mPicIntervalTimer;

    // ==== Upload queue fields ====
    QPointer<PausableTimer> mUploadTimer;
    bool mbUploadInProgress = false;
    std::vector<MyFileInfo> mUploadDirContents;
    // The paths that travel as the user data of uploads in flight, held until their results have been handled.
    std::vector<std::unique_ptr<QString>> mUploadPathsInFlight;
    // ==== End of the upload queue fields ====

    int32_t mrCaptureState = capturestate::Stopped;
};

} // namespace zembrak
