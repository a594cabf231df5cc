// The live view in the engine: the stream's parser on whole, split and broken streams; the histogram's figures on
// fixtures of known clipping; live view on the built camera tool and the simulated camera, which ends before each
// take and never holds one; and broken streams of a stand-in tool, which end live view with their reason.

#include "camera/LiveView.h"
#include "camera/Histogram.h"
#include "camera/LiveViewStream.h"
#include "support/RealToolsRig.h"

#include "DngWriter.h"

#include <QtTest>

#include <turbojpeg.h>

#include <string>
#include <vector>

using namespace apptest;
using zembrak::LiveView;
using zembrak::LiveViewStream;

namespace {

// A stream frame: its length, then its bytes.
QByteArray Framed(const QByteArray& bytes, quint32 length) {
    QByteArray out;
    for (int shift : {24, 16, 8, 0})
        out.append(char((length >> shift) & 0xFF));
    return out + bytes;
}
QByteArray Framed(const QByteArray& bytes) {
    return Framed(bytes, quint32(bytes.size()));
}
// Bytes that begin as a JPEG does; the parser looks no further.
QByteArray JpegLike(int size) {
    QByteArray bytes(size, 'x');
    bytes[0] = char(0xFF);
    bytes[1] = char(0xD8);
    return bytes;
}

// An image of `width` x `height` in mid grey with blocks of the given colours, each `share` of its pixels, laid
// out in whole rows so that a JPEG of it keeps them.
zembrak::RgbImage Fixture(int width, int height,
                          const std::vector<std::pair<std::array<unsigned char, 3>, int>>& rows) {
    zembrak::RgbImage image;
    image.width = width;
    image.height = height;
    image.rgb.assign(size_t(width) * height * 3, 128);
    int y = 0;
    for (const auto& [colour, count] : rows)
        for (int i = 0; i < count; ++i, ++y)
            for (int x = 0; x < width; ++x)
                std::copy(colour.begin(), colour.end(), &image.rgb[(size_t(y) * width + x) * 3]);
    return image;
}

QByteArray EncodeJpeg(const zembrak::RgbImage& image) {
    tjhandle handle = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    tjCompress2(handle, image.rgb.data(), image.width, 0, image.height, TJPF_RGB, &jpeg, &size, TJSAMP_444, 100, 0);
    QByteArray out(reinterpret_cast<const char*>(jpeg), qsizetype(size));
    tjFree(jpeg);
    tjDestroy(handle);
    return out;
}

// What the rig saw of live view and of the takes, in the order it came.
struct Timeline {
    QStringList events;
    int frames = 0;
    QStringList reasons;
    void watch(EngineRig& rig) {
        LiveView& live = rig.engine().liveView();
        QObject::connect(&live, &LiveView::frameReady, [this] { ++frames; });
        QObject::connect(&live, &LiveView::runningChanged,
                         [this](bool running) { events << (running ? "live view on" : "live view off"); });
        QObject::connect(&live, &LiveView::stopped, [this](const QString& reason) { reasons << reason; });
        QObject::connect(&rig.engine().cycle(), &zembrak::CaptureCycle::captureStateChanged,
                         [this, &live](int32_t state) {
                             if (state == zembrak::capturestate::TakingPic)
                                 events << (live.isRunning() ? "take beside live view" : "take");
                         });
    }
};

const std::string kLiveCamera = "width = 300\nheight = 200\nlive_view_width = 320\nlive_view_height = 200\n";

// The built tools on the simulated camera with live view wanted, a picture every `interval` seconds once started,
// and what the rig sees of it.
struct LiveRig {
    Timeline timeline; // outlives the rig, which stops capture as it ends
    RealToolsRig<EngineRig> rig;
    explicit LiveRig(double interval) : rig({.interval = interval, .simulatedCamera = kLiveCamera}) {
        rig.chooseCamera();
        rig.start();
        timeline.watch(rig);
        rig.engine().liveView().setWanted(true);
    }
};

} // namespace

class LiveViewTest : public QObject {
    Q_OBJECT
private slots:
    void parserHandsOnWholeFramesAndStopsAtABrokenOne_data();
    void parserHandsOnWholeFramesAndStopsAtABrokenOne();
    void histogramFiguresOfAFixture();
    void histogramOfAPictureFileOffTheMainThread();
    void framesWhileCaptureIsStopped();
    void endsBeforeEachTakeAndRunsAgainBetweenPictures();
    void aTakeThatComesWhileItRunsEndsItAtOnce();
    void aBrokenStreamEndsLiveViewWithItsReason_data();
    void aBrokenStreamEndsLiveViewWithItsReason();
};

