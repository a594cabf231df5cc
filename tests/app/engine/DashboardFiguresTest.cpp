// The dashboard's figures without a window and without a display: the engine's RunStatistics, LogCoalescer,
// LogHistory and RecentPictures on the real engine, runner and clients, with the stand-in camera and upload tools
// of the other engine tests; the choice of the only camera found on a first start.
// Pictures flow through the real event loop; the tests wait for the figures themselves.

#include "log/ActivityLog.h"
#include "log/LogCoalescer.h"
#include "log/LogHistory.h"
#include "status/RecentPictures.h"
#include "status/RunStatistics.h"
#include "support/EngineRig.h"

#include <QFileInfo>
#include <QLoggingCategory>

#include <QSignalSpy>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace apptest;
using zembrak::LogCoalescer;
using zembrak::RunStatistics;

namespace {

std::string TakeJSonAt(int second) {
    return TakeJSonWithDate(
        QStringLiteral("\"2010:01:22 09:12:%1\"").arg(second, 2, 10, QLatin1Char('0')).toStdString());
}

} // namespace

class DashboardFiguresTest : public QObject {
    Q_OBJECT

    std::unique_ptr<EngineRig> app;
    std::unique_ptr<ScriptTool> upload;

    RunStatistics& stats() { return app->engine().statistics(); }

    // A started engine with valid capture settings, a picture interval of 60 s and both stand-in tools; without
    // `withCamera`, no camera has been chosen yet.
    void startApp(bool withCamera = true) {
        app = std::make_unique<EngineRig>(
            RigOptions{.camera = withCamera ? std::optional(ChosenCamera{QStringLiteral("Cam A"), 42u}) : std::nullopt,
                       .interval = 60.0,
                       .imagePat = QStringLiteral("%i_%d.%e"),
                       .thumPat = QStringLiteral("thum_%i_%d.%e")});
        app->tool.setPicture(std::string(1000, 'x'));
        app->tool.answer("list", "[]");
        upload = std::make_unique<ScriptTool>(app->dir / "upload", "bucket_courier", UploadToolBody());
        app->presetUpload();
        const QString cameraPath = app->tool.path();
        const QString uploadPath = upload->path();
        app->makeCameraClient = [cameraPath] { return CameraClientFor(cameraPath); };
        app->makeUploadClient = [uploadPath] { return UploadClientFor(uploadPath); };
        app->start();
    }
    // The upload folder with a backlog of `files` files named `prefix`N.jpg, each holding `content`; its path.
    std::string fillUploadFolder(int files, const std::string& prefix, const std::string& content) {
        const std::string uploadDir = app->savePath("zembrak_upload");
        mkdir(uploadDir.c_str(), 0700);
        for (int i = 0; i < files; ++i)
            testsupport::WriteFile(uploadDir + "/" + prefix + std::to_string(i) + ".jpg", content);
        return uploadDir;
    }
    void stopCapture() {
        if (app->engine().cycle().captureState() != zembrak::capturestate::Stopped)
            app->engine().cycle().onStartStopButton();
        QVERIFY(WaitFor([&] { return app->engine().cycle().captureState() == zembrak::capturestate::Stopped; }));
    }

private slots:
    void cleanup() {
        if (app && app->started())
            stopCapture();
        app.reset();
        upload.reset();
    }

    // Pictures taken and failed in this run, the camera's state, the countdown to the next picture, and the
    // lines that mark the run's start and end.
    void countsCountdownAndCamera() {
        startApp();
        QCOMPARE(stats().cameraName(), QStringLiteral("Cam A"));
        QCOMPARE(stats().cameraState(), RunStatistics::CameraState::Unknown);
        QCOMPARE(stats().nextPictureIn().count(), -1);

        app->tool.answer("take", TakeJSonAt(1));
        app->engine().cycle().onStartStopButton();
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
        app->tool.answer("take", "", "no camera", 255);
        app->engine().cycle().captureTimer()->trigger();
        QVERIFY(WaitFor([&] { return stats().picturesFailed() == 1; }));
        QVERIFY(
            WaitFor([&] { return app->engine().cycle().captureState() == zembrak::capturestate::WaitingForTimer; }));
        QCOMPARE(stats().cameraState(), RunStatistics::CameraState::NotFound);
        QCOMPARE(stats().cameraLastSeen(), seen);

        // It is back.
        app->tool.answer("take", TakeJSonAt(2));
        app->engine().cycle().captureTimer()->trigger();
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
        app->tool.answer("take", TakeJSonAt(3));
        app->engine().cycle().onStartStopButton();
        QCOMPARE(stats().picturesTaken(), 0);
        QCOMPARE(stats().picturesFailed(), 0);
        QVERIFY(WaitFor([&] { return stats().picturesTaken() == 1; }));
    }

