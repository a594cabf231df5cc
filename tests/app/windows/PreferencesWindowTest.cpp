// The preferences window on the real controller and camera tool client, with a stand-in camera tool that
// answers the camera list: the controls filled from the store, the camera found by name, rescans, the folder
// chooser, the closing dialogue, the modal run and the first-run notice.

#include "windows/preferences/PreferencesWindow.h"
#include "support/WindowRig.h"
#include "upload/S3TestUpload.h"
#include "windows/preferences/PreferencesWindowView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

using namespace apptest;
using zembrak::PreferencesController;
using zembrak::PreferencesWindow;
namespace keys = zembrak::prefkeys;

namespace {

class ScriptedChooser final : public zembrak::DirectoryChooser {
public:
    std::optional<QString> answer;
    int asked = 0;
    std::optional<QString> chooseDirectory(QWidget*, const QString&, const QString&) override {
        ++asked;
        return answer;
    }
};

const char* const kTwoSims =
    R"([{"icao":7,"ifil":"Sim","capa":[]},{"icao":9,"ifil":"Sim"},{"icao":4000000000,"ifil":"Other"},{"icao":5}])";

} // namespace

class PreferencesWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<WindowRig> app;
    std::unique_ptr<ScriptTool> camera;
    std::unique_ptr<ScriptTool> upload;

    // A started app whose camera tool answers the camera list with `cameras`.
    void startApp(const char* cameras = kTwoSims, bool firstRunDone = true) {
        app = std::make_unique<WindowRig>(RigOptions{.firstRunDone = firstRunDone});
        // Each call also records the network cameras it was given, one line each.
        camera = std::make_unique<ScriptTool>(
            app->dir / "tool", "shutter_agent",
            "printf '%s\\n' \"${SHUTTER_AGENT_NETWORK_CAMERAS-unset}\" >> \"$here/network_cameras\"\n");
        camera->set("stdout", cameras);
        const QString toolPath = camera->path();
        app->makeCameraClient = [toolPath] { return CameraClientFor(toolPath); };
    }
    PreferencesController& prefs() const { return *app->controller().prefController(); }
    zembrak::PreferencesWindowView& prefsWindow() const { return *app->controller().prefWindow(); }
    // Loads the window (its set-up starts a rescan when no list is held) and waits for the list.
    PreferencesWindow* loadWindowWithList() {
        PreferencesWindow* window = prefsWindow().loadWindow();
        if (!WaitFor([&] { return prefs().cameraList() != nullptr; }))
            qFatal("no camera list arrived");
        return window;
    }
    // Fills every control with values that pass the form check, the camera "Other" chosen.
    void fillValidForm(PreferencesWindow* w) {
        w->mAmazonS3BucketTextField()->setText("zembrak-test");
        w->mAmazonS3RemoteUploadDirTextField()->setText("/pics");
        w->mAmazonS3SharedKeyTextField()->setText("AKIDTEST");
        w->mAmazonS3SecretKeyTextField()->setText("very/secret+key");
        w->mAmazonS3Access()->setCurrentIndex(1);
        w->mAmazonS3DeleteAfterUploadCheckBox()->setChecked(true);
        w->mPictIntervalTextField()->setText("5");
        w->mComboCamera()->setCurrentIndex(2);
        w->mSaveDirectoryLabel()->setText(app->saveDir);
        w->mImageNameTextField()->setText(" img_%d.%e ");
        w->mThumNameTextField()->setText("%i_%d.%e");
        w->mThumPercentageTextField()->setText("25");
    }
    QVariant stored(const char* key) const { return app->settings.value(QString::fromLatin1(key)); }
    // The network cameras each call of the camera tool was given, in order ("unset" for none).
    QStringList networkCamerasSeen() const {
        const std::string path = camera->file("network_cameras");
        if (!testsupport::FileExists(path))
            return {};
        return QString::fromStdString(testsupport::ReadFile(path)).split('\n', Qt::SkipEmptyParts);
    }
    // An upload stand-in that keeps a copy of the file it was given ("uploaded") and the BUCKET_COURIER_ variables
    // of its environment ("env").
    void useUploadStandIn() {
        upload = std::make_unique<ScriptTool>(app->dir / "upload", "bucket_courier",
                                              "prev=\n"
                                              "for a in \"$@\"; do\n"
                                              "  [ \"$prev\" = --local-path ] && cp \"$a\" \"$here/uploaded\"\n"
                                              "  prev=$a\n"
                                              "done\n"
                                              "env | grep '^BUCKET_COURIER_' | sort > \"$here/env\"\n");
        const QString toolPath = upload->path();
        app->makeUploadClient = [toolPath] { return UploadClientFor(toolPath); };
    }
    QString testResult(PreferencesWindow* w) const { return w->mTestUploadResultLabel()->text(); }

