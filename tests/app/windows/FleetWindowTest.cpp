// The Fleet window over the local S3 gateway (offscreen): a pass of Refresh finds each rig under the prefix, shows it
// as a card in the order of the folders with its health, its newest thumbnail (or none) and its name as plain text,
// whatever markup the name holds. Leaves a screenshot of the window in the build folder.

#include "ImageTestKit.h"
#include "support/FleetBucket.h"

#include "windows/fleet/FleetWindow.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

class FleetWindowTest : public QObject {
    Q_OBJECT
private slots:
    void refreshShowsACardForEachRig();
};

void FleetWindowTest::refreshShowsACardForEachRig() {
    const apptest::FleetBucket bucket("window");
    QVERIFY2(bucket.ready(), "the local S3 gateway's env file is missing: " S3GW_ENV_FILE);
    std::map<std::string, std::string> gateway = bucket.gateway;
    testsupport::TempDir dir("zembrak-fleet-window");
    const auto put = [&bucket](const std::string& local, const std::string& remote) {
        return bucket.put(local, remote);
    };
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const auto status = [&](const QString& name, qint64 written) {
        const QJsonObject o{{"written", written},
                            {"running", true},
                            {"rig", name},
                            {"pictures_taken", 7},
                            {"today_pictures_taken", 5},
                            {"today_pictures_failed", 1},
                            {"next_window_start", "2027-01-04T07:00:00Z"},
                            {"next_window_end", "2027-01-04T19:00:00Z"},
                            {"camera_state", "ready"},
                            {"battery", "60%"},
                            {"status_every_seconds", 60}};
        testsupport::WriteFile(dir / "status.json", QJsonDocument(o).toJson().toStdString());
        return dir / "status.json";
    };
    QCOMPARE(put(status(QStringLiteral("<b>North</b>"), now), "north/.zembrak/status.json"), 0);
    testsupport::WriteFile(dir / "latest.jpg", imagekit::EncodeJpeg(imagekit::MakePhotoLike(480, 320)));
    QCOMPARE(put(dir / "latest.jpg", "north/.zembrak/latest.jpg"), 0);
    QCOMPARE(put(status(QStringLiteral("South"), now - 3600), "south/.zembrak/status.json"), 0);

    zembrak::S3Service service;
    service.endpoint = QString::fromStdString(gateway["S3GW_ENDPOINT"]);
    zembrak::FleetWindow window(zembrak::FleetAccess{QStringLiteral(BUCKET_COURIER_PATH),
                                                     QString::fromStdString(gateway["S3GW_ACCESS_KEY"]),
                                                     QString::fromStdString(gateway["S3GW_SECRET_KEY"]), service},
                                QString::fromStdString(bucket.where()));
    window.show();
    QSignalSpy refreshed(&window, &zembrak::FleetWindow::refreshed);
    window.refreshButton()->click();
    QVERIFY(window.isRefreshing());
    QVERIFY(!window.refreshButton()->isEnabled());
    QVERIFY(refreshed.wait(120 * 1000));
    QVERIFY(!window.isRefreshing());
    QVERIFY(window.refreshButton()->isEnabled());

    QCOMPARE(window.summaryLine()->text(), QStringLiteral("2 rigs: 1 healthy, 0 warning, 0 failing, 1 silent"));
    QCOMPARE(window.cards().size(), size_t(2));
    QWidget* north = window.cards()[0];
    QWidget* south = window.cards()[1];
    QCOMPARE(north->property("health").toString(), QStringLiteral("healthy"));
    QCOMPARE(south->property("health").toString(), QStringLiteral("silent"));
    QVERIFY(north->isVisible() && south->isVisible());
    auto* name = north->findChild<QLabel*>(QStringLiteral("name"));
    QVERIFY(name);
    QCOMPARE(name->text(), QStringLiteral("<b>North</b>"));
    QCOMPARE(name->textFormat(), Qt::PlainText);
    // Today's pictures and the schedule's window on the card.
    QStringList texts;
    for (const QLabel* label : north->findChildren<QLabel*>())
        texts << label->text();
    const QString card = texts.join(u'\n');
    QVERIFY2(card.contains(QStringLiteral("5 taken, 1 failed today")), qPrintable(card));
    QVERIFY2(card.contains(QStringLiteral("window 2027-01-04 07:00 to 19:00 UTC")), qPrintable(card));
    auto* thumbnail = north->findChild<QLabel*>(QStringLiteral("thumbnail"));
    QVERIFY(thumbnail);
    QCOMPARE(thumbnail->pixmap().size(), QSize(240, 160));
    auto* none = south->findChild<QLabel*>(QStringLiteral("thumbnail"));
    QVERIFY(none && none->pixmap().isNull());
    QCOMPARE(none->text(), QStringLiteral("no picture yet"));

    const QString shot = QCoreApplication::applicationDirPath() + QStringLiteral("/fleet_window.png");
    QVERIFY(window.grab().save(shot));
    qInfo("screenshot of the Fleet window: %s", qPrintable(shot));

    // A prefix without rigs empties the window.
    window.whereField()->setText(QString::fromStdString(bucket.where() + "/nowhere"));
    window.refresh();
    QVERIFY(refreshed.wait(120 * 1000));
    QCOMPARE(window.cards().size(), size_t(0));
    QCOMPARE(window.summaryLine()->text(), QStringLiteral("0 rigs: 0 healthy, 0 warning, 0 failing, 0 silent"));
}

QTEST_MAIN(FleetWindowTest)
#include "FleetWindowTest.moc"
