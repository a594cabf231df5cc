// The picture scaler: a JPEG thumbnail of a picture file, or of a JPEG held in memory (a RAW file's embedded
// preview), scaled by a linear factor.
//
// Pictures of 20 to 50 megapixels are normal input and the thumbnail is usually a tenth of their size, so the
// full-size picture is never decoded when the factor is small: JPEG's DCT scaling decodes straight to 1/2, 1/4,
// 1/8 (and other eighths) of the size, and a Lanczos3 filter resamples the remainder. The reduced decode is
// kept at least 2.4 times the thumbnail's size in both directions: closer to the final size, the DCT scaling's
// own shortcomings show through the resampler (about 0.4 dB of luma PSNR lost at exactly twice, 3 dB when
// decoding straight to the final size), while 2.4 still takes the 1/4 decode for the usual tenth.
//
// Neither the picture nor its reduced decode is ever held whole: the file is read in blocks, the decoder hands
// over one row at a time, the vertical filter keeps only the rows its taps still need, and each thumbnail row is
// encoded as soon as it is made. Memory stays a few rows of the reduced decode plus the encoded thumbnail,
// whatever the picture's size (a progressive JPEG is the exception: its decoder buffers the whole picture's
// coefficients, as every decoder must).
//
// The thumbnail is written fresh: no metadata of the source is carried over and no rotation is applied.
#include "FileUtils.h"
#include "MyLog.h"
#include "MyUtils.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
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

#include <jerror.h>
#include <jpeglib.h>

