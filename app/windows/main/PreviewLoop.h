#pragma once
// The main window's live preview: the thumbnails of the last minute's pictures played as a short loop, so the
// photographer sees the motion while shooting.
//
// Each thumbnail added is decoded by a worker thread of the loop's own at the loop's size and comes back to the
// main thread as a queued call; the main thread only paints. Frames older than a minute (by the time they were
// added) are dropped, so memory stays bounded: at a 1 s interval, 60 small frames.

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

    explicit PreviewLoop(QWidget* parent = nullptr);
    ~PreviewLoop() override;

    // Adds the thumbnail at `path` as the loop's newest frame, decoded off the window's thread.
    void addThumbnail(const QString& path);
    int frameCount() const { return int(mFrames.size()); }
    int shownFrame() const { return mShown; }

    QSize sizeHint() const override { return {240, 160}; }

signals:
    void frameAdded();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Frame {
        QDateTime added;
        QImage image;
        // The image smoothed to the size it was last painted at: painted again, ten times a second, it is only
        // copied.
        QImage shown;
    };
    void takeFrame(const QImage& image, const QDateTime& added);
    void dropOldFrames();
    void step();

    std::deque<Frame> mFrames;
    int mShown = 0;
    QTimer mPlayTimer;
    QThreadPool mDecoder;
};

} // namespace zembrak
