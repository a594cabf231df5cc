/*
 * Writes upload progress as JSON lines, using the clock and the last line written to decide which
 * reports to drop.
 */
#include "ProgressLines.h"

#include <cinttypes>

namespace bucket_courier {

ProgressLines::ProgressLines(std::FILE* out, std::function<Clock::time_point()> now)
    : mOut(out), mNow(std::move(now)) {}

void ProgressLines::report(std::uint64_t sent, std::uint64_t total) {
    const Clock::time_point now = mNow();
    const bool changed = sent != mLastSent || total != mLastTotal;
    bool write;
    if (!mLastWritten)
        write = true;
    else if (!changed)
        write = false;
    else if (sent == total || sent < mLastSent)
        write = true; // the end of a send, or a send begun again
    else
        write = now - *mLastWritten >= kInterval;
    if (!write)
        return;
    std::fprintf(mOut, "{\"event\":\"progress\",\"sent\":%" PRIu64 ",\"total\":%" PRIu64 "}\n", sent, total);
    std::fflush(mOut);
    // Dropped reports leave this state alone, so they do not delay the next line: after one at 0
    // ms, 100 ms is dropped and 250 ms written.
    mLastWritten = now;
    mLastSent = sent;
    mLastTotal = total;
}

} // namespace bucket_courier
