#pragma once
// The main window's view of the last saved picture, drawn whole and centred in the view with its aspect kept and
// turned upright by its EXIF orientation.
//
// Nothing is decoded on the window's thread: a worker thread of the view's own decodes the picture at the size the
// view shows it (or its thumbnail, where that is at least as large as the view) and hands the image back as a
// queued call. The view keeps showing the previous picture until the new one is ready; a result for a picture that
// has since been replaced is dropped, and a view made larger decodes again at its new size.
//
// Live view: while a live frame is set, the view shows it in place of the picture (whose decodes go on as pictures
// come, for when live view ends). What the picture area draws over the image (the grid, the histogram, the
// magnifier: PictureAreaTools.h) comes in as an overlay, and a click on the image is told as where it fell.

#include <QImage>
#include <QSize>
#include <QString>
#include <QThreadPool>
#include <QWidget>

#include <cstdint>
#include <functional>

namespace zembrak {

class PictureView : public QWidget {
    Q_OBJECT
public:
    explicit PictureView(QWidget* parent = nullptr);
    // Waits for a decode still running; its result is dropped.
    ~PictureView() override;

    // Shows the picture at `path`, decoded off the window's thread; `thumbnailPath` (optional) is decoded instead
    // where it is large enough for the view. A file that cannot be read leaves the view empty.
    void setPicturePath(const QString& path, const QString& thumbnailPath = QString());
    const QString& picturePath() const { return mPath; }
    // Whether a decoded picture is shown; false until the first decode has come back.
    bool hasPicture() const { return !mImage.isNull(); }
    QSize decodedSize() const { return mImage.size(); }
    // The file the shown image was decoded from: the picture or its thumbnail.
    const QString& shownFile() const { return mShownFile; }

    QSize sizeHint() const override { return {600, 400}; }

    void setLiveFrame(const QImage& frame);
    void clearLiveFrame();
    bool showsLiveFrame() const { return !mLiveFrame.isNull(); }
    const QImage& liveFrame() const { return mLiveFrame; }
    // Where the image shown (the live frame, else the picture) is drawn; empty when there is none.
    QRect shownRect() const;
    // Painted over the image, in `imageRect`, after it.
    using Overlay = std::function<void(QPainter& painter, const QRect& imageRect)>;
    void setOverlay(Overlay overlay);

signals:
    // A decode came back and is shown (or the file could not be read and the view is empty).
    void pictureShown();
    // A click on the image shown, at `fraction` of its width and height (0 to 1 each).
    void clickedAt(QPointF fraction);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    // The size in device pixels that a picture is decoded for: the view's, at least a small minimum.
    QSize wantedSize() const;
    void startDecode();
    void takeDecoded(uint64_t generation, const QImage& image, const QString& file, QSize wanted);

    QString mPath;
    QString mThumbnailPath;
    QImage mImage;
    QString mShownFile;
    // The size the last decode was made for.
    QSize mDecodedFor;
    // Counts the decodes started; a result of an older one is dropped.
    uint64_t mGeneration = 0;
    // One worker: a newer picture's decode waits for the one running, and the older queued one is dropped.
    QThreadPool mDecoder;
    QImage mLiveFrame;
    Overlay mOverlay;
};

} // namespace zembrak
