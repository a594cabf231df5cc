#include "camera/LiveView.h"

#include "capture/CaptureCycle.h"
#include "log/ActivityLog.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <chrono>
#include <string>

namespace zembrak {

namespace {

// Live view starts only when the next take leaves it this many times its room before the take: a run of a
// fraction of a second between pictures costs the tool's start for next to nothing.
constexpr double kStartWhenRoomTimes = 2.0;
// The runner's own time-out beyond the tool's: a tool that outlives its time-out by this much is ended.
constexpr double kRunnerTimeOutMargin = 30.0;
// The histogram of a live view frame is taken on every second pixel each way.
constexpr int kLiveHistogramStep = 2;

} // namespace

// One run of the tool. The parser and the newest frame are the reader thread's and the main thread's together.
struct LiveView::Run {
    std::shared_ptr<RunControl> control;
    QPointer<LiveView> owner; // main thread only
    std::mutex mutex;
    LiveViewStream parser;
    std::shared_ptr<const LiveFrame> newest; // decoded, not yet taken by the main thread
    bool told = false;                       // a call to take it waits in the main loop
    std::uint64_t frames = 0;
    // Main thread only.
    bool ending = false;     // live view asked it to end
    bool terminated = false; // and a take could not wait for its clean end
};

class LiveView::Completion final : public CommandLineControllerDelegate {
public:
    Completion(QPointer<LiveView> owner, std::shared_ptr<Run> run) : mOwner(std::move(owner)), mRun(std::move(run)) {}
    void onCommandCompleteWithStdOut(const QByteArray&, const QByteArray& stdErr, int32_t retCode, bool timedOut,
                                     void*) override {
        if (mOwner)
            mOwner->onRunCompleted(mRun, QString::fromUtf8(stdErr).trimmed(), retCode, timedOut);
    }

private:
    QPointer<LiveView> mOwner;
    std::shared_ptr<Run> mRun;
};

LiveView::LiveView(LiveViewSeams seams, QObject* parent) : QObject(parent), mSeams(std::move(seams)) {
    mRunner = mSeams.runner ? mSeams.runner : std::make_shared<CommandLineController>();
    mEndBeforeTake.setSingleShot(true);
    mKill.setSingleShot(true);
    mWatch.setInterval(250);
    connect(&mEndBeforeTake, &QTimer::timeout, this, [this] {
        if (mRun && !mRun->ending)
            end();
    });
    connect(&mKill, &QTimer::timeout, this, [this] {
        if (mRun)
            mRun->control->kill();
    });
    connect(&mWatch, &QTimer::timeout, this, &LiveView::update);
    connect(&mSeams.cycle, &CaptureCycle::captureStateChanged, this, &LiveView::update);
}

LiveView::~LiveView() {
    if (mRun)
        mRun->control->kill();
}

void LiveView::setWanted(bool wanted) {
    if (wanted == mWanted)
        return;
    mWanted = wanted;
    if (wanted)
        mWatch.start();
    else
        mWatch.stop();
    update();
}

std::shared_ptr<const LiveFrame> LiveView::latestFrame() const {
    const std::lock_guard<std::mutex> lock(mFrameMutex);
    return mLatest;
}

bool LiveView::roomForLiveView() const {
    if (!mSeams.cameraHandle || mSeams.cameraHandle() == 0)
        return false;
    if ((mSeams.cameraBusy && mSeams.cameraBusy()) || !mSeams.cycle.pendingCameraRequests().empty())
        return false;
    const int32_t state = mSeams.cycle.captureState();
    if (state == capturestate::Stopped)
        return true;
    if (state != capturestate::WaitingForTimer || mSeams.cycle.isTickHeld())
        return false;
    const PausableTimer* timer = mSeams.cycle.captureTimer();
    if (!timer || !timer->isActive() || timer->isHeldBack())
        return false;
    const double left = std::chrono::duration<double>(timer->nextFireIn()).count();
    // A run already on keeps its room to the end; a new one needs more.
    return left > mSeams.roomBeforeTakeSeconds * (mRun ? 1.0 : kStartWhenRoomTimes);
}

void LiveView::update() {
    const bool allowed = mWanted && roomForLiveView();
    if (allowed && !mRun)
        start();
    else if (!allowed && mRun && !mRun->ending)
        end();
    const int32_t state = mSeams.cycle.captureState();
    // A take that began while the tool still runs (START's first picture, a tick held for other work): the tool is
    // asked to end at once, and killed if it has not after its grace; the take waits only for that end.
    if (mRun && (state == capturestate::TakingPic || state == capturestate::TakingPicStopping) && !mRun->terminated) {
        mRun->terminated = true;
        mRun->control->terminate(mSeams.cleanEndSeconds);
    }
    const PausableTimer* timer = mSeams.cycle.captureTimer();
    if (mRun && !mRun->ending && state == capturestate::WaitingForTimer && timer && timer->isActive()) {
        const double left = std::chrono::duration<double>(timer->nextFireIn()).count();
        const int ms = int(std::max(0.0, (left - mSeams.roomBeforeTakeSeconds) * 1000));
        if (!mEndBeforeTake.isActive() || std::abs(mEndBeforeTake.remainingTime() - ms) > 50)
            mEndBeforeTake.start(ms);
    } else {
        mEndBeforeTake.stop();
    }
}

void LiveView::start() {
    auto run = std::make_shared<Run>();
    run->owner = this;
    const QStringList args{QStringLiteral("--live-view"), QString::number(mSeams.cameraHandle()),
                           QStringLiteral("--live-view-timeout"), QString::number(mSeams.toolTimeOutSeconds)};
    // On the reader's thread: whole frames parsed, the newest of each piece decoded, the main thread told once.
    auto onChunk = [run, last = std::string()](const char* data, qsizetype size) mutable {
        std::uint64_t whole = 0;
        bool ok;
        {
            const std::lock_guard<std::mutex> lock(run->mutex);
            ok = run->parser.feed(data, size_t(size), [&](std::string_view frame) {
                last.assign(frame);
                ++whole;
            });
            run->frames += whole;
        }
        if (!ok) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [run] {
                    if (run->owner && run->owner->mRun == run && !run->ending)
                        run->owner->end();
                },
                Qt::QueuedConnection);
            return false;
        }
        if (whole == 0)
            return true;
        auto frame = std::make_shared<LiveFrame>();
        if (!DecodeJpeg(last.data(), last.size(), frame->image))
            return true; // a frame the decoder refuses is left out; the stream goes on
        frame->histogram = HistogramOf(frame->image, kLiveHistogramStep);
        bool tell = false;
        {
            const std::lock_guard<std::mutex> lock(run->mutex);
            frame->number = run->frames;
            run->newest = std::move(frame);
            tell = !std::exchange(run->told, true);
        }
        if (tell)
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [run] {
                    if (run->owner)
                        run->owner->onFrameTold(run);
                },
                Qt::QueuedConnection);
        return true;
    };
    auto completion = std::make_shared<Completion>(QPointer<LiveView>(this), run);
    run->control = mRunner->doStreamingCommandLine(
        mSeams.toolPath, args, mSeams.toolTimeOutSeconds + kRunnerTimeOutMargin, completion, nullptr,
        std::move(onChunk), mSeams.environment ? mSeams.environment() : EnvironmentAdditions{});
    if (!run->control) {
        mWanted = false;
        mWatch.stop();
        const QString reason = QStringLiteral("the camera tool could not be started");
        mSeams.log.writeToLogString(QStringLiteral("Live view: ") + reason, true);
        emit stopped(reason);
        return;
    }
    mRun = std::move(run);
    emit runningChanged(true);
}

