/*
 * Lays a thirds grid, a histogram and a magnifier over a picture view, and switches that view
 * between a live stream and the last picture. Live frames come in through showLiveFrame, which
 * takes over their ready histogram and cuts the magnifier's square at once. For a picture file
 * both arrive later, through callbacks that first check the view still shows what they were made
 * for. The results rest in members that paint reads whenever the view draws its overlay, so a new
 * result has to be followed by a repaint.
 */
#include "windows/main/PictureAreaTools.h"

#include "camera/LiveView.h"
#include "windows/main/PictureView.h"
#include "windows/main/RawPreview.h"

#include <QImageReader>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zembrak {

namespace {

constexpr int kHistogramWidth = 256;
constexpr int kHistogramHeight = 80;
constexpr int kMargin = 8;

// Copied row by row because QImage pads its rows to a multiple of four bytes while the frame's are
// packed: at a width of 850, 2550 bytes against 2552. `rgb` must hold width * height * 3 bytes.
QImage ImageOf(const RgbImage& frame) {
    QImage image(frame.width, frame.height, QImage::Format_RGB888);
    for (int y = 0; y < frame.height; ++y)
        std::memcpy(image.scanLine(y), frame.rgb.data() + size_t(y) * size_t(frame.width) * 3, size_t(frame.width) * 3);
    return image;
}

// The square of `side` pixels around `centre`, kept inside an image of `size`.
QRect SquareAround(QPoint centre, int side, QSize size) {
    // With a side of 160 in an image 6000 wide, a centre at x = 50 gives a left edge of -30, moved
    // to 0; one at 5990 gives 5910, moved back to 5840.
    QRect square(centre.x() - side / 2, centre.y() - side / 2, side, side);
    // The inner max keeps the upper bound from falling below 0 in an image smaller than the
    // square, where std::clamp would be undefined.
    square.moveLeft(std::clamp(square.left(), 0, std::max(0, size.width() - side)));
    square.moveTop(std::clamp(square.top(), 0, std::max(0, size.height() - side)));
    // An image smaller than the square gives a smaller cut: 100 pixels wide, it yields 100 by 160.
    return square.intersected(QRect(QPoint(0, 0), size));
}

// One channel's curve over the box: the square root of the counts, so that a peak leaves the rest visible.
QPainterPath Curve(const std::array<std::uint32_t, 256>& bins, const QRectF& box, double top) {
    // Starts and ends on the baseline, so that the path can be filled as well as drawn as a line.
    QPainterPath path(QPointF(box.left(), box.bottom()));
    // Bin 0 lies on the left edge and bin 255 on the right. With `top` at 10000, a count of 100
    // rises to a tenth of the height, where a linear scale would give a hundredth. `top` must be
    // above zero.
    for (int i = 0; i < 256; ++i)
        path.lineTo(box.left() + box.width() * i / 255.0,
                    box.bottom() - box.height() * std::min(1.0, std::sqrt(double(bins[size_t(i)]) / top)));
    path.lineTo(box.right(), box.bottom());
    return path;
}

} // namespace

PictureAreaTools::PictureAreaTools(PictureView& view, LiveView& liveView, QMenuBar& menuBar, QObject* parent)
    : QObject(parent), mView(view), mLiveView(liveView) {
    // With one thread the crops run in turn, so a queued one can still be dropped before it
    // starts.
    mCropper.setMaxThreadCount(1);
    QMenu* menu = menuBar.addMenu(tr("View"));
    mLiveViewAction = menu->addAction(tr("Live View"));
    mLiveViewAction->setCheckable(true);
    mLiveViewAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    mGridAction = menu->addAction(tr("Grid"));
    mGridAction->setCheckable(true);
    mGridAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
    mHistogramAction = menu->addAction(tr("Histogram"));
    mHistogramAction->setCheckable(true);
    mHistogramAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_H));

    connect(mLiveViewAction, &QAction::toggled, this, [this](bool on) { mLiveView.setWanted(on); });
    connect(mGridAction, &QAction::toggled, &mView, qOverload<>(&QWidget::update));
    connect(mHistogramAction, &QAction::toggled, &mView, qOverload<>(&QWidget::update));
    connect(&mLiveView, &LiveView::frameReady, this, &PictureAreaTools::showLiveFrame);
    connect(&mLiveView, &LiveView::runningChanged, this, [this](bool running) {
        if (!running)
            liveViewEnded();
    });
    // Live view that ended for good (its stream failed) unchecks its action.
    connect(&mLiveView, &LiveView::stopped, this, [this] { mLiveViewAction->setChecked(mLiveView.isWanted()); });
    connect(&mView, &PictureView::pictureShown, this, &PictureAreaTools::pictureShown);
    connect(&mView, &PictureView::clickedAt, this, &PictureAreaTools::magnifyAt);
    mView.setOverlay([this](QPainter& painter, const QRect& imageRect) { paint(painter, imageRect); });
}

