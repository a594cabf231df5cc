// Drills with the camera: the faults that used to cost pictures, with the real camera tool on the simulated
// camera, through the real engine, without a window or a display. Each row is a fault, the line the user sees
// in the log, and the check that nothing was lost: every picture the camera took is on disk, whole and with its
// thumbnail, or still on the camera.

#include "support/RealToolsRig.h"

#include "capture/LeftoverPictures.h"

#include <QtTest>

using namespace apptest;
using testsupport::FileExists;
using testsupport::ReadFile;

namespace {

enum class Drill { DownloadFailsThenRestart, DeleteFails, DeleteFailsRecordNotMatching, GoneFromCamera, NoSaveFolder };

} // namespace

Q_DECLARE_METATYPE(Drill)

class PictureDrillsTest : public QObject {
    Q_OBJECT
private slots:
    void drills_data();
    void drills();
};

void PictureDrillsTest::drills_data() {
    QTest::addColumn<Drill>("drill");
    QTest::addColumn<QString>("seen"); // the log entry the user sees, as a pattern
    const QString keptOnCamera = QStringLiteral(
        R"(^Save pic \(.*/pic_\S+\.jpg\) failed: Error downloading image (\d+) The picture is kept on the camera and )"
        R"(will be fetched again\.$)");
    QTest::newRow("download fails: kept on the camera, fetched again after a restart")
        << Drill::DownloadFailsThenRestart << keptOnCamera;
    QTest::newRow("delete fails after a good download: saved, shown, the delete its own error, tried again later")
        << Drill::DeleteFails
        << R"(^Delete pic \(.*/pic_\S+\.jpg\) from camera Zembrak Simulated Camera failed: Error deleting image \d+ )"
           R"(Both files are saved; the picture stays on the camera, and its delete will be tried again\.$)";
    QTest::newRow("a saved picture the camera no longer lists as it was saved: never deleted")
        << Drill::DeleteFailsRecordNotMatching
        << R"(^Left-over pic (\d+) \(pic_\S+\) is no longer on camera Zembrak Simulated Camera; it leaves the list\.$)";
    QTest::newRow("a left-over picture deleted by hand: one line, out of the list")
        << Drill::GoneFromCamera
        << R"(^Left-over pic (\d+) \(pic_\S+\) is no longer on camera Zembrak Simulated Camera; it leaves the list\.$)";
    QTest::newRow("no save folder: no picture is taken")
        << Drill::NoSaveFolder << R"(^Take pic \(Zembrak Simulated Camera\) failed: Error determining save path$)";
}

// The entries of the log that match `pattern`.
static QStringList Matching(const RealToolsRig<EngineRig>& rig, const QString& pattern) {
    const QRegularExpression re(pattern);
    QStringList out;
    for (const QString& entry : rig.logEntries())
        if (re.match(entry).hasMatch())
            out << entry;
    return out;
}

