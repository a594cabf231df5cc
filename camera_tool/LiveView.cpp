#include "LiveView.h"

#include "CameraBackend.h"
#include "CameraService.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace shutter_agent {

namespace {

volatile std::sig_atomic_t gStopRequested = 0;

// The longest wait for the reader before a stop signal is looked at again.
constexpr long long kSliceMs = 200;

void OnStopSignal(int) {
    gStopRequested = 1;
}

// SIGTERM and SIGINT end the stream between two calls instead of ending the process, so that the camera is
// closed (and leaves live view) on the way out. No SA_RESTART: a write blocked on a full pipe returns at once.
class StopSignals {
public:
    StopSignals() {
        gStopRequested = 0;
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGTERM, &action, &mSavedTerm);
        sigaction(SIGINT, &action, &mSavedInt);
    }
    ~StopSignals() {
        sigaction(SIGTERM, &mSavedTerm, nullptr);
        sigaction(SIGINT, &mSavedInt, nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    struct sigaction mSavedTerm {};
    struct sigaction mSavedInt {};
};

enum class Outcome { Go, Stop, WriteFailed };

class Stream {
public:
    Stream(LiveViewStreams streams, std::chrono::steady_clock::time_point deadline)
        : mStreams(streams), mDeadline(deadline) {}

    // Whether the stream should end now: a stop signal, the input's end, or the time-out.
    bool stopRequested() {
        if (gStopRequested || std::chrono::steady_clock::now() >= mDeadline)
            return true;
        pollfd in{mStreams.input, POLLIN, 0};
        return poll(&in, 1, 0) > 0 && inputEnded(in.revents);
    }

    // Writes one frame whole, a pipe's worth at a time so that no write blocks past a stop signal. Until its
    // first byte is out, the input's end and the time-out end the stream too; after it, only a stop signal or the
    // reader's going cuts the frame short, so that a reader that asked for the end by closing the input gets
    // whole frames up to it.
    Outcome write(const std::string& frame) {
        const auto* data = reinterpret_cast<const unsigned char*>(frame.data());
        size_t size = frame.size();
        bool started = false;
        while (size > 0) {
            if (gStopRequested)
                return Outcome::Stop;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(mDeadline - std::chrono::steady_clock::now());
            if (!started && left.count() <= 0)
                return Outcome::Stop;
            pollfd fds[2] = {{mStreams.output, POLLOUT, 0}, {mStreams.input, started ? short(0) : short(POLLIN), 0}};
            // In slices, so that a signal that came just before the wait is seen after one.
            const long long wait = started ? kSliceMs : std::min<long long>(kSliceMs, left.count());
            const int ready = poll(fds, 2, int(wait));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0)
                return Outcome::WriteFailed;
            if (!started && inputEnded(fds[1].revents))
                return Outcome::Stop;
            if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))
                return fds[0].revents & POLLNVAL ? Outcome::WriteFailed : Outcome::Stop; // the reader went away
            if (!(fds[0].revents & POLLOUT))
                continue;
            const ssize_t n = ::write(mStreams.output, data, std::min<size_t>(size, PIPE_BUF));
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n < 0)
                return errno == EPIPE ? Outcome::Stop : Outcome::WriteFailed;
            started = true;
            data += n;
            size -= size_t(n);
        }
        return Outcome::Go;
    }

private:
    // The input has ended (or what was read from it is thrown away and false returned). An input that is not
    // open at all never ends.
    bool inputEnded(short revents) {
        if (revents & POLLNVAL)
            return false;
        if (revents & POLLIN) {
            char buffer[512];
            const ssize_t n = read(mStreams.input, buffer, sizeof buffer);
            return n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN);
        }
        return (revents & (POLLHUP | POLLERR)) != 0;
    }

    LiveViewStreams mStreams;
    std::chrono::steady_clock::time_point mDeadline;
};

} // namespace

std::array<unsigned char, 4> LiveViewFrameHeader(std::uint32_t size) {
    return {static_cast<unsigned char>(size >> 24), static_cast<unsigned char>(size >> 16),
            static_cast<unsigned char>(size >> 8), static_cast<unsigned char>(size)};
}

int RunLiveView(CameraService& service, ICAObject camera, double timeOutSeconds, LiveViewStreams streams) {
    if (!service.isCamera(camera)) {
        fprintf(stderr, "Error starting live view: %u is not a camera handle\n", camera);
        return -1;
    }
    const StopSignals signals;
    Stream stream(streams, std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                  std::chrono::duration<double>(timeOutSeconds)));
    std::string frame, reason, message;
    for (bool first = true;; first = false) {
        if (stream.stopRequested())
            return 0;
        reason.clear();
        const int rc = service.liveViewFrame(camera, frame, reason);
        if (first && rc == kCameraNotFound) {
            fprintf(stderr, "Error starting live view: camera %u is not attached\n", camera);
            return -1;
        }
        if (first && rc == kCameraNotSupported) {
            fprintf(stderr, "Error starting live view: camera %u has no live view\n", camera);
            return -1;
        }
        if (rc < kCameraOK) {
            // A stop that came while the camera was asked for its frame ends the stream as it would have.
            if (gStopRequested)
                return 0;
            fprintf(stderr, "Error reading a live view frame from camera %u: %s\n", camera,
                    reason.empty() ? "the camera gave none" : reason.c_str());
            return -1;
        }
        if (frame.size() > UINT32_MAX)
            continue;
        const auto header = LiveViewFrameHeader(std::uint32_t(frame.size()));
        message.assign(header.begin(), header.end());
        message += frame;
        const Outcome outcome = stream.write(message);
        if (outcome == Outcome::Stop)
            return 0;
        if (outcome == Outcome::WriteFailed) {
            fprintf(stderr, "Error writing live view frames\n");
            return -1;
        }
    }
}

} // namespace shutter_agent
