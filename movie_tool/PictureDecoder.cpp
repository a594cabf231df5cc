#include "PictureDecoder.h"

#include "RawDecoder.h"
#include "common/RawPicture.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace movie_maker {

namespace {

// Warnings that leave every pixel decoded, when the stream still reaches its end marker.
bool isHarmlessWarning(const char* text, const std::vector<unsigned char>& jpeg) {
    if (!text)
        return false;
    const std::string t(text);
    const bool harmless = t.find("extraneous bytes before marker") != std::string::npos ||
                          t.find("unknown JFIF revision") != std::string::npos ||
                          t.find("bad ICC marker") != std::string::npos;
    if (!harmless)
        return false;
    const size_t from = jpeg.size() > 4096 ? jpeg.size() - 4096 : 0;
    for (size_t i = jpeg.size(); i-- > from + 1;)
        if (jpeg[i - 1] == 0xFF && jpeg[i] == 0xD9)
            return true;
    return false;
}

// The mean luma (BT.601 weights) of packed RGB pixels.
double meanLumaOfRgb(const unsigned char* rgb, size_t pixels) {
    double sum = 0;
    for (size_t i = 0; i < pixels; ++i, rgb += 3)
        sum += 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2];
    return sum / double(pixels);
}

int scaled(int side, const tjscalingfactor& f) {
    return TJSCALED(side, f);
}

} // namespace

PictureDecoder::PictureDecoder(RawDecode raw) : mRaw(raw), mHandle(tjInitDecompress()) {}

PictureDecoder::~PictureDecoder() {
    if (mHandle)
        tjDestroy(mHandle);
}

bool PictureDecoder::readFile(const std::string& path, std::string& error) {
    if (zembrak::IsRawFileName(path)) {
        std::string preview;
        if (!zembrak::ReadRawPreview(path, preview, error))
            return false;
        mJpeg.assign(preview.begin(), preview.end());
        return true;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "not a file";
        close(fd);
        return false;
    }
    mJpeg.resize(size_t(st.st_size));
    size_t got = 0;
    while (got < mJpeg.size()) {
        const ssize_t r = read(fd, mJpeg.data() + got, mJpeg.size() - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            error = r < 0 ? std::strerror(errno) : "the file shrank while it was read";
            close(fd);
            return false;
        }
        got += size_t(r);
    }
    close(fd);
    if (mJpeg.empty()) {
        error = "the file is empty";
        return false;
    }
    return true;
}

bool PictureDecoder::failed(int result, std::string& error) {
    if (result == 0)
        return false;
    const char* reason = tjGetErrorStr2(mHandle);
    if (tjGetErrorCode(mHandle) == TJERR_WARNING && isHarmlessWarning(reason, mJpeg))
        return false;
    error = reason ? reason : "cannot decode";
    return true;
}

bool PictureDecoder::header(int& width, int& height, int& subsamp, int& colorspace, std::string& error) {
    if (!mHandle) {
        error = "no JPEG decoder";
        return false;
    }
    if (tjDecompressHeader3(mHandle, mJpeg.data(), (unsigned long)mJpeg.size(), &width, &height, &subsamp,
                            &colorspace) != 0) {
        const char* reason = tjGetErrorStr2(mHandle);
        error = std::string("not a JPEG picture (") + (reason ? reason : "no header") + ")";
        return false;
    }
    if (width <= 0 || height <= 0) {
        error = "not a JPEG picture";
        return false;
    }
    return true;
}

