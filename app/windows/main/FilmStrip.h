#pragma once
// The film strip under the picture view: the thumbnails of this run's last pictures (the engine's
// RecentPictures), oldest on the left, each with the time it was saved. Clicking one tells pictureChosen; the
// main window shows that picture. The strip only shows: its list comes from the engine.
//
// Each thumbnail is decoded by a worker thread of the strip's own at the strip's size (the picture itself where
// its thumbnail is gone) and comes back to the main thread as a queued call. Only the thumbnails of the cells are
// held, and nothing of them is cached elsewhere (the cells' icons keep out of QPixmapCache). A picture whose files are
// both gone (moved or deleted after its upload) keeps its place, marked "gone".
//
// The strip never makes the window wider: it asks for the room of all its cells but needs only one's, and where
// its width holds fewer cells than it has pictures, it shows the newest that fit.

#include <QHash>
#include <QImage>
#include <QString>
#include <QThreadPool>
#include <QWidget>

#include <vector>

class QHBoxLayout;
class QToolButton;

namespace zembrak {

class RecentPictures;

class FilmStrip : public QWidget {
    Q_OBJECT
public:
    // The longest side a thumbnail is shown at.
    static constexpr int kCellSide = 88;

    explicit FilmStrip(RecentPictures& pictures, QWidget* parent = nullptr);
    // Waits for a decode still running; its result is dropped.
    ~FilmStrip() override;

    // The thumbnails shown (some perhaps still being decoded).
    int cellCount() const { return int(mCells.size()); }
    // How many thumbnails have been decoded and are shown; for tests.
    int decodedCount() const;
    // Looks at the files again: a picture whose files have gone since is marked so.
    void refresh();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // How many cells the strip's width holds.
    int fittingCells() const;

signals:
    // The picture at `index` of RecentPictures::pictures() was clicked.
    void pictureChosen(int index);
    // A thumbnail's decode came back.
    void thumbnailShown();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // The width of one cell with the spacing after it.
    int cellStep() const;
    void startDecode(const QString& file);
    void takeDecoded(const QString& file, const QImage& image);
    void showCell(int index);

    RecentPictures& mPictures;
    QHBoxLayout* mRow = nullptr;
    std::vector<QToolButton*> mCells;
    // Each cell's image as last set (QImage::cacheKey, 0 for the empty frame).
    std::vector<qint64> mCellImages;
    // The decoded thumbnails by the file they came from; an empty image: that file could not be read.
    QHash<QString, QImage> mDecoded;
    QThreadPool mDecoder;
};

} // namespace zembrak