void LiveViewTest::parserHandsOnWholeFramesAndStopsAtABrokenOne_data() {
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<int>("frames");
    QTest::addColumn<bool>("insideFrame"); // where the stream stops
    QTest::addColumn<QString>("error");
    const QByteArray two = Framed(JpegLike(300)) + Framed(JpegLike(5));
    QTest::newRow("two frames") << two << 2 << false << "";
    QTest::newRow("cut inside a length") << two + QByteArray("\0\0", 2) << 2 << true << "";
    QTest::newRow("cut inside a frame") << two + Framed(JpegLike(100)).left(50) << 2 << true << "";
    QTest::newRow("a length beyond the bound")
        << Framed(JpegLike(10)) + Framed(QByteArray(), LiveViewStream::kLargestFrameBytes + 1) << 1 << false
        << QString("a live view frame of 16777217 bytes (the most is 16777216)");
    QTest::newRow("an empty frame") << Framed(QByteArray()) << 0 << false
                                    << QString("a live view frame of 0 bytes (the most is 16777216)");
    QTest::newRow("text in place of a stream")
        << QByteArray("Error: no camera\n") << 0 << false
        << QString("a live view frame of 1165128303 bytes (the most is 16777216)");
    QTest::newRow("a frame that is not a JPEG")
        << Framed(JpegLike(20)) + Framed("GIF89a....") << 1 << false << QString("a live view frame that is not a JPEG");
}

void LiveViewTest::parserHandsOnWholeFramesAndStopsAtABrokenOne() {
    QFETCH(QByteArray, stream);
    QFETCH(int, frames);
    QFETCH(bool, insideFrame);
    QFETCH(QString, error);
    // The same stream whole, and in pieces of every size from one byte: a piece boundary changes nothing.
    for (int piece : {int(stream.size()), 1, 2, 3, 7, 64}) {
        LiveViewStream parser;
        std::vector<std::string> got;
        for (qsizetype at = 0; at < stream.size(); at += piece)
            if (!parser.feed(stream.constData() + at, size_t(std::min<qsizetype>(piece, stream.size() - at)),
                             [&](std::string_view frame) { got.emplace_back(frame); }))
                break;
        QCOMPARE(int(got.size()), frames);
        QCOMPARE(parser.error(), error);
        if (error.isEmpty())
            QCOMPARE(parser.insideFrame(), insideFrame);
        if (frames > 0)
            QCOMPARE(QByteArray::fromStdString(got[0]), JpegLike(int(got[0].size())));
    }
}

void LiveViewTest::histogramFiguresOfAFixture() {
    // 100 rows of 50: 8 rows white, 4 pure red (a clipped channel counts), 5 black, 2 of level 1 (black as
    // well), the rest grey.
    const auto image = Fixture(50, 100, {{{255, 255, 255}, 8}, {{255, 0, 0}, 4}, {{0, 0, 0}, 5}, {{1, 1, 1}, 2}});
    const zembrak::Histogram h = zembrak::HistogramOf(image);
    QCOMPARE(h.pixels, quint64(5000));
    QCOMPARE(h.highlightsClipped, 0.12);
    QCOMPARE(h.shadowsClipped, 0.07);
    QCOMPARE(zembrak::ClippedText(h), QString("clipped: 12.0 % highlights, 7.0 % shadows"));
    QCOMPARE(h.luma[255], 400u);
    QCOMPARE(h.luma[77], 200u); // pure red's luma
    QCOMPARE(h.red[255], 600u);
    QCOMPARE(h.green[0], 450u);
    QCOMPARE(h.luma[128], 4050u);
    // Every second pixel each way: the same shares.
    const zembrak::Histogram half = zembrak::HistogramOf(image, 2);
    QCOMPARE(half.pixels, quint64(1250));
    QCOMPARE(half.highlightsClipped, 0.12);
}

