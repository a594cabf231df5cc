// The thumbnail maker on any bytes given as a JPEG: it either writes a thumbnail or fails with its message, and
// a header claiming absurd sizes is refused before anything is allocated for it. The first byte gives the
// factor (0.01 to 1.0, the camera tool's range), the rest is the picture file.
//
// The fuzzer's malloc limit (256 MB) is the proof of the bound: pictures above kScaleImageMaxPixels are passed to the
// scaler, which must refuse them before reserving their pixels (a 2^28-pixel buffer alone is 1 GiB). Pictures the
// scaler accepts are only passed on up to 65,536 pixels (256 x 256): every way through the scaler (each of the
// decoder's scales, grey, colour and CMYK, baseline, progressive and arithmetic coding, a thumbnail that outgrows its
// first buffer) is open at that size, while a well-formed larger picture (a few hundred bytes of arithmetic-coded data
// can describe millions of pixels) is decoded and resampled in full, which under the sanitizers takes up to a second
// without being a fault and would only make each run slower. The header is read as the scaler reads it.

#include "FuzzSupport.h"
#include "common/MyUtils.h"

#include <turbojpeg.h>

#include <memory>

namespace {

constexpr double kLargestFuzzedPicture = 1 << 16;

// A decoder of its own for each input: one that failed midway in an earlier header stays in the middle of
// that header, and read the next one wrongly, so a large picture went on to the scaler.
bool TooSlowToFuzz(const std::uint8_t* jpeg, std::size_t size) {
    const std::unique_ptr<void, int (*)(tjhandle)> decoder(tjInitDecompress(), tjDestroy);
    int width = 0, height = 0, subsamp = 0, colorspace = 0;
    const bool read = decoder && (tjDecompressHeader3(decoder.get(), jpeg, static_cast<unsigned long>(size), &width,
                                                      &height, &subsamp, &colorspace) == 0 ||
                                  tjGetErrorCode(decoder.get()) == TJERR_WARNING);
    const double pixels = static_cast<double>(width) * height;
    return read && pixels > kLargestFuzzedPicture && pixels <= zembrak::kScaleImageMaxPixels;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || TooSlowToFuzz(data + 1, size - 1))
        return 0;
    const double factor = (1 + data[0] % 100) / 100.0;
    static const std::string source = zembrak_fuzz::ScratchFolder() + "/picture.jpg";
    static const std::string thumbnail = zembrak_fuzz::ScratchFolder() + "/thumbnail.jpg";
    zembrak_fuzz::WriteFileOrDie(source, data + 1, size - 1);
    zembrak::ScaleImageToJpg(source, thumbnail, factor);
    return 0;
}
