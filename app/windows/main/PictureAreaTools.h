#pragma once
// The main window's picture area as a photographer frames and focuses: the View menu's Live View, Grid and
// Histogram, and what they draw over the picture view (PictureView.h).
//
//   Live View  the camera's live view (the engine's LiveView) in place of the last picture, while the camera is
//              free (LiveView.h tells when); the last picture again once it ends
//   Grid       the rule-of-thirds grid over the image
//   Histogram  luma and red, green and blue, with the share clipped at either end ("clipped: 0.4 % highlights,
//              1.2 % shadows"), of the live frame (computed with it, off the window's thread) or of the last
//              picture (computed on a pool thread when it is shown)
//   a click    a magnifier at 100 %: the image's own pixels around the point, for focus. On a live frame they are
//              the frame's; on the last picture, the picture file's, decoded off the window's thread. A click on
//              the magnifier's point again, or the end of live view, takes it away.

#include "camera/Histogram.h"

#include <QAction>
#include <QImage>
#include <QObject>
#include <QPointF>
#include <QString>
#include <QThreadPool>

#include <cstdint>
#include <memory>
#include <optional>

class QMenuBar;
class QPainter;
class QRect;

namespace zembrak {

class LiveView;
class PictureView;

class PictureAreaTools : public QObject {
    Q_OBJECT
public:
    // The side of the magnifier's square, in the image's own pixels.
    static constexpr int kMagnifierSide = 160;

    // Adds the View menu to `menuBar` and draws over `view`.
    PictureAreaTools(PictureView& view, LiveView& liveView, QMenuBar& menuBar, QObject* parent = nullptr);
    ~PictureAreaTools() override;

    QAction* liveViewAction() const { return mLiveViewAction; }
    QAction* gridAction() const { return mGridAction; }
    QAction* histogramAction() const { return mHistogramAction; }
    // The histogram shown (of the live frame, else of the last picture); none before the first.
    const std::optional<Histogram>& histogram() const { return mHistogram; }
    // The magnifier's pixels at 100 %, where it is shown (null when it is not).
    const QImage& magnified() const { return mMagnified; }

    // Draws the grid, the histogram and the magnifier over the image drawn in `imageRect`.
    void paint(QPainter& painter, const QRect& imageRect) const;

signals:
    // The histogram or the magnifier changed.
    void toolsChanged();

private:
    void showLiveFrame();
    void liveViewEnded();
    void pictureShown();
    void magnifyAt(QPointF fraction);

    PictureView& mView;
    LiveView& mLiveView;
    QAction* mLiveViewAction = nullptr;
    QAction* mGridAction = nullptr;
    QAction* mHistogramAction = nullptr;
    std::optional<Histogram> mHistogram;
    bool mHistogramOfLive = false;
    std::optional<QPointF> mMagnifierAt; // as a fraction of the image
    QImage mMagnified;
    std::uint64_t mMagnifyGeneration = 0; // counts the picture's crops asked for; an older one is dropped
    QThreadPool mCropper;
};

} // namespace zembrak