void LiveViewTest::histogramOfAPictureFileOffTheMainThread() {
    testsupport::TempDir dir("liveview-hist");
    // Rows in whole blocks of 16, as a JPEG codes them: 32 of 320 white, 16 black.
    const auto image = Fixture(480, 320, {{{255, 255, 255}, 32}, {{0, 0, 0}, 16}});
    testsupport::WriteFile(dir / "pic.jpg", EncodeJpeg(image).toStdString());
    QObject context;
    bool done = false, ok = false;
    zembrak::Histogram h;
    zembrak::HistogramOfFileLater(QString::fromStdString(dir / "pic.jpg"), &context,
                                  [&](bool fileOk, const zembrak::Histogram& histogram) {
                                      done = true;
                                      ok = fileOk;
                                      h = histogram;
                                  });
    QVERIFY(WaitFor([&] { return done; }));
    QVERIFY(ok);
    QVERIFY2(std::abs(h.highlightsClipped - 0.1) < 0.005, qPrintable(zembrak::ClippedText(h)));
    QVERIFY2(std::abs(h.shadowsClipped - 0.05) < 0.005, qPrintable(zembrak::ClippedText(h)));

    // A RAW file: its embedded preview's histogram, the same picture's.
    simcam::DngPicture raw;
    raw.width = image.width;
    raw.height = image.height;
    raw.rgb.assign(image.rgb.begin(), image.rgb.end());
    raw.make = "Zembrak";
    raw.model = "Simulated Camera";
    raw.dateTimeOriginal = "2027:01:04 09:12:23";
    std::string dng, why;
    QVERIFY2(simcam::MakeDngFile(raw, dng, why), why.c_str());
    testsupport::WriteFile(dir / "pic.dng", dng);
    done = ok = false;
    zembrak::HistogramOfFileLater(QString::fromStdString(dir / "pic.dng"), &context,
                                  [&](bool fileOk, const zembrak::Histogram& histogram) {
                                      done = true;
                                      ok = fileOk;
                                      h = histogram;
                                  });
    QVERIFY(WaitFor([&] { return done; }));
    QVERIFY(ok);
    QVERIFY2(std::abs(h.highlightsClipped - 0.1) < 0.005, qPrintable(zembrak::ClippedText(h)));
    QVERIFY2(std::abs(h.shadowsClipped - 0.05) < 0.005, qPrintable(zembrak::ClippedText(h)));

    done = false;
    zembrak::HistogramOfFileLater(QString::fromStdString(dir / "missing.jpg"), &context,
                                  [&](bool fileOk, const zembrak::Histogram&) {
                                      done = true;
                                      ok = fileOk;
                                  });
    QVERIFY(WaitFor([&] { return done; }));
    QVERIFY(!ok);
}

void LiveViewTest::framesWhileCaptureIsStopped() {
    LiveRig setup(3600.0);
    auto& [timeline, rig] = setup;
    LiveView& live = rig.engine().liveView();
    QVERIFY2(WaitFor([&] { return timeline.frames >= 3; }), qPrintable(rig.logText()));
    const auto frame = live.latestFrame();
    QVERIFY(frame);
    QCOMPARE(frame->image.width, 320);
    QCOMPARE(frame->image.height, 200);
    QVERIFY(frame->histogram.pixels > 0);
    live.setWanted(false);
    QVERIFY(WaitFor([&] { return !live.isRunning(); }));
    QCOMPARE(timeline.reasons, QStringList{""});
    // Nothing was taken: the camera holds no picture.
    QVERIFY(rig.saved.isEmpty());
}

void LiveViewTest::endsBeforeEachTakeAndRunsAgainBetweenPictures() {
    // An interval that leaves live view a few seconds between pictures (it ends two seconds before each, and
    // starts only with more than four to go), also on a loaded machine where a picture takes a second or two.
    LiveRig setup(8.0);
    auto& [timeline, rig] = setup;
    LiveView& live = rig.engine().liveView();
    QVERIFY2(WaitFor([&] { return timeline.frames >= 1; }), qPrintable(rig.logText()));
    rig.pressStartStop();
    // Two pictures at their own ticks, with live view between them.
    QVERIFY2(WaitFor([&] { return rig.saved.size() == 2; }, 60), qPrintable(rig.logText()));
    live.setWanted(false);
    QVERIFY2(rig.stopAndSettle(), qPrintable(rig.logText()));
    QVERIFY(WaitFor([&] { return !live.isRunning(); }));
    // Live view ran again between the two pictures, and ended before the second one's tick. (START's take may find
    // it still running, as START comes whenever the user presses it: it is ended then.)
    const QStringList takes = timeline.events.filter("take");
    QCOMPARE(takes.size(), 2);
    QCOMPARE(takes[1], QString("take"));
    const int first = int(timeline.events.indexOf(takes[0]));
    const int second = int(timeline.events.lastIndexOf("take"));
    QVERIFY2(timeline.events.mid(first, second - first).contains("live view on"),
             qPrintable(timeline.events.join(", ")));
    // Every run ended as live view asked; no tick was held for it.
    for (const QString& reason : timeline.reasons)
        QCOMPARE(reason, QString());
    QVERIFY(!rig.engine().cycle().isTickHeld());
    QCOMPARE(rig.countInLog("Live view"), 0);
}

