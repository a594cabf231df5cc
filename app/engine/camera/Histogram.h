#pragma once
// The histogram of a picture or a live view frame: luma and each of red, green and blue in 256 levels, and the
// share of pixels clipped at either end, as the picture area shows it ("clipped: 0.4 % highlights, 1.2 % shadows").
// Computed off the main thread (the live view's reader, or a pool thread for the last picture) on a frame decoded
// at a reduced size, which leaves the shares as they are to within a fraction of a percent.

#include <QByteArray>
#include <QObject>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace zembrak {

// A pixel whose brightest channel reaches kHighlightLevel has lost its highlight detail; one whose brightest
// channel stays at or below kShadowLevel is black.
inline constexpr int kHighlightLevel = 254;
inline constexpr int kShadowLevel = 1;

struct Histogram {
    std::array<std::uint32_t, 256> luma{}, red{}, green{}, blue{};
    std::uint64_t pixels = 0;
    double highlightsClipped = 0; // shares, 0 to 1
    double shadowsClipped = 0;
};

// Pixels decoded to RGB, 3 bytes each, rows packed.
struct RgbImage {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
};

// Of every `step`-th pixel in each direction of `image`.
Histogram HistogramOf(const RgbImage& image, int step = 1);
// "clipped: 0.4 % highlights, 1.2 % shadows"
QString ClippedText(const Histogram& histogram);

// Decodes a JPEG to RGB, reduced by `scaleDenom` (1, 2, 4 or 8: libjpeg scales while it decodes, much cheaper than
// decoding whole). False for data that is not a whole JPEG.
bool DecodeJpeg(const char* data, size_t size, RgbImage& out, int scaleDenom = 1);

// The histogram of the JPEG file at `path` (of a RAW file, its embedded preview's), computed on a pool thread and
// handed to `done` on the main thread (not at all when `context` has gone by then); `ok` is false when the file could
// not be read or decoded.
void HistogramOfFileLater(const QString& path, QObject* context,
                          std::function<void(bool ok, const Histogram& histogram)> done);

} // namespace zembrak