bool PictureDecoder::decode(const std::string& path, int minWidth, int minHeight, DecodedPicture& out,
                            std::string& error) {
    if (mRaw == RawDecode::Full && zembrak::IsRawFileName(path))
        return DevelopRaw(path, minWidth, minHeight, out, error);
    int width = 0, height = 0, subsamp = 0, colorspace = 0;
    if (!readFile(path, error) || !header(width, height, subsamp, colorspace, error))
        return false;

    // The smallest scale that still covers the frame.
    tjscalingfactor best{1, 1};
    int count = 0;
    if (tjscalingfactor* factors = tjGetScalingFactors(&count)) {
        for (int i = 0; i < count; ++i) {
            const tjscalingfactor f = factors[i];
            if (f.num > f.denom)
                continue;
            const int w = scaled(width, f), h = scaled(height, f);
            if (w >= minWidth && h >= minHeight && w < scaled(width, best))
                best = f;
        }
    }
    out.sourceWidth = width;
    out.sourceHeight = height;
    out.width = scaled(width, best);
    out.height = scaled(height, best);
    const int flags = 0;

    const bool planar = colorspace == TJCS_YCbCr || colorspace == TJCS_GRAY;
    if (planar) {
        using L = DecodedPicture::Layout;
        switch (subsamp) {
        case TJSAMP_GRAY:
            out.layout = L::Grey;
            break;
        case TJSAMP_420:
            out.layout = L::Yuv420;
            break;
        case TJSAMP_422:
            out.layout = L::Yuv422;
            break;
        case TJSAMP_444:
            out.layout = L::Yuv444;
            break;
        case TJSAMP_440:
            out.layout = L::Yuv440;
            break;
        case TJSAMP_411:
            out.layout = L::Yuv411;
            break;
        default:
            error = "unsupported chroma layout";
            return false;
        }
        const int planes = subsamp == TJSAMP_GRAY ? 1 : 3;
        unsigned char* dst[3] = {nullptr, nullptr, nullptr};
        for (int p = 0; p < planes; ++p) {
            const int pw = tjPlaneWidth(p, out.width, subsamp), ph = tjPlaneHeight(p, out.height, subsamp);
            if (pw <= 0 || ph <= 0) {
                error = "unsupported chroma layout";
                return false;
            }
            out.strides[p] = pw;
            out.planes[p].resize(size_t(pw) * size_t(ph));
            dst[p] = out.planes[p].data();
        }
        for (int p = planes; p < 3; ++p) {
            out.planes[p].clear();
            out.strides[p] = 0;
        }
        if (failed(tjDecompressToYUVPlanes(mHandle, mJpeg.data(), (unsigned long)mJpeg.size(), dst, out.width,
                                           out.strides, out.height, flags),
                   error))
            return false;
    } else {
        // CMYK and YCCK pictures, and RGB ones: packed RGB.
        out.layout = DecodedPicture::Layout::Rgb;
        out.strides[0] = out.width * 3;
        out.planes[0].resize(size_t(out.strides[0]) * size_t(out.height));
        out.planes[1].clear();
        out.planes[2].clear();
        out.strides[1] = out.strides[2] = 0;
        if (failed(tjDecompress2(mHandle, mJpeg.data(), (unsigned long)mJpeg.size(), out.planes[0].data(), out.width,
                                 out.strides[0], out.height, TJPF_RGB, flags),
                   error))
            return false;
    }
    return true;
}

bool PictureDecoder::meanLuma(const std::string& path, double& out, std::string& error) {
    int width = 0, height = 0, subsamp = 0, colorspace = 0;
    if (!readFile(path, error) || !header(width, height, subsamp, colorspace, error)) {
        if (mRaw != RawDecode::Full || !zembrak::IsRawFileName(path))
            return false;
        // A RAW picture that will be developed need not have a preview.
        DecodedPicture developed;
        if (!DevelopRaw(path, 1, 1, developed, error))
            return false;
        out = meanLumaOfRgb(developed.planes[0].data(), size_t(developed.width) * size_t(developed.height));
        error.clear();
        return true;
    }
    const tjscalingfactor eighth{1, 8};
    const int w = scaled(width, eighth), h = scaled(height, eighth);
    const bool grey = colorspace == TJCS_YCbCr || colorspace == TJCS_GRAY;
    const int channels = grey ? 1 : 3;
    std::vector<unsigned char> pixels(size_t(w) * size_t(h) * size_t(channels));
    if (failed(tjDecompress2(mHandle, mJpeg.data(), (unsigned long)mJpeg.size(), pixels.data(), w, w * channels, h,
                             grey ? TJPF_GRAY : TJPF_RGB, 0),
               error))
        return false;
    if (grey) {
        double sum = 0;
        for (unsigned char v : pixels)
            sum += v;
        out = sum / (double(w) * double(h));
    } else {
        out = meanLumaOfRgb(pixels.data(), size_t(w) * size_t(h));
    }
    return true;
}

} // namespace movie_maker