PictureAreaTools::~PictureAreaTools() {
    // Live view is the window's: the engine goes on without it.
    mLiveView.setWanted(false);
    // The overlay holds a plain `this`, and the view is not owned here: left in place, it could be
    // called after the tools are gone.
    mView.setOverlay({});
    mCropper.clear();
    mCropper.waitForDone();
}

void PictureAreaTools::showLiveFrame() {
    // The shared pointer keeps this frame alive while its pixels are copied. One delivered after
    // live view was turned off is dropped, or it would cover the picture again.
    const std::shared_ptr<const LiveFrame> frame = mLiveView.latestFrame();
    if (!frame || !mLiveView.isWanted())
        return;
    mView.setLiveFrame(ImageOf(frame->image));
    mHistogram = frame->histogram;
    mHistogramOfLive = true;
    // The point is kept as a fraction, so the square is cut anew from each frame at the same
    // place, whatever the frame's size.
    if (mMagnifierAt) {
        const QImage& live = mView.liveFrame();
        const QPoint centre(int(mMagnifierAt->x() * live.width()), int(mMagnifierAt->y() * live.height()));
        mMagnified = live.copy(SquareAround(centre, kMagnifierSide, live.size()));
    }
    emit toolsChanged();
}

void PictureAreaTools::liveViewEnded() {
    // Between two pictures live view pauses; only live view turned off (or failed) shows the last picture again.
    if (mLiveView.isWanted())
        return;
    // Has to come before pictureShown below, which returns at once while a live frame is set.
    mView.clearLiveFrame();
    mMagnifierAt.reset();
    mMagnified = QImage();
    if (mHistogramOfLive) {
        mHistogram.reset();
        mHistogramOfLive = false;
        pictureShown();
    }
    emit toolsChanged();
}

void PictureAreaTools::pictureShown() {
    if (mView.showsLiveFrame() || mView.picturePath().isEmpty())
        return;
    const QString path = mView.picturePath();
    HistogramOfFileLater(path, this, [this, path](bool ok, const Histogram& histogram) {
        if (mView.showsLiveFrame() || mView.picturePath() != path)
            return;
        // On failure the histogram is emptied, so that an earlier picture's is not shown over this
        // one.
        if (ok)
            mHistogram = histogram;
        else
            mHistogram.reset();
        mHistogramOfLive = false;
        mView.update();
        emit toolsChanged();
    });
}

void PictureAreaTools::magnifyAt(QPointF fraction) {
    // A second click near the magnifier's point takes it away.
    if (mMagnifierAt && std::hypot(mMagnifierAt->x() - fraction.x(), mMagnifierAt->y() - fraction.y()) < 0.02) {
        mMagnifierAt.reset();
        mMagnified = QImage();
        mView.update();
        emit toolsChanged();
        return;
    }
    mMagnifierAt = fraction;
    if (mView.showsLiveFrame()) {
        const QImage& live = mView.liveFrame();
        const QPoint centre(int(fraction.x() * live.width()), int(fraction.y() * live.height()));
        mMagnified = live.copy(SquareAround(centre, kMagnifierSide, live.size()));
        mView.update();
        emit toolsChanged();
        return;
    }
    // The picture's own pixels: the square cut from the file on the cropper's thread.
    const QString path = mView.picturePath();
    // clear() drops only crops still queued; one already running is recognised by its older number
    // when its result comes back.
    const std::uint64_t generation = ++mMagnifyGeneration;
    mCropper.clear();
    QPointer<PictureAreaTools> self(this);
    mCropper.start([self, path, fraction, generation] {
        PictureSource source(path);
        QImageReader& reader = source.reader();
        reader.setAutoTransform(true);
        const QSize size = reader.size();
        QImage crop;
        // The clip rectangle counts in stored pixels, which match the upright ones only without a
        // transformation. A turned or mirrored picture is therefore decoded whole and cut
        // afterwards.
        if (size.isValid() && reader.transformation() == QImageIOHandler::TransformationNone) {
            // Only the square is kept of the decode: a large picture costs no more memory than its rows.
            const QPoint centre(int(fraction.x() * size.width()), int(fraction.y() * size.height()));
            reader.setClipRect(SquareAround(centre, kMagnifierSide, size));
            crop = reader.read();
        } else if (const QImage upright = reader.read(); !upright.isNull()) {
            const QPoint centre(int(fraction.x() * upright.width()), int(fraction.y() * upright.height()));
            crop = upright.copy(SquareAround(centre, kMagnifierSide, upright.size()));
        }
        // The tools wait for this thread before they go, so `self` is alive here.
        QMetaObject::invokeMethod(
            self.data(),
            [self, generation, crop] {
                if (!self || generation != self->mMagnifyGeneration || self->mView.showsLiveFrame())
                    return;
                self->mMagnified = crop;
                self->mView.update();
                emit self->toolsChanged();
            },
            Qt::QueuedConnection);
    });
}

