// Pictures the camera took that the app never learnt of: the app killed in the middle of a take, the camera
// tool's wait for the picture failing after the camera took it, a camera without a card whose picture the tool
// keeps on this computer, a picture saved whose delete never happened. The real camera tool on the simulated
// camera, through the real engine; the app asks the tool for the pictures it took and fetches them as left-over
// pictures. At the end every picture is on disk once, whole and with its thumbnail, and none is left on the camera
// or in the tool's copies of its RAM. Then what the app makes of each kind of answer, with a stand-in tool.

#include "support/RealToolsRig.h"

#include "capture/LeftoverPictures.h"

#include <QtTest>

#include <csignal>
#include <sys/stat.h>

using namespace apptest;
using testsupport::FileExists;
using testsupport::FolderEntries;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

enum class Abandoned {
    KilledMidTake,        // the app and the take's tool killed while a slow camera is still to announce it
    EventError,           // the tool's wait for the picture fails after the camera took it
    KeptFromRam,          // a camera without a card: the app killed once the tool kept the picture here
    DownloadedNotDeleted, // the app and the download's tool killed after both files, before the delete
    BetweenTwoFiles,      // the app and the download's tool killed after the picture, before its thumbnail
    FetchCutShort,        // the same in the fetch of a picture left on the camera (its download had failed)
};

// The files the camera tool keeps of cameras' RAM, in every camera's slot folder of the state folder.
int PicturesKeptByTool(const std::string& stateFolder) {
    int n = 0;
    for (const std::string& slot : FolderEntries(stateFolder))
        if (slot.rfind("camera-", 0) == 0)
            for (const std::string& name : FolderEntries(stateFolder + "/" + slot + "/ram")) {
                struct stat st {};
                const std::string path = stateFolder + "/" + slot + "/ram/" + name;
                n += stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
            }
    return n;
}

} // namespace

Q_DECLARE_METATYPE(Abandoned)

class AbandonedPicturesTest : public QObject {
    Q_OBJECT
private slots:
    void fetched_data();
    void fetched();
    void answers_data();
    void answers();
};

void AbandonedPicturesTest::fetched_data() {
    QTest::addColumn<Abandoned>("abandoned");
    QTest::addColumn<QString>("config");  // the simulated camera's, until the app is restarted or the fault seen
    QTest::addColumn<QString>("command"); // the camera tool run the app is killed in; empty: none
    QTest::addColumn<QString>("joins");   // the log line of the picture joining the left-over pictures, as a pattern
    const QString fetched = QStringLiteral(
        R"(^Pic \d+ \(IMG_\d+\.JPG\) was taken and never saved; it joins the left-over pictures to be fetched from )"
        R"(camera Zembrak Simulated Camera\.$)");
    QTest::newRow("the app killed in the middle of a take with a slow camera: fetched after the restart")
        << Abandoned::KilledMidTake << "capture_delay_ms = 600000"
        << "--take-picture" << fetched;
    QTest::newRow("the wait for the picture fails: fetched at once")
        << Abandoned::EventError << "faults = event-error" << QString() << fetched;
    QTest::newRow("a camera without a card, the app killed after the take: the kept copy fetched after the restart")
        << Abandoned::KeptFromRam << "card = no"
        << "--take-picture"
        << QStringLiteral(
               R"(^Pic \d+ \(capt\d+\.jpg\) was taken and never saved; it joins the left-over pictures to be )"
               R"(fetched from camera Zembrak Simulated Camera\.$)");
    QTest::newRow("the app killed after the download, before the delete: deleted after the restart, not saved again")
        << Abandoned::DownloadedNotDeleted << ""
        << "--download-image"
        << QStringLiteral(R"(^Pic \d+ \(pic_\S+\.jpg\) is saved and still on camera Zembrak Simulated Camera; it )"
                          R"(joins the left-over pictures to be deleted\.$)");
    QTest::newRow("the app killed between a download's two files: the thumbnail made again, the picture not saved "
                  "again")
        << Abandoned::BetweenTwoFiles << ""
        << "--download-image"
        << QStringLiteral(R"(^Pic \d+ \(pic_\S+\.jpg\) is saved and still on camera Zembrak Simulated Camera; it )"
                          R"(joins the left-over pictures to be deleted\.$)");
    QTest::newRow("the app killed in a left-over picture's fetch, before the delete: deleted, not saved again")
        << Abandoned::FetchCutShort << "faults = download-fails"
        << "--download-image"
        << QStringLiteral(R"(^Left-over pic \d+ \(pic_\S+\.jpg\) is saved; only its delete from camera Zembrak )"
                          R"(Simulated Camera is due\.$)");
}

