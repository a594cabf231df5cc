// The Fleet window over the local S3 gateway (offscreen): a pass of Refresh finds each rig under the prefix, shows it
// as a card in the order of the folders with its health, its newest thumbnail (or none) and its name as plain text,
// whatever markup the name holds. Leaves a screenshot of the window in the build folder.

#include "ImageTestKit.h"
#include "support/FleetBucket.h"

#include "windows/fleet/FleetWindow.h"
#include "windows/fleet/RigDayWindow.h"

#include <QComboBox>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

class FleetWindowTest : public QObject {
    Q_OBJECT
private slots:
    void refreshShowsACardForEachRig();
    void aCardOpensTheRigsDay();
};

void FleetWindowTest::refreshShowsACardForEachRig() {
    const apptest::FleetBucket bucket("window");
    QVERIFY2(bucket.ready(), "the local S3 gateway's env file is missing: " S3GW_ENV_FILE);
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

    zembrak::FleetWindow window(bucket.access(QStringLiteral(BUCKET_COURIER_PATH)),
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

void FleetWindowTest::aCardOpensTheRigsDay() {
    const apptest::FleetBucket bucket("day");
    QVERIFY2(bucket.ready(), "the local S3 gateway's env file is missing: " S3GW_ENV_FILE);
    testsupport::TempDir dir("zembrak-fleet-day");
    // A rig that names its thumbnails "small_<date>.jpg": two days of them, beside its pictures, a renamed one (its
    // counter) and a file of another name on the same day.
    const QJsonObject status{{"written", QDateTime::currentSecsSinceEpoch()},
                             {"running", true},
                             {"rig", "North"},
                             {"camera_state", "ready"},
                             {"status_every_seconds", 60},
                             {"thumbnail_pattern", "small_%d.%e"}};
    testsupport::WriteFile(dir / "status.json", QJsonDocument(status).toJson().toStdString());
    QCOMPARE(bucket.put(dir / "status.json", "north/.zembrak/status.json"), 0);
    testsupport::WriteFile(dir / "small.jpg", imagekit::EncodeJpeg(imagekit::MakePhotoLike(300, 200)));
    testsupport::WriteFile(dir / "pic.jpg", std::string(100, 'x'));
    for (const char* name :
         {"small_2027-01-03_23-59-00.jpg", "small_2027-01-03_08-00-00.jpg", "small_2027-01-04_12-30-00.jpg",
          "small_2027-01-04_06-15-00-1.jpg", "small_2027-01-04_06-15-00.jpg"})
        QCOMPARE(bucket.put(dir / "small.jpg", std::string("north/") + name), 0);
    for (const char* name : {"pic_2027-01-04_06-15-00.jpg", "small_2027-01-04_notes.txt"})
        QCOMPARE(bucket.put(dir / "pic.jpg", std::string("north/") + name), 0);

    zembrak::FleetWindow window(bucket.access(QStringLiteral(BUCKET_COURIER_PATH)),
                                QString::fromStdString(bucket.where()));
    window.show();
    QSignalSpy refreshed(&window, &zembrak::FleetWindow::refreshed);
    window.refresh();
    QVERIFY(refreshed.wait(120 * 1000));
    QCOMPARE(window.cards().size(), size_t(1));
    QVERIFY(!window.rigDayWindow());

    // A click anywhere on the card, its labels included.
    auto* name = window.cards()[0]->findChild<QLabel*>(QStringLiteral("name"));
    QVERIFY(name);
    QTest::mouseClick(name, Qt::LeftButton);
    zembrak::RigDayWindow* day = window.rigDayWindow();
    QVERIFY(day);
    QCOMPARE(day->folder(), QString::fromStdString("/" + bucket.fleet + "/north"));
    QSignalSpy shown(day, &zembrak::RigDayWindow::dayShown);
    QVERIFY(shown.wait(120 * 1000));
    // Newest day first, and shown first.
    QComboBox* days = day->dayChooser();
    QCOMPARE(days->count(), 2);
    QCOMPARE(days->itemData(0).toDate(), QDate(2027, 1, 4));
    QCOMPARE(days->itemData(1).toDate(), QDate(2027, 1, 3));
    QCOMPARE(days->currentIndex(), 0);
    const auto times = [day] {
        QStringList list;
        for (const QLabel* label : day->strip()) {
            if (label->pixmap().height() != zembrak::RigDayWindow::kThumbnailHeight)
                return QStringList{QStringLiteral("no picture at ") + label->toolTip()};
            list << label->toolTip();
        }
        return list;
    };
    QCOMPARE(times(),
             (QStringList{QStringLiteral("06:15:00"), QStringLiteral("06:15:00"), QStringLiteral("12:30:00")}));
    QCOMPARE(day->summaryLine()->text(), QStringLiteral("3 pictures"));

    // The other day replaces the strip.
    days->setCurrentIndex(1);
    emit days->activated(1);
    QVERIFY(shown.wait(120 * 1000));
    QCOMPARE(times(), (QStringList{QStringLiteral("08:00:00"), QStringLiteral("23:59:00")}));
    QVERIFY(!day->isReading());

    const QString shot = QCoreApplication::applicationDirPath() + QStringLiteral("/fleet_rig_day.png");
    QVERIFY(day->grab().save(shot));
    qInfo("screenshot of a rig's day: %s", qPrintable(shot));
}

QTEST_MAIN(FleetWindowTest)
#include "FleetWindowTest.moc"