    // Free space and how long it lasts at this run's rate.
    void storageLastsAtTheCurrentRate() {
        startApp();
        // The first tally comes after the start.
        QVERIFY(WaitFor([&] { return stats().freeBytes() > 0; }));
        QCOMPARE(stats().storageLasts().count(), -1);
        app->tool.answer("take", TakeJSonAt(1));
        app->engine().cycle().onStartStopButton();
        QVERIFY(WaitFor([&] { return stats().picturesTaken() == 1; }));
        // 2000 bytes a picture (the picture and its thumbnail), one a minute.
        const double expected = double(stats().freeBytes()) / 2000.0 * 60.0;
        QVERIFY2(std::abs(double(stats().storageLasts().count()) - expected) <= expected * 0.01 + 1,
                 qPrintable(QString::number(stats().storageLasts().count())));
    }

    // Files and bytes waiting in the upload folder, the file being sent, the last upload error and the next try.
    void uploadBacklogAndErrors() {
        startApp();
        const std::string uploadDir = app->savePath("zembrak_upload");
        mkdir(uploadDir.c_str(), 0700);
        testsupport::WriteFile(uploadDir + "/a.jpg", std::string(3000, 'a'));
        testsupport::WriteFile(uploadDir + "/b.jpg", std::string(5000, 'b'));
        testsupport::WriteFile(uploadDir + "/.hidden", "x");
        stats().refreshStorage();
        QVERIFY(WaitFor([&] { return !stats().isTallyInProgress(); }));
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
        app->controls().onUploadTimer(nullptr);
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

    // The tally counts what the upload queue would send: regular files whose names start with neither "." nor "-",
    // never a link, a folder or anything else, nor what is inside a folder.
    void tallyCountsWhatWaits_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("counted");
        QTest::newRow("a picture") << "pic.jpg" << true;
        QTest::newRow("a file without extension") << "notes" << true;
        QTest::newRow("a dot file") << ".pic.jpg" << false;
        QTest::newRow("a name starting with a dash") << "-pic.jpg" << false;
        QTest::newRow("a link to a picture") << "link.jpg" << false;
        QTest::newRow("a folder with a picture in it") << "folder" << false;
        QTest::newRow("a named pipe") << "pipe" << false;
    }
    void tallyCountsWhatWaits() {
        QFETCH(QString, entry);
        QFETCH(bool, counted);
        startApp();
        QVERIFY(WaitFor([&] { return !stats().isTallyInProgress(); }));
        QCOMPARE(stats().filesWaiting(), 0);
        const std::string uploadDir = app->savePath("zembrak_upload");
        mkdir(uploadDir.c_str(), 0700);
        testsupport::WriteFile(uploadDir + "/base.jpg", std::string(100, 'b'));
        const std::string path = uploadDir + "/" + entry.toStdString();
        if (entry == QStringLiteral("link.jpg")) {
            testsupport::WriteFile(app->savePath("target.jpg"), std::string(700, 't'));
            QCOMPARE(symlink((app->savePath("target.jpg")).c_str(), path.c_str()), 0);
        } else if (entry == QStringLiteral("folder")) {
            QCOMPARE(mkdir(path.c_str(), 0700), 0);
            testsupport::WriteFile(path + "/inside.jpg", std::string(700, 'i'));
        } else if (entry == QStringLiteral("pipe")) {
            QCOMPARE(mkfifo(path.c_str(), 0600), 0);
        } else {
            testsupport::WriteFile(path, std::string(700, 'x'));
        }
        QSignalSpy changed(&stats(), &RunStatistics::changed);
        stats().refreshStorage();
        QVERIFY(WaitFor([&] { return !stats().isTallyInProgress(); }));
        QVERIFY(changed.count() >= 2); // at once, and when the figures are back
        QCOMPARE(stats().filesWaiting(), counted ? 2 : 1);
        QCOMPARE(stats().bytesWaiting(), qint64(counted ? 800 : 100));
        QVERIFY(stats().freeBytes() > 0);
    }

