// The dashboard through the real main window (offscreen), with the built camera tool on the simulated camera:
// the counts after a few pictures and a fault, the countdown moving, the camera's state and battery, a repeated
// error shown once with its count, and a screenshot of the window in the build folder.

#include "CredentialStore.h"
#include "CycleTestSupport.h"
#include "MyController.h"
#include "PreferencesController.h"
#include "ScriptedAlerts.h"
#include "TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTextEdit>

using namespace zembrak;
using testsupport::TempDir;

class DashboardWindowTest : public QObject {
    Q_OBJECT

private slots:
    void figuresOfARunWithAFault();
};

void DashboardWindowTest::figuresOfARunWithAFault() {
    TempDir dir("zembrak-dashboard");
    const std::string camera = dir / "cam";
    qputenv("SHUTTER_AGENT_SIMULATOR", QByteArray::fromStdString(camera));
    qputenv("XDG_STATE_HOME", QByteArray::fromStdString(dir / "state"));
    QDir().mkpath(QString::fromStdString(camera));
    testsupport::WriteFile(camera + "/config", "width = 300\nheight = 200\nbattery = 64\n");
    const QString saveDir = QString::fromStdString(dir / "pictures");
    QDir().mkpath(saveDir);

    QSettings settings(QString::fromStdString(dir / "Zembrak.ini"), QSettings::IniFormat);
    settings.setValue(prefkeys::kCameraName, QStringLiteral("Zembrak Simulated Camera"));
    settings.setValue(prefkeys::kCameraShownName, QStringLiteral("Zembrak Simulated Camera"));
    settings.setValue(prefkeys::kSaveDir, saveDir);
    settings.setValue(prefkeys::kImageNamePat, QStringLiteral("%i_%d.%e"));
    settings.setValue(prefkeys::kThumNamePat, QStringLiteral("%i_%d.%e"));
    settings.setValue(prefkeys::kPictInterval, 3.0);
    settings.setValue(prefkeys::kFirstRun, 1);
    settings.sync();
    cycletest::MemoryCredentials credentials;
    ModalRunState modal;
    windowtest::ScriptedAlerts alerts;
    MyControllerSeams seams{settings, credentials, modal, alerts, {}, {}, {}};
    seams.makeCameraClient = [] {
        return std::make_shared<DSLRCommandLineController>(QStringLiteral(SHUTTER_AGENT_PATH),
                                                           std::make_shared<CommandLineController>());
    };
    auto controller = std::make_unique<MyController>(std::move(seams));
    controller->loadMainWindow();
    QMainWindow* window = controller->mainWindow();
    auto text = [window](const char* name) { return window->findChild<QLabel*>(QString::fromLatin1(name))->text(); };
    auto log = [window] { return window->findChild<QTextEdit*>(QStringLiteral("mLogScrollView"))->toPlainText(); };
    window->resize(1100, 800);
    window->show();

    controller->prefController()->onReScanCameras(nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(controller->prefController()->cameraObjHandle() != 0, 30000);
    QCOMPARE(text("dashTaken"), QStringLiteral("0"));
    QCOMPARE(text("dashRunningFor"), QStringLiteral("stopped"));

    window->findChild<QPushButton*>(QStringLiteral("mStartStopButton"))->click();
    QVERIFY(log().contains(QStringLiteral("Capture started")));
    QTRY_COMPARE_WITH_TIMEOUT(text("dashTaken"), QStringLiteral("2"), 30000);
    QCOMPARE(text("dashFailed"), QStringLiteral("0"));
    QVERIFY2(text("dashCamera").contains(QStringLiteral(": ready")) || text("dashCamera").contains(": busy"),
             qPrintable(text("dashCamera")));
    // The simulated camera's battery and the free space of its card, as the first take asked for them.
    QVERIFY2(text("dashCamera").contains(QStringLiteral(", battery 64%, card ")) &&
                 text("dashCamera").endsWith(QStringLiteral(" free")),
             qPrintable(text("dashCamera")));
    QVERIFY2(text("dashFreeSpace") != QStringLiteral("—"), qPrintable(text("dashFreeSpace")));
    QVERIFY2(text("dashLasts") != QStringLiteral("—"), qPrintable(text("dashLasts")));

    // The countdown moves: two different times to the next picture are shown while waiting for it.
    QTRY_VERIFY_WITH_TIMEOUT(text("dashNextPicture").endsWith(QStringLiteral(" s")), 30000);
    const QString first = text("dashNextPicture");
    QTRY_VERIFY_WITH_TIMEOUT(text("dashNextPicture").endsWith(QStringLiteral(" s")) && text("dashNextPicture") != first,
                             30000);

    // The camera refuses to take pictures: the failures are counted and the same error is one line.
    testsupport::WriteFile(camera + "/config", "width = 300\nheight = 200\nfaults = capture-refused\n");
    QTRY_VERIFY_WITH_TIMEOUT(text("dashFailed").toInt() >= 2, 60000);
    QVERIFY2(text("dashCamera").contains(QStringLiteral("not found (last seen ")), qPrintable(text("dashCamera")));
    const QString shown = log();
    QVERIFY2(shown.contains(QStringLiteral(" times, last at ")), qPrintable(shown));
    QVERIFY2(shown.count(QStringLiteral("Take pic (Zembrak Simulated Camera) failed")) == 1, qPrintable(shown));
    const int taken = text("dashTaken").toInt();
    QVERIFY(taken >= 2);

    const QString shot = QCoreApplication::applicationDirPath() + QStringLiteral("/dashboard.png");
    QVERIFY(window->grab().save(shot));
    qInfo("screenshot of the main window with its dashboard: %s", qPrintable(shot));

    window->findChild<QPushButton*>(QStringLiteral("mStartStopButton"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(controller->captureState(), capturestate::Stopped, 30000);
    QVERIFY(log().contains(QStringLiteral("Capture stopped")));
    QTRY_VERIFY_WITH_TIMEOUT(!controller->dslrCmdController()->isCommandInProgress(), 30000);
    controller.reset();
    QTest::qWait(20);
}

QTEST_MAIN(DashboardWindowTest)
#include "DashboardWindowTest.moc"
