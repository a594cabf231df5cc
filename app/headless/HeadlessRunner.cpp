#include "headless/HeadlessRunner.h"

#include "capture/CaptureEngine.h"
#include "notify/AlertSettings.h"
#include "schedule/ScheduleGate.h"
#include "status/StatusFile.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QStringList>
#include <QSysInfo>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace zembrak {

namespace {

constexpr double kCameraListTimeOut = 150.0;

// SIGINT and SIGTERM reach the main loop through a pipe: the handler only writes one byte.
int gSignalPipe[2] = {-1, -1};

void OnStopSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(gSignalPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

// The camera list of the start: the stored camera found by name, then the capture.
class HeadlessRunner::CameraListDelegate final : public DSLRCommandLineControllerDelegate {
public:
    explicit CameraListDelegate(HeadlessRunner* owner) : mOwner(owner) {}
    void onCommandCompleteWithStdOutJSonObj(const nlohmann::ordered_json& jsonObj, const QString& withStrErr,
                                            int32_t retCode, bool timedOut, void* userData) override {
        if (!mOwner)
            return;
        mOwner->mEngine.prefs().onCommandCompleteWithStdOutJSonObj(jsonObj, withStrErr, retCode, timedOut, userData);
        if (timedOut || retCode != 0)
            qWarning("camera list failed (%s); the stored camera handle is used",
                     timedOut ? "Timed Out" : qUtf8Printable(withStrErr.trimmed()));
        HeadlessRunner* owner = mOwner;
        mOwner = nullptr;
        owner->startCapture();
    }

private:
    HeadlessRunner* mOwner;
};

HeadlessRunner::HeadlessRunner(CaptureEngine& engine, HeadlessOptions options, QString settingsPath, QObject* parent)
    : QObject(parent), mEngine(engine), mOptions(options), mSettingsPath(std::move(settingsPath)) {
    connect(&mEngine.cycle(), &CaptureCycle::captureStateChanged, this, [this](int32_t state) {
        qInfo("capture: %s", qUtf8Printable(CaptureStateText(state)));
        if (state != capturestate::Stopped || !mbStarted)
            return;
        // A left-over picture on its way is finished first, as the picture on its way is.
        if (mEngine.leftovers().isFetching())
            return;
        finish(0);
    });
    connect(&mEngine.leftovers(), &LeftoverPictures::fetchEnded, this, [this] {
        if (mbStarted && mEngine.cycle().captureState() == capturestate::Stopped)
            finish(0);
    });
    // Outside the schedule's windows capture waits for the next one, and the status says when it comes.
    connect(&mEngine.scheduleGate(), &ScheduleGate::waitingChanged, this, [this](bool waiting) {
        if (waiting)
            qInfo("capture: %s", qUtf8Printable(mEngine.scheduleGate().statusText()));
        else if (mEngine.cycle().captureState() == capturestate::WaitingForTimer)
            qInfo("capture: Waiting for timer...");
    });
    // While the save folder's disk lacks room, capture waits and the status says why.
    connect(&mEngine.diskGuard(), &DiskSpaceGuard::fullChanged, this, [](bool full, int64_t freeBytes) {
        if (full)
            qInfo("capture: Waiting for room on the save folder's disk (%.1f MB free)",
                  double(freeBytes) / (1024.0 * 1024.0));
        else
            qInfo("capture: Waiting for timer...");
    });
    const RigAlertSettings alertSettings = ReadRigAlertSettings(mEngine.prefs().store());
    QStringList problems;
    mAlerts = MakeRigAlerts(alertSettings, problems);
    for (const QString& problem : problems)
        qWarning("alerts: %s This alert is not sent.", qUtf8Printable(problem));
    if (mAlerts->hasSinks()) {
        mAlerts->setRigName(QSysInfo::machineHostName());
        mAlertWatch = std::make_unique<RigAlertWatch>(mEngine.statistics(), mEngine.cycle(), *mAlerts,
                                                      std::chrono::minutes(alertSettings.uploadsFailingMinutes));
        // The schedule's end stops capture by plan: said as schedule-ended, never as a stop nobody asked for.
        connect(&mEngine.scheduleGate(), &ScheduleGate::ended, this, [this](const QString& why) {
            mAlertWatch->stopAsked();
            mAlerts->raise(AlertKind::ScheduleEnded, why);
        });
        mAlerts->startChecks();
    }
}

void HeadlessRunner::stopOnSignals() {
    if (gSignalPipe[0] < 0 && ::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning("cannot watch for SIGINT and SIGTERM: %s", strerror(errno));
        return;
    }
    auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        while (::read(gSignalPipe[0], bytes, sizeof bytes) > 0) {
        }
        stop();
    });
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

QStringList HeadlessRunner::captureImpossibleReasons() const {
    PreferencesController& prefs = mEngine.prefs();
    QStringList reasons;
    // The camera is looked for by name here rather than chosen in a list: its own two lines, then the checks the
    // preferences window runs, over the stored settings.
    PreferencesFormValues form = prefs.storedFormValues();
    const QString cameraName = prefs.cameraName();
    if (!form.camera && !HasControlCharacter(cameraName))
        reasons << (cameraName.isEmpty() ? QStringLiteral("No camera is chosen.")
                                         : QStringLiteral("The camera \"%1\" is not connected.").arg(cameraName));
    form.camera = PreferencesFormValues::Camera{prefs.cameraObjHandle(), cameraName};
    prefs.validateCaptureFormValues(form, reasons);
    reasons << mEngine.scheduleGate().errors();
    if (mOptions.upload) {
        form.secretKey = prefs.amazonS3SecretKey();
        prefs.validateAmazonS3PrefForBucket(form.bucket, form.remotePath, form.sharedKey, form.secretKey, reasons);
        prefs.validateAmazonS3Service(form.service.endpoint, form.service.region, reasons);
    }
    return reasons;
}

int HeadlessRunner::run() {
    mEngine.start();
    const std::shared_ptr<DSLRCommandLineController>& camera = mEngine.cameraClient();
    const bool listing =
        camera && !mEngine.prefs().cameraName().isEmpty() &&
        camera->getCameraListWithTimeOut(kCameraListTimeOut, std::make_shared<CameraListDelegate>(this), nullptr);
    if (!listing)
        QMetaObject::invokeMethod(
            this, [this] { startCapture(); }, Qt::QueuedConnection);
    if (!mbFinished)
        QCoreApplication::exec();
    return mExitCode;
}

void HeadlessRunner::startCapture() {
    if (mbFinished)
        return;
    if (mbStopAsked) {
        finish(0);
        return;
    }
    const QStringList reasons = captureImpossibleReasons();
    if (!reasons.isEmpty()) {
        for (const QString& reason : reasons)
            std::fprintf(stderr, "Zembrak: capture is not possible with the settings in %s: %s\n",
                         qUtf8Printable(mSettingsPath), qUtf8Printable(reason));
        finish(2);
        return;
    }
    // A schedule that has ended leaves nothing to capture; one whose window comes later is waited for.
    const ScheduleGate& gate = mEngine.scheduleGate();
    if (const Schedule::Ended end = gate.endedAt(gate.now()); end != Schedule::Ended::No) {
        std::fprintf(stderr, "Zembrak: nothing to capture: %s\n", qUtf8Printable(Schedule::EndedText(end)));
        finish(0);
        return;
    }
    // A run an earlier app left under way goes on, uploading as it was, when the settings ask for it.
    const std::optional<RunMarkValue>& interrupted = mEngine.runMark().interrupted();
    const bool resume =
        interrupted && mEngine.prefs().store().value(QLatin1String(prefkeys::kResumeInterruptedRun), false).toBool();
    if (resume)
        mEngine.log().writeToLogString(QStringLiteral("Resuming the interrupted time-lapse"), false);
    if (mOptions.upload || (resume && interrupted->uploading)) {
        mEngine.queue().setShouldUploadPic(true);
        if (!mEngine.queue().onUploadButton())
            qWarning("uploading stays off");
    }
    mbStarted = true;
    mEngine.cycle().onStartStopButton();
    mService.followStatistics(mEngine.statistics(),
                              [this] { return CaptureStateText(mEngine.cycle().captureState()); });
    mService.ready();
}

void HeadlessRunner::stop() {
    if (mbFinished)
        return;
    const bool firstAsk = !mbStopAsked;
    mbStopAsked = true;
    if (mAlertWatch)
        mAlertWatch->stopAsked();
    if (firstAsk)
        mService.stopping();
    if (!mbStarted)
        return; // the camera list is still on its way; capture does not start
    const int32_t state = mEngine.cycle().captureState();
    if (state == capturestate::Stopped) {
        if (!mEngine.leftovers().isFetching())
            finish(0);
        return;
    }
    if (firstAsk)
        qInfo("stop asked: capture ends once the picture on its way is saved");
    // The start/stop button in WaitingForTimer, TakingPic and SavingPic; in TakingPicStopping and
    // SavingPicStopping a stop is already pending, and pressing again would withdraw it.
    if (state == capturestate::WaitingForTimer || state == capturestate::TakingPic || state == capturestate::SavingPic)
        mEngine.cycle().onStartStopButton();
}

void HeadlessRunner::finish(int exitCode) {
    if (mbFinished)
        return;
    mbFinished = true;
    mExitCode = exitCode;
    if (mAlerts && mAlerts->isDelivering()) {
        // The last notices (a schedule that has ended, a camera lost just before) go out before the program
        // ends, each within its sink's time-out.
        connect(mAlerts.get(), &RigAlerts::idle, this, [exitCode] { QCoreApplication::exit(exitCode); });
        return;
    }
    QCoreApplication::exit(exitCode);
}

} // namespace zembrak
