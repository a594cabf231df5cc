// The dashboard through the real main window (offscreen), with the built camera tool on the simulated camera: the
// counts after a few pictures and a fault, the countdown moving, the camera's state and battery, a repeated error
// shown once with its count, the film strip, and a screenshot of the window at its own size in the build folder. With
// the built upload tool and the local S3 gateway, the backlog while the gateway is away and after it is back; on a
// small file system of its own (with_small_disk.sh), the storage warning and the disk guard's pause.

#include "PlainSupport.h"
#include "TestSupport.h"
#include "settings/PreferencesController.h"
#include "support/RealToolsRig.h"
#include "support/WindowLayout.h"
#include "support/WindowRig.h"
#include "windows/main/DashboardPanel.h"
#include "windows/main/ElidedLabel.h"
#include "windows/main/FilmStrip.h"
#include "windows/main/PictureView.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <map>

using namespace zembrak;
using namespace apptest;

namespace {

// The way from the app to the local S3 gateway, which the test can take away and give back: a loopback port that
// forwards each connection to the gateway. Taken away, the port refuses connections and those open are cut, as
// when the gateway's machine goes off the network; the gateway itself (shared with other tests) runs on.
class GatewayLink : public QObject {
public:
    explicit GatewayLink(quint16 gatewayPort) : mGatewayPort(gatewayPort) {
        connect(&mServer, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* in = mServer.nextPendingConnection())
                forward(in);
        });
    }
    bool up() {
        const bool listening = mServer.listen(QHostAddress::LocalHost, mPort);
        mPort = mServer.serverPort();
        return listening;
    }
    void down() {
        mServer.close();
        for (QTcpSocket* socket : findChildren<QTcpSocket*>())
            socket->abort();
    }
    quint16 port() const { return mPort; }

private:
    void forward(QTcpSocket* in) {
        in->setParent(this);
        auto* out = new QTcpSocket(this);
        connect(in, &QTcpSocket::readyRead, out, [in, out] {
            if (out->state() == QAbstractSocket::ConnectedState)
                out->write(in->readAll());
        });
        connect(out, &QTcpSocket::connected, in, [in, out] { out->write(in->readAll()); });
        connect(out, &QTcpSocket::readyRead, in, [in, out] { in->write(out->readAll()); });
        for (QTcpSocket* end : {in, out})
            connect(end, &QTcpSocket::disconnected, this, [in, out] {
                in->disconnectFromHost();
                out->disconnectFromHost();
                in->deleteLater();
                out->deleteLater();
            });
        out->connectToHost(QHostAddress::LocalHost, mGatewayPort);
    }

    QTcpServer mServer;
    quint16 mGatewayPort;
    quint16 mPort = 0;
};

// The main window on the simulated camera, as a photographer starts it: the built tools, a picture every
// `interval` seconds, the window shown.
RigOptions Photographer(const QString& saveFolder = QString(), double interval = 3.0) {
    return {.interval = interval,
            .imagePat = QStringLiteral("%i_%d.%e"),
            .thumPat = QStringLiteral("%i_%d.%e"),
            .saveDir = saveFolder,
            .showWindow = true,
            .simulatedCamera = "width = 300\nheight = 200\nbattery = 64\n"};
}

// The files waiting for their upload, as the dashboard counts them.
int FilesWaiting(const WindowRig& rig) {
    return rig.text("dashWaiting").section(QLatin1Char(' '), 0, 0).toInt();
}

} // namespace

class DashboardWindowTest : public QObject {
    Q_OBJECT

private slots:
    void figuresOfARunWithAFault();
    void backlogWhileTheGatewayIsAway();
    void aNearlyFullDisk();
    void rampFiguresWhileTheRampIsOn();
    void recoveredPicturesApartFromLost();
};

