// The main window without a display: how it shows the capture cycle's states, the saved picture, the settings
// and the activity log, the alerts and the closing rules. The cycle, naming and the timers without a window are
// in CaptureCycleTest.cpp.
//
// Most cases build a WindowRig with the held stand-in tools: its own settings file, save folder and credential
// store in a temporary folder, a stand-in camera tool (a shell script that records its arguments and answers from
// files), and a camera tool client whose runner hands its deliveries to a queue the test releases. Tool runs are
// real processes; the test decides when their results arrive. Timers are ticked with PausableTimer::trigger(),
// alerts answered by the rig's ScriptedAlerts. The road of a picture runs with the real tools (RealToolsRig).

#include "PtpIpCameraProcess.h"
#include "TestSupport.h"
#include "capture/PausableTimer.h"
#include "log/LogHistory.h"
#include "settings/PreferencesController.h"
#include "support/CycleCell.h"
#include "support/RealToolsRig.h"
#include "support/WindowRig.h"
#include "windows/alerts/MessageBoxAlertPresenter.h"
#include "windows/alerts/QtModalWindowCheck.h"
#include "windows/main/MyController.h"
#include "windows/main/PictureView.h"
#include "windows/preferences/PreferencesWindow.h"
#include "windows/preferences/PreferencesWindowView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMainWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

using namespace zembrak;
using namespace apptest;
using testsupport::TempDir;