void PictureAreaTools::paint(QPainter& painter, const QRect& imageRect) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (mGridAction->isChecked()) {
        painter.setPen(QPen(QColor(255, 255, 255, 160), 1));
        for (int i = 1; i <= 2; ++i) {
            const double x = imageRect.left() + imageRect.width() * i / 3.0;
            const double y = imageRect.top() + imageRect.height() * i / 3.0;
            painter.drawLine(QPointF(x, imageRect.top()), QPointF(x, imageRect.bottom()));
            painter.drawLine(QPointF(imageRect.left(), y), QPointF(imageRect.right(), y));
        }
    }
    if (mHistogramAction->isChecked() && mHistogram && mHistogram->pixels > 0) {
        const int textHeight = painter.fontMetrics().height();
        // The panel ends 8 above the image's bottom edge. The extra 6 in height are 4 above the
        // curves and 2 between them and the text.
        const QRectF panel(imageRect.left() + kMargin, imageRect.bottom() - kMargin - kHistogramHeight - textHeight - 6,
                           kHistogramWidth + 8, kHistogramHeight + textHeight + 6);
        painter.fillRect(panel, QColor(0, 0, 0, 170));
        const QRectF box(panel.left() + 4, panel.top() + 4, kHistogramWidth, kHistogramHeight);
        // One scale for all four curves keeps their heights comparable; starting at 1 avoids a
        // division by zero.
        double top = 1;
        for (const auto* bins : {&mHistogram->luma, &mHistogram->red, &mHistogram->green, &mHistogram->blue})
            top = std::max(top, double(*std::max_element(bins->begin(), bins->end())));
        painter.fillPath(Curve(mHistogram->luma, box, top), QColor(220, 220, 220, 150));
        const std::pair<const std::array<std::uint32_t, 256>*, QColor> channels[] = {
            {&mHistogram->red, QColor(255, 80, 80)},
            {&mHistogram->green, QColor(80, 230, 80)},
            {&mHistogram->blue, QColor(100, 140, 255)}};
        for (const auto& [bins, colour] : channels) {
            painter.setPen(QPen(colour, 1));
            painter.drawPath(Curve(*bins, box, top));
        }
        painter.setPen(Qt::white);
        painter.drawText(QRectF(box.left(), box.bottom() + 2, box.width(), textHeight), Qt::AlignLeft,
                         ClippedText(*mHistogram));
    }
    if (mMagnifierAt && !mMagnified.isNull()) {
        // At 100 %: one of the image's pixels to one of the screen's, beside the point it magnifies.
        const QPointF at(imageRect.left() + mMagnifierAt->x() * imageRect.width(),
                         imageRect.top() + mMagnifierAt->y() * imageRect.height());
        // At a device pixel ratio of 2, 160 image pixels take 80 logical units, which are 160
        // pixels of the screen.
        QRect box(QPoint(0, 0), mMagnified.size() / painter.device()->devicePixelRatioF());
        box.moveCenter(at.toPoint());
        // Kept within the image drawn; where that is narrower than the box, the max holds the box
        // at the left edge.
        box.moveLeft(
            std::clamp(box.left(), imageRect.left(), std::max(imageRect.left(), imageRect.right() - box.width())));
        box.moveTop(
            std::clamp(box.top(), imageRect.top(), std::max(imageRect.top(), imageRect.bottom() - box.height())));
        // Smoothing would blur the very pixels that focus is judged by.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.drawImage(box, mMagnified);
        painter.setPen(QPen(Qt::white, 2));
        painter.drawRect(box.adjusted(-1, -1, 0, 0));
    }
    painter.restore();
}

} // namespace zembrak
