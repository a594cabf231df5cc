#pragma once
// The progress of an upload as the caller of bucket_courier reads it (--progress): one JSON object a line,
//   {"event":"progress","sent":BYTES,"total":BYTES}
// written as the body goes out. A line is written for the first report, then at most one per interval while
// bytes keep going out, and always when the whole body has been sent, so the last line of a complete send says
// sent == total. A body sent again (after a redirect) starts again from 0.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>

namespace bucket_courier {

class ProgressLines {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kInterval{250};

    // Lines go to `out`, flushed each; `now` is the clock (tests give their own).
    explicit ProgressLines(std::FILE* out, std::function<Clock::time_point()> now = Clock::now);

    // `sent` bytes of `total` are out.
    void report(std::uint64_t sent, std::uint64_t total);

private:
    std::FILE* mOut;
    std::function<Clock::time_point()> mNow;
    std::optional<Clock::time_point> mLastWritten;
    std::uint64_t mLastSent = 0;
    std::uint64_t mLastTotal = 0;
};

} // namespace bucket_courier
