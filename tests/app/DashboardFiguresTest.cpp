// The dashboard's figures without a window and without a display: the engine's RunStatistics and LogCoalescer on
// the real engine, runner and clients, with the stand-in camera and upload tools of the other engine tests.
// Pictures flow through the real event loop; the tests wait for the figures themselves.

#include "CycleTestSupport.h"
#include "EngineHarness.h"
#include "LogCoalescer.h"
#include "RunStatistics.h"

#include <QSignalSpy>
#include <QtTest>

#include <sys/stat.h>

using namespace windowtest;
using zembrak::LogCoalescer;
using zembrak::RunStatistics;

namespace {

std::string TakeJSonAt(int second) {
    return cycletest::TakeJSonWithDate(
        QStringLiteral("\"2010:01:22 09:12:%1\"").arg(second, 2, 10, QLatin1Char('0')).toStdString());
}

} // namespace

class DashboardFiguresTest : public QObject {
    Q_OBJECT

    std::unique_ptr<EngineHarness> app;
    std::unique_ptr<cycletest::FakeCameraTool> camera;
    std::unique_ptr<ScriptTool> upload;

    RunStatistics& stats() { return app->engine->statistics(); }

    // A started engine with valid capture settings, a picture interval of 60 s and both stand-in tools.
    void startApp() {
        app = std::make_unique<EngineHarness>();
        const std::string cameraDir = app->dir / "camera";
        mkdir(cameraDir.c_str(), 0700);
        camera = std::make_unique<cycletest::FakeCameraTool>(cameraDir);
        testsupport::WriteFile(cameraDir + "/picture.jpg", std::string(1000, 'x'));
        camera->answer("list", "[]");
        upload = std::make_unique<ScriptTool>(app->dir / "upload", "bucket_courier", UploadToolBody());
        app->preset(zembrak::prefkeys::kCameraObjHandle, 42);
        app->preset(zembrak::prefkeys::kCameraName, QStringLiteral("Cam A"));
        app->preset(zembrak::prefkeys::kCameraShownName, QStringLiteral("Cam A"));
        app->preset(zembrak::prefkeys::kImageNamePat, QStringLiteral("%i_%d.%e"));
        app->preset(zembrak::prefkeys::kThumNamePat, QStringLiteral("thum_%i_%d.%e"));
        app->preset(zembrak::prefkeys::kPictInterval, 60.0);
        app->presetUpload();
        const QString cameraPath = camera->path();
        const QString uploadPath = upload->path();
        app->makeCameraClient = [cameraPath] { return CameraClientFor(cameraPath); };
        app->makeUploadClient = [uploadPath] { return UploadClientFor(uploadPath); };
        app->start();
    }
    void stopCapture() {
        if (app->engine->cycle().captureState() != zembrak::capturestate::Stopped)
            app->engine->cycle().onStartStopButton();
        QVERIFY(WaitFor([&] { return app->engine->cycle().captureState() == zembrak::capturestate::Stopped; }));
    }

private slots:
    void cleanup() {
        if (app && app->engine)
            stopCapture();
        app.reset();
        camera.reset();
        upload.reset();
    }

    // Pictures taken and failed in this run, the camera's state, the countdown to the next picture, and the
    // lines that mark the run's start and end.
    void countsCountdownAndCamera() {
        startApp();
        QCOMPARE(stats().cameraName(), QStringLiteral("Cam A"));
        QCOMPARE(stats().cameraState(), RunStatistics::CameraState::Unknown);
        QCOMPARE(stats().nextPictureIn().count(), -1);

        camera->answer("take", TakeJSonAt(1));
        app->engine->cycle().onStartStopButton();
        QVERIFY(stats().isRunning());
        QVERIFY(WaitFor([&] { return stats().picturesTaken() == 1; }));
        QVERIFY(WaitFor([&] { return stats().nextPictureIn().count() > 0; }));
        QCOMPARE(stats().picturesFailed(), 0);
        QCOMPARE(stats().cameraState(), RunStatistics::CameraState::Ready);
        QVERIFY(stats().cameraLastSeen().isValid());
        // The countdown runs down from one interval.
        const auto first = stats().nextPictureIn();
        QVERIFY2(first.count() <= 60000, qPrintable(QString::number(first.count())));
        QTest::qWait(20);
        QVERIFY(stats().nextPictureIn() <= first);
        QVERIFY(stats().runStartedAt().isValid());

        // The camera has gone: the take fails.
        const QDateTime seen = stats().cameraLastSeen();
        camera->answer("take", "", "no camera", 255);
        app->engine->cycle().captureTimer()->trigger();
        QVERIFY(WaitFor([&] { return stats().picturesFailed() == 1; }));
        QVERIFY(WaitFor([&] { return app->engine->cycle().captureState() == zembrak::capturestate::WaitingForTimer; }));
        QCOMPARE(stats().cameraState(), RunStatistics::CameraState::NotFound);
        QCOMPARE(stats().cameraLastSeen(), seen);

        // It is back.
        camera->answer("take", TakeJSonAt(2));
        app->engine->cycle().captureTimer()->trigger();
        QVERIFY(WaitFor([&] { return stats().picturesTaken() == 2; }));
        QVERIFY(WaitFor([&] { return stats().cameraState() == RunStatistics::CameraState::Ready; }));
        QCOMPARE(stats().picturesFailed(), 1);
        QCOMPARE(stats().picturesLeftOnCamera(), 0);

        stopCapture();
        QVERIFY(!stats().isRunning());
        QCOMPARE(stats().runningFor().count(), 0);
        const QStringList log = app->logEntries();
        QCOMPARE(log.count(QStringLiteral("Capture started")), 1);
        QCOMPARE(log.count(QStringLiteral("Capture stopped")), 1);
        QVERIFY(log.indexOf(QStringLiteral("Capture started")) < log.indexOf(QStringLiteral("Capture stopped")));

        // A new run counts from zero.
        camera->answer("take", TakeJSonAt(3));
        app->engine->cycle().onStartStopButton();
        QCOMPARE(stats().picturesTaken(), 0);
        QCOMPARE(stats().picturesFailed(), 0);
        QVERIFY(WaitFor([&] { return stats().picturesTaken() == 1; }));
    }

