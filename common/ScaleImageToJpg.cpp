// The picture scaler: a JPEG thumbnail of a picture file, scaled by a linear factor.
//
// Pictures of 20 to 50 megapixels are normal input and the thumbnail is usually a tenth of their size, so the
// full-size picture is never decoded when the factor is small: JPEG's DCT scaling decodes straight to 1/2, 1/4,
// 1/8 (and other eighths) of the size, and a Lanczos3 filter resamples the remainder. The reduced decode is
// kept at least 2.4 times the thumbnail's size in both directions: closer to the final size, the DCT scaling's
// own shortcomings show through the resampler (about 0.4 dB of luma PSNR lost at exactly twice, 3 dB when
// decoding straight to the final size), while 2.4 still takes the 1/4 decode for the usual tenth.
//
// The thumbnail is written fresh: no metadata of the source is carried over and no rotation is applied.
#include "FileUtils.h"
#include "MyLog.h"
#include "MyUtils.h"

#include <algorithm>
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
// How much larger than the thumbnail the reduced decode must stay (see above).
constexpr double kDecodeMargin = 2.4;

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
    // Non-blocking, so that a named pipe in place of a picture cannot make the open wait forever.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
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

// Whether the buffer holds a JPEG stream through to the end of its picture: start marker, marker segments and
// scans, then the end marker. Anything after that end (a second picture some cameras append) is not looked at.
bool HasCompleteStream(const unsigned char* p, size_t n) {
    if (n < 4 || p[0] != 0xFF || p[1] != 0xD8)
        return false;
    size_t i = 2;
    while (i < n) {
        if (p[i] != 0xFF) { // stray bytes between segments
            ++i;
            continue;
        }
        while (i < n && p[i] == 0xFF) // fill bytes
            ++i;
        if (i >= n)
            return false;
        unsigned marker = p[i++];
        if (marker == 0xD9)
            return true;
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue; // no length follows these
        if (i + 2 > n)
            return false;
        size_t length = (static_cast<size_t>(p[i]) << 8) | p[i + 1];
        if (length < 2 || length > n - i)
            return false;
        i += length;
        if (marker != 0xDA)
            continue;
        // Entropy-coded data runs up to the next marker; 0xFF 0x00 is a stuffed data byte and RSTn belong to it.
        for (;;) {
            const void* ff = i < n ? memchr(p + i, 0xFF, n - i) : nullptr;
            if (ff == nullptr)
                return false;
            i = static_cast<size_t>(static_cast<const unsigned char*>(ff) - p);
            if (i + 1 >= n)
                return false;
            unsigned next = p[i + 1];
            if (next == 0xFF) {
                ++i;
            } else if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
                i += 2;
            } else {
                break;
            }
        }
    }
    return false;
}

// The decoder reports damage that it worked around as a warning, not an error, and keeps the text of the first
// one only. Stray bytes between segments and odd metadata leave every pixel decoded; any other warning means
// that part of the picture was invented (corrupt data, a file cut short) and fails. A stream cut short after a
// harmless warning hides its own warning, so a harmless one also needs the stream to reach its end marker.
bool IsHarmlessWarning(const char* text, const std::vector<unsigned char>& jpeg) {
    if (text == nullptr)
        return false;
    std::string t(text);
    bool harmless = t.find("extraneous bytes before marker") != std::string::npos ||
                    t.find("unknown JFIF revision") != std::string::npos ||
                    t.find("bad ICC marker") != std::string::npos;
    return harmless && HasCompleteStream(jpeg.data(), jpeg.size());
}

// The thumbnail's whole-pixel size: the scaled size rounded to the nearest pixel (halves away from zero), at
// least 1 pixel each way. The scaled size is computed in double precision and held in single precision, as the
// drawing size of the scaled image is.
int ThumbnailSide(int side, double factor) {
    float scaled = static_cast<float>(static_cast<double>(side) * factor);
    return std::max(1, static_cast<int>(std::lround(scaled)));
}

