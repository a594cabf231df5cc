// The main window without a display: the capture cycle's state machine, picture naming, the activity log, the
// alerts and the closing rules, and the pausable timers.
//
// Each case builds a Rig: its own settings file, save folder and credential store in a temporary folder, a
// stand-in camera tool (a shell script that records its arguments and answers from files), and a camera tool
// client whose runner hands its deliveries to a queue the test releases. Tool runs are real processes; the test
// decides when their results arrive. Timers are ticked with PausableTimer::trigger(), alerts answered by a
// windowtest::ScriptedAlerts.

#include "Alerts.h"
#include "CredentialStore.h"
#include "MyController.h"
#include "PausableTimer.h"
#include "PictureView.h"
#include "PreferencesController.h"
#include "ScriptedAlerts.h"
#include "TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLoggingCategory>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSettings>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimeZone>

#include <condition_variable>
#include <csignal>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace zembrak;
using testsupport::TempDir;

namespace {

// ---------------------------------------------------------------------------------------------------------------
// Seams

// The runner's way back to the main thread, held until the test releases it.
class HeldPoster final : public MainThreadPoster {
public:
    void post(std::function<void()> call) override {
        std::lock_guard<std::mutex> lock(mMutex);
        mCalls.push_back(std::move(call));
        mCond.notify_all();
    }
    // Waits until at least `n` deliveries are held.
    bool waitFor(size_t n, int ms = 10000) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mCond.wait_for(lock, std::chrono::milliseconds(ms), [&] { return mCalls.size() >= n; });
    }
    size_t held() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mCalls.size();
    }
    // Delivers the oldest held result, waiting for it first.
    bool deliverNext() {
        if (!waitFor(1))
            return false;
        std::function<void()> call;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            call = std::move(mCalls.front());
            mCalls.pop_front();
        }
        call();
        return true;
    }

private:
    std::mutex mMutex;
    std::condition_variable mCond;
    std::deque<std::function<void()>> mCalls;
};

class MemoryCredentials final : public CredentialStore {
public:
    CredentialStatus lookup(QString& outSecret, QString&) override {
        if (!mSecret)
            return CredentialStatus::NotFound;
        outSecret = *mSecret;
        return CredentialStatus::Ok;
    }
    CredentialStatus store(const QString& secret, QString&) override {
        mSecret = secret;
        return CredentialStatus::Ok;
    }
    CredentialStatus remove(QString&) override {
        mSecret.reset();
        return CredentialStatus::Ok;
    }

private:
    std::optional<QString> mSecret;
};

