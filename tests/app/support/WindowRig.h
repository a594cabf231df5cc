#pragma once
// The main window's rig: the real MyController and its main window (offscreen), over the engine of the EngineRig
// it is built on, its alerts the rig's scripted ones and the end of the application counted (quits). The log,
// START/STOP, the upload switch and the upload label are the window's own. The window goes before the engine.

#include "MainWindowProbe.h"
#include "support/EngineRig.h"
#include "windows/main/MyController.h"

#include <QLabel>
#include <QMainWindow>
#include <QPushButton>

#include <memory>

namespace apptest {

class WindowRig : public EngineRig {
public:
    // With the held stand-ins, a download gives a small JPEG, which the picture view can show.
    explicit WindowRig(const RigOptions& options = {});
    ~WindowRig() override;

    // Makes the engine, then the controller on it, and loads the main window (which starts the engine); shows it
    // when the options say so.
    void start() override;
    void dropEngine() override;

    zembrak::MyController& controller() const { return *mController; }
    QMainWindow* window() const { return mController->mainWindow(); }
    // The main window's widget called `name`; a missing one ends the test run.
    template <typename T = QWidget> T* widget(const char* name) const {
        return testsupport::MainWindowChild<T>(*mController, name);
    }
    QString text(const char* label) const { return widget<QLabel>(label)->text(); }
    QPushButton* button(const char* name) const { return widget<QPushButton>(name); }

    QString logText() const override { return testsupport::MainWindowLogText(*mController); }
    void pressStartStop() override { button("mStartStopButton")->click(); }
    void switchUpload(bool on) override;
    QString uploadLabelText() const override { return text("mUploadLabel"); }

    // How often the main window's close ended the application.
    int quits = 0;

private:
    std::unique_ptr<zembrak::MyController> mController;
};

} // namespace apptest
