// One rig's day: see RigDayWindow.h.

#include "windows/fleet/RigDayWindow.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMetaObject>
#include <QPixmap>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace zembrak {

// What one reading needs, copied out of the window, so that the worker thread has its own values
// while the window's thread goes on using its members. `dropped` is shared with the window, which
// sets it to disown this reading.
struct RigDayWindow::Reader {
    FleetAccess access;
    QString bucket;
    QString folder;
    QString pattern;
    std::shared_ptr<std::atomic<bool>> dropped;
    QPointer<RigDayWindow> window;

    // Runs `call` on the window's thread unless this reading has been dropped by then.
    template <typename Call> void post(Call call) const {
        if (!window)
            return;
        // The flag is looked at when the queued call runs, not when it is posted. stopReading()
        // sets it on that same thread, so a result already waiting in the event queue is discarded
        // too and cannot touch the strip of a day chosen later.
        QMetaObject::invokeMethod(
            window.data(),
            [window = window, dropped = dropped, call = std::move(call)]() mutable {
                if (window && !*dropped)
                    call(*window);
            },
            Qt::QueuedConnection);
    }
};

RigDayWindow::RigDayWindow(FleetAccess access, QString bucket, const RigCard& rig, QWidget* parent)
    : QWidget(parent), mAccess(std::move(access)), mBucket(std::move(bucket)), mFolder(rig.folder),
      mPattern(RigThumbnailPattern(rig.status)) {
    const QString name = rig.status.value(QStringLiteral("rig")).toString();
    setWindowTitle((name.isEmpty() ? rig.folder : name) + QStringLiteral(" - a day"));
    auto* top = new QHBoxLayout;
    mDays = new QComboBox(this);
    mDays->setEnabled(false);
    top->addWidget(new QLabel(QStringLiteral("Day:"), this));
    top->addWidget(mDays, 1);
    mSummary = new QLabel(this);
    mSummary->setTextFormat(Qt::PlainText);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFixedHeight(kThumbnailHeight + 40);
    auto* strip = new QWidget(scroll);
    mStripLayout = new QHBoxLayout(strip);
    mStripLayout->setAlignment(Qt::AlignLeft);
    scroll->setWidget(strip);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(mSummary);
    layout->addWidget(scroll);
    layout->addStretch();
    resize(900, kThumbnailHeight + 120);
    // activated comes from the user's choice, not from addItem() or setCurrentIndex(), so filling
    // the list in showDays() starts no reading by itself.
    connect(mDays, &QComboBox::activated, this, &RigDayWindow::chooseDay);

    mSummary->setText(QStringLiteral("Reading the days of %1…").arg(mFolder));
    startReading([](Reader& reader) {
        const RigDays days = ListRigDays(reader.access, reader.bucket, reader.folder, reader.pattern);
        reader.post([days](RigDayWindow& window) { window.showDays(days); });
    });
}

RigDayWindow::~RigDayWindow() {
    stopReading();
}

// The flag goes first, so that the worker skips the groups it has not begun; join() then waits for
// what is under way. The join has to come before mReader is assigned again or destroyed: a
// std::thread still joinable at that point ends the program.
void RigDayWindow::stopReading() {
    if (mDropped)
        *mDropped = true;
    if (mReader.joinable())
        mReader.join();
    mReading = false;
}

void RigDayWindow::startReading(std::function<void(Reader&)> work) {
    stopReading();
    // A new flag, not the old one reset: calls queued by the last reading hold the old flag, which
    // has to stay set.
    mDropped = std::make_shared<std::atomic<bool>>(false);
    mReading = true;
    Reader reader{mAccess, mBucket, mFolder, mPattern, mDropped, QPointer<RigDayWindow>(this)};
    mReader = std::thread([reader = std::move(reader), work = std::move(work)]() mutable { work(reader); });
}

void RigDayWindow::showDays(const RigDays& days) {
    mReading = false;
    mDays->clear();
    if (!days.ok || days.days.empty()) {
        mSummary->setText(days.ok ? QStringLiteral("No pictures of %1 in the bucket.").arg(mFolder)
                                  : QStringLiteral("The days cannot be read: ") + days.error);
        // No day will be chosen here, so dayShown follows at once for whoever waits for it.
        emit daysListed();
        emit dayShown();
        return;
    }
    for (const QDate day : days.days)
        mDays->addItem(QLocale::c().toString(day, QStringLiteral("ddd yyyy-MM-dd")), day);
    mDays->setEnabled(true);
    emit daysListed();
    chooseDay(0);
}

