// MyController's start-up, what it shows of the engine, the alerts and the closing of the main window.

#include "windows/main/MyController.h"

#include "alerts/AlertPresenter.h"
#include "log/InternalError.h"
#include "settings/PreferencesController.h"
#include "status/PictureExposure.h"
#include "status/RunStatistics.h"
#include "tools/ToolClientSupport.h"
#include "ui_MainWindow.h"
#include "windows/alerts/MessageBoxAlertPresenter.h"
#include "windows/alerts/QtModalWindowCheck.h"
#include "windows/calculator/ShootCalculatorWindow.h"
#include "windows/camera/CameraSettingsWindow.h"
#include "windows/fleet/FleetWindow.h"
#include "windows/main/DashboardPanel.h"
#include "windows/main/ElidedLabel.h"
#include "windows/main/FilmStrip.h"
#include "windows/main/HeldSizeLabel.h"
#include "windows/main/PictureAreaTools.h"
#include "windows/main/PictureView.h"
#include "windows/main/PreviewLoop.h"
#include "windows/movie/MovieWindow.h"
#include "windows/preferences/PreferencesWindowView.h"

#include <QAbstractButton>
#include <QAction>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>

#include <mutex>

namespace zembrak {

MyController::MyController(CaptureEngine& engine, MyControllerSeams seams, QObject* parent)
    : QObject(parent), mSeams(std::move(seams)), mEngine(&engine), mStrAppTitle(QStringLiteral("Zembrak")) {
    static std::once_flag initialized;
    std::call_once(initialized, [] { qInfo("mycontroller initialize"); });
    // A dialog that Qt runs modally holds the app's timers too.
    WatchQtModalWindows(mSeams.modalState);
}

MyController::~MyController() {
    // A movie still being made is cancelled and waited for: no partial file is left.
    mMovieWindow.reset();
    mCalculatorWindow.reset();
    // The engine outlives the controller: the preferences window goes before it, and with it the view the
    // engine's preferences speak to.
    mPrefWindow.reset();
    if (mSplitterSave && mSplitterSave->isActive())
        saveSplitter();
    mPictureTools.reset(); // before the picture view it draws over
    if (mWindow) {
        mWindow->removeEventFilter(this);
        delete mWindow;
    }
}

void MyController::loadMainWindow() {
    ZEMBRAK_ASSERT(mWindow == nullptr);
    mWindow = new QMainWindow;
    mUi = std::make_unique<Ui::MainWindow>();
    mUi->setupUi(mWindow);
    linkWindowElements();
    // The alerts sit above the main window.
    if (auto* boxes = dynamic_cast<MessageBoxAlertPresenter*>(&mSeams.alerts))
        boxes->setParentWindow(mWindow);

    connect(mStartStopButton, &QAbstractButton::clicked, this, [this] { onStartStopButton(mStartStopButton); });
    connect(mUploadButton, &QAbstractButton::clicked, this, [this] { onUploadButton(mUploadButton); });
    connect(mUi->mClearLogButton, &QAbstractButton::clicked, this, [this] { onClearLog(mUi->mClearLogButton); });
    connect(mUi->mPreferencesMenuItem, &QAction::triggered, this,
            [this] { onPreferencesMenu(mUi->mPreferencesMenuItem); });
    connect(mUi->mMakeMovieMenuItem, &QAction::triggered, this, [this] { onMakeMovieMenu(mUi->mMakeMovieMenuItem); });
    connect(mUi->mShootCalculatorMenuItem, &QAction::triggered, this, [this] { onShootCalculatorMenu(); });
    connect(mUi->mQuitMenuItem, &QAction::triggered, mWindow, &QWidget::close);
    auto* cameraSettingsItem = new QAction(QStringLiteral("Camera Settings…"), mWindow);
    cameraSettingsItem->setObjectName(QStringLiteral("mCameraSettingsMenuItem"));
    mUi->menuZembrak->insertAction(mUi->mMakeMovieMenuItem, cameraSettingsItem);
    connect(cameraSettingsItem, &QAction::triggered, this, [this] { onCameraSettingsMenu(); });
    auto* fleetItem = new QAction(QStringLiteral("Fleet…"), mWindow);
    fleetItem->setObjectName(QStringLiteral("mFleetMenuItem"));
    mUi->menuZembrak->insertAction(mUi->mMakeMovieMenuItem, fleetItem);
    connect(fleetItem, &QAction::triggered, this, [this] { onFleetMenu(); });

    awakeFromNib();
}

void MyController::linkWindowElements() {
    mAmazonS3BucketLabel = mUi->mAmazonS3BucketLabel;
    mAmazonS3RemoteUploadDir = mUi->mAmazonS3RemoteUploadDir;
    mAmazonS3AccessLabel = mUi->mAmazonS3AccessLabel;
    mAmazonS3DeleteAfterUploadLabel = mUi->mAmazonS3DeleteAfterUploadLabel;
    mAmazonS3ServiceLabel = mUi->mAmazonS3ServiceLabel;
    mAmazonS3RegionLabel = mUi->mAmazonS3RegionLabel;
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
    mPreviewLoop = mUi->mPreviewLoop;
}

void MyController::awakeFromNib() {
    // 1. The log's text view is the scroll view's document view.
    mLogTextView = qobject_cast<QPlainTextEdit*>(mLogScrollView);
    ZEMBRAK_ASSERT(mLogTextView != nullptr);
    // A bounded document keeps no undo history either; the engine's history bounds the lines.
    mLogTextView->setUndoRedoEnabled(false);

    // 2. The engine, made before the controller: the upload tool client, the camera tool client, the settings;
    //    the preferences window's view over its settings.
    mPrefWindow = std::make_unique<PreferencesWindowView>(mEngine->prefs(), *this);
    observeEngine();
    placeDashboard();
    mPictureTools = std::make_unique<PictureAreaTools>(*mImageView, mEngine->liveView(), *mUi->menuBar);

    // 3. The window's delegate and title.
    mWindow->installEventFilter(this);
    mWindow->setWindowTitle(mStrAppTitle);

    // 4, 5.
    onClearLog(nullptr);
    updateUIFromPreferences();
    updateUIForCaptureState();

    // 6. The first-run notice, once the window is up.
    PostDelayedCall(mSeams.modalState, 0.5, this, [this] {
        checkFirstRun();
        offerToResumeInterruptedRun();
    });

    // 7. The upload timer, for the whole life of the controller.
    mEngine->start();
}

void MyController::observeEngine() {
    connect(mEngine, &CaptureEngine::settingsChanged, this,
            [this](const CaptureSettings& settings) { showSettings(settings); });
    // The log as the engine keeps it for a window: repeated errors folded, the first hour and the newest lines.
    LogHistory& history = mEngine->logHistory();
    connect(&history, &LogHistory::lineInserted, this, &MyController::insertLogLine);
    connect(&history, &LogHistory::lineChanged, this, &MyController::changeLogLine);
    connect(&history, &LogHistory::lineRemoved, this, &MyController::removeLogLine);
    connect(&history, &LogHistory::cleared, this, &MyController::clearLogView);
    connect(&mEngine->cycle(), &CaptureCycle::captureStateChanged, this, [this] { updateUIForCaptureState(); });
    connect(&mEngine->cycle(), &CaptureCycle::captureStateChanged, this, &MyController::onCaptureStateForClose);
    connect(&mEngine->cycle(), &CaptureCycle::pictureSaved, this,
            [this](const MCDSLRCmdInfo& cmdInfo) { updateUIForImgDownload(cmdInfo); });
    // A left-over picture fetched again is shown as a fresh one is.
    connect(&mEngine->leftovers(), &LeftoverPictures::pictureSaved, this,
            [this](const MCDSLRCmdInfo& cmdInfo) { updateUIForImgDownload(cmdInfo); });
    connect(&mEngine->queue(), &UploadQueue::uploadStarted, mUploadLabel,
            [this](const QString& fileName) { SetTextHoldingSize(mUploadLabel, fileName); });
    connect(&mEngine->queue(), &UploadQueue::uploadEnded, mUploadLabel,
            [this] { SetTextHoldingSize(mUploadLabel, QString()); });
    // The two switches hold their state in the engine.
    mEngine->queue().setShouldUploadPic(mUploadButton->isChecked());
    connect(mUploadButton, &QAbstractButton::toggled, this,
            [this](bool on) { mEngine->queue().setShouldUploadPic(on); });
    connect(&mEngine->queue(), &UploadQueue::uploadSwitchedOff, mUploadButton,
            [this] { mUploadButton->setChecked(false); });
    mEngine->log().setErrorsOnly(mbErrorsOnlyButton->isChecked());
    connect(mbErrorsOnlyButton, &QAbstractButton::toggled, this, [this](bool on) { mEngine->log().setErrorsOnly(on); });
}

void MyController::placeDashboard() {
    // Across the top of the window, to be read at a glance; below it the controls and the settings on the left, the
    // picture in the middle, the last minute and the picture's details on the right, and the activity log in the
    // lower pane of the splitter, which the user can enlarge (its size is kept with the window's state).
    mDashboard = new DashboardPanel(mEngine->statistics());
    mUi->centralLayout->insertWidget(0, mDashboard);
    mDashboard->attachUploadSwitch(mUploadButton);
    mDashboard->attachExposureRamp(mEngine->exposureRamp());
    placeSplitter();
    showCameraDetails();
    connect(&mEngine->statistics(), &RunStatistics::changed, this, &MyController::showCameraDetails);

    // Texts that come from the user or the camera never widen their column: a long one is cut with "…" (a path in
    // its middle, so both its ends show) and shown whole in its tooltip.
    for (QLabel* path : {mSaveDirLabel, mAmazonS3ServiceLabel, mAmazonS3RemoteUploadDir})
        if (auto* elided = qobject_cast<ElidedLabel*>(path))
            elided->setElideMode(Qt::ElideMiddle);
    // The caption's lines: the name, the size, the bytes, the date and the exposure.
    if (auto* caption = qobject_cast<ElidedLabel*>(mImageViewLabel)) {
        caption->setShownLines(5);
        caption->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    // The status beside START: two lines, enough for the disk guard's pause.
    if (auto* status = qobject_cast<ElidedLabel*>(mStartStopLabel)) {
        status->setShownLines(2);
        status->setWrapping(true);
    }
    QFont startFont = mStartStopButton->font();
    startFont.setBold(true);
    mStartStopButton->setFont(startFont);
    mStartStopButton->setMinimumHeight(mStartStopButton->sizeHint().height() * 3 / 2);

    // The film strip under the picture, with the way back to the newest picture beside it.
    mFilmStrip = new FilmStrip(mEngine->recentPictures());
    mShowLatestButton = new QPushButton(QStringLiteral("Show latest"));
    mShowLatestButton->setObjectName(QStringLiteral("mShowLatestButton"));
    mShowLatestButton->setAutoDefault(false);
    mShowLatestButton->setVisible(false);
    auto* stripRow = new QHBoxLayout;
    stripRow->addWidget(mFilmStrip, 1);
    stripRow->addWidget(mShowLatestButton);
    if (auto* pictureLayout = qobject_cast<QBoxLayout*>(mUi->lastPictureGroup->layout()))
        pictureLayout->addLayout(stripRow);
    mFilmStrip->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    connect(mFilmStrip, &FilmStrip::pictureChosen, this, &MyController::showChosenPicture);
    connect(mShowLatestButton, &QAbstractButton::clicked, this, &MyController::showLatestPicture);
    // The disk guard's pause shows in the status.
    connect(&mEngine->diskGuard(), &DiskSpaceGuard::fullChanged, this, [this] { showStatus(); });
    // The free space it tells comes with the dashboard's figures, a moment after the pause itself.
    connect(&mEngine->statistics(), &RunStatistics::changed, this, [this] {
        if (mEngine->diskGuard().isFull())
            showStatus();
    });
}

namespace {

// Where the window keeps its splitter's state, beside the settings (not one of them).
constexpr char kSplitterKey[] = "mainwindow/splitter";
// The panes' first heights: the log's room for a few entries; the picture takes the rest and what the window gains.
constexpr int kUpperPaneHeight = 520;
constexpr int kLogPaneHeight = 170;

} // namespace

void MyController::placeSplitter() {
    QSplitter* splitter = mUi->mainSplitter;
    // The picture takes what height the window gains; the log keeps the height the user gave it.
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 0);
    const QByteArray kept = mEngine->prefs().windowState(kSplitterKey);
    if (kept.isEmpty() || !splitter->restoreState(kept))
        splitter->setSizes({kUpperPaneHeight, kLogPaneHeight});
    // Written once the handle has rested a moment (a drag moves it many times), and when the window goes.
    mSplitterSave = new QTimer(this);
    mSplitterSave->setSingleShot(true);
    mSplitterSave->setInterval(1000);
    connect(mSplitterSave, &QTimer::timeout, this, &MyController::saveSplitter);
    connect(splitter, &QSplitter::splitterMoved, mSplitterSave, qOverload<>(&QTimer::start));
}

void MyController::saveSplitter() {
    mSplitterSave->stop();
    mEngine->prefs().saveWindowState(kSplitterKey, mUi->mainSplitter->saveState());
}

void MyController::showCameraDetails() {
    // What the camera tells of itself in the camera label's tooltip, as in the dashboard's.
    if (auto* camera = qobject_cast<ElidedLabel*>(mCameraLabel))
        camera->setDetails(CameraDetailsText(mEngine->statistics()));
}

void MyController::showChosenPicture(int index) {
    const auto& pictures = mEngine->recentPictures().pictures();
    if (index < 0 || index >= int(pictures.size()))
        return;
    const RecentPictures::Picture& picture = pictures[size_t(index)];
    const bool havePicture = QFileInfo::exists(picture.picPath);
    const bool haveThumbnail = !picture.thumPath.isEmpty() && QFileInfo::exists(picture.thumPath);
    const QString name = QFileInfo(picture.picPath).fileName();
    const QString saved = picture.savedAt.toString(QStringLiteral("HH:mm:ss"));
    if (!havePicture && !haveThumbnail) {
        // Said where the picture's caption is, once per click: no alert for a file the upload took away.
        SetTextHoldingSize(mImageViewLabel,
                           QStringLiteral("%1 (saved at %2) is no longer on disk: moved or deleted after its upload.")
                               .arg(name, saved));
        mFilmStrip->refresh();
        return;
    }
    mbHoldingChosen = true;
    if (havePicture)
        mImageView->setPicturePath(picture.picPath, haveThumbnail ? picture.thumPath : QString());
    else
        mImageView->setPicturePath(picture.thumPath);
    SetTextHoldingSize(mImageViewLabel,
                       QStringLiteral("%1 \nSaved at %2%3 \nDate:%4")
                           .arg(name, saved, havePicture ? QString() : QStringLiteral(" (only its thumbnail is left)"),
                                picture.picDate));
    mUi->lastPictureGroup->setTitle(QStringLiteral("Picture of %1").arg(saved));
    mShowLatestButton->setVisible(true);
}

void MyController::showLatestPicture() {
    mbHoldingChosen = false;
    mShowLatestButton->setVisible(false);
    mUi->lastPictureGroup->setTitle(QStringLiteral("Last picture"));
    if (!mLatestPicPath.isEmpty())
        mImageView->setPicturePath(mLatestPicPath, mLatestThumPath);
    SetTextHoldingSize(mImageViewLabel, mLatestCaption);
}

void MyController::updateUIFromPreferences() {
    // The labels follow through settingsChanged; a running capture then takes its next picture one (possibly new)
    // interval from now.
    mEngine->reloadSettings();
}

void MyController::showSettings(const CaptureSettings& settings) {
    mAmazonS3BucketLabel->setText(settings.amazonS3Bucket);
    mAmazonS3RemoteUploadDir->setText(settings.amazonS3RemotePath);
    mAmazonS3AccessLabel->setText(settings.amazonS3Access);
    mAmazonS3DeleteAfterUploadLabel->setText(settings.amazonS3DeleteAfter ? QStringLiteral("YES")
                                                                          : QStringLiteral("no"));
    // Where the uploads go: the address in the environment when it overrides the stored one.
    const S3Service& service = settings.amazonS3Service;
    QString where = EffectiveS3Endpoint(service);
    if (!S3EndpointFromEnvironment().isNull())
        where += QStringLiteral(" (from %1)").arg(QLatin1String(S3Service::kEndpointVariable));
    if (service.pathStyle)
        where += QStringLiteral(", path-style");
    mAmazonS3ServiceLabel->setText(where);
    mAmazonS3RegionLabel->setText(service.region.isEmpty() ? QStringLiteral("none (signature version 2)")
                                                           : service.region + QStringLiteral(" (signature version 4)"));
    mCameraLabel->setText(settings.cameraShownName);
    mSaveDirLabel->setText(settings.saveDir);
    mImageNameLabel->setText(settings.imageNamePat);
    mThumNameLabel->setText(settings.thumNamePat);
    mThumPercentageTextField->setText(QString::asprintf("%1.1lf", settings.thumPct));
    mPicIntervalLabel->setText(QString::asprintf("%1.1lf", settings.pictInterval));
}

QString MyController::getWindowTitleFromSubTitle(const QString& subTitle) const {
    return zembrak::getWindowTitleFromSubTitle(subTitle);
}

bool MyController::showOkCancelWarningDialogWithMsg(const QString& msg, const QString& andInfo,
                                                    const QString& subTitle) {
    return mSeams.alerts.runOkCancelWarning(getWindowTitleFromSubTitle(subTitle), msg, andInfo);
}

void MyController::showOkInfoDialogWithMsg(const QString& msg, const QString& andInfo, const QString& subTitle) {
    mSeams.alerts.runOkInfo(getWindowTitleFromSubTitle(subTitle), msg, andInfo);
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

void MyController::onPreferencesMenu(QObject*) {
    // Modal until the window's closing rules let it go; capture and uploads go on meanwhile with the settings in
    // force. As it closes (the view's willClose) the labels show what was saved, and a running capture takes its
    // next picture one (possibly new) interval later.
    mPrefWindow->runWindowModal();
}

void MyController::checkFirstRun() {
    if (!mEngine->prefs().isFirstRun())
        return;
    showOkInfoDialogWithMsg(QStringLiteral("This is the first time you've run this program.  The preferences dialog "
                                           "will automatically be displayed."),
                            QStringLiteral("It will not be possible to peform image capture until your preferences "
                                           "have been set."),
                            QStringLiteral("Note -- First Run"));
    onPreferencesMenu(nullptr);
}

void MyController::offerToResumeInterruptedRun() {
    RunMark& mark = mEngine->runMark();
    // Not before the preferences are set, and not over a capture the user started meanwhile.
    if (!mark.interrupted() || mEngine->prefs().isFirstRun() ||
        mEngine->cycle().captureState() != capturestate::Stopped)
        return;
    const RunMarkValue run = *mark.interrupted();
    const bool resume = mSeams.alerts.runOkCancelWarning(
        getWindowTitleFromSubTitle(QStringLiteral("Interrupted Time-Lapse")), InterruptedRunLine(run),
        QStringLiteral("Resume it with the same settings? OK starts capture again; Cancel leaves it stopped."));
    // Capture may have been started while the question was up.
    if (!resume || mEngine->cycle().captureState() != capturestate::Stopped) {
        mark.forget();
        return;
    }
    if (run.uploading && !mUploadButton->isChecked()) {
        mUploadButton->setChecked(true);
        onUploadButton(mUploadButton);
    }
    onStartStopButton(nullptr);
}

void MyController::onFleetMenu() {
    if (!mFleetWindow) {
        PreferencesController& prefs = mEngine->prefs();
        mFleetWindow = std::make_unique<FleetWindow>(FleetAccess{FindToolPath(QStringLiteral("bucket_courier")),
                                                                 prefs.amazonS3SharedKey(), prefs.amazonS3SecretKey(),
                                                                 prefs.amazonS3Service()},
                                                     prefs.amazonS3Bucket());
        mFleetWindow->setWindowTitle(getWindowTitleFromSubTitle(QStringLiteral("Fleet")));
    }
    mFleetWindow->show();
    mFleetWindow->raise();
    mFleetWindow->refresh();
}

void MyController::onShootCalculatorMenu() {
    if (!mCalculatorWindow) {
        mCalculatorWindow =
            std::make_unique<ShootCalculatorWindow>([this] { return int64_t(mEngine->statistics().bytesPerPicture()); },
                                                    [this] { return int64_t(mEngine->statistics().freeBytes()); });
        mCalculatorWindow->setWindowTitle(getWindowTitleFromSubTitle(QStringLiteral("Shoot Calculator")));
    }
    mCalculatorWindow->show();
    mCalculatorWindow->raise();
    mCalculatorWindow->activateWindow();
}

void MyController::onMakeMovieMenu(QObject*) {
    if (!mMovieWindow) {
        const QString tool =
            mSeams.movieToolPath.isEmpty() ? FindToolPath(QStringLiteral("movie_maker")) : mSeams.movieToolPath;
        mMovieWindow = std::make_unique<MovieWindow>(tool, [this] { return mEngine->settings(); });
        mMovieWindow->setWindowTitle(getWindowTitleFromSubTitle(QStringLiteral("Make Movie")));
    }
    mMovieWindow->refreshFromSettings();
    mMovieWindow->show();
    mMovieWindow->raise();
    mMovieWindow->activateWindow();
}

void MyController::onCameraSettingsMenu() {
    if (!mCameraSettingsWindow) {
        mCameraSettingsWindow = std::make_unique<CameraSettingsWindow>(mEngine->cameraSettings());
        mCameraSettingsWindow->setWindowTitle(getWindowTitleFromSubTitle(QStringLiteral("Camera Settings")));
    }
    mCameraSettingsWindow->refresh();
    mCameraSettingsWindow->show();
    mCameraSettingsWindow->raise();
    mCameraSettingsWindow->activateWindow();
}

void MyController::onStartStopButton(QObject*) {
    mEngine->cycle().onStartStopButton();
}

void MyController::onUploadButton(QObject*) {
    if (!mEngine->queue().onUploadButton())
        mUploadButton->setChecked(false);
}

void MyController::updateUIForCaptureState() {
    struct StateLook {
        const char* status;
        const char* button;
    };
    static constexpr StateLook kLooks[capturestate::Count] = {
        {"", "START"},
        {"Waiting for timer...", "STOP"},
        {"Taking pic...", "STOP"},
        {"Taking pic...", "Stopping ..."},
        {"Saving pic...", "STOP"},
        {"Saving pic...", "Stopping ..."},
    };
    const int32_t state = captureState();
    ZEMBRAK_ASSERT(0 <= state && state <= 5);
    // A new run shows its own pictures: one chosen from the film strip before is let go at START.
    if (mShownState == capturestate::Stopped && state != capturestate::Stopped && mbHoldingChosen)
        showLatestPicture();
    mShownState = state;
    mStartStopButton->setText(QString::fromLatin1(kLooks[state].button));
    mStatusText = QString::fromLatin1(kLooks[state].status);
    showStatus();
}

void MyController::showStatus() {
    // While the disk guard holds capture back, the status says why and stands out as an error.
    const DiskSpaceGuard& guard = mEngine->diskGuard();
    // A style sheet set anew costs the whole window a new layout even when it is the same: set only on a change.
    const bool paused = guard.isFull() && captureState() != capturestate::Stopped;
    const QString styleSheet = paused ? QStringLiteral("color: #c62828; font-weight: bold;") : QString();
    if (paused)
        mStartStopLabel->setText(mStatusText + QStringLiteral(" Paused: the save folder's disk is full (%1 free).")
                                                   .arg(BytesText(mEngine->statistics().freeBytes())));
    else
        mStartStopLabel->setText(mStatusText);
    if (mStartStopLabel->styleSheet() != styleSheet)
        mStartStopLabel->setStyleSheet(styleSheet);
}

void MyController::updateUIForImgDownload(const MCDSLRCmdInfo& cmdInfo) {
    mPreviewLoop->addThumbnail(cmdInfo.strDownloadThumPath());
    mLatestPicPath = cmdInfo.strDownloadPicPath();
    mLatestThumPath = cmdInfo.strDownloadThumPath();
    mLatestCaption =
        QStringLiteral("%1 \nWidth: %2 x Height:%3 \nBytes:%4 \nDate:%5")
            .arg(QFileInfo(cmdInfo.strDownloadPicPath()).fileName(), QString::number(cmdInfo.picWidth()),
                 QString::number(cmdInfo.picHeight()), QString::number(cmdInfo.picBytes()), cmdInfo.strPicDate());
    if (const QString exposure = ReadExposureText(cmdInfo.strDownloadPicPath()); !exposure.isEmpty())
        mLatestCaption += u'\n' + exposure;
    // A picture chosen in the film strip stays in view until "Show latest".
    if (mbHoldingChosen)
        return;
    mImageView->setPicturePath(mLatestPicPath, mLatestThumPath);
    SetTextHoldingSize(mImageViewLabel, mLatestCaption);
}

bool MyController::windowShouldClose(QObject*) {
    if (captureState() == capturestate::Stopped)
        return true;
    // The stop asked for is on its way; the window closes by itself once it has come.
    if (mbCloseWhenStopped)
        return false;
    if (!showOkCancelWarningDialogWithMsg(
            QStringLiteral("Continue with application exit?"),
            QStringLiteral("Photo capture in progress.  Exiting application may leave photos undeleted on the device."),
            QStringLiteral("Confirm")))
        return false;
    // Capture went on during the question: OK acts on the state of the moment it was answered.
    const int32_t state = captureState();
    // STOP where it stops: in 3 and 5 a stop is already pending, and a press would withdraw it.
    if (state == capturestate::WaitingForTimer || state == capturestate::TakingPic || state == capturestate::SavingPic)
        onStartStopButton(nullptr);
    if (captureState() == capturestate::Stopped)
        return true;
    mbCloseWhenStopped = true;
    return false;
}

void MyController::onCaptureStateForClose(int32_t state) {
    if (!mbCloseWhenStopped)
        return;
    if (state != capturestate::Stopped) {
        // STOP pressed again withdrew the stop, and the close with it.
        if (state != capturestate::TakingPicStopping && state != capturestate::SavingPicStopping)
            mbCloseWhenStopped = false;
        return;
    }
    mbCloseWhenStopped = false;
    // After the transition that stopped capture has run to its end.
    QMetaObject::invokeMethod(mWindow, &QWidget::close, Qt::QueuedConnection);
}

} // namespace zembrak
