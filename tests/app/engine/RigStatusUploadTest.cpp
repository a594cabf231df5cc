// The rig's status objects in the bucket, for the fleet view: the real engine with the real tools on the simulated
// camera and the local S3 gateway, no display. What must hold: .zembrak/status.json and .zembrak/latest.jpg appear
// beside the pictures and are replaced by the next write, a change of state (capture stopped) writes at once, a
// write never starts while a picture's upload is in flight, and every picture still reaches the bucket. Then the
// built app's `zembrak fleet` finds each rig under the prefix and judges it.

#include "PlainSupport.h"
#include "support/RealToolsRig.h"

#include "status/StatusFile.h"
#include "upload/RigStatusUpload.h"

#include <QtTest>

#include <random>

#include <sys/stat.h>
#include <utime.h>

using namespace apptest;
using testsupport::RunOptions;
using testsupport::RunProgram;

class RigStatusUploadTest : public QObject {
    Q_OBJECT
private slots:
    void objectsAppearBesideThePicturesAndAreReplaced();
    void fleetCommandJudgesEachRigUnderThePrefix();
    void aBacklogLeavesRoomForTheStatusBetweenPictures();
};

namespace {

struct Bucket {
    std::map<std::string, std::string> gateway;
    std::string remoteFolder;

    std::vector<std::string> args(std::vector<std::string> command) const {
        std::vector<std::string> all = {"--shared-key", gateway.at("S3GW_ACCESS_KEY"), "--secret-key",
                                        gateway.at("S3GW_SECRET_KEY")};
        all.insert(all.end(), command.begin(), command.end());
        all.insert(all.end(), {"--remote-bucket-name", gateway.at("S3GW_BUCKET_APP")});
        return all;
    }
    // The object under the remote folder, read with the upload tool's --get; empty when it cannot be had.
    std::string get(const std::string& name, const std::string& into) const {
        unlink(into.c_str());
        const testsupport::RunResult r =
            RunProgram(BuiltUploadTool().toStdString(),
                       args({"--get", "--remote-path", "/" + remoteFolder + "/" + name, "--local-path", into}));
        return r.exitCode == 0 ? testsupport::ReadFile(into) : std::string();
    }
    // The listing of the remote folder, one JSON line per object.
    std::string list() const {
        return RunProgram(BuiltUploadTool().toStdString(), args({"--list", "--prefix", "/" + remoteFolder + "/"})).out;
    }
};

QJsonObject JsonOf(const std::string& text) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

// The rig's uploads go into a folder of its own in the gateway's bucket for the app, deleted after their upload.
bool UploadInto(RealToolsRig<EngineRig>& rig, Bucket& bucket, const std::string& folder) {
    bucket.gateway = testsupport::ReadEnvFile(S3GW_ENV_FILE);
    if (bucket.gateway["S3GW_PORT"].empty()) {
        qWarning("the local S3 gateway's env file is missing: %s", S3GW_ENV_FILE);
        return false;
    }
    setenv("BUCKET_COURIER_ENDPOINT", bucket.gateway["S3GW_ENDPOINT"].c_str(), 1);
    bucket.remoteFolder = folder;
    rig.preset(zembrak::prefkeys::kAmazonS3Bucket, QString::fromStdString(bucket.gateway["S3GW_BUCKET_APP"]));
    rig.preset(zembrak::prefkeys::kAmazonS3RemotePath, QString::fromStdString("/" + bucket.remoteFolder));
    rig.preset(zembrak::prefkeys::kAmazonS3SharedKey, QString::fromStdString(bucket.gateway["S3GW_ACCESS_KEY"]));
    rig.preset(zembrak::prefkeys::kAmazonS3DeleteAfter, 1);
    QString reason;
    return rig.credentials.store(QString::fromStdString(bucket.gateway["S3GW_SECRET_KEY"]), reason) ==
           zembrak::CredentialStatus::Ok;
}

} // namespace

