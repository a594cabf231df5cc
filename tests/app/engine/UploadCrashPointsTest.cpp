// An upload that dies part-way: the upload tool killed once at a step of its upload, or the app itself
// (`zembrak --headless --upload`) killed once at a step of its upload queue, then the app started again on the
// same settings and folders. The real upload tool and the local S3 gateway. At the end every picture is in
// exactly one place: in the bucket once, its thumbnail under the same counter, and moved into the save folder or
// deleted as set; none twice, none split from its thumbnail, the upload folder empty.

#include "PlainSupport.h"
#include "support/RealToolsRig.h"

#include <QtTest>

#include <csignal>
#include <map>
#include <random>
#include <set>
#include <sys/stat.h>
#include <sys/time.h>
#include <utility>
#include <vector>

using namespace apptest;
using testsupport::FileExists;
using testsupport::FolderEntries;
using testsupport::ReadFile;
using testsupport::RunOptions;
using testsupport::RunProgram;
using testsupport::RunResult;
using testsupport::WriteFile;

namespace {

const std::string kPicBase = "pic_2026-10-25_02-30-00";
const std::string kThumBase = "thum_2026-10-25_02-30-00";

// The name of counter `counter` (0: none) of a base name.
std::string WithCounter(const std::string& base, int counter) {
    return base + (counter ? "-" + std::to_string(counter) : "") + ".jpg";
}

// A picture's bytes: a JPEG's first and last marks around what makes it this one.
std::string PictureBytes(const std::string& what, size_t size) {
    std::string bytes = "\xFF\xD8" + what + " ";
    while (bytes.size() + 2 < size)
        bytes += char('a' + bytes.size() % 26);
    return bytes + "\xFF\xD9";
}

// A picture by its content: the picture's and its thumbnail's bytes.
using Pair = std::pair<std::string, std::string>;

// Who dies, and where.
enum class Dies { UploadTool, App };

} // namespace

Q_DECLARE_METATYPE(Dies)

class UploadCrashPointsTest : public QObject {
    Q_OBJECT
private slots:
    void killedOnce_data();
    void killedOnce();
};

void UploadCrashPointsTest::killedOnce_data() {
    QTest::addColumn<Dies>("dies");
    QTest::addColumn<QString>("step");
    QTest::addColumn<bool>("deleteAfter");
    // With the names of the first picture taken in the bucket by another picture's files, so that the queue
    // gives it the next free counter.
    QTest::addColumn<bool>("nameTaken");
    for (const bool deleteAfter : {false, true}) {
        const char* then = deleteAfter ? "deleted after upload" : "moved into the save folder";
        for (const char* step : {"mid-body", "after-store"})
            QTest::addRow("upload tool, %s, %s", step, then)
                << Dies::UploadTool << QString::fromLatin1(step) << deleteAfter << false;
        QTest::addRow("app, before-move, %s", then)
            << Dies::App << QStringLiteral("before-move") << deleteAfter << false;
        QTest::addRow("app, between-renames, %s", then)
            << Dies::App << QStringLiteral("between-renames") << deleteAfter << true;
    }
}

