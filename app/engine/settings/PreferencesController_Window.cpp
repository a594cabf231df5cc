// The preferences window as PreferencesController runs it: the set-up, what the controls show, the folder
// chooser's start, the form check over the controls, the test upload and the closing dialogue, all through the
// PreferencesView that holds the controls. The settings side (keys, accessors, checks, saves) is
// PreferencesController.cpp and the camera list PreferencesController_CameraList.cpp.

#include "settings/PreferencesController.h"

#include "settings/PreferencesView.h"
#include "tools/DSLRCommandLineController.h"
#include "upload/S3TestUpload.h"

#include <QDir>
#include <QFileInfo>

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

} // namespace

void PreferencesController::awakeFromNib(PreferencesView& view) {
    mView = &view;
    mbAwokeFromeNib = true;
    mView->setWindowTitle(mView->getWindowTitleFromSubTitle(mStrWindowSubTitle));
    // An address in the environment wins over the one in the window; say so where the address is typed.
    const QString fromEnvironment = S3EndpointFromEnvironment();
    mView->showEndpointOverride(fromEnvironment.isNull()
                                    ? QString()
                                    : QStringLiteral("Zembrak was started with %1 set: uploads go to %2.")
                                          .arg(QLatin1String(S3Service::kEndpointVariable), fromEnvironment));
    mView->setAccessChoices({QStringLiteral("Private"), QStringLiteral("Public")});
    updateUIFromPrefData();
    if (!mArrICACameraInfo)
        onReScanCameras(nullptr);
}

void PreferencesController::forgetView(const PreferencesView& view) {
    if (mView != &view)
        return;
    mView = nullptr;
    mbAwokeFromeNib = false;
}

void PreferencesController::onReScanCamerasFromWindow(QObject* sender) {
    if (mbAwokeFromeNib) {
        QStringList errors;
        QString address = mView->formValues().networkCamera;
        const std::shared_ptr<DSLRCommandLineController> client = mCameraClient.lock();
        if (client && !client->isCommandInProgress() && validateNetworkCamera(errors, address))
            client->setNetworkCamera(address);
    }
    onReScanCameras(sender);
}

void PreferencesController::updateUIFromPrefData() {
    if (!mbAwokeFromeNib)
        return;
    PreferencesFormValues form = storedFormValues();
    form.secretKey = amazonS3SecretKey();
    form.thumPct = FormatOneDecimal(thumPct());
    form.pictInterval = FormatOneDecimal(pictInterval());
    mView->showFormValues(form);
    updateCameraComboFromPrefData();
}

void PreferencesController::onChooseSaveDirectory(QObject* /*sender*/) {
    if (!mbAwokeFromeNib)
        return;
    const std::optional<QString> chosen =
        mView->chooseDirectory(mView->getWindowTitleFromSubTitle(QStringLiteral("Save Directory")),
                               NearestExistingFolder(ExpandTildeInPath(mView->formValues().saveDir)));
    if (chosen)
        mView->showSaveDirectory(*chosen);
}

std::optional<PreferencesFormValues::Camera> PreferencesController::selectedCamera() const {
    const int index = mView->selectedCamera();
    const int count = numberOfItemsInComboBox(mView);
    // The chosen camera while it is away (the item after the list's cameras): kept by name, with the handle it had.
    if (index == count && !cameraName().isEmpty())
        return PreferencesFormValues::Camera{cameraObjHandle(), cameraName()};
    if (index < 0 || index >= count)
        return std::nullopt;
    const nlohmann::ordered_json& entry = (*mArrICACameraInfo)[static_cast<size_t>(index)];
    return PreferencesFormValues::Camera{CameraListEntryHandle(entry), CameraListEntryName(entry)};
}

PreferencesFormValues PreferencesController::formValuesFromWindow() const {
    PreferencesFormValues form = mView->formValues();
    form.camera = selectedCamera();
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
    if (!mTestUpload) {
        mTestUpload = std::make_shared<S3TestUpload>(uploadClient(), *this);
        // The outcome shows in the window, whether it is still open or not; the button waits for it.
        QObject::connect(mTestUpload.get(), &S3TestUpload::finished, mTestUpload.get(),
                         [this](bool, const QString& line) {
                             if (mbAwokeFromeNib)
                                 mView->showTestUploadFinished(line);
                         });
    }
    if (mTestUpload->isRunning())
        return;
    const PreferencesFormValues form = formValuesFromWindow();
    // The object goes where the pictures would go: under the remote path as uploads use it.
    S3TestUploadValues values{form.bucket,        NormalisedAmazonS3RemotePath(form.remotePath),
                              form.sharedKey,     form.secretKey,
                              form.accessPrivate, form.service};
    mView->showTestUploadRunning(
        QStringLiteral("Testing: uploading %1...").arg(S3TestUpload::ObjectKey(values.remotePath)));
    mTestUpload->start(values);
}

bool PreferencesController::windowShouldClose(PreferencesView* /*window*/) {
    QStringList errors;
    if (validateGetErr(errors, false)) {
        validateGetErr(errors, true);
        return true;
    }
    const QString message = errors.join(QStringLiteral("  "));
    if (!mView->showOkCancelWarningDialogWithMsg(
            message, QStringLiteral("Picture capture will not be possible until errors in preferences are corrected."),
            mStrWindowSubTitle))
        return false;
    validateGetErr(errors, true);
    return true;
}

void PreferencesController::windowCancelled(PreferencesView* /*window*/) {
    if (!mbAwokeFromeNib)
        return;
    if (const std::shared_ptr<DSLRCommandLineController> client = mCameraClient.lock())
        client->setNetworkCamera(networkCameraForTool());
    updateUIFromPrefData();
}

void PreferencesController::windowWillClose(PreferencesView* /*window*/) {
    // The modal run of the window ends as it closes (the view's own); nothing else to do here.
}

} // namespace zembrak
