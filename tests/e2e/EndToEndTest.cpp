// Zembrak end to end, as a photographer runs it: the real main window and preferences window on a real display
// (Xvfb), real message boxes and the real folder chooser, the real runner and both real tools, the simulated
// camera and the local S3 gateway. A robot answers whatever window is up the way a person would (it clicks,
// types and picks from lists), and the test checks what a person would see in the log and what lands on disk
// and in the bucket.
//
// Pass 1: first run with a fresh settings folder; the first-run notice, then the preferences window, where the
// save folder is chosen, the simulated camera selected, the interval set to 1 s and uploading set up; upload
// switched on, START, at least five pictures, STOP. Every picture and thumbnail is in the bucket under its key
// with its content type, the upload folder is empty, the save folder holds them, the log has "Saved ... AND ..."
// and "Uploaded ... to Amazon S3" for each, and a screenshot of the main window goes into the build folder.
//
// Pass 2: delete-after-upload switched on in the preferences window, then faults: the camera refuses a take, a
// take whose picture never comes (timed out: the app is made with a short camera time-out for this), a picture
// that cannot be deleted from the camera, and the S3 gateway gone (the app reaches it through a relay that the
// test takes down) and back. Every error is logged with its text, capture goes on at the next tick, and once the
// gateway is back every file is uploaded and gone from the upload folder.
//
// The same two passes run on either camera: by default the simulated camera (the project's libgphoto2 driver);
// with ZEMBRAK_TEST_CAMERA=ptpip the project's PTP/IP camera on loopback, reached through libgphoto2's own PTP
// driver the way a camera on Wi-Fi is. There the first run's preferences window gets the camera's address typed
// into "Network camera", a rescan finds the camera, and the address is saved with the settings; nothing in the
// app's environment names a camera.

#include "MainWindowProbe.h"
#include "OutageProxy.h"
#include "PlainSupport.h"
#include "PtpIpCameraProcess.h"
#include "TestSupport.h"
#include "capture/CaptureEngine.h"
#include "settings/CredentialStore.h"
#include "settings/PreferencesController.h"
#include "windows/alerts/MessageBoxAlertPresenter.h"
#include "windows/main/MyController.h"
#include "windows/preferences/PreferencesWindow.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

using testsupport::FileExists;
using testsupport::ReadEnvFile;
using testsupport::ReadFile;
using testsupport::RunProgram;

namespace {

// Whether this run is on the PTP/IP camera, and the camera's name in the camera list.
const bool kPtpIp = [] {
    const char* camera = std::getenv("ZEMBRAK_TEST_CAMERA");
    return camera && std::string(camera) == "ptpip";
}();
const char* const kCameraName = kPtpIp ? "Zembrak PTP/IP Camera" : "Zembrak Simulated Camera";
// Long enough for a take on a loaded machine, short enough that the picture that never comes costs seconds.
constexpr double kCameraTimeOut = 15.0;

QStringList FileNames(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
}

// Answers modal windows as a person would. `handler` is asked about the window that is up now, every 50 ms,
// and does what a person would do with it; every window seen is recorded. Actions that open a further modal
// window are posted, so the robot is never stuck inside the window it opened.
class Robot : public QObject {
public:
    struct Seen {
        QString kind, title, text, info;
    };
    std::function<void(QWidget*)> handler;
    std::vector<Seen> seen;

    Robot() {
        mTimer.setInterval(50);
        connect(&mTimer, &QTimer::timeout, this, &Robot::look);
        mTimer.start();
    }
    static void Later(std::function<void()> action) { QTimer::singleShot(0, std::move(action)); }

private:
    void look() {
        // A window stays handled while it is up: the one under a dialogue that closed becomes the active modal
        // window again, and is not handled a second time (a look can come between the dialogue's end and the
        // window's own, the more likely the busier the machine).
        std::erase_if(mHandled, [](const QPointer<QWidget>& w) { return !w || !w->isVisible(); });
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || mBusy)
            return;
        if (std::find(mHandled.begin(), mHandled.end(), modal) != mHandled.end())
            return; // already handled; wait for it to go
        if (auto* box = qobject_cast<QMessageBox*>(modal))
            seen.push_back({"alert", box->windowTitle(), box->text(), box->informativeText()});
        else
            seen.push_back({modal->metaObject()->className(), modal->windowTitle(), {}, {}});
        qInfo("robot: %s \"%s\" %s", qPrintable(seen.back().kind), qPrintable(seen.back().title),
              qPrintable(seen.back().text));
        mHandled.push_back(modal);
        mBusy = true;
        if (handler)
            handler(modal);
        mBusy = false;
    }
    QTimer mTimer;
    std::vector<QPointer<QWidget>> mHandled;
    bool mBusy = false;
};

} // namespace

