// The fleet's scan over the local S3 gateway, the upload tool's runs watched through a wrapper that keeps each run's
// arguments and output: the rigs are found at any depth under the prefix, and the scan never lists a rig's pictures,
// so the entries it reads stay the same however many pictures a rig has uploaded.

#include "support/FleetBucket.h"

#include "fleet/FleetScan.h"

#include <QtTest>

#include <sys/stat.h>

class FleetScanGatewayTest : public QObject {
    Q_OBJECT
private slots:
    void findsTheRigsWithoutListingThePictures();
};

namespace {

struct ToolRun {
    QStringList args;
    QByteArray out;
};

// The runs the wrapper kept, in no particular order.
std::vector<ToolRun> KeptRuns(const std::string& folder) {
    std::vector<ToolRun> runs;
    for (const std::string& name : testsupport::FolderEntries(folder)) {
        if (name.size() < 5 || name.compare(name.size() - 5, 5, ".args") != 0)
            continue;
        const std::string base = folder + "/" + name.substr(0, name.size() - 5);
        ToolRun run;
        run.args = QString::fromStdString(testsupport::ReadFile(base + ".args")).split(u'\n', Qt::SkipEmptyParts);
        run.out = QByteArray::fromStdString(testsupport::ReadFile(base + ".out"));
        runs.push_back(run);
    }
    return runs;
}

} // namespace

void FleetScanGatewayTest::findsTheRigsWithoutListingThePictures() {
    const apptest::FleetBucket bucket("scan");
    QVERIFY2(bucket.ready(), "the local S3 gateway's env file is missing: " S3GW_ENV_FILE);
    testsupport::TempDir dir("zembrak-fleet-scan");
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QJsonObject status{{"written", now},          {"running", true}, {"pictures_taken", 40},
                             {"camera_state", "ready"}, {"rig", "busy"},   {"status_every_seconds", 60}};
    testsupport::WriteFile(dir / "status.json", QJsonDocument(status).toJson().toStdString());
    testsupport::WriteFile(dir / "picture.jpg", std::string(64, 'x'));
    // A rig that has shot for a while, its pictures and thumbnails beside its status objects; one deeper down with
    // its status alone; and a folder with no rig at all.
    constexpr int kPictures = 40;
    for (int i = 0; i < kPictures; ++i) {
        const std::string name = QStringLiteral("_2027-01-04_10-%1-00.jpg").arg(i, 2, 10, QChar(u'0')).toStdString();
        QCOMPARE(bucket.put(dir / "picture.jpg", "busy/pic" + name), 0);
        QCOMPARE(bucket.put(dir / "picture.jpg", "busy/thum" + name), 0);
    }
    QCOMPARE(bucket.put(dir / "status.json", "busy/.zembrak/status.json"), 0);
    QCOMPARE(bucket.put(dir / "picture.jpg", "busy/.zembrak/latest.jpg"), 0);
    QCOMPARE(bucket.put(dir / "status.json", "site/far/.zembrak/status.json"), 0);
    QCOMPARE(bucket.put(dir / "picture.jpg", "empty/pic_2027-01-04_10-00-00.jpg"), 0);

    const std::string kept = dir / "runs";
    QVERIFY(QDir().mkpath(QString::fromStdString(kept)));
    const std::string wrapper = dir / "bucket_courier";
    testsupport::WriteFile(wrapper, "#!/bin/sh\n"
                                    "run=$(mktemp -p '" +
                                        kept +
                                        "' run.XXXXXX)\n"
                                        "printf '%s\\n' \"$@\" >\"$run.args\"\n"
                                        "'" BUCKET_COURIER_PATH "' \"$@\" >\"$run.out\"\n"
                                        "status=$?\n"
                                        "cat \"$run.out\"\n"
                                        "exit $status\n");
    QCOMPARE(chmod(wrapper.c_str(), 0755), 0);

    const zembrak::FleetAccess access = bucket.access(QString::fromStdString(wrapper));
    const zembrak::FleetScanResult scan = zembrak::ScanFleet(access, QString::fromStdString(bucket.where()), now);
    QVERIFY2(scan.listed, qPrintable(scan.error));
    QCOMPARE(scan.rigs.size(), size_t(2));
    const QString top = QString::fromStdString("/" + bucket.fleet + "/");
    QCOMPARE(scan.rigs[0].folder, top + QStringLiteral("busy"));
    QCOMPARE(scan.rigs[0].health, QStringLiteral("healthy"));
    QVERIFY(scan.rigs[0].hasThumbnail);
    QCOMPARE(scan.rigs[1].folder, top + QStringLiteral("site/far"));
    QVERIFY(!scan.rigs[1].hasThumbnail);

    // Every listing is of a folder by the delimiter or of a rig's ".zembrak/": none reaches the rig's pictures (the
    // folder without a rig is listed as a folder, its one picture with it).
    int listed = 0;
    for (const ToolRun& run : KeptRuns(kept)) {
        if (!run.args.contains(QStringLiteral("--list")))
            continue;
        const QString prefix = run.args.value(run.args.indexOf(QStringLiteral("--prefix")) + 1);
        QVERIFY2(run.args.contains(QStringLiteral("--delimiter")) || prefix.endsWith(QStringLiteral("/.zembrak/")),
                 qPrintable(run.args.join(u' ')));
        QVERIFY2(!run.out.contains("/busy/pic_") && !run.out.contains("/busy/thum_"), run.out.constData());
        listed += int(run.out.count('\n'));
    }
    // The folders (busy, empty, site, far), the rigs' objects (three) and the picture of the folder without a rig: a
    // handful, where one listing of the prefix would have read more than 80.
    QVERIFY2(listed <= 10, qPrintable(QString::number(listed)));

    // The bucket's own refusal ends the scan with its reason.
    zembrak::FleetAccess wrongKey = access;
    wrongKey.secretKey = QStringLiteral("not-the-secret");
    const zembrak::FleetScanResult refused = zembrak::ScanFleet(wrongKey, QString::fromStdString(bucket.where()), now);
    QVERIFY(!refused.listed);
    QVERIFY(!refused.error.isEmpty());
    QCOMPARE(refused.exitCode(), 2);
}

QTEST_GUILESS_MAIN(FleetScanGatewayTest)
#include "FleetScanGatewayTest.moc"