void DashboardWindowTest::figuresOfARunWithAFault() {
    RealToolsRig<WindowRig> rig(Photographer());
    rig.start();
    QVERIFY(rig.findCamera());
    QCOMPARE(rig.text("dashTaken"), QStringLiteral("0"));
    QCOMPARE(rig.text("dashRunningFor"), QStringLiteral("stopped"));
    // At its own size the window leaves the log room for more than a few lines (the user can give it more).
    QWidget* log = rig.widget("mLogScrollView");
    QVERIFY2(log->height() >= 5 * log->fontMetrics().lineSpacing(), qPrintable(QString::number(log->height())));

    rig.button("mStartStopButton")->click();
    QVERIFY(rig.logText().contains(QStringLiteral("Capture started")));
    QTRY_COMPARE_WITH_TIMEOUT(rig.text("dashTaken"), QStringLiteral("2"), 30000);
    QCOMPARE(rig.text("dashFailed"), QStringLiteral("0"));
    QVERIFY2(rig.text("dashCamera").contains(QStringLiteral(": ready")) || rig.text("dashCamera").contains(": busy"),
             qPrintable(rig.text("dashCamera")));
    // The simulated camera's battery and the free space of its card, as the first take asked for them, in the
    // tooltip of the camera's line.
    const QString details = rig.widget<ElidedLabel>("dashCamera")->fullToolTip();
    QVERIFY2(details.contains(QStringLiteral("Battery: 64%\nCard: ")) && details.contains(QStringLiteral(" free")),
             qPrintable(details));
    QVERIFY2(rig.text("dashFreeSpace") != QStringLiteral("—"), qPrintable(rig.text("dashFreeSpace")));
    QVERIFY2(rig.text("dashLasts") != QStringLiteral("—"), qPrintable(rig.text("dashLasts")));

    // The countdown moves: two different times to the next picture are shown while waiting for it.
    QTRY_VERIFY_WITH_TIMEOUT(rig.text("dashNextPicture").endsWith(QStringLiteral(" s")), 30000);
    const QString first = rig.text("dashNextPicture");
    QTRY_VERIFY_WITH_TIMEOUT(
        rig.text("dashNextPicture").endsWith(QStringLiteral(" s")) && rig.text("dashNextPicture") != first, 30000);

    // The film strip shows the run's pictures; one clicked stays in the picture view as new ones come.
    FilmStrip* strip = rig.widget<FilmStrip>("mFilmStrip");
    PictureView* view = rig.widget<PictureView>("mImageView");
    const RecentPictures& recent = rig.controller().engine().recentPictures();
    QTRY_VERIFY_WITH_TIMEOUT(strip->decodedCount() >= 2, 30000);
    QVERIFY(rig.widget<QToolButton>("filmStrip1")->isVisible());
    // The newest: it stays in the strip for the most pictures to come (the oldest may have only one left on a
    // slow machine, where the strip filled while its thumbnails were decoded).
    const RecentPictures::Picture chosen = recent.pictures().back();
    // The chosen picture's cell, wherever newer pictures have moved it.
    auto cellOfChosen = [&] {
        for (size_t i = 0; i < recent.pictures().size(); ++i)
            if (recent.pictures()[i].picPath == chosen.picPath)
                return rig.window()->findChild<QToolButton*>(QStringLiteral("filmStrip%1").arg(i));
        qFatal("the chosen picture has left the film strip");
    };
    cellOfChosen()->click();
    QCOMPARE(view->picturePath(), chosen.picPath);
    QTRY_VERIFY_WITH_TIMEOUT(view->hasPicture(), 30000);
    QVERIFY(rig.button("mShowLatestButton")->isVisible());
    QVERIFY(rig.widget<QGroupBox>("lastPictureGroup")->title().startsWith(QStringLiteral("Picture of ")));
    const int taken = rig.text("dashTaken").toInt();
    QTRY_VERIFY_WITH_TIMEOUT(rig.text("dashTaken").toInt() > taken, 30000);
    QCOMPARE(view->picturePath(), chosen.picPath);

    // Its picture gone, its thumbnail is shown; with both gone the caption says so, and no alert comes.
    QVERIFY(QFile::remove(chosen.picPath));
    cellOfChosen()->click();
    QCOMPARE(view->picturePath(), chosen.thumPath);
    QVERIFY2(rig.text("mImageViewLabel").contains(QStringLiteral("only its thumbnail is left")),
             qPrintable(rig.text("mImageViewLabel")));
    QVERIFY(QFile::remove(chosen.thumPath));
    cellOfChosen()->click();
    QVERIFY2(rig.text("mImageViewLabel").contains(QStringLiteral("is no longer on disk")),
             qPrintable(rig.text("mImageViewLabel")));
    QCOMPARE(rig.alerts.asked.size(), size_t(0));
    QVERIFY2(cellOfChosen()->text().endsWith(QStringLiteral("(gone)")), qPrintable(cellOfChosen()->text()));

    // Back to the newest picture.
    rig.button("mShowLatestButton")->click();
    QVERIFY(!rig.button("mShowLatestButton")->isVisible());
    QCOMPARE(view->picturePath(), recent.pictures().back().picPath);

    // The camera refuses to take pictures: the failures are counted and the same error is one line.
    rig.setCameraConfig("width = 300\nheight = 200\nfaults = capture-refused\n");
    QTRY_VERIFY_WITH_TIMEOUT(rig.text("dashFailed").toInt() >= 2, 60000);
    QVERIFY2(rig.text("dashCamera").contains(QStringLiteral("not found (last seen ")),
             qPrintable(rig.text("dashCamera")));
    const QString shown = rig.logText();
    QVERIFY2(shown.contains(QStringLiteral(" times, last at ")), qPrintable(shown));
    QVERIFY2(shown.count(QStringLiteral("Take pic (Zembrak Simulated Camera) failed")) == 1, qPrintable(shown));

    const QString shot = QCoreApplication::applicationDirPath() + QStringLiteral("/dashboard.png");
    QVERIFY(rig.window()->grab().save(shot));
    qInfo("screenshot of the main window with its dashboard: %s", qPrintable(shot));

    rig.button("mStartStopButton")->click();
    QTRY_COMPARE_WITH_TIMEOUT(rig.controller().captureState(), capturestate::Stopped, 30000);
    QVERIFY(rig.logText().contains(QStringLiteral("Capture stopped")));
}