class EndToEndTest : public QObject {
    Q_OBJECT

    testsupport::TempDir mRoot{"zembrak-e2e"};
    std::string mHome = mRoot / "home";
    std::string mCameraDir = mRoot / "camera";
    QString mSaveDir = QString::fromStdString(mRoot / "Pictures/lapse");
    QString mUploadDir = mSaveDir + "/zembrak_upload";
    QString mRemoteFolder;
    std::map<std::string, std::string> mGateway;
    std::unique_ptr<OutageProxy> mProxy;
    std::unique_ptr<testsupport::PtpIpCameraProcess> mNetworkCamera; // with ZEMBRAK_TEST_CAMERA=ptpip
    std::unique_ptr<QSettings> mSettings;
    std::unique_ptr<zembrak::CredentialStore> mCredentials;
    std::unique_ptr<zembrak::ModalRunState> mModalState;
    std::unique_ptr<zembrak::MessageBoxAlertPresenter> mAlerts;
    std::unique_ptr<zembrak::CaptureEngine> mEngine;
    std::unique_ptr<zembrak::MyController> mController;
    std::unique_ptr<Robot> mRobot;
    // Every file name that was saved, across both passes.
    std::set<QString> mSavedNames;

    template <typename T> T* child(const char* name) const {
        return testsupport::MainWindowChild<T>(*mController, name);
    }
    QString logText() const { return testsupport::MainWindowLogText(*mController); }
    QStringList logEntries() const { return testsupport::MainWindowLogEntries(*mController); }
    QStringList entriesMatching(const QString& pattern) const {
        return logEntries().filter(QRegularExpression(pattern));
    }
    // The (picture, thumbnail) names of every "Saved %@ AND %@" entry.
    std::vector<std::pair<QString, QString>> savedPairs() const {
        std::vector<std::pair<QString, QString>> pairs;
        const QRegularExpression saved(QStringLiteral("^Saved (\\S+) AND (\\S+)$"));
        for (const QString& entry : logEntries()) {
            const QRegularExpressionMatch m = saved.match(entry);
            if (m.hasMatch())
                pairs.emplace_back(m.captured(1), m.captured(2));
        }
        return pairs;
    }
    bool waitFor(const std::function<bool()>& done, double seconds) {
        return QTest::qWaitFor(done, int(seconds * 1000));
    }
    void setCameraFaults(const std::string& faults) {
        testsupport::WriteFile(mCameraDir + "/config", "faults = " + faults + "\n");
    }
    // An anonymous GET of the object straight from the gateway: status line, content type and body.
    struct Object {
        int status = 0;
        QString contentType;
        std::string body;
    };
    Object getObject(const QString& key) {
        const std::string url = "http://" + mGateway["S3GW_BUCKET_APP"] + "." + mGateway["S3GW_HOST"] + ":" +
                                mGateway["S3GW_PORT"] + "/" + key.toStdString();
        const std::string headers = mRoot / "headers";
        const std::string body = mRoot / "body";
        const testsupport::RunResult r =
            RunProgram("/usr/bin/curl", {"-s", "-o", body, "-D", headers, "-w", "%{http_code}", url});
        Object object;
        object.status = std::atoi(r.out.c_str());
        for (const QString& line : QString::fromStdString(ReadFile(headers)).split(QStringLiteral("\r\n")))
            if (line.startsWith(QStringLiteral("content-type:"), Qt::CaseInsensitive))
                object.contentType = line.mid(line.indexOf(':') + 1).trimmed();
        object.body = FileExists(body) ? ReadFile(body) : std::string();
        return object;
    }
    QString keyFor(const QString& name) const { return mRemoteFolder.mid(1) + "/" + name; }

