#include "windows/main/PreviewLoop.h"

#include "tools/BackgroundPriority.h"
#include "windows/main/RawPreview.h"

#include <QImageReader>
#include <QMetaObject>
#include <QPainter>
#include <QPointer>

namespace zembrak {

namespace {
// Frames are kept at this longest side: a preview, not the picture.
constexpr int kFrameSide = 480;
} // namespace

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

void PreviewLoop::addThumbnail(const QString& path) {
    const QDateTime added = QDateTime::currentDateTimeUtc();
    QPointer<PreviewLoop> self(this);
    mDecoder.start([self, path, added] {
        MakeThisThreadADecoder();
        PictureSource source(path);
        QImageReader& reader = source.reader();
        reader.setAutoTransform(true);
        const QSize size = reader.size();
        if (size.isValid() && (size.width() > kFrameSide || size.height() > kFrameSide))
            reader.setScaledSize(size.scaled(kFrameSide, kFrameSide, Qt::KeepAspectRatio));
        const QImage image = reader.read();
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
    mFrames.push_back({added, image, {}});
    dropOldFrames();
    if (!mPlayTimer.isActive())
        mPlayTimer.start();
    update();
    emit frameAdded();
}

void PreviewLoop::dropOldFrames() {
    const QDateTime oldest = QDateTime::currentDateTimeUtc().addSecs(-kWindowSeconds);
    while (mFrames.size() > 1 && mFrames.front().added < oldest)
        mFrames.pop_front();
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
    if (frame.shown.size() != pixels) {
        frame.shown = frame.image.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        frame.shown.setDevicePixelRatio(ratio);
    }
    painter.drawImage(target.topLeft(), frame.shown);
}

} // namespace zembrak
