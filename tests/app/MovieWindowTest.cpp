// The "Make Movie…" window and the live preview on the real main window (offscreen), with the built camera tool
// on the simulated camera and the built movie_maker: the progress bar moves while capture goes on, Cancel leaves
// no file, a movie of the save folder's thumbnails is made, a failure shows its message.

#include "windows/MovieWindow.h"
#include "CycleTestSupport.h"
#include "MovieTestSupport.h"
#include "ScriptedAlerts.h"
#include "TestSupport.h"
#include "settings/CredentialStore.h"
#include "settings/PreferencesController.h"
#include "windows/MyController.h"
#include "windows/PictureView.h"
#include "windows/PreviewLoop.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTest>
#include <QTextEdit>

#include <cstdio>

using namespace zembrak;
using cycletest::MemoryCredentials;
using testsupport::TempDir;

namespace {

// Generous deadlines: each names what it waits for.
constexpr int kCameraMs = 30000;
constexpr int kMovieMs = 120000;

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// The main window on its own settings, the built camera tool on a simulated camera of 320 x 240 pictures, the
// built movie tool; uploading off.
class Rig {
public:
    Rig() : settings(Q(dir / "Zembrak.ini"), QSettings::IniFormat), saveDir(Q(dir / "pictures")) {
        oldSimulator = qgetenv("SHUTTER_AGENT_SIMULATOR");
        oldState = qgetenv("XDG_STATE_HOME");
        qputenv("SHUTTER_AGENT_SIMULATOR", QByteArray::fromStdString(dir / "cam"));
        qputenv("XDG_STATE_HOME", QByteArray::fromStdString(dir / "state"));
        QDir().mkpath(Q(dir / "cam"));
        testsupport::WriteFile(dir / "cam/config", "width = 320\nheight = 240\n");
        QDir().mkpath(saveDir);
        settings.setValue(prefkeys::kCameraName, QStringLiteral("Zembrak Simulated Camera"));
        settings.setValue(prefkeys::kCameraShownName, QStringLiteral("Zembrak Simulated Camera"));
        settings.setValue(prefkeys::kSaveDir, saveDir);
        settings.setValue(prefkeys::kImageNamePat, QStringLiteral("%i_%d.%e"));
        settings.setValue(prefkeys::kThumNamePat, QStringLiteral("%i_%d.%e"));
        settings.setValue(prefkeys::kThumPct, 50.0);
        settings.setValue(prefkeys::kPictInterval, 1.0);
        settings.setValue(prefkeys::kFirstRun, 1);
        settings.sync();

        CaptureEngineSeams seams{settings, credentials, modal, alerts, {}, {}};
        seams.makeCameraClient = [] {
            return std::make_shared<DSLRCommandLineController>(QStringLiteral(SHUTTER_AGENT_PATH),
                                                               std::make_shared<CommandLineController>());
        };
        seams.makeUploadClient = [] {
            return std::make_shared<AmazonS3UploadCommandLineController>(QString(),
                                                                         std::make_shared<CommandLineController>());
        };
        engine = std::make_unique<CaptureEngine>(std::move(seams));
        controller = std::make_unique<MyController>(
            *engine, MyControllerSeams{modal, alerts, [] {}, QStringLiteral(MOVIE_MAKER_PATH)});
        controller->loadMainWindow();
        controller->mainWindow()->show();
    }
    ~Rig() {
        controller.reset();
        engine.reset();
        qputenv("SHUTTER_AGENT_SIMULATOR", oldSimulator);
        qputenv("XDG_STATE_HOME", oldState);
        if (oldSimulator.isEmpty())
            qunsetenv("SHUTTER_AGENT_SIMULATOR");
        if (oldState.isEmpty())
            qunsetenv("XDG_STATE_HOME");
    }

    // Finds the simulated camera, as the preferences window's Rescan does.
    bool findCamera() {
        controller->prefController()->onReScanCameras(nullptr);
        return QTest::qWaitFor([this] { return controller->prefController()->cameraObjHandle() != 0; }, kCameraMs);
    }
    int saved() { return log().count(QStringLiteral("] Saved ")); }
    QString log() { return controller->mainWindow()->findChild<QTextEdit*>("mLogScrollView")->toPlainText(); }
    void pressStartStop() { controller->mainWindow()->findChild<QPushButton*>("mStartStopButton")->click(); }
    bool stopCapture() {
        pressStartStop();
        return QTest::qWaitFor([this] { return controller->captureState() == capturestate::Stopped; }, kCameraMs);
    }
    // Opens the movie window through the menu.
    MovieWindow* openMovieWindow() {
        auto* item = controller->mainWindow()->findChild<QAction*>("mMakeMovieMenuItem");
        if (!item || item->text() != QStringLiteral("Make Movie…"))
            return nullptr;
        item->trigger();
        return controller->movieWindow();
    }
    template <typename T> static T* in(QWidget* window, const char* name) {
        return window->findChild<T*>(QString::fromLatin1(name));
    }

