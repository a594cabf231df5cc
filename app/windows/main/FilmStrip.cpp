#include "windows/main/FilmStrip.h"

#include "status/RecentPictures.h"
#include "tools/BackgroundPriority.h"
#include "windows/main/RawPreview.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QIconEngine>
#include <QImageReader>
#include <QMetaObject>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QResizeEvent>
#include <QSet>
#include <QToolButton>

#include <algorithm>

namespace zembrak {

namespace {

// The file a cell shows: the thumbnail, or the picture where the thumbnail is gone; empty when both are.
QString ShownFile(const RecentPictures::Picture& picture) {
    if (!picture.thumPath.isEmpty() && QFileInfo::exists(picture.thumPath))
        return picture.thumPath;
    if (!picture.picPath.isEmpty() && QFileInfo::exists(picture.picPath))
        return picture.picPath;
    return {};
}

QImage DecodeSmall(const QString& file, int side) {
    PictureSource source(file);
    QImageReader& reader = source.reader();
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > side || size.height() > side))
        reader.setScaledSize(size.scaled(side, side, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    const QImage image = reader.read();
    // A thumbnail made at a small percent of a small picture is shown at the strip's size all the same.
    if (!image.isNull() && image.width() < side && image.height() < side)
        return image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

// A cell's icon: its one pixmap, handed out and painted as it is. QIcon's own engine keeps every pixmap it hands out
// in the application's QPixmapCache; a strip whose cells change their icons with every picture filled that cache
// (10 MB) with thumbnails no cell showed any more, so that the window grew by a thumbnail a picture.
class CellIconEngine final : public QIconEngine {
public:
    explicit CellIconEngine(QPixmap pixmap) : mPixmap(std::move(pixmap)) {}
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
        const QSize shown = fitted(rect.size());
        painter->drawPixmap(
            QRect(rect.topLeft() + QPoint((rect.width() - shown.width()) / 2, (rect.height() - shown.height()) / 2),
                  shown),
            mPixmap);
    }
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return fitted(size); }
    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override {
        const QSize shown = fitted(size);
        return shown == mPixmap.size() ? mPixmap
                                       : mPixmap.scaled(shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    QIconEngine* clone() const override { return new CellIconEngine(mPixmap); }

private:
    // The pixmap's size, made smaller to fit `bound` when it is larger.
    QSize fitted(const QSize& bound) const {
        const QSize own = mPixmap.size();
        return own.width() <= bound.width() && own.height() <= bound.height() ? own
                                                                              : own.scaled(bound, Qt::KeepAspectRatio);
    }
    QPixmap mPixmap;
};

// What a cell shows while its thumbnail is on its way, or where both files are gone: a plain frame of the
// thumbnails' size.
QPixmap EmptyCell(const QWidget* strip, int side) {
    QPixmap empty(side, side * 2 / 3);
    empty.fill(strip->palette().color(QPalette::Mid));
    return empty;
}

} // namespace

FilmStrip::FilmStrip(RecentPictures& pictures, QWidget* parent) : QWidget(parent), mPictures(pictures) {
    setObjectName(QStringLiteral("mFilmStrip"));
    mDecoder.setMaxThreadCount(1);
    mRow = new QHBoxLayout(this);
    mRow->setContentsMargins(0, 0, 0, 0);
    mRow->addStretch(1);
    for (int i = 0; i < RecentPictures::kMaxPictures; ++i) {
        auto* cell = new QToolButton;
        cell->setObjectName(QStringLiteral("filmStrip%1").arg(i));
        cell->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        cell->setIconSize(QSize(kCellSide, kCellSide));
        cell->setAutoRaise(true);
        cell->setVisible(false);
        connect(cell, &QToolButton::clicked, this, [this, i] { emit pictureChosen(i); });
        mRow->addWidget(cell);
        mCells.push_back(cell);
        mCellImages.push_back(0);
    }
    mRow->addStretch(1);
    connect(&mPictures, &RecentPictures::changed, this, &FilmStrip::refresh);
    refresh();
}

FilmStrip::~FilmStrip() {
    mDecoder.clear();
    mDecoder.waitForDone();
}

int FilmStrip::decodedCount() const {
    int count = 0;
    const auto& pictures = mPictures.pictures();
    for (size_t i = 0; i < pictures.size(); ++i) {
        const QString file = ShownFile(pictures[i]);
        if (!file.isEmpty() && !mDecoded.value(file).isNull())
            ++count;
    }
    return count;
}

void FilmStrip::refresh() {
    const auto& pictures = mPictures.pictures();
    QSet<QString> wanted;
    for (size_t i = 0; i < pictures.size(); ++i) {
        const QString file = ShownFile(pictures[i]);
        if (file.isEmpty())
            continue;
        wanted.insert(file);
        if (!mDecoded.contains(file)) {
            mDecoded.insert(file, QImage());
            startDecode(file);
        }
    }
    // Only the strip's own thumbnails are kept.
    for (auto it = mDecoded.begin(); it != mDecoded.end();)
        it = wanted.contains(it.key()) ? std::next(it) : mDecoded.erase(it);
    for (int i = 0; i < int(mCells.size()); ++i)
        showCell(i);
}

int FilmStrip::cellStep() const {
    return mCells.front()->sizeHint().width() + std::max(0, mRow->spacing());
}

int FilmStrip::fittingCells() const {
    return std::max(1, (width() + std::max(0, mRow->spacing())) / std::max(1, cellStep()));
}

QSize FilmStrip::sizeHint() const {
    return {cellStep() * int(mCells.size()), QWidget::minimumSizeHint().height()};
}

QSize FilmStrip::minimumSizeHint() const {
    return {cellStep(), QWidget::minimumSizeHint().height()};
}

void FilmStrip::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    for (int i = 0; i < int(mCells.size()); ++i)
        showCell(i);
}

void FilmStrip::showCell(int index) {
    QToolButton* cell = mCells[size_t(index)];
    const auto& pictures = mPictures.pictures();
    // The oldest pictures make way for the newest where the strip is too narrow for all.
    if (index >= int(pictures.size()) || index < int(pictures.size()) - fittingCells()) {
        cell->setVisible(false);
        return;
    }
    const RecentPictures::Picture& picture = pictures[size_t(index)];
    const QString file = ShownFile(picture);
    const QImage image = file.isEmpty() ? QImage() : mDecoded.value(file);
    // A new icon costs the whole window a new layout: a cell gets one only when what it shows has changed.
    const qint64 shown = image.isNull() ? 0 : image.cacheKey();
    if (!cell->isVisible() || mCellImages[size_t(index)] != shown || cell->icon().isNull()) {
        cell->setIcon(
            QIcon(new CellIconEngine(image.isNull() ? EmptyCell(this, kCellSide) : QPixmap::fromImage(image))));
        mCellImages[size_t(index)] = shown;
    }
    const QString time = picture.savedAt.toString(QStringLiteral("HH:mm:ss"));
    cell->setText(file.isEmpty() ? QStringLiteral("%1 (gone)").arg(time) : time);
    cell->setToolTip(QFileInfo(picture.picPath).fileName());
    cell->setVisible(true);
}

void FilmStrip::startDecode(const QString& file) {
    QPointer<FilmStrip> self(this);
    const int side = qRound(kCellSide * devicePixelRatioF());
    mDecoder.start([self, file, side] {
        MakeThisThreadADecoder();
        const QImage image = DecodeSmall(file, side);
        // The strip waits for this thread before it goes, so `self` is alive here; the call runs on its thread.
        QMetaObject::invokeMethod(
            self.data(),
            [self, file, image] {
                if (self)
                    self->takeDecoded(file, image);
            },
            Qt::QueuedConnection);
    });
}

void FilmStrip::takeDecoded(const QString& file, const QImage& image) {
    const auto found = mDecoded.find(file);
    if (found == mDecoded.end())
        return;
    found.value() = image;
    const auto& pictures = mPictures.pictures();
    for (size_t i = 0; i < pictures.size(); ++i)
        if (ShownFile(pictures[i]) == file)
            showCell(int(i));
    emit thumbnailShown();
}

} // namespace zembrak