void AbandonedPicturesTest::fetched() {
    QFETCH(Abandoned, abandoned);
    QFETCH(QString, config);
    QFETCH(QString, command);
    QFETCH(QString, joins);
    RealToolsRig<EngineRig> rig(DrillOptions(config.toStdString()));
    const std::string stateFolder = rig.dir / "state/zembrak/shutter_agent";
    // The first run of `command` tells its process id and is then killed by the test: at once for a take (which
    // waits for its slow camera), after its tool has ended for the others (the app has not heard of it yet).
    // Only once armed: for a fetch, after the first run of the app left its pictures on the camera.
    const std::string armed = rig.dir / "armed";
    const std::string marker = rig.dir / "first-run";
    const std::string pidFile = rig.dir / "first-run.pid";
    const std::string ended = rig.dir / "first-run.ended";
    const std::string wrapper = rig.dir / "shutter_agent_first";
    const std::string tool = BuiltCameraTool().toStdString();
    // The download's tool ends itself at a step of its own: the picture saved, its delete (or its thumbnail) not.
    const bool crashBeforeDelete = abandoned == Abandoned::DownloadedNotDeleted ||
                                   abandoned == Abandoned::FetchCutShort || abandoned == Abandoned::BetweenTwoFiles;
    const std::string crashStep = abandoned == Abandoned::BetweenTwoFiles ? "after-picture-commit" : "before-delete";
    const std::string firstRun = abandoned == Abandoned::KilledMidTake
                                     ? "exec '" + tool + "' \"$@\"\n"
                                     : (crashBeforeDelete ? "SHUTTER_AGENT_CRASH_AT=" + crashStep + " " : "") +
                                           ("'" + tool) +
                                           "' \"$@\" >/dev/null 2>&1\n"
                                           "    : > '" +
                                           ended + "'\n    exec sleep 600\n";
    WriteFile(wrapper, "#!/bin/sh\n"
                       "case \" $* \" in *\" " +
                           command.toStdString() +
                           " \"*)\n"
                           "  if [ -e '" +
                           armed + "' ] && mkdir '" + marker +
                           "' 2>/dev/null; then\n"
                           "    echo $$ > '" +
                           pidFile + "'\n    " + firstRun +
                           "  fi;;\n"
                           "esac\n"
                           "exec '" +
                           tool + "' \"$@\"\n");
    QVERIFY(chmod(wrapper.c_str(), 0755) == 0);
    rig.makeCameraClient = [wrapper] { return CameraClientFor(QString::fromStdString(wrapper)); };
    if (!command.isEmpty() && abandoned != Abandoned::FetchCutShort)
        WriteFile(armed, "");
    rig.chooseCamera();
    rig.start();
    rig.pressStartStop();
    if (abandoned == Abandoned::FetchCutShort) {
        // Every download fails: the pictures stay on the camera, left over. The camera behaves again and the app
        // restarts: the first fetch is the run that is killed.
        QVERIFY2(WaitFor([&] { return rig.countInLog(QStringLiteral("Save pic (")) >= 1; }, 60),
                 qPrintable(rig.logText()));
        QVERIFY2(rig.stopAndSettle(), qPrintable(rig.logText()));
        rig.setCameraConfig(DrillCamera(""));
        rig.dropEngine();
        WriteFile(armed, "");
        rig.start();
        rig.pressStartStop();
    }
    const int leftInTheFirstRun = rig.takes;

    int abandonedPictures = 1;
    if (abandoned == Abandoned::EventError) {
        // The camera took the picture; the take failed. The camera behaves again from the next run of the tool.
        QVERIFY2(WaitFor([&] { return rig.countInLog(QStringLiteral("Take pic (")) >= 1; }, 60),
                 qPrintable(rig.logText()));
        rig.setCameraConfig(DrillCamera(""));
    } else {
        // The app is killed with the run of the tool: the engine goes, the tool's process is ended.
        const auto atTheStep = [&] {
            if (!FileExists(pidFile))
                return false;
            if (abandoned == Abandoned::KilledMidTake)
                return rig.picturesOnCamera() == 1; // taken, its event still to come
            return FileExists(ended);
        };
        QVERIFY2(WaitFor(atTheStep, 60), qPrintable(rig.logText()));
        rig.dropEngine();
        const pid_t pid = pid_t(std::stol(ReadFile(pidFile)));
        QVERIFY(::kill(pid, SIGKILL) == 0);
        QVERIFY(WaitFor([&] { return ::kill(pid, 0) != 0; }, 30));
        if (abandoned == Abandoned::KilledMidTake)
            rig.setCameraConfig(DrillCamera(""));
        if (crashBeforeDelete)
            abandonedPictures = 0; // its take was counted, and it is on disk already
        QCOMPARE(rig.picturesOnCamera() + PicturesKeptByTool(stateFolder),
                 abandoned == Abandoned::FetchCutShort ? leftInTheFirstRun : 1);
        rig.start();
        rig.pressStartStop();
    }
    const int before = rig.takes;
    QVERIFY2(WaitFor([&] { return rig.takes >= before + 2 && rig.engine().leftovers().pictures().empty(); }, 120),
             qPrintable(rig.logText()));
    QVERIFY2(rig.stopAndSettle(), qPrintable(rig.logText()));

    // Each picture the camera took on disk once, whole and with its thumbnail; none on the camera or kept by the
    // tool; none given up.
    if (abandoned == Abandoned::EventError)
        abandonedPictures = rig.countInLog(QStringLiteral("Take pic ("));
    const std::vector<std::string> onDisk = PicturesIn(rig.savePath());
    for (const std::string& name : onDisk)
        QVERIFY2(name.find(' ') == std::string::npos, name.c_str());
    QCOMPARE(int(onDisk.size()), rig.takes + abandonedPictures);
    QCOMPARE(rig.picturesOnCamera(), 0);
    QCOMPARE(PicturesKeptByTool(stateFolder), 0);
    QCOMPARE(ReadFile(rig.dir / "config/leftover-pictures.json"), std::string("[]\n"));
    const QRegularExpression joined(joins);
    int joinedLines = 0;
    for (const QString& entry : rig.logEntries())
        joinedLines += joined.match(entry).hasMatch();
    QCOMPARE(joinedLines, abandoned == Abandoned::EventError ? abandonedPictures : 1);
    QCOMPARE(rig.countInLog(QStringLiteral("Deleted saved pic ")), crashBeforeDelete ? 1 : 0);
    QCOMPARE(rig.countInLog(QStringLiteral("Made thumbnail (")), abandoned == Abandoned::BetweenTwoFiles ? 1 : 0);
    QCOMPARE(rig.countInLog(QStringLiteral("Given up")), 0);
}