namespace {

// What the status beside the start/stop button says, and the button's title.
QString Status(const WindowRig& rig) {
    return rig.text("mStartStopLabel");
}
QString ButtonTitle(const WindowRig& rig) {
    return rig.button("mStartStopButton")->text();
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
    void interruptedRunIsOfferedToResume_data();
    void interruptedRunIsOfferedToResume();
    void runEndedByClosingTheWindowIsNotInterrupted();
    void onlyTheMainWindowEndsTheApp();

    void logEntryFormat();
    void errorsOnlyFilter();
    void logScrollsToTheNewEntry();
    void logLinesKeepTheirColourAndCopyAsTheyRead();
    void logKeepsTheNewestEntries();
    void settingsLabels();
    void labelsShowTheirTextAsItIs();
    void messageBoxAlertLetsCaptureGoOn();
    void dashboardNamesTheChosenCameraWhileAway_data();
    void dashboardNamesTheChosenCameraWhileAway();
    void captureGoesOnWhileAModalWindowIsUp_data();
    void captureGoesOnWhileAModalWindowIsUp();

    void aModalWindowWithoutScopeHoldsTheTimers();
};

// ---------------------------------------------------------------------------------------------------------------
// The capture cycle

// Every cell of the machine: from each state, each event, with the request it must start, or the start failing.
void AppUiTest::stateTable_data() {
    CycleCell::addColumns(); // "logged": a text the log must show afterwards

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
    const CycleCell cell = CycleCell::fetch();
    const auto& [from, event, toolGone, to, timerAfter, started, logged] = cell;

    Started<WindowRig> rig(HeldCamera{});
    CellRun run(rig, cell);
    QCOMPARE(rig.state(), from);
    QCOMPARE(Status(rig), QString::fromLatin1(kLooks[from][0]));
    QCOMPARE(ButtonTitle(rig), QString::fromLatin1(kLooks[from][1]));
    QVERIFY(run.ready());

    QVERIFY(run.fire());

    QCOMPARE(rig.state(), to);
    QCOMPARE(Status(rig), QString::fromLatin1(kLooks[to][0]));
    QCOMPARE(ButtonTitle(rig), QString::fromLatin1(kLooks[to][1]));
    QCOMPARE(rig.controller().captureTimer() != nullptr, timerAfter);
    if (from == 0 && event == "button")
        QCOMPARE(rig.controller().captureTimer()->nextFireIn().count(), 0);

    // Exactly the one request the cell starts, no other.
    QVERIFY2(run.startedItsCommandAlone(), qPrintable(run.eventCalls().join(" | ")));
    if (!logged.isEmpty())
        QVERIFY2(rig.logText().contains(QString(logged).replace("%save%", rig.saveDir)), qPrintable(rig.logText()));
    QCOMPARE(rig.controller().pendingCameraRequests().size(), size_t(to >= 2 ? 1 : 0));
    // Only a picture that was saved is shown; a failed save (the delete from the camera failing after both
    // files were written, say) is not.
    const bool saved = (from == 4 || from == 5) && event == "done";
    QCOMPARE(rig.widget<PictureView>("mImageView")->picturePath().isEmpty(), !saved);
}

void AppUiTest::stopDuringTakeStillSavesThePicture() {
    Started<WindowRig> rig(HeldCamera{});
    rig.tool.answer("take", kTakeJSon);
    rig.driveTo(capturestate::TakingPic);
    rig.pressStartStop();
    QCOMPARE(Status(rig), QStringLiteral("Taking pic..."));
    QCOMPARE(ButtonTitle(rig), QStringLiteral("Stopping ..."));

    QVERIFY(rig.cameraPoster->deliverNext());
    QCOMPARE(rig.state(), capturestate::SavingPicStopping);
    QCOMPARE(Status(rig), QStringLiteral("Saving pic..."));
    QCOMPARE(ButtonTitle(rig), QStringLiteral("Stopping ..."));
    QVERIFY(rig.runsEnded(1));
    // The download deletes the picture from the camera, also when it fails.
    const QStringList downloads = rig.tool.callsOf("--download-image");
    QCOMPARE(downloads.size(), 1);
    QVERIFY(downloads[0].endsWith(" --thum-percent 0.100000 --delete-image"));

    QVERIFY(rig.cameraPoster->deliverNext());
    QCOMPARE(rig.state(), capturestate::Stopped);
    QCOMPARE(ButtonTitle(rig), QStringLiteral("START"));
    QVERIFY(!rig.controller().captureTimer());
    QCOMPARE(rig.widget<PictureView>("mImageView")->picturePath(), rig.saveDir + "/pic_2010-01-22_09-12-23.jpg");
    QCOMPARE(rig.tool.callsOf("--take-picture").size(), 1);
}

void AppUiTest::stopTwiceDuringTakeGoesOn() {
    Started<WindowRig> rig(HeldCamera{});
    rig.tool.answer("take", kTakeJSon);
    rig.driveTo(capturestate::TakingPic);
    rig.pressStartStop();
    rig.pressStartStop();
    QCOMPARE(rig.state(), capturestate::TakingPic);
    QCOMPARE(ButtonTitle(rig), QStringLiteral("STOP"));
    QVERIFY(rig.cameraPoster->deliverNext());
    QVERIFY(rig.cameraPoster->deliverNext());
    QCOMPARE(rig.state(), capturestate::WaitingForTimer);
    QVERIFY(rig.controller().captureTimer());
}

void AppUiTest::firstTickComesAtOnce() {
    Started<WindowRig> rig(HeldCamera{.interval = 3600});
    rig.tool.answer("take", kTakeJSon);
    rig.pressStartStop();
    QCOMPARE(Status(rig), QStringLiteral("Waiting for timer..."));
    QCOMPARE(rig.controller().captureTimer()->interval(), 3600.0);
    // On the next turn of the main loop, not an hour later.
    QTRY_COMPARE_WITH_TIMEOUT(rig.state(), capturestate::TakingPic, 30000);
    QVERIFY(rig.runsEnded(1));
    QCOMPARE(rig.tool.callsOf("--take-picture"), QStringList{"--take-picture 42"});
    // Later ticks come one interval apart.
    QVERIFY(rig.controller().captureTimer()->nextFireIn() > std::chrono::minutes(59));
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
    Started<RealToolsRig<WindowRig>> rig;
    QVERIFY(rig.findCamera());

    if (leftOver) {
        rig.setCameraConfig("width = 300\nheight = 200\nfaults = download-fails\n");
        rig.pressStartStop();
        QTRY_VERIFY_WITH_TIMEOUT(rig.logText().contains("The picture is kept on the camera"), 30000);
        rig.pressStartStop();
        QTRY_COMPARE_WITH_TIMEOUT(rig.state(), capturestate::Stopped, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.controller().dslrCmdController()->isCommandInProgress(), 30000);
        QCOMPARE(rig.controller().engine().leftovers().pictures().size(), size_t(1));
        rig.setCameraConfig("width = 300\nheight = 200\n");
    }
    rig.pressStartStop();
    QCOMPARE(rig.alerts.asked.size(), size_t(0));
    QTRY_VERIFY_WITH_TIMEOUT(rig.logText().contains("Saved "), 30000);
    if (leftOver)
        QTRY_VERIFY_WITH_TIMEOUT(rig.controller().engine().leftovers().pictures().empty() &&
                                     !rig.controller().engine().leftovers().isFetching(),
                                 30000);
    else
        QVERIFY2(!rig.logText().contains("failed"), qPrintable(rig.logText()));
    rig.pressStartStop();
    QTRY_COMPARE_WITH_TIMEOUT(rig.state(), capturestate::Stopped, 30000);
    if (leftOver) {
        // The last picture saved is the left-over one: it is the one shown, with its caption.
        const QStringList saved = rig.logEntries().filter(QRegularExpression("^Saved "));
        QCOMPARE(saved.size(), 2);
        const QString shown = saved.last().section(u' ', 1, 1);
        QVERIFY2(rig.logText().contains("Fetching left-over pic "), qPrintable(rig.logText()));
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
    QTRY_VERIFY_WITH_TIMEOUT(!rig.controller().dslrCmdController()->isCommandInProgress(), 30000);
}

// The same road through libgphoto2's PTP driver: the project's PTP/IP camera, its address typed into the
// preferences window, found by a rescan and chosen there, and no other camera in the app's environment.
void AppUiTest::aPictureFromTheNetworkCameraChosenInPreferences() {
    TempDir camera("zembrak-appui-ptpip");
    QDir().mkpath(QString::fromStdString(camera / "cam"));
    testsupport::WriteFile(camera / "cam/config", "width = 300\nheight = 200\n");
    testsupport::PtpIpCameraProcess ptpip(PTPIP_CAMERA_PATH, camera / "cam");
    {
        Started<RealToolsRig<WindowRig>> rig(
            RigOptions{.camera = ChosenCamera{QStringLiteral("Cam A"), 0u}, .simulatedCamera = std::nullopt});
        PreferencesController& prefs = *rig.controller().prefController();
        PreferencesWindow* window =
            rig.controller().prefWindow()->loadWindow(); // its set-up rescans: no network camera yet
        QTRY_VERIFY_WITH_TIMEOUT(prefs.cameraList() != nullptr, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.controller().dslrCmdController()->isCommandInProgress(), 30000);
        QCOMPARE(window->mComboCamera()->findText(QStringLiteral("Zembrak PTP/IP Camera")), -1);

        window->mNetworkCameraTextField()->setText(QString::fromStdString(ptpip.address()));
        window->mReScanCamerasButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(window->mComboCamera()->findText(QStringLiteral("Zembrak PTP/IP Camera")) >= 0, 30000);
        window->mComboCamera()->setCurrentIndex(window->mComboCamera()->findText("Zembrak PTP/IP Camera"));
        QStringList errors;
        prefs.validateGetErr(errors, true); // the S3 fields are empty: saved with their messages, as OK does
        rig.controller().updateUIFromPreferences();
        QCOMPARE(prefs.networkCamera(), QString::fromStdString(ptpip.address()));
        QCOMPARE(prefs.cameraName(), QStringLiteral("Zembrak PTP/IP Camera"));
        QVERIFY(prefs.cameraObjHandle() != 0);
        QCOMPARE(rig.widget<QLabel>("mCameraLabel")->text(), QStringLiteral("Zembrak PTP/IP Camera"));

        rig.pressStartStop();
        QCOMPARE(rig.alerts.asked.size(), size_t(0));
        QTRY_VERIFY_WITH_TIMEOUT(rig.logText().contains("Saved "), 60000);
        QVERIFY2(!rig.logText().contains("failed"), qPrintable(rig.logText()));
        rig.pressStartStop();
        QTRY_COMPARE_WITH_TIMEOUT(rig.state(), capturestate::Stopped, 60000);

        const QStringList pictures = QDir(rig.saveDir).entryList({"pic_*.jpg"}, QDir::Files);
        const QStringList thumbnails = QDir(rig.saveDir).entryList({"thum_*.jpg"}, QDir::Files);
        QVERIFY2(!pictures.isEmpty() && pictures.size() == thumbnails.size(), qPrintable(pictures.join(",")));
        QCOMPARE(QImage(rig.saveDir + "/" + pictures[0]).size(), QSize(300, 200));
        QCOMPARE(QImage(rig.saveDir + "/" + thumbnails[0]).size(), QSize(30, 20));
        QTRY_VERIFY_WITH_TIMEOUT(!rig.controller().dslrCmdController()->isCommandInProgress(), 30000);
    }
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
    Started<WindowRig> rig(HeldCamera{.camera = 0});
    rig.alerts.answers = {answerOk};
    rig.pressStartStop();
    QCOMPARE(rig.alerts.asked.size(), size_t(1));
    const AlertRecord& call = rig.alerts.asked[0];
    QVERIFY(call.okCancel);
    QCOMPARE(call.title, QStringLiteral("Zembrak:  Warning"));
    QCOMPARE(call.message, QStringLiteral("Capture settings are invalid."));
    QCOMPARE(call.info, QStringLiteral("Please use the 'Preferences' menu to review your settings.  Picture capture "
                                       "will not be possible until errors in preferences are corrected."));
    QCOMPARE(rig.state(), state);
    QCOMPARE(ButtonTitle(rig), QString::fromLatin1(kLooks[state][1]));
    QCOMPARE(rig.controller().captureTimer() != nullptr, answerOk);

    // Stopping again never asks.
    if (answerOk) {
        rig.pressStartStop();
        QCOMPARE(rig.alerts.asked.size(), size_t(1));
        QCOMPARE(rig.state(), capturestate::Stopped);
    }
}

void AppUiTest::savedPictureIsShownWithItsCaption() {
    Started<WindowRig> rig(HeldCamera{});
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
    QVERIFY(rig.logText().contains("Saved pic_2010-01-22_09-12-23.jpg AND thum_2010-01-22_09-12-23.jpg \n"));
}

void AppUiTest::closingThePreferencesRenewsTheInterval() {
    Started<WindowRig> rig(HeldCamera{});
    rig.pressStartStop();
    PausableTimer* before = rig.controller().captureTimer();
    QVERIFY(before);
    rig.settings.setValue(prefkeys::kPictInterval, 5.0);
    QElapsedTimer sinceRenewal;
    sinceRenewal.start();
    rig.controller().updateUIFromPreferences();
    QCOMPARE(rig.widget<QLabel>("mPicIntervalLabel")->text(), QStringLiteral("5.0"));
    QVERIFY(rig.controller().captureTimer());
    QCOMPARE(rig.controller().captureTimer()->interval(), 5.0);
    // The pending immediate tick is replaced: the next one comes one new interval later.
    // (Counted from the renewal, so that a slow machine's delay before this line is not mistaken for a short wait.)
    QVERIFY(rig.controller().captureTimer()->nextFireIn().count() + sinceRenewal.elapsed() >= 4990);
    QCOMPARE(rig.state(), capturestate::WaitingForTimer);

    // Without a running capture, no timer appears.
    rig.pressStartStop();
    rig.controller().updateUIFromPreferences();
    QVERIFY(!rig.controller().captureTimer());
}

void AppUiTest::closeWindow_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("answerOk");
    QTest::addColumn<int>("stateAfterAnswer");

    QTest::newRow("0: closes, nothing asked") << 0 << true << 0;
    // While capture runs the user is asked, always. OK is STOP, and the window closes once capture has stopped,
    // the picture on its way saved; in 3 and 5 the stop is already pending.
    for (int state = 1; state <= 5; ++state) {
        const int stopped = state == 1 ? 0 : state % 2 == 0 ? state + 1 : state;
        QTest::addRow("%d OK", state) << state << true << stopped;
        // Cancel keeps the window and capture as they are.
        QTest::addRow("%d Cancel", state) << state << false << state;
    }
}

// A run an earlier app left under way (its mark, as that app wrote it): once the window is up it asks whether to
// resume. OK starts capture, uploading on as that run had it; Cancel leaves capture stopped and the run forgotten.
void AppUiTest::interruptedRunIsOfferedToResume_data() {
    QTest::addColumn<bool>("answerOk");
    QTest::newRow("OK: resumed") << true;
    QTest::newRow("Cancel: forgotten") << false;
}

void AppUiTest::interruptedRunIsOfferedToResume() {
    QFETCH(bool, answerOk);
    RigOptions options = HeldCamera{};
    options.keepRunMark = true;
    WindowRig rig(options);
    rig.presetUpload();
    QVERIFY(QDir().mkpath(QString::fromStdString(rig.dir / "app-state")));
    testsupport::WriteFile(rig.runMarkPath(), "{\"started\":\"2027-01-04T10:00:00.000\",\"changed\":"
                                              "\"2027-01-04T11:30:00.000\",\"pictures\":41,\"uploading\":true}\n");
    rig.alerts.answers = {answerOk};
    rig.start();
    QCOMPARE(rig.countInLog("The last time-lapse was interrupted at 2027-01-04 11:30:00 after 41 pictures."), 1);
    QTRY_COMPARE_WITH_TIMEOUT(rig.alerts.asked.size(), size_t(1), 30000);
    QCOMPARE(rig.alerts.asked[0].title, QStringLiteral("Zembrak:  Interrupted Time-Lapse"));
    QCOMPARE(rig.alerts.asked[0].message,
             QStringLiteral("The last time-lapse was interrupted at 2027-01-04 11:30:00 after 41 pictures."));
    if (answerOk) {
        QVERIFY(rig.state() != capturestate::Stopped);
        QVERIFY(rig.uploadSwitch().isChecked());
        QVERIFY(rig.controls().shouldUploadPic());
        // The resumed run is the one under way now.
        QVERIFY(testsupport::FileExists(rig.runMarkPath()));
        QVERIFY(!rig.engine().runMark().interrupted());
        rig.engine().cycle().onStartStopButton();
    } else {
        QCOMPARE(rig.state(), capturestate::Stopped);
        QVERIFY(!rig.controls().shouldUploadPic());
        QVERIFY(!testsupport::FileExists(rig.runMarkPath()));
    }
}

// Closing the window while capture runs asks first; answered OK, capture stops as STOP does: the next start finds
// no interrupted run.
void AppUiTest::runEndedByClosingTheWindowIsNotInterrupted() {
    RigOptions options = HeldCamera{};
    options.keepRunMark = true;
    Started<WindowRig> rig(options);
    rig.tool.answer("take", kTakeJSon);
    rig.driveTo(capturestate::WaitingForTimer);
    QVERIFY(testsupport::FileExists(rig.runMarkPath()));
    rig.controller().mainWindow()->show();
    rig.alerts.answers = {true};
    rig.controller().mainWindow()->close();
    QCOMPARE(rig.state(), capturestate::Stopped);
    QVERIFY(!testsupport::FileExists(rig.runMarkPath()));
    rig.restart();
    QVERIFY(!rig.engine().runMark().interrupted());
}

void AppUiTest::closeWindow() {
    QFETCH(int, state);
    QFETCH(bool, answerOk);
    QFETCH(int, stateAfterAnswer);

    Started<WindowRig> rig(HeldCamera{});
    rig.tool.answer("take", kTakeJSon);
    rig.driveTo(state);
    rig.controller().mainWindow()->show();
    rig.alerts.answers = {answerOk};
    const bool closedAtOnce = rig.controller().mainWindow()->close();
    QCOMPARE(closedAtOnce, stateAfterAnswer == capturestate::Stopped);
    QCOMPARE(rig.alerts.asked.size(), size_t(state == 0 ? 0 : 1));
    if (state != 0) {
        QCOMPARE(rig.alerts.asked[0].title, QStringLiteral("Zembrak:  Confirm"));
        QCOMPARE(rig.alerts.asked[0].message, QStringLiteral("Continue with application exit?"));
        QCOMPARE(rig.alerts.asked[0].info, QStringLiteral("Photo capture in progress.  Exiting application may leave "
                                                          "photos undeleted on the device."));
    }
    QCOMPARE(rig.state(), stateAfterAnswer);
    if (!answerOk) {
        QCOMPARE(rig.quits, 0);
        QVERIFY(rig.controller().mainWindow()->isVisible());
        return;
    }
    // A second close meanwhile asks nothing more.
    if (!closedAtOnce) {
        QVERIFY(!rig.controller().mainWindow()->close());
        QCOMPARE(rig.alerts.asked.size(), size_t(1));
        QCOMPARE(rig.quits, 0);
    }
    // The take's and the download's results come: the picture is saved, then the app ends.
    while (rig.state() != capturestate::Stopped)
        QVERIFY(rig.cameraPoster->deliverNext());
    QTRY_COMPARE_WITH_TIMEOUT(rig.quits, 1, 30000);
    QVERIFY(!rig.controller().mainWindow()->isVisible());
    QCOMPARE(rig.saved.size(), state >= 2 ? 1 : 0);
    QCOMPARE(rig.countInLog("Capture stopped"), state == 0 ? 0 : 1);
    QVERIFY(rig.engine().leftovers().pictures().empty());
}

// Capture goes on while the question is up: a tick during it starts a take, and OK stops that take's cycle, which
// saves its picture before the app ends. STOP pressed again after OK withdraws the close with the stop.
void AppUiTest::closeQuestionActsOnTheStateWhenAnswered() {
    {
        Started<WindowRig> rig(HeldCamera{});
        rig.tool.answer("take", kTakeJSon);
        rig.driveTo(capturestate::WaitingForTimer);
        rig.controller().mainWindow()->show();
        rig.alerts.onAlert = [&] { rig.tick(); };
        QVERIFY(!rig.controller().mainWindow()->close());
        QCOMPARE(rig.state(), capturestate::TakingPicStopping);
        QVERIFY(rig.cameraPoster->deliverNext());
        QCOMPARE(rig.state(), capturestate::SavingPicStopping);
        QVERIFY(rig.cameraPoster->deliverNext());
        QCOMPARE(rig.state(), capturestate::Stopped);
        QTRY_COMPARE_WITH_TIMEOUT(rig.quits, 1, 30000);
        QCOMPARE(rig.saved.size(), 1);
    }

    Started<WindowRig> again(HeldCamera{});
    again.tool.answer("take", kTakeJSon);
    again.driveTo(capturestate::TakingPic);
    again.controller().mainWindow()->show();
    QVERIFY(!again.controller().mainWindow()->close());
    again.pressStartStop(); // the stop withdrawn: capture goes on, the window stays
    QCOMPARE(again.state(), capturestate::TakingPic);
    QVERIFY(!again.controller().isClosingWhenStopped());
    QVERIFY(again.cameraPoster->deliverNext());
    QVERIFY(again.cameraPoster->deliverNext());
    QCOMPARE(again.state(), capturestate::WaitingForTimer);
    QCoreApplication::processEvents();
    QCOMPARE(again.quits, 0);
    QVERIFY(again.controller().mainWindow()->isVisible());
}

void AppUiTest::onlyTheMainWindowEndsTheApp() {
    Started<WindowRig> rig(HeldCamera{});
    QWidget other;
    rig.controller().windowWillClose(&other);
    QCOMPARE(rig.quits, 0);
    rig.controller().windowWillClose(rig.controller().mainWindow());
    QCOMPARE(rig.quits, 1);
    // The menu's quit item goes the same way as the close box.
    rig.controller().mainWindow()->show();
    rig.controller().mainWindow()->findChild<QAction*>("mQuitMenuItem")->trigger();
    QCOMPARE(rig.quits, 2);
}

// ---------------------------------------------------------------------------------------------------------------
// The activity log and the window

void AppUiTest::logEntryFormat() {
    Started<WindowRig> rig(HeldCamera{});
    rig.controller().writeToLogString("first", false);
    rig.controller().onClearLog(nullptr);
    QCOMPARE(rig.logText(), QString());
    // A text is shown as it is, "%" sequences included.
    rig.controller().writeToLogString("Saved %1 AND %2", true);
    static const QRegularExpression entry(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d{4}\] Saved %1 AND %2 \n\n$)");
    QVERIFY2(entry.match(rig.logText()).hasMatch(), qPrintable(rig.logText()));
    // Entries follow each other, each ending with a space and an empty line.
    rig.controller().writeToLogString("second", false);
    static const QRegularExpression two(R"(^\[[^]]+\] Saved %1 AND %2 \n\n\[[^]]+\] second \n\n$)");
    QVERIFY2(two.match(rig.logText()).hasMatch(), qPrintable(rig.logText()));

