#pragma once
// The main event loop of the command-line tools: calls posted from any thread, one-shot and repeating timers,
// readiness of file descriptors, and stop. Everything runs on the thread that called run(). The loop sleeps in
// poll() until the next timer is due, a watched descriptor is ready or a call is posted; it never spins.
//
// Work that can only be polled (a camera that answers events in bounded slices) is a repeating timer whose
// callback does one short bounded wait; other timers, such as a command's time-out, fire between slices.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace zembrak {

class RunLoop {
public:
    using Callback = std::function<void()>;
    using FdCallback = std::function<void(short revents)>;
    using TimerId = std::uint64_t;

    RunLoop();
    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // Runs `callback` on the loop's thread at its next turn. Safe from any thread, also before run().
    void post(Callback callback);

    // Runs `callback` once after `delaySeconds`, then every `repeatSeconds` when that is above 0.
    // Returns an id for cancelTimer; ids are never 0. Loop thread only.
    TimerId addTimer(double delaySeconds, Callback callback, double repeatSeconds = 0);
    void cancelTimer(TimerId id);

    // Calls `callback` whenever poll() reports `events` (POLLIN, POLLOUT) on `fd`. Loop thread only.
    void watchFd(int fd, short events, FdCallback callback);
    void unwatchFd(int fd);

    // Runs until stop(); returns at once when stop() came before. Calls posted before stop() still run.
    void run();
    // Ends run() after the current callback. Safe from any thread.
    void stop();

private:
    using Clock = std::chrono::steady_clock;
    struct Timer {
        Callback callback;
        Clock::duration repeat;
    };
    void wake();
    void drainPosted();
    int nextTimeoutMs() const;
    void fireDueTimers();

    int mWakeFd = -1;
    std::mutex mMutex;
    std::vector<Callback> mPosted;
    bool mStopRequested = false;
    TimerId mNextTimerId = 1;
    std::map<TimerId, Timer> mTimers;
    std::multimap<Clock::time_point, TimerId> mDeadlines;
    std::map<int, std::pair<short, FdCallback>> mFds;
};

} // namespace zembrak
