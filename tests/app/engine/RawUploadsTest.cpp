// RAW+JPEG presses in the upload folder, sent by the real engine with the real upload tool to the local S3 gateway;
// no display. What must hold: each file of a press in the bucket with its content and its format's type, the
// files of a press one after the other, oldest press first; after the upload each file leaves the upload folder
// (moved into the save folder, or deleted by the tool once stored); a name taken in the bucket moves the whole
// press, the RAW with its JPEG and thumbnail, onto one new counter.

#include "DngFixture.h"
#include "PlainSupport.h"
#include "support/RealToolsRig.h"

#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>

#include <map>
#include <random>

using namespace apptest;
using testsupport::FileExists;
using testsupport::ReadFile;
using testsupport::RunProgram;

namespace {

// The files of a press, written with the given modification time in seconds.
void WriteAt(const std::string& path, const std::string& content, time_t when) {
    testsupport::WriteFile(path, content);
    const timespec times[2] = {{when, 0}, {when, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

} // namespace

class RawUploadsTest : public QObject {
    Q_OBJECT
private slots:
    void pressesGoWhole_data();
    void pressesGoWhole();
    void capturedPressesGoWhole();
};

void RawUploadsTest::pressesGoWhole_data() {
    QTest::addColumn<bool>("deleteAfter");
    QTest::addColumn<bool>("jpegTaken");
    QTest::newRow("moved into the save folder") << false << false;
    QTest::newRow("deleted after upload") << true << false;
    QTest::newRow("the JPEG's name taken in the bucket: the press on counter 1") << true << true;
}

void RawUploadsTest::pressesGoWhole() {
    QFETCH(bool, deleteAfter);
    QFETCH(bool, jpegTaken);
    RealToolsRig<EngineRig> rig;
    std::map<std::string, std::string> gateway = testsupport::ReadEnvFile(S3GW_ENV_FILE);
    QVERIFY2(!gateway["S3GW_PORT"].empty(), "the local S3 gateway's env file is missing: " S3GW_ENV_FILE);
    const std::string remoteFolder = "raw-" + std::to_string(std::random_device{}());
    QVERIFY(rig.presetGatewayUpload(gateway, remoteFolder, deleteAfter));
    EnvironmentScope environment;
    environment.set("BUCKET_COURIER_ENDPOINT", gateway["S3GW_ENDPOINT"]);

    // Press A (RAW+JPEG), its RAW written last; press B (JPEG alone) between; press C (RAW alone).
    const std::string a = "_2027-01-04_09-12-23", b = "_2027-01-04_09-12-24", c = "_2027-01-04_09-12-25";
    std::map<std::string, std::string> files;
    imagekit::DngFixture dng;
    files["pic" + a + ".dng"] = imagekit::MakeDng(dng);
    dng.seed = 2;
    files["pic" + c + ".dng"] = imagekit::MakeDng(dng);
    for (const std::string& name :
         {"pic" + a + ".jpg", "thum" + a + ".jpg", "pic" + b + ".jpg", "thum" + b + ".jpg", "thum" + c + ".jpg"})
        files[name] = imagekit::EncodeJpeg(imagekit::MakePhotoLike(60, 40, uint32_t(name.size() + name[4])));
    for (const auto& [name, content] : files)
        QVERIFY2(!content.empty(), name.c_str());
    mkdir(rig.savePath().c_str(), 0700);
    mkdir(rig.uploadDir.c_str(), 0700);
    const time_t t0 = 1830000000;
    WriteAt(rig.uploadDir + "/pic" + a + ".jpg", files["pic" + a + ".jpg"], t0);
    WriteAt(rig.uploadDir + "/thum" + a + ".jpg", files["thum" + a + ".jpg"], t0);
    WriteAt(rig.uploadDir + "/pic" + b + ".jpg", files["pic" + b + ".jpg"], t0 + 1);
    WriteAt(rig.uploadDir + "/thum" + b + ".jpg", files["thum" + b + ".jpg"], t0 + 1);
    WriteAt(rig.uploadDir + "/pic" + a + ".dng", files["pic" + a + ".dng"], t0 + 2);
    WriteAt(rig.uploadDir + "/pic" + c + ".dng", files["pic" + c + ".dng"], t0 + 3);
    WriteAt(rig.uploadDir + "/thum" + c + ".jpg", files["thum" + c + ".jpg"], t0 + 3);

    const auto url = [&](const std::string& name) {
        return "http://" + gateway["S3GW_BUCKET_APP"] + "." + gateway["S3GW_HOST"] + ":" + gateway["S3GW_PORT"] + "/" +
               remoteFolder + "/" + name;
    };
    // The status and type of an object, and its content.
    const auto fetch = [&](const std::string& name, std::string* content) {
        const std::string body = rig.dir / "body";
        unlink(body.c_str());
        const testsupport::RunResult got =
            RunProgram("/usr/bin/curl", {"-s", "-o", body, "-w", "%{http_code} %{content_type}", url(name)});
        if (content)
            *content = FileExists(body) ? ReadFile(body) : std::string();
        return got.out;
    };
    if (jpegTaken) {
        const std::string other = rig.dir / "other.jpg";
        testsupport::WriteFile(other, imagekit::EncodeJpeg(imagekit::MakePhotoLike(30, 20, 9)));
        testsupport::RunOptions tool;
        tool.env = {{"BUCKET_COURIER_ENDPOINT", gateway["S3GW_ENDPOINT"]},
                    {"BUCKET_COURIER_SECRET_KEY", gateway["S3GW_SECRET_KEY"]}};
        QCOMPARE(RunProgram(BuiltUploadTool().toStdString(),
                            {"--shared-key", gateway["S3GW_ACCESS_KEY"], "--upload-file", "--local-path", other,
                             "--remote-bucket-name", gateway["S3GW_BUCKET_APP"], "--remote-path",
                             "/" + remoteFolder + "/pic" + a + ".jpg"},
                            tool)
                     .exitCode,
                 0);
    }

    rig.start();
    rig.switchUploadOn();
    QVERIFY2(WaitFor(
                 [&] {
                     return testsupport::FolderEntries(rig.uploadDir).empty() &&
                            !rig.engine().queue().isUploadInProgress();
                 },
                 120),
             qPrintable(rig.logText()));
    QCOMPARE(rig.countInLog(QStringLiteral("Error")), 0);

    // Press A under counter 1 when its JPEG's name was taken: all three files.
    const std::string a1 = jpegTaken ? a + "-1" : a;
    const auto renamed = [&](const std::string& name) {
        return name.find(a) == std::string::npos
                   ? name
                   : name.substr(0, name.find(a)) + a1 + name.substr(name.find(a) + a.size());
    };
    QStringList uploaded;
    for (const QString& entry : rig.logEntries())
        if (entry.startsWith(QStringLiteral("Uploaded ")))
            uploaded << entry.section(QLatin1Char(' '), 1, 1);
    QStringList expected;
    for (const std::string& name : {"pic" + a1 + ".jpg", "pic" + a1 + ".dng", "thum" + a1 + ".jpg", "pic" + b + ".jpg",
                                    "thum" + b + ".jpg", "pic" + c + ".dng", "thum" + c + ".jpg"})
        expected << QString::fromStdString(name);
    QCOMPARE(uploaded, expected);
    if (jpegTaken) {
        QVERIFY2(
            rig.logEntries().contains(QString::fromStdString("pic" + a +
                                                             ".jpg is taken in the bucket: the picture "
                                                             "is uploaded as pic" +
                                                             a1 + ".jpg AND thum" + a1 + ".jpg AND pic" + a1 + ".dng")),
            qPrintable(rig.logText()));
        // Nothing under the old counter but the other file (the gateway says 403 or 404 of what is not there).
        QVERIFY(fetch("pic" + a + ".dng", nullptr).substr(0, 1) == "4");
    }

    for (const auto& [name, content] : files) {
        std::string got;
        const bool raw = name.size() > 4 && name.compare(name.size() - 4, 4, ".dng") == 0;
        QCOMPARE(fetch(renamed(name), &got), std::string(raw ? "200 image/x-adobe-dng" : "200 image/jpeg"));
        QVERIFY2(got == content, renamed(name).c_str());
        const std::string stored = rig.savePath() + "/" + renamed(name);
        if (deleteAfter)
            QVERIFY2(!FileExists(stored), stored.c_str());
        else
            QVERIFY2(FileExists(stored) && ReadFile(stored) == content, stored.c_str());
    }
}

// The real cycle: the simulated camera set to RAW+JPEG, a picture as fast as it gives them, uploading on with the files
// deleted after their upload. Every file of every press reaches the bucket once, no other press's file between a
// press's JPEG and its RAW, and nothing is left here.
void RawUploadsTest::capturedPressesGoWhole() {
    std::map<std::string, std::string> gateway = testsupport::ReadEnvFile(S3GW_ENV_FILE);
    QVERIFY2(!gateway["S3GW_PORT"].empty(), "the local S3 gateway's env file is missing: " S3GW_ENV_FILE);
    RealToolsRig<EngineRig> rig(DrillOptions("image_format = raw+jpeg"));
    rig.chooseCamera();
    const std::string remoteFolder = "raw-cycle-" + std::to_string(std::random_device{}());
    QVERIFY(rig.presetGatewayUpload(gateway, remoteFolder, true));
    EnvironmentScope environment;
    environment.set("BUCKET_COURIER_ENDPOINT", gateway["S3GW_ENDPOINT"]);
    rig.start();
    rig.switchUploadOn();
    rig.pressStartStop();
    QVERIFY2(WaitFor([&] { return rig.takes >= 3; }, 120), qPrintable(rig.logText()));
    QVERIFY2(rig.stopAndSettle(), qPrintable(rig.logText()));
    QVERIFY2(WaitFor(
                 [&] {
                     return testsupport::FolderEntries(rig.uploadDir).empty() &&
                            !rig.engine().queue().isUploadInProgress();
                 },
                 120),
             qPrintable(rig.logText()));
    QCOMPARE(rig.countInLog(QStringLiteral("Error")), 0);
    QCOMPARE(rig.picturesOnCamera(), 0);

    QStringList uploaded;
    for (const QString& entry : rig.logEntries())
        if (entry.startsWith(QStringLiteral("Uploaded ")))
            uploaded << entry.section(QLatin1Char(' '), 1, 1);
    QCOMPARE(uploaded.size(), 3 * rig.takes);
    const QStringList raws = uploaded.filter(QRegularExpression(QStringLiteral("^pic_.*\\.dng$")));
    QCOMPARE(raws.size(), rig.takes);
    for (const QString& raw : raws) {
        const QString jpeg = raw.chopped(3) + QStringLiteral("jpg");
        const QString thumbnail = QStringLiteral("thum_") + jpeg.mid(4);
        QVERIFY2(uploaded.count(jpeg) == 1 && uploaded.count(thumbnail) == 1, qPrintable(uploaded.join(' ')));
        // Between the JPEG and its RAW, at most the press's own thumbnail: the RAW, downloaded after them, may
        // miss the pass that took them.
        const qsizetype first = std::min(uploaded.indexOf(raw), uploaded.indexOf(jpeg));
        const qsizetype last = std::max(uploaded.indexOf(raw), uploaded.indexOf(jpeg));
        for (qsizetype i = first + 1; i < last; ++i)
            QVERIFY2(uploaded[i] == thumbnail, qPrintable(uploaded.join(' ')));
        const std::string url = "http://" + gateway["S3GW_BUCKET_APP"] + "." + gateway["S3GW_HOST"] + ":" +
                                gateway["S3GW_PORT"] + "/" + remoteFolder + "/" + raw.toStdString();
        const testsupport::RunResult got =
            RunProgram("/usr/bin/curl", {"-s", "-o", "/dev/null", "-w", "%{http_code} %{content_type}", url});
        QCOMPARE(got.out, std::string("200 image/x-adobe-dng"));
    }
}

QTEST_GUILESS_MAIN(RawUploadsTest)
#include "RawUploadsTest.moc"