private slots:
    void cleanup() {
        app.reset();
        camera.reset();
        upload.reset();
    }

    // The controls show the stored settings: texts as stored, numbers with one decimal, the save folder without
    // "~" expanded, the access and delete-after choices, the secret from the credential store.
    void controlsShowTheStore() {
        startApp();
        app->presetUpload(QStringLiteral("/remote"), true);
        app->preset(keys::kAmazonS3Access, "public");
        app->preset(keys::kSaveDir, "~/Pictures/lapse");
        app->preset(keys::kThumPct, 10.0);
        app->preset(keys::kImageNamePat, "a_%d.%e");
        app->start();
        PreferencesWindow* w = loadWindowWithList();
        QCOMPARE(w->windowTitle(), QStringLiteral("Zembrak:  Preferences"));
        QCOMPARE(w->mAmazonS3BucketTextField()->text(), QStringLiteral("zembrak-test"));
        QCOMPARE(w->mAmazonS3RemoteUploadDirTextField()->text(), QStringLiteral("/remote"));
        QCOMPARE(w->mAmazonS3SharedKeyTextField()->text(), QStringLiteral("AKIDTEST"));
        QCOMPARE(w->mAmazonS3SecretKeyTextField()->text(), QStringLiteral("secret/key+test"));
        QCOMPARE(w->mAmazonS3SecretKeyTextField()->echoMode(), QLineEdit::Password);
        QCOMPARE(w->mAmazonS3Access()->count(), 2);
        QCOMPARE(w->mAmazonS3Access()->itemText(0), QStringLiteral("Private"));
        QCOMPARE(w->mAmazonS3Access()->currentText(), QStringLiteral("Public"));
        QVERIFY(w->mAmazonS3DeleteAfterUploadCheckBox()->isChecked());
        QCOMPARE(w->mSaveDirectoryLabel()->text(), QStringLiteral("~/Pictures/lapse"));
        QCOMPARE(w->mImageNameTextField()->text(), QStringLiteral("a_%d.%e"));
        QCOMPARE(w->mThumNameTextField()->text(), QStringLiteral("%i_%d.%e"));
        QCOMPARE(w->mThumPercentageTextField()->text(), QStringLiteral("10.0"));
        QCOMPARE(w->mPictIntervalTextField()->text(), QStringLiteral("60.0"));
    }

    // The S3 service in the window: filled from the store (the defaults in a fresh one), saved on close with the
    // other settings, and shown in the main window's upload settings.
    void serviceShownSavedAndShownInTheMainWindow() {
        startApp();
        app->start();
        PreferencesWindow* w = loadWindowWithList();
        QCOMPARE(w->mAmazonS3EndpointTextField()->text(), QStringLiteral("https://s3.amazonaws.com"));
        QCOMPARE(w->mAmazonS3RegionTextField()->text(), QString());
        QVERIFY(!w->mAmazonS3PathStyleCheckBox()->isChecked());
        QVERIFY(w->mAmazonS3EndpointOverrideLabel()->isHidden());
        QCOMPARE(app->widget<QLabel>("mAmazonS3ServiceLabel")->text(), QStringLiteral("https://s3.amazonaws.com"));
        QCOMPARE(app->widget<QLabel>("mAmazonS3RegionLabel")->text(), QStringLiteral("none (signature version 2)"));

        QTimer::singleShot(0, [&] {
            fillValidForm(w);
            w->mAmazonS3EndpointTextField()->setText("http://10.0.0.5:9000");
            w->mAmazonS3RegionTextField()->setText("garage");
            w->mAmazonS3PathStyleCheckBox()->setChecked(true);
            w->close();
        });
        app->controller().onPreferencesMenu(nullptr);
        QVERIFY(app->alerts.asked.empty());
        QCOMPARE(stored(keys::kAmazonS3Endpoint).toString(), QStringLiteral("http://10.0.0.5:9000"));
        QCOMPARE(stored(keys::kAmazonS3Region).toString(), QStringLiteral("garage"));
        QCOMPARE(stored(keys::kAmazonS3PathStyle).toInt(), 1);
        QCOMPARE(app->widget<QLabel>("mAmazonS3ServiceLabel")->text(),
                 QStringLiteral("http://10.0.0.5:9000, path-style"));
        QCOMPARE(app->widget<QLabel>("mAmazonS3RegionLabel")->text(), QStringLiteral("garage (signature version 4)"));
        QCOMPARE(app->controller().engine().settings().amazonS3Service,
                 (zembrak::S3Service{"http://10.0.0.5:9000", "garage", true}));

        // A bad address or region is refused on closing, beside the other S3 messages.
        QTimer::singleShot(0, [&] {
            w->mAmazonS3EndpointTextField()->setText("10.0.0.5:9000");
            w->mAmazonS3RegionTextField()->setText("Garage");
            app->alerts.answers = {false};
            w->close();
            QVERIFY(w->isVisible());
            w->mAmazonS3EndpointTextField()->setText("https://s3.amazonaws.com");
            w->mAmazonS3RegionTextField()->clear();
            w->close();
        });
        app->controller().onPreferencesMenu(nullptr);
        QCOMPARE(app->alerts.asked.size(), size_t(1));
        QVERIFY(app->alerts.asked[0].message.startsWith(QStringLiteral("Amazon S3 service address is not valid")));
        QVERIFY(app->alerts.asked[0].message.contains(QStringLiteral("  Amazon S3 region is not a region name")));
    }

    // The schedule's fields: filled from the settings file's [schedule] group, checked and saved on closing, read
    // by the engine at once; a field emptied removes its key; a value that cannot be used is refused by name.
    void scheduleShownCheckedAndSaved() {
        startApp();
        app->preset("schedule/windows", QStringList{"Mon-Fri 07:00 to 18:00", "Sat 09:00 to 12:00"});
        app->preset("schedule/stopAfterPictures", "500");
        app->start();
        PreferencesWindow* w = loadWindowWithList();
        const auto field = [w](const char* name) { return w->findChild<QLineEdit*>(QLatin1String(name)); };
        QCOMPARE(field("mScheduleWindowsTextField")->text(),
                 QStringLiteral("Mon-Fri 07:00 to 18:00, Sat 09:00 to 12:00"));
        QCOMPARE(field("mScheduleStopAfterPicturesTextField")->text(), QStringLiteral("500"));
        QCOMPARE(field("mScheduleLatitudeTextField")->text(), QString());

        QTimer::singleShot(0, [&] {
            fillValidForm(w);
            field("mScheduleWindowsTextField")->setText(" weekdays sunrise-30m to sunset+30m ");
            field("mScheduleLatitudeTextField")->setText("52.52");
            field("mScheduleLongitudeTextField")->setText("13.40");
            field("mScheduleNightIntervalTextField")->setText("30");
            field("mScheduleStopTextField")->setText("2027-03-31");
            field("mScheduleStopAfterPicturesTextField")->clear();
            w->close();
        });
        app->controller().onPreferencesMenu(nullptr);
        QVERIFY(app->alerts.asked.empty());
        QCOMPARE(stored("schedule/windows").toStringList(), QStringList{"weekdays sunrise-30m to sunset+30m"});
        QCOMPARE(stored("schedule/latitude").toString(), QStringLiteral("52.52"));
        QCOMPARE(stored("schedule/nightInterval").toString(), QStringLiteral("30"));
        QCOMPARE(stored("schedule/stop").toString(), QStringLiteral("2027-03-31"));
        QVERIFY(!app->settings.contains(QStringLiteral("schedule/stopAfterPictures")));
        const zembrak::ScheduleSettings& read = app->controller().engine().scheduleGate().schedule().settings();
        QCOMPARE(read.windows.size(), size_t(1));
        QCOMPARE(read.nightInterval, std::optional<double>(30));

        // A window without a place, and a stop that is no date: refused on closing, with the key named.
        QTimer::singleShot(0, [&] {
            field("mScheduleLatitudeTextField")->clear();
            field("mScheduleLongitudeTextField")->clear();
            field("mScheduleNightIntervalTextField")->clear();
            field("mScheduleStopTextField")->setText("end of March");
            app->alerts.answers = {false};
            w->close();
            QVERIFY(w->isVisible());
            field("mScheduleWindowsTextField")->clear();
            field("mScheduleStopTextField")->clear();
            w->close();
        });
        app->controller().onPreferencesMenu(nullptr);
        QCOMPARE(app->alerts.asked.size(), size_t(1));
        QVERIFY2(app->alerts.asked[0].message.contains(QStringLiteral("Schedule: schedule/stop=end of March")),
                 qPrintable(app->alerts.asked[0].message));
        QVERIFY2(app->alerts.asked[0].message.contains(QStringLiteral("is drawn from the sun: set schedule/latitude")),
                 qPrintable(app->alerts.asked[0].message));
        QVERIFY(!app->settings.contains(QStringLiteral("schedule/windows")));
        QVERIFY(app->controller().engine().scheduleGate().schedule().isAlways());
    }

    // The exposure ramp's switch and limits: filled from the settings file's [ramp] group, checked on closing with
    // a message per field, saved as the numbers read (an emptied field gives the ramp's default back, a refused one
    // keeps what was stored), and switched off by removing the key.
    void rampShownCheckedAndSaved() {
        startApp();
        app->preset("ramp/enabled", true);
        app->preset("ramp/highest-iso", "3200");
        app->preset("ramp/lowest-iso", "200");
        app->preset("ramp/max-rate", "20");
        app->start();
        PreferencesWindow* w = loadWindowWithList();
        const auto field = [w](const char* name) { return w->findChild<QLineEdit*>(QLatin1String(name)); };
        auto* enabled = w->findChild<QCheckBox*>(QStringLiteral("mRampEnabledCheckBox"));
        QVERIFY(enabled);
        QVERIFY(enabled->isChecked());
        QCOMPARE(field("mRampHighestIsoTextField")->text(), QStringLiteral("3200"));
        QCOMPARE(field("mRampMaxRateTextField")->text(), QStringLiteral("20"));
        QCOMPARE(field("mRampLongestShutterTextField")->text(), QString());

        // Every limit refused, each by its own message in the window's words; the ISO against the stored lowest.
        QTimer::singleShot(0, [&] {
            fillValidForm(w);
            field("mRampLongestShutterTextField")->setText("0");
            field("mRampHighestIsoTextField")->setText("100");
            field("mRampMaxRateTextField")->setText("fast");
            field("mRampNightDarkenTextField")->setText("12");
            app->alerts.answers = {false};
            w->close();
            QVERIFY(w->isVisible());
            field("mRampLongestShutterTextField")->setText(" 2,5 ");
            field("mRampHighestIsoTextField")->setText("12800");
            field("mRampMaxRateTextField")->clear();
            field("mRampNightDarkenTextField")->setText("0");
            w->close();
        });
        app->controller().onPreferencesMenu(nullptr);
        QCOMPARE(app->alerts.asked.size(), size_t(1));
        const QString& message = app->alerts.asked[0].message;
        for (const char* expected : {"The Longest Shutter must be more than 0 seconds.",
                                     "The Highest ISO must be at least the lowest ISO (200).",
                                     "The Largest Rate is not a valid floating point number.",
                                     "The Night Darkening must be between 0 and 10 stops."})
            QVERIFY2(message.contains(QLatin1String(expected)), qPrintable(message));
        QCOMPARE(stored("ramp/enabled").toBool(), true);
        QCOMPARE(stored("ramp/longest-shutter").toString(), QStringLiteral("2"));
        QCOMPARE(stored("ramp/highest-iso").toString(), QStringLiteral("12800"));
        QVERIFY(!app->settings.contains(QStringLiteral("ramp/max-rate")));
        QCOMPARE(stored("ramp/night-darken").toString(), QStringLiteral("0"));

        // Closed anyway with a refused limit: the stored one stays; the switch off leaves no key behind.
        QTimer::singleShot(0, [&] {
            QCOMPARE(field("mRampLongestShutterTextField")->text(), QStringLiteral("2"));
            enabled->setChecked(false);
            field("mRampHighestIsoTextField")->setText("-1");
            app->alerts.answers = {true};
            w->close();
        });
        app->controller().onPreferencesMenu(nullptr);
        QCOMPARE(app->alerts.asked.size(), size_t(2));
        QVERIFY2(app->alerts.asked[1].message.contains(QStringLiteral("The Highest ISO is not a valid")),
                 qPrintable(app->alerts.asked[1].message));
        QVERIFY(!app->settings.contains(QStringLiteral("ramp/enabled")));
        QCOMPARE(stored("ramp/highest-iso").toString(), QStringLiteral("12800"));
    }

    // BUCKET_COURIER_ENDPOINT in the app's environment wins: the window says so and the main window shows it.
    void serviceFromTheEnvironmentIsShown() {
        qputenv("BUCKET_COURIER_ENDPOINT", "http://s3.localhost:7480");
        auto restore = qScopeGuard([] { qunsetenv("BUCKET_COURIER_ENDPOINT"); });
        startApp();
        app->preset(keys::kAmazonS3Region, "eu-central-1");
        app->start();
        PreferencesWindow* w = loadWindowWithList();
        QCOMPARE(w->mAmazonS3EndpointTextField()->text(), QStringLiteral("https://s3.amazonaws.com"));
        QVERIFY(!w->mAmazonS3EndpointOverrideLabel()->isHidden());
        QCOMPARE(w->mAmazonS3EndpointOverrideLabel()->text(),
                 QStringLiteral("Zembrak was started with BUCKET_COURIER_ENDPOINT set: uploads go to "
                                "http://s3.localhost:7480."));
        QCOMPARE(app->widget<QLabel>("mAmazonS3ServiceLabel")->text(),
                 QStringLiteral("http://s3.localhost:7480 (from BUCKET_COURIER_ENDPOINT)"));
        QCOMPARE(app->widget<QLabel>("mAmazonS3RegionLabel")->text(),
                 QStringLiteral("eu-central-1 (signature version 4)"));
    }

    // The test upload puts zembrak-test.txt under the remote path with the values in the window, saving none of
    // them. The window stays responsive while the tool runs, on the engine's upload client beside the upload
    // queue, which it leaves alone; the tool's answer shows in one line.
    void testUploadUsesTheWindowsValuesAndSavesNothing() {
        startApp();
        useUploadStandIn();
        app->presetUpload(QStringLiteral("/stored"));
        app->start();
        PreferencesWindow* w = loadWindowWithList();
        w->show();
        fillValidForm(w);
        w->mAmazonS3BucketTextField()->setText("typed-bucket");
        w->mAmazonS3EndpointTextField()->setText("http://127.0.0.1:7480");
        w->mAmazonS3RegionTextField()->setText("us-east-1");
        w->mAmazonS3PathStyleCheckBox()->setChecked(true);
        const QString fileBefore = QString::fromStdString(testsupport::ReadFile(app->dir / "config/Zembrak.ini"));

        upload->set("hold", "");
        w->mTestUploadButton()->click();
        QVERIFY(WaitFor([&] { return upload->calls().size() == 1; }));
        // Still running: the button waits, the window takes input, timers fire, and the upload queue is idle.
        QVERIFY(!w->mTestUploadButton()->isEnabled());
        QCOMPARE(testResult(w), QStringLiteral("Testing: uploading /pics/zembrak-test.txt..."));
        w->mTestUploadButton()->click(); // a second press while one runs starts nothing
        bool ticked = false;
        QTimer::singleShot(10, [&] { ticked = true; });
        QTest::keyClicks(w->mAmazonS3RegionTextField(), "x");
        QVERIFY(WaitFor([&] { return ticked; }));
        QCOMPARE(w->mAmazonS3RegionTextField()->text(), QStringLiteral("us-east-1x"));
        QVERIFY(!app->controller().engine().queue().isUploadInProgress());
        QVERIFY(app->uploadLabelText().isEmpty());
        upload->clear("hold");

        QVERIFY(WaitFor([&] { return w->mTestUploadButton()->isEnabled(); }));
        QCOMPARE(testResult(w),
                 QStringLiteral("Test upload succeeded: /pics/zembrak-test.txt is in the bucket typed-bucket."));
        QCOMPARE(upload->calls().size(), size_t(1));
        QCOMPARE(upload->argAfter(0, "--remote-bucket-name"), QStringLiteral("typed-bucket"));
        QCOMPARE(upload->argAfter(0, "--remote-path"), QStringLiteral("/pics/zembrak-test.txt"));
        QCOMPARE(upload->argAfter(0, "--remote-access-control"), QStringLiteral("public"));
        QCOMPARE(upload->argAfter(0, "--shared-key"), QStringLiteral("AKIDTEST"));
        QVERIFY(!upload->calls()[0].contains(QStringLiteral("--delete-after-upload")));
        QVERIFY(!upload->calls()[0].join(' ').contains(QStringLiteral("very/secret")));
        QCOMPARE(QString::fromStdString(testsupport::ReadFile(upload->file("env"))).split('\n', Qt::SkipEmptyParts),
                 (QStringList{"BUCKET_COURIER_ADDRESSING=path", "BUCKET_COURIER_ENDPOINT=http://127.0.0.1:7480",
                              "BUCKET_COURIER_REGION=us-east-1", "BUCKET_COURIER_SECRET_KEY=very/secret+key"}));
        QVERIFY(testsupport::ReadFile(upload->file("uploaded")).rfind("Zembrak test upload, ", 0) == 0);
        // The local file was a temporary one, gone once the tool was done with it.
        QVERIFY(!QFileInfo::exists(upload->argAfter(0, "--local-path")));
        // Nothing saved, nothing in the log.
        QCOMPARE(QString::fromStdString(testsupport::ReadFile(app->dir / "config/Zembrak.ini")), fileBefore);
        QCOMPARE(prefs().amazonS3Bucket(), QStringLiteral("zembrak-test"));
        QCOMPARE(prefs().amazonS3SecretKey(), QStringLiteral("secret/key+test"));
        QVERIFY(app->logEntries().isEmpty());
    }

    // What the line says when the test cannot run or the tool refuses.
    void testUploadTellsWhatWentWrong() {
        startApp();
        useUploadStandIn();
        app->start();
        PreferencesWindow* w = loadWindowWithList();
        fillValidForm(w);

        // Values that fail the checks: their messages, and no tool run.
        w->mAmazonS3BucketTextField()->setText("Bad Bucket");
        w->mAmazonS3RegionTextField()->setText("EU");
        w->mTestUploadButton()->click();
        QCOMPARE(testResult(w), QStringLiteral("Test upload not started: Amazon S3 bucket name is not valid (refer to "
                                               "Amazon docs).  Amazon S3 region is not a region name (up to 63 "
                                               "lower-case letters, digits, '-' and '_', such as eu-central-1; leave "
                                               "it empty for signature version 2)."));
        QVERIFY(w->mTestUploadButton()->isEnabled());
        QVERIFY(upload->calls().empty());

        // The tool's message, on one line.
        fillValidForm(w);
        w->mAmazonS3RegionTextField()->clear();
        upload->set("stderr", "Error: Amazon S3 resposnse: 403\nSignatureDoesNotMatch\n");
        upload->set("exit_code", "255");
        w->mTestUploadButton()->click();
        QVERIFY(WaitFor([&] { return w->mTestUploadButton()->isEnabled(); }));
        QCOMPARE(testResult(w),
                 QStringLiteral("Test upload failed: Error: Amazon S3 resposnse: 403 SignatureDoesNotMatch"));
        upload->clear("stderr");
        w->mTestUploadButton()->click();
        QVERIFY(WaitFor([&] { return w->mTestUploadButton()->isEnabled(); }));
        QCOMPARE(testResult(w), QStringLiteral("Test upload failed: the upload tool ended with status 255."));
        QVERIFY(app->alerts.asked.empty());
    }

    // Two cameras with the same name: the first in list order is chosen and its handle stored. A name that
    // matches nothing is the chosen camera away: shown as not connected after the list's cameras, the stored
    // handle as it was.
    void cameraFoundByName_data() {
        QTest::addColumn<QString>("storedName");
        QTest::addColumn<int>("index");
        QTest::addColumn<uint>("handle");
        QTest::newRow("same name twice: the first") << "Sim" << 0 << 7u;
        QTest::newRow("handle above 2^31") << "Other" << 2 << 4000000000u;
        QTest::newRow("case-sensitive: no match") << "sim" << 4 << 42u;
        QTest::newRow("camera gone") << "Gone" << 4 << 42u;
        QTest::newRow("no name stored: the nameless entry is no match") << "" << -1 << 42u;
    }
    void cameraFoundByName() {
        QFETCH(QString, storedName);
        QFETCH(int, index);
        QFETCH(uint, handle);
        startApp();
        app->preset(keys::kCameraName, storedName);
        app->preset(keys::kCameraObjHandle, 42);
        app->start();
        PreferencesWindow* w = loadWindowWithList();
        const bool away = index == 4;
        QCOMPARE(w->mComboCamera()->count(), away ? 5 : 4);
        QCOMPARE(w->mComboCamera()->itemText(1), QStringLiteral("Sim"));
        QCOMPARE(w->mComboCamera()->currentIndex(), index);
        QCOMPARE(w->mComboCamera()->currentText(), away         ? storedName + " (not connected)"
                                                   : index >= 0 ? storedName
                                                                : QString());
        QCOMPARE(prefs().cameraObjHandle(), handle);
        // Saved as it is shown, the camera away keeps its name, its shown name and its handle (never 0).
        if (away) {
            QStringList errors;
            prefs().validateGetErr(errors, true);
            QCOMPARE(prefs().cameraObjHandle(), handle);
            QCOMPARE(prefs().cameraName(), storedName);
            QCOMPARE(prefs().cameraShownName(), storedName);
        }
    }

    // A rescan asked for while the camera tool is busy starts nothing; once it is free, the button rescans.
    void rescanWhileBusyDoesNothing() {
        startApp();
        app->start();
        camera->set("hold", "");
        PreferencesWindow* w = prefsWindow().loadWindow(); // the set-up's own rescan
        QVERIFY(WaitFor([&] { return camera->calls().size() == 1; }));
        QCOMPARE(camera->calls()[0], QStringList({"--camera-list"}));
        w->mReScanCamerasButton()->click();
        prefs().onReScanCameras(nullptr);
        QTest::qWait(100);
        QCOMPARE(camera->calls().size(), size_t(1));
        camera->clear("hold");
        QVERIFY(WaitFor([&] { return prefs().cameraList() != nullptr; }));
        QCOMPARE(w->mComboCamera()->count(), 4);
        QVERIFY(WaitFor([&] { return !app->controller().dslrCmdController()->isCommandInProgress(); }));
        w->mReScanCamerasButton()->click();
        QVERIFY(WaitFor([&] { return camera->calls().size() == 2; }));
    }

    // A list that fails or does not decode: a failure keeps the old list, a run that exits 0 with no JSON
    // empties the combo box.
    void failedListKeepsTheOldOne() {
        startApp();
        app->start();
        PreferencesWindow* w = loadWindowWithList();
        QCOMPARE(w->mComboCamera()->count(), 4);
        camera->set("exit_code", "255");
        prefs().onReScanCameras(nullptr);
        QVERIFY(WaitFor([&] { return camera->calls().size() == 2; }));
        QVERIFY(WaitFor([&] { return !app->controller().dslrCmdController()->isCommandInProgress(); }));
        QTest::qWait(50);
        QCOMPARE(w->mComboCamera()->count(), 4);
        camera->clear("exit_code");
        camera->set("stdout", "not json");
        prefs().onReScanCameras(nullptr);
        QVERIFY(WaitFor([&] { return w->mComboCamera()->count() == 0; }));
    }

    // The rescan after a failed take works before the window was ever shown: the stored handle is refreshed and
    // no window is made.
    void rescanWithoutWindowRefreshesHandle() {
        startApp();
        app->preset(keys::kCameraName, "Other");
        app->start();
        prefs().onReScanCameras(nullptr);
        QVERIFY(WaitFor([&] { return prefs().cameraObjHandle() == 4000000000u; }));
        QVERIFY(prefsWindow().window() == nullptr);
    }

    // The network camera: the field shows the stored address and every camera list asks the tool for it; a valid
    // address typed in the window is looked for at the next rescan; closing saves it trimmed, and from then on the
    // tool gets the saved one. Without one the tool's environment is the app's own.
    void networkCameraFromTheWindowToTheTool() {
        qunsetenv("SHUTTER_AGENT_NETWORK_CAMERAS");
        startApp();
        app->preset(keys::kNetworkCamera, "10.0.0.9");
        app->start();
        PreferencesWindow* w = loadWindowWithList();
        QCOMPARE(w->mNetworkCameraTextField()->text(), QStringLiteral("10.0.0.9"));
        QCOMPARE(networkCamerasSeen(), QStringList({"10.0.0.9"}));

        auto rescanAndWait = [&](size_t calls) {
            QVERIFY(WaitFor([&] { return !app->controller().dslrCmdController()->isCommandInProgress(); }));
            w->mReScanCamerasButton()->click();
            QVERIFY(WaitFor([&] { return camera->calls().size() == calls; }));
            QVERIFY(WaitFor([&] { return size_t(networkCamerasSeen().size()) == calls; }));
        };
        w->mNetworkCameraTextField()->setText(" 192.168.1.20:15740 ");
        rescanAndWait(2);
        QCOMPARE(networkCamerasSeen().last(), QStringLiteral("192.168.1.20:15740"));
        QCOMPARE(stored(keys::kNetworkCamera).toString(), QStringLiteral("10.0.0.9")); // saved only on close

        fillValidForm(w);
        w->mNetworkCameraTextField()->setText("\tcam.local ");
        w->mOkButton()->click();
        QVERIFY(app->alerts.asked.empty());
        QCOMPARE(stored(keys::kNetworkCamera).toString(), QStringLiteral("cam.local"));
        QCOMPARE(w->mNetworkCameraTextField()->text(), QStringLiteral("cam.local"));
        QVERIFY(WaitFor([&] { return !app->controller().dslrCmdController()->isCommandInProgress(); }));
        prefs().onReScanCameras(nullptr); // as after a failed take
        QVERIFY(WaitFor([&] { return networkCamerasSeen().size() == 3; }));
        QCOMPARE(networkCamerasSeen().last(), QStringLiteral("cam.local"));

        // A faulty address, kept with OK in the closing dialogue, is saved but never handed to the tool; neither
        // is an empty one.
        w->show();
        w->mNetworkCameraTextField()->setText("cam:0");
        app->alerts.answers = {true};
        w->mOkButton()->click();
        QCOMPARE(app->alerts.asked.size(), size_t(1));
        QVERIFY(app->alerts.asked[0].message.contains(
            QStringLiteral("The Network Camera \"cam:0\" is not a valid address")));
        QCOMPARE(stored(keys::kNetworkCamera).toString(), QStringLiteral("cam:0"));
        rescanAndWait(4);
        QCOMPARE(networkCamerasSeen().last(), QStringLiteral("unset"));
    }

    // The access choice shows the stored access; one the window never writes (an edited settings file) shows as
    // "Private", so saving the window as shown keeps the pictures private rather than making them public.
    void accessChoiceShowsWhatASaveKeeps_data() {
        QTest::addColumn<QString>("storedAccess");
        QTest::addColumn<int>("shownIndex");
        QTest::addColumn<QString>("savedAccess");
        QTest::newRow("private") << "private" << 0 << "private";
        QTest::newRow("public") << "public" << 1 << "public";
        QTest::newRow("Public") << "Public" << 0 << "private";
        QTest::newRow("unknown") << "world-readable" << 0 << "private";
    }
    void accessChoiceShowsWhatASaveKeeps() {
        QFETCH(QString, storedAccess);
        QFETCH(int, shownIndex);
        QFETCH(QString, savedAccess);
        startApp();
        app->preset(keys::kAmazonS3Access, storedAccess);
        app->start();
        PreferencesWindow* w = loadWindowWithList();
        QCOMPARE(w->mAmazonS3Access()->currentIndex(), shownIndex);
        QStringList errors;
        prefs().validateGetErr(errors, true);
        QCOMPARE(stored(keys::kAmazonS3Access).toString(), savedAccess);
    }

    // Closing with errors shows every message in order, joined by two spaces. Cancel keeps the window open and
    // saves nothing; OK saves every field as typed and lets it close.
    void closingDialogue_data() {
        QTest::addColumn<bool>("answer");
        QTest::newRow("Cancel") << false;
        QTest::newRow("OK") << true;
    }
    void closingDialogue() {
        QFETCH(bool, answer);
        startApp();
        app->preset(keys::kCameraName, "Remembered");
        app->preset(keys::kCameraObjHandle, 42);
        app->start();
        PreferencesWindow* w = loadWindowWithList();
        fillValidForm(w);
        w->mAmazonS3BucketTextField()->setText("Bad Bucket");
        w->mComboCamera()->setCurrentIndex(-1);
        w->mThumPercentageTextField()->setText("5");
        w->show();
        app->alerts.answers = {answer};
        w->mOkButton()->click();

        QCOMPARE(app->alerts.asked.size(), size_t(1));
        const AlertRecord& alert = app->alerts.asked[0];
        QCOMPARE(alert.okCancel, true);
        QCOMPARE(alert.title, QStringLiteral("Zembrak:  Preferences"));
        QCOMPARE(alert.message, QStringLiteral("Amazon S3 bucket name is not valid (refer to Amazon docs).  "
                                               "No camera is selected.  "
                                               "The Thumbnail percent must be between 10 and 100"));
        QCOMPARE(alert.info,
                 QStringLiteral("Picture capture will not be possible until errors in preferences are corrected."));
        QCOMPARE(w->isVisible(), !answer);
        if (!answer) {
            QVERIFY(!stored(keys::kAmazonS3Bucket).isValid());
            QCOMPARE(stored(keys::kCameraObjHandle).toInt(), 42);
            return;
        }
        QCOMPARE(stored(keys::kAmazonS3Bucket).toString(), QStringLiteral("Bad Bucket"));
        QCOMPARE(stored(keys::kAmazonS3Access).toString(), QStringLiteral("public"));
        QCOMPARE(stored(keys::kAmazonS3DeleteAfter).toInt(), 1);
        QCOMPARE(prefs().thumPct(), 5.0);
        QCOMPARE(prefs().imageNamePat(), QStringLiteral("img_%d.%e"));
        QCOMPARE(prefs().amazonS3SecretKey(), QStringLiteral("very/secret+key"));
        // No camera chosen: handle 0, shown name "", the remembered name kept.
        QCOMPARE(prefs().cameraObjHandle(), 0u);
        QCOMPARE(prefs().cameraShownName(), QString());
        QCOMPARE(prefs().cameraName(), QStringLiteral("Remembered"));
        // The controls show what was saved.
        QCOMPARE(w->mImageNameTextField()->text(), QStringLiteral("img_%d.%e"));
        QCOMPARE(w->mThumPercentageTextField()->text(), QStringLiteral("5.0"));
    }

    // Cancel and Escape close the window from the menu's modal run without a question and without saving: the
    // store, the main window's labels and the controls (shown again) hold the settings as they were. OK saves.
    void cancelLeavesTheSettings_data() {
        QTest::addColumn<QString>("way");
        QTest::newRow("Cancel") << QStringLiteral("Cancel");
        QTest::newRow("Escape") << QStringLiteral("Escape");
        QTest::newRow("OK") << QStringLiteral("OK");
    }
    void cancelLeavesTheSettings() {
        QFETCH(QString, way);
        startApp();
        app->preset(keys::kPictInterval, 20.0);
        app->preset(keys::kImageNamePat, QStringLiteral("night_%d.%e"));
        app->presetUpload();
        app->start();
        prefsWindow().loadWindow();
        QVERIFY(WaitFor([&] { return prefs().cameraList() != nullptr; }));
        QTimer::singleShot(0, [&] {
            PreferencesWindow* w = prefsWindow().window();
            fillValidForm(w);
            w->mNetworkCameraTextField()->setText(QStringLiteral("192.168.1.20"));
            if (way == QLatin1String("Cancel"))
                w->mCancelButton()->click();
            else if (way == QLatin1String("Escape"))
                QTest::keyClick(w->mPictIntervalTextField(), Qt::Key_Escape);
            else
                w->mOkButton()->click();
        });
        app->controller().onPreferencesMenu(nullptr);
        PreferencesWindow* w = prefsWindow().window();
        QVERIFY(!w->isVisible());
        QVERIFY(app->alerts.asked.empty());
        QVERIFY(!app->modalState.isPaused());
        if (way == QLatin1String("OK")) {
            QCOMPARE(prefs().pictInterval(), 5.0);
            QCOMPARE(app->text("mPicIntervalLabel"), QStringLiteral("5.0"));
            QCOMPARE(prefs().amazonS3SecretKey(), QStringLiteral("very/secret+key"));
            return;
        }
        QCOMPARE(prefs().pictInterval(), 20.0);
        QCOMPARE(prefs().imageNamePat(), QStringLiteral("night_%d.%e"));
        QCOMPARE(prefs().amazonS3Bucket(), QStringLiteral("zembrak-test"));
        QCOMPARE(prefs().amazonS3RemotePath(), QStringLiteral("/pics"));
        QCOMPARE(prefs().amazonS3SecretKey(), QStringLiteral("secret/key+test"));
        QVERIFY(!stored(keys::kAmazonS3Access).isValid());
        QVERIFY(prefs().cameraName().isEmpty());
        QCOMPARE(app->text("mPicIntervalLabel"), QStringLiteral("20.0"));
        QCOMPARE(app->text("mImageNameLabel"), QStringLiteral("night_%d.%e"));
        // Shown again, the window holds the stored settings, not what was typed before Cancel.
        QCOMPARE(w->mPictIntervalTextField()->text(), QStringLiteral("20.0"));
        QCOMPARE(w->mAmazonS3SecretKeyTextField()->text(), QStringLiteral("secret/key+test"));
        QVERIFY(w->mNetworkCameraTextField()->text().isEmpty());
        QCOMPARE(w->mComboCamera()->currentIndex(), -1);
    }

    // The S3 fields are checked when uploading is on or when one of them is filled in; all of them empty while
    // uploading is off, the window closes with no question.
    void s3FieldsCheckedOnlyWhenUsed_data() {
        QTest::addColumn<bool>("uploading");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("message");
        const QString all = QStringLiteral("Amazon S3 bucket name is not valid (refer to Amazon docs).  "
                                           "Amazon S3 remote path is not valid (must start with '/', and refer to "
                                           "Amazon docs).  "
                                           "Amazon S3 shared key is not valid (refer to Amazon docs).  "
                                           "Amazon S3 secret key is not valid (refer to Amazon docs).");
        QTest::newRow("all empty, uploading off") << false << QString() << QString() << QString();
        QTest::newRow("all empty, uploading on") << true << QString() << QString() << all;
        QTest::newRow("remote path / alone") << false << QStringLiteral("remote") << QStringLiteral("/") << QString();
        QTest::newRow("a bucket alone")
            << false << QStringLiteral("bucket") << QStringLiteral("my-pictures")
            << QStringLiteral("Amazon S3 remote path is not valid (must start with '/', and refer to Amazon docs).  "
                              "Amazon S3 shared key is not valid (refer to Amazon docs).  "
                              "Amazon S3 secret key is not valid (refer to Amazon docs).");
        QTest::newRow("a region alone") << false << QStringLiteral("region") << QStringLiteral("eu-central-1") << all;
    }
    void s3FieldsCheckedOnlyWhenUsed() {
        QFETCH(bool, uploading);
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(QString, message);
        startApp();
        // Uploading can be switched on only with settings that pass; the user empties the fields afterwards.
        app->presetUpload();
        app->start();
        if (uploading) {
            app->switchUploadOn();
            QVERIFY(app->controller().shouldUploadPic());
        }
        PreferencesWindow* w = loadWindowWithList();
        fillValidForm(w);
        for (QLineEdit* edit :
             {w->mAmazonS3BucketTextField(), w->mAmazonS3RemoteUploadDirTextField(), w->mAmazonS3SharedKeyTextField(),
              w->mAmazonS3SecretKeyTextField(), w->mAmazonS3RegionTextField()})
            edit->clear();
        if (field == QLatin1String("bucket"))
            w->mAmazonS3BucketTextField()->setText(value);
        else if (field == QLatin1String("remote"))
            w->mAmazonS3RemoteUploadDirTextField()->setText(value);
        else if (field == QLatin1String("region"))
            w->mAmazonS3RegionTextField()->setText(value);
        w->show();
        app->alerts.answers = {false};
        w->mOkButton()->click();
        if (message.isEmpty()) {
            QVERIFY2(app->alerts.asked.empty(),
                     qPrintable(app->alerts.asked.empty() ? QString() : app->alerts.asked[0].message));
            QVERIFY(!w->isVisible());
            QCOMPARE(prefs().amazonS3Bucket(), QString());
            return;
        }
        QCOMPARE(app->alerts.asked.size(), size_t(1));
        QCOMPARE(app->alerts.asked[0].message, message);
        QVERIFY(w->isVisible());
    }

    // With every check passing, closing asks nothing and saves at once, the chosen camera included. The window
    // runs modally from the menu, the app's timers hold still meanwhile, and the main window shows the saved
    // settings afterwards.
    void validFormClosesAtOnceFromTheMenu() {
        startApp();
        app->start();
        prefsWindow().loadWindow();
        QVERIFY(WaitFor([&] { return prefs().cameraList() != nullptr; }));
        bool pausedWhileUp = false;
        QTimer::singleShot(0, [&] {
            PreferencesWindow* w = prefsWindow().window();
            fillValidForm(w);
            pausedWhileUp = w->isVisible() && app->modalState.isPaused();
            w->close();
        });
        app->controller().onPreferencesMenu(nullptr);
        QVERIFY(pausedWhileUp);
        QVERIFY(!app->modalState.isPaused());
        QVERIFY(app->alerts.asked.empty());
        QVERIFY(!prefsWindow().window()->isVisible());
        QCOMPARE(prefs().cameraObjHandle(), 4000000000u);
        QCOMPARE(prefs().cameraName(), QStringLiteral("Other"));
        QCOMPARE(prefs().cameraShownName(), QStringLiteral("Other"));
        QCOMPARE(prefs().pictInterval(), 5.0);
        QCOMPARE(app->widget<QLabel>("mCameraLabel")->text(), QStringLiteral("Other"));
        QCOMPARE(app->widget<QLabel>("mPicIntervalLabel")->text(), QStringLiteral("5.0"));
        QCOMPARE(app->widget<QLabel>("mAmazonS3BucketLabel")->text(), QStringLiteral("zembrak-test"));
        // The secret went to the credential store, never into the settings file.
        QVERIFY(
            !QString::fromStdString(testsupport::ReadFile(app->dir / "config/Zembrak.ini")).contains("very/secret"));
    }

    // The folder chooser shows its choice in the label; Cancel changes nothing; nothing is saved before close.
    void chooseSaveDirectory() {
        startApp();
        app->start();
        PreferencesWindow* w = loadWindowWithList();
        auto chooser = std::make_shared<ScriptedChooser>();
        prefsWindow().setDirectoryChooser(chooser);
        const QString before = w->mSaveDirectoryLabel()->text();
        w->mChooseSaveDirectoryButton()->click();
        QCOMPARE(chooser->asked, 1);
        QCOMPARE(w->mSaveDirectoryLabel()->text(), before);
        chooser->answer = QStringLiteral("/srv/timelapse");
        w->mChooseSaveDirectoryButton()->click();
        QCOMPARE(w->mSaveDirectoryLabel()->text(), QStringLiteral("/srv/timelapse"));
        QCOMPARE(stored(keys::kSaveDir).toString(), app->saveDir);
    }

    // First start for a user: half a second after start-up the notice, then the preferences window; a later
    // start shows neither.
    void firstRunNoticeThenWindow() {
        startApp(kTwoSims, false);
        std::vector<QString> seen;
        QElapsedTimer sinceStart;
        qint64 noticeAfter = -1;
        app->alerts.onAlert = [&] {
            if (seen.empty())
                noticeAfter = sinceStart.elapsed();
            seen.push_back(QStringLiteral("alert"));
        };
        QTimer closer;
        closer.setInterval(20);
        QObject::connect(&closer, &QTimer::timeout, [&] {
            PreferencesWindow* w = app->controller().prefWindow()->window();
            if (w && w->isVisible()) {
                seen.push_back(QStringLiteral("window"));
                w->close(); // the form has errors; the scripted alert answers OK
            }
        });
        closer.start();
        sinceStart.start();
        app->start();
        QVERIFY2(WaitFor([&] { return seen.size() >= 3; }, 30), "the notice, the window and its closing alert");
        QCOMPARE(seen[0], QStringLiteral("alert"));
        // Not before half a second (counted from before the start, so a busy machine only makes it later).
        QVERIFY2(noticeAfter >= 500, qPrintable(QString::number(noticeAfter)));
        QCOMPARE(seen[1], QStringLiteral("window"));
        QCOMPARE(app->alerts.asked[0].okCancel, false);
        QCOMPARE(app->alerts.asked[0].title, QStringLiteral("Zembrak:  Note -- First Run"));
        QCOMPARE(app->alerts.asked[0].message,
                 QStringLiteral("This is the first time you've run this program.  The preferences dialog will "
                                "automatically be displayed."));
        QCOMPARE(app->alerts.asked[0].info,
                 QStringLiteral("It will not be possible to peform image capture until your preferences have been "
                                "set."));

        // A later start of the app for the same user.
        seen.clear();
        app->alerts.asked.clear();
        app->restart();
        QTest::qWait(800);
        QVERIFY(seen.empty());
        QVERIFY(app->alerts.asked.empty());
    }
};

QTEST_MAIN(PreferencesWindowTest)
#include "PreferencesWindowTest.moc"
