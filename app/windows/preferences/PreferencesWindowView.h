#pragma once
// PreferencesWindowView: the preferences window as the PreferencesView of the app's PreferencesController. It
// makes the window the first time it is needed (a child of the main window, so it stays above it), hands its
// controls' actions and every way of closing it to the controller, and runs it modally with the app's timers held.
// What the window shows and whether it may close is the controller's; the titles, the closing dialogue and the
// timers come from the main window's controller.
//
// Both controllers must outlive this view. Main thread only.

#include "settings/PreferencesView.h"
#include "windows/preferences/PreferencesWindow.h"

#include <QPointer>
#include <memory>

namespace zembrak {

class MyController;
class PreferencesController;

class PreferencesWindowView final : public PreferencesView {
public:
    PreferencesWindowView(PreferencesController& prefs, MyController& mainController);
    ~PreferencesWindowView() override;
    PreferencesWindowView(const PreferencesWindowView&) = delete;
    PreferencesWindowView& operator=(const PreferencesWindowView&) = delete;

    // Shows the window, making it the first time, and runs it modally until it closes; the closing steps validate
    // and save the settings. The app's timers hold still meanwhile.
    void runWindowModal();
    // Makes the window and lets the controller set it up (awakeFromNib) if it is not there yet, without showing it.
    PreferencesWindow* loadWindow();
    // The window, or null before its first show.
    PreferencesWindow* window() const { return mWindow.data(); }
    // How the choose-directory control asks for a folder; unset: the platform's folder chooser. Tests answer
    // without a person.
    void setDirectoryChooser(std::shared_ptr<DirectoryChooser> chooser) { mDirectoryChooser = std::move(chooser); }

    // ---- PreferencesView ----
    void setWindowTitle(const QString& title) override;
    void setAccessChoices(const QStringList& items) override;
    void showEndpointOverride(const QString& text) override;
    PreferencesFormValues formValues() const override;
    void showFormValues(const PreferencesFormValues& form) override;
    void showSaveDirectory(const QString& path) override;
    void setCameraItems(const QStringList& names) override;
    void selectCamera(int index) override;
    int selectedCamera() const override;
    void showTestUploadRunning(const QString& line) override;
    void showTestUploadFinished(const QString& line) override;
    std::optional<QString> chooseDirectory(const QString& title, const QString& startDir) override;
    QString getWindowTitleFromSubTitle(const QString& subTitle) const override;
    bool showOkCancelWarningDialogWithMsg(const QString& msg, const QString& andInfo, const QString& subTitle) override;

private:
    PreferencesController& mPrefs;
    MyController& mMainController;
    QPointer<PreferencesWindow> mWindow;
    std::shared_ptr<DirectoryChooser> mDirectoryChooser;
};

} // namespace zembrak