void PictureDrillsTest::drills() {
    QFETCH(Drill, drill);
    QFETCH(QString, seen);
    const bool faultyDownload = drill == Drill::DownloadFailsThenRestart || drill == Drill::GoneFromCamera;
    const bool faultyDelete = drill == Drill::DeleteFails || drill == Drill::DeleteFailsRecordNotMatching;
    RealToolsRig<EngineRig> rig(DrillOptions(faultyDownload ? "faults = download-fails"
                                             : faultyDelete ? "faults = delete-fails"
                                                            : ""));
    rig.chooseCamera();
    if (drill == Drill::NoSaveFolder)
        QVERIFY(rmdir(rig.savePath().c_str()) == 0);
    rig.start();
    int shown = 0;
    QObject::connect(&rig.engine().cycle(), &zembrak::CaptureCycle::pictureSaved, &rig.engine().cycle(),
                     [&](const zembrak::MCDSLRCmdInfo&) { ++shown; });
    rig.pressStartStop();

    // The fault's first line, then STOP and nothing on its way any more.
    const QString first = drill == Drill::GoneFromCamera                 ? QString(R"(^Save pic \(.* failed: )")
                          : drill == Drill::DeleteFailsRecordNotMatching ? QString(R"(^Delete pic \(.* failed: )")
                                                                         : seen;
    QVERIFY2(WaitFor([&] { return !Matching(rig, first).isEmpty(); }, 60), qPrintable(rig.logText()));
    QVERIFY2(rig.stopAndSettle(), qPrintable(rig.logText()));
    const std::vector<zembrak::LeftoverPicture> leftovers = rig.engine().leftovers().pictures();

    switch (drill) {
    case Drill::DownloadFailsThenRestart: {
        // Nothing saved, every picture taken still on the camera and remembered, also in the file.
        QCOMPARE(rig.picturesOnDisk(), 0);
        QCOMPARE(rig.picturesOnCamera(), rig.takes);
        QCOMPARE(int(leftovers.size()), rig.takes);
        QCOMPARE(int(Matching(rig, seen).size()), rig.takes);
        QVERIFY(FileExists(rig.dir / "config/leftover-pictures.json"));
        // The camera behaves again and the app restarts: the list comes back from its file, and one left-over
        // picture is fetched after each save, with the naming of a fresh one, until none is left.
        rig.setCameraConfig(DrillCamera(""));
        rig.restart();
        QCOMPARE(int(rig.engine().leftovers().pictures().size()), rig.takes);
        rig.pressStartStop();
        QVERIFY2(WaitFor([&] { return rig.engine().leftovers().pictures().empty(); }, 120), qPrintable(rig.logText()));
        QVERIFY2(rig.stopAndSettle(), qPrintable(rig.logText()));
        QVERIFY(rig.countInLog(QStringLiteral("Fetching left-over pic ")) >= int(leftovers.size()));
        QCOMPARE(rig.picturesOnCamera(), 0);
        QCOMPARE(rig.picturesOnDisk(), rig.takes);
        QCOMPARE(ReadFile(rig.dir / "config/leftover-pictures.json"), std::string("[]\n"));
        break;
    }
    case Drill::DeleteFails: {
        // Every picture saved and shown, none reported as a failed save, and each still on the camera; those
        // whose delete is still to be tried again are remembered as saved.
        QVERIFY(rig.takes >= 1);
        QCOMPARE(rig.picturesOnDisk(), rig.takes);
        QCOMPARE(shown, rig.takes);
        QCOMPARE(rig.picturesOnCamera(), rig.takes);
        QCOMPARE(rig.countInLog(QStringLiteral("Save pic (")), 0);
        for (const zembrak::LeftoverPicture& picture : leftovers)
            QVERIFY(picture.saved);
        QCOMPARE(rig.engine().leftovers().unsavedCount(), 0);
        // The camera deletes again; after the app restarts, each remembered picture is deleted in its turn, after
        // a save, and nothing is fetched twice.
        const int remembered = int(leftovers.size());
        const int stayed = rig.picturesOnCamera() - remembered;
        rig.setCameraConfig(DrillCamera(""));
        rig.restart();
        QCOMPARE(int(rig.engine().leftovers().pictures().size()), remembered);
        rig.pressStartStop();
        QVERIFY2(WaitFor([&] { return rig.engine().leftovers().pictures().empty(); }, 120), qPrintable(rig.logText()));
        QVERIFY2(rig.stopAndSettle(), qPrintable(rig.logText()));
        QCOMPARE(rig.countInLog(QStringLiteral("Deleted saved pic ")), remembered);
        QCOMPARE(rig.picturesOnCamera(), stayed);
        QCOMPARE(rig.picturesOnDisk(), rig.takes);
        QCOMPARE(rig.countInLog(QStringLiteral("Save pic (")), 0);
        break;
    }
    case Drill::DeleteFailsRecordNotMatching: {
        // The list names the pictures with sizes the camera does not give them (as if their handles now named
        // other pictures): after a restart each leaves the list with one line, and none is deleted.
        QVERIFY(!leftovers.empty());
        const std::string listPath = rig.dir / "config/leftover-pictures.json";
        QJsonArray list = QJsonDocument::fromJson(QByteArray::fromStdString(ReadFile(listPath))).array();
        for (QJsonValueRef entry : list) {
            QJsonObject picture = entry.toObject();
            QVERIFY(picture[QStringLiteral("saved")].toBool());
            picture[QStringLiteral("isiz")] = picture[QStringLiteral("isiz")].toInteger() + 1;
            entry = picture;
        }
        testsupport::WriteFile(listPath, QJsonDocument(list).toJson().toStdString());
        const int onCamera = rig.picturesOnCamera();
        rig.setCameraConfig(DrillCamera(""));
        rig.restart();
        rig.pressStartStop();
        QVERIFY2(WaitFor([&] { return rig.engine().leftovers().pictures().empty(); }, 120), qPrintable(rig.logText()));
        QVERIFY2(rig.stopAndSettle(), qPrintable(rig.logText()));
        QCOMPARE(int(Matching(rig, seen).size()), int(list.size()));
        QCOMPARE(rig.countInLog(QStringLiteral("Deleted saved pic ")), 0);
        QCOMPARE(rig.picturesOnCamera(), onCamera);
        QCOMPARE(rig.picturesOnDisk(), rig.takes);
        break;
    }
    case Drill::GoneFromCamera: {
        QCOMPARE(int(leftovers.size()), rig.takes);
        // The user deletes the first left-over picture from the camera by hand.
        const zembrak::ICAObject gone = leftovers.front().objPic;
        const testsupport::RunResult deleted =
            testsupport::RunProgram(BuiltCameraTool().toStdString(), {"--delete-image", std::to_string(gone)}, {});
        QCOMPARE(deleted.exitCode, 0);
        rig.setCameraConfig(DrillCamera(""));
        rig.pressStartStop();
        const QString line = QStringLiteral("Left-over pic %1 (").arg(gone);
        QVERIFY2(WaitFor([&] { return rig.engine().leftovers().pictures().empty(); }, 120), qPrintable(rig.logText()));
        QVERIFY2(rig.stopAndSettle(), qPrintable(rig.logText()));
        QCOMPARE(rig.countInLog(line), 1);
        QCOMPARE(Matching(rig, seen), QStringList{rig.logEntries().filter(line).front()});
        // All but the one deleted by hand are on disk.
        QCOMPARE(rig.picturesOnCamera(), 0);
        QCOMPARE(rig.picturesOnDisk(), rig.takes - 1);
        break;
    }
    case Drill::NoSaveFolder:
        // START warned first, and no picture was taken.
        QVERIFY(!rig.alerts.asked.empty());
        QCOMPARE(rig.alerts.asked.front().message, QStringLiteral("Capture settings are invalid."));
        QCOMPARE(rig.takes, 0);
        QCOMPARE(rig.picturesOnCamera(), 0);
        QVERIFY(!FileExists(rig.savePath()));
        break;
    }
}

QTEST_GUILESS_MAIN(PictureDrillsTest)
#include "PictureDrillsTest.moc"
