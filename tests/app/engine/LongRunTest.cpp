// The rules of a long run, on the engine alone (no display, no window): the disk guard that skips a take the save
// folder's disk could not store, and the sleep inhibitor held while capture runs, asked of a stand-in for the
// login manager on a private D-Bus of the test's own (dbus-daemon with a configuration written here).
//
// The engine rig runs with the held stand-in tools, whose results the test releases, as in the capture cycle's
// tests; the free space of the save folder's disk is a number the test sets.

#include "TestSupport.h"
#include "capture/CaptureEngine.h"
#include "log/ActivityLog.h"
#include "settings/PreferencesController.h"
#include "support/EngineRig.h"
#include "support/PrivateBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusUnixFileDescriptor>
#include <QDir>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

using namespace zembrak;
using namespace apptest;
using testsupport::TempDir;

namespace {

constexpr qint64 kMB = 1024 * 1024;

// The login manager's Inhibit as logind answers it: the read end of a pipe goes to the caller; the stand-in
// keeps the write end... the other way round: the caller gets the write end and the stand-in watches the read
// end, which sees its end once every copy the caller held is closed.
class LoginManagerStandIn : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    struct Call {
        QString what, who, why, mode;
        int watchFd = -1;
    };
    ~LoginManagerStandIn() override {
        for (const Call& call : calls)
            ::close(call.watchFd);
    }
    // The inhibitor of the `n`th call has been given back: every copy of the caller's end is closed.
    bool released(size_t n) const {
        if (n >= calls.size())
            return false;
        pollfd p{calls[n].watchFd, POLLIN, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
    }

    std::vector<Call> calls;

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why, const QString& mode) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return {};
        calls.push_back({what, who, why, mode, fds[0]});
        QDBusUnixFileDescriptor handed(fds[1]); // a copy of its own
        ::close(fds[1]);
        return handed;
    }
};

// The engine on its own with the held stand-in tools; the free space of the save folder's disk is the rig's
// stand-in, the bus of the sleep inhibitor the test's.
RigOptions LongRunOptions(std::function<QDBusConnection()> bus) {
    RigOptions options = HeldCamera{.thumPat = QStringLiteral("thum_%d.%e")};
    options.freeSpaceStandIn = true;
    options.systemBus = std::move(bus);
    return options;
}

// Every take gives a picture and every download saves it: 3 MB, which the stand-in copies to both names, so that
// each picture holds 6 MB on disk.
void AnswerEveryTake(EngineRig& rig) {
    rig.tool.setPicture(std::string(3 * kMB, 'x'));
    rig.tool.answer("take", kTakeJSon);
    rig.tool.answer("download", "{}");
}

// No login manager on the bus at all.
QDBusConnection EmptyBus(const PrivateBus& bus) {
    return bus.connect(QStringLiteral("zembrak-inhibitor-empty"));
}

} // namespace

class LongRunTest : public QObject {
    Q_OBJECT
private slots:
    void diskGuardNeedsThreePicturesAndAMargin_data();
    void diskGuardNeedsThreePicturesAndAMargin();
    void fullDiskSkipsTakesUntilThereIsRoom();
    void inhibitorHeldWhileCaptureRuns();
    void inhibitorGivenBackAtExit();
    void waitingForTheScheduleLeavesTheCameraAloneAndTheInhibitorFree();
    void withoutLoginManagerOneLineAndCaptureGoesOn();

private:
    PrivateBus mBus;
};

// What a take needs free: before the first picture an assumed one, then three of the last picture's two files,
// each time plus the margin. A disk whose free space cannot be told never stops capture.
void LongRunTest::diskGuardNeedsThreePicturesAndAMargin_data() {
    QTest::addColumn<qint64>("lastPicture"); // -1: none saved yet
    QTest::addColumn<qint64>("freeBytes");
    QTest::addColumn<bool>("room");
    const qint64 margin = DiskSpaceGuard::kMarginBytes;
    const qint64 first = DiskSpaceGuard::kFirstPictureBytes;
    QTest::newRow("first picture, room") << qint64(-1) << 3 * first + margin << true;
    QTest::newRow("first picture, a byte short") << qint64(-1) << 3 * first + margin - 1 << false;
    QTest::newRow("after a 30 MB picture, room") << 30 * kMB << 90 * kMB + margin << true;
    QTest::newRow("after a 30 MB picture, a byte short") << 30 * kMB << 90 * kMB + margin - 1 << false;
    QTest::newRow("after a small picture, little is needed") << qint64(1000) << 3000 + margin << true;
    QTest::newRow("nothing free") << qint64(1000) << qint64(0) << false;
    QTest::newRow("free space unknown") << qint64(1000) << qint64(-1) << true;
}