    // Opens the preferences window from the menu and lets `fill` change it; the robot closes it, answering OK
    // should the closing dialogue come.
    void editPreferences(const std::function<void(zembrak::PreferencesWindow*)>& fill) {
        bool done = false;
        mRobot->handler = [&](QWidget* modal) {
            if (auto* w = qobject_cast<zembrak::PreferencesWindow*>(modal)) {
                fill(w);
                Robot::Later([w] { w->mOkButton()->click(); });
            } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)->click() : box->buttons().first()->click();
            }
        };
        Robot::Later([&] {
            child<QAction>("mPreferencesMenuItem")->trigger();
            done = true;
        });
        QVERIFY(waitFor([&] { return done; }, 60));
        mRobot->handler = nullptr;
    }
    void pressStartStop() { child<QAbstractButton>("mStartStopButton")->click(); }
    int32_t captureState() const { return mController->captureState(); }

private slots:
    void initTestCase() {
        mGateway = ReadEnvFile(S3GW_ENV_FILE);
        QVERIFY2(!mGateway["S3GW_PORT"].empty(), "the local S3 gateway's env file is missing: " S3GW_ENV_FILE);
        QDir().mkpath(QString::fromStdString(mHome));
        QDir().mkpath(mSaveDir);
        QDir().mkpath(QString::fromStdString(mCameraDir));
        // A fresh user: settings, the camera library's own settings and "~" all under the test's folder.
        qputenv("HOME", QByteArray::fromStdString(mHome));
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(mHome + "/.config"));
        qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(mHome + "/runtime"));
        qunsetenv("RUNTIME_DIRECTORY");
        setCameraFaults("");
        qunsetenv("SHUTTER_AGENT_NETWORK_CAMERAS");
        if (kPtpIp) {
            qunsetenv("SHUTTER_AGENT_SIMULATOR");
            mNetworkCamera = std::make_unique<testsupport::PtpIpCameraProcess>(PTPIP_CAMERA_PATH, mCameraDir);
        } else {
            qputenv("SHUTTER_AGENT_SIMULATOR", QByteArray::fromStdString(mCameraDir));
        }

        mProxy = std::make_unique<OutageProxy>(QStringLiteral("127.0.0.1"), quint16(std::stoi(mGateway["S3GW_PORT"])));
        QVERIFY(mProxy->up());
        qputenv("BUCKET_COURIER_ENDPOINT",
                QByteArray::fromStdString("http://" + mGateway["S3GW_HOST"] + ":" + std::to_string(mProxy->port())));
        mRemoteFolder = QStringLiteral("/e2e/run-%1").arg(QCoreApplication::applicationPid());

        mSettings = zembrak::MakeUserSettingsStore();
        QVERIFY(mSettings->fileName().startsWith(QString::fromStdString(mHome)));
        // The file store of the secret: the desktop's keyring is not part of this test (and a test must never
        // reach the real user's).
        mCredentials = std::make_unique<zembrak::FileCredentialStore>(zembrak::SettingsFolder(*mSettings) +
                                                                      QStringLiteral("/azs3secretkey"));
        mModalState = std::make_unique<zembrak::ModalRunState>();
        mAlerts = std::make_unique<zembrak::MessageBoxAlertPresenter>(*mModalState);
        mRobot = std::make_unique<Robot>();
        QApplication::setQuitOnLastWindowClosed(false);

        zembrak::CaptureEngineSeams seams{*mSettings, *mCredentials, *mModalState, *mAlerts, {}, {}};
        const QString camera = QStringLiteral(SHUTTER_AGENT_PATH);
        const QString upload = QStringLiteral(BUCKET_COURIER_PATH);
        seams.makeCameraClient = [camera] {
            return std::make_shared<zembrak::DSLRCommandLineController>(
                camera, std::make_shared<zembrak::CommandLineController>());
        };
        seams.makeUploadClient = [upload] {
            return std::make_shared<zembrak::AmazonS3UploadCommandLineController>(
                upload, std::make_shared<zembrak::CommandLineController>());
        };
        seams.cameraRequestTimeOut = kCameraTimeOut;
        mEngine = std::make_unique<zembrak::CaptureEngine>(std::move(seams));
        mController = std::make_unique<zembrak::MyController>(
            *mEngine, zembrak::MyControllerSeams{*mModalState, *mAlerts, [] {}});
        mController->loadMainWindow();
        mController->mainWindow()->resize(1100, 800);
        mController->mainWindow()->show();
        QVERIFY(QTest::qWaitForWindowExposed(mController->mainWindow()));
    }

    void cleanupTestCase() {
        if (mController && captureState() != zembrak::capturestate::Stopped && captureState() != 1) {
            pressStartStop();
            waitFor([&] { return captureState() == zembrak::capturestate::Stopped; }, 30);
        }
        mController.reset();
        mEngine.reset();
        mRobot.reset();
        mProxy.reset();
        mNetworkCamera.reset();
        QTest::qWait(100);
    }

    // First start: the notice after half a second, then the preferences window, set up as a new user would.
    void firstRunSetUp() {
        bool chose = false;
        mRobot->handler = [&](QWidget* modal) {
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                box->buttons().first()->click();
            } else if (auto* fd = qobject_cast<QFileDialog*>(modal)) {
                // Types the folder's path and presses "Choose", as a person would.
                QLineEdit* name = fd->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                QVERIFY(name != nullptr);
                name->setText(mSaveDir);
                QMetaObject::invokeMethod(fd, "accept", Qt::QueuedConnection);
                chose = true;
            } else if (auto* w = qobject_cast<zembrak::PreferencesWindow*>(modal)) {
                // Wait for the camera list that the window's set-up asked for, then fill the form.
                Robot::Later([this, w, &chose] {
                    if (mNetworkCamera) {
                        // Nothing to list until the camera's address is typed; then a rescan finds it.
                        zembrak::PreferencesController& prefs = *mController->prefController();
                        QVERIFY2(QTest::qWaitFor(
                                     [&] {
                                         return prefs.cameraList() != nullptr &&
                                                !mController->dslrCmdController()->isCommandInProgress();
                                     },
                                     60000),
                                 "the preferences window's camera list did not come within 60 s");
                        w->mNetworkCameraTextField()->setText(QString::fromStdString(mNetworkCamera->address()));
                        w->mReScanCamerasButton()->click();
                    }
                    QVERIFY2(QTest::qWaitFor([w] { return w->mComboCamera()->findText(kCameraName) >= 0; }, 60000),
                             "the camera did not come into the preferences window's camera list within 60 s");
                    w->mComboCamera()->setCurrentIndex(w->mComboCamera()->findText(kCameraName));
                    w->mPictIntervalTextField()->setText("1");
                    w->mAmazonS3BucketTextField()->setText(QString::fromStdString(mGateway["S3GW_BUCKET_APP"]));
                    w->mAmazonS3RemoteUploadDirTextField()->setText(mRemoteFolder);
                    w->mAmazonS3SharedKeyTextField()->setText(QString::fromStdString(mGateway["S3GW_ACCESS_KEY"]));
                    w->mAmazonS3SecretKeyTextField()->setText(QString::fromStdString(mGateway["S3GW_SECRET_KEY"]));
                    w->mAmazonS3Access()->setCurrentIndex(1);
                    w->mChooseSaveDirectoryButton()->click(); // the folder chooser; the robot picks the folder
                    QVERIFY2(QTest::qWaitFor([&chose] { return chose; }, 60000),
                             "the folder chooser did not come within 60 s");
                    w->mOkButton()->click();
                });
            }
        };
        QVERIFY(waitFor([&] { return mRobot->seen.size() >= 3 && !QApplication::activeModalWidget(); }, 60));
        mRobot->handler = nullptr;

        QCOMPARE(mRobot->seen[0].kind, QStringLiteral("alert"));
        QCOMPARE(mRobot->seen[0].title, QStringLiteral("Zembrak:  Note -- First Run"));
        QCOMPARE(mRobot->seen[1].title, QStringLiteral("Zembrak:  Preferences"));
        // Everything valid: no closing dialogue came.
        for (const Robot::Seen& s : mRobot->seen)
            QVERIFY2(s.title != QStringLiteral("Zembrak:  Preferences") || s.kind != QStringLiteral("alert"),
                     qPrintable(s.text));
        QCOMPARE(child<QLabel>("mCameraLabel")->text(), QString::fromLatin1(kCameraName));
        QCOMPARE(child<QLabel>("mSaveDirLabel")->text(), mSaveDir);
        QCOMPARE(child<QLabel>("mPicIntervalLabel")->text(), QStringLiteral("1.0"));
        QCOMPARE(child<QLabel>("mAmazonS3AccessLabel")->text(), QStringLiteral("public"));
        // The network camera's address is saved with the settings (none for the simulated camera).
        QCOMPARE(mSettings->value(zembrak::prefkeys::kNetworkCamera).toString(),
                 mNetworkCamera ? QString::fromStdString(mNetworkCamera->address()) : QString());
        // The secret is in its own store, not in the settings file.
        mSettings->sync();
        QVERIFY(!QString::fromStdString(ReadFile(mSettings->fileName().toStdString()))
                     .contains(QString::fromStdString(mGateway["S3GW_SECRET_KEY"])));
    }

    void pass1CaptureAndUpload() {
        child<QAbstractButton>("mUploadButton")->click();
        QVERIFY(mController->shouldUploadPic());
        QVERIFY(mRobot->seen.size() == 3); // valid upload settings: no warning
        pressStartStop();
        QCOMPARE(child<QLabel>("mStartStopLabel")->text().isEmpty(), false);
        QVERIFY2(waitFor([&] { return savedPairs().size() >= 5; }, 90), qPrintable(logText()));
        pressStartStop();
        QVERIFY(waitFor([&] { return captureState() == zembrak::capturestate::Stopped; }, 30));
        const auto pairs = savedPairs();
        QVERIFY(pairs.size() >= 5);
        // Names come from the picture's date to the second; two pictures of the same second get a counter, so
        // every name saved is one picture, and every one reaches the bucket.
        std::set<QString> names;
        for (const auto& [pic, thum] : pairs) {
            QVERIFY(pic.startsWith(QStringLiteral("pic_")) && thum.startsWith(QStringLiteral("thum_")));
            names.insert(pic);
            names.insert(thum);
        }
        // Every file uploaded and moved out of the upload folder.
        const auto allUploaded = [&] {
            const QStringList log = logEntries();
            for (const QString& name : names)
                if (!log.contains("Uploaded " + name + " to Amazon S3"))
                    return false;
            return true;
        };
        QVERIFY2(waitFor(
                     [&] {
                         return FileNames(mUploadDir).isEmpty() && allUploaded() &&
                                child<QLabel>("mUploadLabel")->text().isEmpty();
                     },
                     60),
                 qPrintable(logText()));
        QVERIFY2(entriesMatching("rror|failed").isEmpty(), qPrintable(logText()));

        const QStringList inSaveFolder = FileNames(mSaveDir);
        {
            for (const QString& name : names) {
                mSavedNames.insert(name);
                QVERIFY2(logEntries().contains("Stored " + name + " after Amazon S3 upload"), qPrintable(name));
                QVERIFY2(inSaveFolder.contains(name), qPrintable(name));
                const Object object = getObject(keyFor(name));
                QCOMPARE(object.status, 200);
                QCOMPARE(object.contentType, QStringLiteral("image/jpeg"));
                QVERIFY2(object.body == ReadFile((mSaveDir + "/" + name).toStdString()), qPrintable(name));
            }
        }
        // The caption of the last picture: the simulated camera's picture size.
        QVERIFY(child<QLabel>("mImageViewLabel")->text().contains(QStringLiteral("Width: 1200 x Height:800")));

        const QString shot = kPtpIp ? QStringLiteral(E2E_OUTPUT_DIR "/e2e_main_window_ptpip.png")
                                    : QStringLiteral(E2E_OUTPUT_DIR "/e2e_main_window.png");
        QVERIFY(mController->mainWindow()->grab().save(shot));
        qInfo("screenshot of the main window: %s", qPrintable(shot));
    }

    void pass2FaultsThenRecovery() {
        editPreferences(
            [](zembrak::PreferencesWindow* w) { w->mAmazonS3DeleteAfterUploadCheckBox()->setChecked(true); });
        QCOMPARE(child<QLabel>("mAmazonS3DeleteAfterUploadLabel")->text(), QStringLiteral("YES"));
        const int savedBefore = int(savedPairs().size());
        const QString camera = QString::fromLatin1(kCameraName);

        // The gateway goes away; then the camera refuses a take.
        mProxy->down();
        setCameraFaults("capture-refused");
        pressStartStop();
        QVERIFY2(waitFor([&] { return !entriesMatching("^Take pic \\(" + camera + "\\) failed: \\S").isEmpty(); }, 30),
                 qPrintable(logText()));
        // A picture that never comes: the take times out.
        setCameraFaults("no-event");
        QVERIFY2(waitFor([&] { return logEntries().contains("Take pic (" + camera + ") failed: Timed Out"); },
                         kCameraTimeOut + 30),
                 qPrintable(logText()));
        // A picture that cannot be deleted from the camera: both files are written, the save is reported as a
        // save, and the delete as an error of its own.
        setCameraFaults("delete-fails");
        QVERIFY2(waitFor(
                     [&] {
                         return !entriesMatching("^Delete pic \\(" + QRegularExpression::escape(mUploadDir) +
                                                 "/pic_\\S+\\) from camera .* failed: \\S")
                                     .isEmpty();
                     },
                     30),
                 qPrintable(logText()));
        // Capture goes on at the next tick once the camera behaves.
        setCameraFaults("");
        QVERIFY2(waitFor([&] { return int(savedPairs().size()) >= savedBefore + 2; }, 60), qPrintable(logText()));
        pressStartStop();
        QVERIFY(waitFor([&] { return captureState() == zembrak::capturestate::Stopped; }, 30));

        // Meanwhile every upload failed, with the tool's text, and the files wait.
        QVERIFY2(!entriesMatching("^Error uploading \\S+ to Amazon S3: \\S").isEmpty(), qPrintable(logText()));
        QVERIFY(!FileNames(mUploadDir).isEmpty());

        // The gateway is back: every waiting file goes, deleted by the tool after its upload.
        QVERIFY(mProxy->up());
        QVERIFY2(
            waitFor([&] { return FileNames(mUploadDir).isEmpty() && child<QLabel>("mUploadLabel")->text().isEmpty(); },
                    90),
            qPrintable(logText()));
        // Every file saved in this pass, the ones of the failed delete included, reached the bucket.
        QStringList expected;
        for (const auto& [pic, thum] : savedPairs())
            if (!mSavedNames.count(pic))
                expected << pic << thum;
        for (const QString& entry : entriesMatching("^Save pic \\(")) {
            const QString pic = QFileInfo(entry.section('(', 1).section(')', 0, 0)).fileName();
            expected << pic << QString(pic).replace(0, 3, QStringLiteral("thum"));
        }
        QVERIFY(expected.size() >= 4);
        for (const QString& name : expected) {
            QVERIFY2(logEntries().contains("Uploaded " + name + " to Amazon S3"), qPrintable(name));
            QCOMPARE(getObject(keyFor(name)).status, 200);
            QVERIFY2(!FileExists((mSaveDir + "/" + name).toStdString()), qPrintable(name)); // deleted after upload
        }
        QVERIFY(mProxy->connectionsSeen() > 0);
    }
};

QTEST_MAIN(EndToEndTest)
#include "EndToEndTest.moc"