    QTextCursor cursor(rig.widget<QPlainTextEdit>("mLogScrollView")->document());
    cursor.setPosition(3);
    QCOMPARE(cursor.charFormat().font().family(), QStringLiteral("Arial"));
    QCOMPARE(cursor.charFormat().font().pointSize(), 10);
}

void AppUiTest::errorsOnlyFilter() {
    Started<WindowRig> rig(HeldCamera{});
    auto* errorsOnly = rig.widget<QCheckBox>("mbErrorsOnlyButton");
    errorsOnly->setChecked(true);
    QVERIFY(rig.controller().shouldLogWithIsErr(true));
    QVERIFY(!rig.controller().shouldLogWithIsErr(false));
    rig.controller().writeToLogString("Saved a.jpg AND b.jpg", false);
    rig.controller().writeToLogString("Save pic (x) failed: y", true);
    errorsOnly->setChecked(false);
    rig.controller().writeToLogString("later progress", false);
    const QString log = rig.logText();
    QVERIFY(!log.contains("Saved a.jpg"));
    QVERIFY(log.contains("Save pic (x) failed: y"));
    QVERIFY(log.contains("later progress"));
}

void AppUiTest::logLinesKeepTheirColourAndCopyAsTheyRead() {
    // An error of several lines between two progress lines, then the same error again: its line is updated in
    // place, in its colour, and the progress lines around it keep theirs.
    Started<WindowRig> rig(HeldCamera{});
    rig.controller().writeToLogString("first", false);
    rig.controller().writeToLogString("Upload failed:\nthe gateway said no", true);
    rig.controller().writeToLogString("third", false);
    rig.controller().writeToLogString("Upload failed:\nthe gateway said no", true);
    static const QRegularExpression text(
        R"(^\[[^]]+\] first \n\n\[[^]]+\] Upload failed:\nthe gateway said no \(2 times, last at [^)]+\) \n\n)"
        R"(\[[^]]+\] third \n\n$)");
    QVERIFY2(text.match(rig.logText()).hasMatch(), qPrintable(rig.logText()));

    auto* view = rig.widget<QPlainTextEdit>("mLogScrollView");
    // The format at the place of each line's text, as the view draws it.
    const auto formatAt = [&](const QString& part) {
        QTextCursor cursor(view->document());
        cursor.setPosition(int(view->document()->toPlainText().indexOf(part)) + 1);
        return cursor.charFormat();
    };
    for (const char* part : {"] first", "] third"}) {
        QVERIFY2(formatAt(part).fontWeight() != QFont::Bold, part);
        QVERIFY2(formatAt(part).foreground().color() != QColor(0xc6, 0x28, 0x28), part);
    }
    for (const char* part : {"] Upload failed", "the gateway said no"}) {
        QCOMPARE(formatAt(part).fontWeight(), int(QFont::Bold));
        QCOMPARE(formatAt(part).foreground().color(), QColor(0xc6, 0x28, 0x28));
    }

    // A selection copies as the log reads.
    view->selectAll();
    view->copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), rig.logText());
}

