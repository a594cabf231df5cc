/*
 * Connects the settings controller to a dialog made on first use: clicks and closing go out
 * through lambdas set in loadWindow, and the controller answers through overrides that read or
 * write the widgets. Those overrides use mWindow unchecked, so loadWindow must have run first;
 * runWindowModal calls it itself. The window is held by a QPointer because its Qt parent may
 * delete it before this view goes. Schedule and ramp fields have no accessors and are found by an
 * object name built from their settings key.
 */
#include "windows/preferences/PreferencesWindowView.h"

#include "capture/PausableTimer.h"
#include "settings/PreferencesController.h"
#include "windows/main/MyController.h"
#include "windows/preferences/PreferencesWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>

namespace zembrak {

namespace {

// The line edit of a schedule field: "schedule/stopAfter" is mScheduleStopAfterTextField (PreferencesWindow.ui).
QString ScheduleFieldName(const char* key) {
    // Section 1 is everything after the first slash, so "schedule/stopAfter" gives "stopAfter".
    QString name = QString::fromLatin1(key).section(QLatin1Char('/'), 1);
    // Needs a key with text after its slash, as there must be a first letter to raise.
    name[0] = name[0].toUpper();
    return QStringLiteral("mSchedule%1TextField").arg(name);
}

QString TextOf(const QWidget* window, const char* key) {
    const QLineEdit* edit = window->findChild<QLineEdit*>(ScheduleFieldName(key));
    // A field missing from the form reads as empty text, the same as one left blank.
    return edit ? edit->text() : QString();
}

// The line edit of a ramp limit: "ramp/longest-shutter" is mRampLongestShutterTextField (PreferencesWindow.ui).
QString RampFieldName(const char* key) {
    QString name;
    // Uses left() and mid() rather than an index, so an empty word adds nothing: "ramp/a--b" would
    // give "AB".
    for (const QString& word : QString::fromLatin1(key).section(QLatin1Char('/'), 1).split(QLatin1Char('-')))
        name += word.left(1).toUpper() + word.mid(1);
    return QStringLiteral("mRamp%1TextField").arg(name);
}

} // namespace

PreferencesWindowView::PreferencesWindowView(PreferencesController& prefs, MyController& mainController)
    : mPrefs(prefs), mMainController(mainController) {}

PreferencesWindowView::~PreferencesWindowView() {
    // Called directly because the destroyed signal cannot do it when no window was ever made.
    mPrefs.forgetView(*this);
    // Null if the window was never made or Qt has already deleted it, and deleting null does
    // nothing. Otherwise destroyed fires here and calls forgetView again, so that call must bear
    // repeating. With the window gone, none of its lambdas can outlive the view they capture.
    delete mWindow.data();
}

PreferencesWindow* PreferencesWindowView::loadWindow() {
    // Connections and awakeFromNib therefore happen once per window. If Qt deleted the last one,
    // mWindow is null and a new one is built.
    if (mWindow)
        return mWindow;
    // A child of the main window, so it stays above it. Should Qt delete it with the main window, its controls no
    // longer exist for the controller.
    auto* window = new PreferencesWindow(mMainController.mainWindow());
    // Set before awakeFromNib, which receives this view and may call overrides that go through
    // mWindow.
    mWindow = window;
    // Qt clears its QPointers before it emits destroyed, so mWindow is already null when
    // forgetView runs.
    QObject::connect(window, &QObject::destroyed, [this] { mPrefs.forgetView(*this); });
    // The controller is the window's delegate: every way of closing it asks windowShouldClose, and a close that
    // goes ahead is told to windowWillClose.
    window->shouldClose = [this] { return mPrefs.windowShouldClose(this); };
    // What was saved applies as the window closes, in the same turn of the main loop as the save: capture goes on
    // while the window is up, and no tick comes between the save and the engine's reading of it.
    window->cancelled = [this] { mPrefs.windowCancelled(this); };
    // Runs after Cancel as well, since done() calls willClose on both routes. The settings
    // controller finishes first, then the main one updates from the preferences.
    window->willClose = [this] {
        mPrefs.windowWillClose(this);
        mMainController.updateUIFromPreferences();
    };
    // The window is the context object of these connections, so they end with it.
    QObject::connect(window->mReScanCamerasButton(), &QPushButton::clicked, window,
                     [this] { mPrefs.onReScanCamerasFromWindow(mWindow.data()); });
    QObject::connect(window->mChooseSaveDirectoryButton(), &QPushButton::clicked, window,
                     [this] { mPrefs.onChooseSaveDirectory(mWindow.data()); });
    QObject::connect(window->mTestUploadButton(), &QPushButton::clicked, window,
                     [this] { mPrefs.onTestUpload(mWindow.data()); });
    mPrefs.awakeFromNib(*this);
    return window;
}

void PreferencesWindowView::runWindowModal() {
    loadWindow();
    // Starts after the window is made and ends after exec() returns. The closing callbacks run
    // inside exec(), so they still run within this scope.
    ModalRunScope scope(mMainController.modalRunState());
    // The result is dropped because the callbacks have already dealt with the outcome.
    mWindow->exec();
}

void PreferencesWindowView::setWindowTitle(const QString& title) {
    mWindow->setWindowTitle(title);
}

void PreferencesWindowView::setAccessChoices(const QStringList& items) {
    // Cleared first so that a repeated call replaces the choices. The private choice must come
    // first: formValues and showFormValues take index 0 as private.
    mWindow->mAmazonS3Access()->clear();
    mWindow->mAmazonS3Access()->addItems(items);
}

void PreferencesWindowView::showEndpointOverride(const QString& text) {
    QLabel* label = mWindow->mAmazonS3EndpointOverrideLabel();
    // Null, not empty, means no override: an empty but non-null text would still show the label.
    label->setVisible(!text.isNull());
    if (!text.isNull())
        label->setText(text);
}

PreferencesFormValues PreferencesWindowView::formValues() const {
    const PreferencesWindow* window = mWindow.data();
    PreferencesFormValues form;
    form.bucket = window->mAmazonS3BucketTextField()->text();
    form.remotePath = window->mAmazonS3RemoteUploadDirTextField()->text();
    form.sharedKey = window->mAmazonS3SharedKeyTextField()->text();
    form.secretKey = window->mAmazonS3SecretKeyTextField()->text();
    // Any other index counts as not private, including -1 when nothing is selected.
    form.accessPrivate = window->mAmazonS3Access()->currentIndex() == 0;
    form.deleteAfter = window->mAmazonS3DeleteAfterUploadCheckBox()->isChecked();
    form.pictInterval = window->mPictIntervalTextField()->text();
    form.networkCamera = window->mNetworkCameraTextField()->text();
    form.saveDir = window->mSaveDirectoryLabel()->text();
    form.imageNamePat = window->mImageNameTextField()->text();
    form.thumNamePat = window->mThumNameTextField()->text();
    form.thumPct = window->mThumPercentageTextField()->text();
    form.service.endpoint = window->mAmazonS3EndpointTextField()->text();
    form.service.region = window->mAmazonS3RegionTextField()->text();
    form.service.pathStyle = window->mAmazonS3PathStyleCheckBox()->isChecked();
    // Each field points into form.schedule, so writing through it fills the form being returned.
    for (const auto& [key, field] : ScheduleFormFields(form.schedule))
        *field = TextOf(window, key);
    if (const auto* box = window->findChild<QCheckBox*>(QStringLiteral("mRampEnabledCheckBox")))
        form.ramp.enabled = box->isChecked();
    // Unlike the schedule loop, a missing ramp field leaves the form's initial value alone instead
    // of making it empty.
    for (const auto& [key, field] : RampFormFields(form.ramp)) {
        if (const QLineEdit* edit = window->findChild<QLineEdit*>(RampFieldName(key)))
            *field = edit->text();
    }
    return form;
}

void PreferencesWindowView::showFormValues(const PreferencesFormValues& form) {
    PreferencesWindow* window = mWindow.data();
    window->mAmazonS3BucketTextField()->setText(form.bucket);
    window->mAmazonS3RemoteUploadDirTextField()->setText(form.remotePath);
    window->mAmazonS3SharedKeyTextField()->setText(form.sharedKey);
    window->mAmazonS3SecretKeyTextField()->setText(form.secretKey);
    window->mAmazonS3DeleteAfterUploadCheckBox()->setChecked(form.deleteAfter);
    window->mAmazonS3Access()->setCurrentIndex(form.accessPrivate ? 0 : 1);
    window->mAmazonS3EndpointTextField()->setText(form.service.endpoint);
    window->mAmazonS3RegionTextField()->setText(form.service.region);
    window->mAmazonS3PathStyleCheckBox()->setChecked(form.service.pathStyle);
    window->mSaveDirectoryLabel()->setText(form.saveDir);
    window->mImageNameTextField()->setText(form.imageNamePat);
    window->mThumNameTextField()->setText(form.thumNamePat);
    window->mThumPercentageTextField()->setText(form.thumPct);
    window->mPictIntervalTextField()->setText(form.pictInterval);
    window->mNetworkCameraTextField()->setText(form.networkCamera);
    // The form is const, while ScheduleFormFields gives pointers that formValues writes through,
    // so it gets a local copy that outlives the loop. The ramp below does the same.
    PreferencesFormValues::Schedule schedule = form.schedule;
    for (const auto& [key, field] : ScheduleFormFields(schedule)) {
        if (QLineEdit* edit = window->findChild<QLineEdit*>(ScheduleFieldName(key)))
            edit->setText(*field);
    }
    if (auto* box = window->findChild<QCheckBox*>(QStringLiteral("mRampEnabledCheckBox")))
        box->setChecked(form.ramp.enabled);
    PreferencesFormValues::Ramp ramp = form.ramp;
    for (const auto& [key, field] : RampFormFields(ramp)) {
        if (QLineEdit* edit = window->findChild<QLineEdit*>(RampFieldName(key)))
            edit->setText(*field);
    }
}

void PreferencesWindowView::showSaveDirectory(const QString& path) {
    mWindow->mSaveDirectoryLabel()->setText(path);
}

void PreferencesWindowView::setCameraItems(const QStringList& names) {
    QComboBox* combo = mWindow->mComboCamera();
    // Held to the end of the function, so refilling the list and clearing the selection emit no
    // index changes that would look like the user's choice.
    const QSignalBlocker blocker(combo);
    combo->clear();
    combo->addItems(names);
    // Adding items selects the first one; only the stored camera, found by name, may be selected.
    combo->setCurrentIndex(-1);
}

// Signals are not blocked here, so listeners hear of the change; -1 leaves nothing selected.
void PreferencesWindowView::selectCamera(int index) {
    mWindow->mComboCamera()->setCurrentIndex(index);
}

int PreferencesWindowView::selectedCamera() const {
    // Gives -1 when no camera is selected, as right after setCameraItems.
    return mWindow->mComboCamera()->currentIndex();
}

void PreferencesWindowView::showTestUploadRunning(const QString& line) {
    // Stops a second test from being started by a click until showTestUploadFinished enables the
    // button again, so a failed test has to end there too.
    mWindow->mTestUploadButton()->setEnabled(false);
    mWindow->mTestUploadResultLabel()->setText(line);
    // Removes the previous result's tooltip, which would no longer match the label.
    mWindow->mTestUploadResultLabel()->setToolTip(QString());
}

void PreferencesWindowView::showTestUploadFinished(const QString& line) {
    mWindow->mTestUploadResultLabel()->setText(line);
    mWindow->mTestUploadResultLabel()->setToolTip(line);
    mWindow->mTestUploadButton()->setEnabled(true);
}

std::optional<QString> PreferencesWindowView::chooseDirectory(const QString& title, const QString& startDir) {
    // Made on first use and then kept, unless setDirectoryChooser has supplied one. Its modal
    // scope uses the same state as runWindowModal, so the two scopes nest when the folder is
    // chosen from the open window.
    if (!mDirectoryChooser)
        mDirectoryChooser = std::make_shared<FileDialogDirectoryChooser>(mMainController.modalRunState());
    return mDirectoryChooser->chooseDirectory(mWindow.data(), title, startDir);
}

QString PreferencesWindowView::getWindowTitleFromSubTitle(const QString& subTitle) const {
    return mMainController.getWindowTitleFromSubTitle(subTitle);
}

bool PreferencesWindowView::showOkCancelWarningDialogWithMsg(const QString& msg, const QString& andInfo,
                                                             const QString& subTitle) {
    return mMainController.showOkCancelWarningDialogWithMsg(msg, andInfo, subTitle);
}

} // namespace zembrak