// The smallest DCT scaling whose decode is still at least kDecodeMargin times the thumbnail in both directions;
// 1/1 when none is (factors from about 0.42 up).
tjscalingfactor PickDecodeScale(int width, int height, int thumbWidth, int thumbHeight) {
    tjscalingfactor best{1, 1};
    int count = 0;
    tjscalingfactor* factors = tjGetScalingFactors(&count);
    if (factors == nullptr)
        return best;
    for (int i = 0; i < count; ++i) {
        const tjscalingfactor& f = factors[i];
        if (f.num * best.denom >= best.num * f.denom)
            continue; // not smaller than the best so far (and so never above 1/1)
        if (TJSCALED(width, f) >= kDecodeMargin * thumbWidth && TJSCALED(height, f) >= kDecodeMargin * thumbHeight)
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

// Four floats that the compiler keeps in one vector register, whatever the target.
typedef float Float4 __attribute__((vector_size(16)));

// out = sum over k of weights[k] * rows[k], sample by sample: 16 samples at a time with the sums held in vector
// registers across all taps, so that each output sample is stored once.
void BlendRows(float* __restrict out, const float* const* rows, const float* weights, int n, size_t samples) {
    size_t i = 0;
    for (; i + 16 <= samples; i += 16) {
        Float4 s0 = {0, 0, 0, 0}, s1 = s0, s2 = s0, s3 = s0;
        for (int k = 0; k < n; ++k) {
            const float* r = rows[k] + i;
            Float4 a, b, c, d;
            memcpy(&a, r, sizeof a);
            memcpy(&b, r + 4, sizeof b);
            memcpy(&c, r + 8, sizeof c);
            memcpy(&d, r + 12, sizeof d);
            s0 += weights[k] * a;
            s1 += weights[k] * b;
            s2 += weights[k] * c;
            s3 += weights[k] * d;
        }
        memcpy(out + i, &s0, sizeof s0);
        memcpy(out + i + 4, &s1, sizeof s1);
        memcpy(out + i + 8, &s2, sizeof s2);
        memcpy(out + i + 12, &s3, sizeof s3);
    }
    for (; i < samples; ++i) {
        float sum = 0;
        for (int k = 0; k < n; ++k)
            sum += weights[k] * rows[k][i];
        out[i] = sum;
    }
}

void ToFloats(const unsigned char* __restrict in, float* __restrict out, size_t n) {
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<float>(in[i]);
}

void ResampleRowGrey(const float* acc, unsigned char* out, const Taps& h, int outWidth) {
    for (int x = 0; x < outWidth; ++x) {
        const float* w = &h.weights[static_cast<size_t>(x) * static_cast<size_t>(h.stride)];
        const float* src = acc + h.first[static_cast<size_t>(x)];
        int n = h.count[static_cast<size_t>(x)];
        float sum = 0;
        for (int k = 0; k < n; ++k)
            sum += w[k] * src[k];
        out[x] = ToByte(sum);
    }
}

// Four samples a pixel: each tap is one vector multiply-add.
void ResampleRowQuad(const float* acc, unsigned char* out, const Taps& h, int outWidth) {
    for (int x = 0; x < outWidth; ++x) {
        const float* w = &h.weights[static_cast<size_t>(x) * static_cast<size_t>(h.stride)];
        const float* src = acc + static_cast<size_t>(h.first[static_cast<size_t>(x)]) * 4;
        int n = h.count[static_cast<size_t>(x)];
        Float4 sum = {0, 0, 0, 0};
        for (int k = 0; k < n; ++k) {
            Float4 pixel;
            memcpy(&pixel, src + 4 * k, sizeof pixel);
            sum += w[k] * pixel;
        }
        for (int c = 0; c < 4; ++c)
            out[static_cast<size_t>(x) * 4 + c] = ToByte(sum[c]);
    }
}

// Separable Lanczos3 resample of an interleaved 8-bit picture, grey or 4 bytes a pixel (colour with one unused
// byte, so that each tap of the horizontal pass is one vector operation). For each output row, the vertical
// pass blends whole source rows into one row of floats, and the horizontal pass then filters that row. Source
// rows are turned into floats once and kept in a ring while the output rows that need them are made.
void Resample(const unsigned char* src, int srcWidth, int srcHeight, int channels, unsigned char* dst, int dstWidth,
              int dstHeight, double srcPerDstX, double srcPerDstY) {
    Taps v = MakeTaps(srcHeight, dstHeight, srcPerDstY);
    Taps h = MakeTaps(srcWidth, dstWidth, srcPerDstX);
    size_t rowSamples = static_cast<size_t>(srcWidth) * static_cast<size_t>(channels);
    size_t ringRows = static_cast<size_t>(v.stride);
    std::vector<float> ring(ringRows * rowSamples);
    std::vector<int> ringHolds(ringRows, -1); // which source row each slot holds
    std::vector<float> acc(rowSamples);
    std::vector<const float*> rows(ringRows);
    for (int y = 0; y < dstHeight; ++y) {
        const float* w = &v.weights[static_cast<size_t>(y) * static_cast<size_t>(v.stride)];
        int first = v.first[static_cast<size_t>(y)];
        int n = v.count[static_cast<size_t>(y)];
        for (int k = 0; k < n; ++k) {
            int row = first + k;
            size_t slot = static_cast<size_t>(row) % ringRows;
            float* floats = &ring[slot * rowSamples];
            if (ringHolds[slot] != row) {
                ToFloats(src + static_cast<size_t>(row) * rowSamples, floats, rowSamples);
                ringHolds[slot] = row;
            }
            rows[static_cast<size_t>(k)] = floats;
        }
        BlendRows(acc.data(), rows.data(), w, n, rowSamples);
        unsigned char* out = dst + static_cast<size_t>(y) * static_cast<size_t>(dstWidth) * channels;
        if (channels == 1)
            ResampleRowGrey(acc.data(), out, h, dstWidth);
        else
            ResampleRowQuad(acc.data(), out, h, dstWidth);
    }
}

// Inverted (Adobe) CMYK, the form that JPEG files carry and that the decoder hands back, to RGBX in place.
void CmykToRgbx(unsigned char* pixels, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        unsigned char* p = pixels + 4 * i;
        unsigned k = p[3];
        for (int c = 0; c < 3; ++c)
            p[c] = static_cast<unsigned char>((p[c] * k + 127) / 255);
        p[3] = 255;
    }
}

// A pixel buffer left uninitialised (the decoder and the resampler write every byte); empty when memory is short.
std::unique_ptr<unsigned char[]> AllocatePixels(int width, int height, int channels) {
    size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(channels);
    return std::unique_ptr<unsigned char[]>(new (std::nothrow) unsigned char[bytes]);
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
    if (!decoder) {
        MyLog("Error reading image: %s", sourcePath.c_str());
        return false;
    }
    // A warning while reading the header still gives the size; the decode below judges it.
    bool headerRead = tjDecompressHeader3(decoder.get(), jpeg.data(), static_cast<unsigned long>(jpeg.size()), &width,
                                          &height, &subsamp, &colorspace) == 0 ||
                      tjGetErrorCode(decoder.get()) == TJERR_WARNING;
    if (!headerRead || width <= 0 || height <= 0) {
        MyLog("Error reading image: %s", sourcePath.c_str());
        return false;
    }
    // A damaged header can claim up to 65500 x 65500 pixels, and the decoder fills in what a short file lacks: the
    // picture's own size is bounded before anything is reserved for it, whatever scale the decode would take.
    if (static_cast<double>(width) * height > kScaleImageMaxPixels) {
        MyLog("Error allocating thumbnail image");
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
    int pixelFormat = grey ? TJPF_GRAY : cmyk ? TJPF_CMYK : TJPF_RGBX;
    int channels = grey ? 1 : 4;

    auto decoded = AllocatePixels(decodedWidth, decodedHeight, channels);
    auto thumb = AllocatePixels(thumbWidth, thumbHeight, channels);
    if (!decoded || !thumb) {
        MyLog("Error allocating thumbnail image");
        return false;
    }

    if (tjDecompress2(decoder.get(), jpeg.data(), static_cast<unsigned long>(jpeg.size()), decoded.get(), decodedWidth,
                      0, decodedHeight, pixelFormat, TJFLAG_ACCURATEDCT) != 0) {
        const char* reason = tjGetErrorStr2(decoder.get());
        if (tjGetErrorCode(decoder.get()) == TJERR_FATAL || !IsHarmlessWarning(reason, jpeg)) {
            MyLog("Error getting bitmap representation of image: %s (%s)", sourcePath.c_str(),
                  reason ? reason : "unknown error");
            return false;
        }
    }
    // The source's bytes are no longer needed; give them back before the resample.
    std::vector<unsigned char>().swap(jpeg);
    if (cmyk)
        CmykToRgbx(decoded.get(), static_cast<size_t>(decodedWidth) * static_cast<size_t>(decodedHeight));

    // The decoded grid spans the same picture as the source: one decoded pixel covers denom/num source pixels.
    double sourcePerDecoded = static_cast<double>(scale.denom) / scale.num;
    try {
        Resample(decoded.get(), decodedWidth, decodedHeight, channels, thumb.get(), thumbWidth, thumbHeight,
                 width / (thumbWidth * sourcePerDecoded), height / (thumbHeight * sourcePerDecoded));
    } catch (const std::bad_alloc&) {
        MyLog("Error allocating thumbnail image");
        return false;
    }
    decoded.reset();

    TjHandle encoder(tjInitCompress());
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    if (!encoder ||
        tjCompress2(encoder.get(), thumb.get(), thumbWidth, 0, thumbHeight, grey ? TJPF_GRAY : TJPF_RGBX, &out,
                    &outSize, grey ? TJSAMP_GRAY : TJSAMP_420, kJpegQuality, TJFLAG_ACCURATEDCT) != 0) {
        tjFree(out);
        return false;
    }
    std::unique_ptr<unsigned char, TjBufferFree> owned(out);
    return WriteFileAtomically(destinationPath, out, outSize);
}
