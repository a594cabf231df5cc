#pragma once
// The frames of the camera tool's live view stream (shutter_agent --live-view): each a 4-byte big-endian length,
// then that many bytes of one JPEG. The parser takes the stream in pieces of any size and hands on each whole frame.
// It is bounded: a frame longer than kLargestFrameBytes, an empty one, or one that is not a JPEG ends the stream
// with a reason, and nothing but the frame being read is kept.

#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace zembrak {

class LiveViewStream {
public:
    // Far above a camera's live view frame (a few hundred kilobytes at most).
    static constexpr std::uint32_t kLargestFrameBytes = 16u << 20;

    // Takes the next piece; `onFrame` gets each whole frame (valid during the call). False, with the reason in
    // error(), once the stream is broken; pieces after that are ignored.
    bool feed(const char* data, size_t size, const std::function<void(std::string_view frame)>& onFrame);
    // Whether the stream so far stopped inside a frame (a stream that ends there was cut short).
    bool insideFrame() const { return mHeaderBytes > 0 || mWanted > 0; }
    bool broken() const { return !mError.isEmpty(); }
    const QString& error() const { return mError; }

private:
    unsigned char mHeader[4] = {};
    int mHeaderBytes = 0;
    std::uint32_t mWanted = 0; // bytes of the current frame still to come
    std::string mFrame;
    QString mError;
};

} // namespace zembrak
