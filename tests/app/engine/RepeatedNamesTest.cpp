// Names that repeat: the camera's clock stands still (as it repeats an hour when daylight-saving time ends on a
// camera set to local time, or after a clock reset), so every picture's date, and so its name, is the same. The
// real engine with the real camera tool on the simulated camera and, with uploading on, the real upload tool and
// the local S3 gateway; no display. What must hold: no file replaces another, the picture and its thumbnail
// share one counter, the log says so once per picture, and every picture taken is on disk, whole, and (when
// uploaded) in the bucket exactly once with its content. With the files deleted after their upload, a name comes
// back once its files are gone from this computer: then no object in the bucket is replaced either, the
// picture and its thumbnail go under the next counter that is free there.

#include "PlainSupport.h"
#include "support/RealToolsRig.h"

#include <QtTest>

#include <QCryptographicHash>
#include <QRegularExpression>

#include <map>
#include <random>
#include <set>

using namespace apptest;
using testsupport::FileExists;
using testsupport::ReadFile;
using testsupport::RunProgram;

namespace {

const char* kRepeatedName = "pic_2026-10-25_02-30-00";

} // namespace

class RepeatedNamesTest : public QObject {
    Q_OBJECT
private slots:
    void clockStandsStill_data();
    void clockStandsStill();
};

void RepeatedNamesTest::clockStandsStill_data() {
    QTest::addColumn<bool>("upload");
    QTest::addColumn<bool>("deleteAfter");
    QTest::newRow("uploading off: all in the save folder") << false << false;
    QTest::newRow("uploading on: in the bucket, then moved into the save folder") << true << false;
    QTest::newRow("deleted after upload: names taken in the bucket get the next counter there") << true << true;
}

