#pragma once
// A capture with the stored settings and no window (`Zembrak --headless`), for a rig without a screen.
//
// run() first asks the camera tool for the camera list, so the stored camera is found by its name as the
// preferences window would find it, then checks the stored capture settings as the preferences window checks
// them: when they make capture impossible (no camera, no usable save folder, any value the window refuses) it
// writes one line for each reason to standard error and returns 2. Otherwise it presses START at once (and switches
// uploading on when asked to) and runs until stop() is called, as SIGINT and SIGTERM do: stop acts as the STOP button,
// so a picture on its way is still taken and saved; once capture has stopped, run() returns 0. The stored schedule
// is followed as the window follows it: values of it that cannot be used are reasons as above; a schedule that
// has already ended is one line and exit status 0; outside its windows capture waits, and when it ends capture
// stops and run() returns 0.
//
// The activity log and the capture state go to the system log (standard error, with the date and time); alerts
// are answered by a LoggedAlertPresenter. Run as a service (systemd, Type=notify), it tells the service manager
// READY=1 once capture has started, the dashboard's summary as STATUS=, STOPPING=1 at a stop, and pings the
// watchdog from the main loop (ServiceNotifier). With a webhook or a command in the alerts' settings it tells the
// rig's owner of what needs a hand (RigAlerts, RigAlertWatch); a stop asked for is not "capture stopped".
//
// A run an earlier app left under way (the app killed, a crash, a power cut: RunMark.h) is one line in the log; with
// the setting resumeInterruptedRun it is resumed: capture starts as ever, and uploading is switched on when that run
// had it on.

#include "notify/RigAlertWatch.h"
#include "notify/RigAlerts.h"
#include "service/ServiceNotifier.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace zembrak {

class CaptureEngine;

struct HeadlessOptions {
    // Switch uploading on at the start, as the main window's upload switch does.
    bool upload = false;
};

class HeadlessRunner : public QObject {
    Q_OBJECT
public:
    HeadlessRunner(CaptureEngine& engine, HeadlessOptions options, QString settingsPath, QObject* parent = nullptr);

    // Runs the capture in the event loop of the QCoreApplication that must exist; returns the exit code.
    int run();
    // STOP: capture ends once the picture on its way is saved. Asking again while stopping changes nothing.
    void stop();
    // Calls stop() on SIGINT and SIGTERM from now on.
    void stopOnSignals();

    // Why capture is impossible with the stored settings, one message each (none when it is possible): the
    // camera's, then the preferences window's messages for the values it refuses, those of the S3 settings too
    // when uploading is asked for.
    QStringList captureImpossibleReasons() const;

private:
    class CameraListDelegate;
    void startCapture();
    void finish(int exitCode);

    CaptureEngine& mEngine;
    HeadlessOptions mOptions;
    QString mSettingsPath;
    ServiceNotifier mService;
    std::unique_ptr<RigAlerts> mAlerts;
    std::unique_ptr<RigAlertWatch> mAlertWatch;
    bool mbStopAsked = false;
    bool mbStarted = false;
    bool mbFinished = false;
    int mExitCode = 0;
};

} // namespace zembrak
