#pragma once
// The run of movie_maker: gathers and orders the pictures, measures their brightness when smooth flicker is on,
// decodes and scales them on several threads, encodes them in order, and puts the movie under its name once it
// is complete. Progress goes to standard output as JSON lines, log lines and the one line of a failure to
// standard error. A cancel request (the flag, set by the signal handlers) is honoured between frames.

#include "ParseCommandLine.h"

#include <atomic>
#include <cstdio>

namespace movie_maker {

// Exit statuses besides 0 (done) and 128 + the signal that cancelled.
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

class MyController {
public:
    // `cancelSignal` holds 0, or the number of the signal that asks the run to stop.
    MyController(const MovieOptions& options, const std::atomic<int>& cancelSignal);

    // Makes the movie and returns the exit status.
    int run();

private:
    bool cancelled() const { return mCancel.load() != 0; }
    void progressLine(const std::string& json) const;

    const MovieOptions& mOptions;
    const std::atomic<int>& mCancel;
};

// The whole program, for main(): parses argv, runs, returns the exit status.
int RunMovieMaker(int argc, const char* const* argv, const std::atomic<int>& cancelSignal);

} // namespace movie_maker