    // Requests in a row while a tally runs end in one more tally after it, not one each: the figures tell the folder
    // as it was after the last request. The folder is large enough that listing it takes a while.
    void tallyRequestsInARowAreCoalesced() {
        startApp();
        const std::string uploadDir = fillUploadFolder(2000, "old_", "12345");
        QVERIFY(WaitFor([&] { return !stats().isTallyInProgress(); }));
        QSignalSpy changed(&stats(), &RunStatistics::changed);
        // Each request follows a change: a new file, and one of the old ones sent.
        for (int i = 0; i < 50; ++i) {
            testsupport::WriteFile(uploadDir + "/new_" + std::to_string(i) + ".jpg", "1234567890");
            QCOMPARE(unlink((uploadDir + "/old_" + std::to_string(i) + ".jpg").c_str()), 0);
            stats().refreshStorage();
            QVERIFY(stats().isTallyInProgress());
        }
        QCOMPARE(changed.count(), 50); // each request told at once
        QVERIFY(WaitFor([&] { return !stats().isTallyInProgress(); }));
        QCOMPARE(stats().filesWaiting(), 2000);
        QCOMPARE(stats().bytesWaiting(), qint64(1950 * 5 + 50 * 10));
        // The tally that ran during the requests, and the one after it.
        QCOMPARE(changed.count(), 50 + 2);

        // Once the figures are back, the next request tallies again.
        QCOMPARE(unlink((uploadDir + "/new_0.jpg").c_str()), 0);
        stats().refreshStorage();
        QVERIFY(WaitFor([&] { return !stats().isTallyInProgress(); }));
        QCOMPARE(stats().filesWaiting(), 1999);
    }

    // The figures go with the engine while a tally of a large backlog runs; nothing of it is touched afterwards.
    void destroyedWhileTallying() {
        startApp();
        const std::string uploadDir = fillUploadFolder(3000, "pic_", "x");
        QVERIFY(WaitFor([&] { return !stats().isTallyInProgress(); }));
        stats().refreshStorage();
        stats().refreshStorage();
        QVERIFY(stats().isTallyInProgress());
        app->dropEngine();
        // Whatever the tally posted before the figures went is dropped now.
        QTest::qWait(0);
        QCoreApplication::processEvents();
        QCOMPARE(testsupport::FolderEntries(uploadDir).size(), size_t(3000));
    }

    // The camera's battery and card as the camera tool tells them: asked by the first take, kept through takes
    // that did not ask, replaced by what a camera list tells of the chosen camera.
    void cameraBatteryAndCard() {
        startApp();
        QCOMPARE(stats().cameraBattery(), QString());
        QCOMPARE(stats().cameraCardFreeBytes(), qint64(-1));
        app->tool.answer("take", R"({"icao":7001,"ifil":"IMG_0001.JPG","0100":6000,"0101":4000,)"
                                 R"("9003":"2010:01:22 09:12:01","isiz":8300000,"batt":"80%",)"
                                 R"("stor":[{"fold":"/","free":5000000000,"size":16000000000}]})");
        app->engine().cycle().onStartStopButton();
        QVERIFY(WaitFor([&] { return stats().picturesTaken() == 1; }));
        QCOMPARE(stats().cameraBattery(), QStringLiteral("80%"));
        QCOMPARE(stats().cameraCardFreeBytes(), qint64(5000000000));
        QCOMPARE(stats().cameraCardCapacityBytes(), qint64(16000000000));

        app->tool.answer("take", TakeJSonAt(2));
        app->engine().cycle().captureTimer()->trigger();
        QVERIFY(WaitFor([&] { return stats().picturesTaken() == 2; }));
        QCOMPARE(stats().cameraBattery(), QStringLiteral("80%"));
        stopCapture();

        app->tool.answer("list",
                         R"([{"icao":41,"ifil":"Cam B","batt":"99%"},{"icao":42,"ifil":"Cam A","batt":"20%"}])");
        QVERIFY(app->engine().cameraClient()->getCameraListWithTimeOut(30, nullptr, nullptr));
        QVERIFY(WaitFor([&] { return stats().cameraBattery() == QStringLiteral("20%"); }));
        QCOMPARE(stats().cameraCardFreeBytes(), qint64(-1));
    }