void AppUiTest::logScrollsToTheNewEntry() {
    Started<WindowRig> rig(HeldCamera{});
    rig.controller().mainWindow()->resize(900, 700);
    rig.controller().mainWindow()->show();
    for (int i = 0; i < 200; ++i)
        rig.controller().writeToLogString(QStringLiteral("entry %1").arg(i), false);
    QScrollBar* bar = rig.widget<QPlainTextEdit>("mLogScrollView")->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    bar->setValue(0);
    rig.controller().writeToLogString("the newest", true);
    QCOMPARE(bar->value(), bar->maximum());
}

void AppUiTest::logKeepsTheNewestEntries() {
    // A run of days must not grow the window's log without end: past the limit the log keeps its first lines and
    // the newest, whole, and one line in their place says how many went.
    Started<WindowRig> rig(HeldCamera{});
    const int total = LogHistory::kMaxLines + 25;
    for (int i = 0; i < total; ++i)
        rig.controller().writeToLogString(QStringLiteral("entry %1").arg(i), i % 2 == 0);
    QTextDocument* document = rig.widget<QPlainTextEdit>("mLogScrollView")->document();
    QVERIFY(document->blockCount() <= LogHistory::kMaxLines + 1);
    QVERIFY(!document->isUndoAvailable());
    const QString log = rig.logText();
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
    // The lines are the history's, one for one: a paragraph each, and the empty one after them.
    QCOMPARE(document->blockCount(), LogHistory::kMaxLines + 1);
}

