// The main window's layout at a laptop's size and up (offscreen): with a picture shown, capture running and a long
// camera text, no two of the visible widgets overlap, none is cut by the pane that holds it, no label's text is cut
// (an eliding label shows the cut with "…" and its whole text as its tooltip), and START stays where it is when the
// camera's text grows. Leaves a screenshot at each size in the test's folder.

#include "TestSupport.h"
#include "settings/PreferencesController.h"
#include "support/WindowLayout.h"
#include "support/WindowRig.h"
#include "windows/main/DashboardPanel.h"
#include "windows/main/ElidedLabel.h"
#include "windows/main/FilmStrip.h"
#include "windows/main/PictureView.h"
#include "windows/main/PreviewLoop.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPainter>
#include <QSplitter>
#include <QTest>
#include <QTextEdit>

using namespace zembrak;
using namespace apptest;

namespace {

const QString kLongCamera = QStringLiteral("Canon EOS 5D Mark IV on the north balcony of the old mill");

// A picture of 1200 x 800 with something to see in it, as a JPEG file holds it.
std::string LandscapeJpeg() {
    QImage picture(1200, 800, QImage::Format_RGB32);
    QPainter painter(&picture);
    QLinearGradient sky(0, 0, 0, 800);
    sky.setColorAt(0, QColor(20, 40, 110));
    sky.setColorAt(1, QColor(240, 170, 90));
    painter.fillRect(picture.rect(), sky);
    painter.setBrush(QColor(40, 60, 40));
    painter.drawEllipse(QRect(-200, 560, 1600, 600));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG");
    return bytes.toStdString();
}

RigOptions LongCameraName() {
    RigOptions options = HeldCamera{};
    options.camera = ChosenCamera{kLongCamera, 42};
    options.showWindow = true;
    return options;
}

// The camera tells its battery and card, which the dashboard shows with its name.
void TellCameraDetails(WindowRig& rig) {
    rig.engine().statistics().setCameraStatus(
        CameraStatus{QStringLiteral("100%"), qint64(31'900'000'000), qint64(64'000'000'000)});
}

// Lets the window lay itself out and the picture view decode what it shows.
void Settle(WindowRig& rig) {
    QApplication::processEvents();
    QTest::qWait(0);
    QApplication::processEvents();
    (void)rig;
}

} // namespace

class MainWindowLayoutTest : public QObject {
    Q_OBJECT

private slots:
    void fitsAtLaptopAndDesktopSizes_data();
    void fitsAtLaptopAndDesktopSizes();
    void startStaysWhenTheCameraTextGrows();
    void elidedLabelCutsOnlyWhatDoesNotFit_data();
    void elidedLabelCutsOnlyWhatDoesNotFit();
    void logPaneKeepsTheHeightGivenIt();
};

void MainWindowLayoutTest::fitsAtLaptopAndDesktopSizes_data() {
    QTest::addColumn<QSize>("size");
    QTest::newRow("1366x768") << QSize(1366, 768);
    QTest::newRow("1600x1000") << QSize(1600, 1000);
    QTest::newRow("1920x1080") << QSize(1920, 1080);
}

void MainWindowLayoutTest::fitsAtLaptopAndDesktopSizes() {
    QFETCH(QSize, size);
    WindowRig rig(LongCameraName());
    rig.tool.setPicture(LandscapeJpeg());
    rig.start();
    QMainWindow* window = rig.window();
    window->resize(size);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    rig.tool.answer("take", kTakeJSon);
    rig.driveTo(capturestate::WaitingForTimer);
    rig.shootOne();
    TellCameraDetails(rig);
    PictureView* view = rig.widget<PictureView>("mImageView");
    QTRY_VERIFY_WITH_TIMEOUT(view->hasPicture(), 30000);
    Settle(rig);
    QCOMPARE(window->size(), size);

    const QString shot =
        QCoreApplication::applicationDirPath() + QStringLiteral("/main-window-%1.png").arg(QTest::currentDataTag());
    QVERIFY(window->grab().save(shot));
    qInfo("screenshot of the main window: %s", qPrintable(shot));

    const QStringList faults = LayoutFaults(window);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
}

