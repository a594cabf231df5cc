// The picture scaler: a JPEG thumbnail of a picture file, scaled by a linear factor.
//
// Pictures of 20 to 50 megapixels are normal input and the thumbnail is usually a tenth of their size, so the
// full-size picture is never decoded when the factor is small: JPEG's DCT scaling decodes straight to 1/2, 1/4,
// 1/8 (and other eighths) of the size, and a Lanczos3 filter resamples the remainder. The reduced decode is
// kept at least twice the thumbnail's size in both directions; decoding closer to the final size leaves the
// resampler too little to work with and the thumbnail turns visibly softer.
//
// The thumbnail is written fresh: no metadata of the source is carried over and no rotation is applied.
#include "FileUtils.h"
#include "MyLog.h"
#include "MyUtils.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <new>
#include <numbers>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <turbojpeg.h>

namespace {

constexpr int kJpegQuality = 90;
// The largest side the JPEG format can hold.
constexpr double kMaxSide = 65535;

struct TjHandleCloser {
    void operator()(void* handle) const {
        if (handle)
            tjDestroy(handle);
    }
};
using TjHandle = std::unique_ptr<void, TjHandleCloser>;

struct TjBufferFree {
    void operator()(unsigned char* p) const { tjFree(p); }
};

bool ReadWholeFile(const std::string& path, std::vector<unsigned char>& out) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
        close(fd);
        return false;
    }
    try {
        out.resize(static_cast<size_t>(st.st_size));
    } catch (const std::bad_alloc&) {
        close(fd);
        return false;
    }
    size_t done = 0;
    while (done < out.size()) {
        ssize_t r = read(fd, out.data() + done, out.size() - done);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        done += static_cast<size_t>(r);
    }
    close(fd);
    // A file that shrank while being read is taken as it now is.
    out.resize(done);
    return done > 0;
}

