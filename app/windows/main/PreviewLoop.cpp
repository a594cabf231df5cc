#include "windows/main/PreviewLoop.h"

#include "tools/BackgroundPriority.h"
#include "windows/main/RawPreview.h"

#include <QImageReader>
#include <QMetaObject>
#include <QPainter>
#include <QPointer>

#include <limits>

namespace zembrak {

PreviewLoop::PreviewLoop(QWidget* parent) : QWidget(parent) {
    // Each frame fills the whole loop: the group around it is not painted again ten times a second.
    setAttribute(Qt::WA_OpaquePaintEvent);
    mDecoder.setMaxThreadCount(1);
    mPlayTimer.setInterval(1000 / kFramesPerSecond);
    connect(&mPlayTimer, &QTimer::timeout, this, &PreviewLoop::step);
}

PreviewLoop::~PreviewLoop() {
    mDecoder.clear();
    mDecoder.waitForDone();
}

qint64 PreviewLoop::frameBytes() const {
    qint64 bytes = 0;
    for (const Frame& frame : mFrames)
        bytes += frame.image.sizeInBytes();
    return bytes;
}

QSize PreviewLoop::framePixels() const {
    // Before the loop is laid out, the size it asks for.
    const QSize own = isVisible() && !size().isEmpty() ? size() : sizeHint();
    const qreal ratio = devicePixelRatioF();
    const QSize pixels(qRound(own.width() * ratio), qRound(own.height() * ratio));
    return pixels.boundedTo(pixels.scaled(kFrameSide, kFrameSide, Qt::KeepAspectRatio)).expandedTo(QSize(1, 1));
}

void PreviewLoop::addThumbnail(const QString& path) {
    const QDateTime added = QDateTime::currentDateTimeUtc();
    const QSize bound = framePixels();
    QPointer<PreviewLoop> self(this);
    mDecoder.start([self, path, added, bound] {
        MakeThisThreadADecoder();
        PictureSource source(path);
        QImageReader& reader = source.reader();
        reader.setAutoTransform(true);
        const QSize size = reader.size();
        const QSize fitted = size.isValid() ? size.scaled(bound, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)) : QSize();
        // Decoded smaller where the reader can (a JPEG at 1/2, 1/4, 1/8), then smoothed to the loop's size.
        if (fitted.isValid() && (size.width() > fitted.width() || size.height() > fitted.height()))
            reader.setScaledSize(fitted);
        QImage image = reader.read();
        if (!image.isNull() && fitted.isValid() && image.size() != fitted)
            image = image.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (image.isNull())
            return;
        // The loop waits for this thread before it goes, so `self` is alive here.
        QMetaObject::invokeMethod(
            self.data(),
            [self, image, added] {
                if (self)
                    self->takeFrame(image, added);
            },
            Qt::QueuedConnection);
    });
}

void PreviewLoop::takeFrame(const QImage& image, const QDateTime& added) {
    mFrames.push_back({added, image});
    dropOldFrames();
    if (int(mFrames.size()) > kMaxFrames) {
        // The frame whose going leaves the shortest gap between its neighbours.
        size_t drop = 1;
        qint64 shortest = std::numeric_limits<qint64>::max();
        for (size_t i = 1; i + 1 < mFrames.size(); ++i) {
            const qint64 gap = mFrames[i - 1].added.msecsTo(mFrames[i + 1].added);
            if (gap < shortest) {
                shortest = gap;
                drop = i;
            }
        }
        mFrames.erase(mFrames.begin() + std::ptrdiff_t(drop));
        if (mShown >= int(drop) && mShown > 0)
            --mShown;
    }
    if (!mPlayTimer.isActive())
        mPlayTimer.start();
    update();
    emit frameAdded();
}

void PreviewLoop::dropOldFrames() {
    const QDateTime oldest = QDateTime::currentDateTimeUtc().addSecs(-kWindowSeconds);
    while (mFrames.size() > 1 && mFrames.front().added < oldest) {
        mFrames.pop_front();
        if (mShown > 0)
            --mShown;
    }
}

void PreviewLoop::step() {
    dropOldFrames();
    if (mFrames.empty())
        return;
    mShown = (mShown + 1) % int(mFrames.size());
    update();
}

void PreviewLoop::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Dark));
    if (mFrames.empty())
        return;
    Frame& frame = mFrames[size_t(std::min<int>(mShown, int(mFrames.size()) - 1))];
    const QSize shown = frame.image.size().scaled(size(), Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown);
    const qreal ratio = devicePixelRatioF();
    const QSize pixels(qRound(shown.width() * ratio), qRound(shown.height() * ratio));
    // The loop's size has changed: the frame is kept at the new one from now on, in its one copy.
    const QSize wanted = pixels.width() > kFrameSide || pixels.height() > kFrameSide
                             ? pixels.scaled(kFrameSide, kFrameSide, Qt::KeepAspectRatio)
                             : pixels;
    if (frame.image.size() != wanted && !wanted.isEmpty())
        frame.image = frame.image.scaled(wanted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    painter.drawImage(target, frame.image);
}

} // namespace zembrak
