/*
 * Funnels every way of closing the dialog into done(), where callbacks set by the owner can refuse
 * an accepted close or hear of a rejected one before QDialog hides the window and ends its modal
 * loop. The widgets come from the generated Ui object, and the accessors only hand out pointers
 * into it. The folder chooser stands apart: it runs Qt's file dialog inside a modal scope and
 * turns an empty answer into nothing.
 */
#include "windows/preferences/PreferencesWindow.h"

#include "capture/PausableTimer.h"
#include "ui_PreferencesWindow.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QPushButton>

namespace zembrak {

std::optional<QString> FileDialogDirectoryChooser::chooseDirectory(QWidget* parent, const QString& title,
                                                                   const QString& startDir) {
    // Lives until the function returns, so it covers the whole nested event loop that
    // getExistingDirectory runs.
    ModalRunScope scope(mModalState);
    // Qt's own dialog: the same look on every desktop, folders only, and a "Create New Folder" button.
    const QString chosen = QFileDialog::getExistingDirectory(
        parent, title, startDir, QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    // Qt reports a cancelled dialog as an empty string.
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen;
}

PreferencesWindow::PreferencesWindow(QWidget* parent)
    : QDialog(parent), mUi(std::make_unique<Ui::PreferencesWindow>()) {
    // Must come before the connections below: it creates the button box they read.
    mUi->setupUi(this);
    // OK asks like the close box does: accept() leads to done(), which asks shouldClose. Cancel (and Escape, which
    // QDialog turns into reject()) closes without asking.
    connect(mUi->mButtonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(mUi->mButtonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// Defined here because unique_ptr needs the complete Ui class to delete it, and the header only
// declares that class.
PreferencesWindow::~PreferencesWindow() = default;

void PreferencesWindow::done(int result) {
    if (result == QDialog::Accepted) {
        // On a refusal nothing further runs: willClose is not called and exec() goes on with the
        // window still up.
        if (shouldClose && !shouldClose())
            return;
    } else if (cancelled) {
        cancelled();
    }
    // Both routes come here, ahead of QDialog::done, so the callback finds the widgets as the user
    // left them and has finished before exec() returns.
    if (willClose)
        willClose();
    QDialog::done(result);
}

void PreferencesWindow::closeEvent(QCloseEvent* event) {
    // Not QDialog's reject(): the close box keeps the settings typed, as OK does. done() hides the window itself.
    event->ignore();
    // As the event is already ignored, a refusal by shouldClose leaves the window on screen.
    done(QDialog::Accepted);
}

// This and the accessors below return widgets that the dialog owns, so the pointers must not be
// kept beyond its life.
QComboBox* PreferencesWindow::mComboCamera() const {
    return mUi->mComboCamera;
}
QPushButton* PreferencesWindow::mReScanCamerasButton() const {
    return mUi->mReScanCamerasButton;
}
QLineEdit* PreferencesWindow::mNetworkCameraTextField() const {
    return mUi->mNetworkCameraTextField;
}
QLineEdit* PreferencesWindow::mAmazonS3BucketTextField() const {
    return mUi->mAmazonS3BucketTextField;
}
QLineEdit* PreferencesWindow::mAmazonS3RemoteUploadDirTextField() const {
    return mUi->mAmazonS3RemoteUploadDirTextField;
}
QLineEdit* PreferencesWindow::mAmazonS3SharedKeyTextField() const {
    return mUi->mAmazonS3SharedKeyTextField;
}
QLineEdit* PreferencesWindow::mAmazonS3SecretKeyTextField() const {
    return mUi->mAmazonS3SecretKeyTextField;
}
QComboBox* PreferencesWindow::mAmazonS3Access() const {
    return mUi->mAmazonS3Access;
}
QCheckBox* PreferencesWindow::mAmazonS3DeleteAfterUploadCheckBox() const {
    return mUi->mAmazonS3DeleteAfterUploadCheckBox;
}
QLineEdit* PreferencesWindow::mAmazonS3EndpointTextField() const {
    return mUi->mAmazonS3EndpointTextField;
}
QLabel* PreferencesWindow::mAmazonS3EndpointOverrideLabel() const {
    return mUi->mAmazonS3EndpointOverrideLabel;
}
QLineEdit* PreferencesWindow::mAmazonS3RegionTextField() const {
    return mUi->mAmazonS3RegionTextField;
}
QCheckBox* PreferencesWindow::mAmazonS3PathStyleCheckBox() const {
    return mUi->mAmazonS3PathStyleCheckBox;
}
QPushButton* PreferencesWindow::mTestUploadButton() const {
    return mUi->mTestUploadButton;
}
QLabel* PreferencesWindow::mTestUploadResultLabel() const {
    return mUi->mTestUploadResultLabel;
}
QLabel* PreferencesWindow::mSaveDirectoryLabel() const {
    return mUi->mSaveDirectoryLabel;
}
QPushButton* PreferencesWindow::mChooseSaveDirectoryButton() const {
    return mUi->mChooseSaveDirectoryButton;
}
QLineEdit* PreferencesWindow::mImageNameTextField() const {
    return mUi->mImageNameTextField;
}
QLineEdit* PreferencesWindow::mThumNameTextField() const {
    return mUi->mThumNameTextField;
}
QLineEdit* PreferencesWindow::mThumPercentageTextField() const {
    return mUi->mThumPercentageTextField;
}
QLineEdit* PreferencesWindow::mPictIntervalTextField() const {
    return mUi->mPictIntervalTextField;
}
QPushButton* PreferencesWindow::mOkButton() const {
    // The button box makes its standard buttons itself, so they are looked up by role; button()
    // gives null if the box has no such button.
    return mUi->mButtonBox->button(QDialogButtonBox::Ok);
}
QPushButton* PreferencesWindow::mCancelButton() const {
    return mUi->mButtonBox->button(QDialogButtonBox::Cancel);
}

} // namespace zembrak