// A stand-in for shutter_agent: records each argument list as one line of calls.log, prints <kind>.out to
// standard output and <kind>.err to standard error, and exits with <kind>.rc (0 when absent). A download copies
// picture.jpg to both destination paths.
class FakeCameraTool {
public:
    explicit FakeCameraTool(const std::string& folder) : mFolder(folder) {
        mPath = mFolder + "/shutter_agent";
        testsupport::WriteFile(mPath, "#!/bin/sh\n"
                                      "d='" +
                                          mFolder +
                                          "'\n"
                                          "echo \"$*\" >> \"$d/calls.log\"\n"
                                          "case \"$1\" in\n"
                                          "  --take-picture) k=take ;;\n"
                                          "  --download-image) k=download\n"
                                          "     if [ -f \"$d/picture.jpg\" ]; then cp \"$d/picture.jpg\" \"$4\"; cp "
                                          "\"$d/picture.jpg\" \"$6\"; fi ;;\n"
                                          "  --camera-list) k=list ;;\n"
                                          "  *) k=other ;;\n"
                                          "esac\n"
                                          "[ -f \"$d/$k.out\" ] && cat \"$d/$k.out\"\n"
                                          "[ -f \"$d/$k.err\" ] && cat \"$d/$k.err\" >&2\n"
                                          "if [ -f \"$d/$k.rc\" ]; then exit \"$(cat \"$d/$k.rc\")\"; fi\n"
                                          "exit 0\n");
        chmod(mPath.c_str(), 0755);
    }
    QString path() const { return QString::fromStdString(mPath); }
    void answer(const std::string& kind, const std::string& out, const std::string& err = "", int rc = 0) {
        testsupport::WriteFile(mFolder + "/" + kind + ".out", out);
        testsupport::WriteFile(mFolder + "/" + kind + ".err", err);
        testsupport::WriteFile(mFolder + "/" + kind + ".rc", std::to_string(rc));
    }
    QStringList calls() const {
        const std::string log = mFolder + "/calls.log";
        if (!testsupport::FileExists(log))
            return {};
        return QString::fromStdString(testsupport::ReadFile(log)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    QStringList callsOf(const QString& command) const {
        QStringList out;
        for (const QString& call : calls())
            if (call.startsWith(command))
                out << call;
        return out;
    }
    // The tool disappears: every later start fails.
    void remove() { ::rename(mPath.c_str(), (mPath + ".gone").c_str()); }
    void restore() { ::rename((mPath + ".gone").c_str(), mPath.c_str()); }

private:
    std::string mFolder;
    std::string mPath;
};

const char* const kTakeJSon = R"({"icao":7001,"ifil":"IMG_0001.JPG","0100":6000,"0101":4000,)"
                              R"("9003":"2010:01:22 09:12:23","isiz":8300000})";

std::string TakeJSonWithDate(const std::string& dateJSon) {
    return R"({"icao":7001,"ifil":"IMG_0001.JPG","0100":6000,"0101":4000,"9003":)" + dateJSon + R"(,"isiz":8300000})";
}

// ---------------------------------------------------------------------------------------------------------------
// The rig

struct RigOptions {
    uint32_t camera = 42;
    double interval = 60.0;
    QString imagePat = QStringLiteral("%i_%d.%e");
    QString thumPat = QStringLiteral("%i_%d.%e");
    bool saveDirTrailingSlash = false;
    // The built camera tool on a simulated camera in the rig's folder, its results delivered by the Qt loop.
    bool realCameraTool = false;
};

class Rig {
public:
    explicit Rig(const RigOptions& options = {})
        : settings(QString::fromStdString(dir / "Zembrak.ini"), QSettings::IniFormat), tool(dir.path()),
          saveDir(QString::fromStdString(dir / "pictures")) {
        QDir().mkpath(saveDir);
        settings.setValue(prefkeys::kCameraObjHandle, int32_t(options.camera));
        settings.setValue(prefkeys::kCameraName, QStringLiteral("Cam A"));
        settings.setValue(prefkeys::kCameraShownName, QStringLiteral("Cam A"));
        settings.setValue(prefkeys::kSaveDir, options.saveDirTrailingSlash ? saveDir + "/" : saveDir);
        settings.setValue(prefkeys::kImageNamePat, options.imagePat);
        settings.setValue(prefkeys::kThumNamePat, options.thumPat);
        settings.setValue(prefkeys::kPictInterval, options.interval);
        settings.setValue(prefkeys::kFirstRun, 1);
        settings.sync();

        QImage picture(60, 40, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        picture.save(QString::fromStdString(dir / "picture.jpg"), "JPEG");

        MyControllerSeams seams{settings, credentials, modal, alerts, [this] { ++quits; }, {}, {}};
        if (options.realCameraTool) {
            seams.makeCameraClient = [] {
                return std::make_shared<DSLRCommandLineController>(QStringLiteral(SHUTTER_AGENT_PATH),
                                                                   std::make_shared<CommandLineController>());
            };
        } else {
            seams.makeCameraClient = [this] {
                cameraClient = std::make_shared<DSLRCommandLineController>(
                    tool.path(), std::make_shared<CommandLineController>(cameraPoster));
                return cameraClient;
            };
        }
        seams.makeUploadClient = [this] {
            return std::make_shared<AmazonS3UploadCommandLineController>(
                QString(), std::make_shared<CommandLineController>(uploadPoster));
        };
        controller = std::make_unique<MyController>(std::move(seams));
        controller->loadMainWindow();
    }
    // Results still held are delivered once the controller has gone: the client then lets go of its request
    // records, and the controller's part is dropped, as in an app that quits with runs outstanding.
    ~Rig() {
        controller.reset();
        if (cameraClient) {
            for (int i = 0; i < 1000 && cameraClient->isCommandInProgress(); ++i)
                QTest::qSleep(10);
            while (cameraPoster->held() > 0)
                cameraPoster->deliverNext();
        }
        cameraClient.reset();
    }

    MyController& c() { return *controller; }
    int32_t state() { return controller->captureState(); }
    template <typename T> T* widget(const char* name) {
        return controller->mainWindow()->findChild<T*>(QString::fromLatin1(name));
    }
    QString status() { return widget<QLabel>("mStartStopLabel")->text(); }
    QString buttonTitle() { return widget<QPushButton>("mStartStopButton")->text(); }
    void pressStartStop() { widget<QPushButton>("mStartStopButton")->click(); }
    void tick() {
        QVERIFY(controller->captureTimer());
        controller->captureTimer()->trigger();
    }
    void setUpload(bool on) { widget<QAbstractButton>("mUploadButton")->setChecked(on); }
    QString log() { return widget<QTextEdit>("mLogScrollView")->toPlainText(); }
    // The camera tool runs started so far have all ended and their results are held.
    bool runsEnded(size_t n) { return cameraPoster->waitFor(n); }

    // Drives the cycle into `target` through the real paths: the button, a tick, the take's result.
    void driveTo(int32_t target) {
        using namespace capturestate;
        if (target == Stopped)
            return;
        pressStartStop();
        if (target == WaitingForTimer)
            return;
        tick();
        if (target == TakingPicStopping)
            pressStartStop();
        if (target == TakingPic || target == TakingPicStopping)
            return;
        cameraPoster->deliverNext(); // the take's result starts the download
        if (target == SavingPicStopping)
            pressStartStop();
    }

    TempDir dir{"zembrak-appui"};
    QSettings settings;
    MemoryCredentials credentials;
    ModalRunState modal;
    windowtest::ScriptedAlerts alerts;
    std::shared_ptr<HeldPoster> cameraPoster = std::make_shared<HeldPoster>();
    std::shared_ptr<HeldPoster> uploadPoster = std::make_shared<HeldPoster>();
    std::shared_ptr<DSLRCommandLineController> cameraClient;
    FakeCameraTool tool;
    QString saveDir;
    int quits = 0;
    std::unique_ptr<MyController> controller;
};

// Runs the event loop until `done` holds, for at most `ms`.
template <typename Pred> bool SpinUntil(Pred done, int ms = 30000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

const char* const kLooks[6][2] = {
    {"", "START"},
    {"Waiting for timer...", "STOP"},
    {"Taking pic...", "STOP"},
    {"Taking pic...", "Stopping ..."},
    {"Saving pic...", "STOP"},
    {"Saving pic...", "Stopping ..."},
};

} // namespace

class AppUiTest : public QObject {
    Q_OBJECT

private slots:
    void stateTable_data();
    void stateTable();
    void stopDuringTakeStillSavesThePicture();
    void stopTwiceDuringTakeGoesOn();
    void ticksOutsideWaitingAreDropped();
    void firstTickComesAtOnce();
    void aPictureFromTheSimulatedCamera();
    void invalidSettingsWarning_data();
    void invalidSettingsWarning();
    void failedTakeRescansOnceAndUsesTheNewHandle();
    void takeOutcomesAreLogged_data();
    void takeOutcomesAreLogged();
    void savedPictureIsShownWithItsCaption();
    void savedPictureGoesToTheUploadQueueAtOnce();
    void closingThePreferencesRenewsTheInterval();
    void internalErrorsStop_data();
    void internalErrorsStop();
    void closeWindow_data();
    void closeWindow();
    void closeQuestionActsOnTheStateWhenAnswered();
    void onlyTheMainWindowEndsTheApp();

    void pictPath_data();
    void pictPath();
    void unusableDatesNeverLeaveTheFolder_data();
    void unusableDatesNeverLeaveTheFolder();
    void uploadFolder();

    void logEntryFormat();
    void logDateOffsets_data();
    void logDateOffsets();
    void errorsOnlyFilter();
    void logScrollsToTheNewEntry();
    void logKeepsTheNewestEntries();
    void settingsLabels();
    void labelsShowTheirTextAsItIs();
    void messageBoxAlertHoldsTheTimers();

    void pausableTimerHoldsDuringModalRuns();
    void aModalWindowWithoutScopeHoldsTheTimers();
    void repeatingTimerKeepsItsGrid();
    void longIntervalsAreKept_data();
    void longIntervalsAreKept();
    void delayedCallGoesWithItsContext();
};

// ---------------------------------------------------------------------------------------------------------------
// The capture cycle

// Every cell of the machine: from each state, each event, with the request it must start, or the start failing.
void AppUiTest::stateTable_data() {
    QTest::addColumn<int>("from");
    QTest::addColumn<QString>("event"); // button, tick, done, failed
    QTest::addColumn<bool>("toolGone"); // the camera tool cannot be started when the event comes
    QTest::addColumn<int>("to");
    QTest::addColumn<bool>("timerAfter");
    QTest::addColumn<QString>("started"); // the camera tool command the event starts, or ""
    QTest::addColumn<QString>("logged");  // a text the log must show afterwards, or ""

    QTest::newRow("0 button: start") << 0 << "button" << false << 1 << true << ""
                                     << "";
    QTest::newRow("0 timer") << 0 << "tick" << false << 0 << false << ""
                             << "";
    QTest::newRow("0 timer error") << 0 << "failed" << false << 0 << false << ""
                                   << "";
    QTest::newRow("1 button: stop") << 1 << "button" << false << 0 << false << ""
                                    << "";
    QTest::newRow("1 tick: take") << 1 << "tick" << false << 2 << true << "--take-picture 42"
                                  << "";
    QTest::newRow("1 tick, take cannot start") << 1 << "tick" << true << 1 << true << ""
                                               << "Failed to start taking pic for camera Cam A";
    QTest::newRow("1 timer error") << 1 << "failed" << false << 1 << true << ""
                                   << "";
    QTest::newRow("2 button: stop pending") << 2 << "button" << false << 3 << true << ""
                                            << "";
    QTest::newRow("2 take done: download") << 2 << "done" << false << 4 << true << "--download-image 7001"
                                           << "";
    QTest::newRow("2 take done, download cannot start")
        << 2 << "done" << true << 1 << true << ""
        << "Failed to begin downloading pic (%save%/pic_2010-01-22_09-12-23.jpg) for camera Cam A";
    QTest::newRow("2 take failed") << 2 << "failed" << false << 1 << true << "--camera-list"
                                   << "Take pic (Cam A) failed: no camera";
    QTest::newRow("3 button: stop withdrawn") << 3 << "button" << false << 2 << true << ""
                                              << "";
    QTest::newRow("3 take done: download") << 3 << "done" << false << 5 << true << "--download-image 7001"
                                           << "";
    QTest::newRow("3 take done, download cannot start")
        << 3 << "done" << true << 0 << true << ""
        << "Failed to begin downloading pic (%save%/pic_2010-01-22_09-12-23.jpg) for camera Cam A";
    QTest::newRow("3 take failed: stopped") << 3 << "failed" << false << 0 << false << "--camera-list"
                                            << "Take pic (Cam A) failed: no camera";
    QTest::newRow("4 button: stop pending") << 4 << "button" << false << 5 << true << ""
                                            << "";
    QTest::newRow("4 download done") << 4 << "done" << false << 1 << true << ""
                                     << "Saved pic_2010-01-22_09-12-23.jpg AND thum_2010-01-22_09-12-23.jpg";
    QTest::newRow("4 download failed") << 4 << "failed" << false << 1 << true << ""
                                       << "Save pic (%save%/pic_2010-01-22_09-12-23.jpg) failed: no camera";
    QTest::newRow("5 button: stop withdrawn") << 5 << "button" << false << 4 << true << ""
                                              << "";
    QTest::newRow("5 download done: stopped") << 5 << "done" << false << 0 << false << ""
                                              << "Saved pic_2010-01-22_09-12-23.jpg AND thum_2010-01-22_09-12-23.jpg";
    QTest::newRow("5 download failed: stopped") << 5 << "failed" << false << 0 << false << ""
                                                << "Save pic (%save%/pic_2010-01-22_09-12-23.jpg) failed: no camera";
}

void AppUiTest::stateTable() {
    QFETCH(int, from);
    QFETCH(QString, event);
    QFETCH(bool, toolGone);
    QFETCH(int, to);
    QFETCH(bool, timerAfter);
    QFETCH(QString, started);
    QFETCH(QString, logged);

    Rig rig;
    const bool failing = event == "failed";
    const bool takeFails = failing && from <= 3;
    rig.tool.answer("take", takeFails ? "" : kTakeJSon, takeFails ? "no camera" : "", takeFails ? 255 : 0);
    rig.tool.answer("download", "", failing ? "no camera" : "", failing ? 255 : 0);
    rig.tool.answer("list", "[]");
    rig.driveTo(from);
    QCOMPARE(rig.state(), from);
    QCOMPARE(rig.status(), QString::fromLatin1(kLooks[from][0]));
    QCOMPARE(rig.buttonTitle(), QString::fromLatin1(kLooks[from][1]));
    QVERIFY(rig.runsEnded(from >= 2 ? 1 : 0));
    const int callsBefore = int(rig.tool.calls().size());
    const size_t heldBefore = rig.cameraPoster->held();

    if (toolGone)
        rig.tool.remove();
    if (event == "button") {
        rig.pressStartStop();
    } else if (from <= 1) {
        // No request is outstanding in 0 and 1: a timer event is a tick, or the machine's own error event.
        if (event == "tick" && rig.c().captureTimer())
            rig.tick();
        else
            rig.c().transitionRunWithTransition(captureevent::Timer, nullptr, failing);
    } else {
        QVERIFY(rig.cameraPoster->deliverNext());
    }

    QCOMPARE(rig.state(), to);
    QCOMPARE(rig.status(), QString::fromLatin1(kLooks[to][0]));
    QCOMPARE(rig.buttonTitle(), QString::fromLatin1(kLooks[to][1]));
    QCOMPARE(rig.c().captureTimer() != nullptr, timerAfter);
    if (from == 0 && event == "button")
        QCOMPARE(rig.c().captureTimer()->nextFireIn().count(), 0);

    // Exactly the one request the cell starts, no other.
    const size_t startedRuns = started.isEmpty() ? 0 : 1;
    QVERIFY(rig.runsEnded(heldBefore - (from >= 2 && event != "button" ? 1 : 0) + startedRuns));
    const QStringList newCalls = rig.tool.calls().mid(callsBefore);
    if (started.isEmpty()) {
        QVERIFY2(newCalls.isEmpty(), qPrintable(newCalls.join(" | ")));
    } else {
        QCOMPARE(newCalls.size(), 1);
        QVERIFY2(newCalls[0].startsWith(started), qPrintable(newCalls[0]));
    }
    if (!logged.isEmpty())
        QVERIFY2(rig.log().contains(QString(logged).replace("%save%", rig.saveDir)), qPrintable(rig.log()));
    QCOMPARE(rig.c().pendingCameraRequests().size(), size_t(to >= 2 ? 1 : 0));
    // Only a picture that was saved is shown; a failed save (the delete from the camera failing after both
    // files were written, say) is not.
    const bool saved = (from == 4 || from == 5) && event == "done";
    QCOMPARE(rig.widget<PictureView>("mImageView")->picturePath().isEmpty(), !saved);
}

void AppUiTest::stopDuringTakeStillSavesThePicture() {
    Rig rig;
    rig.tool.answer("take", kTakeJSon);
    rig.driveTo(capturestate::TakingPic);
    rig.pressStartStop();
    QCOMPARE(rig.status(), QStringLiteral("Taking pic..."));
    QCOMPARE(rig.buttonTitle(), QStringLiteral("Stopping ..."));

    QVERIFY(rig.cameraPoster->deliverNext());
    QCOMPARE(rig.state(), capturestate::SavingPicStopping);
    QCOMPARE(rig.status(), QStringLiteral("Saving pic..."));
    QCOMPARE(rig.buttonTitle(), QStringLiteral("Stopping ..."));
    QVERIFY(rig.runsEnded(1));
    // The download deletes the picture from the camera, also when it fails.
    const QStringList downloads = rig.tool.callsOf("--download-image");
    QCOMPARE(downloads.size(), 1);
    QVERIFY(downloads[0].endsWith(" --thum-percent 0.100000 --delete-image --force-delete"));

    QVERIFY(rig.cameraPoster->deliverNext());
    QCOMPARE(rig.state(), capturestate::Stopped);
    QCOMPARE(rig.buttonTitle(), QStringLiteral("START"));
    QVERIFY(!rig.c().captureTimer());
    QCOMPARE(rig.widget<PictureView>("mImageView")->picturePath(), rig.saveDir + "/pic_2010-01-22_09-12-23.jpg");
    QCOMPARE(rig.tool.callsOf("--take-picture").size(), 1);
}

void AppUiTest::stopTwiceDuringTakeGoesOn() {
    Rig rig;
    rig.tool.answer("take", kTakeJSon);
    rig.driveTo(capturestate::TakingPic);
    rig.pressStartStop();
    rig.pressStartStop();
    QCOMPARE(rig.state(), capturestate::TakingPic);
    QCOMPARE(rig.buttonTitle(), QStringLiteral("STOP"));
    QVERIFY(rig.cameraPoster->deliverNext());
    QVERIFY(rig.cameraPoster->deliverNext());
    QCOMPARE(rig.state(), capturestate::WaitingForTimer);
    QVERIFY(rig.c().captureTimer());
}

// A tick during a take or a save is lost; after the save, one tick gives one picture.
void AppUiTest::ticksOutsideWaitingAreDropped() {
    Rig rig;
    rig.tool.answer("take", kTakeJSon);
    rig.driveTo(capturestate::TakingPic);
    for (int i = 0; i < 5; ++i)
        rig.tick();
    QVERIFY(rig.cameraPoster->deliverNext());
    QCOMPARE(rig.state(), capturestate::SavingPic);
    for (int i = 0; i < 5; ++i)
        rig.tick();
    QVERIFY(rig.cameraPoster->deliverNext());
    QCOMPARE(rig.state(), capturestate::WaitingForTimer);
    QCOMPARE(rig.tool.callsOf("--take-picture").size(), 1);
    QCOMPARE(rig.tool.callsOf("--download-image").size(), 1);

    rig.tick();
    rig.tick();
    QCOMPARE(rig.state(), capturestate::TakingPic);
    QVERIFY(rig.runsEnded(1));
    QCOMPARE(rig.tool.callsOf("--take-picture").size(), 2);
}

void AppUiTest::firstTickComesAtOnce() {
    Rig rig(RigOptions{.interval = 3600});
    rig.tool.answer("take", kTakeJSon);
    rig.pressStartStop();
    QCOMPARE(rig.status(), QStringLiteral("Waiting for timer..."));
    QCOMPARE(rig.c().captureTimer()->interval(), 3600.0);
    // On the next turn of the main loop, not an hour later.
    QTRY_COMPARE_WITH_TIMEOUT(rig.state(), capturestate::TakingPic, 30000);
    QVERIFY(rig.runsEnded(1));
    QCOMPARE(rig.tool.callsOf("--take-picture"), QStringList{"--take-picture 42"});
    // Later ticks come one interval apart.
    QVERIFY(rig.c().captureTimer()->nextFireIn() > std::chrono::minutes(59));
}

// The road of one picture with the real camera tool: the camera found by name, a take, a download, the files
// on disk, the picture shown.
void AppUiTest::aPictureFromTheSimulatedCamera() {
    TempDir camera("zembrak-appui-camera");
    const QByteArray oldSimulator = qgetenv("SHUTTER_AGENT_SIMULATOR");
    const QByteArray oldState = qgetenv("XDG_STATE_HOME");
    qputenv("SHUTTER_AGENT_SIMULATOR", QByteArray::fromStdString(camera / "cam"));
    qputenv("XDG_STATE_HOME", QByteArray::fromStdString(camera / "state"));
    QDir().mkpath(QString::fromStdString(camera / "cam"));
    testsupport::WriteFile(camera / "cam/config", "width = 300\nheight = 200\n");
    {
        Rig rig(RigOptions{.camera = 0, .realCameraTool = true});
        rig.settings.setValue(prefkeys::kCameraName, QStringLiteral("Zembrak Simulated Camera"));
        rig.settings.setValue(prefkeys::kCameraShownName, QStringLiteral("Zembrak Simulated Camera"));
        rig.c().updateUIFromPreferences();
        rig.c().prefController()->onReScanCameras(nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(rig.c().prefController()->cameraObjHandle() != 0, 30000);

        rig.pressStartStop();
        QCOMPARE(rig.alerts.asked.size(), size_t(0));
        QTRY_VERIFY_WITH_TIMEOUT(rig.log().contains("Saved "), 30000);
        QVERIFY2(!rig.log().contains("failed"), qPrintable(rig.log()));
        rig.pressStartStop();
        QTRY_COMPARE_WITH_TIMEOUT(rig.state(), capturestate::Stopped, 30000);

        const QStringList pictures = QDir(rig.saveDir).entryList({"pic_*.jpg"}, QDir::Files);
        const QStringList thumbnails = QDir(rig.saveDir).entryList({"thum_*.jpg"}, QDir::Files);
        QVERIFY2(!pictures.isEmpty() && pictures.size() == thumbnails.size(), qPrintable(pictures.join(",")));
        QCOMPARE(QImage(rig.saveDir + "/" + pictures[0]).size(), QSize(300, 200));
        QCOMPARE(QImage(rig.saveDir + "/" + thumbnails[0]).size(), QSize(30, 20));
        auto* view = rig.widget<PictureView>("mImageView");
        QVERIFY(view->hasPicture());
        QVERIFY(rig.widget<QLabel>("mImageViewLabel")->text().contains("Width: 300 x Height:200 \nBytes:"));
        // Waiting for the last results is over: nothing is left running.
        QTRY_VERIFY_WITH_TIMEOUT(!rig.c().dslrCmdController()->isCommandInProgress(), 30000);
        QTest::qWait(20);
    }
    qputenv("SHUTTER_AGENT_SIMULATOR", oldSimulator);
    qputenv("XDG_STATE_HOME", oldState);
    if (oldSimulator.isEmpty())
        qunsetenv("SHUTTER_AGENT_SIMULATOR");
    if (oldState.isEmpty())
        qunsetenv("XDG_STATE_HOME");
}

void AppUiTest::invalidSettingsWarning_data() {
    QTest::addColumn<bool>("answerOk");
    QTest::addColumn<int>("state");
    QTest::newRow("Cancel stays stopped") << false << 0;
    QTest::newRow("OK starts anyway") << true << 1;
}

void AppUiTest::invalidSettingsWarning() {
    QFETCH(bool, answerOk);
    QFETCH(int, state);
    Rig rig(RigOptions{.camera = 0});
    rig.alerts.answers = {answerOk};
    rig.pressStartStop();
    QCOMPARE(rig.alerts.asked.size(), size_t(1));
    const windowtest::AlertRecord& call = rig.alerts.asked[0];
    QVERIFY(call.okCancel);
    QCOMPARE(call.title, QStringLiteral("Zembrak:  Warning"));
    QCOMPARE(call.message, QStringLiteral("Capture settings are invalid."));
    QCOMPARE(call.info, QStringLiteral("Please use the 'Preferences' menu to review your settings.  Picture capture "
                                       "will not be possible until errors in preferences are corrected."));
    QCOMPARE(rig.state(), state);
    QCOMPARE(rig.buttonTitle(), QString::fromLatin1(kLooks[state][1]));
    QCOMPARE(rig.c().captureTimer() != nullptr, answerOk);

    // Stopping again never asks.
    if (answerOk) {
        rig.pressStartStop();
        QCOMPARE(rig.alerts.asked.size(), size_t(1));
        QCOMPARE(rig.state(), capturestate::Stopped);
    }
}

void AppUiTest::failedTakeRescansOnceAndUsesTheNewHandle() {
    Rig rig;
    rig.tool.answer("take", "", "Could not claim the USB device", 255);
    rig.tool.answer("list", R"([{"icao":99,"ifil":"Other"},{"icao":43,"ifil":"Cam A"}])");
    rig.driveTo(capturestate::TakingPic);
    QVERIFY(rig.cameraPoster->deliverNext());
    QCOMPARE(rig.state(), capturestate::WaitingForTimer);
    QVERIFY(rig.log().contains("Take pic (Cam A) failed: Could not claim the USB device"));
    QVERIFY(rig.runsEnded(1));
    QCOMPARE(rig.tool.callsOf("--camera-list").size(), 1);

    // The list arrives: the camera of the chosen name is found under its new handle, used from the next take.
    QVERIFY(rig.cameraPoster->deliverNext());
    QCOMPARE(rig.c().prefController()->cameraObjHandle(), 43u);
    rig.tool.answer("take", kTakeJSon);
    rig.tick();
    QVERIFY(rig.runsEnded(1));
    QCOMPARE(rig.tool.callsOf("--take-picture"), (QStringList{"--take-picture 42", "--take-picture 43"}));
    QCOMPARE(rig.tool.callsOf("--camera-list").size(), 1);
}

// What the log says for each way a take can end, and whether the picture is then downloaded.
void AppUiTest::takeOutcomesAreLogged_data() {
    QTest::addColumn<QString>("takeOut");
    QTest::addColumn<int>("rc");
    QTest::addColumn<bool>("timedOut");
    QTest::addColumn<QString>("logged");
    QTest::addColumn<bool>("downloaded");

    QTest::newRow("success") << QString(kTakeJSon) << 0 << false << "" << true;
    QTest::newRow("timed out, even with JSON")
        << QString(kTakeJSon) << 0 << true << "Take pic (Cam A) failed: Timed Out" << false;
    QTest::newRow("no date") << R"({"icao":7001,"0100":6000})" << 0 << false
                             << "Take pic (Cam A) failed: Error determining save path" << false;
    QTest::newRow("output is no JSON") << "garbage" << 0 << false
                                       << "Take pic (Cam A) failed: Error determining save path" << false;
    QTest::newRow("tool failed") << "" << 255 << false << "Take pic (Cam A) failed: camera said no" << false;
}

void AppUiTest::takeOutcomesAreLogged() {
    QFETCH(QString, takeOut);
    QFETCH(int, rc);
    QFETCH(bool, timedOut);
    QFETCH(QString, logged);
    QFETCH(bool, downloaded);

    Rig rig;
    rig.tool.answer("take", takeOut.toStdString(), rc ? "camera said no" : "", rc);
    rig.driveTo(capturestate::TakingPic);
    QVERIFY(rig.runsEnded(1));
    if (timedOut) {
        // The runner ended the tool at its time-out: the result says so, whatever the tool had written. (The
        // tool's own result stays held, and goes nowhere once the rig has gone.)
        const std::vector<MCDSLRCmdInfo*> pending = rig.c().pendingCameraRequests();
        QCOMPARE(pending.size(), size_t(1));
        rig.c().onCommandCompleteWithStdOutJSonObj(nullptr, QString(), 143, true, pending[0]);
    } else {
        QVERIFY(rig.cameraPoster->deliverNext());
    }
    QCOMPARE(rig.state(), downloaded ? capturestate::SavingPic : capturestate::WaitingForTimer);
    if (!logged.isEmpty()) {
        QVERIFY2(rig.log().contains(logged), qPrintable(rig.log()));
        QVERIFY(!rig.log().contains("Saved"));
    }
    QVERIFY(rig.runsEnded((timedOut ? 1 : 0) + (downloaded || rc || timedOut ? 1 : 0)));
    QCOMPARE(rig.tool.callsOf("--download-image").size(), downloaded ? 1 : 0);
    // Only a failed take asks for a rescan.
    QCOMPARE(rig.tool.callsOf("--camera-list").size(), rc || timedOut ? 1 : 0);
}

void AppUiTest::savedPictureIsShownWithItsCaption() {
    Rig rig;
    rig.tool.answer("take", kTakeJSon);
    rig.driveTo(capturestate::SavingPic);
    QVERIFY(rig.runsEnded(1));
    QCOMPARE(rig.tool.callsOf("--download-image"),
             QStringList{"--download-image 7001 --file-name " + rig.saveDir +
                         "/pic_2010-01-22_09-12-23.jpg --thum-file-name " + rig.saveDir +
                         "/thum_2010-01-22_09-12-23.jpg --thum-percent 0.100000 --delete-image --force-delete"});
    QVERIFY(rig.cameraPoster->deliverNext());

    QCOMPARE(rig.widget<QLabel>("mImageViewLabel")->text(),
             QStringLiteral("pic_2010-01-22_09-12-23.jpg \nWidth: 6000 x Height:4000 \nBytes:8300000 \n"
                            "Date:2010:01:22 09:12:23"));
    auto* view = rig.widget<PictureView>("mImageView");
    QCOMPARE(view->picturePath(), rig.saveDir + "/pic_2010-01-22_09-12-23.jpg");
    QVERIFY(view->hasPicture());
    QVERIFY(rig.log().contains("Saved pic_2010-01-22_09-12-23.jpg AND thum_2010-01-22_09-12-23.jpg \n"));
}

// With uploading on, both files land in the upload folder and the queue is asked at once, not at its next tick,
// also when the save ended a pending stop.
void AppUiTest::savedPictureGoesToTheUploadQueueAtOnce() {
    Rig rig;
    // The queue's own tick an hour away, however slow the machine: a look at the queue can only come from the save.
    rig.c().uploadTimer()->startRepeating(3600);
    rig.setUpload(true);
    rig.tool.answer("take", kTakeJSon);
    rig.driveTo(capturestate::SavingPicStopping);
    QVERIFY(rig.runsEnded(1));
    QVERIFY(rig.tool.callsOf("--download-image")[0].contains(" --file-name " + rig.saveDir +
                                                             "/zembrak_upload/pic_2010-01-22_09-12-23.jpg"));
    QVERIFY(rig.cameraPoster->deliverNext());
    QCOMPARE(rig.state(), capturestate::Stopped);
    QVERIFY(QFileInfo::exists(rig.saveDir + "/zembrak_upload/pic_2010-01-22_09-12-23.jpg"));
    // The rig's upload tool cannot be started, which the queue reports: proof that it looked at once.
    QVERIFY(!rig.log().contains("Unable to upload"));
    QVERIFY(SpinUntil(
        [&] { return rig.log().contains("Unable to upload to Amazon S3:  Error starting upload process."); }));
    QVERIFY(rig.c().uploadTimer()->nextFireIn() > std::chrono::minutes(59)); // the queue's own tick never came
}

void AppUiTest::closingThePreferencesRenewsTheInterval() {
    Rig rig;
    rig.pressStartStop();
    PausableTimer* before = rig.c().captureTimer();
    QVERIFY(before);
    rig.settings.setValue(prefkeys::kPictInterval, 5.0);
    QElapsedTimer sinceRenewal;
    sinceRenewal.start();
    rig.c().updateUIFromPreferences();
    QCOMPARE(rig.widget<QLabel>("mPicIntervalLabel")->text(), QStringLiteral("5.0"));
    QVERIFY(rig.c().captureTimer());
    QCOMPARE(rig.c().captureTimer()->interval(), 5.0);
    // The pending immediate tick is replaced: the next one comes one new interval later.
    // (Counted from the renewal, so that a slow machine's delay before this line is not mistaken for a short wait.)
    QVERIFY(rig.c().captureTimer()->nextFireIn().count() + sinceRenewal.elapsed() >= 4990);
    QCOMPARE(rig.state(), capturestate::WaitingForTimer);

    // Without a running capture, no timer appears.
    rig.pressStartStop();
    rig.c().updateUIFromPreferences();
    QVERIFY(!rig.c().captureTimer());
}

// Events that no input can make stop the app with the failed condition.
void AppUiTest::internalErrorsStop_data() {
    QTest::addColumn<int>("transition");
    QTest::addColumn<bool>("err");
    QTest::addColumn<QString>("condition");
    QTest::newRow("button with the error flag") << 0 << true << "(! bErr)";
    QTest::newRow("no such event") << 7 << false << "(transition == captureevent::Timer)";
}

void AppUiTest::internalErrorsStop() {
    QFETCH(int, transition);
    QFETCH(bool, err);
    QFETCH(QString, condition);
    Rig rig;
    int errPipe[2];
    QCOMPARE(pipe(errPipe), 0);
    const pid_t child = fork();
    if (child == 0) {
        // The app's own ways: Qt's default message handler and the default end for SIGABRT, not the test's.
        qInstallMessageHandler(nullptr);
        signal(SIGABRT, SIG_DFL);
        dup2(errPipe[1], STDERR_FILENO);
        rig.c().getNextCaptureState(transition, err);
        _exit(0);
    }
    close(errPipe[1]);
    QByteArray text;
    char buffer[4096];
    for (ssize_t n; (n = read(errPipe[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, n);
    close(errPipe[0]);
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT, qPrintable(QString::number(status)));
    QVERIFY2(text.contains("Assertion failed: " + condition.toUtf8()), text.constData());
}

void AppUiTest::closeWindow_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("answerOk");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<int>("stateAfter");

    QTest::newRow("0") << 0 << false << false << true << 0;
    QTest::newRow("1") << 1 << false << false << true << 1;
    for (int state = 2; state <= 5; ++state) {
        QTest::addRow("%d OK", state) << state << true << true << true << state;
        // Cancel is the start/stop button: a pending stop set in 2 and 4, withdrawn in 3 and 5.
        QTest::addRow("%d Cancel", state)
            << state << false << true << false << (state % 2 == 0 ? state + 1 : state - 1);
    }
}

void AppUiTest::closeWindow() {
    QFETCH(int, state);
    QFETCH(bool, answerOk);
    QFETCH(bool, asked);
    QFETCH(bool, closes);
    QFETCH(int, stateAfter);

    Rig rig;
    rig.tool.answer("take", kTakeJSon);
    rig.driveTo(state);
    rig.c().mainWindow()->show();
    rig.alerts.answers = {answerOk};
    QCOMPARE(rig.c().mainWindow()->close(), closes);
    QCOMPARE(rig.alerts.asked.size(), size_t(asked ? 1 : 0));
    if (asked) {
        QCOMPARE(rig.alerts.asked[0].title, QStringLiteral("Zembrak:  Confirm"));
        QCOMPARE(rig.alerts.asked[0].message, QStringLiteral("Continue with application exit?"));
        QCOMPARE(rig.alerts.asked[0].info, QStringLiteral("Photo capture in progress.  Exiting application may leave "
                                                          "photos undeleted on the device."));
    }
    QCOMPARE(rig.quits, closes ? 1 : 0);
    QCOMPARE(rig.c().mainWindow()->isVisible(), !closes);
    QCOMPARE(rig.state(), stateAfter);
}

// A result that arrives while the question is up changes the state; Cancel then acts on the new one.
void AppUiTest::closeQuestionActsOnTheStateWhenAnswered() {
    Rig rig;
    rig.tool.answer("take", kTakeJSon);
    rig.driveTo(capturestate::TakingPic);
    rig.c().mainWindow()->show();
    rig.alerts.answers = {false};
    rig.alerts.onAlert = [&] { rig.cameraPoster->deliverNext(); };
    QVERIFY(!rig.c().mainWindow()->close());
    // Taking (2) became saving (4) during the question; Cancel set the stop on the download.
    QCOMPARE(rig.state(), capturestate::SavingPicStopping);
    QCOMPARE(rig.quits, 0);
}

void AppUiTest::onlyTheMainWindowEndsTheApp() {
    Rig rig;
    QWidget other;
    rig.c().windowWillClose(&other);
    QCOMPARE(rig.quits, 0);
    rig.c().windowWillClose(rig.c().mainWindow());
    QCOMPARE(rig.quits, 1);
    // The menu's quit item goes the same way as the close box.
    rig.c().mainWindow()->show();
    rig.c().mainWindow()->findChild<QAction*>("mQuitMenuItem")->trigger();
    QCOMPARE(rig.quits, 2);
}

// ---------------------------------------------------------------------------------------------------------------
// Picture naming

void AppUiTest::pictPath_data() {
    QTest::addColumn<QString>("imagePat");
    QTest::addColumn<QString>("thumPat");
    QTest::addColumn<QString>("date");
    QTest::addColumn<bool>("upload");
    QTest::addColumn<bool>("trailingSlash");
    QTest::addColumn<QString>("pic"); // relative to the save folder
    QTest::addColumn<QString>("thum");

    const QString date = QStringLiteral("2010:01:22 09:12:23");
    QTest::newRow("default patterns") << "%i_%d.%e"
                                      << "%i_%d.%e" << date << false << false << "pic_2010-01-22_09-12-23.jpg"
                                      << "thum_2010-01-22_09-12-23.jpg";
    QTest::newRow("uploading: the upload folder")
        << "%i_%d.%e"
        << "%i_%d.%e" << date << true << false << "zembrak_upload/pic_2010-01-22_09-12-23.jpg"
        << "zembrak_upload/thum_2010-01-22_09-12-23.jpg";
    QTest::newRow("save folder given with a trailing slash")
        << "%i_%d.%e"
        << "%i_%d.%e" << date << false << true << "pic_2010-01-22_09-12-23.jpg"
        << "thum_2010-01-22_09-12-23.jpg";
    QTest::newRow("repeated markers") << "%d-%d.%e"
                                      << "%i%i_%d" << date << false << false
                                      << "2010-01-22_09-12-23-2010-01-22_09-12-23.jpg"
                                      << "thumthum_2010-01-22_09-12-23";
    QTest::newRow("no %e: no extension") << "%i_%d"
                                         << "%i_%d" << date << false << false << "pic_2010-01-22_09-12-23"
                                         << "thum_2010-01-22_09-12-23";
    QTest::newRow("no %d: the same name for every date") << "still.%e"
                                                         << "%i.%e"
                                                         << "1999:12:31 23:59:59" << false << false << "still.jpg"
                                                         << "thum.jpg";
    QTest::newRow("no %i in equal patterns: the same path")
        << "frame_%d.%e"
        << "frame_%d.%e" << date << false << false << "frame_2010-01-22_09-12-23.jpg"
        << "frame_2010-01-22_09-12-23.jpg";
    QTest::newRow("other % sequences stay") << "%x%i_%D%%d"
                                            << "%i" << date << false << false << "%xpic_%D%2010-01-22_09-12-23"
                                            << "thum";
    QTest::newRow("a date with every colon and space replaced") << "%d"
                                                                << "%i_%d"
                                                                << "a: b::c  d" << false << false << "a-_b--c__d"
                                                                << "thum_a-_b--c__d";
}

void AppUiTest::pictPath() {
    QFETCH(QString, imagePat);
    QFETCH(QString, thumPat);
    QFETCH(QString, date);
    QFETCH(bool, upload);
    QFETCH(bool, trailingSlash);
    QFETCH(QString, pic);
    QFETCH(QString, thum);

    Rig rig(RigOptions{.imagePat = imagePat, .thumPat = thumPat, .saveDirTrailingSlash = trailingSlash});
    rig.setUpload(upload);
    QString picPath = "untouched", thumPath = "untouched";
    nlohmann::ordered_json dict = {{"icao", 1}, {"9003", date.toStdString()}};
    QVERIFY(rig.c().getPictPath(picPath, thumPath, dict, "Cam A", 42));
    QCOMPARE(picPath, rig.saveDir + "/" + pic);
    QCOMPARE(thumPath, rig.saveDir + "/" + thum);
    QCOMPARE(QFileInfo(rig.saveDir + "/zembrak_upload").isDir(), upload);
    QVERIFY(!rig.log().contains("Error"));

    // Without a date there is no path, and nothing is logged here.
    dict.erase("9003");
    QVERIFY(!rig.c().getPictPath(picPath, thumPath, dict, "Cam A", 42));
    QCOMPARE(picPath, rig.saveDir + "/" + pic);
    QCOMPARE(rig.log(), QString());
}

// A camera's date that would put a file elsewhere, or onto the folder itself, gives no path: the take is
// reported as "Error determining save path", and nothing is downloaded.
void AppUiTest::unusableDatesNeverLeaveTheFolder_data() {
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QByteArray>("dateJSon");

    QTest::newRow("slash") << "%i_%d.%e" << QByteArray(R"("2010/01/22 09:12:23")");
    QTest::newRow("climbing out") << "%d" << QByteArray(R"("../../etc/cron.d/x")");
    QTest::newRow("NUL") << "%i_%d.%e" << QByteArray(R"("2010:01:22\u0000 09:12:23")");
    QTest::newRow("name is ..") << "%d" << QByteArray(R"("..")");
    QTest::newRow("name is .") << "%d" << QByteArray(R"(".")");
    QTest::newRow("empty name") << "%d" << QByteArray(R"("")");
    QTest::newRow("not a text") << "%i_%d.%e" << QByteArray("20100122");
}

void AppUiTest::unusableDatesNeverLeaveTheFolder() {
    QFETCH(QString, pattern);
    QFETCH(QByteArray, dateJSon);

    Rig rig(RigOptions{.imagePat = pattern});
    rig.tool.answer("take", TakeJSonWithDate(dateJSon.toStdString()));
    rig.driveTo(capturestate::TakingPic);
    QVERIFY(rig.cameraPoster->deliverNext());
    QCOMPARE(rig.state(), capturestate::WaitingForTimer);
    const QString log = rig.log();
    QVERIFY2(log.contains("cannot be used in a file name") || log.contains("is not a text"), qPrintable(log));
    QVERIFY(log.contains("Take pic (Cam A) failed: Error determining save path"));
    QVERIFY(!log.contains(QChar(0)));
    QCOMPARE(rig.tool.callsOf("--download-image").size(), 0);
    QCOMPARE(rig.c().pendingCameraRequests().size(), size_t(0));
}

void AppUiTest::uploadFolder() {
    const QString expectedName = QStringLiteral("zembrak_upload");
    {
        // Made when missing, found afterwards.
        Rig rig;
        QString dir;
        QVERIFY(rig.c().getUploadPendingDirectory(dir, "Cam A", 42));
        QCOMPARE(dir, rig.saveDir + "/" + expectedName);
        QVERIFY(QFileInfo(dir).isDir());
        QVERIFY(rig.c().getUploadPendingDirectory(dir, "Cam A", 42));
        QCOMPARE(rig.log(), QString());
    }
    {
        // A file holds the name: every picture fails, with both messages in order, and stays on the camera.
        Rig rig;
        testsupport::WriteFile((rig.saveDir + "/" + expectedName).toStdString(), "not a folder");
        QString dir;
        QVERIFY(!rig.c().getUploadPendingDirectory(dir, "Cam A", 42));
        QCOMPARE(dir, rig.saveDir + "/" + expectedName);
        rig.c().onClearLog(nullptr);

        rig.setUpload(true);
        rig.tool.answer("take", kTakeJSon);
        rig.driveTo(capturestate::TakingPic);
        QVERIFY(rig.cameraPoster->deliverNext());
        const QString log = rig.log();
        const qsizetype notDir = log.indexOf("Error: " + dir + " is not a directory.");
        const qsizetype savePath = log.indexOf("Take pic (Cam A) failed: Error determining save path");
        QVERIFY2(notDir >= 0 && savePath > notDir, qPrintable(log));
        QCOMPARE(rig.state(), capturestate::WaitingForTimer);
        QCOMPARE(rig.tool.callsOf("--download-image").size(), 0);
    }
    {
        // Only the last level is made: a missing save folder is an error.
        Rig rig;
        QDir(rig.saveDir).removeRecursively();
        QString dir;
        QVERIFY(!rig.c().getUploadPendingDirectory(dir, "Cam A", 42));
        QVERIFY(rig.log().contains("Error: could not create directory " + rig.saveDir + "/" + expectedName));
        QVERIFY(!QFileInfo::exists(rig.saveDir));
    }
}

// ---------------------------------------------------------------------------------------------------------------
// The activity log and the window

void AppUiTest::logEntryFormat() {
    Rig rig;
    rig.c().writeToLogString("first", false);
    rig.c().onClearLog(nullptr);
    QCOMPARE(rig.log(), QString());
    // A text is shown as it is, "%" sequences included.
    rig.c().writeToLogString("Saved %1 AND %2", true);
    static const QRegularExpression entry(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d{4}\] Saved %1 AND %2 \n\n$)");
    QVERIFY2(entry.match(rig.log()).hasMatch(), qPrintable(rig.log()));
    // Entries follow each other, each ending with a space and an empty line.
    rig.c().writeToLogString("second", false);
    static const QRegularExpression two(R"(^\[[^]]+\] Saved %1 AND %2 \n\n\[[^]]+\] second \n\n$)");
    QVERIFY2(two.match(rig.log()).hasMatch(), qPrintable(rig.log()));

    QTextCursor cursor(rig.widget<QTextEdit>("mLogScrollView")->document());
    cursor.setPosition(3);
    QCOMPARE(cursor.charFormat().font().family(), QStringLiteral("Arial"));
    QCOMPARE(cursor.charFormat().font().pointSize(), 10);
}

void AppUiTest::logDateOffsets_data() {
    QTest::addColumn<int>("offsetSeconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("UTC") << 0 << "2010-01-22 09:12:23 +0000";
    QTest::newRow("east, half hour") << 19800 << "2010-01-22 09:12:23 +0530";
    QTest::newRow("west, half hour") << -12600 << "2010-01-22 09:12:23 -0330";
    QTest::newRow("west, ten hours") << -36000 << "2010-01-22 09:12:23 -1000";
}

void AppUiTest::logDateOffsets() {
    QFETCH(int, offsetSeconds);
    QFETCH(QString, text);
    const QDateTime when(QDate(2010, 1, 22), QTime(9, 12, 23), QTimeZone(offsetSeconds));
    QCOMPARE(FormatLogDate(when), text);
}

void AppUiTest::errorsOnlyFilter() {
    Rig rig;
    auto* errorsOnly = rig.widget<QCheckBox>("mbErrorsOnlyButton");
    errorsOnly->setChecked(true);
    QVERIFY(rig.c().shouldLogWithIsErr(true));
    QVERIFY(!rig.c().shouldLogWithIsErr(false));
    rig.c().writeToLogString("Saved a.jpg AND b.jpg", false);
    rig.c().writeToLogString("Save pic (x) failed: y", true);
    errorsOnly->setChecked(false);
    rig.c().writeToLogString("later progress", false);
    const QString log = rig.log();
    QVERIFY(!log.contains("Saved a.jpg"));
    QVERIFY(log.contains("Save pic (x) failed: y"));
    QVERIFY(log.contains("later progress"));
}

void AppUiTest::logScrollsToTheNewEntry() {
    Rig rig;
    rig.c().mainWindow()->resize(900, 700);
    rig.c().mainWindow()->show();
    for (int i = 0; i < 200; ++i)
        rig.c().writeToLogString(QStringLiteral("entry %1").arg(i), false);
    QScrollBar* bar = rig.widget<QTextEdit>("mLogScrollView")->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    bar->setValue(0);
    rig.c().writeToLogString("the newest", true);
    QCOMPARE(bar->value(), bar->maximum());
}

void AppUiTest::logKeepsTheNewestEntries() {
    // A run of days must not grow the window's log without end: past the limit the oldest entries go, whole.
    Rig rig;
    const int total = MyController::kLogMaxEntries + 25;
    for (int i = 0; i < total; ++i)
        rig.c().writeToLogString(QStringLiteral("entry %1").arg(i), i % 2 == 0);
    QTextDocument* document = rig.widget<QTextEdit>("mLogScrollView")->document();
    QVERIFY(document->blockCount() <= 2 * MyController::kLogMaxEntries + 1);
    QVERIFY(!document->isUndoAvailable());
    const QString log = rig.log();
    static const QRegularExpression entry(R"(\[[^]]+\] entry \d+ \n\n)");
    QCOMPARE(log.count(entry), MyController::kLogMaxEntries);
    QVERIFY(log.startsWith(QLatin1Char('[')));
    QVERIFY(!log.contains(QStringLiteral("] entry 24 ")));
    QVERIFY(log.contains(QStringLiteral("] entry 25 \n\n")));
    QVERIFY(log.endsWith(QStringLiteral("] entry %1 \n\n").arg(total - 1)));
}

void AppUiTest::settingsLabels() {
    Rig rig;
    TempDir home("zembrak-home");
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", QByteArray::fromStdString(home.path()));
    rig.settings.setValue(prefkeys::kAmazonS3Bucket, "my-bucket");
    rig.settings.setValue(prefkeys::kAmazonS3RemotePath, "/shots/");
    rig.settings.setValue(prefkeys::kAmazonS3Access, "public");
    rig.settings.setValue(prefkeys::kAmazonS3DeleteAfter, 1);
    rig.settings.setValue(prefkeys::kSaveDir, "~/Timelapse");
    rig.settings.setValue(prefkeys::kThumPct, 10.0);
    rig.settings.setValue(prefkeys::kPictInterval, 60.0);
    rig.c().updateUIFromPreferences();
    qputenv("HOME", oldHome);

    QCOMPARE(rig.widget<QLabel>("mAmazonS3BucketLabel")->text(), QStringLiteral("my-bucket"));
    QCOMPARE(rig.widget<QLabel>("mAmazonS3RemoteUploadDir")->text(), QStringLiteral("/shots/"));
    QCOMPARE(rig.widget<QLabel>("mAmazonS3AccessLabel")->text(), QStringLiteral("public"));
    QCOMPARE(rig.widget<QLabel>("mAmazonS3DeleteAfterUploadLabel")->text(), QStringLiteral("YES"));
    QCOMPARE(rig.widget<QLabel>("mCameraLabel")->text(), QStringLiteral("Cam A"));
    QCOMPARE(rig.widget<QLabel>("mSaveDirLabel")->text(), QString::fromStdString(home.path()) + "/Timelapse");
    QCOMPARE(rig.widget<QLabel>("mImageNameLabel")->text(), QStringLiteral("%i_%d.%e"));
    QCOMPARE(rig.widget<QLabel>("mThumNameLabel")->text(), QStringLiteral("%i_%d.%e"));
    QCOMPARE(rig.widget<QLabel>("mThumPercentageTextField")->text(), QStringLiteral("10.0"));
    QCOMPARE(rig.widget<QLabel>("mPicIntervalLabel")->text(), QStringLiteral("60.0"));

    rig.settings.setValue(prefkeys::kAmazonS3DeleteAfter, 0);
    rig.c().updateUIFromPreferences();
    QCOMPARE(rig.widget<QLabel>("mAmazonS3DeleteAfterUploadLabel")->text(), QStringLiteral("no"));
    QCOMPARE(rig.c().mainWindow()->windowTitle(), QStringLiteral("Zembrak"));
    QCOMPARE(rig.c().getWindowTitleFromSubTitle("Warning"), QStringLiteral("Zembrak:  Warning"));
}

// A camera's name, a folder or a pattern that looks like markup is shown as it is, not as formatted text: each
// label's shown text (what a selection of all of it gives) is its text.
void AppUiTest::labelsShowTheirTextAsItIs() {
    Rig rig(RigOptions{.imagePat = QStringLiteral("<u>%i_%d.%e")});
    const QString folder = rig.saveDir + "/<i>shots";
    QVERIFY(QDir().mkpath(folder));
    rig.settings.setValue(prefkeys::kSaveDir, folder);
    rig.settings.setValue(prefkeys::kCameraShownName, QStringLiteral("<b>Cam</b> &amp; co"));
    rig.c().updateUIFromPreferences();
    rig.tool.answer("take", kTakeJSon);
    rig.driveTo(capturestate::SavingPic);
    QVERIFY(rig.runsEnded(1));
    QVERIFY(rig.cameraPoster->deliverNext());
    QVERIFY2(rig.log().contains("Saved <u>pic_2010-01-22_09-12-23.jpg AND"), qPrintable(rig.log()));

    for (const char* name : {"mCameraLabel", "mSaveDirLabel", "mImageNameLabel", "mImageViewLabel"}) {
        auto* label = rig.widget<QLabel>(name);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setSelection(0, int(label->text().size()));
        QCOMPARE(label->selectedText().replace(QChar::ParagraphSeparator, QLatin1Char('\n')), label->text());
    }
}

// The real message box: its title, texts and buttons, and no capture tick while it is up.
void AppUiTest::messageBoxAlertHoldsTheTimers() {
    Rig rig;
    rig.tool.answer("take", kTakeJSon);
    rig.pressStartStop(); // the first tick is due at once
    MessageBoxAlertPresenter presenter(rig.modal);
    QString seenTitle, seenText, seenInfo;
    QStringList seenButtons;
    int stateDuring = -1;
    QTimer::singleShot(150, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        seenTitle = box->windowTitle();
        seenText = box->text();
        seenInfo = box->informativeText();
        for (QAbstractButton* button : box->buttons())
            seenButtons << button->text();
        stateDuring = rig.state();
        for (QAbstractButton* button : box->buttons())
            if (button->text() == "Cancel")
                button->click();
    });
    const bool ok = presenter.runOkCancelWarning(rig.c().mainWindow(), rig.c().getWindowTitleFromSubTitle("Confirm"),
                                                 "Continue with application exit?", "info text");
    QVERIFY(!ok);
    QCOMPARE(seenTitle, QStringLiteral("Zembrak:  Confirm"));
    QCOMPARE(seenText, QStringLiteral("Continue with application exit?"));
    QCOMPARE(seenInfo, QStringLiteral("info text"));
    QVERIFY(seenButtons.contains("OK") && seenButtons.contains("Cancel"));
    QCOMPARE(stateDuring, int(capturestate::WaitingForTimer));
    // The tick held back comes once the box has gone.
    QTRY_COMPARE_WITH_TIMEOUT(rig.state(), capturestate::TakingPic, 30000);
    QVERIFY(rig.runsEnded(1));
    QCOMPARE(rig.tool.callsOf("--take-picture").size(), 1);
}

// ---------------------------------------------------------------------------------------------------------------
// Pausable timers

void AppUiTest::pausableTimerHoldsDuringModalRuns() {
    ModalRunState modal;
    int fired = 0;
    PausableTimer timer(modal, [&](PausableTimer*) { ++fired; });
    timer.startRepeating(0.01);
    {
        ModalRunScope scope(modal);
        QTest::qWait(80);
        QCOMPARE(fired, 0);
        QVERIFY(timer.isHeldBack());
        timer.trigger(); // a firing asked for by hand is held like a real one
        QCOMPARE(fired, 0);
    }
    // The firings the modal run covered collapse into one, on the next turn of the loop.
    QCOMPARE(fired, 0);
    QVERIFY(SpinUntil([&] { return fired >= 1; }));
    QCOMPARE(fired, 1);
    QVERIFY(!timer.isHeldBack());
    QVERIFY(timer.isActive());

    // Nested scopes hold until the outermost ends.
    fired = 0;
    timer.stop();
    timer.startSingleShot(0);
    modal.beginModalRun();
    modal.beginModalRun();
    QTest::qWait(20);
    modal.endModalRun();
    QTest::qWait(20);
    QCOMPARE(fired, 0);
    modal.endModalRun();
    QTRY_COMPARE_WITH_TIMEOUT(fired, 1, 30000);
    QVERIFY(!timer.isActive());
    QTest::qWait(20);
    QCOMPARE(fired, 1);
}

// A dialog that Qt runs modally holds the timers too, though nobody opened a scope for it.
void AppUiTest::aModalWindowWithoutScopeHoldsTheTimers() {
    ModalRunState modal;
    int fired = 0;
    PausableTimer timer(modal, [&](PausableTimer*) { ++fired; });
    QDialog dialog;
    dialog.setModal(true);
    dialog.show();
    QTRY_VERIFY_WITH_TIMEOUT(modal.isPaused(), 30000);
    timer.startSingleShot(0);
    QTest::qWait(150);
    QCOMPARE(fired, 0);
    dialog.hide();
    QTRY_COMPARE_WITH_TIMEOUT(fired, 1, 30000);
    QVERIFY(!modal.isPaused());
}

void AppUiTest::repeatingTimerKeepsItsGrid() {
    ModalRunState modal;
    int fired = 0;
    PausableTimer timer(modal, [&](PausableTimer*) { ++fired; });
    timer.startRepeating(3600);
    QVERIFY(timer.nextFireIn() > std::chrono::minutes(59));
    timer.fireSoon();
    QCOMPARE(timer.nextFireIn().count(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(fired, 1, 30000);
    // After a moved firing, the next one is a whole interval later.
    QVERIFY(timer.nextFireIn() > std::chrono::minutes(59));
    // A timer may stop itself from its own action.
    PausableTimer selfStopping(modal, [&](PausableTimer* t) {
        ++fired;
        t->stop();
    });
    selfStopping.startRepeating(0);
    QTRY_COMPARE_WITH_TIMEOUT(fired, 2, 30000);
    QTest::qWait(30);
    QCOMPARE(fired, 2);
    QVERIFY(!selfStopping.isActive());
}

// Any interval of 0 or more is a valid picture interval. A long one holds its firing for the whole interval: the
// wait never wraps round to a short one (2^32 ms + 40 ms would come after 40 ms), never turns into no firing at
// all (30 days), and one too long for the clock to count is held for as long as the clock can count, never
// turned into the shortest interval.
void AppUiTest::longIntervalsAreKept_data() {
    QTest::addColumn<double>("seconds");
    QTest::addColumn<bool>("repeating");
    QTest::newRow("30 days, repeating") << 30.0 * 86400 << true;
    QTest::newRow("2^32 ms + 40 ms, repeating") << 4294967.336 << true;
    QTest::newRow("2^32 ms + 40 ms, once") << 4294967.336 << false;
    QTest::newRow("beyond the clock") << 1e12 << true;
    QTest::newRow("endless") << std::numeric_limits<double>::infinity() << true;
}

void AppUiTest::longIntervalsAreKept() {
    QFETCH(double, seconds);
    QFETCH(bool, repeating);
    // Qt refuses a wait that has wrapped round to a negative one, and says so.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("startTimer")));
    ModalRunState modal;
    int fired = 0;
    PausableTimer timer(modal, [&](PausableTimer*) { ++fired; });
    if (repeating)
        timer.startRepeating(seconds);
    else
        timer.startSingleShot(seconds);
    QTest::qWait(200);
    QCOMPARE(fired, 0);
    QVERIFY(timer.isActive());
    QVERIFY(timer.nextFireIn() > std::chrono::hours(24 * 29));

    // Moved to now, it fires once; the next firing is again a whole interval away.
    timer.fireSoon();
    QTRY_COMPARE_WITH_TIMEOUT(fired, 1, 30000);
    if (repeating) {
        QVERIFY(timer.isActive());
        QVERIFY(timer.nextFireIn() > std::chrono::hours(24 * 29));
        QTest::qWait(100);
        QCOMPARE(fired, 1);
    }
}

void AppUiTest::delayedCallGoesWithItsContext() {
    ModalRunState modal;
    int called = 0;
    auto context = std::make_unique<QObject>();
    PostDelayedCall(modal, 0, context.get(), [&] { ++called; });
    PostDelayedCall(modal, 0, context.get(), [&] { ++called; });
    context.reset();
    QTest::qWait(20);
    QCOMPARE(called, 0);

    QObject kept;
    {
        ModalRunScope scope(modal);
        PostDelayedCall(modal, 0, &kept, [&] { ++called; });
        QTest::qWait(20);
        QCOMPARE(called, 0);
    }
    QTRY_COMPARE_WITH_TIMEOUT(called, 1, 30000);
    QTest::qWait(10);
    QCOMPARE(kept.children().size(), qsizetype(0));
}

int main(int argc, char** argv) {
    // Never the real user's home or settings.
    TempDir home("zembrak-appui-home");
    qputenv("HOME", QByteArray::fromStdString(home.path()));
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(home / "config"));
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    // The activity log's copy in the system log would drown the test's own output.
    QLoggingCategory::setFilterRules(QStringLiteral("zembrak.activity=false"));
    AppUiTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "AppUiTest.moc"
