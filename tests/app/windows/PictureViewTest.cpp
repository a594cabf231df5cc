// The main window's picture view, live preview and held-size labels on their own (offscreen): the picture is
// decoded off the window's thread at the view's size, the thumbnail is taken where it is large enough, a newer
// picture wins over an older one still decoding, the preview keeps each thumbnail as a frame of its loop, and a
// label whose text changes all the time lays its window out only when it needs more room.

#include "windows/main/PictureView.h"
#include "DngFixture.h"
#include "TestSupport.h"
#include "windows/main/HeldSizeLabel.h"
#include "windows/main/PreviewLoop.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

using namespace zembrak;
using testsupport::TempDir;

namespace {

constexpr int kDecodeMs = 30000;

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// A JPEG of `size` in one colour.
QString WriteJpeg(const TempDir& dir, const char* name, QSize size, Qt::GlobalColor colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    const QString path = Q(dir / name);
    image.save(path, "JPEG", 90);
    return path;
}

} // namespace

class PictureViewTest : public QObject {
    Q_OBJECT
private slots:
    void decodesAtTheViewSizeOffTheMainThread_data();
    void decodesAtTheViewSizeOffTheMainThread();
    void theNewestPictureWins();
    void unreadablePictureLeavesTheViewEmpty();
    void rawPictureShowsItsPreview();
    void previewKeepsEachThumbnail();
    void previewHoldsFewFramesAtItsOwnSize();
    void heldSizeLabelLaysOutOnlyToGrow();
};

// Counts the layouts its widget is asked for.
class LayoutRequests : public QObject {
public:
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest)
            ++count;
        return false;
    }
};

void PictureViewTest::heldSizeLabelLaysOutOnlyToGrow() {
    QWidget window;
    auto* row = new QHBoxLayout(&window);
    auto* label = new QLabel;
    row->addWidget(label);
    row->addStretch(1);
    window.show();
    LayoutRequests layouts;
    window.installEventFilter(&layouts);
    const auto settle = [] { QCoreApplication::sendPostedEvents(); };

    SetTextHoldingSize(label, QStringLiteral("12 files, 3.4 MB"));
    settle();
    QCOMPARE(label->minimumSize(), label->maximumSize());
    const QSize held = label->size();
    QVERIFY(held.width() >= label->sizeHint().width());

    // Texts that fit: no layout, the same size.
    layouts.count = 0;
    for (const char* text : {"1 file, 3 kB", "\u2014", "2 files, 3.4 MB", ""}) {
        SetTextHoldingSize(label, QString::fromUtf8(text));
        settle();
    }
    QCOMPARE(layouts.count, 0);
    QCOMPARE(label->size(), held);

    // A longer text lays the window out once more and fits.
    SetTextHoldingSize(label, QStringLiteral("12,345 files, 67.8 GB, and more"));
    settle();
    QVERIFY(layouts.count >= 1);
    QVERIFY(label->width() > held.width());
    QVERIFY(label->width() >= label->sizeHint().width());

    // So does a look that needs more room, once fitted.
    label->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 40px;"));
    FitHeldSize(label);
    settle();
    QVERIFY(label->width() >= label->sizeHint().width());
    QVERIFY(label->height() >= label->sizeHint().height());
}

void PictureViewTest::decodesAtTheViewSizeOffTheMainThread_data() {
    QTest::addColumn<QSize>("thumbnail");
    QTest::addColumn<bool>("thumbnailShown");
    QTest::newRow("no thumbnail") << QSize() << false;
    QTest::newRow("thumbnail smaller than the view") << QSize(200, 133) << false;
    QTest::newRow("thumbnail covers the view") << QSize(600, 400) << true;
}

