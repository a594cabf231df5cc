#pragma once
// One rig's day, opened from its card in the Fleet window: the rig's thumbnails of the chosen day as a strip, read
// from the bucket by the rig's own naming (fleet/RigDay.h). The day chooser lists the days the bucket holds, newest
// first, and starts on the newest. Everything is read off the main thread: the listings and the thumbnails, a few
// fetched at once with the upload tool, each decoded and scaled down there and posted to the window as it comes, so
// the strip fills as they arrive and what is held is the small pictures only. A day of more than kMostThumbnails is
// shown as that many spread evenly over it. Choosing another day drops what is still on its way for the last one.

#include "fleet/FleetScan.h"
#include "fleet/RigDay.h"

#include <QImage>
#include <QWidget>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

class QComboBox;
class QHBoxLayout;
class QLabel;

namespace zembrak {

class RigDayWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr std::size_t kMostThumbnails = 240;
    static constexpr int kThumbnailHeight = 96;

    // Starts listing the rig's days at once.
    RigDayWindow(FleetAccess access, QString bucket, const RigCard& rig, QWidget* parent = nullptr);
    // Drops what is on its way and waits for the reader to end.
    ~RigDayWindow() override;

    QString folder() const { return mFolder; }
    QComboBox* dayChooser() const { return mDays; }
    QLabel* summaryLine() const { return mSummary; }
    // The strip's pictures of the day shown, in the order of their times (each shows its time as its tool tip).
    const std::vector<QLabel*>& strip() const { return mStrip; }
    bool isReading() const { return mReading; }

signals:
    // The days are listed (or the listing failed: the summary says why).
    void daysListed();
    // The chosen day's strip is whole: every thumbnail in, or the listing failed.
    void dayShown();

private:
    struct Reader;
    void startReading(std::function<void(Reader&)> work);
    void stopReading();
    void showDays(const RigDays& days);
    void chooseDay(int index);
    void showDayList(const RigDayThumbnails& day, const std::vector<std::size_t>& chosen);
    void showThumbnail(std::size_t slot, const QImage& image);
    void endDay();

    FleetAccess mAccess;
    QString mBucket;
    QString mFolder;
    QString mPattern;
    QComboBox* mDays = nullptr;
    QLabel* mSummary = nullptr;
    QHBoxLayout* mStripLayout = nullptr;
    std::vector<QLabel*> mStrip;
    std::size_t mArrived = 0;
    std::size_t mFailed = 0;
    QString mDaySummary;
    bool mReading = false;
    // Each reading has its own flag: set, its results are no longer wanted.
    std::shared_ptr<std::atomic<bool>> mDropped;
    std::thread mReader;
};

} // namespace zembrak