void DashboardWindowTest::backlogWhileTheGatewayIsAway() {
    const char* envFile = std::getenv("S3GW_ENV_FILE");
    if (!envFile)
        QSKIP("needs the local S3 gateway: run as the ctest entry test_app_dashboard_window_s3");
    std::map<std::string, std::string> gw = testsupport::ReadEnvFile(envFile);
    QVERIFY2(!gw["S3GW_PORT"].empty(), envFile);
    GatewayLink link(quint16(std::stoi(gw["S3GW_PORT"])));
    QVERIFY(link.up());
    // The address in the settings, not one from the environment.
    qunsetenv("BUCKET_COURIER_ENDPOINT");

    RealToolsRig<WindowRig> rig(Photographer(QString(), 2.0));
    rig.settings.setValue(prefkeys::kAmazonS3Bucket, QString::fromStdString(gw["S3GW_BUCKET_APP"]));
    rig.settings.setValue(prefkeys::kAmazonS3RemotePath, QStringLiteral("/dashboard"));
    rig.settings.setValue(prefkeys::kAmazonS3SharedKey, QString::fromStdString(gw["S3GW_ACCESS_KEY"]));
    rig.settings.setValue(prefkeys::kAmazonS3DeleteAfter, 0);
    rig.settings.setValue(prefkeys::kAmazonS3Endpoint,
                          QStringLiteral("http://%1:%2").arg(QString::fromStdString(gw["S3GW_HOST"])).arg(link.port()));
    rig.settings.sync();
    QString reason;
    rig.credentials.store(QString::fromStdString(gw["S3GW_SECRET_KEY"]), reason);
    rig.start();
    QVERIFY(rig.findCamera());
    rig.button("mUploadButton")->click();
    QCOMPARE(rig.button("mUploadButton")->text(), QStringLiteral("Upload: ON"));
    // As narrow as the window goes before the first picture.
    rig.window()->resize(rig.window()->minimumSizeHint());
    QTRY_COMPARE_WITH_TIMEOUT(rig.window()->width(), rig.window()->minimumSizeHint().width(), 30000);
    const int widthAtStart = rig.window()->width();
    rig.button("mStartStopButton")->click();

    // With the gateway there, each picture goes out as it comes.
    QTRY_VERIFY_WITH_TIMEOUT(rig.logText().contains(QStringLiteral("after Amazon S3 upload")), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(rig.text("dashTaken").toInt() >= 2 && FilesWaiting(rig) == 0, 60000);

    // Away: the uploads fail, the error is shown, and the backlog grows with every picture.
    link.down();
    QTRY_VERIFY_WITH_TIMEOUT(rig.text("dashUploadError") != QStringLiteral("—"), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(FilesWaiting(rig) >= 6, 60000);
    // Once the film strip is full, it has shown its pictures within the window, not by widening it a cell's width
    // for each picture (the dashboard's longer figures may widen a window at its narrowest by a little).
    QTRY_COMPARE_WITH_TIMEOUT(rig.controller().engine().recentPictures().pictures().size(),
                              size_t(RecentPictures::kMaxPictures), 60000);
    QVERIFY2(rig.window()->width() < widthAtStart + FilmStrip::kCellSide,
             qPrintable(QStringLiteral("%1 wide at the start, %2 now").arg(widthAtStart).arg(rig.window()->width())));
    QVERIFY2(rig.widget<QLabel>("dashUploadError")->property("look").toString() == QStringLiteral("error"),
             qPrintable(rig.text("dashUploadError")));

    // Back: the backlog goes out and the error is gone.
    QVERIFY(link.up());
    QTRY_VERIFY_WITH_TIMEOUT(FilesWaiting(rig) == 0 && rig.text("dashUploadError") == QStringLiteral("—"), 120000);
    QVERIFY(QDir(rig.saveDir).entryList({QStringLiteral("pic_*.jpg")}, QDir::Files).size() >= 5);
}

void DashboardWindowTest::aNearlyFullDisk() {
    const char* smallDisk = std::getenv("ZEMBRAK_TEST_SMALL_DISK");
    if (!smallDisk)
        QSKIP("needs a small file system of its own: run as the ctest entry test_app_dashboard_window_disk");
    // The folder is a file system of a few tens of megabytes, all of it the test's.
    const QString saveDir = QString::fromLocal8Bit(smallDisk) + QStringLiteral("/pictures");
    RealToolsRig<WindowRig> rig(Photographer(saveDir, 1.0));
    rig.start();
    QVERIFY(rig.findCamera());
    rig.button("mStartStopButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(rig.text("dashTaken").toInt() >= 2, 30000);
    // Tens of megabytes last less than a day at a picture a second: the warning colour.
    QTRY_COMPARE_WITH_TIMEOUT(rig.widget<QLabel>("dashLasts")->property("look").toString(), QStringLiteral("warning"),
                              30000);
    QCOMPARE(rig.widget<QLabel>("dashFreeSpace")->property("look").toString(), QString());

    // Filled to a few megabytes: the next take is skipped, and the status and the storage line say why.
    const QString filler = QString::fromLocal8Bit(smallDisk) + QStringLiteral("/filler");
    const int fd = ::open(QFile::encodeName(filler).constData(), O_CREAT | O_WRONLY, 0600);
    QVERIFY(fd >= 0);
    const qint64 leave = 4 * 1024 * 1024;
    const qint64 free = DiskSpaceGuard::FreeBytesOf(saveDir);
    QVERIFY2(free > leave, qPrintable(QString::number(free)));
    QCOMPARE(posix_fallocate(fd, 0, free - leave), 0);
    ::close(fd);
    QTRY_VERIFY_WITH_TIMEOUT(
        rig.text("mStartStopLabel").contains(QStringLiteral("Paused: the save folder's disk is full")), 30000);
    QVERIFY2(rig.text("dashFreeSpace").endsWith(QStringLiteral(": full, capture paused")),
             qPrintable(rig.text("dashFreeSpace")));
    QCOMPARE(rig.widget<QLabel>("dashFreeSpace")->property("look").toString(), QStringLiteral("error"));
    const int taken = rig.text("dashTaken").toInt();
    QCOMPARE(rig.logText().count(QStringLiteral("The save folder's disk is full: ")), 1);

    // Room again: capture goes on by itself, and the pause is gone from the window.
    QVERIFY(QFile::remove(filler));
    QTRY_VERIFY_WITH_TIMEOUT(rig.text("dashTaken").toInt() > taken, 30000);
    QVERIFY(!rig.text("mStartStopLabel").contains(QStringLiteral("Paused")));
    QVERIFY2(!rig.text("dashFreeSpace").contains(QStringLiteral("full")), qPrintable(rig.text("dashFreeSpace")));
    QCOMPARE(rig.widget<QLabel>("dashFreeSpace")->property("look").toString(), QString());
    QVERIFY(rig.logText().contains(QStringLiteral("The save folder's disk has room again")));
}

// The exposure ramp's group, on a scene two stops darker than the camera's exposure: hidden until a run with the
// ramp on, then the newest picture's exposure, its brightness against the target and the exposure's rate, brighter
// settings (less EV) coming out as a falling rate; hidden again once the run stops.
void DashboardWindowTest::rampFiguresWhileTheRampIsOn() {
    RigOptions options = Photographer(QString(), 0.0);
    options.thumPct = 50.0;
    options.simulatedCamera = "width = 300\nheight = 200\nscene_ev = 11\n";
    RealToolsRig<WindowRig> rig(options);
    rig.preset("ramp/enabled", true);
    rig.preset("ramp/target", 0);
    rig.preset("ramp/longest-shutter", 1);
    rig.preset("ramp/max-rate", 100000);
    rig.start();
    QVERIFY(rig.findCamera());
    QWidget* group = rig.widget("dashRampGroup");
    QVERIFY(group->isHidden());

    rig.button("mStartStopButton")->click();
    const ExposureRampControl& ramp = rig.engine().exposureRamp();
    QTRY_VERIFY_WITH_TIMEOUT(ramp.series().rate() && *ramp.series().rate() < 0, 60000);
    QVERIFY(!group->isHidden());
    QVERIFY(ramp.lastRecord() && ramp.lastRecord()->exposure && ramp.lastRecord()->brightness && ramp.lastDecision());
    QVERIFY2(rig.text("dashRampExposure").startsWith(ExposureText(*ramp.lastRecord()->exposure)),
             qPrintable(rig.text("dashRampExposure")));
    const QString brightness = rig.text("dashRampBrightness");
    QVERIFY2(brightness.startsWith(
                 QString::asprintf("%+.1f stops, target ", ramp.lastRecord()->brightness->stopsFromGrey())),
             qPrintable(brightness));
    QVERIFY2(rig.text("dashRampRate").startsWith(u'-') && rig.text("dashRampRate").endsWith(" stops per hour"),
             qPrintable(rig.text("dashRampRate")));
    QTRY_VERIFY_WITH_TIMEOUT(ramp.series().points().size() >= 8, 60000);
    const QString shot = QCoreApplication::applicationDirPath() + QStringLiteral("/dashboard_ramp.png");
    QVERIFY(rig.window()->grab().save(shot));
    qInfo("screenshot of the main window with the exposure ramp's figures: %s", qPrintable(shot));
    // The ramp's group takes its place in the dashboard: its figures keep their room beside the plot.
    const QStringList faults = LayoutFaults(rig.window());
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));

    rig.button("mStartStopButton")->click();
    QTRY_COMPARE_WITH_TIMEOUT(rig.controller().captureState(), capturestate::Stopped, 30000);
    QTRY_VERIFY(group->isHidden());
}

// Downloads that fail leave their pictures on the camera; fetched again later in the same run, they count among the
// pictures taken and as recovered, no longer as failed. A picture chosen in the film strip before STOP is let go at
// the next START.
void DashboardWindowTest::recoveredPicturesApartFromLost() {
    RealToolsRig<WindowRig> rig(Photographer(QString(), 2.0));
    rig.start();
    QVERIFY(rig.findCamera());
    rig.setCameraConfig("width = 300\nheight = 200\nfaults = download-fails\n");
    rig.pressStartStop();
    QTRY_VERIFY_WITH_TIMEOUT(rig.logText().contains(QStringLiteral("The picture is kept on the camera")), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(rig.text("dashFailed").contains(QStringLiteral(" left on the camera)")), 30000);
    QCOMPARE(rig.text("dashRecovered"), QStringLiteral("0"));
    rig.setCameraConfig("width = 300\nheight = 200\n");
    const LeftoverPictures& leftovers = rig.controller().engine().leftovers();
    QTRY_VERIFY_WITH_TIMEOUT(leftovers.pictures().empty() && !leftovers.isFetching(), 60000);
    QVERIFY(rig.stopAndSettle());

    const int saved = rig.countInLog(QStringLiteral("Saved "));
    const int keptOnCamera = rig.countInLog(QStringLiteral("The picture is kept on the camera"));
    QVERIFY(keptOnCamera >= 1);
    QCOMPARE(rig.text("dashRecovered"), QString::number(keptOnCamera));
    QCOMPARE(rig.text("dashFailed"), QStringLiteral("0"));
    QCOMPARE(rig.text("dashTaken"), QString::number(saved));

    // A picture held in the view over STOP is let go at START.
    FilmStrip* strip = rig.widget<FilmStrip>("mFilmStrip");
    QTRY_VERIFY_WITH_TIMEOUT(strip->decodedCount() >= 2, 30000);
    const RecentPictures& recent = rig.controller().engine().recentPictures();
    rig.widget<QToolButton>("filmStrip0")->click();
    PictureView* view = rig.widget<PictureView>("mImageView");
    QCOMPARE(view->picturePath(), recent.pictures().front().picPath);
    QVERIFY(rig.button("mShowLatestButton")->isVisible());
    const QString newest = recent.pictures().back().picPath;
    rig.pressStartStop();
    QVERIFY(!rig.button("mShowLatestButton")->isVisible());
    QCOMPARE(rig.widget<QGroupBox>("lastPictureGroup")->title(), QStringLiteral("Last picture"));
    QCOMPARE(view->picturePath(), newest);
    // The new run's pictures are shown as they come.
    QTRY_VERIFY_WITH_TIMEOUT(!recent.pictures().empty(), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(view->picturePath(), recent.pictures().back().picPath, 30000);
    QVERIFY(rig.stopAndSettle());
}

QTEST_MAIN(DashboardWindowTest)
#include "DashboardWindowTest.moc"
