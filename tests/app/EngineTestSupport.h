#pragma once
// Shared by the engine tests: a main-thread stand-in that the test thread pumps, and small helpers.

#include "tools/CommandLineController.h"

#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace enginetest {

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

inline std::string ToHex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

} // namespace enginetest