    // The file being sent with the bytes the upload tool says are out, until the upload ends.
    void uploadProgressOfTheFileBeingSent() {
        startApp();
        const std::string uploadDir = app->savePath("zembrak_upload");
        mkdir(uploadDir.c_str(), 0700);
        testsupport::WriteFile(uploadDir + "/a.jpg", std::string(3000, 'a'));
        upload->set("early_stdout", "{\"event\":\"progress\",\"sent\":0,\"total\":3000}\n"
                                    "{\"event\":\"progress\",\"sent\":1200,\"total\":3000}\n");
        upload->set("hold", "");
        app->switchUploadOn();
        app->controls().onUploadTimer(nullptr);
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
        LogCoalescer& folding = app->engine().logCoalescer();
        QSignalSpy shown(&folding, &LogCoalescer::entryShown);
        QSignalSpy repeated(&folding, &LogCoalescer::errorRepeated);
        const QString outage = QStringLiteral("Error uploading a.jpg to Amazon S3: A connection failure occurred");
        for (int i = 0; i < 12; ++i) {
            app->controls().writeToLogString(outage, true);
            app->controls().writeToLogString(QStringLiteral("Error uploading b.jpg to Amazon S3: refused"), true);
            app->controls().writeToLogString(QStringLiteral("Saved x AND y"), false);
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
        app->controls().writeToLogString(outage, true);
        QCOMPARE(shown.count(), 2 + 12 + 1);
        QCOMPARE(folding.count(outage), 1);
    }

    // On a first start a list of exactly one camera chooses it, stored as the preferences window stores a choice and
    // logged once; a camera chosen before, or a list of several, changes nothing.
    void theOnlyCameraIsChosen_data() {
        QTest::addColumn<bool>("chosenBefore");
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("expected");
        const QString one = QStringLiteral(R"([{"icao": 7, "ifil": "Only Cam"}])");
        QTest::newRow("one camera, none chosen") << false << one << "Only Cam";
        QTest::newRow("one camera, another chosen before") << true << one << "Cam A";
        QTest::newRow("two cameras") << false
                                     << QStringLiteral(
                                            R"([{"icao": 7, "ifil": "Cam 1"}, {"icao": 8, "ifil": "Cam 2"}])")
                                     << "";
        QTest::newRow("no camera") << false << QStringLiteral("[]") << "";
        QTest::newRow("one camera without a name") << false << QStringLiteral(R"([{"icao": 7}])") << "";
    }
    void theOnlyCameraIsChosen() {
        QFETCH(bool, chosenBefore);
        QFETCH(QString, list);
        QFETCH(QString, expected);
        startApp(chosenBefore);
        app->tool.answer("list", list.toStdString());
        zembrak::PreferencesController& prefs = app->engine().prefs();
        for (int scan = 0; scan < 2; ++scan) {
            const auto before = prefs.cameraList();
            prefs.onReScanCameras(nullptr);
            QVERIFY(WaitFor([&] { return prefs.cameraList() && prefs.cameraList() != before; }));
        }
        QCOMPARE(prefs.cameraShownName(), expected);
        QCOMPARE(app->engine().settings().cameraShownName, expected);
        const QStringList chosen = app->logEntries().filter(QStringLiteral("Camera chosen"));
        if (expected == QStringLiteral("Only Cam")) {
            QCOMPARE(prefs.cameraName(), expected);
            QCOMPARE(prefs.cameraObjHandle(), 7u);
            QCOMPARE(chosen, QStringList{QStringLiteral("Camera chosen: Only Cam, the only camera found")});
        } else {
            QCOMPARE(prefs.cameraName(), chosenBefore ? QStringLiteral("Cam A") : QString());
            QCOMPARE(prefs.cameraObjHandle(), chosenBefore ? 42u : 0u);
            QVERIFY2(chosen.isEmpty(), qPrintable(chosen.join('\n')));
        }
    }

    // The film strip's list: this run's last pictures, newest last, following a file the upload queue moves into the
    // save folder; a new run begins empty.
    void recentPicturesOfThisRun() {
        startApp();
        const zembrak::RecentPictures& recent = app->engine().recentPictures();
        app->switchUploadOn();
        app->engine().cycle().onStartStopButton();
        const int total = zembrak::RecentPictures::kMaxPictures + 2;
        for (int i = 1; i <= total; ++i) {
            app->tool.answer("take", TakeJSonAt(i));
            if (i > 1)
                app->engine().cycle().captureTimer()->trigger();
            QVERIFY(WaitFor([&] { return stats().picturesTaken() == i; }));
            QVERIFY(WaitFor(
                [&] { return app->engine().cycle().captureState() == zembrak::capturestate::WaitingForTimer; }));
        }
        QCOMPARE(int(recent.pictures().size()), zembrak::RecentPictures::kMaxPictures);
        QVERIFY2(recent.pictures().back().picPath.endsWith(
                     QStringLiteral("09-12-%1.jpg").arg(total, 2, 10, QLatin1Char('0'))),
                 qPrintable(recent.pictures().back().picPath));
        QVERIFY(recent.pictures().front().picPath.endsWith(
            QStringLiteral("09-12-%1.jpg").arg(total - 5, 2, 10, QLatin1Char('0'))));
        // Uploaded, every file has left the upload folder for the save folder, and the list follows it there.
        QVERIFY(WaitFor([&] { return stats().filesWaiting() == 0 && !app->engine().queue().isUploadInProgress(); }));
        auto paths = [&] {
            QStringList out;
            for (const auto& picture : recent.pictures())
                out << picture.picPath << picture.thumPath;
            return out.join(QLatin1Char('\n'));
        };
        QVERIFY2(WaitFor([&] {
                     for (const auto& picture : recent.pictures())
                         if (picture.picPath.contains(QStringLiteral("zembrak_upload")) ||
                             picture.thumPath.contains(QStringLiteral("zembrak_upload")))
                             return false;
                     return true;
                 }),
                 qPrintable(paths()));
        for (const auto& picture : recent.pictures()) {
            QVERIFY2(QFileInfo::exists(picture.picPath), qPrintable(picture.picPath));
            QVERIFY2(QFileInfo::exists(picture.thumPath), qPrintable(picture.thumPath));
            QCOMPARE(QFileInfo(QFileInfo(picture.picPath).absolutePath()).canonicalFilePath(),
                     QFileInfo(app->saveDir).canonicalFilePath());
        }

        stopCapture();
        QCOMPARE(int(recent.pictures().size()), zembrak::RecentPictures::kMaxPictures);
        app->tool.answer("take", TakeJSonAt(30));
        app->engine().cycle().onStartStopButton();
        QVERIFY(recent.pictures().empty());
        QVERIFY(WaitFor([&] { return recent.pictures().size() == 1; }));
    }

    // Within its limit the history keeps its first hour and the newest lines; one line says how many went from
    // between them and when. A window that mirrors its signals shows the same lines.
    void logHistoryKeepsTheFirstHourAndTheNewest() {
        QLoggingCategory::setFilterRules(QStringLiteral("zembrak.activity=false"));
        zembrak::ActivityLog log;
        zembrak::LogCoalescer folding(log);
        QDateTime clock = QDateTime::fromString(QStringLiteral("2026-12-21T22:00:00"), Qt::ISODate);
        zembrak::LogHistory history(folding, [&clock] { return clock; });
        QStringList mirror;
        connect(&history, &zembrak::LogHistory::lineInserted, this,
                [&](int index, const QString& entry) { mirror.insert(index, entry); });
        connect(&history, &zembrak::LogHistory::lineChanged, this,
                [&](int index, const QString& entry) { mirror[index] = entry; });
        connect(&history, &zembrak::LogHistory::lineRemoved, this, [&](int index) { mirror.removeAt(index); });
        auto text = [&](int index) {
            const QString entry = history.line(index).entry;
            return entry.mid(entry.indexOf(QStringLiteral("] ")) + 2).chopped(3);
        };

        // The first hour: a line a minute, and an error that comes again and again.
        const QString outage = QStringLiteral("Error uploading a.jpg to Amazon S3: A connection failure occurred");
        for (int i = 0; i < 60; ++i) {
            log.writeToLogString(QStringLiteral("first %1").arg(i), false);
            log.writeToLogString(outage, true);
            clock = clock.addSecs(60);
        }
        QCOMPARE(history.lineCount(), 61);
        // Then a line a second, more than the history holds.
        const int later = zembrak::LogHistory::kMaxLines + 100;
        for (int i = 0; i < later; ++i) {
            log.writeToLogString(QStringLiteral("later %1").arg(i), i % 50 == 0);
            clock = clock.addSecs(1);
        }
        QCOMPARE(history.lineCount(), zembrak::LogHistory::kMaxLines);
        QCOMPARE(text(0), QStringLiteral("first 0"));
        QCOMPARE(text(1), QStringLiteral("%1 (60 times, last at ").arg(outage) + text(1).right(9));
        QCOMPARE(text(60), QStringLiteral("first 59"));
        // 61 lines of the first hour, the line of the dropped ones, the newest: "later 0" at 23:00:00 and on.
        const qint64 dropped = later - (zembrak::LogHistory::kMaxLines - 62);
        QCOMPARE(history.droppedCount(), dropped);
        const QDateTime firstDropped = QDateTime::fromString(QStringLiteral("2026-12-21T23:00:00"), Qt::ISODate);
        QCOMPARE(text(61), QStringLiteral("… %1 entries dropped between 23:00:00 and %2 …")
                               .arg(dropped)
                               .arg(firstDropped.addSecs(dropped - 1).toString(QStringLiteral("HH:mm:ss"))));
        QCOMPARE(text(62), QStringLiteral("later %1").arg(dropped));
        QCOMPARE(text(history.lineCount() - 1), QStringLiteral("later %1").arg(later - 1));
        QCOMPARE(history.line(history.lineCount() - 1).isErr, (later - 1) % 50 == 0);
        // Across midnight the times carry their dates.
        QCOMPARE(zembrak::LogHistory::DroppedLineText(1, firstDropped, firstDropped.addSecs(3600)),
                 QStringLiteral("… 1 entry dropped between 2026-12-21 23:00:00 and 2026-12-22 00:00:00 …"));

        // The first hour's error still folds into its line; one whose line was dropped gets a new one.
        log.writeToLogString(outage, true);
        QVERIFY(text(1).startsWith(outage + QStringLiteral(" (61 times")));
        log.writeToLogString(QStringLiteral("later 0"), true);
        QVERIFY2(text(history.lineCount() - 1).startsWith(QStringLiteral("later 0 (2 times, last at ")),
                 qPrintable(text(history.lineCount() - 1)));

        QStringList lines;
        for (int i = 0; i < history.lineCount(); ++i)
            lines << history.line(i).entry;
        QCOMPARE(mirror, lines);

        // Cleared, the next line begins a first hour again.
        history.clear();
        QCOMPARE(history.lineCount(), 0);
        QCOMPARE(folding.count(outage), 0);
        log.writeToLogString(QStringLiteral("after clearing"), false);
        QCOMPARE(history.lineCount(), 1);
        QCOMPARE(history.droppedCount(), 0);
    }

    // A flood in the first hour still leaves room for the newest lines.
    void logHistoryFloodInTheFirstHour() {
        QLoggingCategory::setFilterRules(QStringLiteral("zembrak.activity=false"));
        zembrak::ActivityLog log;
        zembrak::LogCoalescer folding(log);
        const QDateTime clock = QDateTime::fromString(QStringLiteral("2026-12-21T22:00:00"), Qt::ISODate);
        zembrak::LogHistory history(folding, [&clock] { return clock; });
        const int total = zembrak::LogHistory::kMaxLines + 10;
        for (int i = 0; i < total; ++i)
            log.writeToLogString(QStringLiteral("line %1").arg(i), false);
        QCOMPARE(history.lineCount(), zembrak::LogHistory::kMaxLines);
        const int first = zembrak::LogHistory::kMaxFirstLines;
        QVERIFY(history.line(first - 1).entry.contains(QStringLiteral("] line %1 ").arg(first - 1)));
        QVERIFY(history.line(first).entry.contains(
            QStringLiteral("] … 11 entries dropped between 22:00:00 and 22:00:00 …")));
        QVERIFY(history.line(first + 1).entry.contains(QStringLiteral("] line %1 ").arg(first + 11)));
        QVERIFY(history.line(history.lineCount() - 1).entry.contains(QStringLiteral("] line %1 ").arg(total - 1)));
    }

    // Only so many texts are remembered; the oldest are shown anew.
    void foldingIsBounded() {
        startApp();
        LogCoalescer& folding = app->engine().logCoalescer();
        for (int i = 0; i <= LogCoalescer::kMaxTexts; ++i)
            app->controls().writeToLogString(QStringLiteral("error %1").arg(i), true);
        QCOMPARE(folding.count(QStringLiteral("error 0")), 0);
        QCOMPARE(folding.count(QStringLiteral("error %1").arg(LogCoalescer::kMaxTexts)), 1);
    }
};

QTEST_GUILESS_MAIN(DashboardFiguresTest)
#include "DashboardFiguresTest.moc"