// The camera's name and its details go from short to long while capture runs: nothing above START or beside it
// moves, the name stays on one line, and the details are in its tooltip.
void MainWindowLayoutTest::startStaysWhenTheCameraTextGrows() {
    RigOptions options = HeldCamera{};
    options.showWindow = true;
    WindowRig rig(options);
    rig.start();
    rig.window()->resize(1280, 900);
    QVERIFY(QTest::qWaitForWindowExposed(rig.window()));
    rig.driveTo(capturestate::WaitingForTimer);
    Settle(rig);
    QWidget* start = rig.button("mStartStopButton");
    const QRect before = InWindow(start);
    const QRect pictureBefore = InWindow(rig.widget("mImageView"));
    const int dashboardHeight = rig.widget("mDashboardPanel")->height();

    rig.preset(prefkeys::kCameraName, kLongCamera);
    rig.preset(prefkeys::kCameraShownName, kLongCamera);
    rig.controller().updateUIFromPreferences();
    TellCameraDetails(rig);
    Settle(rig);
    QCOMPARE(rig.text("mCameraLabel"), kLongCamera);
    QVERIFY2(rig.text("dashCamera").startsWith(kLongCamera), qPrintable(rig.text("dashCamera")));
    QCOMPARE(InWindow(start), before);
    QCOMPARE(InWindow(rig.widget("mImageView")), pictureBefore);
    QCOMPARE(rig.widget("mDashboardPanel")->height(), dashboardHeight);
    auto* dashboardCamera = rig.widget<ElidedLabel>("dashCamera");
    QCOMPARE(dashboardCamera->height(), rig.widget("dashTaken")->height());
    QVERIFY(dashboardCamera->isElided());
    QVERIFY2(dashboardCamera->fullToolTip().contains(QStringLiteral("Battery: 100%")) &&
                 dashboardCamera->fullToolTip().contains(QStringLiteral("Card: 31.9 GB free of ")),
             qPrintable(dashboardCamera->fullToolTip()));
    const QStringList faults = LayoutFaults(rig.window());
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
}

// The log's pane, enlarged by the user, keeps its height when the app starts again.
void MainWindowLayoutTest::logPaneKeepsTheHeightGivenIt() {
    RigOptions options = HeldCamera{};
    options.showWindow = true;
    WindowRig rig(options);
    rig.start();
    rig.window()->resize(1366, 768);
    QVERIFY(QTest::qWaitForWindowExposed(rig.window()));
    Settle(rig);
    auto* splitter = rig.widget<QSplitter>("mainSplitter");
    const int logHeight = rig.widget("logGroup")->height();
    QVERIFY2(rig.widget("mLogScrollView")->height() >= 4 * rig.widget("mLogScrollView")->fontMetrics().lineSpacing(),
             qPrintable(QString::number(rig.widget("mLogScrollView")->height())));
    // The user drags the handle 120 px up.
    QWidget* handle = splitter->handle(1);
    const QPoint from = handle->rect().center();
    QTest::mousePress(handle, Qt::LeftButton, {}, from);
    QTest::mouseMove(handle, from - QPoint(0, 120));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, from - QPoint(0, 120));
    Settle(rig);
    const int enlarged = rig.widget("logGroup")->height();
    QVERIFY2(enlarged >= logHeight + 100, qPrintable(QStringLiteral("%1 -> %2").arg(logHeight).arg(enlarged)));

    rig.restart();
    // Kept beside the settings, whose file stays the owner's alone.
    QVERIFY(rig.settings.contains(QStringLiteral("mainwindow/splitter")));
    QCOMPARE(QFileInfo(rig.settings.fileName()).permissions() &
                 (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
             QFile::Permissions());
    rig.window()->resize(1366, 768);
    rig.window()->show();
    QVERIFY(QTest::qWaitForWindowExposed(rig.window()));
    Settle(rig);
    QCOMPARE(rig.widget("logGroup")->height(), enlarged);
}

// An eliding label at a width of 30 characters: cut only where a line does not fit (or there are more lines than
// room), its tooltip then the whole text, with the details the window adds in any case.
void MainWindowLayoutTest::elidedLabelCutsOnlyWhatDoesNotFit_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("lines");
    QTest::addColumn<bool>("wrapping");
    QTest::addColumn<bool>("cut");
    const QString longLine =
        QStringLiteral("Waiting for timer... Paused: the save folder's disk is full (12 MB free).");
    QTest::newRow("a short line") << QStringLiteral("Cam A: ready") << 1 << false << false;
    QTest::newRow("a long line") << longLine << 1 << false << true;
    QTest::newRow("lines within the room") << QStringLiteral("pic.jpg\nWidth: 300") << 2 << false << false;
    QTest::newRow("more lines than room") << QStringLiteral("pic.jpg\nWidth: 300\nBytes: 12") << 2 << false << true;
    QTest::newRow("wrapped into its lines") << longLine << 4 << true << false;
    QTest::newRow("wrapped, still too long") << longLine << 2 << true << true;
}

void MainWindowLayoutTest::elidedLabelCutsOnlyWhatDoesNotFit() {
    QFETCH(QString, text);
    QFETCH(int, lines);
    QFETCH(bool, wrapping);
    QFETCH(bool, cut);
    ElidedLabel label;
    label.setShownLines(lines);
    label.setWrapping(wrapping);
    label.resize(label.fontMetrics().averageCharWidth() * 30, label.sizeHint().height());
    label.setText(text);
    QCOMPARE(label.sizeHint().height(), label.fontMetrics().lineSpacing() * lines);
    QCOMPARE(label.isElided(), cut);
    QCOMPARE(label.fullToolTip(), cut ? text : QString());
    label.setDetails(QStringLiteral("Battery: 80%"));
    QCOMPARE(label.fullToolTip(), cut ? text + QStringLiteral("\nBattery: 80%") : QStringLiteral("Battery: 80%"));
    QCOMPARE(label.text(), text);
}

QTEST_MAIN(MainWindowLayoutTest)
#include "MainWindowLayoutTest.moc"