void LongRunTest::diskGuardNeedsThreePicturesAndAMargin() {
    QFETCH(qint64, lastPicture);
    QFETCH(qint64, freeBytes);
    QFETCH(bool, room);
    TempDir dir("zembrak-guard");
    CaptureSettings settings;
    settings.saveDir = QString::fromStdString(dir.path());
    ActivityLog log;
    DiskSpaceGuard guard(log, settings, [&](const QString&) { return int64_t(freeBytes); });
    if (lastPicture >= 0) {
        // The picture's size is what its two files hold on disk, not what the camera said.
        testsupport::WriteFile(dir / "p.jpg", std::string(size_t(lastPicture - lastPicture / 4), 'p'));
        testsupport::WriteFile(dir / "t.jpg", std::string(size_t(lastPicture / 4), 't'));
        guard.pictureSaved(settings.saveDir + "/p.jpg", settings.saveDir + "/t.jpg", 7);
    }
    QCOMPARE(guard.roomForNextPicture(), room);
    QCOMPARE(guard.isFull(), !room);
}

// A full disk: the tick takes no picture, the state stays "Waiting for timer...", one log line says why for the
// whole spell, and the guard says so (the status shown). Once there is room, the next tick takes the picture.
void LongRunTest::fullDiskSkipsTakesUntilThereIsRoom() {
    Started<EngineRig> rig(LongRunOptions([this] { return EmptyBus(mBus); }));
    AnswerEveryTake(rig);
    QSignalSpy fullChanges(&rig.engine().diskGuard(), &DiskSpaceGuard::fullChanged);
    rig.engine().cycle().onStartStopButton();
    QCOMPARE(rig.state(), capturestate::WaitingForTimer);
    rig.shootOne();
    QCOMPARE(rig.freeSpaceAsked, rig.saveDir);
    // The last picture's two files hold 6 MB: a take needs 18 MB and the margin.
    const int64_t needed = 3 * 6 * kMB + DiskSpaceGuard::kMarginBytes;
    QCOMPARE(rig.engine().diskGuard().bytesNeeded(), needed);

    rig.freeBytes = needed - 1;
    const auto callsBefore = rig.tool.callsOf("--take-picture").size();
    const size_t statesBefore = rig.states.size();
    for (int i = 0; i < 3; ++i) {
        rig.tick();
        QCOMPARE(rig.state(), capturestate::WaitingForTimer);
    }
    QCOMPARE(rig.tool.callsOf("--take-picture").size(), callsBefore);
    // No transition ran: the skipped ticks leave the cycle's states, texts and timer as they were.
    QCOMPARE(rig.states.size(), statesBefore);
    QVERIFY(rig.engine().cycle().captureTimer()->isActive());
    QCOMPARE(rig.countInLog("The save folder's disk is full: "), 1);
    QVERIFY2(rig.logEntries().contains(QStringLiteral("The save folder's disk is full: %1 MB free")
                                           .arg(QString::number(double(needed - 1) / kMB, 'f', 1))),
             qPrintable(rig.logEntries().join('\n')));
    QVERIFY(rig.engine().diskGuard().isFull());
    QCOMPARE(fullChanges.size(), 1);
    QCOMPARE(fullChanges[0][0].toBool(), true);

    // Room again: capture goes on by itself at the next tick, and says so once.
    rig.freeBytes = needed;
    rig.shootOne();
    QVERIFY(!rig.engine().diskGuard().isFull());
    QCOMPARE(rig.countInLog("The save folder's disk has room again: "), 1);
    QCOMPARE(fullChanges.size(), 2);
    QCOMPARE(rig.tool.callsOf("--take-picture").size(), callsBefore + 1);
    // STOP while the disk is full is STOP as ever.
    rig.freeBytes = 0;
    rig.tick();
    rig.engine().cycle().onStartStopButton();
    QCOMPARE(rig.state(), capturestate::Stopped);
    QCOMPARE(rig.countInLog("The save folder's disk is full: "), 2);
}

