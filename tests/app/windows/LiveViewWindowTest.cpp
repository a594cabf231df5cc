// The main window's picture area with the built camera tool on the simulated camera (offscreen): View > Live View
// shows the camera's frames in place of the last picture, with the grid, the histogram of the frame and a
// magnifier at 100 % where the user clicks; turned off, the last picture and its own histogram come back. Leaves
// a screenshot of the picture area in live view in the build folder.

#include "camera/LiveView.h"
#include "support/RealToolsRig.h"
#include "support/WindowRig.h"
#include "windows/main/MyController.h"
#include "windows/main/PictureAreaTools.h"
#include "windows/main/PictureView.h"

#include <QMainWindow>
#include <QtTest>

using namespace apptest;
using namespace zembrak;

namespace {

const std::string kLiveCamera = "width = 300\nheight = 200\nlive_view_width = 320\nlive_view_height = 200\n"
                                "scene_motion = yes\n";

} // namespace

class LiveViewWindowTest : public QObject {
    Q_OBJECT
private slots:
    void liveFramesWithGridHistogramAndMagnifierThenTheLastPictureAgain();
};

void LiveViewWindowTest::liveFramesWithGridHistogramAndMagnifierThenTheLastPictureAgain() {
    RealToolsRig<WindowRig> rig({.interval = 3600.0, .showWindow = true, .simulatedCamera = kLiveCamera});
    rig.chooseCamera();
    rig.start();
    auto* view = rig.window()->findChild<PictureView*>("mImageView");
    QVERIFY(view);
    PictureAreaTools* tools = rig.controller().pictureTools();
    QVERIFY(tools);

    // A last picture first, so that live view has something to give way to.
    rig.pressStartStop();
    QVERIFY2(WaitFor([&] { return rig.saved.size() == 1 && view->hasPicture(); }), qPrintable(rig.logText()));
    QVERIFY2(rig.stopAndSettle(), qPrintable(rig.logText()));
    tools->histogramAction()->trigger();
    QVERIFY(WaitFor([&] { return tools->histogram().has_value(); }));
    const Histogram pictureHistogram = *tools->histogram();
    QCOMPARE(pictureHistogram.pixels, quint64(300 * 200));

    tools->liveViewAction()->trigger();
    tools->gridAction()->trigger();
    QVERIFY2(WaitFor([&] { return view->showsLiveFrame(); }), qPrintable(rig.logText()));
    QCOMPARE(view->liveFrame().size(), QSize(320, 200));
    // The frame's histogram, taken on every second pixel.
    QVERIFY(WaitFor([&] { return tools->histogram() && tools->histogram()->pixels == quint64(160 * 100); }));

    // A click in the middle of the image: the frame's own pixels around it, one to one.
    const QRect shown = view->shownRect();
    QTest::mouseClick(view, Qt::LeftButton, {}, shown.center());
    QVERIFY(!tools->magnified().isNull());
    QCOMPARE(tools->magnified().size(), QSize(PictureAreaTools::kMagnifierSide, PictureAreaTools::kMagnifierSide));
    const QPoint centre(int(double(shown.center().x() - shown.x()) / shown.width() * 320),
                        int(double(shown.center().y() - shown.y()) / shown.height() * 200));
    // (The square around the middle of a 320 x 200 frame lies inside it.)
    QCOMPARE(tools->magnified(), view->liveFrame().copy(QRect(centre - QPoint(80, 80), QSize(160, 160))));
    // The frames go on: the clouds drift, and the magnifier follows the newest frame.
    const QImage first = view->liveFrame();
    QVERIFY(WaitFor([&] { return view->liveFrame() != first; }));
    const QString shot = QCoreApplication::applicationDirPath() + QStringLiteral("/live_view.png");
    QVERIFY(view->grab().save(shot));
    qInfo("screenshot of the picture area in live view: %s", qPrintable(shot));

    // Turned off: the last picture again, and its own histogram.
    tools->liveViewAction()->trigger();
    QVERIFY(WaitFor([&] { return !rig.engine().liveView().isRunning(); }));
    QVERIFY(!view->showsLiveFrame());
    QVERIFY(tools->magnified().isNull());
    QVERIFY(WaitFor([&] { return tools->histogram() && tools->histogram()->pixels == quint64(300 * 200); }));
    QCOMPARE(tools->histogram()->luma, pictureHistogram.luma);

    // The magnifier on the last picture: the picture file's own pixels, cut off the window's thread.
    const QRect picture = view->shownRect();
    QTest::mouseClick(view, Qt::LeftButton, {}, picture.center());
    QVERIFY(WaitFor([&] { return !tools->magnified().isNull(); }));
    const QPoint at(int(double(picture.center().x() - picture.x()) / picture.width() * 300),
                    int(double(picture.center().y() - picture.y()) / picture.height() * 200));
    const QImage file(rig.saved[0]);
    QCOMPARE(tools->magnified().convertToFormat(QImage::Format_RGB32),
             file.copy(QRect(at - QPoint(80, 80), QSize(160, 160))).convertToFormat(QImage::Format_RGB32));
    // A second click on the same point takes it away.
    QTest::mouseClick(view, Qt::LeftButton, {}, picture.center());
    QVERIFY(tools->magnified().isNull());
}

QTEST_MAIN(LiveViewWindowTest)
#include "LiveViewWindowTest.moc"
