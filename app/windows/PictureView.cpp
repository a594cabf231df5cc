#include "PictureView.h"

#include <QImageReader>
#include <QPainter>

namespace zembrak {

namespace {
// Longest side a picture is decoded at: enough for a large screen, far less than a camera's full size.
constexpr int kMaxDecodedSide = 2048;
} // namespace

PictureView::PictureView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void PictureView::setPicturePath(const QString& path) {
    mPath = path;
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    if (full.isValid() && (full.width() > kMaxDecodedSide || full.height() > kMaxDecodedSide))
        reader.setScaledSize(full.scaled(kMaxDecodedSide, kMaxDecodedSide, Qt::KeepAspectRatio));
    mImage = reader.read();
    update();
}

void PictureView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Dark));
    if (mImage.isNull())
        return;
    const QSize shown = mImage.size().scaled(size(), Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, mImage);
}

} // namespace zembrak
