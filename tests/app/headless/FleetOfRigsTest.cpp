// A fleet of headless rigs: four `zembrak --headless --upload` on simulated cameras, each with its own settings,
// home and remote folder, uploading into the local S3 gateway; the fleet's scan finds four healthy cards. One rig is
// killed: its card stays healthy for an interval after its last word and is silent three intervals (and the margin)
// after it, judged at chosen moments rather than waited for.

#include "support/FleetBucket.h"
#include "support/ToolStandIns.h"

#include "fleet/FleetScan.h"

#include <QProcess>
#include <QtTest>

class FleetOfRigsTest : public QObject {
    Q_OBJECT
private slots:
    void fourRigsAreFourCardsAndAStoppedOneFallsSilent();
};

namespace {

constexpr int kRigs = 4;

// One rig's home: its settings file, simulated camera and save folder, under `dir`.
struct HeadlessRig {
    HeadlessRig(const std::string& dir, const apptest::FleetBucket& bucket, const std::string& folder)
        : home(dir), settingsFile(dir + "/config/zembrak.ini") {
        QDir().mkpath(QString::fromStdString(dir + "/cam"));
        QDir().mkpath(QString::fromStdString(dir + "/save"));
        testsupport::WriteFile(dir + "/cam/config", "width = 300\nheight = 200\n");
        env = {{"HOME", dir},
               {"XDG_CONFIG_HOME", dir + "/config"},
               {"XDG_STATE_HOME", dir + "/state"},
               {"XDG_RUNTIME_DIR", dir + "/runtime"},
               {"RUNTIME_DIRECTORY", testsupport::kUnset},
               {"SHUTTER_AGENT_SIMULATOR", dir + "/cam"},
               {"BUCKET_COURIER_ENDPOINT", bucket.get("S3GW_ENDPOINT")},
               {"BUCKET_COURIER_SECRET_KEY", testsupport::kUnset},
               {"DISPLAY", testsupport::kUnset},
               {"WAYLAND_DISPLAY", testsupport::kUnset},
               {"QT_QPA_PLATFORM", testsupport::kUnset},
               {"DBUS_SESSION_BUS_ADDRESS", testsupport::kUnset}};
        settings = {{"camera-name", "Zembrak Simulated Camera"},
                    {"save-directory", dir + "/save"},
                    {"picture-interval", "2"},
                    {"bucket", bucket.get("S3GW_BUCKET_APP")},
                    {"remote-path", "/" + bucket.fleet + "/" + folder},
                    {"access-key-id", bucket.get("S3GW_ACCESS_KEY")},
                    {"delete-after-upload", "yes"}};
    }

    // Writes the settings and the secret with the app's own command; the first failure's output, else empty.
    std::string setUp(const std::string& secret) const {
        testsupport::RunOptions run;
        run.env = env;
        for (const auto& [key, value] : settings) {
            const testsupport::RunResult set =
                testsupport::RunProgram(ZEMBRAK_PATH, {"--settings", settingsFile, "settings", "set", key, value}, run);
            if (set.exitCode != 0)
                return key + ": " + set.err;
        }
        run.input = secret;
        const testsupport::RunResult set =
            testsupport::RunProgram(ZEMBRAK_PATH, {"--settings", settingsFile, "settings", "set-secret"}, run);
        return set.exitCode == 0 ? std::string() : "set-secret: " + set.err;
    }

    void start() {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const auto& [name, value] : env) {
            if (value == testsupport::kUnset)
                environment.remove(QString::fromStdString(name));
            else
                environment.insert(QString::fromStdString(name), QString::fromStdString(value));
        }
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral(ZEMBRAK_PATH), {QStringLiteral("--settings"), QString::fromStdString(settingsFile),
                                                     QStringLiteral("--headless"), QStringLiteral("--upload")});
    }

    std::string home;
    std::string settingsFile;
    std::map<std::string, std::string> env;
    std::vector<std::pair<std::string, std::string>> settings;
    QProcess process;
};

} // namespace

