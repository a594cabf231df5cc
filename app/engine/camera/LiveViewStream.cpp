/*
 * Splits a byte stream into frames in one loop with two phases: header bytes are gathered while
 * mWanted is 0, body bytes otherwise. Progress is kept in members, so a piece may end anywhere,
 * even inside the length. The first error is final, as each later call stops at broken().
 */
#include "camera/LiveViewStream.h"

#include <algorithm>

namespace zembrak {

bool LiveViewStream::feed(const char* data, size_t size, const std::function<void(std::string_view frame)>& onFrame) {
    if (broken())
        return false;
    while (size > 0) {
        if (mWanted == 0) {
            const size_t take = std::min(size, size_t(4 - mHeaderBytes));
            std::copy(data, data + take, mHeader + mHeaderBytes);
            mHeaderBytes += int(take);
            data += take;
            size -= take;
            if (mHeaderBytes < 4)
                return true;
            mHeaderBytes = 0;
            // Bytes 00 01 86 A0 give 100000. The casts come before the shifts, so a high first
            // byte cannot overflow a signed int.
            const std::uint32_t length = std::uint32_t(mHeader[0]) << 24 | std::uint32_t(mHeader[1]) << 16 |
                                         std::uint32_t(mHeader[2]) << 8 | std::uint32_t(mHeader[3]);
            if (length == 0 || length > kLargestFrameBytes) {
                mError = QStringLiteral("a live view frame of %1 bytes (the most is %2)")
                             .arg(length)
                             .arg(kLargestFrameBytes);
                return false;
            }
            mWanted = length;
            mFrame.clear();
            mFrame.reserve(length);
            // Testing size again keeps data[0] from being read when the piece ended with the
            // header.
            continue;
        }
        const size_t take = std::min<size_t>(size, mWanted);
        // A JPEG begins with its start-of-image marker; anything else is not a frame.
        if (mFrame.empty() && (static_cast<unsigned char>(data[0]) != 0xFF ||
                               (take > 1 && static_cast<unsigned char>(data[1]) != 0xD8))) {
            mError = QStringLiteral("a live view frame that is not a JPEG");
            mWanted = 0;
            return false;
        }
        mFrame.append(data, take);
        data += take;
        size -= take;
        mWanted -= std::uint32_t(take);
        if (mWanted == 0) {
            // When a piece ended after the frame's first byte, the second has not been checked
            // yet; a one-byte frame fails here too.
            if (mFrame.size() < 2 || static_cast<unsigned char>(mFrame[1]) != 0xD8) {
                mError = QStringLiteral("a live view frame that is not a JPEG");
                return false;
            }
            onFrame(mFrame);
        }
    }
    return true;
}

} // namespace zembrak