// The decode is of the view's size, not the picture's, and the main thread stays free meanwhile.
void PictureViewTest::decodesAtTheViewSizeOffTheMainThread() {
    QFETCH(QSize, thumbnail);
    QFETCH(bool, thumbnailShown);
    TempDir dir("zembrak-view");
    const QString picture = WriteJpeg(dir, "pic.jpg", QSize(3000, 2000), Qt::darkGreen);
    const QString thumb = thumbnail.isValid() ? WriteJpeg(dir, "thum.jpg", thumbnail, Qt::darkRed) : QString();

    PictureView view;
    view.resize(450, 300);
    view.show();
    QSignalSpy shown(&view, &PictureView::pictureShown);
    view.setPicturePath(picture, thumb);
    QCOMPARE(view.picturePath(), picture);
    QVERIFY(shown.wait(kDecodeMs));
    QVERIFY(view.hasPicture());
    QCOMPARE(view.shownFile(), thumbnailShown ? thumb : picture);
    const QSize decoded = view.decodedSize();
    // At most the view's size in device pixels (the 256-pixel floor aside), never the picture's 3000 x 2000.
    const qreal ratio = view.devicePixelRatioF();
    QVERIFY2(decoded.width() <= std::max(qRound(450 * ratio), thumbnailShown ? thumbnail.width() : 0) &&
                 decoded.width() >= (thumbnailShown ? 450 : 400),
             qPrintable(QStringLiteral("%1 x %2").arg(decoded.width()).arg(decoded.height())));
    QCOMPARE(decoded.width() * 2, decoded.height() * 3);

    // A larger view decodes again, sharper.
    if (!thumbnailShown) {
        view.resize(900, 600);
        QVERIFY(shown.wait(kDecodeMs));
        QVERIFY(view.decodedSize().width() > decoded.width());
    }
}

// Two pictures in quick succession: the view ends on the second, whatever the first's decode does.
void PictureViewTest::theNewestPictureWins() {
    TempDir dir("zembrak-view");
    const QString first = WriteJpeg(dir, "first.jpg", QSize(4000, 3000), Qt::blue);
    const QString second = WriteJpeg(dir, "second.jpg", QSize(400, 300), Qt::yellow);
    PictureView view;
    view.resize(400, 300);
    QSignalSpy shown(&view, &PictureView::pictureShown);
    view.setPicturePath(first);
    view.setPicturePath(second);
    QVERIFY(shown.wait(kDecodeMs));
    QTest::qWait(50);
    QCOMPARE(shown.size(), 1);
    QCOMPARE(view.shownFile(), second);
    QCOMPARE(view.decodedSize(), QSize(400, 300));
    // A view dropped while a decode runs waits for it and is gone cleanly.
    auto* gone = new PictureView;
    gone->setPicturePath(first);
    delete gone;
}

void PictureViewTest::unreadablePictureLeavesTheViewEmpty() {
    TempDir dir("zembrak-view");
    testsupport::WriteFile(dir / "cut.jpg", "\xFF\xD8\xFF not a whole picture");
    PictureView view;
    QSignalSpy shown(&view, &PictureView::pictureShown);
    view.setPicturePath(WriteJpeg(dir, "good.jpg", QSize(300, 200), Qt::gray));
    QVERIFY(shown.wait(kDecodeMs));
    QVERIFY(view.hasPicture());
    view.setPicturePath(Q(dir / "cut.jpg"));
    QVERIFY(shown.wait(kDecodeMs));
    QVERIFY(!view.hasPicture());
    QVERIFY(view.shownFile().isEmpty());
}