void FleetOfRigsTest::fourRigsAreFourCardsAndAStoppedOneFallsSilent() {
    const apptest::FleetBucket bucket("rigs");
    QVERIFY2(bucket.ready(), "the local S3 gateway's env file is missing: " S3GW_ENV_FILE);
    testsupport::TempDir dir("zembrak-fleet-rigs");
    std::vector<std::unique_ptr<HeadlessRig>> rigs;
    for (int i = 0; i < kRigs; ++i) {
        const std::string name = "rig" + std::to_string(i);
        rigs.push_back(std::make_unique<HeadlessRig>(dir / name, bucket, name));
        const std::string failed = rigs.back()->setUp(bucket.get("S3GW_SECRET_KEY"));
        QVERIFY2(failed.empty(), failed.c_str());
    }
    for (auto& rig : rigs) {
        rig->start();
        QVERIFY2(rig->process.waitForStarted(), qPrintable(rig->process.errorString()));
    }
    const auto output = [&rigs] {
        QString text;
        for (auto& rig : rigs)
            text += QString::fromUtf8(rig->process.readAll());
        return text;
    };

    const zembrak::FleetAccess access = bucket.access(QStringLiteral(BUCKET_COURIER_PATH));
    const QString where = QString::fromStdString(bucket.where());
    // Each rig's status says that capture runs and that it has a picture of today.
    zembrak::FleetScanResult scan;
    QString log;
    const bool allHealthy = apptest::WaitFor(
        [&] {
            log += output();
            scan = zembrak::ScanFleet(access, where, QDateTime::currentSecsSinceEpoch());
            return scan.rigs.size() == size_t(kRigs) &&
                   std::all_of(scan.rigs.begin(), scan.rigs.end(), [](const zembrak::RigCard& rig) {
                       return rig.health == u"healthy" &&
                              rig.status.value(QStringLiteral("today_pictures_taken")).toInt() >= 1;
                   });
        },
        180);
    QVERIFY2(allHealthy, qPrintable(zembrak::FleetText(scan) + log));
    QCOMPARE(scan.exitCode(), 0);
    for (int i = 0; i < kRigs; ++i)
        QCOMPARE(scan.rigs[size_t(i)].folder, QString::fromStdString("/" + bucket.fleet + "/rig" + std::to_string(i)));

    // One rig stops for good: no word from it after now.
    HeadlessRig& stopped = *rigs[2];
    stopped.process.kill();
    QVERIFY(stopped.process.waitForFinished());
    const qint64 stoppedAt = QDateTime::currentSecsSinceEpoch();
    const zembrak::RigCard before = scan.rigs[2];
    const qint64 every = before.status.value(QStringLiteral("status_every_seconds")).toInteger();
    QVERIFY(every > 0);
    // An interval after it stopped it is still taken as healthy (its last status is at most a period old then)...
    const zembrak::FleetScanResult soon = zembrak::ScanFleet(access, where, stoppedAt + every);
    QCOMPARE(soon.rigs.size(), size_t(kRigs));
    QCOMPARE(soon.rigs[2].health, QStringLiteral("healthy"));
    // ...and silent once three intervals and the margin have gone by with no word: whatever it last wrote was
    // written before it stopped.
    const zembrak::FleetScanResult late =
        zembrak::ScanFleet(access, where, stoppedAt + 3 * every + zembrak::kSilentMarginSeconds + 1);
    QCOMPARE(late.rigs.size(), size_t(kRigs));
    QCOMPARE(late.rigs[2].health, QStringLiteral("silent"));
    QCOMPARE(late.exitCode(), 2);
    // The others go on writing: at the time of their last status, they are healthy.
    for (int i : {0, 1, 3}) {
        const zembrak::RigCard& rig = late.rigs[size_t(i)];
        const zembrak::RigCard judged =
            zembrak::JudgeRigStatus(rig.folder, rig.status, rig.status.value(QStringLiteral("written")).toInteger());
        QVERIFY2(judged.health == u"healthy", qPrintable(judged.line));
    }

    for (int i : {0, 1, 3}) {
        rigs[size_t(i)]->process.terminate();
        QVERIFY(rigs[size_t(i)]->process.waitForFinished(120 * 1000));
        QCOMPARE(rigs[size_t(i)]->process.exitCode(), 0);
    }
}

QTEST_GUILESS_MAIN(FleetOfRigsTest)
#include "FleetOfRigsTest.moc"