// The decoder reports damage that it papered over as a warning, not an error. Missing picture data (a file cut
// short, or entropy-coded data that ends early) means part of the picture was invented: that is a failure. Other
// warnings (stray bytes before a marker, an unusual marker) leave every pixel decoded and are accepted.
bool IsMissingDataWarning(const char* text) {
    if (text == nullptr)
        return false;
    std::string lower(text);
    for (auto& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("premature end") != std::string::npos;
}

// The thumbnail's whole-pixel size: the scaled size rounded to the nearest pixel (halves away from zero), at
// least 1 pixel each way. The scaled size is computed in double precision and held in single precision, as the
// drawing size of the scaled image is.
int ThumbnailSide(int side, double factor) {
    float scaled = static_cast<float>(static_cast<double>(side) * factor);
    return std::max(1, static_cast<int>(std::lround(scaled)));
}

// The smallest DCT scaling whose decode is still at least twice the thumbnail in both directions; 1/1 when
// none is (factors from 0.5 up).
tjscalingfactor PickDecodeScale(int width, int height, int thumbWidth, int thumbHeight) {
    tjscalingfactor best{1, 1};
    int count = 0;
    tjscalingfactor* factors = tjGetScalingFactors(&count);
    if (factors == nullptr)
        return best;
    for (int i = 0; i < count; ++i) {
        const tjscalingfactor& f = factors[i];
        if (f.num * best.denom >= best.num * f.denom)
            continue;  // not smaller than the best so far (and so never above 1/1)
        if (TJSCALED(width, f) >= 2 * thumbWidth && TJSCALED(height, f) >= 2 * thumbHeight)
            best = f;
    }
    return best;
}

double Lanczos3(double x) {
    x = std::fabs(x);
    if (x < 1e-9)
        return 1.0;
    if (x >= 3.0)
        return 0.0;
    double px = std::numbers::pi * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// Filter taps of one direction: output sample `o` is the sum over k < count of weights[o * stride + k] times
// input sample first[o] + k. `inPerOut` is how many input samples one output sample spans; when shrinking,
// the kernel is stretched by it so that it also filters out what the smaller grid cannot hold. Taps that fall
// outside the picture are dropped and the rest renormalised, so the borders keep their brightness.
struct Taps {
    std::vector<int> first;
    std::vector<int> count;
    std::vector<float> weights;
    int stride = 0;
};

Taps MakeTaps(int inSize, int outSize, double inPerOut) {
    Taps taps;
    double stretch = std::max(1.0, inPerOut);
    double support = 3.0 * stretch;
    taps.stride = static_cast<int>(std::ceil(support)) * 2 + 2;
    taps.first.resize(static_cast<size_t>(outSize));
    taps.count.resize(static_cast<size_t>(outSize));
    taps.weights.assign(static_cast<size_t>(outSize) * static_cast<size_t>(taps.stride), 0.0f);
    std::vector<double> w(static_cast<size_t>(taps.stride));
    for (int o = 0; o < outSize; ++o) {
        // Pixel i covers [i, i + 1) of its grid; both grids span the same picture.
        double center = (o + 0.5) * inPerOut;
        int lo = std::max(0, static_cast<int>(std::floor(center - support)));
        int hi = std::min(inSize, static_cast<int>(std::ceil(center + support)));
        hi = std::min(hi, lo + taps.stride);
        double sum = 0;
        int n = 0;
        for (int i = lo; i < hi; ++i, ++n) {
            w[static_cast<size_t>(n)] = Lanczos3((i + 0.5 - center) / stretch);
            sum += w[static_cast<size_t>(n)];
        }
        if (n == 0 || std::fabs(sum) < 1e-12) {
            // Cannot happen for a sane grid; take the nearest sample rather than dividing by nothing.
            lo = std::clamp(static_cast<int>(center), 0, inSize - 1);
            n = 1;
            w[0] = sum = 1.0;
        }
        // Drop zero taps at both ends so that the inner loops do no useless work.
        int start = 0;
        while (start < n - 1 && w[static_cast<size_t>(start)] == 0.0)
            ++start;
        int end = n;
        while (end > start + 1 && w[static_cast<size_t>(end - 1)] == 0.0)
            --end;
        taps.first[static_cast<size_t>(o)] = lo + start;
        taps.count[static_cast<size_t>(o)] = end - start;
        float* dst = &taps.weights[static_cast<size_t>(o) * static_cast<size_t>(taps.stride)];
        for (int k = start; k < end; ++k)
            dst[k - start] = static_cast<float>(w[static_cast<size_t>(k)] / sum);
    }
    return taps;
}

inline unsigned char ToByte(float v) {
    if (v <= 0.0f)
        return 0;
    if (v >= 255.0f)
        return 255;
    return static_cast<unsigned char>(v + 0.5f);
}

// Accumulates one weighted source row into `acc`. A plain loop over contiguous samples, so that the compiler
// turns it into vector code.
void AddRow(float* __restrict acc, const unsigned char* __restrict row, float weight, size_t n) {
    for (size_t i = 0; i < n; ++i)
        acc[i] += weight * static_cast<float>(row[i]);
}

template <int Channels>
void ResampleRow(const float* __restrict acc, unsigned char* __restrict out, const Taps& h, int outWidth) {
    for (int x = 0; x < outWidth; ++x) {
        const float* w = &h.weights[static_cast<size_t>(x) * static_cast<size_t>(h.stride)];
        const float* src = acc + static_cast<size_t>(h.first[static_cast<size_t>(x)]) * Channels;
        int n = h.count[static_cast<size_t>(x)];
        float sum[Channels] = {};
        for (int k = 0; k < n; ++k) {
            for (int c = 0; c < Channels; ++c)
                sum[c] += w[k] * src[k * Channels + c];
        }
        for (int c = 0; c < Channels; ++c)
            out[static_cast<size_t>(x) * Channels + c] = ToByte(sum[c]);
    }
}

// Separable Lanczos3 resample of an interleaved 8-bit picture: for each output row, the vertical pass blends
// whole source rows into one row of floats, and the horizontal pass then filters that row. Only one row of
// intermediate values is ever held.
void Resample(const unsigned char* src, int srcWidth, int srcHeight, int channels, unsigned char* dst, int dstWidth,
              int dstHeight, double srcPerDstX, double srcPerDstY) {
    Taps v = MakeTaps(srcHeight, dstHeight, srcPerDstY);
    Taps h = MakeTaps(srcWidth, dstWidth, srcPerDstX);
    size_t rowSamples = static_cast<size_t>(srcWidth) * static_cast<size_t>(channels);
    std::vector<float> acc(rowSamples);
    for (int y = 0; y < dstHeight; ++y) {
        std::fill(acc.begin(), acc.end(), 0.0f);
        const float* w = &v.weights[static_cast<size_t>(y) * static_cast<size_t>(v.stride)];
        int first = v.first[static_cast<size_t>(y)];
        for (int k = 0; k < v.count[static_cast<size_t>(y)]; ++k)
            AddRow(acc.data(), src + static_cast<size_t>(first + k) * rowSamples, w[k], rowSamples);
        unsigned char* out = dst + static_cast<size_t>(y) * static_cast<size_t>(dstWidth) * channels;
        if (channels == 1)
            ResampleRow<1>(acc.data(), out, h, dstWidth);
        else
            ResampleRow<3>(acc.data(), out, h, dstWidth);
    }
}

// Inverted (Adobe) CMYK, the form that JPEG files carry and that the decoder hands back, to RGB.
void CmykToRgb(const unsigned char* cmyk, unsigned char* rgb, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i) {
        unsigned k = cmyk[4 * i + 3];
        for (int c = 0; c < 3; ++c)
            rgb[3 * i + c] = static_cast<unsigned char>((cmyk[4 * i + c] * k + 127) / 255);
    }
}

} // namespace