    TempDir dir{"zembrak-moviewin"};
    QSettings settings;
    MemoryCredentials credentials;
    ModalRunState modal;
    windowtest::ScriptedAlerts alerts;
    QString saveDir;
    QByteArray oldSimulator, oldState;
    std::unique_ptr<CaptureEngine> engine;
    std::unique_ptr<MyController> controller;
};

// `count` copies of one picture in `folder`, named in order.
void WritePictures(const std::string& folder, int count) {
    QDir().mkpath(Q(folder));
    const std::string jpeg = movietest::JpegWithDate(movietest::FlatPicture(320, 180, 110), "");
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/frame_%04d.jpg", i);
        testsupport::WriteFile(folder + name, jpeg);
    }
}

} // namespace

class MovieWindowTest : public QObject {
    Q_OBJECT
private slots:
    void progressMovesWhileCaptureGoesOnAndCancel();
    void aMovieOfTheSaveFolderThumbnails();
};

// A long movie of a chosen folder: the bar moves frame by frame, pictures keep being saved meanwhile, the live
// preview takes each thumbnail, and Cancel ends it with nothing under the movie's name.
void MovieWindowTest::progressMovesWhileCaptureGoesOnAndCancel() {
    Rig rig;
    QVERIFY2(rig.findCamera(), "the simulated camera was not found");
    rig.pressStartStop();
    QVERIFY2(QTest::qWaitFor([&] { return rig.saved() >= 1; }, kCameraMs), qPrintable(rig.log()));

    // Many frames at 3840 wide: far more work than the few pictures the test waits for.
    WritePictures(rig.dir / "frames", 300);
    MovieWindow* window = rig.openMovieWindow();
    QVERIFY(window);
    QVERIFY(window->isVisible());
    QVERIFY(!window->isModal());
    QCOMPARE(window->windowTitle(), QStringLiteral("Zembrak:  Make Movie"));
    QVERIFY(!Rig::in<QCheckBox>(window, "mSmoothFlickerCheck")->isChecked());
    QCOMPARE(Rig::in<QComboBox>(window, "mFpsCombo")->currentText(), QStringLiteral("30"));
    Rig::in<QRadioButton>(window, "mOtherFolderRadio")->setChecked(true);
    Rig::in<QLineEdit>(window, "mFolderEdit")->setText(Q(rig.dir / "frames"));
    Rig::in<QComboBox>(window, "mSizeCombo")->setCurrentIndex(1); // 3840 wide
    Rig::in<QLineEdit>(window, "mOutputEdit")->setText(Q(rig.dir / "out/long.mp4"));
    QDir().mkpath(Q(rig.dir / "out"));
    auto* bar = Rig::in<QProgressBar>(window, "mProgressBar");
    auto* cancel = Rig::in<QPushButton>(window, "mCancelButton");
    QVERIFY(!cancel->isEnabled());
    Rig::in<QPushButton>(window, "mMakeButton")->click();
    QVERIFY(window->run().isRunning());
    QVERIFY(cancel->isEnabled());

    QVERIFY2(QTest::qWaitFor([&] { return bar->value() >= 2 || !window->run().isRunning(); }, kMovieMs),
             "the progress bar did not move");
    QCOMPARE(bar->maximum(), 300);
    QVERIFY2(Rig::in<QLabel>(window, "mProgressLabel")->text().contains(" of 300 frames, about "),
             qPrintable(Rig::in<QLabel>(window, "mProgressLabel")->text()));
    const int savedBefore = rig.saved();
    const int doneBefore = bar->value();
    QVERIFY2(QTest::qWaitFor([&] { return rig.saved() >= savedBefore + 2 || !window->run().isRunning(); }, kMovieMs),
             qPrintable(rig.log()));
    // Both pictures came while the movie was being made.
    QVERIFY2(window->run().isRunning(), "the movie ended before two more pictures came");
    QVERIFY(bar->value() > doneBefore);
    QVERIFY(rig.controller->mainWindow()->findChild<PreviewLoop*>("mPreviewLoop")->frameCount() >= 2);

    cancel->click();
    QVERIFY2(QTest::qWaitFor([&] { return !window->run().isRunning(); }, kMovieMs), "the cancelled tool did not end");
    QCOMPARE(Rig::in<QLabel>(window, "mMessageLabel")->text(), QStringLiteral("Cancelled: no movie was written."));
    QCOMPARE(QDir(Q(rig.dir / "out")).entryList(QDir::Files | QDir::Hidden), QStringList{});
    QVERIFY(Rig::in<QPushButton>(window, "mMakeButton")->isEnabled());
    QVERIFY(rig.stopCapture());
    QVERIFY2(!rig.log().contains("failed"), qPrintable(rig.log()));
}