void AppUiTest::settingsLabels() {
    Started<WindowRig> rig(HeldCamera{});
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
    rig.controller().updateUIFromPreferences();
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
    rig.controller().updateUIFromPreferences();
    QCOMPARE(rig.widget<QLabel>("mAmazonS3DeleteAfterUploadLabel")->text(), QStringLiteral("no"));
    QCOMPARE(rig.controller().mainWindow()->windowTitle(), QStringLiteral("Zembrak"));
    QCOMPARE(rig.controller().getWindowTitleFromSubTitle("Warning"), QStringLiteral("Zembrak:  Warning"));
}

// A camera's name, a folder or a pattern that looks like markup is shown as it is, not as formatted text: each
// label's shown text (what a selection of all of it gives) is its text.
void AppUiTest::labelsShowTheirTextAsItIs() {
    Started<WindowRig> rig(HeldCamera{.imagePat = QStringLiteral("<u>%i_%d.%e")});
    const QString folder = rig.saveDir + "/<i>shots";
    QVERIFY(QDir().mkpath(folder));
    rig.settings.setValue(prefkeys::kSaveDir, folder);
    rig.settings.setValue(prefkeys::kCameraShownName, QStringLiteral("<b>Cam</b> &amp; co"));
    rig.controller().updateUIFromPreferences();
    rig.tool.answer("take", kTakeJSon);
    rig.driveTo(capturestate::SavingPic);
    QVERIFY(rig.runsEnded(1));
    QVERIFY(rig.cameraPoster->deliverNext());
    QVERIFY2(rig.logText().contains("Saved <u>pic_2010-01-22_09-12-23.jpg AND"), qPrintable(rig.logText()));

    for (const char* name : {"mCameraLabel", "mSaveDirLabel", "mImageNameLabel", "mImageViewLabel"}) {
        auto* label = rig.widget<QLabel>(name);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setSelection(0, int(label->text().size()));
        QCOMPARE(label->selectedText().replace(QChar::ParagraphSeparator, QLatin1Char('\n')), label->text());
    }
}

