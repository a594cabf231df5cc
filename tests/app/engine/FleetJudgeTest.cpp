// A rig's card in the fleet view, judged from its status object alone: the status file's verdict as of its writing,
// and silence once it is older than three of its periods and the margin.

#include "fleet/FleetScan.h"
#include "fleet/RigDay.h"

#include <QtTest>

class FleetJudgeTest : public QObject {
    Q_OBJECT
private slots:
    void judgesEachStatus_data();
    void judgesEachStatus();
    void exitStatusIsTheWorstCard();
    void aDayOfManyPicturesIsSpreadEvenly_data();
    void aDayOfManyPicturesIsSpreadEvenly();
    void thumbnailNamesWithoutADateHaveNoDays();
    void todayAndTheWindowInOneLine_data();
    void todayAndTheWindowInOneLine();
};

namespace {

constexpr qint64 kWritten = 1'800'000'000;

QJsonObject Healthy() {
    return QJsonObject{{"written", kWritten},       {"running", true},   {"state", "Waiting for timer..."},
                       {"pictures_taken", 12},      {"camera", "Cam A"}, {"camera_state", "ready"},
                       {"status_every_seconds", 60}};
}

QJsonObject With(QJsonObject o, const QString& key, const QJsonValue& value) {
    if (value.isUndefined())
        o.remove(key);
    else
        o[key] = value;
    return o;
}

} // namespace

void FleetJudgeTest::judgesEachStatus_data() {
    QTest::addColumn<QJsonObject>("status");
    QTest::addColumn<qint64>("age");
    QTest::addColumn<QString>("health");
    QTest::addColumn<QString>("firstReason");

    QTest::newRow("fresh and running") << Healthy() << qint64(5) << "healthy"
                                       << "";
    // Older than the status file's own staleness, but not silent: the bucket hears from a rig once a minute.
    QTest::newRow("two periods old") << Healthy() << qint64(120) << "healthy"
                                     << "";
    QTest::newRow("three periods and the margin: still heard") << Healthy() << qint64(3 * 60 + 30) << "healthy"
                                                               << "";
    QTest::newRow("a second more: silent") << Healthy() << qint64(3 * 60 + 31) << "silent"
                                           << "no status for 211 s";
    QTest::newRow("a period of its own") << With(Healthy(), "status_every_seconds", 600) << qint64(1000) << "healthy"
                                         << "";
    QTest::newRow("no period said: a minute")
        << With(Healthy(), "status_every_seconds", QJsonValue::Undefined) << qint64(211) << "silent"
        << "no status for 211 s";
    QTest::newRow("capture stopped") << With(Healthy(), "running", false) << qint64(5) << "warning"
                                     << "capture is stopped";
    QTest::newRow("camera lost") << With(Healthy(), "camera_state", "not found") << qint64(5) << "failing"
                                 << "the camera Cam A is not found";
    QTest::newRow("silent wins over what it said last")
        << With(Healthy(), "camera_state", "not found") << qint64(4000) << "silent"
        << "no status for 4000 s";
    QTest::newRow("no time written") << With(Healthy(), "written", QJsonValue::Undefined) << qint64(0) << "failing"
                                     << "the status object says nothing of when it was written";
}

void FleetJudgeTest::judgesEachStatus() {
    QFETCH(QJsonObject, status);
    QFETCH(qint64, age);
    QFETCH(QString, health);
    QFETCH(QString, firstReason);
    const zembrak::RigCard card = zembrak::JudgeRigStatus(QStringLiteral("/rigs/north"), status, kWritten + age);
    QCOMPARE(card.health, health);
    QCOMPARE(card.exitCode, health == u"healthy" ? 0 : health == u"warning" ? 1 : 2);
    QCOMPARE(card.reasons.value(0), firstReason);
    QCOMPARE(card.folder, QStringLiteral("/rigs/north"));
}

void FleetJudgeTest::exitStatusIsTheWorstCard() {
    zembrak::FleetScanResult result;
    QCOMPARE(result.exitCode(), 2); // not even listed
    result.listed = true;
    QCOMPARE(result.exitCode(), 0); // no rig at all
    result.rigs.push_back(zembrak::JudgeRigStatus("/a", Healthy(), kWritten));
    result.rigs.push_back(zembrak::JudgeRigStatus("/b", With(Healthy(), "running", false), kWritten));
    QCOMPARE(result.exitCode(), 1);
    result.rigs.push_back(zembrak::JudgeRigStatus("/c", Healthy(), kWritten + 3600));
    QCOMPARE(result.exitCode(), 2);
    QVERIFY(zembrak::FleetText(result).endsWith("3 rigs: 1 healthy, 1 warning, 0 failing, 1 silent\n"));
}