// A RAW file alone (no JPEG beside it, no thumbnail) shows the preview its camera embedded, decoded at the view's
// size, in the view and in the last minute's loop; one whose preview is cut short shows nothing, as a damaged JPEG.
void PictureViewTest::rawPictureShowsItsPreview() {
    TempDir dir("zembrak-view");
    imagekit::DngFixture fixture;
    fixture.width = 900;
    fixture.height = 600;
    const std::string dng = imagekit::MakeDng(fixture);
    QVERIFY(!dng.empty());
    testsupport::WriteFile(dir / "pic.dng", dng);
    testsupport::WriteFile(dir / "cut.dng", imagekit::WithPreviewCutShort(dng));

    PictureView view;
    view.resize(450, 300);
    view.show();
    QSignalSpy shown(&view, &PictureView::pictureShown);
    view.setPicturePath(Q(dir / "pic.dng"));
    QVERIFY(shown.wait(kDecodeMs));
    QVERIFY(view.hasPicture());
    QCOMPARE(view.shownFile(), Q(dir / "pic.dng"));
    const QSize decoded = view.decodedSize();
    QVERIFY2(decoded.width() >= 400 && decoded.width() <= 900,
             qPrintable(QStringLiteral("%1 x %2").arg(decoded.width()).arg(decoded.height())));
    QCOMPARE(decoded.width() * 2, decoded.height() * 3);
    view.setPicturePath(Q(dir / "cut.dng"));
    QVERIFY(shown.wait(kDecodeMs));
    QVERIFY(!view.hasPicture());

    PreviewLoop loop;
    QSignalSpy added(&loop, &PreviewLoop::frameAdded);
    loop.addThumbnail(Q(dir / "cut.dng")); // no frame
    loop.addThumbnail(Q(dir / "pic.dng"));
    QVERIFY(added.wait(kDecodeMs));
    QCOMPARE(loop.frameCount(), 1);
}

void PictureViewTest::previewKeepsEachThumbnail() {
    TempDir dir("zembrak-view");
    PreviewLoop loop;
    loop.resize(240, 160);
    loop.show();
    QSignalSpy added(&loop, &PreviewLoop::frameAdded);
    loop.addThumbnail(WriteJpeg(dir, "t1.jpg", QSize(600, 400), Qt::red));
    loop.addThumbnail(Q(dir / "missing.jpg")); // unreadable: no frame
    loop.addThumbnail(WriteJpeg(dir, "t2.jpg", QSize(600, 400), Qt::green));
    QVERIFY(QTest::qWaitFor([&] { return added.size() == 2; }, kDecodeMs));
    QCOMPARE(loop.frameCount(), 2);
    // It plays: the frame shown moves on by itself.
    const int first = loop.shownFrame();
    QVERIFY(QTest::qWaitFor([&] { return loop.shownFrame() != first; }, kDecodeMs));
}

// Pictures faster than the loop needs (more than kMaxFrames within its minute): the loop holds kMaxFrames, each
// at the loop's own size in one copy.
void PictureViewTest::previewHoldsFewFramesAtItsOwnSize() {
    TempDir dir("zembrak-view");
    PreviewLoop loop;
    loop.resize(240, 160);
    loop.show();
    QSignalSpy added(&loop, &PreviewLoop::frameAdded);
    const QString big = WriteJpeg(dir, "big.jpg", QSize(1200, 800), Qt::red);
    const int count = PreviewLoop::kMaxFrames + 40;
    for (int i = 0; i < count; ++i)
        loop.addThumbnail(big);
    QVERIFY(QTest::qWaitFor([&] { return added.size() == count; }, 60000));
    QCOMPARE(loop.frameCount(), PreviewLoop::kMaxFrames);
    const qreal ratio = loop.devicePixelRatioF();
    const qint64 oneFrame = qint64(qRound(240 * ratio)) * qRound(160 * ratio) * 4;
    QVERIFY2(loop.frameBytes() <= PreviewLoop::kMaxFrames * oneFrame, qPrintable(QString::number(loop.frameBytes())));
    // Painted many times over, the frames stay as they are.
    const qint64 held = loop.frameBytes();
    for (int i = 0; i < PreviewLoop::kMaxFrames; ++i)
        loop.repaint();
    QCOMPARE(loop.frameBytes(), held);
}

QTEST_MAIN(PictureViewTest)
#include "PictureViewTest.moc"
