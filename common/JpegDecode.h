#pragma once
// A JPEG held in memory, decoded whole through libjpeg-turbo's libjpeg interface, reduced while it decodes where
// the caller asks (libjpeg scales by 1/2, 1/4 or 1/8 in its inverse DCT, far cheaper than decoding whole and
// scaling after). The engine measures a thumbnail's brightness and a picture's or a live view frame's histogram
// through it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace zembrak {

struct JpegDecodeOptions {
    // One byte a pixel (luma) in place of three (red, green, blue).
    bool grey = false;
    // libjpeg's faster inverse DCT, a little less exact.
    bool fast = false;
    // The reduction (1, 2, 4 or 8) for a picture of the size its header gives; unset: none.
    std::function<unsigned(unsigned width, unsigned height)> scaleFor{};
};

struct DecodedJpeg {
    int width = 0;
    int height = 0;
    // Rows packed, one or three bytes a pixel.
    std::vector<std::uint8_t> pixels;
    // The decoder warned of data it had to make up (a file cut short, a damaged segment); stray bytes between
    // segments do not count.
    bool damaged = false;
};

// False for data the decoder cannot read as a JPEG (a fault of the decoder stops it there, never the process); a
// picture read only in part is decoded with `damaged` set.
bool DecodeJpegInMemory(const void* data, std::size_t size, const JpegDecodeOptions& options, DecodedJpeg& out);

} // namespace zembrak