void RigStatusUploadTest::objectsAppearBesideThePicturesAndAreReplaced() {
    // A picture a second: the upload queue is idle between two of them, where the status writes take their turn.
    RigOptions options = DrillOptions("");
    options.interval = 1.0;
    RealToolsRig<EngineRig> rig(options);
    Bucket bucket;
    QVERIFY(UploadInto(rig, bucket, "status-" + std::to_string(std::random_device{}())));
    rig.start();
    rig.switchUploadOn();

    zembrak::StatusFile statusFile(rig.engine(), QString::fromStdString(rig.dir / "status.json"));
    // A short period, so that the test sees writes replace each other.
    zembrak::RigStatusUpload status(
        rig.engine(), [&statusFile] { return statusFile.figures(); }, std::chrono::milliseconds(300));

    int picturesInFlight = 0;
    int writesDuringAPicture = 0;
    int statusStored = 0;
    int latestStored = 0;
    int failed = 0;
    QObject::connect(&rig.engine().queue(), &zembrak::UploadQueue::uploadStarted, [&] { ++picturesInFlight; });
    QObject::connect(&rig.engine().queue(), &zembrak::UploadQueue::uploadEnded, [&] { --picturesInFlight; });
    QObject::connect(&status, &zembrak::RigStatusUpload::writeStarted, [&] {
        if (picturesInFlight != 0)
            ++writesDuringAPicture;
    });
    QObject::connect(&status, &zembrak::RigStatusUpload::objectWritten, [&](const QString& key, bool stored) {
        if (!stored)
            ++failed;
        else if (key == QLatin1String(zembrak::RigStatusUpload::kStatusName))
            ++statusStored;
        else
            ++latestStored;
    });

    rig.pressStartStop();
    QVERIFY2(WaitFor([&] { return rig.takes >= 3 && latestStored >= 1 && statusStored >= 2; }, 120),
             qPrintable(rig.logText()));
    const std::string fetched = rig.dir / "fetched";
    const QJsonObject running = JsonOf(bucket.get(".zembrak/status.json", fetched));
    QCOMPARE(running.value(QStringLiteral("running")).toBool(), true);
    QCOMPARE(running.value(QStringLiteral("remote_path")).toString(),
             QString::fromStdString("/" + bucket.remoteFolder));
    QCOMPARE(running.value(QStringLiteral("camera")).toString(), kSimulatedCamera);
    QVERIFY(!running.value(QStringLiteral("rig")).toString().isEmpty());
    QVERIFY(running.value(QStringLiteral("last_picture")).toString().startsWith(QLatin1String("pic_")));
    // Today's pictures beside the run's, the day's only run; no schedule, no window.
    QVERIFY(running.value(QStringLiteral("today_pictures_taken")).toInt() >= 1);
    QCOMPARE(running.value(QStringLiteral("today_pictures_taken")), running.value(QStringLiteral("pictures_taken")));
    QCOMPARE(running.value(QStringLiteral("today_pictures_failed")), running.value(QStringLiteral("pictures_failed")));
    QCOMPARE(running.value(QStringLiteral("today")).toString(), QDate::currentDate().toString(Qt::ISODate));
    QVERIFY(!running.contains(QStringLiteral("next_window_start")));
    const std::string latest = bucket.get(".zembrak/latest.jpg", fetched);
    QVERIFY(latest.size() > 4 && uint8_t(latest[0]) == 0xFF && uint8_t(latest[1]) == 0xD8);

    // Stopping is a change of state: written at once, over the object before.
    const int storedBefore = statusStored;
    QVERIFY2(rig.stopAndSettle(), qPrintable(rig.logText()));
    QVERIFY2(WaitFor([&] { return statusStored > storedBefore && !status.isWriting(); }, 60),
             qPrintable(rig.logText()));
    QVERIFY2(WaitFor(
                 [&] {
                     return !JsonOf(bucket.get(".zembrak/status.json", fetched))
                                 .value(QStringLiteral("running"))
                                 .toBool(true);
                 },
                 30),
             qPrintable(rig.logText()));

    // The write of the stop may have gone in the gap before the last pictures: they follow it.
    QVERIFY2(WaitFor(
                 [&] {
                     return testsupport::FolderEntries(rig.savePath("zembrak_upload")).empty() &&
                            !rig.engine().queue().isUploadInProgress();
                 },
                 60),
             qPrintable(rig.logText()));
    QCOMPARE(writesDuringAPicture, 0);
    QCOMPARE(failed, 0);
    QCOMPARE(rig.countInLog(QStringLiteral("Error")), 0);
    // Every picture is in the bucket, and the two status objects once each beside them.
    const std::string listing = bucket.list();
    int pictures = 0;
    for (std::string::size_type at = 0; (at = listing.find("/pic_", at)) != std::string::npos; ++at)
        ++pictures;
    QCOMPARE(pictures, rig.takes);
    QCOMPARE(int(std::count(listing.begin(), listing.end(), '\n')), 2 * rig.takes + 2);
    QVERIFY(WaitFor([&] { return !status.isWriting(); }, 60));
}