// The real message box: its title, texts and buttons, and the capture tick that comes while it is up.
void AppUiTest::messageBoxAlertLetsCaptureGoOn() {
    Started<WindowRig> rig(HeldCamera{});
    rig.tool.answer("take", kTakeJSon);
    rig.pressStartStop(); // the first tick is due at once
    MessageBoxAlertPresenter presenter(rig.modalState);
    QString seenTitle, seenText, seenInfo;
    QStringList seenButtons;
    bool tookWhileUp = false;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        seenTitle = box->windowTitle();
        seenText = box->text();
        seenInfo = box->informativeText();
        for (QAbstractButton* button : box->buttons())
            seenButtons << button->text();
        tookWhileUp = WaitFor([&] { return rig.state() == capturestate::TakingPic; }) && rig.modalState.isPaused();
        for (QAbstractButton* button : box->buttons())
            if (button->text() == "Cancel")
                button->click();
    });
    const bool ok = presenter.runOkCancelWarning(rig.controller().getWindowTitleFromSubTitle("Confirm"),
                                                 "Continue with application exit?", "info text");
    QVERIFY(!ok);
    QCOMPARE(seenTitle, QStringLiteral("Zembrak:  Confirm"));
    QCOMPARE(seenText, QStringLiteral("Continue with application exit?"));
    QCOMPARE(seenInfo, QStringLiteral("info text"));
    QVERIFY(seenButtons.contains("OK") && seenButtons.contains("Cancel"));
    QVERIFY(tookWhileUp);
    QVERIFY(rig.runsEnded(1));
    QCOMPARE(rig.tool.callsOf("--take-picture").size(), 1);
}