void RepeatedNamesTest::clockStandsStill() {
    QFETCH(bool, upload);
    QFETCH(bool, deleteAfter);
    RealToolsRig<EngineRig> rig(DrillOptions("clock = 2026:10:25 02:30:00"));
    rig.chooseCamera();
    std::map<std::string, std::string> gateway;
    std::string remoteFolder;
    if (upload) {
        gateway = testsupport::ReadEnvFile(S3GW_ENV_FILE);
        QVERIFY2(!gateway["S3GW_PORT"].empty(), "the local S3 gateway's env file is missing: " S3GW_ENV_FILE);
        setenv("BUCKET_COURIER_ENDPOINT", gateway["S3GW_ENDPOINT"].c_str(), 1);
        remoteFolder = "drills-" + std::to_string(std::random_device{}());
        QVERIFY(rig.presetGatewayUpload(gateway, remoteFolder, deleteAfter));
    }
    rig.start();
    if (upload)
        rig.switchUploadOn();
    const auto uploadsDone = [&] {
        return WaitFor(
            [&] {
                return testsupport::FolderEntries(rig.uploadDir).empty() && !rig.engine().queue().isUploadInProgress();
            },
            120);
    };
    if (deleteAfter) {
        // The first picture goes to the bucket and its files leave this computer before the clock comes back.
        rig.pressStartStop();
        QVERIFY2(WaitFor([&] { return rig.takes >= 1; }, 120), qPrintable(rig.logText()));
        QVERIFY2(rig.stopAndSettle(), qPrintable(rig.logText()));
        QVERIFY2(uploadsDone(), qPrintable(rig.logText()));
    }
    rig.pressStartStop();
    QVERIFY2(WaitFor([&] { return rig.takes >= 4; }, 120), qPrintable(rig.logText()));
    QVERIFY2(rig.stopAndSettle(), qPrintable(rig.logText()));
    if (upload)
        QVERIFY2(uploadsDone(), qPrintable(rig.logText()));

    const auto fetch = [&](const std::string& name, std::string* content) {
        const std::string url = "http://" + gateway["S3GW_BUCKET_APP"] + "." + gateway["S3GW_HOST"] + ":" +
                                gateway["S3GW_PORT"] + "/" + remoteFolder + "/" + name;
        const std::string body = rig.dir / "body";
        unlink(body.c_str());
        const testsupport::RunResult got = RunProgram("/usr/bin/curl", {"-s", "-o", body, "-w", "%{http_code}", url});
        if (content)
            *content = FileExists(body) ? ReadFile(body) : std::string();
        return got.out;
    };
    if (deleteAfter) {
        // Nothing is left here or on the camera, and the bucket holds every picture once, each with the thumbnail
        // of its counter: the objects are probed well past the number of pictures.
        QCOMPARE(rig.picturesOnDisk(), 0);
        QCOMPARE(rig.picturesOnCamera(), 0);
        QCOMPARE(rig.countInLog(QStringLiteral("failed")), 0);
        QCOMPARE(rig.countInLog(QStringLiteral("Error")), 0);
        std::set<QByteArray> pictures;
        for (int i = 0; i < 2 * rig.takes + 2; ++i) {
            const std::string suffix = (i ? "-" + std::to_string(i) : "") + ".jpg";
            std::string content;
            const std::string picStatus = fetch(std::string(kRepeatedName) + suffix, &content);
            QCOMPARE(fetch("thum_2026-10-25_02-30-00" + suffix, nullptr), picStatus);
            if (picStatus != "200")
                continue;
            QVERIFY(content.size() > 4 && uint8_t(content[0]) == 0xFF && uint8_t(content.back()) == 0xD9);
            pictures.insert(QCryptographicHash::hash(QByteArray::fromStdString(content), QCryptographicHash::Sha256));
        }
        QCOMPARE(int(pictures.size()), rig.takes);
        // The first picture after the clock came back found its name taken in the bucket, and said so once.
        const QRegularExpression taken(
            QStringLiteral("^%1\\.jpg is taken in the bucket: the picture is uploaded as %1-(\\d+)\\.jpg AND "
                           "thum_2026-10-25_02-30-00-\\1\\.jpg$")
                .arg(QString::fromLatin1(kRepeatedName)));
        int takenLines = 0;
        for (const QString& entry : rig.logEntries())
            takenLines += taken.match(entry).hasMatch();
        QVERIFY2(takenLines >= 1, qPrintable(rig.logText()));
        return;
    }

    // Every picture in the save folder under its own counter, the thumbnail with the same one.
    std::set<std::string> expected;
    for (int i = 0; i < rig.takes; ++i)
        expected.insert(std::string(kRepeatedName) + (i ? "-" + std::to_string(i) : "") + ".jpg");
    const std::vector<std::string> saved = PicturesIn(rig.savePath());
    QCOMPARE(std::set<std::string>(saved.begin(), saved.end()), expected);
    QCOMPARE(
        rig.countInLog(QString::fromLatin1(kRepeatedName) + QStringLiteral(".jpg is taken: the picture is saved as ")),
        rig.takes - 1);
    QVERIFY(rig.logEntries().contains(QStringLiteral("%1.jpg is taken: the picture is saved as %1-1.jpg AND "
                                                     "thum_2026-10-25_02-30-00-1.jpg")
                                          .arg(QString::fromLatin1(kRepeatedName))));
    QCOMPARE(rig.countInLog(QStringLiteral("failed")), 0);
    QCOMPARE(rig.picturesOnCamera(), 0);

    if (!upload)
        return;
    // Each file in the bucket once, under its own name, with its content.
    for (const std::string& pic : expected) {
        for (const std::string& name : {pic, "thum_" + pic.substr(4)}) {
            std::string content;
            QCOMPARE(fetch(name, &content), std::string("200"));
            QVERIFY2(content == ReadFile(rig.savePath() + "/" + name), name.c_str());
            QCOMPARE(rig.countInLog(QStringLiteral("Uploaded %1 to Amazon S3").arg(QString::fromStdString(name))), 1);
        }
    }
}

QTEST_GUILESS_MAIN(RepeatedNamesTest)
#include "RepeatedNamesTest.moc"