// What the app makes of the camera tool's answer, with a stand-in tool: `list` is the left-over list kept before,
// `answer` the pictures the tool took, `{save}` the save folder; on disk `pic_1.jpg` of `bytes` bytes (0: none) and
// its thumbnail. Each row tells the list afterwards, as "handle:saved|unsaved" in order, and what the
// file keeps of pictures given up.
void AbandonedPicturesTest::answers_data() {
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("bytes"); // of pic_1.jpg; 0: none
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<int>("givenUp"); // entries the file keeps as given up
    const QString taken = QStringLiteral(
        R"([{"icao":7001,"ifil":"IMG_0001.JPG","fold":"/DCIM/100ZMBRK","isiz":5,"9003":"2010:01:22 09:12:23",)"
        R"("thum":7002}])");
    // A download that began (its end not known), and one that wrote both files.
    const QString begun = QStringLiteral(
        R"([{"icao":7001,"ifil":"IMG_0001.JPG","fold":"/DCIM/100ZMBRK","isiz":5,"9003":"2010:01:22 09:12:23",)"
        R"("thum":7002,"dpic":"{save}/pic_1.jpg","dthm":"{save}/thum_1.jpg"}])");
    const QString downloaded = QString(begun).replace(QStringLiteral(R"("}])"), QStringLiteral(R"(","dled":true}])"));
    const QString listed = QStringLiteral(R"([{"icao":7001,"camera":"Cam A","9003":"2010:01:22 09:12:23",)"
                                          R"("file":"{save}/pic_0.jpg","tries":1%1}])");
    QTest::newRow("never saved: it joins, to be fetched") << "" << taken << 0 << QStringList{"7001:unsaved"} << 0;
    QTest::newRow("both files written: it joins, for its delete only")
        << "" << downloaded << 5 << QStringList{"7001:saved"} << 0;
    QTest::newRow("both files written, moved away since (uploaded): it joins, for its delete only")
        << "" << downloaded << 0 << QStringList{"7001:saved"} << 0;
    // Another picture may stand under the name: one that took it since, or one back there after a power cut.
    QTest::newRow("a download begun, a file of its size under the name: it joins, to be fetched")
        << "" << begun << 5 << QStringList{"7001:unsaved"} << 0;
    QTest::newRow("a download begun, the tool found the picture under the name: it joins, for its delete only")
        << "" << QString(begun).replace(QStringLiteral(R"("}])"), QStringLiteral(R"(","dsam":true}])")) << 5
        << QStringList{"7001:saved"} << 0;
    QTest::newRow("a camera's entry is no picture")
        << "" << QStringLiteral(R"([{"icao":42,"ifil":"Cam A"}])") << 0 << QStringList{} << 0;
    QTest::newRow("in the list already: not twice, its tries count on")
        << listed.arg("") << taken << 0 << QStringList{"7001:unsaved"} << 0;
    QTest::newRow("in the list, its fetch there cut short by the app's end: saved")
        << listed.arg(R"(,"fetching":"{save}/pic_1.jpg")") << downloaded << 5 << QStringList{"7001:saved"} << 0;
    QTest::newRow("in the list, its fetch under another name: still to be fetched")
        << listed.arg(R"(,"fetching":"{save}/pic_9.jpg")") << downloaded << 5 << QStringList{"7001:unsaved"} << 0;
    QTest::newRow("in the list, the files of a download whose end the app judged: still to be fetched")
        << listed.arg("") << downloaded << 5 << QStringList{"7001:unsaved"} << 0;
    QTest::newRow("given up: never added again") << listed.arg(R"(,"gave":true)") << taken << 0 << QStringList{} << 1;
    QTest::newRow("given up, and the camera no longer has it: forgotten")
        << listed.arg(R"(,"gave":true)") << QStringLiteral("[]") << 0 << QStringList{} << 0;
}

