// The main window without a display: how it shows the capture cycle's states, the saved picture, the settings
// and the activity log, the alerts and the closing rules. The cycle, naming and the timers without a window are
// in CaptureCycleTest.cpp.
//
// Each case builds a Rig: its own settings file, save folder and credential store in a temporary folder, a
// stand-in camera tool (a shell script that records its arguments and answers from files), and a camera tool
// client whose runner hands its deliveries to a queue the test releases. Tool runs are real processes; the test
// decides when their results arrive. Timers are ticked with PausableTimer::trigger(), alerts answered by a
// windowtest::ScriptedAlerts.

#include "CycleTestSupport.h"
#include "MainWindowProbe.h"
#include "PtpIpCameraProcess.h"
#include "ScriptedAlerts.h"
#include "TestSupport.h"
#include "capture/PausableTimer.h"
#include "log/LogHistory.h"
#include "settings/CredentialStore.h"
#include "settings/PreferencesController.h"
#include "windows/MessageBoxAlertPresenter.h"
#include "windows/MyController.h"
#include "windows/PictureView.h"
#include "windows/PreferencesWindow.h"
#include "windows/PreferencesWindowView.h"
#include "windows/QtModalWindowCheck.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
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
using namespace cycletest;

namespace {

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

        CaptureEngineSeams seams{settings, credentials, modal, alerts, {}, {}};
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
        engine = std::make_unique<CaptureEngine>(std::move(seams));
        controller = std::make_unique<MyController>(*engine, MyControllerSeams{modal, alerts, [this] { ++quits; }});
        controller->loadMainWindow();
    }
    // Results still held are delivered once the controller has gone: the client then lets go of its request
    // records, and the controller's part is dropped, as in an app that quits with runs outstanding.
    ~Rig() {
        controller.reset();
        engine.reset();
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
    std::unique_ptr<CaptureEngine> engine;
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
    void firstTickComesAtOnce();
    void aPictureFromTheSimulatedCamera_data();
    void aPictureFromTheSimulatedCamera();
    void aPictureFromTheNetworkCameraChosenInPreferences();
    void invalidSettingsWarning_data();
    void invalidSettingsWarning();
    void savedPictureIsShownWithItsCaption();
    void closingThePreferencesRenewsTheInterval();
    void closeWindow_data();
    void closeWindow();
    void closeQuestionActsOnTheStateWhenAnswered();
    void onlyTheMainWindowEndsTheApp();

    void logEntryFormat();
    void errorsOnlyFilter();
    void logScrollsToTheNewEntry();
    void logKeepsTheNewestEntries();
    void settingsLabels();
    void labelsShowTheirTextAsItIs();
    void messageBoxAlertHoldsTheTimers();

    void aModalWindowWithoutScopeHoldsTheTimers();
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
    QTest::newRow("4 download failed")
        << 4 << "failed" << false << 1 << true << ""
        << "Save pic (%save%/pic_2010-01-22_09-12-23.jpg) failed: no camera The picture is kept on "
           "the camera and will be fetched again.";
    QTest::newRow("5 button: stop withdrawn") << 5 << "button" << false << 4 << true << ""
                                              << "";
    QTest::newRow("5 download done: stopped") << 5 << "done" << false << 0 << false << ""
                                              << "Saved pic_2010-01-22_09-12-23.jpg AND thum_2010-01-22_09-12-23.jpg";
    QTest::newRow("5 download failed: stopped")
        << 5 << "failed" << false << 0 << false << ""
        << "Save pic (%save%/pic_2010-01-22_09-12-23.jpg) failed: no camera The picture is kept on "
           "the camera and will be fetched again.";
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
    QVERIFY(downloads[0].endsWith(" --thum-percent 0.100000 --delete-image"));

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
// on disk, the picture shown. A picture left on the camera by a failed download, fetched again after the next
// save, is shown as a fresh one is.
void AppUiTest::aPictureFromTheSimulatedCamera_data() {
    QTest::addColumn<bool>("leftOver");
    QTest::newRow("a fresh picture") << false;
    QTest::newRow("a left-over picture fetched again") << true;
}

void AppUiTest::aPictureFromTheSimulatedCamera() {
    QFETCH(bool, leftOver);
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

        if (leftOver) {
            testsupport::WriteFile(camera / "cam/config", "width = 300\nheight = 200\nfaults = download-fails\n");
            rig.pressStartStop();
            QTRY_VERIFY_WITH_TIMEOUT(rig.log().contains("The picture is kept on the camera"), 30000);
            rig.pressStartStop();
            QTRY_COMPARE_WITH_TIMEOUT(rig.state(), capturestate::Stopped, 30000);
            QTRY_VERIFY_WITH_TIMEOUT(!rig.c().dslrCmdController()->isCommandInProgress(), 30000);
            QCOMPARE(rig.c().engine().leftovers().pictures().size(), size_t(1));
            testsupport::WriteFile(camera / "cam/config", "width = 300\nheight = 200\n");
        }
        rig.pressStartStop();
        QCOMPARE(rig.alerts.asked.size(), size_t(0));
        QTRY_VERIFY_WITH_TIMEOUT(rig.log().contains("Saved "), 30000);
        if (leftOver)
            QTRY_VERIFY_WITH_TIMEOUT(
                rig.c().engine().leftovers().pictures().empty() && !rig.c().engine().leftovers().isFetching(), 30000);
        else
            QVERIFY2(!rig.log().contains("failed"), qPrintable(rig.log()));
        rig.pressStartStop();
        QTRY_COMPARE_WITH_TIMEOUT(rig.state(), capturestate::Stopped, 30000);
        if (leftOver) {
            // The last picture saved is the left-over one: it is the one shown, with its caption.
            const QStringList saved = testsupport::MainWindowLogEntries(rig.c()).filter(QRegularExpression("^Saved "));
            QCOMPARE(saved.size(), 2);
            const QString shown = saved.last().section(u' ', 1, 1);
            QVERIFY2(rig.log().contains("Fetching left-over pic "), qPrintable(rig.log()));
            QTRY_COMPARE_WITH_TIMEOUT(rig.widget<PictureView>("mImageView")->picturePath(), rig.saveDir + "/" + shown,
                                      10000);
            QVERIFY(rig.widget<QLabel>("mImageViewLabel")->text().startsWith(shown + " \nWidth: 300 x Height:200"));
        }

        const QStringList pictures = QDir(rig.saveDir).entryList({"pic_*.jpg"}, QDir::Files);
        const QStringList thumbnails = QDir(rig.saveDir).entryList({"thum_*.jpg"}, QDir::Files);
        QVERIFY2(!pictures.isEmpty() && pictures.size() == thumbnails.size(), qPrintable(pictures.join(",")));
        QCOMPARE(QImage(rig.saveDir + "/" + pictures[0]).size(), QSize(300, 200));
        QCOMPARE(QImage(rig.saveDir + "/" + thumbnails[0]).size(), QSize(30, 20));
        auto* view = rig.widget<PictureView>("mImageView");
        // Decoded off the window's thread: it comes once the decode is back.
        QTRY_VERIFY_WITH_TIMEOUT(view->hasPicture(), 10000);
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

// The same road through libgphoto2's PTP driver: the project's PTP/IP camera, its address typed into the
// preferences window, found by a rescan and chosen there, and no other camera in the app's environment.
void AppUiTest::aPictureFromTheNetworkCameraChosenInPreferences() {
    TempDir camera("zembrak-appui-ptpip");
    QDir().mkpath(QString::fromStdString(camera / "cam"));
    testsupport::WriteFile(camera / "cam/config", "width = 300\nheight = 200\n");
    testsupport::PtpIpCameraProcess ptpip(PTPIP_CAMERA_PATH, camera / "cam");
    const QByteArray oldSimulator = qgetenv("SHUTTER_AGENT_SIMULATOR");
    const QByteArray oldNetwork = qgetenv("SHUTTER_AGENT_NETWORK_CAMERAS");
    const QByteArray oldState = qgetenv("XDG_STATE_HOME");
    qunsetenv("SHUTTER_AGENT_SIMULATOR");
    qunsetenv("SHUTTER_AGENT_NETWORK_CAMERAS");
    qputenv("XDG_STATE_HOME", QByteArray::fromStdString(camera / "state"));
    {
        Rig rig(RigOptions{.camera = 0, .realCameraTool = true});
        PreferencesController& prefs = *rig.c().prefController();
        PreferencesWindow* window = rig.c().prefWindow()->loadWindow(); // its set-up rescans: no network camera yet
        QTRY_VERIFY_WITH_TIMEOUT(prefs.cameraList() != nullptr, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.c().dslrCmdController()->isCommandInProgress(), 30000);
        QCOMPARE(window->mComboCamera()->findText(QStringLiteral("Zembrak PTP/IP Camera")), -1);

        window->mNetworkCameraTextField()->setText(QString::fromStdString(ptpip.address()));
        window->mReScanCamerasButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(window->mComboCamera()->findText(QStringLiteral("Zembrak PTP/IP Camera")) >= 0, 30000);
        window->mComboCamera()->setCurrentIndex(window->mComboCamera()->findText("Zembrak PTP/IP Camera"));
        QStringList errors;
        prefs.validateGetErr(errors, true); // the S3 fields are empty: saved with their messages, as OK does
        rig.c().updateUIFromPreferences();
        QCOMPARE(prefs.networkCamera(), QString::fromStdString(ptpip.address()));
        QCOMPARE(prefs.cameraName(), QStringLiteral("Zembrak PTP/IP Camera"));
        QVERIFY(prefs.cameraObjHandle() != 0);
        QCOMPARE(rig.widget<QLabel>("mCameraLabel")->text(), QStringLiteral("Zembrak PTP/IP Camera"));

        rig.pressStartStop();
        QCOMPARE(rig.alerts.asked.size(), size_t(0));
        QTRY_VERIFY_WITH_TIMEOUT(rig.log().contains("Saved "), 60000);
        QVERIFY2(!rig.log().contains("failed"), qPrintable(rig.log()));
        rig.pressStartStop();
        QTRY_COMPARE_WITH_TIMEOUT(rig.state(), capturestate::Stopped, 60000);

        const QStringList pictures = QDir(rig.saveDir).entryList({"pic_*.jpg"}, QDir::Files);
        const QStringList thumbnails = QDir(rig.saveDir).entryList({"thum_*.jpg"}, QDir::Files);
        QVERIFY2(!pictures.isEmpty() && pictures.size() == thumbnails.size(), qPrintable(pictures.join(",")));
        QCOMPARE(QImage(rig.saveDir + "/" + pictures[0]).size(), QSize(300, 200));
        QCOMPARE(QImage(rig.saveDir + "/" + thumbnails[0]).size(), QSize(30, 20));
        QTRY_VERIFY_WITH_TIMEOUT(!rig.c().dslrCmdController()->isCommandInProgress(), 30000);
        QTest::qWait(20);
    }
    auto restore = [](const char* name, const QByteArray& old) {
        if (old.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, old);
    };
    restore("SHUTTER_AGENT_SIMULATOR", oldSimulator);
    restore("SHUTTER_AGENT_NETWORK_CAMERAS", oldNetwork);
    restore("XDG_STATE_HOME", oldState);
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

void AppUiTest::savedPictureIsShownWithItsCaption() {
    Rig rig;
    rig.tool.answer("take", kTakeJSon);
    rig.driveTo(capturestate::SavingPic);
    QVERIFY(rig.runsEnded(1));
    QCOMPARE(rig.tool.callsOf("--download-image"),
             QStringList{"--download-image 7001 --file-name " + rig.saveDir +
                         "/pic_2010-01-22_09-12-23.jpg --thum-file-name " + rig.saveDir +
                         "/thum_2010-01-22_09-12-23.jpg --thum-percent 0.100000 --delete-image"});
    QVERIFY(rig.cameraPoster->deliverNext());

    QCOMPARE(rig.widget<QLabel>("mImageViewLabel")->text(),
             QStringLiteral("pic_2010-01-22_09-12-23.jpg \nWidth: 6000 x Height:4000 \nBytes:8300000 \n"
                            "Date:2010:01:22 09:12:23"));
    auto* view = rig.widget<PictureView>("mImageView");
    QCOMPARE(view->picturePath(), rig.saveDir + "/pic_2010-01-22_09-12-23.jpg");
    QTRY_VERIFY_WITH_TIMEOUT(view->hasPicture(), 10000);
    QVERIFY(rig.log().contains("Saved pic_2010-01-22_09-12-23.jpg AND thum_2010-01-22_09-12-23.jpg \n"));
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
    // A run of days must not grow the window's log without end: past the limit the log keeps its first lines and
    // the newest, whole, and one line in their place says how many went.
    Rig rig;
    const int total = LogHistory::kMaxLines + 25;
    for (int i = 0; i < total; ++i)
        rig.c().writeToLogString(QStringLiteral("entry %1").arg(i), i % 2 == 0);
    QTextDocument* document = rig.widget<QTextEdit>("mLogScrollView")->document();
    QVERIFY(document->blockCount() <= 2 * LogHistory::kMaxLines + 1);
    QVERIFY(!document->isUndoAvailable());
    const QString log = rig.log();
    static const QRegularExpression entry(R"(\[[^]]+\] entry \d+ \n\n)");
    QCOMPARE(log.count(entry), LogHistory::kMaxLines - 1);
    QVERIFY(log.startsWith(QLatin1Char('[')));
    QVERIFY(log.contains(QStringLiteral("] entry 0 \n\n[")));
    const int first = LogHistory::kMaxFirstLines;
    static const QRegularExpression dropped(
        QStringLiteral(
            R"(\] entry %1 \n\n\[[^]]+\] … 26 entries dropped between \d\d:\d\d:\d\d and \d\d:\d\d:\d\d … \n\n\[[^]]+\] entry %2 \n\n)")
            .arg(first - 1)
            .arg(first + 26));
    QVERIFY2(log.contains(dropped), qPrintable(log.mid(log.indexOf(QStringLiteral("entries dropped")) - 200, 400)));
    QVERIFY(!log.contains(QStringLiteral("] entry %1 ").arg(first + 25)));
    QVERIFY(log.endsWith(QStringLiteral("] entry %1 \n\n").arg(total - 1)));
    // The lines are the history's, one for one.
    QCOMPARE(document->blockCount(), 2 * LogHistory::kMaxLines + 1);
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
    const bool ok = presenter.runOkCancelWarning(rig.c().getWindowTitleFromSubTitle("Confirm"),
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
// Pausable timers (the others are in CaptureCycleTest.cpp)

// A dialog that Qt runs modally holds the timers too, though nobody opened a scope for it.
void AppUiTest::aModalWindowWithoutScopeHoldsTheTimers() {
    ModalRunState modal;
    WatchQtModalWindows(modal);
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