namespace zembrak {

namespace {

constexpr int kJpegQuality = 90;
// The largest side the JPEG format can hold.
constexpr double kMaxSide = 65535;
// How much larger than the thumbnail the reduced decode must stay (see above).
constexpr double kDecodeMargin = 2.4;

// --- reading the picture through libjpeg, in rows ------------------------------------------------------------

// Fatal errors of the decoder and the encoder jump back to the one place that set the jump (setjmp below).
// Warnings are the decoder's report of damage it worked around: stray bytes between segments and odd metadata
// leave every pixel decoded; any other warning means that part of the picture was invented (corrupt data, a
// file cut short, for which the reader below warns as libjpeg's own readers do) and fails the picture.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    bool damaged = false;
    std::string reason; // the first fatal error or damaging warning
};

void Remember(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    if (!err->reason.empty())
        return;
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    err->reason = text;
}

[[noreturn]] void OnError(j_common_ptr cinfo) {
    Remember(cinfo);
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

void OnMessage(j_common_ptr cinfo, int level) {
    if (level >= 0)
        return; // trace messages
    const int code = cinfo->err->msg_code;
    if (code == JWRN_EXTRANEOUS_DATA || code == JWRN_JFIF_MAJOR || code == JWRN_BOGUS_ICC)
        return;
    reinterpret_cast<ErrorManager*>(cinfo->err)->damaged = true;
    Remember(cinfo);
}

void Silent(j_common_ptr) {}

// The picture file, read in blocks as the decoder asks for them; the end of the file, or a read error, ends
// the stream with a warning and an end marker, as libjpeg's own file reader does.
struct FileSource {
    jpeg_source_mgr pub;
    int fd = -1;
    bool ended = false; // the file gave all it has; the buffer holds the end marker put in its place
    unsigned char buffer[1 << 16];
};

void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

boolean FillInput(j_decompress_ptr cinfo) {
    auto* src = reinterpret_cast<FileSource*>(cinfo->src);
    ssize_t n;
    do {
        n = read(src->fd, src->buffer, sizeof src->buffer);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        src->ended = true;
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src->buffer[0] = 0xFF;
        src->buffer[1] = JPEG_EOI;
        n = 2;
    }
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = static_cast<size_t>(n);
    return TRUE;
}

// A skip past the end of the file (a segment whose length runs beyond a file cut short) stops at the end marker:
// refilling the buffer with a marker of two bytes and skipping those, up to 64 KB of them, only read the end of
// the file again tens of thousands of times.
void SkipInput(j_decompress_ptr cinfo, long count) {
    auto* src = reinterpret_cast<FileSource*>(cinfo->src);
    while (count > static_cast<long>(src->pub.bytes_in_buffer)) {
        if (src->ended)
            return;
        count -= static_cast<long>(src->pub.bytes_in_buffer);
        FillInput(cinfo);
    }
    if (count > 0) {
        src->pub.next_input_byte += count;
        src->pub.bytes_in_buffer -= static_cast<size_t>(count);
    }
}

// A picture already in memory (a RAW file's embedded preview), read as the file is: its end, or a skip beyond
// it, ends the stream with a warning and an end marker.
struct MemorySource {
    jpeg_source_mgr pub;
    const unsigned char* data = nullptr;
    size_t size = 0;
    bool ended = false;
    unsigned char marker[2] = {0xFF, JPEG_EOI};
};

boolean FillMemoryInput(j_decompress_ptr cinfo) {
    auto* src = reinterpret_cast<MemorySource*>(cinfo->src);
    if (!src->ended && src->data) {
        src->ended = true;
        src->pub.next_input_byte = src->data;
        src->pub.bytes_in_buffer = src->size;
        src->data = nullptr;
        if (src->size > 0)
            return TRUE;
    }
    WARNMS(cinfo, JWRN_JPEG_EOF);
    src->pub.next_input_byte = src->marker;
    src->pub.bytes_in_buffer = sizeof src->marker;
    return TRUE;
}

void SkipMemoryInput(j_decompress_ptr cinfo, long count) {
    auto* src = reinterpret_cast<MemorySource*>(cinfo->src);
    if (count <= 0)
        return;
    if (count > static_cast<long>(src->pub.bytes_in_buffer)) {
        // Beyond the end: only the end marker is left.
        src->data = nullptr;
        FillMemoryInput(cinfo);
        return;
    }
    src->pub.next_input_byte += count;
    src->pub.bytes_in_buffer -= static_cast<size_t>(count);
}

// The thumbnail's bytes, in memory this file owns from the first byte on: the encoder grows it as it goes and
// says how much it used when it finishes. (libjpeg's own memory destination frees its buffer when it grows it and
// tells the caller of the new one only at the finish, so an encoding cut short by a fatal error left the caller
// holding a freed buffer.)
struct MemoryDestination {
    jpeg_destination_mgr pub;
    unsigned char* data = nullptr;
    size_t capacity = 0;
    size_t size = 0; // the bytes written, once the encoding finished
};

// Twice the room (16 KB at first), the bytes so far kept; the encoder asks only when the buffer is full.
void GrowDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<MemoryDestination*>(cinfo->dest);
    const size_t used = dest->capacity;
    const size_t grown = std::max<size_t>(dest->capacity * 2, 1 << 14);
    auto* data = static_cast<unsigned char*>(std::realloc(dest->data, grown));
    if (!data)
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 11);
    dest->data = data;
    dest->capacity = grown;
    dest->pub.next_output_byte = data + used;
    dest->pub.free_in_buffer = grown - used;
}

void InitDestination(j_compress_ptr cinfo) {
    GrowDestination(cinfo);
}

boolean EmptyDestination(j_compress_ptr cinfo) {
    GrowDestination(cinfo);
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<MemoryDestination*>(cinfo->dest);
    dest->size = dest->capacity - dest->pub.free_in_buffer;
}

// The thumbnail's whole-pixel size: the scaled size rounded to the nearest pixel (halves away from zero), at
// least 1 pixel each way. The scaled size is computed in double precision and held in single precision, as the
// drawing size of the scaled image is.
int ThumbnailSide(int side, double factor) {
    float scaled = static_cast<float>(static_cast<double>(side) * factor);
    return std::max(1, static_cast<int>(std::lround(scaled)));
}

// The decoder scales by n/8 for n from 1 to 8 (JPEG's DCT scaling); a decoded side is the side times n/8, rounded
// up.
int ScaledSide(int side, int eighths) {
    return static_cast<int>((static_cast<long long>(side) * eighths + 7) / 8);
}