void LiveView::end() {
    mRun->ending = true;
    mEndBeforeTake.stop();
    mRun->control->closeInput();
    mKill.start(int(mSeams.cleanEndSeconds * 1000));
}

void LiveView::onFrameTold(const std::shared_ptr<Run>& run) {
    std::shared_ptr<const LiveFrame> frame;
    {
        const std::lock_guard<std::mutex> lock(run->mutex);
        frame = std::move(run->newest);
        run->told = false;
    }
    if (!frame || run != mRun)
        return;
    {
        const std::lock_guard<std::mutex> lock(mFrameMutex);
        mLatest = std::move(frame);
    }
    emit frameReady();
}

void LiveView::onRunCompleted(const std::shared_ptr<Run>& run, const QString& stdErr, int32_t retCode, bool timedOut) {
    if (run != mRun)
        return;
    mKill.stop();
    mEndBeforeTake.stop();
    QString reason;
    {
        const std::lock_guard<std::mutex> lock(run->mutex);
        if (run->parser.broken())
            reason = run->parser.error();
        else if (run->ending)
            reason.clear();
        else if (timedOut)
            reason = QStringLiteral("the camera tool did not end");
        else if (retCode != 0)
            reason = stdErr.isEmpty() ? QStringLiteral("the camera tool ended with exit code %1").arg(retCode) : stdErr;
        else if (run->parser.insideFrame())
            reason = QStringLiteral("the stream ended inside a frame");
        else if (run->frames == 0)
            reason = QStringLiteral("the camera tool ended without a frame");
    }
    mRun.reset();
    emit runningChanged(false);
    if (!reason.isEmpty()) {
        mWanted = false;
        mWatch.stop();
        mSeams.log.writeToLogString(QStringLiteral("Live view ended: ") + reason, true);
    }
    emit stopped(reason);
    update();
}

} // namespace zembrak