void RigStatusUploadTest::fleetCommandJudgesEachRigUnderThePrefix() {
    RigOptions options = DrillOptions("");
    options.interval = 1.0;
    // Room for years of pictures, whatever this computer's disk holds: the rig is healthy.
    options.freeSpaceStandIn = true;
    RealToolsRig<EngineRig> rig(options);
    rig.freeBytes = int64_t(1) << 40;
    Bucket bucket;
    const std::string fleet = "fleet-" + std::to_string(std::random_device{}());
    QVERIFY(UploadInto(rig, bucket, fleet + "/north"));
    rig.start();
    rig.switchUploadOn();
    zembrak::StatusFile statusFile(rig.engine(), QString::fromStdString(rig.dir / "status.json"));
    zembrak::RigStatusUpload status(rig.engine(), [&statusFile] { return statusFile.figures(); });
    int stored = 0;
    QObject::connect(&status, &zembrak::RigStatusUpload::objectWritten, [&](const QString& key, bool ok) {
        if (ok && key == QLatin1String(zembrak::RigStatusUpload::kStatusName))
            ++stored;
    });
    rig.pressStartStop();
    // Capture started is a change of state: the status in the bucket says so soon.
    const std::string fetched = rig.dir / "fetched";
    QVERIFY2(
        WaitFor(
            [&] {
                return stored >= 1 &&
                       JsonOf(bucket.get(".zembrak/status.json", fetched)).value(QStringLiteral("running")).toBool();
            },
            60),
        qPrintable(rig.logText()));

    // Two more rigs as the status unit would write them: one stopped, one that wrote last an hour ago.
    const auto put = [&](const std::string& folder, QJsonObject figures) {
        const std::string path = rig.dir / "other.json";
        testsupport::WriteFile(path, QJsonDocument(figures).toJson().toStdString());
        return RunProgram(BuiltUploadTool().toStdString(),
                          bucket.args({"--upload-file", "--local-path", path, "--remote-path",
                                       "/" + fleet + "/" + folder + "/.zembrak/status.json"}))
            .exitCode;
    };
    QJsonObject stopped = status.statusObject();
    stopped[QStringLiteral("running")] = false;
    QCOMPARE(put("west", stopped), 0);
    QJsonObject old = status.statusObject();
    old[QStringLiteral("written")] = old.value(QStringLiteral("written")).toInteger() - 3600;
    QCOMPARE(put("south/deeper", old), 0);

    // The app of another computer, with read keys of its own settings file.
    const std::string settingsFile = rig.dir / "fleet/zembrak.ini";
    RunOptions run;
    run.env = {{"HOME", rig.dir / "fleet"},
               {"XDG_CONFIG_HOME", rig.dir / "fleet"},
               {"DBUS_SESSION_BUS_ADDRESS", testsupport::kUnset},
               {"BUCKET_COURIER_SECRET_KEY", testsupport::kUnset}};
    const auto app = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"--settings", settingsFile});
        return RunProgram(ZEMBRAK_PATH, args, run);
    };
    QCOMPARE(app({"settings", "set", "access-key-id", bucket.gateway["S3GW_ACCESS_KEY"]}).exitCode, 0);
    run.input = bucket.gateway["S3GW_SECRET_KEY"];
    QCOMPARE(app({"settings", "set-secret"}).exitCode, 0);
    run.input.clear();

    const std::string where = bucket.gateway["S3GW_BUCKET_APP"] + "/" + fleet;
    const testsupport::RunResult json = app({"fleet", "--json", where});
    QVERIFY2(json.err.empty(), json.err.c_str());
    QCOMPARE(json.exitCode, 2);
    const QJsonObject result = JsonOf(json.out);
    const QJsonArray rigs = result.value(QStringLiteral("rigs")).toArray();
    QCOMPARE(rigs.size(), 3);
    const QString prefix = QString::fromStdString("/" + fleet + "/");
    const std::vector<std::pair<QString, QString>> expected = {
        {prefix + QStringLiteral("north"), QStringLiteral("healthy")},
        {prefix + QStringLiteral("south/deeper"), QStringLiteral("silent")},
        {prefix + QStringLiteral("west"), QStringLiteral("warning")}};
    for (qsizetype i = 0; i < rigs.size(); ++i) {
        const QJsonObject card = rigs[i].toObject();
        QCOMPARE(card.value(QStringLiteral("folder")).toString(), expected[size_t(i)].first);
        QCOMPARE(card.value(QStringLiteral("health")).toString(), expected[size_t(i)].second);
        QCOMPARE(card.value(QStringLiteral("status")).toObject().value(QStringLiteral("camera")).toString(),
                 kSimulatedCamera);
        // Today's figures with the others.
        QVERIFY(
            card.value(QStringLiteral("status")).toObject().value(QStringLiteral("today_pictures_taken")).isDouble());
    }

    const testsupport::RunResult text = app({"fleet", where});
    QCOMPARE(text.exitCode, 2);
    QVERIFY2(text.out.find("3 rigs: 1 healthy, 1 warning, 0 failing, 1 silent\n") != std::string::npos,
             text.out.c_str());
    // Only the healthy rig under a narrower prefix; nothing at all under one without rigs.
    QCOMPARE(app({"fleet", where + "/north"}).exitCode, 0);
    const testsupport::RunResult none = app({"fleet", where + "/nowhere"});
    QCOMPARE(none.out, std::string("0 rigs: 0 healthy, 0 warning, 0 failing, 0 silent\n"));
    QCOMPARE(none.exitCode, 0);
    QVERIFY(WaitFor([&] { return !status.isWriting(); }, 60));
}