    // Free space and how long it lasts at this run's rate.
    void storageLastsAtTheCurrentRate() {
        startApp();
        QVERIFY(stats().freeBytes() > 0);
        QCOMPARE(stats().storageLasts().count(), -1);
        camera->answer("take", TakeJSonAt(1));
        app->engine->cycle().onStartStopButton();
        QVERIFY(WaitFor([&] { return stats().picturesTaken() == 1; }));
        // 2000 bytes a picture (the picture and its thumbnail), one a minute.
        const double expected = double(stats().freeBytes()) / 2000.0 * 60.0;
        QVERIFY2(std::abs(double(stats().storageLasts().count()) - expected) <= expected * 0.01 + 1,
                 qPrintable(QString::number(stats().storageLasts().count())));
    }

    // Files and bytes waiting in the upload folder, the file being sent, the last upload error and the next try.
    void uploadBacklogAndErrors() {
        startApp();
        const std::string uploadDir = app->saveDir + "/zembrak_upload";
        mkdir(uploadDir.c_str(), 0700);
        testsupport::WriteFile(uploadDir + "/a.jpg", std::string(3000, 'a'));
        testsupport::WriteFile(uploadDir + "/b.jpg", std::string(5000, 'b'));
        testsupport::WriteFile(uploadDir + "/.hidden", "x");
        stats().refreshStorage();
        QCOMPARE(stats().filesWaiting(), 2);
        QCOMPARE(stats().bytesWaiting(), qint64(8000));
        QVERIFY(!stats().uploadsOn());
        QCOMPARE(stats().nextUploadTryIn().count(), -1);

        // The gateway refuses: the files stay, the error is shown, the next try is on the upload timer.
        upload->set("exit_code", "1");
        upload->set("stderr", "A connection failure occurred");
        upload->set("hold", "");
        app->switchUploadOn();
        QVERIFY(stats().uploadsOn());
        app->controller->onUploadTimer(nullptr);
        QVERIFY(WaitFor([&] { return !stats().fileBeingSent().isEmpty(); }));
        QVERIFY(stats().fileBeingSent() == QStringLiteral("a.jpg") ||
                stats().fileBeingSent() == QStringLiteral("b.jpg"));
        QCOMPARE(stats().nextUploadTryIn().count(), -1);
        upload->clear("hold");
        QVERIFY(WaitFor([&] { return !stats().lastUploadError().isEmpty(); }));
        QVERIFY2(stats().lastUploadError().contains(QStringLiteral("A connection failure occurred")),
                 qPrintable(stats().lastUploadError()));
        QCOMPARE(stats().fileBeingSent(), QString());
        QCOMPARE(stats().filesWaiting(), 2);
        QVERIFY(stats().nextUploadTryIn().count() >= 0);
        QVERIFY(stats().nextUploadTryIn().count() <= 2000);

        // Back again: the backlog shrinks to nothing and the error goes.
        upload->clear("exit_code");
        upload->clear("stderr");
        QVERIFY(WaitFor([&] { return stats().filesWaiting() == 0 && stats().fileBeingSent().isEmpty(); }));
        QCOMPARE(stats().bytesWaiting(), qint64(0));
        QCOMPARE(stats().lastUploadError(), QString());
    }