// The save folder's thumbnails at the thumbnails' size; then a failure shows the tool's message in the window.
void MovieWindowTest::aMovieOfTheSaveFolderThumbnails() {
    Rig rig;
    QVERIFY2(rig.findCamera(), "the simulated camera was not found");
    rig.pressStartStop();
    QVERIFY2(QTest::qWaitFor([&] { return rig.saved() >= 3; }, kCameraMs), qPrintable(rig.log()));
    QVERIFY(rig.stopCapture());
    const int pictures = rig.saved();
    auto* view = rig.controller->mainWindow()->findChild<PictureView*>("mImageView");
    QVERIFY(QTest::qWaitFor([&] { return view->hasPicture(); }, kCameraMs));

    MovieWindow* window = rig.openMovieWindow();
    QVERIFY(window);
    auto* patterns = Rig::in<QComboBox>(window, "mPatternCombo");
    QCOMPARE(patterns->count(), 2);
    QCOMPARE(patterns->itemText(1), QStringLiteral("thumbnails, for a quick preview (thum_*.jpg)"));
    patterns->setCurrentIndex(1);
    Rig::in<QComboBox>(window, "mSizeCombo")->setCurrentIndex(3); // the thumbnails'
    Rig::in<QComboBox>(window, "mFpsCombo")->setCurrentIndex(0);  // 24
    Rig::in<QCheckBox>(window, "mSmoothFlickerCheck")->setChecked(true);
    Rig::in<QLineEdit>(window, "mOutputEdit")->setText(Q(rig.dir / "preview"));
    Rig::in<QPushButton>(window, "mMakeButton")->click();
    auto* message = Rig::in<QLabel>(window, "mMessageLabel");
    QVERIFY2(QTest::qWaitFor([&] { return !window->run().isRunning(); }, kMovieMs), "the movie did not end");
    QVERIFY2(message->text().startsWith("The movie is ready: " + Q(rig.dir / "preview.mp4")),
             qPrintable(message->text()));
    const movietest::MovieFacts facts = movietest::Probe(rig.dir / "preview.mp4");
    QVERIFY(facts.ok);
    QCOMPARE(facts.frames, pictures);
    QCOMPARE(facts.frameRate, std::string("24/1"));
    QCOMPARE(facts.width, 160); // the thumbnails' 50 %
    QCOMPARE(Rig::in<QProgressBar>(window, "mProgressBar")->value(), pictures);

    // The same name again without "Replace": the tool refuses, the window says why, the movie stays.
    const QByteArray movie = [&] {
        QFile file(Q(rig.dir / "preview.mp4"));
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }();
    Rig::in<QPushButton>(window, "mMakeButton")->click();
    QVERIFY2(QTest::qWaitFor([&] { return !window->run().isRunning(); }, kMovieMs), "the movie did not end");
    QVERIFY2(message->text().startsWith("The movie could not be made: "), qPrintable(message->text()));
    QVERIFY(message->text().size() > 40);
    QFile again(Q(rig.dir / "preview.mp4"));
    QVERIFY(again.open(QIODevice::ReadOnly));
    QCOMPARE(again.readAll(), movie);

    // Fields that make no request say so before anything runs.
    Rig::in<QLineEdit>(window, "mOutputEdit")->clear();
    Rig::in<QPushButton>(window, "mMakeButton")->click();
    QVERIFY(!window->run().isRunning());
    QCOMPARE(message->text(), QStringLiteral("Choose the movie file."));
}

QTEST_MAIN(MovieWindowTest)
#include "MovieWindowTest.moc"