void FleetJudgeTest::aDayOfManyPicturesIsSpreadEvenly_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("most");
    QTest::addColumn<QList<int>>("chosen");
    QTest::newRow("none") << 0 << 5 << QList<int>{};
    QTest::newRow("fewer than the most: all") << 3 << 5 << QList<int>{0, 1, 2};
    QTest::newRow("exactly the most") << 4 << 4 << QList<int>{0, 1, 2, 3};
    QTest::newRow("more: first and last kept") << 10 << 4 << QList<int>{0, 3, 6, 9};
    QTest::newRow("one shown") << 10 << 1 << QList<int>{0};
    QTest::newRow("none shown") << 10 << 0 << QList<int>{};
}

void FleetJudgeTest::aDayOfManyPicturesIsSpreadEvenly() {
    QFETCH(int, count);
    QFETCH(int, most);
    QFETCH(QList<int>, chosen);
    QList<int> got;
    for (const std::size_t i : zembrak::SpreadEvenly(std::size_t(count), std::size_t(most)))
        got << int(i);
    QCOMPARE(got, chosen);
}

void FleetJudgeTest::thumbnailNamesWithoutADateHaveNoDays() {
    // Said before anything is asked of the bucket (no tool is given).
    const zembrak::FleetAccess none;
    const zembrak::RigDays days = zembrak::ListRigDays(none, QStringLiteral("b"), QStringLiteral("/r"), "%i.%e");
    QVERIFY(!days.ok);
    QCOMPARE(days.error, QStringLiteral("the rig's thumbnail names (%i.%e) hold no date"));
    QVERIFY(
        !zembrak::ListRigDayThumbnails(none, QStringLiteral("b"), QStringLiteral("/r"), "%i.%e", QDate(2027, 1, 4)).ok);
    // A rig of an older version names them by the default patterns.
    QCOMPARE(zembrak::RigThumbnailPattern(QJsonObject{}), QStringLiteral("%i_%d.%e"));
    QCOMPARE(zembrak::RigThumbnailPattern(QJsonObject{{"thumbnail_pattern", "small_%d.%e"}}),
             QStringLiteral("small_%d.%e"));
}

void FleetJudgeTest::todayAndTheWindowInOneLine_data() {
    QTest::addColumn<QJsonObject>("status");
    QTest::addColumn<QString>("today");
    QTest::addColumn<QString>("window");
    QTest::newRow("a rig of an older version") << Healthy() << QString() << QString();
    QTest::newRow("today and a window of one day")
        << With(With(With(With(Healthy(), "today_pictures_taken", 120), "today_pictures_failed", 2),
                     "next_window_start", "2027-01-04T07:00:00Z"),
                "next_window_end", "2027-01-04T19:00:00Z")
        << QStringLiteral("120 taken, 2 failed today") << QStringLiteral("window 2027-01-04 07:00 to 19:00 UTC");
    QTest::newRow("a window over midnight")
        << With(With(Healthy(), "next_window_start", "2027-01-04T22:00:00Z"), "next_window_end", "2027-01-05T06:00:00Z")
        << QString() << QStringLiteral("window 2027-01-04 22:00 to 2027-01-05 06:00 UTC");
    QTest::newRow("a window that never ends")
        << With(With(Healthy(), "next_window_start", "2027-01-04T22:00:00Z"), "next_window_end", QJsonValue())
        << QString() << QStringLiteral("window 2027-01-04 22:00 UTC on");
}

void FleetJudgeTest::todayAndTheWindowInOneLine() {
    QFETCH(QJsonObject, status);
    QFETCH(QString, today);
    QFETCH(QString, window);
    QCOMPARE(zembrak::RigTodayText(status), today);
    QCOMPARE(zembrak::RigWindowText(status), window);
}

QTEST_GUILESS_MAIN(FleetJudgeTest)
#include "FleetJudgeTest.moc"
