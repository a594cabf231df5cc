// The window side of PreferencesController: the preferences window, its controls, the camera combo box, the
// folder chooser, the form check over the controls and the closing dialogue. The settings side (keys,
// accessors, checks, saves) is PreferencesController.cpp and the camera list PreferencesController_CameraList.cpp,
// both in the engine.

#include "settings/PreferencesController.h"

#include "capture/PausableTimer.h"
#include "tools/DSLRCommandLineController.h"
#include "upload/S3TestUpload.h"
#include "windows/MyController.h"
#include "windows/PreferencesWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>

#include <nlohmann/json.hpp>

namespace zembrak {

namespace {

QString FormatOneDecimal(double value) {
    return QString::asprintf("%1.1lf", value);
}

// Where the folder chooser opens: the folder shown, or the nearest folder above it that exists (the default
// "~/Pictures" may not exist yet), else the home folder.
QString NearestExistingFolder(const QString& path) {
    QString candidate = QFileInfo(path).absoluteFilePath();
    while (!QFileInfo(candidate).isDir()) {
        const QString parent = QFileInfo(candidate).path();
        if (parent == candidate)
            return QDir::homePath();
        candidate = parent;
    }
    return candidate;
}

struct DeleteUnlessGone {
    QPointer<PreferencesWindow> window;
    void operator()(PreferencesWindow*) const { delete window.data(); }
};

} // namespace

PreferencesWindow* PreferencesController::loadWindow() {
    if (!mWindow) {
        // A child of the main window, so it stays above it. Qt deletes it with the main window; the share held
        // here then lets go of it without deleting it a second time.
        auto* window = new PreferencesWindow(mMainController ? mMainController->mainWindow() : nullptr);
        mWindow = std::shared_ptr<PreferencesWindow>(window, DeleteUnlessGone{QPointer<PreferencesWindow>(window)});
        awakeFromNib();
    }
    return mWindow.get();
}

void PreferencesController::runWindowModal() {
    loadWindow();
    ModalRunScope scope(mMainController->modalRunState());
    mWindow->exec();
}

void PreferencesController::awakeFromNib() {
    mbAwokeFromeNib = true;
    PreferencesWindow* window = mWindow.get();
    mCameraComboView.reload = [this] { reloadCameraCombo(); };
    mCameraComboView.select = [this](int index) { mWindow->mComboCamera()->setCurrentIndex(index); };
    // The window's delegate: every way of closing it asks windowShouldClose, and a close that goes ahead is told
    // to windowWillClose.
    window->shouldClose = [this] { return windowShouldClose(mWindow.get()); };
    window->willClose = [this] { windowWillClose(mWindow.get()); };
    window->setWindowTitle(mMainController ? mMainController->getWindowTitleFromSubTitle(mStrWindowSubTitle)
                                           : mStrWindowSubTitle);
    QObject::connect(window->mReScanCamerasButton(), &QPushButton::clicked, window, [this] {
        // The network camera typed in the window is looked for at once when it is a valid address; the setting
        // itself is saved when the window closes.
        QStringList errors;
        QString address = mWindow->mNetworkCameraTextField()->text();
        const std::shared_ptr<DSLRCommandLineController> client = mCameraClient.lock();
        if (client && !client->isCommandInProgress() && validateNetworkCamera(errors, address))
            client->setNetworkCamera(address);
        onReScanCameras(mWindow.get());
    });
    QObject::connect(window->mChooseSaveDirectoryButton(), &QPushButton::clicked, window,
                     [this] { onChooseSaveDirectory(mWindow.get()); });
    QObject::connect(window->mTestUploadButton(), &QPushButton::clicked, window,
                     [this] { onTestUpload(mWindow.get()); });
    // An address in the environment wins over the one in the window; say so where the address is typed.
    const QString fromEnvironment = S3EndpointFromEnvironment();
    window->mAmazonS3EndpointOverrideLabel()->setVisible(!fromEnvironment.isNull());
    if (!fromEnvironment.isNull())
        window->mAmazonS3EndpointOverrideLabel()->setText(
            QStringLiteral("Zembrak was started with %1 set: uploads go to %2.")
                .arg(QLatin1String(S3Service::kEndpointVariable), fromEnvironment));
    window->mAmazonS3Access()->clear();
    window->mAmazonS3Access()->addItem(QStringLiteral("Private"));
    window->mAmazonS3Access()->addItem(QStringLiteral("Public"));
    updateUIFromPrefData();
    if (mArrICACameraInfo) {
        reloadCameraCombo();
        updateCameraComboFromPrefData();
    } else {
        onReScanCameras(nullptr);
    }
}

void PreferencesController::reloadCameraCombo() {
    QComboBox* combo = mWindow->mComboCamera();
    const QSignalBlocker blocker(combo);
    combo->clear();
    const int count = numberOfItemsInComboBox(combo);
    for (int i = 0; i < count; ++i)
        combo->addItem(comboBox(combo, i));
    // Adding items selects the first one; only the stored camera, found by name, may be selected.
    combo->setCurrentIndex(-1);
}

void PreferencesController::updateUIFromPrefData() {
    if (!mbAwokeFromeNib)
        return;
    PreferencesWindow* window = mWindow.get();
    window->mAmazonS3BucketTextField()->setText(amazonS3Bucket());
    window->mAmazonS3RemoteUploadDirTextField()->setText(amazonS3RemotePath());
    window->mAmazonS3SharedKeyTextField()->setText(amazonS3SharedKey());
    window->mAmazonS3SecretKeyTextField()->setText(amazonS3SecretKey());
    window->mAmazonS3DeleteAfterUploadCheckBox()->setChecked(amazonS3DeleteAfter());
    // A stored access other than the two the window writes (an edited settings file) shows as "Private": the
    // window saves what it shows, and an access nobody chose must not make the pictures public.
    window->mAmazonS3Access()->setCurrentIndex(amazonS3Access() == QLatin1String("public") ? 1 : 0);
    window->mAmazonS3EndpointTextField()->setText(amazonS3Endpoint());
    window->mAmazonS3RegionTextField()->setText(amazonS3Region());
    window->mAmazonS3PathStyleCheckBox()->setChecked(amazonS3PathStyle());
    window->mSaveDirectoryLabel()->setText(storedValue(prefkeys::kSaveDir).toString());
    window->mImageNameTextField()->setText(imageNamePat());
    window->mThumNameTextField()->setText(thumNamePat());
    window->mThumPercentageTextField()->setText(FormatOneDecimal(thumPct()));
    window->mPictIntervalTextField()->setText(FormatOneDecimal(pictInterval()));
    window->mNetworkCameraTextField()->setText(networkCamera());
    updateCameraComboFromPrefData();
}

void PreferencesController::onChooseSaveDirectory(QObject* /*sender*/) {
    if (!mbAwokeFromeNib)
        return;
    if (!mDirectoryChooser && mMainController)
        mDirectoryChooser = std::make_shared<FileDialogDirectoryChooser>(mMainController->modalRunState());
    if (!mDirectoryChooser)
        return;
    const std::optional<QString> chosen = mDirectoryChooser->chooseDirectory(
        mWindow.get(), mMainController ? mMainController->getWindowTitleFromSubTitle("Save Directory") : QString(),
        NearestExistingFolder(ExpandTildeInPath(mWindow->mSaveDirectoryLabel()->text())));
    if (chosen)
        mWindow->mSaveDirectoryLabel()->setText(*chosen);
}

std::optional<PreferencesFormValues::Camera> PreferencesController::selectedCamera() const {
    const int index = mWindow->mComboCamera()->currentIndex();
    if (index < 0 || index >= numberOfItemsInComboBox(nullptr))
        return std::nullopt;
    const nlohmann::ordered_json& entry = (*mArrICACameraInfo)[static_cast<size_t>(index)];
    return PreferencesFormValues::Camera{CameraListEntryHandle(entry), CameraListEntryName(entry)};
}

PreferencesFormValues PreferencesController::formValuesFromWindow() const {
    const PreferencesWindow* window = mWindow.get();
    PreferencesFormValues form;
    form.bucket = window->mAmazonS3BucketTextField()->text();
    form.remotePath = window->mAmazonS3RemoteUploadDirTextField()->text();
    form.sharedKey = window->mAmazonS3SharedKeyTextField()->text();
    form.secretKey = window->mAmazonS3SecretKeyTextField()->text();
    form.accessPrivate = window->mAmazonS3Access()->currentIndex() == 0;
    form.deleteAfter = window->mAmazonS3DeleteAfterUploadCheckBox()->isChecked();
    form.pictInterval = window->mPictIntervalTextField()->text();
    form.camera = selectedCamera();
    form.networkCamera = window->mNetworkCameraTextField()->text();
    form.saveDir = window->mSaveDirectoryLabel()->text();
    form.imageNamePat = window->mImageNameTextField()->text();
    form.thumNamePat = window->mThumNameTextField()->text();
    form.thumPct = window->mThumPercentageTextField()->text();
    form.service.endpoint = window->mAmazonS3EndpointTextField()->text();
    form.service.region = window->mAmazonS3RegionTextField()->text();
    form.service.pathStyle = window->mAmazonS3PathStyleCheckBox()->isChecked();
    return form;
}

bool PreferencesController::validateGetErr(QStringList& errors, bool andSave) {
    if (!mbAwokeFromeNib)
        return true;
    const bool valid = validateFormValues(formValuesFromWindow(), errors, andSave);
    if (andSave) {
        // From now on the camera tool looks for the saved network camera (none when it was saved with its error),
        // not for one typed before a rescan.
        if (const std::shared_ptr<DSLRCommandLineController> client = mCameraClient.lock())
            client->setNetworkCamera(networkCameraForTool());
        updateUIFromPrefData();
    }
    return valid;
}

void PreferencesController::onTestUpload(QObject* /*sender*/) {
    if (!mbAwokeFromeNib)
        return;
    PreferencesWindow* window = mWindow.get();
    if (!mTestUpload) {
        mTestUpload = std::make_shared<S3TestUpload>(uploadClient(), *this);
        // The outcome shows in the window, whether it is still open or not; the button waits for it.
        QPointer<PreferencesWindow> shown(window);
        QObject::connect(mTestUpload.get(), &S3TestUpload::finished, window, [shown](bool, const QString& line) {
            if (!shown)
                return;
            shown->mTestUploadResultLabel()->setText(line);
            shown->mTestUploadResultLabel()->setToolTip(line);
            shown->mTestUploadButton()->setEnabled(true);
        });
    }
    if (mTestUpload->isRunning())
        return;
    const PreferencesFormValues form = formValuesFromWindow();
    S3TestUploadValues values{form.bucket,    form.remotePath,    form.sharedKey,
                              form.secretKey, form.accessPrivate, form.service};
    window->mTestUploadButton()->setEnabled(false);
    window->mTestUploadResultLabel()->setText(
        QStringLiteral("Testing: uploading %1...").arg(S3TestUpload::ObjectKey(form.remotePath)));
    window->mTestUploadResultLabel()->setToolTip(QString());
    mTestUpload->start(values);
}

bool PreferencesController::windowShouldClose(QWidget* /*window*/) {
    QStringList errors;
    if (validateGetErr(errors, false)) {
        validateGetErr(errors, true);
        return true;
    }
    const QString message = errors.join(QStringLiteral("  "));
    if (!mMainController->showOkCancelWarningDialogWithMsg(
            message, QStringLiteral("Picture capture will not be possible until errors in preferences are corrected."),
            mStrWindowSubTitle))
        return false;
    validateGetErr(errors, true);
    return true;
}

void PreferencesController::windowWillClose(QWidget* /*window*/) {
    // The modal run of the window ends as it closes (PreferencesWindow::done); nothing else to do here.
}

} // namespace zembrak
