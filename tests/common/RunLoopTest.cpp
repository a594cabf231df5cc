/*
 * Drives the run loop through posted calls, one-shot and repeating timers, a watched descriptor
 * and stop(). The tests register callbacks that capture their locals by reference, then block in
 * run() until stop() has been called, so the expectations read the results only after run() has
 * returned.
 */
#include "common/RunLoop.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using zembrak::RunLoop;

TEST(RunLoop, PostedCallsRunInOrderAndStopEndsRun) {
    RunLoop loop;
    std::vector<int> seen;
    loop.post([&] { seen.push_back(1); });
    loop.post([&] {
        seen.push_back(2);
        // Posted from inside a running callback: the loop has to accept new calls while it is
        // working through earlier ones, or 3 would never be seen.
        loop.post([&] {
            seen.push_back(3);
            loop.stop();
        });
    });
    loop.run();
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
}

TEST(RunLoop, PostFromAnotherThreadWakesASleepingLoop) {
    RunLoop loop;
    std::atomic<bool> ran{false};
    bool guardFired = false;
    // The loop's only timer is a minute away, so it sleeps until the post wakes it; the timer ends a loop that
    // was never woken.
    loop.addTimer(60, [&] {
        guardFired = true;
        loop.stop();
    });
    std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // most likely asleep by then
        loop.post([&] {
            ran = true;
            loop.stop();
        });
    });
    loop.run();
    // Destroying a thread that is still joinable ends the program, so the join comes before the
    // test leaves its scope.
    poster.join();
    EXPECT_TRUE(ran);
    EXPECT_FALSE(guardFired) << "the post from another thread did not wake the loop within 60 s";
}

TEST(RunLoop, TimersFireInDeadlineOrderAndCancelledOnesNever) {
    RunLoop loop;
    std::vector<std::string> seen;
    loop.addTimer(0.06, [&] {
        seen.push_back("late");
        loop.stop();
    });
    // Due between the other two, so a cancellation that failed would show up between "early" and
    // "late".
    auto cancelled = loop.addTimer(0.03, [&] { seen.push_back("cancelled"); });
    loop.addTimer(0.01, [&] { seen.push_back("early"); });
    loop.cancelTimer(cancelled);
    loop.run();
    EXPECT_EQ(seen, (std::vector<std::string>{"early", "late"}));
}

TEST(RunLoop, RepeatingTimerRepeatsUntilCancelled) {
    RunLoop loop;
    int ticks = 0;
    // Declared before addTimer so that the callback can capture it by reference; it holds the real
    // id by the time run() fires the timer.
    RunLoop::TimerId id = 0;
    id = loop.addTimer(
        0,
        [&] {
            if (++ticks == 3) {
                loop.cancelTimer(id);
                // The extra 50 ms are ten periods of 5 ms, time enough for a timer that was not
                // cancelled to push the count past 3.
                loop.addTimer(0.05, [&] { loop.stop(); });
            }
        },
        0.005);
    loop.run();
    EXPECT_EQ(ticks, 3);
}

TEST(RunLoop, WatchedDescriptorCallsBackWhenReadable) {
    RunLoop loop;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string got;
    loop.watchFd(fds[0], POLLIN, [&](short) {
        char buf[16];
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n > 0)
            got.append(buf, static_cast<size_t>(n));
        loop.unwatchFd(fds[0]);
        loop.stop();
    });
    loop.addTimer(0.01, [&] { ASSERT_EQ(write(fds[1], "hi", 2), 2); });
    loop.run();
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(got, "hi");
}

TEST(RunLoop, StopBeforeRunReturnsAtOnceAndLoopIsReusable) {
    RunLoop loop;
    // A stop made while nothing runs has to end the next run and be used up by it, or the second
    // run would return before the posted call.
    loop.stop();
    loop.run();
    bool ran = false;
    loop.post([&] {
        ran = true;
        loop.stop();
    });
    loop.run();
    EXPECT_TRUE(ran);
}
