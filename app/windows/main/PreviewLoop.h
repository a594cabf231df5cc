#pragma once
// The main window's live preview: the thumbnails of the last minute's pictures played as a short loop, so the
// photographer sees the motion while shooting.
//
// Each thumbnail added is decoded by a worker thread of the loop's own at the loop's own size (its pixels on the
// screen, at most kFrameSide) and comes back to the main thread as a queued call; the main thread only paints,
// and a frame is kept in one copy only, at the size it is painted at. Frames older than a minute (by the time they
// were added) are dropped, and the loop holds at most kMaxFrames: beyond that, at short intervals, the frame
// whose going leaves the shortest gap in time makes way (never the oldest or the newest), so the loop still
// spans the minute with its frames spread evenly. Memory stays bounded whatever the interval: at most kMaxFrames
// frames of the loop's size (at 240 x 160, 150 KB each).

#include <QDateTime>
#include <QImage>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <deque>

namespace zembrak {

class PreviewLoop : public QWidget {
    Q_OBJECT
public:
    // How far back the loop reaches.
    static constexpr int kWindowSeconds = 60;
    // Frames shown a second while it plays.
    static constexpr int kFramesPerSecond = 10;
    // Frames held at most: one every half second of the minute.
    static constexpr int kMaxFrames = 2 * kWindowSeconds;
    // The longest side a frame is kept at, however large the loop.
    static constexpr int kFrameSide = 480;

    explicit PreviewLoop(QWidget* parent = nullptr);
    ~PreviewLoop() override;

    // Adds the thumbnail at `path` as the loop's newest frame, decoded off the window's thread.
    void addThumbnail(const QString& path);
    int frameCount() const { return int(mFrames.size()); }
    // The bytes of the frames held.
    qint64 frameBytes() const;
    int shownFrame() const { return mShown; }

    QSize sizeHint() const override { return {240, 160}; }

signals:
    void frameAdded();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Frame {
        QDateTime added;
        // At the size it is painted at (scaled again, once, when the loop's size has changed).
        QImage image;
    };
    void takeFrame(const QImage& image, const QDateTime& added);
    void dropOldFrames();
    // The loop's size on the screen in pixels, at most kFrameSide on its longest side.
    QSize framePixels() const;
    void step();

    std::deque<Frame> mFrames;
    int mShown = 0;
    QTimer mPlayTimer;
    QThreadPool mDecoder;
};

} // namespace zembrak
