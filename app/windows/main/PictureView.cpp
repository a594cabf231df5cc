#include "windows/main/PictureView.h"

#include "tools/BackgroundPriority.h"
#include "windows/main/RawPreview.h"

#include <QImageReader>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>

#include <algorithm>

namespace zembrak {

namespace {

// The smallest size decoded for, so that a view laid out tiny at first does not decode a postage stamp.
constexpr int kMinDecodedSide = 256;
// Longest side ever decoded: enough for a large screen, far less than a camera's full size.
constexpr int kMaxDecodedSide = 4096;

// The size of the file's image once turned upright, without decoding it; invalid when it cannot be read.
QSize UprightSize(const QString& file) {
    PictureSource source(file);
    QImageReader& reader = source.reader();
    reader.setAutoTransform(true);
    QSize size = reader.size();
    if (size.isValid() && reader.transformation().testFlag(QImageIOHandler::TransformationRotate90))
        size.transpose();
    return size;
}

// Decodes `file` to fit `wanted` with its aspect kept (never larger than the file's own size). For a JPEG, Qt's
// reader asks libjpeg-turbo for the largest of its 1/2, 1/4 and 1/8 DCT scales that still covers the size, then
// smooths the rest.
QImage DecodeToFit(const QString& file, QSize wanted) {
    PictureSource source(file);
    QImageReader& reader = source.reader();
    reader.setAutoTransform(true);
    QSize stored = reader.size();
    if (!stored.isValid())
        return {};
    const bool turned = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
    // The scaled size is that of the stored image, before it is turned upright.
    const QSize fit = turned ? wanted.transposed() : wanted;
    if (stored.width() > fit.width() || stored.height() > fit.height())
        reader.setScaledSize(stored.scaled(fit, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    return reader.read();
}

} // namespace

PictureView::PictureView(QWidget* parent) : QWidget(parent) {
    // The paint fills the whole view: what lies beneath it is not painted first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    mDecoder.setMaxThreadCount(1);
    mDecoder.setObjectName(QStringLiteral("PictureView decoder"));
}

PictureView::~PictureView() {
    mDecoder.clear();
    mDecoder.waitForDone();
}

void PictureView::setPicturePath(const QString& path, const QString& thumbnailPath) {
    mPath = path;
    mThumbnailPath = thumbnailPath;
    startDecode();
}

QSize PictureView::wantedSize() const {
    const qreal ratio = devicePixelRatioF();
    QSize size(qRound(width() * ratio), qRound(height() * ratio));
    size = size.expandedTo(QSize(kMinDecodedSide, kMinDecodedSide));
    return size.boundedTo(QSize(kMaxDecodedSide, kMaxDecodedSide));
}

void PictureView::startDecode() {
    const uint64_t generation = ++mGeneration;
    const QSize wanted = wantedSize();
    // A decode queued behind the running one is of an older picture or size: it is not needed any more.
    mDecoder.clear();
    const QString path = mPath;
    const QString thumbnail = mThumbnailPath;
    QPointer<PictureView> self(this);
    mDecoder.start([self, generation, wanted, path, thumbnail] {
        MakeThisThreadADecoder();
        // The thumbnail where it covers the view: the picture as shown would be no sharper.
        QString file = path;
        if (!thumbnail.isEmpty()) {
            const QSize full = UprightSize(path);
            const QSize thumb = UprightSize(thumbnail);
            const QSize shown = full.isValid() ? full.scaled(wanted, Qt::KeepAspectRatio) : wanted;
            if (thumb.isValid() && thumb.width() >= std::min(shown.width(), full.width()) &&
                thumb.height() >= std::min(shown.height(), full.height()))
                file = thumbnail;
        }
        const QImage image = DecodeToFit(file, wanted);
        // The view waits for this thread before it goes, so `self` is alive here; the call runs on its thread.
        QMetaObject::invokeMethod(
            self.data(),
            [self, generation, image, file, wanted] {
                if (self)
                    self->takeDecoded(generation, image, file, wanted);
            },
            Qt::QueuedConnection);
    });
}

void PictureView::takeDecoded(uint64_t generation, const QImage& image, const QString& file, QSize wanted) {
    if (generation != mGeneration)
        return;
    mImage = image;
    mShownFile = image.isNull() ? QString() : file;
    mDecodedFor = wanted;
    update();
    emit pictureShown();
}

void PictureView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Larger than what was decoded for: decode again, so the picture stays sharp.
    if (!mPath.isEmpty() && mDecodedFor.isValid()) {
        const QSize wanted = wantedSize();
        if (wanted.width() > mDecodedFor.width() || wanted.height() > mDecodedFor.height())
            startDecode();
    }
}

void PictureView::setLiveFrame(const QImage& frame) {
    mLiveFrame = frame;
    update();
}

void PictureView::clearLiveFrame() {
    mLiveFrame = QImage();
    update();
}

void PictureView::setOverlay(Overlay overlay) {
    mOverlay = std::move(overlay);
    update();
}

QRect PictureView::shownRect() const {
    const QImage& image = mLiveFrame.isNull() ? mImage : mLiveFrame;
    if (image.isNull())
        return {};
    const QSize shown = image.size().scaled(size(), Qt::KeepAspectRatio);
    return {QPoint((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown};
}

void PictureView::mousePressEvent(QMouseEvent* event) {
    const QRect target = shownRect();
    const QPointF at = event->position();
    if (event->button() != Qt::LeftButton || target.isEmpty() || !QRectF(target).contains(at))
        return QWidget::mousePressEvent(event);
    emit clickedAt(QPointF((at.x() - target.x()) / target.width(), (at.y() - target.y()) / target.height()));
}

void PictureView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Dark));
    const QRect target = shownRect();
    if (target.isEmpty())
        return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, mLiveFrame.isNull() ? mImage : mLiveFrame);
    if (mOverlay)
        mOverlay(painter, target);
}

} // namespace zembrak