// The smallest DCT scaling whose decode is still at least kDecodeMargin times the thumbnail in both directions;
// 8/8 when none is (factors from about 0.42 up).
int PickDecodeEighths(int width, int height, int thumbWidth, int thumbHeight) {
    for (int n = 1; n < 8; ++n)
        if (ScaledSide(width, n) >= kDecodeMargin * thumbWidth && ScaledSide(height, n) >= kDecodeMargin * thumbHeight)
            return n;
    return 8;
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

enum class Outcome { Written, Unreadable, Damaged, TooLarge, NotEncoded };

// Everything a scaling needs across the decoder's and encoder's jumps: no object with a destructor may live in
// the frame of Scale() itself, which a jump would leave without running it.
struct Job {
    ErrorManager err{};
    FileSource src{};
    MemorySource memory{};
    jpeg_source_mgr* source = &src.pub; // the file's, or the memory's
    jpeg_decompress_struct in{};
    jpeg_compress_struct out{};
    bool inCreated = false, outCreated = false, headerRead = false;
    bool encoding = false; // which of the two a fatal error came from
    MemoryDestination encoded{};

    int width = 0, height = 0, thumbWidth = 0, thumbHeight = 0, channels = 0;
    bool grey = false, cmyk = false;
    Taps v, h;
    // Decoded rows, as floats, in a ring: slot r % ringRows holds row r while the output rows that need it are
    // made. Rows come from the decoder in order, one at a time, so the decoded picture is never held whole.
    std::vector<float> ring;
    std::vector<int> ringHolds;
    std::vector<const float*> rows;
    std::vector<float> acc;
    std::vector<unsigned char> line, outLine;

    ~Job() {
        if (inCreated)
            jpeg_destroy_decompress(&in);
        if (outCreated)
            jpeg_destroy_compress(&out);
        std::free(encoded.data);
        if (src.fd >= 0)
            close(src.fd);
    }
};

// The next decoded row into the ring.
void DecodeRow(Job& job) {
    JSAMPROW row = job.line.data();
    const int r = static_cast<int>(job.in.output_scanline);
    jpeg_read_scanlines(&job.in, &row, 1);
    const size_t samples = static_cast<size_t>(job.in.output_width) * static_cast<size_t>(job.channels);
    if (job.cmyk)
        CmykToRgbx(job.line.data(), job.in.output_width);
    const size_t slot = static_cast<size_t>(r) % job.ringHolds.size();
    ToFloats(job.line.data(), &job.ring[slot * samples], samples);
    job.ringHolds[slot] = r;
}

// Decodes, scales and encodes; the thumbnail's bytes end in job.encoded. Every libjpeg call happens here or below
// it, so that this is where the jumps of fatal errors land.
Outcome Scale(Job& job, double factor) {
    if (setjmp(job.err.jump))
        return !job.headerRead ? Outcome::Unreadable : job.encoding ? Outcome::NotEncoded : Outcome::Damaged;
    jpeg_create_decompress(&job.in);
    job.inCreated = true;
    job.in.src = job.source;
    jpeg_read_header(&job.in, TRUE);
    job.headerRead = true;
    job.width = static_cast<int>(job.in.image_width);
    job.height = static_cast<int>(job.in.image_height);
    if (job.width <= 0 || job.height <= 0)
        return Outcome::Unreadable;
    // A damaged header can claim up to 65500 x 65500 pixels, and the decoder fills in what a short file lacks: the
    // picture's own size is bounded before the decoder reserves anything for it, whatever scale the decode takes.
    if (static_cast<double>(job.width) * job.height > kScaleImageMaxPixels)
        return Outcome::TooLarge;

    if (!(factor > 0.0) || !std::isfinite(factor) || job.width * factor > kMaxSide || job.height * factor > kMaxSide)
        return Outcome::TooLarge;
    job.thumbWidth = ThumbnailSide(job.width, factor);
    job.thumbHeight = ThumbnailSide(job.height, factor);
    const int eighths = PickDecodeEighths(job.width, job.height, job.thumbWidth, job.thumbHeight);

    job.grey = job.in.jpeg_color_space == JCS_GRAYSCALE;
    job.cmyk = job.in.jpeg_color_space == JCS_CMYK || job.in.jpeg_color_space == JCS_YCCK;
    job.channels = job.grey ? 1 : 4;
    job.in.out_color_space = job.grey ? JCS_GRAYSCALE : job.cmyk ? JCS_CMYK : JCS_EXT_RGBX;
    job.in.scale_num = static_cast<unsigned>(eighths);
    job.in.scale_denom = 8;
    job.in.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&job.in);
    const int decodedWidth = static_cast<int>(job.in.output_width);
    const int decodedHeight = static_cast<int>(job.in.output_height);

    // The decoded grid spans the same picture as the source: one decoded pixel covers 8/eighths source pixels.
    const double sourcePerDecoded = 8.0 / eighths;
    const size_t samples = static_cast<size_t>(decodedWidth) * static_cast<size_t>(job.channels);
    try {
        job.v = MakeTaps(decodedHeight, job.thumbHeight, job.height / (job.thumbHeight * sourcePerDecoded));
        job.h = MakeTaps(decodedWidth, job.thumbWidth, job.width / (job.thumbWidth * sourcePerDecoded));
        const size_t ringRows = static_cast<size_t>(job.v.stride);
        job.ring.resize(ringRows * samples);
        job.ringHolds.assign(ringRows, -1);
        job.rows.resize(ringRows);
        job.acc.resize(samples);
        job.line.resize(samples);
        job.outLine.resize(static_cast<size_t>(job.thumbWidth) * static_cast<size_t>(job.channels));
    } catch (const std::bad_alloc&) {
        return Outcome::TooLarge;
    }

    // The thumbnail is encoded row by row as it is made, into memory; it is written to its file only whole.
    job.encoding = true;
    jpeg_create_compress(&job.out);
    job.outCreated = true;
    job.out.dest = &job.encoded.pub;
    job.out.image_width = static_cast<JDIMENSION>(job.thumbWidth);
    job.out.image_height = static_cast<JDIMENSION>(job.thumbHeight);
    job.out.input_components = job.channels;
    job.out.in_color_space = job.grey ? JCS_GRAYSCALE : JCS_EXT_RGBX;
    jpeg_set_defaults(&job.out); // 4:2:0 for colour
    jpeg_set_quality(&job.out, kJpegQuality, TRUE);
    job.out.dct_method = JDCT_ISLOW;
    jpeg_start_compress(&job.out, TRUE);

    for (int y = 0; y < job.thumbHeight; ++y) {
        const float* w = &job.v.weights[static_cast<size_t>(y) * static_cast<size_t>(job.v.stride)];
        const int first = job.v.first[static_cast<size_t>(y)];
        const int n = job.v.count[static_cast<size_t>(y)];
        job.encoding = false;
        while (static_cast<int>(job.in.output_scanline) < first + n)
            DecodeRow(job);
        for (int k = 0; k < n; ++k)
            job.rows[static_cast<size_t>(k)] =
                &job.ring[(static_cast<size_t>(first + k) % job.ringHolds.size()) * samples];
        BlendRows(job.acc.data(), job.rows.data(), w, n, samples);
        if (job.channels == 1)
            ResampleRowGrey(job.acc.data(), job.outLine.data(), job.h, job.thumbWidth);
        else
            ResampleRowQuad(job.acc.data(), job.outLine.data(), job.h, job.thumbWidth);
        job.encoding = true;
        JSAMPROW row = job.outLine.data();
        jpeg_write_scanlines(&job.out, &row, 1);
    }
    // The rest of the picture is decoded too: damage below the last rows the thumbnail needed fails it as well.
    job.encoding = false;
    while (job.in.output_scanline < job.in.output_height) {
        JSAMPROW row = job.line.data();
        jpeg_read_scanlines(&job.in, &row, 1);
    }
    jpeg_finish_decompress(&job.in);
    if (job.err.damaged)
        return Outcome::Damaged;
    job.encoding = true;
    jpeg_finish_compress(&job.out);
    return Outcome::Written;
}

} // namespace

