// The "Make Movie…" window and the live preview on the real main window (offscreen), with the built camera tool
// on the simulated camera and the built movie_maker: the progress bar moves while capture goes on, Cancel leaves
// no file, a movie of the save folder's thumbnails is made, a failure shows its message. On pictures the test writes:
// the movie's default name, the sizes that would scale the pictures up, Open, Close and Escape, the state after a
// failure.

#include "windows/movie/MovieWindow.h"
#include "DngFixture.h"
#include "MovieTestSupport.h"
#include "TestSupport.h"
#include "support/RealToolsRig.h"
#include "support/WindowRig.h"
#include "windows/main/PictureView.h"
#include "windows/main/PreviewLoop.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QTest>
#include <QTextEdit>
#include <QUrl>

#include <cstdio>

using namespace zembrak;
using namespace apptest;

namespace {

// Generous deadlines: each names what it waits for.
constexpr int kCameraMs = 30000;
constexpr int kMovieMs = 120000;

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// The main window on its own settings, shown, the built camera tool on a simulated camera of 320 x 240 pictures,
// a picture a second, the built movie tool; uploading off.
RigOptions MovieOptions() {
    return {.interval = 1.0,
            .imagePat = QStringLiteral("%i_%d.%e"),
            .thumPat = QStringLiteral("%i_%d.%e"),
            .thumPct = 50.0,
            .showWindow = true,
            .movieToolPath = QStringLiteral(MOVIE_MAKER_PATH),
            .simulatedCamera = "width = 320\nheight = 240\n"};
}

// The pictures saved so far, as the log tells them.
int Saved(const WindowRig& rig) {
    return int(rig.logText().count(QStringLiteral("] Saved ")));
}

// Opens the movie window through the menu.
MovieWindow* OpenMovieWindow(WindowRig& rig) {
    auto* item = rig.window()->findChild<QAction*>("mMakeMovieMenuItem");
    if (!item || item->text() != QStringLiteral("Make Movie…"))
        return nullptr;
    item->trigger();
    return rig.controller().movieWindow();
}

// The widget of `window` called `name`.
template <typename T> T* In(QWidget* window, const char* name) {
    return window->findChild<T*>(QString::fromLatin1(name));
}

// What the desktop was asked to open, in place of its movie player.
class DesktopOpener : public QObject {
    Q_OBJECT
public:
    DesktopOpener() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~DesktopOpener() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

// Pictures of 320 x 180 in `folder` under `names`, each with its own date ("YYYY:MM:DD HH:MM:SS").
void WriteDatedPictures(const QString& folder, const QStringList& names, const QStringList& dates) {
    QDir().mkpath(folder);
    for (qsizetype i = 0; i < names.size(); ++i)
        testsupport::WriteFile(
            (folder + QLatin1Char('/') + names[i]).toStdString(),
            movietest::JpegWithDate(movietest::FlatPicture(320, 180, 100 + int(i)), dates[i].toStdString()));
}

// The main window on the held stand-in camera with the built movie tool: the movie window on pictures the test
// writes.
RigOptions MoviesOfWrittenPictures() {
    RigOptions options = HeldCamera{};
    options.showWindow = true;
    options.movieToolPath = QStringLiteral(MOVIE_MAKER_PATH);
    return options;
}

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
    void namedAfterThePicturesAndOpened();
    void aFailureLeavesNoProgressBehind();
    void aRawShootMakesItsMovie();
};

// A long movie of a chosen folder: the bar moves frame by frame, pictures keep being saved meanwhile, the live
// preview takes each thumbnail, and Cancel ends it with nothing under the movie's name.
void MovieWindowTest::progressMovesWhileCaptureGoesOnAndCancel() {
    Started<RealToolsRig<WindowRig>> rig(MovieOptions());
    QVERIFY2(rig.findCamera(kCameraMs / 1000.0), "the simulated camera was not found");
    rig.pressStartStop();
    QVERIFY2(QTest::qWaitFor([&] { return Saved(rig) >= 1; }, kCameraMs), qPrintable(rig.logText()));

    // Many frames at 3840 wide: far more work than the few pictures the test waits for.
    WritePictures(rig.dir / "frames", 300);
    MovieWindow* window = OpenMovieWindow(rig);
    QVERIFY(window);
    QVERIFY(window->isVisible());
    QVERIFY(!window->isModal());
    QCOMPARE(window->windowTitle(), QStringLiteral("Zembrak:  Make Movie"));
    QVERIFY(!In<QCheckBox>(window, "mSmoothFlickerCheck")->isChecked());
    // The exposure steps are evened out as part of the smoothing: on by default, to be changed only with it.
    QVERIFY(In<QCheckBox>(window, "mExposureStepsCheck")->isChecked());
    QVERIFY(!In<QCheckBox>(window, "mExposureStepsCheck")->isEnabled());
    QCOMPARE(In<QComboBox>(window, "mFpsCombo")->currentText(), QStringLiteral("30"));
    In<QRadioButton>(window, "mOtherFolderRadio")->setChecked(true);
    In<QLineEdit>(window, "mFolderEdit")->setText(Q(rig.dir / "frames"));
    // 3840 wide, larger than the frames: offered once a larger size is allowed.
    auto* sizes = In<QComboBox>(window, "mSizeCombo");
    QVERIFY(!qobject_cast<QStandardItemModel*>(sizes->model())->item(1)->isEnabled());
    In<QCheckBox>(window, "mAllowLargerCheck")->setChecked(true);
    QVERIFY(qobject_cast<QStandardItemModel*>(sizes->model())->item(1)->isEnabled());
    sizes->setCurrentIndex(1);
    In<QLineEdit>(window, "mOutputEdit")->setText(Q(rig.dir / "out/long.mp4"));
    QDir().mkpath(Q(rig.dir / "out"));
    auto* bar = In<QProgressBar>(window, "mProgressBar");
    auto* cancel = In<QPushButton>(window, "mCancelButton");
    QVERIFY(!cancel->isEnabled());
    In<QPushButton>(window, "mMakeButton")->click();
    QVERIFY(window->run().isRunning());
    QVERIFY(cancel->isEnabled());

    QVERIFY2(QTest::qWaitFor([&] { return bar->value() >= 2 || !window->run().isRunning(); }, kMovieMs),
             "the progress bar did not move");
    QCOMPARE(bar->maximum(), 300);
    QVERIFY2(In<QLabel>(window, "mProgressLabel")->text().contains(" of 300 frames, about "),
             qPrintable(In<QLabel>(window, "mProgressLabel")->text()));
    const int savedBefore = Saved(rig);
    const int doneBefore = bar->value();
    QVERIFY2(QTest::qWaitFor([&] { return Saved(rig) >= savedBefore + 2 || !window->run().isRunning(); }, kMovieMs),
             qPrintable(rig.logText()));
    // Both pictures came while the movie was being made.
    QVERIFY2(window->run().isRunning(), "the movie ended before two more pictures came");
    QVERIFY(bar->value() > doneBefore);
    QVERIFY(rig.widget<PreviewLoop>("mPreviewLoop")->frameCount() >= 2);

    cancel->click();
    QVERIFY2(QTest::qWaitFor([&] { return !window->run().isRunning(); }, kMovieMs), "the cancelled tool did not end");
    QCOMPARE(In<QLabel>(window, "mMessageLabel")->text(), QStringLiteral("Cancelled: no movie was written."));
    QCOMPARE(QDir(Q(rig.dir / "out")).entryList(QDir::Files | QDir::Hidden), QStringList{});
    QVERIFY(In<QPushButton>(window, "mMakeButton")->isEnabled());
    QVERIFY(rig.stopAndSettle(kCameraMs / 1000.0));
    QVERIFY2(!rig.logText().contains("failed"), qPrintable(rig.logText()));
}

// The save folder's thumbnails at the thumbnails' size; then a failure shows the tool's message in the window.
void MovieWindowTest::aMovieOfTheSaveFolderThumbnails() {
    Started<RealToolsRig<WindowRig>> rig(MovieOptions());
    QVERIFY2(rig.findCamera(kCameraMs / 1000.0), "the simulated camera was not found");
    rig.pressStartStop();
    QVERIFY2(QTest::qWaitFor([&] { return Saved(rig) >= 3; }, kCameraMs), qPrintable(rig.logText()));
    QVERIFY(rig.stopAndSettle(kCameraMs / 1000.0));
    const int pictures = Saved(rig);
    auto* view = rig.widget<PictureView>("mImageView");
    QVERIFY(QTest::qWaitFor([&] { return view->hasPicture(); }, kCameraMs));

    MovieWindow* window = OpenMovieWindow(rig);
    QVERIFY(window);
    auto* patterns = In<QComboBox>(window, "mPatternCombo");
    QCOMPARE(patterns->count(), 2);
    QCOMPARE(patterns->itemText(1), QStringLiteral("thumbnails, for a quick preview (thum_*.jpg)"));
    patterns->setCurrentIndex(1);
    In<QComboBox>(window, "mSizeCombo")->setCurrentIndex(3); // the thumbnails'
    In<QComboBox>(window, "mFpsCombo")->setCurrentIndex(0);  // 24
    In<QCheckBox>(window, "mSmoothFlickerCheck")->setChecked(true);
    In<QLineEdit>(window, "mOutputEdit")->setText(Q(rig.dir / "preview"));
    // Thumbnails of a run without a ramp: its steps left to the smoothing alone, which the tool is told.
    QVERIFY(In<QCheckBox>(window, "mExposureStepsCheck")->isEnabled());
    In<QCheckBox>(window, "mExposureStepsCheck")->setChecked(false);
    QString why;
    QVERIFY(MovieToolArguments(window->request(why)).contains(QStringLiteral("--no-exposure-steps")));
    In<QPushButton>(window, "mMakeButton")->click();
    auto* message = In<QLabel>(window, "mMessageLabel");
    QVERIFY2(QTest::qWaitFor([&] { return !window->run().isRunning(); }, kMovieMs), "the movie did not end");
    QVERIFY2(message->text().startsWith("The movie is ready: " + Q(rig.dir / "preview.mp4")),
             qPrintable(message->text()));
    const movietest::MovieFacts facts = movietest::Probe(rig.dir / "preview.mp4");
    QVERIFY(facts.ok);
    QCOMPARE(facts.frames, pictures);
    QCOMPARE(facts.frameRate, std::string("24/1"));
    QCOMPARE(facts.width, 160); // the thumbnails' 50 %
    QCOMPARE(In<QProgressBar>(window, "mProgressBar")->value(), pictures);

    // The same name again without "Replace": the tool refuses, the window says why, the movie stays.
    const QByteArray movie = [&] {
        QFile file(Q(rig.dir / "preview.mp4"));
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }();
    In<QPushButton>(window, "mMakeButton")->click();
    QVERIFY2(QTest::qWaitFor([&] { return !window->run().isRunning(); }, kMovieMs), "the movie did not end");
    QVERIFY2(message->text().startsWith("The movie could not be made: "), qPrintable(message->text()));
    QVERIFY(message->text().size() > 40);
    QFile again(Q(rig.dir / "preview.mp4"));
    QVERIFY(again.open(QIODevice::ReadOnly));
    QCOMPARE(again.readAll(), movie);

    // Fields that make no request say so before anything runs.
    In<QLineEdit>(window, "mOutputEdit")->clear();
    In<QPushButton>(window, "mMakeButton")->click();
    QVERIFY(!window->run().isRunning());
    QCOMPARE(message->text(), QStringLiteral("Choose the movie file."));
}

// The movie file is named after the dates of the first and the last picture chosen, in the save folder, until the
// user names it; sizes wider than the pictures are offered only when allowed; the movie made opens in the desktop's
// player; Escape and Close close the window.
void MovieWindowTest::namedAfterThePicturesAndOpened() {
    Started<WindowRig> rig(MoviesOfWrittenPictures());
    WriteDatedPictures(rig.saveDir, {"pic_1.jpg", "pic_2.jpg", "pic_3.jpg", "thum_1.jpg"},
                       {"2027:01:04 09:30:05", "2027:01:04 12:00:00", "2027:01:04 17:45:59", "2027:01:04 09:30:05"});
    MovieWindow* window = OpenMovieWindow(rig);
    QVERIFY(window);
    auto* output = In<QLineEdit>(window, "mOutputEdit");
    QCOMPARE(output->text(), rig.saveDir + QStringLiteral("/timelapse 2027-01-04 0930-1745.mp4"));

    // The pictures are 320 wide: 3840 and 1920 are marked and refused, the pictures' own size is chosen.
    auto* sizes = In<QComboBox>(window, "mSizeCombo");
    auto* model = qobject_cast<QStandardItemModel*>(sizes->model());
    QCOMPARE(sizes->currentText(), QStringLiteral("The pictures' own"));
    for (int row : {1, 2}) {
        QVERIFY(!model->item(row)->isEnabled());
        QVERIFY2(sizes->itemText(row).endsWith(QStringLiteral("(larger than the pictures, 320 wide)")),
                 qPrintable(sizes->itemText(row)));
    }
    QVERIFY(model->item(3)->isEnabled());
    auto* allow = In<QCheckBox>(window, "mAllowLargerCheck");
    allow->setChecked(true);
    QVERIFY(model->item(1)->isEnabled() && model->item(2)->isEnabled());
    sizes->setCurrentIndex(2);
    allow->setChecked(false);
    QCOMPARE(sizes->currentText(), QStringLiteral("The pictures' own"));

    // Other pictures, over midnight: the name follows them, in the save folder still.
    const QString night = Q(rig.dir / "night");
    WriteDatedPictures(night, {"a.jpg", "b.jpg"}, {"2027:01:04 21:30:00", "2027:01:05 05:45:00"});
    In<QRadioButton>(window, "mOtherFolderRadio")->setChecked(true);
    In<QLineEdit>(window, "mFolderEdit")->setText(night);
    QCOMPARE(output->text(), rig.saveDir + QStringLiteral("/timelapse 2027-01-04 2130-2027-01-05 0545.mp4"));
    // A name the user types stays whatever is chosen next.
    const QString typed = Q(rig.dir / "my movie.mp4");
    output->clear();
    QTest::keyClicks(output, typed);
    In<QRadioButton>(window, "mSaveFolderRadio")->setChecked(true);
    QCOMPARE(output->text(), typed);
    // Emptied, the field takes the window's name again.
    output->selectAll();
    QTest::keyClick(output, Qt::Key_Backspace);
    QCOMPARE(output->text(), rig.saveDir + QStringLiteral("/timelapse 2027-01-04 0930-1745.mp4"));

    DesktopOpener desktop;
    auto* open = In<QPushButton>(window, "mOpenButton");
    QVERIFY(!open->isEnabled());
    In<QPushButton>(window, "mMakeButton")->click();
    QVERIFY2(QTest::qWaitFor([&] { return !window->run().isRunning(); }, kMovieMs), "the movie did not end");
    QVERIFY2(QFileInfo::exists(output->text()), qPrintable(In<QLabel>(window, "mMessageLabel")->text()));
    QCOMPARE(movietest::Probe(output->text().toStdString()).width, 320);
    QVERIFY(open->isEnabled());
    open->click();
    QCOMPARE(desktop.opened, QList<QUrl>{QUrl::fromLocalFile(output->text())});

    QTest::keyClick(window, Qt::Key_Escape);
    QVERIFY(!window->isVisible());
    QVERIFY(OpenMovieWindow(rig) == window && window->isVisible());
    In<QPushButton>(window, "mCloseButton")->click();
    QVERIFY(!window->isVisible());
}

// A movie that fails: the window shows the failure alone, nothing left of the progress ("Reading the pictures…"),
// and Open stays off.
void MovieWindowTest::aFailureLeavesNoProgressBehind() {
    Started<WindowRig> rig(MoviesOfWrittenPictures());
    WriteDatedPictures(rig.saveDir, {"pic_1.jpg", "pic_2.jpg"}, {"2027:01:04 09:30:05", "2027:01:04 09:31:05"});
    MovieWindow* window = OpenMovieWindow(rig);
    QVERIFY(window);
    // A movie of that name is there already and may not be replaced.
    testsupport::WriteFile(In<QLineEdit>(window, "mOutputEdit")->text().toStdString(), "not a movie");
    In<QPushButton>(window, "mMakeButton")->click();
    QVERIFY(window->run().isRunning());
    QVERIFY2(QTest::qWaitFor([&] { return !window->run().isRunning(); }, kMovieMs), "the movie did not end");
    auto* message = In<QLabel>(window, "mMessageLabel");
    QVERIFY2(message->text().startsWith("The movie could not be made: "), qPrintable(message->text()));
    QCOMPARE(In<QLabel>(window, "mProgressLabel")->text(), QString());
    QCOMPARE(In<QProgressBar>(window, "mProgressBar")->value(), 0);
    QVERIFY(!In<QPushButton>(window, "mOpenButton")->isEnabled());
    QVERIFY(In<QPushButton>(window, "mMakeButton")->isEnabled());
}

// A camera set to RAW saves its pictures as pic_….dng: the save folder's pictures are those, with the JPEG of a
// RAW+JPEG press taken once, and the movie is made from the RAWs' previews.
void MovieWindowTest::aRawShootMakesItsMovie() {
    Started<WindowRig> rig(MoviesOfWrittenPictures());
    const QStringList dates{"2027:01:04 09:30:05", "2027:01:04 09:30:10", "2027:01:04 09:30:15"};
    for (int i = 0; i < 3; ++i) {
        imagekit::DngFixture fixture;
        fixture.width = 320;
        fixture.height = 180;
        fixture.seed = uint32_t(i + 1);
        fixture.date = dates[i].toStdString();
        const std::string dng = imagekit::MakeDng(fixture);
        QVERIFY(!dng.empty());
        testsupport::WriteFile(rig.saveDir.toStdString() + "/pic_" + std::to_string(i) + ".dng", dng);
    }
    // The last press is RAW+JPEG, and a file of the pattern that is no picture is left out.
    WriteDatedPictures(rig.saveDir, {"pic_2.jpg"}, {dates[2]});
    testsupport::WriteFile(rig.saveDir.toStdString() + "/pic_notes.txt", "not a picture");
    MovieWindow* window = OpenMovieWindow(rig);
    QVERIFY(window);
    QString why;
    const MovieRequest request = window->request(why);
    QVERIFY2(!request.output.isEmpty(), qPrintable(why));
    QStringList names;
    for (const QString& picture : request.pictures)
        names << QFileInfo(picture).fileName();
    QCOMPARE(names, (QStringList{"pic_0.dng", "pic_1.dng", "pic_2.dng", "pic_2.jpg"}));

    auto* output = In<QLineEdit>(window, "mOutputEdit");
    QCOMPARE(output->text(), rig.saveDir + QStringLiteral("/timelapse 2027-01-04 0930-0930.mp4"));
    In<QPushButton>(window, "mMakeButton")->click();
    QVERIFY2(QTest::qWaitFor([&] { return !window->run().isRunning(); }, kMovieMs), "the movie did not end");
    QVERIFY2(QFileInfo::exists(output->text()), qPrintable(In<QLabel>(window, "mMessageLabel")->text()));
    QCOMPARE(movietest::Probe(output->text().toStdString()).width, 320);
}

QTEST_MAIN(MovieWindowTest)
#include "MovieWindowTest.moc"
