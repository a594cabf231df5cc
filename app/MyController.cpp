// MyController's start-up, the settings labels, the alerts and the closing of the main window.

#include "MyController.h"

#include "Alerts.h"
#include "InternalError.h"
#include "PictureView.h"
#include "PreferencesController.h"
#include "ui_MainWindow.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTextEdit>

#include <mutex>

namespace zembrak {

// Hands the tools' results to the controller while it exists. The clients keep their delegate alive until the
// last result has been delivered, which may be after the controller has gone: those results are dropped.
class MyController::ToolDelegate final : public DSLRCommandLineControllerDelegate,
                                         public AmazonS3UploadCommandLineControllerDelegate {
public:
    explicit ToolDelegate(MyController* owner) : mOwner(owner) {}
    void forget() { mOwner = nullptr; }

    void onCommandCompleteWithStdOutJSonObj(const nlohmann::ordered_json& jsonObj, const QString& withStrErr,
                                            int32_t retCode, bool timedOut, void* userData) override {
        if (mOwner)
            mOwner->onCommandCompleteWithStdOutJSonObj(jsonObj, withStrErr, retCode, timedOut, userData);
    }
    void onAamazonS3CommandCompleteWithStdOutJSonObj(const nlohmann::ordered_json& jsonObj, const QString& withStrErr,
                                                     int32_t retCode, bool timedOut, void* userData) override {
        if (mOwner)
            mOwner->onAamazonS3CommandCompleteWithStdOutJSonObj(jsonObj, withStrErr, retCode, timedOut, userData);
    }

private:
    MyController* mOwner;
};

MyController::MyController(MyControllerSeams seams, QObject* parent)
    : QObject(parent), mSeams(std::move(seams)), mToolDelegate(std::make_shared<ToolDelegate>(this)),
      mStrAppTitle(QStringLiteral("Zembrak")) {
    static std::once_flag initialized;
    std::call_once(initialized, [] { qInfo("mycontroller initialize"); });
}

MyController::~MyController() {
    mToolDelegate->forget();
    dropCaptureTimer();
    mPrefController.reset();
    amazonS3CmdController.reset();
    mDslrCmdController.reset();
    mUploadDirContents.clear();
    mCameraRequests.clear();
    if (mWindow) {
        mWindow->removeEventFilter(this);
        delete mWindow;
    }
}

std::shared_ptr<DSLRCommandLineControllerDelegate> MyController::cameraDelegate() const {
    return mToolDelegate;
}

std::shared_ptr<AmazonS3UploadCommandLineControllerDelegate> MyController::uploadDelegate() const {
    return mToolDelegate;
}

void MyController::loadMainWindow() {
    ZEMBRAK_ASSERT(mWindow == nullptr);
    mWindow = new QMainWindow;
    mUi = std::make_unique<Ui::MainWindow>();
    mUi->setupUi(mWindow);
    linkWindowElements();

    connect(mStartStopButton, &QAbstractButton::clicked, this, [this] { onStartStopButton(mStartStopButton); });
    connect(mUploadButton, &QAbstractButton::clicked, this, [this] { onUploadButton(mUploadButton); });
    connect(mUi->mClearLogButton, &QAbstractButton::clicked, this, [this] { onClearLog(mUi->mClearLogButton); });
    connect(mUi->mPreferencesMenuItem, &QAction::triggered, this,
            [this] { onPreferencesMenu(mUi->mPreferencesMenuItem); });
    connect(mUi->mQuitMenuItem, &QAction::triggered, mWindow, &QWidget::close);

    awakeFromNib();
}

void MyController::linkWindowElements() {
    mAmazonS3BucketLabel = mUi->mAmazonS3BucketLabel;
    mAmazonS3RemoteUploadDir = mUi->mAmazonS3RemoteUploadDir;
    mAmazonS3AccessLabel = mUi->mAmazonS3AccessLabel;
    mAmazonS3DeleteAfterUploadLabel = mUi->mAmazonS3DeleteAfterUploadLabel;
    mCameraLabel = mUi->mCameraLabel;
    mSaveDirLabel = mUi->mSaveDirLabel;
    mImageNameLabel = mUi->mImageNameLabel;
    mThumNameLabel = mUi->mThumNameLabel;
    mThumPercentageTextField = mUi->mThumPercentageTextField;
    mBaseImageNameLabel = mUi->mBaseImageNameLabel;
    mPicIntervalLabel = mUi->mPicIntervalLabel;
    mImageView = mUi->mImageView;
    mImageViewLabel = mUi->mImageViewLabel;
    mStartStopLabel = mUi->mStartStopLabel;
    mStartStopButton = mUi->mStartStopButton;
    mUploadButton = mUi->mUploadButton;
    mUploadLabel = mUi->mUploadLabel;
    mLogScrollView = mUi->mLogScrollView;
    mbErrorsOnlyButton = mUi->mbErrorsOnlyButton;
}

void MyController::awakeFromNib() {
    // 1. The log's text view is the scroll view's document view.
    mLogTextView = qobject_cast<QTextEdit*>(mLogScrollView);
    ZEMBRAK_ASSERT(mLogTextView != nullptr);
    // A run of days writes tens of thousands of entries. The window keeps the newest kLogMaxEntries (every entry
    // also goes to the system log), so memory and redrawing stay bounded; a bounded document keeps no undo history
    // either. Each entry is two blocks (its line and the empty line after it), plus the empty block at the end.
    mLogTextView->document()->setMaximumBlockCount(2 * kLogMaxEntries + 1);

    // 2. The upload tool client, the camera tool client, the settings.
    amazonS3CmdController =
        mSeams.makeUploadClient ? mSeams.makeUploadClient() : std::make_shared<AmazonS3UploadCommandLineController>();
    mDslrCmdController =
        mSeams.makeCameraClient ? mSeams.makeCameraClient() : std::make_shared<DSLRCommandLineController>();
    mPrefController = std::make_unique<PreferencesController>(mSeams.settings, mSeams.credentials);
    mPrefController->setMainController(this);

    // 3. The window's delegate and title.
    mWindow->installEventFilter(this);
    mWindow->setWindowTitle(mStrAppTitle);

    // 4, 5.
    onClearLog(nullptr);
    updateUIFromPreferences();
    updateUIForCaptureState();

    // 6. The first-run notice, once the window is up.
    PostDelayedCall(mSeams.modalState, 0.5, this, [this] { checkFirstRun(); });

    // 7. The upload timer, for the whole life of the controller.
    mUploadTimer = new PausableTimer(
        mSeams.modalState, [this](PausableTimer* timer) { onUploadTimer(timer); }, this);
    mUploadTimer->startRepeating(2.0);
}

void MyController::updateUIFromPreferences() {
    PreferencesController& prefs = *mPrefController;
    mAmazonS3BucketLabel->setText(prefs.amazonS3Bucket());
    mAmazonS3RemoteUploadDir->setText(prefs.amazonS3RemotePath());
    mAmazonS3AccessLabel->setText(prefs.amazonS3Access());
    mAmazonS3DeleteAfterUploadLabel->setText(prefs.amazonS3DeleteAfter() ? QStringLiteral("YES")
                                                                         : QStringLiteral("no"));
    mCameraLabel->setText(prefs.cameraShownName());
    mSaveDirLabel->setText(prefs.saveDir());
    mImageNameLabel->setText(prefs.imageNamePat());
    mThumNameLabel->setText(prefs.thumNamePat());
    mThumPercentageTextField->setText(QString::asprintf("%1.1lf", prefs.thumPct()));
    mPicIntervalLabel->setText(QString::asprintf("%1.1lf", prefs.pictInterval()));

    // A running capture takes its next picture one (possibly new) interval from now.
    if (mPicIntervalTimer)
        createCaptureTimer();
}

QString MyController::getWindowTitleFromSubTitle(const QString& subTitle) const {
    return QStringLiteral("%1:  %2").arg(mStrAppTitle, subTitle);
}

bool MyController::showOkCancelWarningDialogWithMsg(const QString& msg, const QString& andInfo,
                                                    const QString& subTitle) {
    return mSeams.alerts.runOkCancelWarning(mWindow, getWindowTitleFromSubTitle(subTitle), msg, andInfo);
}

void MyController::showOkInfoDialogWithMsg(const QString& msg, const QString& andInfo, const QString& subTitle) {
    mSeams.alerts.runOkInfo(mWindow, getWindowTitleFromSubTitle(subTitle), msg, andInfo);
}

void MyController::windowWillClose(QObject* window) {
    if (window == mWindow && mSeams.endApplication)
        mSeams.endApplication();
}

bool MyController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == mWindow && event->type() == QEvent::Close) {
        if (!windowShouldClose(mWindow)) {
            event->ignore();
            return true;
        }
        windowWillClose(mWindow);
    }
    return QObject::eventFilter(watched, event);
}

void MyController::requestUploadQueueRun() {
    PostDelayedCall(mSeams.modalState, 0, this, [this] { onUploadTimer(nullptr); });
}

void MyController::onPreferencesMenu(QObject*) {
    // Modal until the window's closing rules let it go; then the labels show what was saved, and a running
    // capture takes its next picture one (possibly new) interval later.
    mPrefController->runWindowModal();
    updateUIFromPreferences();
}

void MyController::checkFirstRun() {
    if (!mPrefController->isFirstRun())
        return;
    showOkInfoDialogWithMsg(QStringLiteral("This is the first time you've run this program.  The preferences dialog "
                                           "will automatically be displayed."),
                            QStringLiteral("It will not be possible to peform image capture until your preferences "
                                           "have been set."),
                            QStringLiteral("Note -- First Run"));
    onPreferencesMenu(nullptr);
}

} // namespace zembrak