bool ScaleImageToJpg(const std::string& sourcePath, const std::string& destinationPath, double factor) {
    std::vector<unsigned char> jpeg;
    if (!ReadWholeFile(sourcePath, jpeg)) {
        MyLog("Error reading image: %s", sourcePath.c_str());
        return false;
    }
    TjHandle decoder(tjInitDecompress());
    int width = 0, height = 0, subsamp = 0, colorspace = 0;
    if (!decoder || tjDecompressHeader3(decoder.get(), jpeg.data(), static_cast<unsigned long>(jpeg.size()), &width,
                                        &height, &subsamp, &colorspace) != 0 ||
        width <= 0 || height <= 0) {
        MyLog("Error reading image: %s", sourcePath.c_str());
        return false;
    }

    if (!(factor > 0.0) || !std::isfinite(factor) || width * factor > kMaxSide || height * factor > kMaxSide) {
        MyLog("Error allocating thumbnail image");
        return false;
    }
    int thumbWidth = ThumbnailSide(width, factor);
    int thumbHeight = ThumbnailSide(height, factor);

    tjscalingfactor scale = PickDecodeScale(width, height, thumbWidth, thumbHeight);
    int decodedWidth = TJSCALED(width, scale);
    int decodedHeight = TJSCALED(height, scale);
    bool grey = colorspace == TJCS_GRAY;
    bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
    int pixelFormat = grey ? TJPF_GRAY : cmyk ? TJPF_CMYK : TJPF_RGB;
    int decodedChannels = tjPixelSize[pixelFormat];
    int channels = grey ? 1 : 3;

    std::vector<unsigned char> decoded;
    std::vector<unsigned char> thumb;
    try {
        decoded.resize(static_cast<size_t>(decodedWidth) * static_cast<size_t>(decodedHeight) *
                       static_cast<size_t>(decodedChannels));
        thumb.resize(static_cast<size_t>(thumbWidth) * static_cast<size_t>(thumbHeight) *
                     static_cast<size_t>(channels));
    } catch (const std::bad_alloc&) {
        MyLog("Error allocating thumbnail image");
        return false;
    }

    if (tjDecompress2(decoder.get(), jpeg.data(), static_cast<unsigned long>(jpeg.size()), decoded.data(),
                      decodedWidth, 0, decodedHeight, pixelFormat, TJFLAG_ACCURATEDCT) != 0) {
        const char* reason = tjGetErrorStr2(decoder.get());
        if (tjGetErrorCode(decoder.get()) == TJERR_FATAL || IsMissingDataWarning(reason)) {
            MyLog("Error getting bitmap representation of image: %s (%s)", sourcePath.c_str(),
                  reason ? reason : "unknown error");
            return false;
        }
    }
    // The source's bytes are no longer needed; give them back before the resample.
    std::vector<unsigned char>().swap(jpeg);

    if (cmyk) {
        size_t pixels = static_cast<size_t>(decodedWidth) * static_cast<size_t>(decodedHeight);
        // RGB is smaller than CMYK, so the conversion can run in place from the front.
        CmykToRgb(decoded.data(), decoded.data(), pixels);
        decoded.resize(pixels * 3);
    }

    // The decoded grid spans the same picture as the source: one decoded pixel covers denom/num source pixels.
    double sourcePerDecoded = static_cast<double>(scale.denom) / scale.num;
    try {
        Resample(decoded.data(), decodedWidth, decodedHeight, channels, thumb.data(), thumbWidth, thumbHeight,
                 width / (thumbWidth * sourcePerDecoded), height / (thumbHeight * sourcePerDecoded));
    } catch (const std::bad_alloc&) {
        MyLog("Error allocating thumbnail image");
        return false;
    }
    std::vector<unsigned char>().swap(decoded);

    TjHandle encoder(tjInitCompress());
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    if (!encoder || tjCompress2(encoder.get(), thumb.data(), thumbWidth, 0, thumbHeight, grey ? TJPF_GRAY : TJPF_RGB,
                                &out, &outSize, grey ? TJSAMP_GRAY : TJSAMP_420, kJpegQuality,
                                TJFLAG_ACCURATEDCT) != 0) {
        tjFree(out);
        return false;
    }
    std::unique_ptr<unsigned char, TjBufferFree> owned(out);
    return WriteFileAtomically(destinationPath, out, outSize);
}
