// A RAW+JPEG time-lapse: the real engine with the real camera tool on the simulated camera set to RAW+JPEG, no
// display. Each press brings two files; what must hold: every file of every take ends on disk once, as the
// camera made it (the camera's record of what it made, by SHA-256), the RAW file under the picture's name with
// its own extension and the picture's counter (also when the camera's clock stands still and every name repeats),
// and nothing is left on the camera.

#include "support/RealToolsRig.h"

#include <QtTest>

#include <QCryptographicHash>

#include <map>
#include <set>
#include <sstream>

using namespace apptest;
using testsupport::FolderEntries;
using testsupport::ReadFile;

namespace {

std::string Sha256(const std::string& bytes) {
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256).toHex().toStdString();
}

// The SHA-256 of each file the camera made, one entry a file.
std::multiset<std::string> MadeOnCamera(const std::string& cameraFolder) {
    std::multiset<std::string> made;
    std::istringstream record(ReadFile(cameraFolder + "/.zembrak-simcam/made"));
    std::string id, digest, path;
    while (record >> id >> digest >> path)
        made.insert(digest);
    return made;
}

// The base names ("2026-10-25_02-30-00-1") of the save folder's pictures, each checked to stand with its RAW file
// and its thumbnail under the same name and counter, and every file the camera made to be on disk once.
std::set<std::string> PairsOnDisk(const RealToolsRig<EngineRig>& rig) {
    std::set<std::string> jpegs, raws, thumbs, others;
    std::multiset<std::string> onDisk;
    for (const std::string& name : FolderEntries(rig.savePath())) {
        const std::string bytes = ReadFile(rig.savePath(name));
        if (name.rfind("thum_", 0) == 0) {
            thumbs.insert(name.substr(5, name.size() - 9));
            continue;
        }
        if (name.rfind("pic_", 0) == 0 && name.ends_with(".jpg"))
            jpegs.insert(name.substr(4, name.size() - 8));
        else if (name.rfind("pic_", 0) == 0 && name.ends_with(".dng"))
            raws.insert(name.substr(4, name.size() - 8));
        else
            others.insert(name);
        onDisk.insert(Sha256(bytes));
    }
    [&] {
        QVERIFY2(others.empty(), others.begin()->c_str());
        QCOMPARE(raws, jpegs);
        QCOMPARE(thumbs, jpegs);
        QCOMPARE(onDisk, MadeOnCamera(rig.cameraFolder));
        QVERIFY(FolderEntries(rig.cameraFolder + "/DCIM/100ZMBRK").empty());
    }();
    return jpegs;
}

} // namespace

class RawPairsTest : public QObject {
    Q_OBJECT
private slots:
    void everyFileOfEveryTakeOnDiskOnce_data();
    void everyFileOfEveryTakeOnDiskOnce();
    void leftOverPairsFetchedAsPairs();
};

void RawPairsTest::everyFileOfEveryTakeOnDiskOnce_data() {
    QTest::addColumn<QString>("clock");
    QTest::newRow("the camera's clock runs") << QStringLiteral("host");
    QTest::newRow("the clock stands still: each pair shares its counter") << QStringLiteral("2026:10:25 02:30:00");
}

void RawPairsTest::everyFileOfEveryTakeOnDiskOnce() {
    QFETCH(QString, clock);
    RealToolsRig<EngineRig> rig(DrillOptions("image_format = raw+jpeg\nrecord = yes\nclock = " + clock.toStdString()));
    rig.chooseCamera();
    rig.start();
    rig.pressStartStop();
    QVERIFY2(WaitFor([&] { return rig.takes >= 4; }, 120), qPrintable(rig.logText()));
    QVERIFY2(rig.stopAndSettle(), qPrintable(rig.logText()));

    // Each picture with its RAW file and its thumbnail, under one name and counter.
    const std::set<std::string> pictures = PairsOnDisk(rig);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(int(pictures.size()), rig.takes);
    if (clock != QLatin1String("host")) {
        std::set<std::string> expected;
        for (int i = 0; i < rig.takes; ++i)
            expected.insert("2026-10-25_02-30-00" + (i ? "-" + std::to_string(i) : std::string()));
        QCOMPARE(pictures, expected);
    }
    QCOMPARE(rig.countInLog(QStringLiteral("failed")), 0);
    QCOMPARE(rig.countInLog(QStringLiteral("Error")), 0);
}

// Pairs whose downloads failed stay on the camera; after a restart, with the camera behaving again, the left-over
// pictures fetch each pair as a pair, named as a fresh picture.
void RawPairsTest::leftOverPairsFetchedAsPairs() {
    RealToolsRig<EngineRig> rig(DrillOptions("image_format = raw+jpeg\nrecord = yes\nfaults = download-fails"));
    rig.chooseCamera();
    rig.start();
    rig.pressStartStop();
    QVERIFY2(WaitFor([&] { return rig.takes >= 2; }, 120), qPrintable(rig.logText()));
    QVERIFY2(rig.stopAndSettle(), qPrintable(rig.logText()));
    QCOMPARE(int(rig.engine().leftovers().pictures().size()), rig.takes);
    QCOMPARE(rig.picturesOnCamera(), rig.takes);

    rig.setCameraConfig(DrillCamera("image_format = raw+jpeg\nrecord = yes"));
    rig.restart();
    rig.pressStartStop();
    QVERIFY2(WaitFor([&] { return rig.engine().leftovers().pictures().empty(); }, 120), qPrintable(rig.logText()));
    QVERIFY2(rig.stopAndSettle(), qPrintable(rig.logText()));
    const std::set<std::string> pictures = PairsOnDisk(rig);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(int(pictures.size()), rig.takes);
}

QTEST_GUILESS_MAIN(RawPairsTest)
#include "RawPairsTest.moc"
