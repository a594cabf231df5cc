#pragma once
// Stand-ins for the tool runner's way back to the main thread (MainThreadPoster), so that a test decides when a
// run's result arrives: held until the test releases it one by one, or run when the test thread pumps them.

#include "tools/CommandLineController.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace apptest {

// The results wait until the test releases them, the oldest first.
class HeldPoster final : public zembrak::MainThreadPoster {
public:
    void post(std::function<void()> call) override {
        std::lock_guard<std::mutex> lock(mMutex);
        mCalls.push_back(std::move(call));
        mCond.notify_all();
    }
    // Waits until at least `n` deliveries are held.
    bool waitFor(size_t n, int ms = 10000) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mCond.wait_for(lock, std::chrono::milliseconds(ms), [&] { return mCalls.size() >= n; });
    }
    size_t held() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mCalls.size();
    }
    // Delivers the oldest held result, waiting for it first.
    bool deliverNext() {
        if (!waitFor(1))
            return false;
        std::function<void()> call;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            call = std::move(mCalls.front());
            mCalls.pop_front();
        }
        call();
        return true;
    }

private:
    std::mutex mMutex;
    std::condition_variable mCond;
    std::deque<std::function<void()>> mCalls;
};

// Posted calls wait in a queue until the test thread runs them in pumpUntil()/pumpFor(), so the test thread plays
// the app's main thread without a Qt event loop.
class QueuePoster final : public zembrak::MainThreadPoster {
public:
    void post(std::function<void()> call) override {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mQueue.push_back(std::move(call));
        }
        mCond.notify_all();
    }

    // Runs posted calls until `done` holds or `seconds` have passed; returns `done()`.
    bool pumpUntil(const std::function<bool()>& done, double seconds) {
        const auto deadline =
            std::chrono::steady_clock::now() +
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
        while (!done()) {
            std::function<void()> call;
            {
                std::unique_lock<std::mutex> lock(mMutex);
                if (!mCond.wait_until(lock, deadline, [this] { return !mQueue.empty(); }))
                    return done();
                call = std::move(mQueue.front());
                mQueue.pop_front();
            }
            call();
        }
        return true;
    }

    // Runs whatever is posted during `seconds`.
    void pumpFor(double seconds) {
        pumpUntil([] { return false; }, seconds);
    }

private:
    std::mutex mMutex;
    std::condition_variable mCond;
    std::deque<std::function<void()>> mQueue;
};

} // namespace apptest