void RigStatusUploadTest::aBacklogLeavesRoomForTheStatusBetweenPictures() {
    // A day's backlog in the upload folder and no capture: the queue sends it file after file, never idle until the
    // end, yet the status goes once a period, in a gap, one object a gap, without changing the files' order.
    RealToolsRig<EngineRig> rig(DrillOptions(""));
    Bucket bucket;
    QVERIFY(UploadInto(rig, bucket, "backlog-" + std::to_string(std::random_device{}())));
    const std::string uploadDir = rig.savePath("zembrak_upload");
    QVERIFY(QDir().mkpath(QString::fromStdString(uploadDir)));
    constexpr int kFiles = 12;
    QStringList expectedOrder;
    for (int i = 0; i < kFiles; ++i) {
        // Named against their age, so that the order of the uploads is the age's, not the names'.
        const std::string name = "pic_" + std::to_string(100 - i) + ".jpg";
        testsupport::WriteFile(uploadDir + "/" + name, std::string(2000, 'x'));
        const utimbuf times{1'700'000'000 + i, 1'700'000'000 + i};
        QCOMPARE(utime((uploadDir + "/" + name).c_str(), &times), 0);
        expectedOrder << QString::fromStdString(name);
    }
    rig.start();
    zembrak::StatusFile statusFile(rig.engine(), QString::fromStdString(rig.dir / "status.json"));
    zembrak::RigStatusUpload status(rig.engine(), [&statusFile] { return statusFile.figures(); });
    // The period's clock: 25 s go by with each picture, so a write is due every third gap.
    int64_t clockMs = 0;
    status.setClock([&clockMs] { return clockMs; });

    QStringList order;
    QStringList events; // "P" a picture started, "S" a status object started, "s" one stored
    int picturesInFlight = 0;
    int writesDuringAPicture = 0;
    int waitingAtWrites = 0;
    QObject::connect(&rig.engine().queue(), &zembrak::UploadQueue::uploadStarted, [&](const QString& name) {
        ++picturesInFlight;
        order << name;
        events << QStringLiteral("P");
    });
    QObject::connect(&rig.engine().queue(), &zembrak::UploadQueue::uploadEnded, [&] {
        --picturesInFlight;
        clockMs += 25'000;
    });
    QObject::connect(&status, &zembrak::RigStatusUpload::writeStarted, [&] {
        if (picturesInFlight != 0)
            ++writesDuringAPicture;
        if (status.statusObject().value(QStringLiteral("files_waiting")).toInt() > 0)
            ++waitingAtWrites;
        events << QStringLiteral("S");
    });
    QObject::connect(&status, &zembrak::RigStatusUpload::objectWritten, [&](const QString& key, bool stored) {
        QVERIFY2(stored, qPrintable(key));
        QCOMPARE(key, QLatin1String(zembrak::RigStatusUpload::kStatusName));
        events << QStringLiteral("s");
    });
    rig.switchUploadOn();
    QVERIFY2(WaitFor([&] { return order.size() == kFiles && picturesInFlight == 0 && !status.isWriting(); }, 120),
             qPrintable(rig.logText()));

    QCOMPARE(order, expectedOrder);
    QCOMPARE(writesDuringAPicture, 0);
    // Before the first picture, then once every three: each write ended before the picture after it began.
    const QString sequence = events.join(QString());
    QVERIFY2(sequence.startsWith(QStringLiteral("SsPPPSsPPPSsPPPSsPPP")), qPrintable(sequence));
    QVERIFY2(waitingAtWrites >= 3, qPrintable(QString::number(waitingAtWrites)));
    // The catching-up rig's status in the bucket tells its backlog.
    const QJsonObject written = JsonOf(bucket.get(".zembrak/status.json", rig.dir / "fetched"));
    QVERIFY(written.value(QStringLiteral("files_waiting")).isDouble());
}

QTEST_GUILESS_MAIN(RigStatusUploadTest)
#include "RigStatusUploadTest.moc"
