/*
 * Runs timed actions that wait while a modal run or modal window is open. A Qt timeout or
 * trigger() leads to onQtTimeout(), which either fires or marks the timer held back and asks the
 * shared ModalRunState to watch for the end of the pause. ModalRunState then emits resumed() once,
 * and each held-back timer is rearmed for the next event loop turn. Deadlines are kept on the
 * steady clock, so changes to the system time don't move them.
 */
#include "PausableTimer.h"

#include <QGuiApplication>
#include <QWindow>

#include <algorithm>

namespace zembrak {

using Clock = std::chrono::steady_clock;

ModalRunState::ModalRunState(QObject* parent) : QObject(parent) {
    mPoll.setInterval(100);
    connect(&mPoll, &QTimer::timeout, this, &ModalRunState::checkResumed);
}

ModalRunState::~ModalRunState() = default;

void ModalRunState::beginModalRun() {
    ++mDepth;
}

void ModalRunState::endModalRun() {
    if (mDepth > 0)
        --mDepth;
    // Queued, so resumed() is not emitted inside the caller. If another run begins before the
    // check, checkResumed() finds it paused and keeps watching.
    if (mDepth == 0 && mWatching)
        QTimer::singleShot(0, this, &ModalRunState::checkResumed);
}

bool ModalRunState::isPaused() const {
    if (mDepth > 0)
        return true;
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) && QGuiApplication::modalWindow() != nullptr;
}

void ModalRunState::watchForResume() {
    mWatching = true;
    // Scopes say when they end; a window that Qt runs modally does not, so look at it now and then.
    if (mDepth == 0 && !mPoll.isActive())
        mPoll.start();
}

void ModalRunState::checkResumed() {
    if (!mWatching)
        return;
    if (isPaused()) {
        // Polling serves only Qt's modal windows; while mDepth is above 0, endModalRun() schedules
        // the check.
        if (mDepth == 0 && !mPoll.isActive())
            mPoll.start();
        return;
    }
    mPoll.stop();
    // Cleared before the signal, so a watch requested by a slot is kept.
    mWatching = false;
    emit resumed();
}

PausableTimer::PausableTimer(ModalRunState& modalState, Action action, QObject* parent)
    : QObject(parent), mModalState(modalState), mAction(std::move(action)) {
    mTimer.setSingleShot(true);
    mTimer.setTimerType(Qt::PreciseTimer);
    connect(&mTimer, &QTimer::timeout, this, &PausableTimer::onQtTimeout);
    connect(&mModalState, &ModalRunState::resumed, this, &PausableTimer::onResumed);
}

PausableTimer::~PausableTimer() = default;

void PausableTimer::startRepeating(double seconds) {
    mRepeating = true;
    mIntervalSeconds = seconds;
    auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::max(0.0, seconds)));
    // fire() divides by mInterval, so an interval of zero or less is raised to the minimum here.
    mInterval = std::max<Clock::duration>(interval, kMinimumRepeatInterval);
    mHeldBack = false;
    armFor(Clock::now() + mInterval);
}

void PausableTimer::startSingleShot(double seconds) {
    mRepeating = false;
    mIntervalSeconds = seconds;
    mInterval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::max(0.0, seconds)));
    mHeldBack = false;
    armFor(Clock::now() + mInterval);
}

void PausableTimer::fireSoon() {
    if (!mActive)
        return;
    mHeldBack = false;
    armFor(Clock::now());
}

void PausableTimer::stop() {
    mTimer.stop();
    mActive = false;
    mHeldBack = false;
}

std::chrono::milliseconds PausableTimer::nextFireIn() const {
    if (!mActive)
        return std::chrono::milliseconds(-1);
    if (mHeldBack)
        return std::chrono::milliseconds(0);
    auto left = mNextFire - Clock::now();
    return std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(left));
}

void PausableTimer::trigger() {
    if (!mActive)
        return;
    mTimer.stop();
    // A repeating timer counts its next interval from this moment; during a pause the trigger is
    // held back like a timeout.
    mNextFire = Clock::now();
    onQtTimeout();
}

void PausableTimer::armFor(Clock::time_point when) {
    mActive = true;
    mNextFire = when;
    // Rounded up so the timer isn't set short of the deadline: 0.3 ms left becomes 1 ms.
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now());
    mTimer.start(std::max<std::chrono::milliseconds>(wait, std::chrono::milliseconds(0)));
}

void PausableTimer::onQtTimeout() {
    if (!mActive)
        return;
    if (mModalState.isPaused()) {
        // Held back until the modal run ends; the firings it covers collapse into this one.
        mHeldBack = true;
        mTimer.stop();
        mModalState.watchForResume();
        return;
    }
    fire();
}

void PausableTimer::onResumed() {
    if (!mActive || !mHeldBack)
        return;
    mHeldBack = false;
    // On the next turn of the main loop, as a firing would come.
    mNextFire = Clock::now();
    mTimer.start(0);
}

void PausableTimer::fire() {
    mHeldBack = false;
    if (mRepeating) {
        const auto now = Clock::now();
        auto next = mNextFire + mInterval;
        // Missed firings are skipped without shifting the rhythm: with a 1 s interval, due at 10.0
        // and now 13.4, behind is 3 and the next firing is at 14.0.
        if (next <= now) {
            const auto behind = (now - mNextFire) / mInterval;
            next = mNextFire + (behind + 1) * mInterval;
        }
        // Rearmed before the action runs, so a stop() or restart inside it has the last word.
        armFor(next);
    } else {
        mActive = false;
        mTimer.stop();
    }
    // The action may stop, restart or deleteLater() this timer; nothing here runs after it.
    Action action = mAction;
    action(this);
}

void PostDelayedCall(ModalRunState& modalState, double seconds, QObject* context, std::function<void()> call) {
    // The timer is a child of context: if context is destroyed first, the call never happens.
    auto* timer = new PausableTimer(
        modalState,
        [call = std::move(call)](PausableTimer* t) {
            t->deleteLater();
            call();
        },
        context);
    timer->startSingleShot(seconds);
}

} // namespace zembrak
