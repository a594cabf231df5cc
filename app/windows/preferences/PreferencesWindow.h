#pragma once
// The preferences window: the widgets of PreferencesWindow.ui and nothing else. PreferencesWindowView owns it;
// PreferencesController, through that view, fills it, reads it, and decides whether it may close. This class only
// routes the ways of closing it: OK and the close box accept the settings it holds, through that decision (the
// check, its question, the save); Cancel and Escape close it without saving anything, the settings as they were.

#include <QDialog>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace Ui {
class PreferencesWindow;
}

namespace zembrak {

class ModalRunState;

// How the choose-directory control asks the user for a folder. The app runs a folder chooser; tests answer.
class DirectoryChooser {
public:
    virtual ~DirectoryChooser() = default;
    // Runs modally; the chosen folder's path, or nothing when the user cancelled.
    virtual std::optional<QString> chooseDirectory(QWidget* parent, const QString& title, const QString& startDir) = 0;
};

// The platform's folder chooser: folders only, with a button that makes a new folder; the app's timers hold still
// while it is up.
class FileDialogDirectoryChooser final : public DirectoryChooser {
public:
    explicit FileDialogDirectoryChooser(ModalRunState& modalState) : mModalState(modalState) {}
    std::optional<QString> chooseDirectory(QWidget* parent, const QString& title, const QString& startDir) override;

private:
    ModalRunState& mModalState;
};

class PreferencesWindow : public QDialog {
    Q_OBJECT
public:
    explicit PreferencesWindow(QWidget* parent = nullptr);
    ~PreferencesWindow() override;

    // Asked before the window closes; false keeps it open. Unset means it may close.
    std::function<bool()> shouldClose;
    // Told when Cancel or Escape closes the window, before willClose: nothing is saved.
    std::function<void()> cancelled;
    // Told once the window has been allowed to close, before the modal run returns.
    std::function<void()> willClose;

    QComboBox* mComboCamera() const;
    QPushButton* mReScanCamerasButton() const;
    QLineEdit* mNetworkCameraTextField() const;
    QLineEdit* mAmazonS3BucketTextField() const;
    QLineEdit* mAmazonS3RemoteUploadDirTextField() const;
    QLineEdit* mAmazonS3SharedKeyTextField() const;
    QLineEdit* mAmazonS3SecretKeyTextField() const;
    QComboBox* mAmazonS3Access() const;
    QCheckBox* mAmazonS3DeleteAfterUploadCheckBox() const;
    QLineEdit* mAmazonS3EndpointTextField() const;
    // Shown only when BUCKET_COURIER_ENDPOINT in the environment overrides the address.
    QLabel* mAmazonS3EndpointOverrideLabel() const;
    QLineEdit* mAmazonS3RegionTextField() const;
    QCheckBox* mAmazonS3PathStyleCheckBox() const;
    QPushButton* mTestUploadButton() const;
    // The test upload's outcome, one line.
    QLabel* mTestUploadResultLabel() const;
    QLabel* mSaveDirectoryLabel() const;
    QPushButton* mChooseSaveDirectoryButton() const;
    QLineEdit* mImageNameTextField() const;
    QLineEdit* mThumNameTextField() const;
    QLineEdit* mThumPercentageTextField() const;
    QLineEdit* mPictIntervalTextField() const;
    // Closes the window accepting the settings, as the close box does.
    QPushButton* mOkButton() const;
    // Closes it leaving the settings as they were, as Escape does.
    QPushButton* mCancelButton() const;

    // Accepted: asks shouldClose first; Rejected (Cancel, Escape): closes without asking, after `cancelled`.
    void done(int result) override;

protected:
    // The close box accepts, as OK does.
    void closeEvent(QCloseEvent* event) override;

private:
    std::unique_ptr<Ui::PreferencesWindow> mUi;
};

} // namespace zembrak