// The dashboard names the camera chosen by name whether or not it is found, and says it is not connected where it
// would have had no name to show; "(none chosen)" only when none ever was. A rescan that finds it says so at once.
void AppUiTest::dashboardNamesTheChosenCameraWhileAway_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shownName");
    QTest::addColumn<uint>("handle");
    QTest::addColumn<QString>("shown");
    const QString cam = QStringLiteral("Cam A");
    QTest::newRow("chosen, not found yet") << cam << cam << 0u << cam;
    QTest::newRow("shown name and handle lost by an old save") << cam << QString() << 0u << cam + ": not connected";
    QTest::newRow("shown name lost, handle found again") << cam << QString() << 42u << cam;
    QTest::newRow("none ever chosen") << QString() << QString() << 0u << QStringLiteral("(none chosen)");
}

void AppUiTest::dashboardNamesTheChosenCameraWhileAway() {
    QFETCH(QString, name);
    QFETCH(QString, shownName);
    QFETCH(uint, handle);
    QFETCH(QString, shown);
    WindowRig rig(HeldCamera{.camera = handle});
    rig.preset(prefkeys::kCameraName, name);
    rig.preset(prefkeys::kCameraShownName, shownName);
    rig.tool.answer("list", R"([{"icao": 42, "ifil": "Cam A"}])");
    rig.start();
    emit rig.engine().statistics().changed();
    QCOMPARE(rig.text("dashCamera"), shown);
    if (handle != 0 || name.isEmpty())
        return;
    rig.engine().prefs().onReScanCameras(nullptr);
    QVERIFY(rig.cameraPoster->deliverNext());
    QCOMPARE(rig.engine().prefs().cameraObjHandle(), 42u);
    QCOMPARE(rig.text("dashCamera"), QStringLiteral("Cam A"));
}

