/*
 * Runs a poll-driven loop whose turns drain posted calls, fire due timers, then sleep until a
 * descriptor is ready. The mutex guards the posted queue and the stop flag, which other threads
 * reach; timers and watches carry no lock and belong to the loop's thread. An eventfd polled
 * beside the watched descriptors cuts the sleep short for a post or a stop.
 */
#include "RunLoop.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <unistd.h>

namespace zembrak {

RunLoop::RunLoop() {
    // Non-blocking, so that the read loop in run() ends once the counter has been emptied.
    mWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (mWakeFd < 0)
        throw std::runtime_error("eventfd failed");
}

RunLoop::~RunLoop() {
    if (mWakeFd >= 0)
        close(mWakeFd);
}

void RunLoop::wake() {
    uint64_t one = 1;
    while (write(mWakeFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void RunLoop::post(Callback callback) {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mPosted.push_back(std::move(callback));
    }
    // The call is queued before the wake, so a loop roused by it finds the call there.
    wake();
}

void RunLoop::stop() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mStopRequested = true;
    }
    wake();
}

RunLoop::TimerId RunLoop::addTimer(double delaySeconds, Callback callback, double repeatSeconds) {
    auto toDuration = [](double s) {
        // Written as a negation so that NaN gives zero too.
        if (!(s > 0))
            return Clock::duration::zero();
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
    };
    TimerId id = mNextTimerId++;
    mTimers.emplace(id, Timer{std::move(callback), toDuration(repeatSeconds)});
    mDeadlines.emplace(Clock::now() + toDuration(delaySeconds), id);
    return id;
}

void RunLoop::cancelTimer(TimerId id) {
    // The deadline entry stays behind and is skipped when it comes due.
    mTimers.erase(id);
}

void RunLoop::watchFd(int fd, short events, FdCallback callback) {
    mFds[fd] = {events, std::move(callback)};
}

void RunLoop::unwatchFd(int fd) {
    mFds.erase(fd);
}

void RunLoop::drainPosted() {
    std::vector<Callback> calls;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // Swapping lets the calls run unlocked, so they may post again; what they post waits for
        // the next drain.
        calls.swap(mPosted);
    }
    for (auto& call : calls)
        call();
}

int RunLoop::nextTimeoutMs() const {
    // Cancelled timers are passed over, so their leftover deadlines do not shorten the sleep.
    for (const auto& [deadline, id] : mDeadlines) {
        if (mTimers.count(id) == 0)
            continue;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return 0;
        // Round up so that a timer is never polled for a hair early and then spun on.
        return left > INT_MAX - 1 ? INT_MAX : static_cast<int>(left) + 1;
    }
    return -1;
}

void RunLoop::fireDueTimers() {
    const auto now = Clock::now();
    while (!mDeadlines.empty() && mDeadlines.begin()->first <= now) {
        auto [deadline, id] = *mDeadlines.begin();
        mDeadlines.erase(mDeadlines.begin());
        auto it = mTimers.find(id);
        if (it == mTimers.end())
            continue;
        // A copy, because the map entry may be erased before or during the call.
        Callback callback = it->second.callback;
        // Requeued before the call, so the callback can cancel its own timer. Missed periods
        // collapse: with a 10 ms repeat due at 100 and now at 135, it fires, is requeued at 135,
        // fires again in this pass, then waits for 145.
        if (it->second.repeat > Clock::duration::zero())
            mDeadlines.emplace(std::max(deadline + it->second.repeat, now), id);
        else
            mTimers.erase(it);
        callback();
        std::lock_guard<std::mutex> lock(mMutex);
        if (mStopRequested)
            return;
    }
}

void RunLoop::run() {
    std::vector<pollfd> fds;
    for (;;) {
        // Draining precedes the stop check, which is how calls queued ahead of stop() get their
        // turn.
        drainPosted();
        {
            std::lock_guard<std::mutex> lock(mMutex);
            if (mStopRequested)
                break;
        }
        fireDueTimers();
        {
            std::lock_guard<std::mutex> lock(mMutex);
            if (mStopRequested)
                break;
            if (!mPosted.empty())
                continue;
        }

        fds.clear();
        fds.push_back({mWakeFd, POLLIN, 0});
        for (const auto& [fd, entry] : mFds)
            fds.push_back({fd, entry.first, 0});
        int rc = poll(fds.data(), fds.size(), nextTimeoutMs());
        if (rc < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error("poll failed");
        }
        if (fds[0].revents & POLLIN) {
            uint64_t count;
            while (read(mWakeFd, &count, sizeof count) > 0) {
            }
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents == 0)
                continue;
            auto it = mFds.find(fds[i].fd);
            if (it == mFds.end())
                continue; // unwatched by an earlier callback of this turn
            // Copied so that the callback may unwatch its own descriptor while running.
            FdCallback callback = it->second.second;
            callback(fds[i].revents);
        }
    }
    std::lock_guard<std::mutex> lock(mMutex);
    // Cleared on the way out so that run() can be called again.
    mStopRequested = false;
}

} // namespace zembrak
