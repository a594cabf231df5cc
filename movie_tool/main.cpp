// movie_maker: makes an MP4 movie of time-lapse pictures; see --help. The exit status is 0 once the movie stands
// complete under its name, 1 when it failed, 2 for a refused command line, 128 + the signal when cancelled.

#include "MyController.h"

#include <atomic>
#include <csignal>

namespace {
std::atomic<int> gCancelSignal{0};

void requestCancel(int signal) {
    gCancelSignal.store(signal);
}
} // namespace

int main(int argc, char** argv) {
    // A reader that went away must not end the tool by a signal.
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction action {};
    action.sa_handler = requestCancel;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    return movie_maker::RunMovieMaker(argc, argv, gCancelSignal);
}