void UploadCrashPointsTest::killedOnce() {
    QFETCH(Dies, dies);
    QFETCH(QString, step);
    QFETCH(bool, deleteAfter);
    QFETCH(bool, nameTaken);

    std::map<std::string, std::string> gateway = testsupport::ReadEnvFile(S3GW_ENV_FILE);
    QVERIFY2(!gateway["S3GW_PORT"].empty(), "the local S3 gateway's env file is missing: " S3GW_ENV_FILE);
    // The camera refuses every take: the pictures of the test are those it puts into the upload folder itself.
    RigOptions options{.interval = 60.0, .simulatedCamera = DrillCamera("faults = capture-refused")};
    RealToolsRig<EngineRig> rig(options);
    EnvironmentScope environment;
    environment.set("BUCKET_COURIER_ENDPOINT", gateway["S3GW_ENDPOINT"]);
    const std::string remoteFolder = "crash-" + std::to_string(std::random_device{}());
    const std::string bucket = gateway["S3GW_BUCKET_APP"];
    rig.chooseCamera();
    QVERIFY(rig.presetGatewayUpload(gateway, remoteFolder, deleteAfter));
    rig.settings.sync();

    // Two pictures waiting in the upload folder, the older first; a body large enough to be cut in the middle.
    std::vector<Pair> pictures;
    QVERIFY(mkdir(rig.uploadDir.c_str(), 0700) == 0);
    for (int counter = 0; counter < 2; ++counter) {
        const std::string which = "picture " + std::to_string(counter);
        pictures.emplace_back(PictureBytes(which, 64 * 1024), PictureBytes("thumbnail of " + which, 4096));
        const std::string pic = rig.uploadDir + "/" + WithCounter(kPicBase, counter);
        const std::string thum = rig.uploadDir + "/" + WithCounter(kThumBase, counter);
        WriteFile(pic, pictures.back().first);
        WriteFile(thum, pictures.back().second);
        const timeval times[2] = {{1000000 + 10 * counter, 0}, {1000000 + 10 * counter, 0}};
        QVERIFY(utimes(pic.c_str(), times) == 0 && utimes(thum.c_str(), times) == 0);
    }

    const std::string tool = BuiltUploadTool().toStdString();
    const auto objectKey = [&](const std::string& name) { return "/" + remoteFolder + "/" + name; };
    // Another picture's files under the first picture's names, stored before.
    std::vector<Pair> inBucket = pictures;
    if (nameTaken) {
        const Pair other{PictureBytes("another picture", 5000), PictureBytes("another thumbnail", 500)};
        for (const auto& [name, bytes] :
             {std::pair{WithCounter(kPicBase, 0), other.first}, std::pair{WithCounter(kThumBase, 0), other.second}}) {
            const std::string file = rig.dir / "other.jpg";
            WriteFile(file, bytes);
            RunOptions secret;
            secret.env = {{"BUCKET_COURIER_SECRET_KEY", gateway["S3GW_SECRET_KEY"]}};
            const RunResult stored = RunProgram(tool,
                                                {"--upload-file", "--local-path", file, "--remote-path",
                                                 objectKey(name), "--shared-key", gateway["S3GW_ACCESS_KEY"],
                                                 "--remote-bucket-name", bucket, "--remote-access-control", "public"},
                                                secret);
            QVERIFY2(stored.exitCode == 0, stored.err.c_str());
        }
        inBucket.push_back(other);
    }

    if (dies == Dies::UploadTool) {
        // The first upload's tool ends at the step; every other run is the plain tool.
        const std::string marker = rig.dir / "killed-once";
        const std::string wrapper = rig.dir / "bucket_courier_once";
        WriteFile(wrapper, "#!/bin/sh\n"
                           "if mkdir '" +
                               marker +
                               "' 2>/dev/null; then\n"
                               "  BUCKET_COURIER_CRASH_AT='" +
                               step.toStdString() + "' exec '" + tool +
                               "' \"$@\"\n"
                               "fi\n"
                               "exec '" +
                               tool + "' \"$@\"\n");
        QVERIFY(chmod(wrapper.c_str(), 0755) == 0);
        rig.makeUploadClient = [wrapper] { return UploadClientFor(QString::fromStdString(wrapper)); };
        rig.start();
        rig.switchUploadOn();
        // The killed upload has been judged: the queue said it failed.
        QVERIFY2(
            WaitFor([&] { return FileExists(marker) && rig.countInLog(QStringLiteral("Error uploading")) >= 1; }, 60),
            qPrintable(rig.logText()));
        rig.restart();
    } else {
        // The app itself, on the rig's settings file and credential file: its settings folder is the rig's.
        QVERIFY(symlink((rig.dir / "config").c_str(), (rig.dir / "Zembrak").c_str()) == 0);
        RunOptions run;
        run.env = {{"HOME", rig.dir.path()},
                   {"XDG_CONFIG_HOME", rig.dir.path()},
                   {"XDG_RUNTIME_DIR", rig.dir / "runtime"},
                   {"RUNTIME_DIRECTORY", testsupport::kUnset},
                   {"ZEMBRAK_CRASH_AT", step.toStdString()},
                   {"DISPLAY", testsupport::kUnset},
                   {"WAYLAND_DISPLAY", testsupport::kUnset},
                   {"QT_QPA_PLATFORM", testsupport::kUnset},
                   {"DBUS_SESSION_BUS_ADDRESS", testsupport::kUnset}};
        run.timeoutSeconds = 120;
        const RunResult app = RunProgram(ZEMBRAK_PATH, {"--headless", "--upload"}, run);
        QVERIFY2(!app.timedOut && app.termSignal == SIGKILL, app.err.c_str());
        rig.start();
    }
    rig.switchUploadOn();
    QVERIFY2(WaitFor([&] { return FolderEntries(rig.uploadDir).empty() && !rig.engine().queue().isUploadInProgress(); },
                     120),
             qPrintable(rig.logText()));

    // The bucket: every picture once, with its own thumbnail under the same counter, and nothing else. The
    // counters are probed well past those the queue could have given.
    const auto fetch = [&](const std::string& name, std::string& content) {
        const std::string url =
            "http://" + bucket + "." + gateway["S3GW_HOST"] + ":" + gateway["S3GW_PORT"] + objectKey(name);
        const std::string body = rig.dir / "body";
        unlink(body.c_str());
        const RunResult got = RunProgram("/usr/bin/curl", {"-s", "-o", body, "-w", "%{http_code}", url});
        content = FileExists(body) ? ReadFile(body) : std::string();
        return got.out;
    };
    std::vector<Pair> found;
    for (int counter = 0; counter < 8; ++counter) {
        Pair pair;
        const std::string picStatus = fetch(WithCounter(kPicBase, counter), pair.first);
        const std::string thumStatus = fetch(WithCounter(kThumBase, counter), pair.second);
        QVERIFY2(picStatus == thumStatus, qPrintable(QStringLiteral("counter %1: the picture %2, its thumbnail %3\n%4")
                                                         .arg(counter)
                                                         .arg(QString::fromStdString(picStatus),
                                                              QString::fromStdString(thumStatus), rig.logText())));
        if (picStatus == "200")
            found.push_back(pair);
    }
    std::sort(found.begin(), found.end());
    std::sort(inBucket.begin(), inBucket.end());
    QVERIFY2(found == inBucket, qPrintable(rig.logText()));

    // This computer: nothing waits; each picture moved into the save folder once, with its own thumbnail under
    // the same counter, or none there when they are deleted after their upload.
    std::vector<Pair> saved;
    for (const std::string& name : FolderEntries(rig.savePath())) {
        if (name.rfind("pic_", 0) != 0)
            continue;
        const std::string thum = rig.savePath("thum_" + name.substr(4));
        QVERIFY2(FileExists(thum), name.c_str());
        saved.emplace_back(ReadFile(rig.savePath(name)), ReadFile(thum));
    }
    std::sort(saved.begin(), saved.end());
    std::sort(pictures.begin(), pictures.end());
    QCOMPARE(saved.size(), deleteAfter ? size_t(0) : pictures.size());
    if (!deleteAfter)
        QVERIFY(saved == pictures);
    QCOMPARE(rig.countInLog(QStringLiteral("to go with its partner")),
             step == QLatin1String("between-renames") ? 1 : 0);
}

QTEST_GUILESS_MAIN(UploadCrashPointsTest)

#include "UploadCrashPointsTest.moc"