// START asks the login manager for a sleep and idle inhibitor that blocks; it is held while capture runs,
// pictures included, and given back at STOP. The next START asks again.
void LongRunTest::inhibitorHeldWhileCaptureRuns() {
    QDBusConnection managerBus = mBus.connect(QStringLiteral("zembrak-login-manager-1"));
    LoginManagerStandIn manager;
    QVERIFY(managerBus.registerObject(QStringLiteral("/org/freedesktop/login1"), &manager,
                                      QDBusConnection::ExportAllSlots));
    QVERIFY(managerBus.registerService(QStringLiteral("org.freedesktop.login1")));
    {
        Started<EngineRig> rig(LongRunOptions([this] { return mBus.connect(QStringLiteral("zembrak-inhibitor-1")); }));
        AnswerEveryTake(rig);
        SleepInhibitor& inhibitor = rig.engine().sleepInhibitor();
        QVERIFY(!inhibitor.isHeld());
        rig.engine().cycle().onStartStopButton();
        QTRY_VERIFY_WITH_TIMEOUT(inhibitor.isHeld(), 30000);
        QCOMPARE(manager.calls.size(), size_t(1));
        QCOMPARE(manager.calls[0].what, QStringLiteral("sleep:idle"));
        QCOMPARE(manager.calls[0].who, QStringLiteral("Zembrak"));
        QCOMPARE(manager.calls[0].why, QStringLiteral("Time-lapse capture running"));
        QCOMPARE(manager.calls[0].mode, QStringLiteral("block"));
        rig.shootOne();
        QVERIFY(inhibitor.isHeld());
        QVERIFY(!manager.released(0));
        QCOMPARE(manager.calls.size(), size_t(1));

        rig.engine().cycle().onStartStopButton();
        QCOMPARE(rig.state(), capturestate::Stopped);
        QVERIFY(!inhibitor.isHeld());
        QTRY_VERIFY_WITH_TIMEOUT(manager.released(0), 30000);

        rig.engine().cycle().onStartStopButton();
        QTRY_VERIFY_WITH_TIMEOUT(inhibitor.isHeld(), 30000);
        QCOMPARE(manager.calls.size(), size_t(2));
        // A STOP asked during a take waits for the picture: the inhibitor is held until capture has stopped.
        rig.tick();
        rig.engine().cycle().onStartStopButton();
        QCOMPARE(rig.state(), capturestate::TakingPicStopping);
        QVERIFY(rig.cameraPoster->deliverNext());
        QVERIFY(inhibitor.isHeld());
        QVERIFY(rig.cameraPoster->deliverNext());
        QCOMPARE(rig.state(), capturestate::Stopped);
        QTRY_VERIFY_WITH_TIMEOUT(manager.released(1), 30000);
        QVERIFY(!rig.logEntries().join('\n').contains("login manager"));
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("zembrak-inhibitor-1"));
    managerBus.unregisterService(QStringLiteral("org.freedesktop.login1"));
    QDBusConnection::disconnectFromBus(QStringLiteral("zembrak-login-manager-1"));
}