void RigDayWindow::chooseDay(int index) {
    const QDate day = mDays->itemData(index).toDate();
    // An index outside the list gives an invalid QVariant, and so an invalid date.
    if (!day.isValid())
        return;
    mDays->setCurrentIndex(index);
    for (QLabel* label : mStrip)
        delete label;
    mStrip.clear();
    mArrived = 0;
    mFailed = 0;
    mSummary->setText(QStringLiteral("Reading %1…").arg(day.toString(Qt::ISODate)));
    startReading([day](Reader& reader) {
        const RigDayThumbnails list =
            ListRigDayThumbnails(reader.access, reader.bucket, reader.folder, reader.pattern, day);
        const std::vector<std::size_t> chosen = SpreadEvenly(list.thumbnails.size(), kMostThumbnails);
        // Posted before any thumbnail: calls queued to one window run in the order posted, so the
        // labels exist when showThumbnail() looks for its slot. A failed listing is posted as
        // well, for its error text.
        reader.post([list, chosen](RigDayWindow& window) { window.showDayList(list, chosen); });
        if (!list.ok)
            return;
        // In groups, a run of the upload tool each, a few at once: the strip fills group by group.
        constexpr std::size_t kGroup = 12;
        zembrak::FleetAccess one = reader.access;
        // The groups run side by side already, so each fetch keeps to one run.
        one.parallelRuns = 1;
        // Rounded up: 30 chosen give (30 + 11) / 12 = 3 groups, of 12, 12 and 6; none chosen give
        // 0 groups.
        ForEachInParallel((chosen.size() + kGroup - 1) / kGroup, [&](std::size_t group) {
            if (*reader.dropped)
                return;
            QStringList keys;
            const std::size_t first = group * kGroup;
            const std::size_t end = std::min(chosen.size(), first + kGroup);
            for (std::size_t slot = first; slot < end; ++slot)
                keys << list.thumbnails[chosen[slot]].key;
            const std::vector<FetchedObject> got = FetchFleetObjects(one, reader.bucket, keys);
            for (std::size_t slot = first; slot < end; ++slot) {
                // Bytes that do not decode leave a null image, which is posted all the same: the
                // day ends when as many calls as slots have come in.
                QImage image;
                // Decoded and scaled here: the window holds the small picture only.
                if (image.loadFromData(got[slot - first].bytes))
                    image = image.scaledToHeight(kThumbnailHeight, Qt::SmoothTransformation);
                reader.post([slot, image](RigDayWindow& window) { window.showThumbnail(slot, image); });
            }
        });
    });
}

void RigDayWindow::showDayList(const RigDayThumbnails& day, const std::vector<std::size_t>& chosen) {
    if (!day.ok) {
        mSummary->setText(QStringLiteral("The day cannot be read: ") + day.error);
        endDay();
        return;
    }
    for (std::size_t slot = 0; slot < chosen.size(); ++slot) {
        auto* label = new QLabel(mStripLayout->parentWidget());
        label->setObjectName(QStringLiteral("dayThumbnail"));
        label->setFixedHeight(kThumbnailHeight);
        label->setMinimumWidth(kThumbnailHeight);
        label->setAlignment(Qt::AlignCenter);
        label->setText(QStringLiteral("…"));
        label->setToolTip(day.thumbnails[chosen[slot]].time);
        label->setProperty("key", day.thumbnails[chosen[slot]].key);
        mStripLayout->addWidget(label);
        mStrip.push_back(label);
    }
    mDaySummary =
        chosen.size() == day.thumbnails.size()
            ? QStringLiteral("%1 pictures").arg(day.thumbnails.size())
            : QStringLiteral("%1 of %2 pictures, spread over the day").arg(chosen.size()).arg(day.thumbnails.size());
    mSummary->setText(mDaySummary);
    // With no slots, no showThumbnail() call will come to end the day.
    if (mStrip.empty())
        endDay();
}

void RigDayWindow::showThumbnail(std::size_t slot, const QImage& image) {
    if (slot >= mStrip.size())
        return;
    if (image.isNull()) {
        mStrip[slot]->setText(QStringLiteral("?"));
        ++mFailed;
    } else {
        mStrip[slot]->setPixmap(QPixmap::fromImage(image));
    }
    // Groups may finish in any order, so the end is told by the count and not by the last slot.
    if (++mArrived == mStrip.size())
        endDay();
}

void RigDayWindow::endDay() {
    // The thread may still be on its way out; the next stopReading() joins it. After a failed
    // listing mFailed is still 0 from chooseDay(), so the error text stays.
    mReading = false;
    if (mFailed > 0)
        mSummary->setText(mDaySummary + QStringLiteral(" (%1 cannot be had)").arg(mFailed));
    emit dayShown();
}

} // namespace zembrak