// The simulated camera goes on taking a picture at every tick while the preferences window, a message box or the
// folder chooser is up; an interval changed in the preferences applies only once the window has closed.
void AppUiTest::captureGoesOnWhileAModalWindowIsUp_data() {
    QTest::addColumn<QString>("window");
    QTest::newRow("preferences window") << "preferences";
    QTest::newRow("message box") << "alert";
    QTest::newRow("folder chooser") << "chooser";
}

void AppUiTest::captureGoesOnWhileAModalWindowIsUp() {
    QFETCH(QString, window);
    constexpr int kPicturesWhileUp = 3;
    Started<RealToolsRig<WindowRig>> rig(RigOptions{.interval = 0.2});
    QVERIFY(rig.findCamera());
    rig.pressStartStop();
    QTRY_COMPARE_WITH_TIMEOUT(rig.saved.size(), 1, 30000);

    qsizetype savedBefore = -1;
    bool pausedWhileUp = false;
    double intervalWhileUp = 0;
    QTimer::singleShot(0, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        if (auto* prefs = qobject_cast<PreferencesWindow*>(modal))
            prefs->mPictIntervalTextField()->setText("3600");
        savedBefore = rig.saved.size();
        // Each of these pictures is one tick's, taken with the window up.
        WaitFor([&] { return rig.saved.size() >= savedBefore + kPicturesWhileUp; }, 60);
        pausedWhileUp = rig.modalState.isPaused();
        intervalWhileUp = rig.controller().captureTimer()->interval();
        modal->close();
    });
    if (window == "preferences") {
        rig.controller().onPreferencesMenu(nullptr);
    } else if (window == "alert") {
        MessageBoxAlertPresenter presenter(rig.modalState);
        presenter.runOkCancelWarning("Zembrak:  Confirm", "A question", "");
    } else {
        rig.controller().prefWindow()->loadWindow();
        FileDialogDirectoryChooser chooser(rig.modalState);
        QVERIFY(!chooser.chooseDirectory(rig.controller().mainWindow(), "Save Directory", rig.saveDir));
    }
    QVERIFY(savedBefore >= 1);
    QVERIFY2(rig.saved.size() >= savedBefore + kPicturesWhileUp, qPrintable(rig.logText()));
    QVERIFY(pausedWhileUp);
    QCOMPARE(intervalWhileUp, 0.2);
    QVERIFY2(!rig.logText().contains("failed"), qPrintable(rig.logText()));
    // The interval typed applies as the preferences window closes.
    QCOMPARE(rig.controller().captureTimer()->interval(), window == "preferences" ? 3600.0 : 0.2);
    QCOMPARE(rig.text("mPicIntervalLabel"), window == "preferences" ? QStringLiteral("3600.0") : QStringLiteral("0.2"));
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