// Capture that waits for the schedule's start takes no picture, gives the inhibitor back, and the dashboard says when
// the window comes; STOP stops as ever.
void LongRunTest::waitingForTheScheduleLeavesTheCameraAloneAndTheInhibitorFree() {
    QDBusConnection managerBus = mBus.connect(QStringLiteral("zembrak-login-manager-3"));
    LoginManagerStandIn manager;
    QVERIFY(managerBus.registerObject(QStringLiteral("/org/freedesktop/login1"), &manager,
                                      QDBusConnection::ExportAllSlots));
    QVERIFY(managerBus.registerService(QStringLiteral("org.freedesktop.login1")));
    {
        EngineRig rig(LongRunOptions([this] { return mBus.connect(QStringLiteral("zembrak-inhibitor-3")); }));
        rig.preset("schedule/start", QStringLiteral("2099-01-01 07:00"));
        rig.start();
        AnswerEveryTake(rig);
        rig.engine().cycle().onStartStopButton();
        QCOMPARE(rig.state(), capturestate::WaitingForTimer);
        for (int i = 0; i < 3; ++i)
            rig.tick();
        QVERIFY(rig.tool.callsOf("--take-picture").empty());
        QVERIFY(rig.engine().scheduleGate().isWaiting());
        QVERIFY2(rig.engine().statistics().scheduleStatus().startsWith(
                     QStringLiteral("Next window: Thu 2099-01-01 07:00 (in ")),
                 qPrintable(rig.engine().statistics().scheduleStatus()));
        QCOMPARE(rig.countInLog("Outside the schedule's windows: next window Thu 2099-01-01 07:00"), 1);
        // Asked for at START, given back at the first tick outside the window.
        QTRY_VERIFY_WITH_TIMEOUT(manager.calls.size() == 1 && manager.released(0), 30000);
        QVERIFY(!rig.engine().sleepInhibitor().isHeld());
        rig.engine().cycle().onStartStopButton();
        QCOMPARE(rig.state(), capturestate::Stopped);
        QCOMPARE(rig.engine().statistics().scheduleStatus(), QString());
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("zembrak-inhibitor-3"));
    managerBus.unregisterService(QStringLiteral("org.freedesktop.login1"));
    QDBusConnection::disconnectFromBus(QStringLiteral("zembrak-login-manager-3"));
}

// The app ends while capture runs: the inhibitor goes with the engine.
void LongRunTest::inhibitorGivenBackAtExit() {
    QDBusConnection managerBus = mBus.connect(QStringLiteral("zembrak-login-manager-2"));
    LoginManagerStandIn manager;
    QVERIFY(managerBus.registerObject(QStringLiteral("/org/freedesktop/login1"), &manager,
                                      QDBusConnection::ExportAllSlots));
    QVERIFY(managerBus.registerService(QStringLiteral("org.freedesktop.login1")));
    {
        Started<EngineRig> rig(LongRunOptions([this] { return mBus.connect(QStringLiteral("zembrak-inhibitor-2")); }));
        AnswerEveryTake(rig);
        rig.engine().cycle().onStartStopButton();
        QTRY_VERIFY_WITH_TIMEOUT(rig.engine().sleepInhibitor().isHeld(), 30000);
        rig.tick();
        QCOMPARE(rig.state(), capturestate::TakingPic);
        QVERIFY(!manager.released(0));
    }
    QTRY_VERIFY_WITH_TIMEOUT(manager.released(0), 30000);
    QDBusConnection::disconnectFromBus(QStringLiteral("zembrak-inhibitor-2"));
    managerBus.unregisterService(QStringLiteral("org.freedesktop.login1"));
    QDBusConnection::disconnectFromBus(QStringLiteral("zembrak-login-manager-2"));
}

// No login manager answers (a bus without one, or no system bus at all): one log line, and capture goes on.
void LongRunTest::withoutLoginManagerOneLineAndCaptureGoesOn() {
    for (const bool anyBus : {true, false}) {
        Started<EngineRig> rig(LongRunOptions([&] {
            return anyBus ? EmptyBus(mBus)
                          : QDBusConnection::connectToBus(QStringLiteral("unix:path=") +
                                                              QString::fromStdString(mBus.dir / "no-such-bus"),
                                                          QStringLiteral("zembrak-inhibitor-nobus"));
        }));
        AnswerEveryTake(rig);
        rig.engine().cycle().onStartStopButton();
        QTRY_COMPARE_WITH_TIMEOUT(rig.countInLog("No login manager answered: "), 1, 30000);
        rig.shootOne();
        rig.shootOne();
        QVERIFY(!rig.engine().sleepInhibitor().isHeld());
        QCOMPARE(rig.countInLog("No login manager answered: "), 1);
        QCOMPARE(rig.countInLog("Saved "), 2);
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("zembrak-inhibitor-empty"));
    QDBusConnection::disconnectFromBus(QStringLiteral("zembrak-inhibitor-nobus"));
}

QTEST_GUILESS_MAIN(LongRunTest)
#include "LongRunTest.moc"
