// The capture timer (a PausableTimer, as CaptureCycle::createCaptureTimer makes it) counts its interval on the
// monotonic clock: a step of the wall clock, back or forward, neither skips nor bunches its firings.
//
// The wall clock is stepped for this process alone: the test runs with wall_clock_shift preloaded
// (LD_PRELOAD, set by ctest), which adds the seconds written in a file of the test's own to every reading of the
// real-time clock and leaves the monotonic ones alone, as setting the machine's clock would.

#include "TestSupport.h"
#include "alerts/ModalRunState.h"
#include "capture/PausableTimer.h"

#include <QDateTime>
#include <QTest>

#include <chrono>
#include <vector>

using namespace zembrak;
using Clock = std::chrono::steady_clock;

class WallClockTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void captureTimerIgnoresWallClockSteps();

private:
    void stepWallClock(long long seconds) { testsupport::WriteFile(mShiftFile, std::to_string(seconds)); }

    testsupport::TempDir mDir{"zembrak-wallclock"};
    std::string mShiftFile = mDir / "shift";
};

void WallClockTest::initTestCase() {
    stepWallClock(0);
    qputenv("ZEMBRAK_WALL_CLOCK_SHIFT_FILE", QByteArray::fromStdString(mShiftFile));
    // The step reaches Qt's wall clock: otherwise this test would show nothing.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    stepWallClock(-86400);
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    stepWallClock(0);
    QVERIFY2(after - before < -86000 && after - before > -86800,
             "the wall clock did not move: is wall_clock_shift preloaded (LD_PRELOAD)?");
}

void WallClockTest::captureTimerIgnoresWallClockSteps() {
    constexpr double kInterval = 0.2;
    ModalRunState modal;
    std::vector<Clock::time_point> fired;
    PausableTimer timer(modal, [&](PausableTimer*) { fired.push_back(Clock::now()); });
    timer.startRepeating(kInterval);
    QTRY_VERIFY_WITH_TIMEOUT(fired.size() >= 3, 30000);

    // A day back: a timer on the wall clock would wait a day for its next firing.
    stepWallClock(-86400);
    size_t n = fired.size();
    QTRY_VERIFY2_WITH_TIMEOUT(fired.size() >= n + 5, "waited for 5 firings after the wall clock went back a day",
                              30000);

    // Two days forward: a timer on the wall clock would fire the missed days' worth at once.
    stepWallClock(86400);
    n = fired.size();
    const Clock::time_point from = Clock::now();
    QTRY_VERIFY2_WITH_TIMEOUT(fired.size() >= n + 5, "waited for 5 firings after the wall clock went forward", 30000);
    const Clock::time_point to = Clock::now();
    size_t within = 0;
    for (const Clock::time_point& t : fired)
        within += t >= from && t <= to;
    // Never more than one firing per interval of monotonic time (a slow machine only makes fewer).
    const double seconds = std::chrono::duration<double>(to - from).count();
    QVERIFY2(double(within) <= seconds / kInterval + 1.0,
             qPrintable(QStringLiteral("%1 firings in %2 s").arg(within).arg(seconds)));
    QVERIFY(timer.nextFireIn() <= std::chrono::milliseconds(200));
    stepWallClock(0);
}

QTEST_GUILESS_MAIN(WallClockTest)
#include "WallClockTest.moc"