void LiveViewTest::aTakeThatComesWhileItRunsEndsItAtOnce() {
    LiveRig setup(3600.0);
    auto& [timeline, rig] = setup;
    LiveView& live = rig.engine().liveView();
    rig.pressStartStop();
    // An hour to the next tick: live view runs on after START.
    QVERIFY2(WaitFor([&] {
                 return timeline.frames >= 2 && live.isRunning() &&
                        rig.state() == zembrak::capturestate::WaitingForTimer &&
                        rig.engine().cycle().pendingCameraRequests().empty();
             }),
             qPrintable(rig.logText()));
    const qsizetype before = rig.saved.size();
    const int on = int(timeline.events.count("live view on"));
    const qsizetype eventsBefore = timeline.events.size();
    rig.tick();
    QVERIFY2(WaitFor([&] { return rig.saved.size() == before + 1; }), qPrintable(rig.logText()));
    // The tick's take came while live view ran, and ended it. (START's take, before it, may have found live view
    // running or ended, as START comes whenever the user presses it.)
    QCOMPARE(timeline.events.mid(eventsBefore).filter("take"), QStringList{"take beside live view"});
    QCOMPARE(timeline.reasons.value(0), QString());
    // After the picture, an hour to the next tick again: live view is back.
    QVERIFY2(WaitFor([&] { return timeline.events.count("live view on") == on + 1; }), qPrintable(rig.logText()));
    live.setWanted(false);
    QVERIFY2(rig.stopAndSettle(), qPrintable(rig.logText()));
}

void LiveViewTest::aBrokenStreamEndsLiveViewWithItsReason_data() {
    QTest::addColumn<QString>("script"); // what the stand-in tool does
    QTest::addColumn<QString>("reason");
    QTest::newRow("a length beyond the bound, then silence")
        << "printf '\\377\\377\\377\\377'; exec sleep 60"
        << "a live view frame of 4294967295 bytes (the most is 16777216)";
    QTest::newRow("a frame that is not a JPEG") << "printf '\\0\\0\\0\\5hello'; exec sleep 60"
                                                << "a live view frame that is not a JPEG";
    QTest::newRow("a frame cut short") << "printf '\\0\\0\\0\\20\\377\\330abc'"
                                       << "the stream ended inside a frame";
    QTest::newRow("the tool's error") << "echo 'Error starting live view: camera 7 has no live view' >&2; exit 255"
                                      << "Error starting live view: camera 7 has no live view";
}

void LiveViewTest::aBrokenStreamEndsLiveViewWithItsReason() {
    QFETCH(QString, script);
    QFETCH(QString, reason);
    testsupport::TempDir dir("liveview-tool");
    const std::string tool = dir / "shutter_agent";
    testsupport::WriteFile(tool, "#!/bin/sh\n" + script.toStdString() + "\n");
    chmod(tool.c_str(), 0755);
    QStringList reasons; // outlives the rig
    EngineRig rig({.camera = ChosenCamera{"Cam A", 7}, .interval = 3600.0});
    rig.makeCameraClient = [tool] { return CameraClientFor(QString::fromStdString(tool)); };
    rig.start();
    LiveView& live = rig.engine().liveView();
    QObject::connect(&live, &LiveView::stopped, [&](const QString& why) { reasons << why; });
    live.setWanted(true);
    QVERIFY(WaitFor([&] { return !reasons.isEmpty(); }));
    QCOMPARE(reasons, QStringList{reason});
    QVERIFY(!live.isWanted());
    QVERIFY(!live.isRunning());
    QCOMPARE(rig.logEntries().filter("Live view"), QStringList{"Live view ended: " + reason});
}

QTEST_GUILESS_MAIN(LiveViewTest)
#include "LiveViewTest.moc"
