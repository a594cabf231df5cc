// A run that ends without a stop, on the real engine with the built camera tool on the simulated camera, no
// display: the app ends while capture runs (the engine dropped, as when the app is killed) and the next start says
// so with the pictures the run had saved; a run that was asked to stop is not interrupted, even when the app ends
// before the picture on its way is saved; a stop undone goes on being a run. The mark stays until a new run
// replaces it or the interrupted run is forgotten. The window's question and headless resuming are tested with
// the window and with the headless app.

#include "PlainSupport.h"
#include "support/RealToolsRig.h"

#include "capture/RunMark.h"
#include "settings/PreferencesController.h"

#include <QtTest>

using namespace apptest;
using zembrak::capturestate::Stopped;
using zembrak::capturestate::TakingPic;

namespace {

const QString kInterrupted = QStringLiteral("The last time-lapse was interrupted at ");

RigOptions MarkedRun() {
    RigOptions options = DrillOptions("");
    options.keepRunMark = true;
    return options;
}

} // namespace

class InterruptedRunTest : public QObject {
    Q_OBJECT
private slots:
    void runEndedWithoutAStopIsToldAtTheNextStart();
    void howTheRunEnded_data();
    void howTheRunEnded();
    void eachSettingsFileKeepsAMarkOfItsOwn();
};

void InterruptedRunTest::runEndedWithoutAStopIsToldAtTheNextStart() {
    RealToolsRig<EngineRig> rig(MarkedRun());
    rig.chooseCamera();
    rig.start();
    QVERIFY(!rig.engine().runMark().interrupted());
    rig.switchUploadOn();
    rig.pressStartStop();
    QVERIFY2(WaitFor([&] { return rig.saved.size() >= 2 && rig.state() == TakingPic; }, 120),
             qPrintable(rig.logText()));
    const int pictures = int(rig.saved.size());
    QVERIFY(testsupport::FileExists(rig.runMarkPath()));
    rig.dropEngine();

    rig.start();
    const std::optional<zembrak::RunMarkValue> run = rig.engine().runMark().interrupted();
    QVERIFY(run);
    QCOMPARE(run->pictures, pictures);
    QVERIFY(run->uploading);
    QVERIFY(run->startedAt <= run->changedAt && run->changedAt <= QDateTime::currentDateTime());
    QCOMPARE(rig.countInLog(kInterrupted), 1);
    QCOMPARE(rig.countInLog(zembrak::InterruptedRunLine(*run)), 1);
    QVERIFY2(zembrak::InterruptedRunLine(*run).endsWith(QStringLiteral(" after %1 pictures.").arg(pictures)),
             qPrintable(zembrak::InterruptedRunLine(*run)));

    // Not answered yet (the app ended again): told again. Forgotten: never again. (The rig's log goes on across
    // the restarts.)
    rig.restart();
    QCOMPARE(rig.countInLog(zembrak::InterruptedRunLine(*run)), 2);
    rig.engine().runMark().forget();
    QVERIFY(!testsupport::FileExists(rig.runMarkPath()));
    rig.restart();
    QCOMPARE(rig.countInLog(kInterrupted), 2);
    QVERIFY(!rig.engine().runMark().interrupted());
}

void InterruptedRunTest::howTheRunEnded_data() {
    QTest::addColumn<QString>("end");
    QTest::addColumn<bool>("interrupted");
    QTest::newRow("STOP, capture stopped") << "stopped" << false;
    QTest::newRow("STOP asked, the app ends before the picture on its way is saved") << "stop asked" << false;
    QTest::newRow("STOP undone by START while stopping, then the app ends") << "stop undone" << true;
    QTest::newRow("a new run after an interrupted one, stopped") << "new run stopped" << false;
}

void InterruptedRunTest::howTheRunEnded() {
    QFETCH(QString, end);
    QFETCH(bool, interrupted);
    RealToolsRig<EngineRig> rig(MarkedRun());
    rig.chooseCamera();
    if (end == u"new run stopped") {
        // A mark an earlier app left, damaged: it still tells of a run.
        mkdir((rig.dir / "app-state").c_str(), 0700);
        testsupport::WriteFile(rig.runMarkPath(), "{\"pictures\": 3");
    }
    rig.start();
    QCOMPARE(rig.engine().runMark().interrupted().has_value(), end == u"new run stopped");
    rig.pressStartStop();
    QVERIFY2(WaitFor([&] { return !rig.saved.isEmpty() && rig.state() == TakingPic; }, 120), qPrintable(rig.logText()));
    // A new run replaces the interrupted one.
    QVERIFY(!rig.engine().runMark().interrupted());
    rig.pressStartStop();
    if (end == u"stopped") {
        QVERIFY(WaitFor([&] { return rig.state() == Stopped; }, 120));
    } else if (end == u"stop undone") {
        rig.pressStartStop();
        QCOMPARE(rig.state(), TakingPic);
    } else if (end == u"new run stopped") {
        QVERIFY(WaitFor([&] { return rig.state() == Stopped; }, 120));
    }
    QCOMPARE(testsupport::FileExists(rig.runMarkPath()), interrupted);
    rig.dropEngine();
    rig.start();
    QCOMPARE(rig.engine().runMark().interrupted().has_value(), interrupted);
    // Each start told the run it found.
    QCOMPARE(rig.countInLog(kInterrupted), (interrupted ? 1 : 0) + (end == u"new run stopped" ? 1 : 0));
}

// Rigs on one computer, each with its own settings file, keep their marks apart; the user's own settings file keeps
// the mark's usual name.
void InterruptedRunTest::eachSettingsFileKeepsAMarkOfItsOwn() {
    QTemporaryDir home;
    QVERIFY(home.isValid());
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_STATE_HOME", (home.path() + QStringLiteral("/state")).toUtf8());
    const QString usual = home.path() + QStringLiteral("/state/zembrak/capture-running.json");
    QCOMPARE(zembrak::DefaultRunMarkPath(), usual);
    QCOMPARE(zembrak::RunMarkPathFor(QString()), usual);
    QCOMPARE(zembrak::RunMarkPathFor(zembrak::MakeUserSettingsStore()->fileName()), usual);
    const QString rig1 = zembrak::RunMarkPathFor(QStringLiteral("/etc/zembrak/rig1.ini"));
    const QString rig2 = zembrak::RunMarkPathFor(QStringLiteral("/etc/zembrak/rig2.ini"));
    QVERIFY(rig1 != usual && rig2 != usual && rig1 != rig2);
    QCOMPARE(QFileInfo(rig1).absolutePath(), QFileInfo(usual).absolutePath());
    QCOMPARE(zembrak::RunMarkPathFor(QStringLiteral("/etc/zembrak/./rig1.ini")), rig1);
}

QTEST_GUILESS_MAIN(InterruptedRunTest)
#include "InterruptedRunTest.moc"
