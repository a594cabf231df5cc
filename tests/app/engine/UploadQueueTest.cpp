// The upload queue on the real engine, runner and upload client, without a window, with a stand-in upload tool that
// records its calls: order, skipped entries, what a success and a failure do to the file, one upload at a time.

#include "support/EngineRig.h"
#include "upload/MyFileInfo.h"
#include "upload/UploadFolderScan.h"

#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace apptest;
using testsupport::FileExists;
using testsupport::ReadFile;
using testsupport::WriteFile;
using zembrak::ComparisonResult;
using zembrak::MyFileInfo;

namespace {

QDateTime At(const char* hhmm) {
    return QDateTime::fromString(QStringLiteral("2010-01-22T%1:00Z").arg(hhmm), Qt::ISODate);
}

// Writes a file with the given modification time.
void WriteFileAt(const std::string& path, const std::string& content, const QDateTime& when) {
    WriteFile(path, content);
    const timespec times[2] = {{when.toSecsSinceEpoch(), 0}, {when.toSecsSinceEpoch(), 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

} // namespace

class UploadQueueTest : public QObject {
    Q_OBJECT

    std::unique_ptr<EngineRig> app;
    std::unique_ptr<ScriptTool> tool;
    std::string uploadDir;

    // A started app with valid upload settings, the stand-in tool and the upload switch on.
    void startApp(const QString& remotePath = QStringLiteral("/pics"), bool deleteAfter = false) {
        app = std::make_unique<EngineRig>();
        tool = std::make_unique<ScriptTool>(app->dir / "tool", "bucket_courier", UploadToolBody());
        uploadDir = app->savePath("zembrak_upload");
        mkdir(uploadDir.c_str(), 0700);
        app->presetUpload(remotePath, deleteAfter);
        const QString toolPath = tool->path();
        app->makeUploadClient = [toolPath] { return UploadClientFor(toolPath); };
        app->start();
        app->switchUploadOn();
    }
    // One tick, then wait until the queue is idle again (no tool call outstanding and the label cleared).
    void tickAndSettle(size_t expectedCalls) {
        app->controls().onUploadTimer(nullptr);
        QVERIFY(WaitFor([&] { return tool->calls().size() >= expectedCalls && app->uploadLabelText().isEmpty(); }));
        QTest::qWait(50); // any immediate tick the result asked for runs now
    }
    QStringList uploadedNames() const {
        QStringList names;
        for (size_t i = 0; i < tool->calls().size(); ++i)
            names << QFileInfo(tool->argAfter(i, QStringLiteral("--local-path"))).fileName();
        return names;
    }

private slots:
    void cleanup() {
        app.reset();
        tool.reset();
    }

    void compareTo_data() {
        QTest::addColumn<QDateTime>("dateA");
        QTest::addColumn<QString>("pathA");
        QTest::addColumn<QDateTime>("dateB");
        QTest::addColumn<QString>("pathB");
        QTest::addColumn<int>("expected");
        QTest::newRow("earlier date first") << At("09:00") << "/u/z" << At("10:00") << "/u/a" << -1;
        QTest::newRow("later date last") << At("10:00") << "/u/a" << At("09:00") << "/u/z" << 1;
        QTest::newRow("equal dates: by path") << At("09:00") << "/u/pic_1.jpg" << At("09:00") << "/u/thum_1.jpg" << -1;
        QTest::newRow("paths are case-sensitive") << At("09:00") << "/u/B" << At("09:00") << "/u/a" << -1;
        QTest::newRow("same date and path") << At("09:00") << "/u/a" << At("09:00") << "/u/a" << 0;
    }
    void compareTo() {
        QFETCH(QDateTime, dateA);
        QFETCH(QString, pathA);
        QFETCH(QDateTime, dateB);
        QFETCH(QString, pathB);
        QFETCH(int, expected);
        QCOMPARE(int(MyFileInfo(pathA, dateA).compareTo(MyFileInfo(pathB, dateB))), expected);
        QCOMPARE(int(MyFileInfo(pathB, dateB).compareTo(MyFileInfo(pathA, dateA))), -expected);
    }

    // 10:00, 09:00 and 09:00 go out as the two 09:00 files by path, then the 10:00 one; a picture and its
    // thumbnail of equal date go picture first. Each success starts the next upload without a timer tick.
    void uploadsOldestFirstThenByPath() {
        startApp();
        WriteFileAt(uploadDir + "/a_late.jpg", "1", At("10:00"));
        WriteFileAt(uploadDir + "/thum_x.jpg", "2", At("09:00"));
        WriteFileAt(uploadDir + "/pic_x.jpg", "3", At("09:00"));
        app->controls().onUploadTimer(nullptr);
        QVERIFY(WaitFor([&] { return tool->calls().size() == 3 && app->uploadLabelText().isEmpty(); }));
        QCOMPARE(uploadedNames(), QStringList({"pic_x.jpg", "thum_x.jpg", "a_late.jpg"}));
    }

    // The files of a RAW+JPEG press (the same name but the extension) go one after the other where the oldest of
    // them stands, whatever came between them by date; a press of one file, and the thumbnails, by date as ever.
    void pressesGoTogether() {
        startApp();
        WriteFileAt(uploadDir + "/pic_A.jpg", "1", At("09:00"));
        WriteFileAt(uploadDir + "/thum_A.jpg", "2", At("09:00"));
        WriteFileAt(uploadDir + "/pic_C.jpg", "3", At("09:01"));
        WriteFileAt(uploadDir + "/pic_B.dng", "4", At("09:02"));
        WriteFileAt(uploadDir + "/thum_B.jpg", "5", At("09:02"));
        WriteFileAt(uploadDir + "/pic_A.dng", "6", At("09:03"));
        app->controls().onUploadTimer(nullptr);
        QVERIFY(WaitFor([&] { return tool->calls().size() == 6 && app->uploadLabelText().isEmpty(); }));
        QCOMPARE(uploadedNames(),
                 QStringList({"pic_A.jpg", "pic_A.dng", "thum_A.jpg", "pic_C.jpg", "pic_B.dng", "thum_B.jpg"}));
    }

    // While the camera tool still writes a file of a press, the press's files already there wait for it, and
    // those behind them too; the picture being written itself is no reason to wait.
    void pressWaitsForTheFileBeingWritten() {
        startApp();
        QStringList beingWritten{QString::fromStdString(uploadDir + "/pic_A.dng")};
        app->engine().queue().setPathsBeingWritten([&] { return beingWritten; });
        WriteFileAt(uploadDir + "/pic_A.jpg", "1", At("09:00"));
        WriteFileAt(uploadDir + "/pic_B.jpg", "2", At("09:01"));
        app->controls().onUploadTimer(nullptr);
        QVERIFY(WaitFor([&] { return !app->engine().queue().isScanInProgress(); }));
        QVERIFY(!app->engine().queue().isUploadInProgress());
        QCOMPARE(uploadedNames(), QStringList());
        beingWritten = QStringList{QString::fromStdString(uploadDir + "/pic_C.jpg")};
        WriteFileAt(uploadDir + "/pic_A.dng", "3", At("09:02"));
        WriteFileAt(uploadDir + "/pic_C.jpg", "4", At("09:03"));
        app->controls().onUploadTimer(nullptr);
        QVERIFY(WaitFor([&] { return tool->calls().size() == 4 && app->uploadLabelText().isEmpty(); }));
        QCOMPARE(uploadedNames(), QStringList({"pic_A.jpg", "pic_A.dng", "pic_B.jpg", "pic_C.jpg"}));
    }

    // Names with a leading "." or "-", folders and symbolic links are never offered.
    void skipsHiddenDashedFoldersAndLinks() {
        startApp();
        WriteFile(uploadDir + "/.partial.jpg", "x");
        WriteFile(uploadDir + "/-odd.jpg", "x");
        mkdir((uploadDir + "/folder.jpg").c_str(), 0700);
        WriteFile(app->dir / "outside.jpg", "x");
        QVERIFY(symlink((app->dir / "outside.jpg").c_str(), (uploadDir + "/link.jpg").c_str()) == 0);
        WriteFile(uploadDir + "/pic.jpg", "x");
        tickAndSettle(1);
        QCOMPARE(uploadedNames(), QStringList({"pic.jpg"}));
        QVERIFY(FileExists(app->dir / "outside.jpg"));
    }

    // The tool gets the bucket, the object key (remote folder, one "/", file name), the access and the keys, and
    // never the secret on its command line.
    void requestCarriesTheSettings_data() {
        QTest::addColumn<QString>("remotePath");
        QTest::addColumn<QString>("key");
        QTest::newRow("folder") << "/pics"
                                << "/pics/pic.jpg";
        QTest::newRow("folder ending in /") << "/pics/"
                                            << "/pics/pic.jpg";
        QTest::newRow("root") << "/"
                              << "/pic.jpg";
        QTest::newRow("empty") << ""
                               << "pic.jpg";
    }
    void requestCarriesTheSettings() {
        QFETCH(QString, remotePath);
        QFETCH(QString, key);
        startApp(remotePath);
        WriteFile(uploadDir + "/pic.jpg", "x");
        tickAndSettle(1);
        QCOMPARE(tool->argAfter(0, "--remote-path"), key);
        QCOMPARE(tool->argAfter(0, "--remote-bucket-name"), QStringLiteral("zembrak-test"));
        QCOMPARE(tool->argAfter(0, "--remote-access-control"), QStringLiteral("private"));
        QCOMPARE(tool->argAfter(0, "--shared-key"), QStringLiteral("AKIDTEST"));
        QCOMPARE(tool->argAfter(0, "--local-path"), QString::fromStdString(uploadDir + "/pic.jpg"));
        QVERIFY(!tool->calls()[0].join(' ').contains(QStringLiteral("secret/key+test")));
        QVERIFY(!tool->calls()[0].contains(QStringLiteral("--delete-after-upload")));
    }

    // A success moves the file into the save folder and logs both steps; a file of that name there is never
    // replaced: the moved one takes the next free counter, and the log says so.
    void successMovesIntoSaveFolderNeverReplacing() {
        startApp();
        WriteFile(app->savePath("pic.jpg"), "old picture");
        WriteFile(app->savePath("pic-1.jpg"), "older picture");
        WriteFile(uploadDir + "/pic.jpg", "new picture");
        tickAndSettle(1);
        QCOMPARE(ReadFile(app->savePath("pic.jpg")), std::string("old picture"));
        QCOMPARE(ReadFile(app->savePath("pic-1.jpg")), std::string("older picture"));
        QCOMPARE(ReadFile(app->savePath("pic-2.jpg")), std::string("new picture"));
        QVERIFY(!FileExists(uploadDir + "/pic.jpg"));
        const QStringList log = app->logEntries();
        QVERIFY2(log.contains("Uploaded pic.jpg to Amazon S3"), qPrintable(app->logText()));
        QVERIFY(log.contains("Stored pic.jpg after Amazon S3 upload"));
        QVERIFY(log.contains("pic.jpg is taken in the save folder: stored as pic-2.jpg"));
        QVERIFY(log.indexOf("Uploaded pic.jpg to Amazon S3") < log.indexOf("Stored pic.jpg after Amazon S3 upload"));
    }

    // An upload folder that is not a real folder of its own on the save folder's file system: switching on says
    // why, once, and the switch goes back off; nothing is uploaded, and the files stay where they are. A switch
    // that was on already goes off at the next pass, with the same line. Links are told by what they are, not by
    // their names.
    void unusableUploadFolderKeepsUploadingOff_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("why");
        QTest::newRow("a link to the save folder") << "save"
                                                   << "is a symbolic link";
        QTest::newRow("a link to a folder of another file system") << "shm"
                                                                   << "is a symbolic link";
        QTest::newRow("a link to a folder inside the save folder") << "inside"
                                                                   << "is a symbolic link";
        QTest::newRow("a file") << "file"
                                << "is not a directory";
    }
    void unusableUploadFolderKeepsUploadingOff() {
        QFETCH(QString, kind);
        QFETCH(QString, why);
        app = std::make_unique<EngineRig>();
        tool = std::make_unique<ScriptTool>(app->dir / "tool", "bucket_courier", UploadToolBody());
        uploadDir = app->savePath("zembrak_upload");
        std::string elsewhere;
        if (kind == "save") {
            QVERIFY(symlink(app->savePath().c_str(), uploadDir.c_str()) == 0);
        } else if (kind == "shm") {
            char pattern[] = "/dev/shm/zembrak-upload-XXXXXX";
            if (!mkdtemp(pattern))
                QSKIP("no folder to be had on /dev/shm");
            elsewhere = pattern;
            QVERIFY(symlink(elsewhere.c_str(), uploadDir.c_str()) == 0);
        } else if (kind == "inside") {
            elsewhere = app->savePath("real");
            QVERIFY(mkdir(elsewhere.c_str(), 0700) == 0);
            QVERIFY(symlink(elsewhere.c_str(), uploadDir.c_str()) == 0);
        } else {
            WriteFile(uploadDir, "not a folder");
        }
        const auto removeElsewhere = qScopeGuard([&] {
            if (elsewhere.rfind("/dev/shm/", 0) == 0)
                QDir(QString::fromStdString(elsewhere)).removeRecursively();
        });
        if (!elsewhere.empty())
            WriteFile(elsewhere + "/pic.jpg", "waiting");
        WriteFile(app->savePath("stored.jpg"), "stored");
        app->presetUpload();
        app->makeUploadClient = [path = tool->path()] { return UploadClientFor(path); };
        app->start();
        const QString said =
            QStringLiteral("Error: %1 %2: uploading stays off.").arg(QString::fromStdString(uploadDir), why);

        app->switchUploadOn();
        QVERIFY(!app->uploadSwitch().isChecked());
        QVERIFY(app->alerts.asked.empty());
        QCOMPARE(app->logEntries(), QStringList{said});

        // On already (as the window may start), the next pass finds out.
        app->uploadSwitch().setChecked(true);
        app->controls().onUploadTimer(nullptr);
        QVERIFY(!app->uploadSwitch().isChecked());
        QCOMPARE(app->logEntries(), QStringList({said, said}));
        app->controls().onUploadTimer(nullptr);
        QCOMPARE(app->countInLog(QStringLiteral("uploading stays off")), 2);

        QVERIFY(tool->calls().empty());
        QCOMPARE(ReadFile(app->savePath("stored.jpg")), std::string("stored"));
        if (!elsewhere.empty())
            QCOMPARE(ReadFile(elsewhere + "/pic.jpg"), std::string("waiting"));
        QCOMPARE(testsupport::FolderEntries(app->savePath()).size(), size_t(kind == "inside" ? 3 : 2));
    }

    // What decides is the entries' device and inode, never their names: the save folder under another spelling is
    // the save folder itself, and a folder elsewhere is on another file system. A folder of its own, or nothing
    // yet, serves.
    void uploadFolderIsJudgedByIdentity_data() {
        QTest::addColumn<QString>("uploadFolder"); // "SAVE" stands for the save folder
        QTest::addColumn<QString>("why");
        QTest::newRow("a folder of its own") << "SAVE/zembrak_upload"
                                             << "";
        QTest::newRow("nothing there yet") << "SAVE/none"
                                           << "";
        QTest::newRow("the save folder by another name") << "SAVE/zembrak_upload/.."
                                                         << "is the save folder itself";
        QTest::newRow("a folder of another file system") << "/dev/shm"
                                                         << "is on another file system than the save folder";
    }
    void uploadFolderIsJudgedByIdentity() {
        QFETCH(QString, uploadFolder);
        QFETCH(QString, why);
        testsupport::TempDir dir{"zembrak-identity"};
        const std::string save = dir / "save";
        QVERIFY(mkdir(save.c_str(), 0700) == 0);
        QVERIFY(mkdir((save + "/zembrak_upload").c_str(), 0700) == 0);
        struct stat saveSt {
        }, shmSt{};
        if (uploadFolder.startsWith("/dev/shm") &&
            (stat("/dev/shm", &shmSt) != 0 || stat(save.c_str(), &saveSt) != 0 || shmSt.st_dev == saveSt.st_dev))
            QSKIP("no second file system at /dev/shm");
        uploadFolder.replace(QStringLiteral("SAVE"), QString::fromStdString(save));
        QCOMPARE(zembrak::UploadFolderProblem(QString::fromStdString(save), uploadFolder), why);
    }

    // Links in the upload folder are never uploaded, whatever they point at: a hard link to a picture in the save
    // folder (it would go out with the upload's access) and a symbolic link. Each is said once, however many
    // passes find it; the file beside them, and those after, go.
    void linksAreSaidOnceAndNotUploaded() {
        startApp();
        WriteFile(app->savePath("private.jpg"), "private");
        QVERIFY(link(app->savePath("private.jpg").c_str(), (uploadDir + "/hard.jpg").c_str()) == 0);
        QVERIFY(symlink(app->savePath("private.jpg").c_str(), (uploadDir + "/soft.jpg").c_str()) == 0);
        for (int pass = 0; pass < 3; ++pass) {
            WriteFile(uploadDir + "/pic_" + std::to_string(pass) + ".jpg", "x");
            tickAndSettle(size_t(pass) + 1);
        }
        QCOMPARE(uploadedNames(), QStringList({"pic_0.jpg", "pic_1.jpg", "pic_2.jpg"}));
        QStringList linksSaid = app->logEntries().filter(QStringLiteral("it is not uploaded"));
        linksSaid.sort();
        QCOMPARE(linksSaid,
                 QStringList({"Upload to Amazon S3:  hard.jpg has other names (a hard link): it is not uploaded",
                              "Upload to Amazon S3:  soft.jpg is a symbolic link: it is not uploaded"}));
        QCOMPARE(ReadFile(uploadDir + "/hard.jpg"), std::string("private"));
        QVERIFY(FileExists(uploadDir + "/soft.jpg"));
        QCOMPARE(ReadFile(app->savePath("private.jpg")), std::string("private"));
    }

    // A move that cannot be made (the save folder cannot be written): the file stays in the upload folder and the
    // log says so.
    void moveFailureKeepsFile() {
        if (geteuid() == 0)
            QSKIP("root writes into any folder");
        startApp();
        app->controls().uploadTimer()->startRepeating(3600); // only the test's ticks
        WriteFile(uploadDir + "/pic.jpg", "x");
        chmod(app->savePath().c_str(), 0500);
        const auto restore = qScopeGuard([&] { chmod(app->savePath().c_str(), 0700); });
        tickAndSettle(1);
        QTest::qWait(100);
        const QStringList log = app->logEntries();
        QCOMPARE(log, QStringList({"Uploaded pic.jpg to Amazon S3", "Error storing pic.jpg after Amazon S3 upload"}));
        // Not sent again at once: the next try waits for the upload timer's pass.
        QCOMPARE(tool->calls().size(), size_t(1));
        app->controls().uploadTimer()->trigger();
        QVERIFY(WaitFor([&] { return tool->calls().size() == 2 && app->uploadLabelText().isEmpty(); }));
        QVERIFY(FileExists(uploadDir + "/pic.jpg"));
        QCOMPARE(ReadFile(app->savePath("pic.jpg/inside")), std::string("y"));
    }

    // With delete-after-upload the tool removes the file and the queue moves nothing.
    void deleteAfterUploadLeavesItToTheTool() {
        startApp(QStringLiteral("/pics"), true);
        WriteFile(uploadDir + "/pic.jpg", "x");
        tickAndSettle(1);
        QVERIFY(tool->calls()[0].contains(QStringLiteral("--delete-after-upload")));
        QVERIFY(!FileExists(uploadDir + "/pic.jpg"));
        QVERIFY(!FileExists(app->savePath("pic.jpg")));
        const QStringList log = app->logEntries();
        QVERIFY(log.contains("Uploaded pic.jpg to Amazon S3"));
        QVERIFY(!log.join('\n').contains(QStringLiteral("Stored")));
    }

    // A failure logs the tool's text, keeps the file, asks for no immediate tick, and the file is tried again
    // at the next pass, before a newer one.
    void failureRetriedAtTheNextPass() {
        startApp();
        // Only the test's ticks: the upload timer's own an hour away, however slow the machine.
        app->controls().uploadTimer()->startRepeating(3600);
        WriteFileAt(uploadDir + "/pic_old.jpg", "x", At("09:00"));
        tool->set("exit_code", "255");
        tool->set("stderr", "A connection failure occurred");
        tickAndSettle(1);
        QTest::qWait(100);
        QCOMPARE(tool->calls().size(), size_t(1)); // no tick of its own after a failure
        QVERIFY2(app->logEntries().contains("Error uploading pic_old.jpg to Amazon S3: A connection failure occurred"),
                 qPrintable(app->logText()));
        QVERIFY(FileExists(uploadDir + "/pic_old.jpg"));

        tool->clear("exit_code");
        tool->clear("stderr");
        WriteFileAt(uploadDir + "/pic_new.jpg", "x", At("10:00"));
        app->controls().onUploadTimer(nullptr);
        QVERIFY(WaitFor([&] { return tool->calls().size() == 3 && app->uploadLabelText().isEmpty(); }));
        QCOMPARE(uploadedNames(), QStringList({"pic_old.jpg", "pic_old.jpg", "pic_new.jpg"}));
        QVERIFY(FileExists(app->savePath("pic_old.jpg")));
    }

    // A tool that cannot be started: logged, and the file stays first in line: the next tick offers it again,
    // before any newer file.
    void startFailureLoggedFileStays() {
        app = std::make_unique<EngineRig>();
        app->presetUpload();
        uploadDir = app->savePath("zembrak_upload");
        mkdir(uploadDir.c_str(), 0700);
        WriteFile(uploadDir + "/pic.jpg", "x");
        WriteFile(uploadDir + "/pic_newer.jpg", "y");
        const struct timespec older[2] = {{1000, 0}, {1000, 0}};
        utimensat(AT_FDCWD, (uploadDir + "/pic.jpg").c_str(), older, 0);
        const QString missing = QString::fromStdString(app->dir / "no_such_tool");
        app->makeUploadClient = [missing] { return UploadClientFor(missing); };
        app->start();
        app->switchUploadOn();
        const QString unable = QStringLiteral("Unable to upload to Amazon S3:  Error starting upload process.");
        app->controls().onUploadTimer(nullptr);
        QVERIFY(WaitFor([&] { return app->logEntries().count(unable) == 1; })); // once the scan is back
        app->controls().onUploadTimer(nullptr); // the file is still first in line: tried again at once
        QCOMPARE(app->logEntries().count(unable), 2);
        QVERIFY(FileExists(uploadDir + "/pic.jpg"));
        QVERIFY(app->uploadLabelText().isEmpty());
        // The tool is back: the oldest file goes first.
        tool = std::make_unique<ScriptTool>(app->dir / "tool", "bucket_courier", UploadToolBody());
        app->dropEngine();
        app->makeUploadClient = [path = tool->path()] { return UploadClientFor(path); };
        app->start();
        app->switchUploadOn();
        app->controls().onUploadTimer(nullptr);
        QVERIFY(WaitFor([&] { return tool->calls().size() >= 1; }));
        QCOMPARE(tool->argAfter(0, "--local-path"), QString::fromStdString(uploadDir + "/pic.jpg"));
    }

    // A file that goes before its turn is logged and dropped; the queue goes on with the next one.
    void vanishedFileLoggedAndDropped() {
        startApp();
        WriteFileAt(uploadDir + "/a.jpg", "x", At("09:00"));
        WriteFileAt(uploadDir + "/b.jpg", "x", At("09:01"));
        WriteFileAt(uploadDir + "/c.jpg", "x", At("09:02"));
        tool->set("hold", "");
        app->controls().onUploadTimer(nullptr);
        QVERIFY(WaitFor([&] { return tool->calls().size() == 1; }));
        unlink((uploadDir + "/b.jpg").c_str());
        tool->clear("hold");
        QVERIFY(WaitFor([&] { return tool->calls().size() == 2 && app->uploadLabelText().isEmpty(); }));
        QCOMPARE(uploadedNames(), QStringList({"a.jpg", "c.jpg"}));
        QVERIFY2(app->logEntries().contains("Upload to Amazon S3:  error getting file attributes for b.jpg"),
                 qPrintable(app->logText()));
    }

    // A name taken in the bucket by another file: the file and its partner (the picture or the thumbnail of the
    // same counter, while it waits) take the next counter free here, in the save folder, and, as the next upload
    // tells, in the bucket, logged once for each new name; nothing in the bucket is replaced. X stands for the
    // date part of the names.
    void takenInTheBucketTakesTheNextCounter_data() {
        QTest::addColumn<QStringList>("waiting"); // in the upload folder, oldest first
        QTest::addColumn<QStringList>("inBucket");
        QTest::addColumn<QStringList>("inSaveFolder");
        QTest::addColumn<QStringList>("uploads"); // the file of each run of the tool
        QTest::addColumn<QStringList>("said");    // the log's lines about taken names
        const QStringList pair{"pic_X.jpg", "thum_X.jpg"};
        QTest::newRow("picture first: both take counter 1")
            << pair << pair << QStringList() << QStringList{"pic_X.jpg", "pic_X-1.jpg", "thum_X-1.jpg"}
            << QStringList{"pic_X.jpg is taken in the bucket: the picture is uploaded as pic_X-1.jpg AND thum_X-1.jpg"};
        QTest::newRow("thumbnail first: both take counter 1")
            << QStringList{"thum_X.jpg", "pic_X.jpg"} << pair << QStringList()
            << QStringList{"thum_X.jpg", "thum_X-1.jpg", "pic_X-1.jpg"}
            << QStringList{
                   "thum_X.jpg is taken in the bucket: the picture is uploaded as pic_X-1.jpg AND thum_X-1.jpg"};
        QTest::newRow("counter 1 taken in the bucket too: counter 2, not a counter on the counter")
            << pair << QStringList{"pic_X.jpg", "thum_X.jpg", "pic_X-1.jpg", "thum_X-1.jpg"} << QStringList()
            << QStringList{"pic_X.jpg", "pic_X-1.jpg", "pic_X-2.jpg", "thum_X-2.jpg"}
            << QStringList{"pic_X.jpg is taken in the bucket: the picture is uploaded as pic_X-1.jpg AND thum_X-1.jpg",
                           "pic_X-1.jpg is taken in the bucket: the picture is uploaded as pic_X-2.jpg AND "
                           "thum_X-2.jpg"};
        QTest::newRow("counter 1 taken in the save folder: counter 2")
            << pair << pair << QStringList{"thum_X-1.jpg"} << QStringList{"pic_X.jpg", "pic_X-2.jpg", "thum_X-2.jpg"}
            << QStringList{"pic_X.jpg is taken in the bucket: the picture is uploaded as pic_X-2.jpg AND thum_X-2.jpg"};
        QTest::newRow("thumbnail already gone: the picture alone")
            << QStringList{"pic_X.jpg"} << QStringList{"pic_X.jpg"} << QStringList()
            << QStringList{"pic_X.jpg", "pic_X-1.jpg"}
            << QStringList{"pic_X.jpg is taken in the bucket: it is uploaded as pic_X-1.jpg"};
        // A RAW+JPEG press: the RAW (the same name but the extension) keeps the counter of its JPEG and thumbnail.
        const QStringList press{"pic_X.jpg", "pic_X.dng", "thum_X.jpg"};
        QTest::newRow("RAW beside its JPEG: all three take counter 1")
            << press << QStringList{"pic_X.jpg"} << QStringList()
            << QStringList{"pic_X.jpg", "pic_X-1.jpg", "pic_X-1.dng", "thum_X-1.jpg"}
            << QStringList{"pic_X.jpg is taken in the bucket: the picture is uploaded as pic_X-1.jpg AND thum_X-1.jpg "
                           "AND pic_X-1.dng"};
        QTest::newRow("RAW's counter 1 taken in the save folder: counter 2 for all three")
            << press << QStringList{"pic_X.jpg"} << QStringList{"pic_X-1.dng"}
            << QStringList{"pic_X.jpg", "pic_X-2.jpg", "pic_X-2.dng", "thum_X-2.jpg"}
            << QStringList{"pic_X.jpg is taken in the bucket: the picture is uploaded as pic_X-2.jpg AND thum_X-2.jpg "
                           "AND pic_X-2.dng"};
        QTest::newRow("RAW alone: named as the picture, with its thumbnail")
            << QStringList{"pic_X.NEF", "thum_X.jpg"} << QStringList{"pic_X.NEF"} << QStringList()
            << QStringList{"pic_X.NEF", "pic_X-1.NEF", "thum_X-1.jpg"}
            << QStringList{"pic_X.NEF is taken in the bucket: the picture is uploaded as pic_X-1.NEF AND thum_X-1.jpg"};
        QTest::newRow("a name the patterns do not make goes alone")
            << QStringList{"notes.txt", "thum_X.jpg"} << QStringList{"notes.txt"} << QStringList()
            << QStringList{"notes.txt", "notes-1.txt", "thum_X.jpg"}
            << QStringList{"notes.txt is taken in the bucket: it is uploaded as notes-1.txt"};
    }
    void takenInTheBucketTakesTheNextCounter() {
        QFETCH(QStringList, waiting);
        QFETCH(QStringList, inBucket);
        QFETCH(QStringList, inSaveFolder);
        QFETCH(QStringList, uploads);
        QFETCH(QStringList, said);
        const QString date = QStringLiteral("2010-01-22_09-12-23");
        const auto named = [&](QStringList names) { return names.replaceInStrings(QStringLiteral("X"), date); };
        startApp();
        QString bucket;
        for (const QString& name : named(inBucket))
            bucket += QStringLiteral("/pics/") + name + QLatin1Char('\n');
        tool->set("bucket", bucket.toStdString());
        for (const QString& name : named(inSaveFolder))
            WriteFile(app->savePath() + "/" + name.toStdString(), "kept");
        int minute = 0;
        for (const QString& name : named(waiting))
            WriteFileAt(uploadDir + "/" + name.toStdString(), name.toStdString(),
                        At(qPrintable(QStringLiteral("09:%1").arg(minute++, 2, 10, QLatin1Char('0')))));
        app->controls().onUploadTimer(nullptr);
        QVERIFY2(
            WaitFor([&] { return testsupport::FolderEntries(uploadDir).empty() && app->uploadLabelText().isEmpty(); }),
            qPrintable(app->logText()));
        QCOMPARE(uploadedNames(), named(uploads));
        QVERIFY(tool->calls()[0].contains(QStringLiteral("--no-replace")));
        QStringList taken = app->logEntries().filter(QStringLiteral(" is taken in the bucket"));
        QCOMPARE(taken, named(said));
        // Every file stored once under the name of its last upload, with its own content; nothing replaced.
        for (const QString& name : named(inSaveFolder))
            QCOMPARE(ReadFile(app->savePath() + "/" + name.toStdString()), std::string("kept"));
        // The files stored are those of the last uploads, each holding the content of one file that waited.
        const QStringList last = named(uploads).mid(uploads.size() - waiting.size());
        QStringList contents;
        for (const QString& name : last)
            contents << QString::fromStdString(ReadFile(app->savePath() + "/" + name.toStdString()));
        contents.sort();
        QStringList originals = named(waiting);
        originals.sort();
        QCOMPARE(contents, originals);
    }

    // A camera clock that stands still, with the files deleted after their upload: every new picture comes with
    // the same names. The first finds the counters taken in the bucket one by one; every later one starts above
    // the highest counter known taken and costs one run of the tool for each of its two files, however many
    // counters the bucket holds.
    void takenNamesStayCheap() {
        startApp(QStringLiteral("/pics"), true);
        const QString date = QStringLiteral("2010-01-22_09-12-23");
        QString bucket;
        for (const char* word : {"pic", "thum"})
            for (int counter = 0; counter <= 3; ++counter)
                bucket += QStringLiteral("/pics/%1_%2%3.jpg\n")
                              .arg(QLatin1String(word), date, counter ? QStringLiteral("-%1").arg(counter) : QString());
        tool->set("bucket", bucket.toStdString());
        const auto onePicture = [&] {
            const size_t before = tool->calls().size();
            for (const char* word : {"pic", "thum"})
                WriteFile(uploadDir + "/" + word + "_" + date.toStdString() + ".jpg", "x");
            // The queue waits for its timer after a name found taken: the test ticks instead.
            if (!WaitFor([&] {
                    app->controls().onUploadTimer(nullptr);
                    return testsupport::FolderEntries(uploadDir).empty() && app->uploadLabelText().isEmpty();
                }))
                return size_t(0);
            return tool->calls().size() - before;
        };
        QCOMPARE(onePicture(), size_t(4 + 2)); // counters 0 to 3 taken, then 4 for both
        for (int picture = 5; picture <= 7; ++picture) {
            QCOMPARE(onePicture(), size_t(2));
            const QString counted = QStringLiteral("_%1-%2.jpg").arg(date).arg(picture);
            QCOMPARE(uploadedNames().mid(uploadedNames().size() - 2), QStringList({"pic" + counted, "thum" + counted}));
        }
        QCOMPARE(app->countInLog(QStringLiteral("pic_%1.jpg is taken in the bucket: the picture is uploaded as "
                                                "pic_%1-7.jpg AND thum_%1-7.jpg")
                                     .arg(date)),
                 1);
        QCOMPARE(app->countInLog(QStringLiteral("Error")), 0);
    }

    // Copies that a power cut gave back after their upload and delete, under the counter the queue had given them
    // (pic_X-1 and its thumbnail), wait behind a new picture of the same names. The new one finds counters taken up
    // to 2 and goes as 3; the copies, at a counter below the highest known taken that the bucket never said holds
    // another file, are asked about under their own names, count as stored there and are deleted: no second object.
    void copyGivenBackIsAskedAboutUnderItsOwnName() {
        startApp(QStringLiteral("/pics"), true);
        const QString date = QStringLiteral("2010-01-22_09-12-23");
        const auto named = [&](QStringList names) { return names.replaceInStrings(QStringLiteral("X"), date); };
        QString bucket, same;
        for (const QString& name : named({"pic_X.jpg", "thum_X.jpg", "pic_X-1.jpg", "thum_X-1.jpg", "pic_X-2.jpg"}))
            bucket += QStringLiteral("/pics/") + name + QLatin1Char('\n');
        for (const QString& name : named({"pic_X-1.jpg", "thum_X-1.jpg"}))
            same += QStringLiteral("/pics/") + name + QLatin1Char('\n');
        tool->set("bucket", bucket.toStdString());
        tool->set("same", same.toStdString());
        int minute = 0;
        for (const QString& name : named({"pic_X.jpg", "thum_X.jpg", "pic_X-1.jpg", "thum_X-1.jpg"}))
            WriteFileAt(uploadDir + "/" + name.toStdString(), "x",
                        At(qPrintable(QStringLiteral("09:%1").arg(minute++, 2, 10, QLatin1Char('0')))));
        // The queue waits for its timer after a name found taken: the test ticks instead.
        QVERIFY2(WaitFor([&] {
                     app->controls().onUploadTimer(nullptr);
                     return testsupport::FolderEntries(uploadDir).empty() && app->uploadLabelText().isEmpty();
                 }),
                 qPrintable(app->logText()));
        QCOMPARE(uploadedNames(),
                 named({"pic_X.jpg", "pic_X-2.jpg", "pic_X-3.jpg", "thum_X-3.jpg", "pic_X-1.jpg", "thum_X-1.jpg"}));
        QCOMPARE(app->logEntries().filter(QStringLiteral(" is taken in the bucket")).size(), 2);
        QCOMPARE(app->countInLog(QStringLiteral("_%1-4.jpg").arg(date)), 0);
    }

    // A service that does not speak S3 (one that answers 200 to everything): said once, the pass ends and no
    // upload starts until the wait is over, the wait doubling up to its longest; nothing is renamed or deleted. A
    // successful upload ends the wait, and so does switching uploading off and on.
    void serviceThatDoesNotSpeakS3BacksOff() {
        startApp(QStringLiteral("/pics"), true);
        zembrak::UploadQueue& queue = app->engine().queue();
        int64_t now = 1000;
        queue.setClock([&now] { return now; });
        const std::string refusal = "The server does not speak S3 (HTTP status 200 without an ETag): the file was "
                                    "not stored";
        tool->set("exit_code", "255");
        tool->set("stderr", refusal + "\n");
        WriteFileAt(uploadDir + "/a.jpg", "a", At("09:00"));
        WriteFileAt(uploadDir + "/b.jpg", "b", At("09:01"));
        const auto runsAfterTicks = [&] {
            for (int i = 0; i < 5; ++i) {
                app->controls().onUploadTimer(nullptr);
                app->controls().uploadTimer()->trigger();
            }
            // A run that a tick started is waited for; no tick started any if none is in flight now.
            if (!WaitFor([&] {
                    return !queue.isScanInProgress() && !queue.isUploadInProgress() && app->uploadLabelText().isEmpty();
                }))
                return size_t(0);
            return tool->calls().size();
        };
        const QString said = QStringLiteral("Error uploading a.jpg to Amazon S3: ") + QString::fromStdString(refusal);

        QCOMPARE(runsAfterTicks(), size_t(1));
        QCOMPARE(queue.backOffMs(), int64_t(4000));
        QCOMPARE(runsAfterTicks(), size_t(1));
        now += 3999;
        QCOMPARE(runsAfterTicks(), size_t(1));
        // Each wait over, one more run, and a wait twice as long, up to the longest.
        int64_t wait = 4000;
        for (size_t runs = 2; runs <= 10; ++runs) {
            now += wait;
            QCOMPARE(runsAfterTicks(), runs);
            wait = std::min(2 * wait, zembrak::UploadQueue::kLongestBackOffMs);
            QCOMPARE(queue.backOffMs(), wait);
        }
        QCOMPARE(wait, zembrak::UploadQueue::kLongestBackOffMs);
        QCOMPARE(app->logEntries(), QStringList{said});
        QCOMPARE(testsupport::FolderEntries(uploadDir), (std::set<std::string>{"a.jpg", "b.jpg"}));
        QCOMPARE(uploadedNames(), QStringList(10, QStringLiteral("a.jpg")));

        // Switched off and on: the service gets a fresh chance at once, and a refusal is said again.
        app->switchUpload(false);
        app->switchUploadOn();
        QCOMPARE(queue.backOffMs(), int64_t(0));
        QCOMPARE(runsAfterTicks(), size_t(11));
        QCOMPARE(queue.backOffMs(), int64_t(4000));
        QCOMPARE(app->logEntries(), QStringList({said, said}));

        // The service speaks S3 again: the first upload after the wait ends it, and the rest go at once.
        tool->clear("exit_code");
        tool->clear("stderr");
        now += 4000;
        app->controls().onUploadTimer(nullptr);
        QVERIFY(WaitFor([&] { return testsupport::FolderEntries(uploadDir).empty() && !queue.isUploadInProgress(); }));
        QCOMPARE(uploadedNames().mid(11), QStringList({"a.jpg", "b.jpg"}));
        QCOMPARE(queue.backOffMs(), int64_t(0));
    }

    // While an upload runs, ticks start nothing; the label names the file until the result is in.
    void oneUploadAtATime() {
        startApp();
        WriteFile(uploadDir + "/a.jpg", "x");
        WriteFile(uploadDir + "/b.jpg", "x");
        tool->set("hold", "");
        app->controls().onUploadTimer(nullptr);
        QVERIFY(WaitFor([&] { return tool->calls().size() == 1; }));
        QCOMPARE(app->uploadLabelText(), QStringLiteral("a.jpg"));
        for (int i = 0; i < 5; ++i) {
            app->controls().onUploadTimer(nullptr);
            app->controls().uploadTimer()->trigger();
        }
        QTest::qWait(100);
        QCOMPARE(tool->calls().size(), size_t(1));
        tool->clear("hold");
        QVERIFY(WaitFor([&] { return tool->calls().size() == 2 && app->uploadLabelText().isEmpty(); }));
    }

    // A tick that finds the queue empty scans the folder on the queue's own thread and returns at once; ticks
    // meanwhile do nothing. The pass's first upload, the oldest file, starts when the scan is back, and the next
    // ones go on from what it found.
    void passStartsWhenTheScanIsBack() {
        startApp(QStringLiteral("/pics"), true); // the tool deletes each file: the scan is the only thread here
        // Dates scattered over the names, so that neither the listing's order nor the names' give the oldest.
        constexpr int kFiles = 300;
        std::vector<std::pair<QDateTime, QString>> byDate;
        for (int i = 0; i < kFiles; ++i) {
            const QString name = QStringLiteral("pic_%1.jpg").arg(i, 3, 10, QLatin1Char('0'));
            const QDateTime when = At("09:00").addSecs((i * 7919 + 123) % kFiles);
            WriteFileAt(uploadDir + "/" + name.toStdString(), "x", when);
            byDate.emplace_back(when, name);
        }
        std::sort(byDate.begin(), byDate.end());
        QSignalSpy started(&app->engine().queue(), &zembrak::UploadQueue::uploadStarted);
        tool->set("hold", "");
        app->controls().onUploadTimer(nullptr);
        QVERIFY(app->engine().queue().isScanInProgress());
        QCOMPARE(started.count(), 0);
        app->controls().onUploadTimer(nullptr);
        QVERIFY(WaitFor([&] { return started.count() >= 1; }));
        QCOMPARE(started.count(), 1);
        QCOMPARE(started.at(0).at(0).toString(), byDate[0].second);
        QVERIFY(!app->engine().queue().isScanInProgress());
        QVERIFY(WaitFor([&] { return tool->calls().size() == 1; }));
        QCOMPARE(uploadedNames(), QStringList({byDate[0].second}));
        // The next files go from the queue, oldest first, as soon as each one before is done; switched off, the
        // pass ends after the upload in flight.
        tool->clear("hold");
        QVERIFY(WaitFor([&] { return tool->calls().size() >= 3; }));
        app->switchUpload(false);
        QVERIFY(WaitFor([&] { return app->uploadLabelText().isEmpty(); }));
        QStringList oldestFirst;
        for (size_t i = 0; i < tool->calls().size(); ++i)
            oldestFirst << byDate[i].second;
        QCOMPARE(uploadedNames(), oldestFirst);
    }

    // Uploading switched off while a scan runs: its result is dropped and nothing starts; switched on again, the
    // next tick scans afresh and the file goes.
    void switchOffWhileScanningStartsNothing() {
        startApp(QStringLiteral("/pics"), true);
        for (int i = 0; i < 50; ++i)
            WriteFile(uploadDir + "/pic_" + std::to_string(i) + ".jpg", "x");
        QSignalSpy started(&app->engine().queue(), &zembrak::UploadQueue::uploadStarted);
        app->controls().onUploadTimer(nullptr);
        QVERIFY(app->engine().queue().isScanInProgress());
        app->switchUpload(false);
        QVERIFY(WaitFor([&] { return !app->engine().queue().isScanInProgress(); }));
        app->controls().onUploadTimer(nullptr);
        QCOMPARE(started.count(), 0);
        QVERIFY(tool->calls().empty());
        QVERIFY(app->uploadLabelText().isEmpty());

        tool->set("hold", "");
        app->switchUploadOn();
        app->controls().onUploadTimer(nullptr);
        QVERIFY(WaitFor([&] { return tool->calls().size() == 1; }));
        QCOMPARE(started.count(), 1);
        app->uploadSwitch().setChecked(false);
        tool->clear("hold");
        QVERIFY(WaitFor([&] { return app->uploadLabelText().isEmpty(); }));
    }

    // The folder is listed at once while the last scan since uploading was switched on found few files (the
    // picture just saved then starts its upload without a thread's round trip); on the queue's thread after a
    // scan that found many, and again after uploading was switched off and on.
    void smallFolderIsListedAtOnce() {
        startApp(QStringLiteral("/pics"), true);
        zembrak::UploadQueue& queue = app->engine().queue();
        // Only the test's ticks and those the queue asks for itself.
        queue.uploadTimer()->stop();
        QSignalSpy started(&queue, &zembrak::UploadQueue::uploadStarted);
        const QDir folder(QString::fromStdString(uploadDir));
        int files = 0;
        const auto write = [&](int count) {
            for (int i = 0; i < count; ++i)
                WriteFile(uploadDir + "/pic_" + std::to_string(files++) + ".jpg", "x");
        };
        // The tool deletes each file it uploads.
        const auto idle = [&] {
            return folder.isEmpty() && !queue.isUploadInProgress() && !queue.isScanInProgress() &&
                   app->uploadLabelText().isEmpty();
        };
        const auto tickListsAtOnce = [&](bool atOnce) {
            const qsizetype before = started.count();
            app->controls().onUploadTimer(nullptr);
            QCOMPARE(queue.isScanInProgress(), !atOnce);
            QCOMPARE(started.count(), before + (atOnce ? 1 : 0));
        };

        write(2);
        tickListsAtOnce(false); // the first scan since uploading went on
        QVERIFY(WaitFor(idle));
        QCOMPARE(started.count(), 2);
        write(1);
        tickListsAtOnce(true);
        QVERIFY(WaitFor(idle));

        // A scan that finds 500 files. Only the first is uploaded: the others are taken away meanwhile, and the
        // queue goes through them, each gone, without another scan.
        tool->set("hold", "");
        write(500);
        tickListsAtOnce(true);
        QVERIFY(WaitFor([&] { return tool->calls().size() == 4; }));
        for (const QString& name : folder.entryList(QDir::Files))
            QVERIFY(QFile::remove(folder.filePath(name)));
        tool->clear("hold");
        QVERIFY(WaitFor(
            [&] { return app->logText().count(QStringLiteral("error getting file attributes")) == 499 && idle(); }));
        write(1);
        tickListsAtOnce(false);
        QVERIFY(WaitFor(idle));
        write(1);
        tickListsAtOnce(true);
        QVERIFY(WaitFor(idle));

        app->switchUpload(false);
        app->switchUploadOn();
        write(1);
        tickListsAtOnce(false);
        QVERIFY(WaitFor(idle));
        QCOMPARE(tool->calls().size(), size_t(7));
    }

    // The queue destroyed while its scan runs: the scan is cut short, its result reaches nothing, nothing starts.
    void destroyedWhileScanning() {
        startApp();
        for (int i = 0; i < 3000; ++i)
            WriteFile(uploadDir + "/pic_" + std::to_string(i) + ".jpg", "x");
        app->controls().onUploadTimer(nullptr);
        QVERIFY(app->engine().queue().isScanInProgress());
        app->dropEngine();
        // Whatever the scan posted before the queue went is handled (or dropped) now.
        QTest::qWait(0);
        QCoreApplication::processEvents();
        QVERIFY(tool->calls().empty());
        QCOMPARE(testsupport::FolderEntries(uploadDir).size(), size_t(3000));
    }

    // With the switch off nothing is scanned or started; switching on again goes on with what is waiting.
    void switchOffStopsNewStarts() {
        startApp();
        WriteFile(uploadDir + "/a.jpg", "x");
        app->switchUpload(false);
        app->controls().onUploadTimer(nullptr);
        QTest::qWait(100);
        QVERIFY(tool->calls().empty());
        QVERIFY(app->alerts.asked.empty()); // switching off never asks
        app->switchUploadOn();
        tickAndSettle(1);
        QCOMPARE(uploadedNames(), QStringList({"a.jpg"}));
    }

    // Switching on with invalid upload settings asks; Cancel switches off again, OK keeps it on. Nothing is
    // uploaded before the answer.
    void switchOnWithInvalidSettingsAsks_data() {
        QTest::addColumn<bool>("answer");
        QTest::newRow("Cancel") << false;
        QTest::newRow("OK") << true;
    }
    void switchOnWithInvalidSettingsAsks() {
        QFETCH(bool, answer);
        app = std::make_unique<EngineRig>(); // no bucket, no keys
        app->start();
        app->alerts.answers = {answer};
        // The upload ticks go on while the question is up; none of them starts on the settings in question.
        bool tickStartedWhileAsked = true;
        app->alerts.onAlert = [&] {
            zembrak::UploadQueue& queue = app->engine().queue();
            queue.onUploadTimer(nullptr);
            tickStartedWhileAsked = queue.isScanInProgress() || queue.isUploadInProgress() || queue.shouldUploadPic();
        };
        app->switchUploadOn();
        QVERIFY(!tickStartedWhileAsked);
        QCOMPARE(app->alerts.asked.size(), size_t(1));
        QCOMPARE(app->alerts.asked[0].okCancel, true);
        QCOMPARE(app->alerts.asked[0].title, QStringLiteral("Zembrak:  Confirm"));
        QCOMPARE(app->alerts.asked[0].message, QStringLiteral("There are errors in Amazon S3 Upload preferences"));
        QCOMPARE(app->alerts.asked[0].info,
                 QStringLiteral("Amazon S3 upload may fail unless the errors are corrected"));
        QCOMPARE(app->uploadSwitch().isChecked(), answer);
        QCOMPARE(app->controls().shouldUploadPic(), answer);
    }

    // The S3 service reaches the tool in its environment, as the secret key does, and only where it differs from
    // the tool's own defaults: with the stored defaults the tool's environment is the app's own. An address in
    // the app's environment (BUCKET_COURIER_ENDPOINT set when it was started) wins over the stored one.
    void toolEnvironmentCarriesTheService_data() {
        QTest::addColumn<QString>("endpoint"); // stored; null: never saved
        QTest::addColumn<QString>("region");
        QTest::addColumn<int>("pathStyle");       // -1: never saved
        QTest::addColumn<QString>("appEndpoint"); // BUCKET_COURIER_ENDPOINT of the app; null: unset
        QTest::addColumn<QStringList>("toolSees");
        const QString secret = QStringLiteral("BUCKET_COURIER_SECRET_KEY=secret/key+test");
        QTest::newRow("nothing saved: the app's environment and the key")
            << QString() << QString() << -1 << QString() << QStringList{secret};
        QTest::newRow("the defaults saved: the same") << "https://s3.amazonaws.com"
                                                      << "" << 0 << QString() << QStringList{secret};
        QTest::newRow("another service, a region, path-style")
            << "http://192.168.1.20:9000"
            << "eu-central-1" << 1 << QString()
            << QStringList{"BUCKET_COURIER_ADDRESSING=path", "BUCKET_COURIER_ENDPOINT=http://192.168.1.20:9000",
                           "BUCKET_COURIER_REGION=eu-central-1", secret};
        QTest::newRow("a region alone") << QString() << "us-west-2" << -1 << QString()
                                        << QStringList{"BUCKET_COURIER_REGION=us-west-2", secret};
        QTest::newRow("the app's BUCKET_COURIER_ENDPOINT wins")
            << "https://s3.eu-west-1.amazonaws.com"
            << "eu-west-1" << 0 << "http://s3.localhost:7480"
            << QStringList{"BUCKET_COURIER_ENDPOINT=http://s3.localhost:7480", "BUCKET_COURIER_REGION=eu-west-1",
                           secret};
        QTest::newRow("the app's BUCKET_COURIER_ENDPOINT with nothing saved")
            << QString() << QString() << -1 << "http://s3.localhost:7480"
            << QStringList{"BUCKET_COURIER_ENDPOINT=http://s3.localhost:7480", secret};
        QTest::newRow("an empty BUCKET_COURIER_ENDPOINT is no address")
            << "http://127.0.0.1:7480"
            << "" << 1 << ""
            << QStringList{"BUCKET_COURIER_ADDRESSING=path", "BUCKET_COURIER_ENDPOINT=http://127.0.0.1:7480", secret};
    }
    void toolEnvironmentCarriesTheService() {
        QFETCH(QString, endpoint);
        QFETCH(QString, region);
        QFETCH(int, pathStyle);
        QFETCH(QString, appEndpoint);
        QFETCH(QStringList, toolSees);
        namespace keys = zembrak::prefkeys;
        const QByteArray before = qgetenv("BUCKET_COURIER_ENDPOINT");
        const bool wasSet = qEnvironmentVariableIsSet("BUCKET_COURIER_ENDPOINT");
        if (appEndpoint.isNull())
            qunsetenv("BUCKET_COURIER_ENDPOINT");
        else
            qputenv("BUCKET_COURIER_ENDPOINT", appEndpoint.toUtf8());
        auto restore = qScopeGuard([&] {
            if (wasSet)
                qputenv("BUCKET_COURIER_ENDPOINT", before);
            else
                qunsetenv("BUCKET_COURIER_ENDPOINT");
        });

        app = std::make_unique<EngineRig>();
        tool =
            std::make_unique<ScriptTool>(app->dir / "tool", "bucket_courier",
                                         "env | grep '^BUCKET_COURIER_' | sort > \"$here/env\"\n" + UploadToolBody());
        uploadDir = app->savePath("zembrak_upload");
        mkdir(uploadDir.c_str(), 0700);
        app->presetUpload();
        if (!endpoint.isNull())
            app->preset(keys::kAmazonS3Endpoint, endpoint);
        if (!region.isNull())
            app->preset(keys::kAmazonS3Region, region);
        if (pathStyle >= 0)
            app->preset(keys::kAmazonS3PathStyle, pathStyle);
        const QString toolPath = tool->path();
        app->makeUploadClient = [toolPath] { return UploadClientFor(toolPath); };
        app->start();
        app->switchUploadOn();
        QVERIFY(app->alerts.asked.empty());
        WriteFile(uploadDir + "/pic.jpg", "x");
        tickAndSettle(1);
        QCOMPARE(QString::fromStdString(ReadFile(tool->file("env"))).split('\n', Qt::SkipEmptyParts), toolSees);

        // Saved preferences reach the next upload: the engine reads its settings value again.
        app->preset(keys::kAmazonS3Region, "ap-south-1");
        app->preset(keys::kAmazonS3PathStyle, 0);
        app->controls().updateUIFromPreferences();
        QCOMPARE(app->engine().settings().amazonS3Service.region, QStringLiteral("ap-south-1"));
        WriteFile(uploadDir + "/pic2.jpg", "x");
        tickAndSettle(2);
        QVERIFY(ReadFile(tool->file("env")).find("BUCKET_COURIER_REGION=ap-south-1\n") != std::string::npos);
        QVERIFY(ReadFile(tool->file("env")).find("BUCKET_COURIER_ADDRESSING") == std::string::npos);
    }
};

QTEST_GUILESS_MAIN(UploadQueueTest)
#include "UploadQueueTest.moc"