    // The camera's battery and card as the camera tool tells them: asked by the first take, kept through takes
    // that did not ask, replaced by what a camera list tells of the chosen camera.
    void cameraBatteryAndCard() {
        startApp();
        QCOMPARE(stats().cameraBattery(), QString());
        QCOMPARE(stats().cameraCardFreeBytes(), qint64(-1));
        camera->answer("take", R"({"icao":7001,"ifil":"IMG_0001.JPG","0100":6000,"0101":4000,)"
                               R"("9003":"2010:01:22 09:12:01","isiz":8300000,"batt":"80%",)"
                               R"("stor":[{"fold":"/","free":5000000000,"size":16000000000}]})");
        app->engine->cycle().onStartStopButton();
        QVERIFY(WaitFor([&] { return stats().picturesTaken() == 1; }));
        QCOMPARE(stats().cameraBattery(), QStringLiteral("80%"));
        QCOMPARE(stats().cameraCardFreeBytes(), qint64(5000000000));
        QCOMPARE(stats().cameraCardCapacityBytes(), qint64(16000000000));

        camera->answer("take", TakeJSonAt(2));
        app->engine->cycle().captureTimer()->trigger();
        QVERIFY(WaitFor([&] { return stats().picturesTaken() == 2; }));
        QCOMPARE(stats().cameraBattery(), QStringLiteral("80%"));
        stopCapture();

        camera->answer("list", R"([{"icao":41,"ifil":"Cam B","batt":"99%"},{"icao":42,"ifil":"Cam A","batt":"20%"}])");
        QVERIFY(app->engine->cameraClient()->getCameraListWithTimeOut(30, nullptr, nullptr));
        QVERIFY(WaitFor([&] { return stats().cameraBattery() == QStringLiteral("20%"); }));
        QCOMPARE(stats().cameraCardFreeBytes(), qint64(-1));
    }

    // The file being sent with the bytes the upload tool says are out, until the upload ends.
    void uploadProgressOfTheFileBeingSent() {
        startApp();
        const std::string uploadDir = app->saveDir + "/zembrak_upload";
        mkdir(uploadDir.c_str(), 0700);
        testsupport::WriteFile(uploadDir + "/a.jpg", std::string(3000, 'a'));
        upload->set("early_stdout", "{\"event\":\"progress\",\"sent\":0,\"total\":3000}\n"
                                    "{\"event\":\"progress\",\"sent\":1200,\"total\":3000}\n");
        upload->set("hold", "");
        app->switchUploadOn();
        app->controller->onUploadTimer(nullptr);
        QVERIFY(WaitFor([&] { return stats().bytesSent() == 1200; }));
        QCOMPARE(stats().fileBeingSent(), QStringLiteral("a.jpg"));
        QCOMPARE(stats().bytesToSend(), qint64(3000));
        QCOMPARE(stats().sendingPercent(), 40);
        QVERIFY(upload->calls().at(0).contains(QStringLiteral("--progress")));
        upload->clear("hold");
        QVERIFY(WaitFor([&] { return stats().filesWaiting() == 0 && stats().fileBeingSent().isEmpty(); }));
        QCOMPARE(stats().bytesSent(), qint64(-1));
        QCOMPARE(stats().sendingPercent(), -1);
    }

    // An error repeated with the same text is shown once with its count; each one is still logged.
    void repeatedErrorsAreFolded() {
        startApp();
        LogCoalescer& folding = app->engine->logCoalescer();
        QSignalSpy shown(&folding, &LogCoalescer::entryShown);
        QSignalSpy repeated(&folding, &LogCoalescer::errorRepeated);
        const QString outage = QStringLiteral("Error uploading a.jpg to Amazon S3: A connection failure occurred");
        for (int i = 0; i < 12; ++i) {
            app->controller->writeToLogString(outage, true);
            app->controller->writeToLogString(QStringLiteral("Error uploading b.jpg to Amazon S3: refused"), true);
            app->controller->writeToLogString(QStringLiteral("Saved x AND y"), false);
        }
        // Two error lines and every progress line are shown; the rest are repeats.
        QCOMPARE(shown.count(), 2 + 12);
        QCOMPARE(repeated.count(), 2 * 11);
        QCOMPARE(repeated.last().at(0).toString(), QStringLiteral("Error uploading b.jpg to Amazon S3: refused"));
        QCOMPARE(repeated.at(repeated.count() - 2).at(0).toString(), outage);
        QCOMPARE(repeated.at(repeated.count() - 2).at(1).toInt(), 12);
        QCOMPARE(folding.count(outage), 12);
        // The log itself, as the system log keeps it, has every one.
        QCOMPARE(app->logEntries().count(outage), 12);

        const QDateTime last = QDateTime::fromString(QStringLiteral("2026-12-22T03:14:07"), Qt::ISODate);
        QCOMPARE(zembrak::RepeatedErrorLine(QStringLiteral("Save pic failed"), 12, last),
                 QStringLiteral("Save pic failed (12 times, last at 03:14:07)"));

        // After the window's log is cleared the text is new again.
        folding.clear();
        app->controller->writeToLogString(outage, true);
        QCOMPARE(shown.count(), 2 + 12 + 1);
        QCOMPARE(folding.count(outage), 1);
    }

    // Only so many texts are remembered; the oldest are shown anew.
    void foldingIsBounded() {
        startApp();
        LogCoalescer& folding = app->engine->logCoalescer();
        for (int i = 0; i <= LogCoalescer::kMaxTexts; ++i)
            app->controller->writeToLogString(QStringLiteral("error %1").arg(i), true);
        QCOMPARE(folding.count(QStringLiteral("error 0")), 0);
        QCOMPARE(folding.count(QStringLiteral("error %1").arg(LogCoalescer::kMaxTexts)), 1);
    }
};

QTEST_GUILESS_MAIN(DashboardFiguresTest)
#include "DashboardFiguresTest.moc"
