// Today's figures of the rig's status, on the engine's run figures with the stand-in camera tool: the pictures taken
// and failed since local midnight add up over runs, come back after a restart of the app on the same day (from the
// file beside the status file), start again at midnight; and the schedule's window open now or next, for a schedule
// with windows, and nothing for "always".

#include "status/TodayFigures.h"
#include "schedule/Schedule.h"
#include "status/RunStatistics.h"
#include "support/EngineRig.h"

#include <QtTest>

using namespace apptest;

class TodayFiguresTest : public QObject {
    Q_OBJECT
private slots:
    void picturesOfTheDayOverRunsRestartsAndMidnight();
    void theScheduleWindowOpenOrNext_data();
    void theScheduleWindowOpenOrNext();
};

namespace {

std::string TakeJSonAt(int second) {
    return TakeJSonWithDate(
        QStringLiteral("\"2010:01:22 09:12:%1\"").arg(second, 2, 10, QLatin1Char('0')).toStdString());
}

} // namespace

void TodayFiguresTest::picturesOfTheDayOverRunsRestartsAndMidnight() {
    EngineRig app(RigOptions{.camera = ChosenCamera{QStringLiteral("Cam A"), 42u}, .interval = 60.0});
    app.tool.setPicture(std::string(1000, 'x'));
    app.tool.answer("list", "[]");
    const QString cameraPath = app.tool.path();
    app.makeCameraClient = [cameraPath] { return CameraClientFor(cameraPath); };
    app.start();
    const zembrak::RunStatistics& stats = app.engine().statistics();
    QDateTime now(QDate(2027, 1, 4), QTime(10, 0));
    const auto clock = [&now] { return now; };
    const QString kept = QString::fromStdString(app.dir / "status-today.json");
    auto today = std::make_unique<zembrak::TodayFigures>(stats, kept, clock);
    QCOMPARE(today->taken(), 0);

    // A run with a picture and a failure, then another run with a picture: the day has both runs'.
    auto& cycle = app.engine().cycle();
    app.tool.answer("take", TakeJSonAt(1));
    cycle.onStartStopButton();
    QVERIFY(WaitFor([&] { return stats.picturesTaken() == 1; }));
    app.tool.answer("take", "", "no camera", 255);
    cycle.captureTimer()->trigger();
    QVERIFY(WaitFor([&] { return stats.picturesFailed() == 1; }));
    QVERIFY(WaitFor([&] { return cycle.captureState() == zembrak::capturestate::WaitingForTimer; }));
    cycle.onStartStopButton();
    QVERIFY(WaitFor([&] { return cycle.captureState() == zembrak::capturestate::Stopped; }));
    app.tool.answer("take", TakeJSonAt(2));
    cycle.onStartStopButton();
    QVERIFY(WaitFor([&] { return stats.picturesTaken() == 1 && today->taken() == 2; }));
    QCOMPARE(today->failed(), 1);
    const QJsonObject figures = today->figures();
    QCOMPARE(figures.value(QStringLiteral("today")).toString(), QStringLiteral("2027-01-04"));
    QCOMPARE(figures.value(QStringLiteral("today_pictures_taken")).toInt(), 2);
    QCOMPARE(figures.value(QStringLiteral("today_pictures_failed")).toInt(), 1);

    // The app starts again the same day: the day's figures go on from the file, not from the run's.
    today = std::make_unique<zembrak::TodayFigures>(stats, kept, clock);
    QCOMPARE(today->taken(), 2);
    QCOMPARE(today->failed(), 1);
    // Midnight: the next picture is the new day's first.
    now = QDateTime(QDate(2027, 1, 5), QTime(0, 0, 5));
    QCOMPARE(today->taken(), 0);
    app.tool.answer("take", TakeJSonAt(3));
    cycle.captureTimer()->trigger();
    QVERIFY(WaitFor([&] { return today->taken() == 1; }));
    QCOMPARE(today->failed(), 0);
    QCOMPARE(today->day(), QDate(2027, 1, 5));
    cycle.onStartStopButton();
    QVERIFY(WaitFor([&] { return cycle.captureState() == zembrak::capturestate::Stopped; }));

    // A file of another day counts for nothing, and one that is not JSON is taken as none.
    now = QDateTime(QDate(2027, 1, 6), QTime(8, 0));
    QCOMPARE(zembrak::TodayFigures(stats, kept, clock).taken(), 0);
    testsupport::WriteFile(kept.toStdString(), "not json");
    QCOMPARE(zembrak::TodayFigures(stats, kept, clock).taken(), 0);
    QCOMPARE(zembrak::TodayFigures::PathBeside(QStringLiteral("/run/zembrak/status-0123456789ab.json")),
             QStringLiteral("/run/zembrak/status-0123456789ab-today.json"));
}

void TodayFiguresTest::theScheduleWindowOpenOrNext_data() {
    QTest::addColumn<QString>("window"); // empty: the schedule "always"
    QTest::addColumn<QTime>("at");       // on Monday 2027-01-04, UTC
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    QTest::newRow("always") << QString() << QTime(12, 0) << QString() << QString();
    QTest::newRow("before the day's window")
        << QStringLiteral("daily 07:00 to 19:00") << QTime(5, 0) << QStringLiteral("2027-01-04T07:00:00Z")
        << QStringLiteral("2027-01-04T19:00:00Z");
    QTest::newRow("inside it: the open one")
        << QStringLiteral("daily 07:00 to 19:00") << QTime(12, 0) << QStringLiteral("2027-01-04T07:00:00Z")
        << QStringLiteral("2027-01-04T19:00:00Z");
    QTest::newRow("after it: the next day's")
        << QStringLiteral("daily 07:00 to 19:00") << QTime(20, 0) << QStringLiteral("2027-01-05T07:00:00Z")
        << QStringLiteral("2027-01-05T19:00:00Z");
    QTest::newRow("weekends only, on a Monday")
        << QStringLiteral("weekends 22:00 to 06:00") << QTime(12, 0) << QStringLiteral("2027-01-09T22:00:00Z")
        << QStringLiteral("2027-01-10T06:00:00Z");
}

void TodayFiguresTest::theScheduleWindowOpenOrNext() {
    QFETCH(QString, window);
    QFETCH(QTime, at);
    QFETCH(QString, start);
    QFETCH(QString, end);
    EngineRig app;
    app.start();
    zembrak::ScheduleSettings settings;
    if (!window.isEmpty()) {
        const std::optional<zembrak::DailyWindow> daily = zembrak::ParseDailyWindow(window);
        QVERIFY(daily);
        settings.windows.push_back(*daily);
    }
    QDateTime now(QDate(2027, 1, 4), at, QTimeZone::utc());
    zembrak::TodayFigures today(app.engine().statistics(), QString::fromStdString(app.dir / "today.json"),
                                [&now] { return now; });
    const zembrak::Schedule schedule(settings, 10, QTimeZone::utc());
    const QJsonObject figures = today.windowFigures(schedule);
    QCOMPARE(figures.value(QStringLiteral("next_window_start")).toString(), start);
    QCOMPARE(figures.value(QStringLiteral("next_window_end")).toString(), end);
    if (start.isEmpty())
        return;
    // Once the window has ended it is worked out again, whatever the minute: the next one.
    now = QDateTime::fromString(end, Qt::ISODate).addSecs(1);
    QVERIFY(today.windowFigures(schedule).value(QStringLiteral("next_window_start")).toString() > start);
}

QTEST_GUILESS_MAIN(TodayFiguresTest)
#include "TodayFiguresTest.moc"