void AbandonedPicturesTest::answers() {
    QFETCH(QString, list);
    QFETCH(QString, answer);
    QFETCH(int, bytes);
    QFETCH(QStringList, after);
    QFETCH(int, givenUp);
    EngineRig rig(RigOptions{.camera = ChosenCamera{QStringLiteral("Cam A"), 42u}});
    const QString save = QString::fromStdString(rig.savePath());
    const std::string listPath = rig.dir / "config/leftover-pictures.json";
    if (!list.isEmpty())
        WriteFile(listPath, QString(list).replace(QStringLiteral("{save}"), save).toStdString());
    if (bytes != 0) {
        WriteFile(rig.savePath("pic_1.jpg"), std::string(size_t(bytes), 'x'));
        WriteFile(rig.savePath("thum_1.jpg"), "x");
    }
    rig.tool.answer("other", QString(answer).replace(QStringLiteral("{save}"), save).toStdString());
    rig.tool.answer("list", "[]"); // the fetch that follows finds no camera: the list stays as the answer left it
    const QString toolPath = rig.tool.path();
    rig.makeCameraClient = [toolPath] { return CameraClientFor(toolPath); };
    rig.start();
    zembrak::LeftoverPictures& leftovers = rig.engine().leftovers();
    QVERIFY(leftovers.askCamera(42));
    QVERIFY2(WaitFor([&] { return !leftovers.isFetching(); }), qPrintable(rig.logText()));
    QCOMPARE(rig.tool.callsOf(QStringLiteral("--taken-pictures")), QStringList{QStringLiteral("--taken-pictures 42")});

    QStringList pictures;
    for (const zembrak::LeftoverPicture& picture : leftovers.pictures())
        pictures << QStringLiteral("%1:%2").arg(picture.objPic).arg(picture.saved ? "saved" : "unsaved");
    QCOMPARE(pictures, after);
    if (!leftovers.pictures().empty()) {
        // Tried once more by the fetch that followed the answer.
        QCOMPARE(leftovers.pictures().front().tries, list.isEmpty() ? 1 : 2);
        if (leftovers.pictures().front().saved)
            QCOMPARE(leftovers.pictures().front().picPath, save + QStringLiteral("/pic_1.jpg"));
    }
    const QJsonArray kept = FileExists(listPath)
                                ? QJsonDocument::fromJson(QByteArray::fromStdString(ReadFile(listPath))).array()
                                : QJsonArray();
    int gave = 0;
    for (const QJsonValue& entry : kept)
        gave += entry[QStringLiteral("gave")].toBool();
    QCOMPARE(gave, givenUp);
    QCOMPARE(int(kept.size()), int(after.size()) + givenUp);
}

QTEST_GUILESS_MAIN(AbandonedPicturesTest)

#include "AbandonedPicturesTest.moc"