namespace {

void SetUpJob(Job& job) {
    job.in.err = jpeg_std_error(&job.err.pub);
    job.out.err = &job.err.pub;
    job.err.pub.error_exit = OnError;
    job.err.pub.emit_message = OnMessage;
    job.err.pub.output_message = Silent;
    for (jpeg_source_mgr* source : {&job.src.pub, &job.memory.pub}) {
        source->init_source = InitSource;
        source->resync_to_restart = jpeg_resync_to_restart;
        source->term_source = TermSource;
    }
    job.src.pub.fill_input_buffer = FillInput;
    job.src.pub.skip_input_data = SkipInput;
    job.memory.pub.fill_input_buffer = FillMemoryInput;
    job.memory.pub.skip_input_data = SkipMemoryInput;
    job.encoded.pub.init_destination = InitDestination;
    job.encoded.pub.empty_output_buffer = EmptyDestination;
    job.encoded.pub.term_destination = TermDestination;
}

// Scales the picture (set up in the job) into job.encoded; false (logged as ScaleImageToJpg says, the picture
// called `name`) on failure.
bool ScaleJob(Job& job, const std::string& name, double factor) {
    const char* sourcePath = name.c_str();
    switch (Scale(job, factor)) {
    case Outcome::Written:
        return true;
    case Outcome::Unreadable:
        MyLog("Error reading image: %s", sourcePath);
        return false;
    case Outcome::Damaged:
        MyLog("Error getting bitmap representation of image: %s (%s)", sourcePath,
              job.err.reason.empty() ? "unknown error" : job.err.reason.c_str());
        return false;
    case Outcome::TooLarge:
        MyLog("Error allocating thumbnail image");
        return false;
    case Outcome::NotEncoded:
        return false;
    }
    return false;
}

// Scales the picture at `sourcePath` into job.encoded; false (logged as ScaleImageToJpg says) on failure.
bool ScaleIntoMemory(Job& job, const std::string& sourcePath, double factor) {
    // Non-blocking, so that a named pipe in place of a picture cannot make the open wait forever.
    job.src.fd = open(sourcePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (job.src.fd < 0 || fstat(job.src.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
        MyLog("Error reading image: %s", sourcePath.c_str());
        return false;
    }
    posix_fadvise(job.src.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    SetUpJob(job);
    return ScaleJob(job, sourcePath, factor);
}

} // namespace

bool ScaleImageToJpg(const std::string& sourcePath, const std::string& destinationPath, double factor) {
    std::unique_ptr<Job> job(new (std::nothrow) Job);
    if (!job) {
        MyLog("Error allocating thumbnail image");
        return false;
    }
    return ScaleIntoMemory(*job, sourcePath, factor) &&
           WriteFileAtomically(destinationPath, job->encoded.data, job->encoded.size);
}

bool ScaleImageToJpgData(const std::string& sourcePath, double factor, std::string& out) {
    std::unique_ptr<Job> job(new (std::nothrow) Job);
    if (!job) {
        MyLog("Error allocating thumbnail image");
        return false;
    }
    if (!ScaleIntoMemory(*job, sourcePath, factor))
        return false;
    out.assign(reinterpret_cast<const char*>(job->encoded.data), job->encoded.size);
    return true;
}

bool ScaleJpegBytesToJpgData(const std::string& jpeg, const std::string& name, double factor, std::string& out) {
    std::unique_ptr<Job> job(new (std::nothrow) Job);
    if (!job) {
        MyLog("Error allocating thumbnail image");
        return false;
    }
    if (jpeg.empty()) {
        MyLog("Error reading image: %s", name.c_str());
        return false;
    }
    SetUpJob(*job);
    job->memory.data = reinterpret_cast<const unsigned char*>(jpeg.data());
    job->memory.size = jpeg.size();
    job->source = &job->memory.pub;
    if (!ScaleJob(*job, name, factor))
        return false;
    out.assign(reinterpret_cast<const char*>(job->encoded.data), job->encoded.size);
    return true;
}

} // namespace zembrak
