#include "FrameMaker.h"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

namespace movie_maker {

namespace {

AVPixelFormat sourceFormat(DecodedPicture::Layout layout) {
    using L = DecodedPicture::Layout;
    switch (layout) {
    case L::Grey:
        return AV_PIX_FMT_GRAY8;
    case L::Yuv420:
        return AV_PIX_FMT_YUV420P;
    case L::Yuv422:
        return AV_PIX_FMT_YUV422P;
    case L::Yuv444:
        return AV_PIX_FMT_YUV444P;
    case L::Yuv440:
        return AV_PIX_FMT_YUV440P;
    case L::Yuv411:
        return AV_PIX_FMT_YUV411P;
    case L::Rgb:
        return AV_PIX_FMT_RGB24;
    }
    return AV_PIX_FMT_NONE;
}

// A scaler from the picture's planes to the frame's. The ranges are set before the scaler is made, so that every
// conversion path it picks honours them: JPEG pictures hold full-range BT.601 YCbCr, the movie is limited range
// with the same matrix.
SwsContext* makeScaler(int srcWidth, int srcHeight, AVPixelFormat format, int width, int height) {
    SwsContext* sws = sws_alloc_context();
    if (!sws)
        return nullptr;
    av_opt_set_int(sws, "srcw", srcWidth, 0);
    av_opt_set_int(sws, "srch", srcHeight, 0);
    av_opt_set_int(sws, "src_format", format, 0);
    av_opt_set_int(sws, "dstw", width, 0);
    av_opt_set_int(sws, "dsth", height, 0);
    av_opt_set_int(sws, "dst_format", AV_PIX_FMT_YUV420P, 0);
    av_opt_set_int(sws, "sws_flags", SWS_BICUBIC, 0);
    av_opt_set_int(sws, "src_range", 1, 0);
    av_opt_set_int(sws, "dst_range", 0, 0);
    if (sws_init_context(sws, nullptr, nullptr) < 0) {
        sws_freeContext(sws);
        return nullptr;
    }
    return sws;
}

int evenDown(double v) {
    return std::max(2, int(std::floor(v / 2.0)) * 2);
}

} // namespace

FrameMaker::FrameMaker(int width, int height) : mWidth(width), mHeight(height) {}

FrameMaker::~FrameMaker() {
    sws_freeContext(mSws);
}

void FrameMaker::FitRect(int width, int height, int sourceWidth, int sourceHeight, int& x, int& y, int& w, int& h) {
    const double scale = std::min(double(width) / sourceWidth, double(height) / sourceHeight);
    w = std::min(width, evenDown(sourceWidth * scale + 1.0));
    h = std::min(height, evenDown(sourceHeight * scale + 1.0));
    if (width - w <= 2 && height - h <= 2) {
        w = width;
        h = height;
    }
    x = ((width - w) / 2) & ~1;
    y = ((height - h) / 2) & ~1;
}

bool FrameMaker::make(const DecodedPicture& picture, Frame& out, std::string& error) {
    out.width = mWidth;
    out.height = mHeight;
    out.yStride = (mWidth + 31) & ~31;
    out.cStride = (mWidth / 2 + 31) & ~31;
    out.y.resize(size_t(out.yStride) * size_t(mHeight));
    out.u.resize(size_t(out.cStride) * size_t(mHeight / 2));
    out.v.resize(size_t(out.cStride) * size_t(mHeight / 2));

    int x = 0, y = 0, w = mWidth, h = mHeight;
    FitRect(mWidth, mHeight, picture.sourceWidth, picture.sourceHeight, x, y, w, h);
    if (w != mWidth || h != mHeight) {
        std::memset(out.y.data(), 16, out.y.size());
        std::memset(out.u.data(), 128, out.u.size());
        std::memset(out.v.data(), 128, out.v.size());
    }

    const AVPixelFormat format = sourceFormat(picture.layout);
    if (!mSws || mSwsKey != SwsKey{picture.width, picture.height, int(format), w, h}) {
        sws_freeContext(mSws);
        mSws = makeScaler(picture.width, picture.height, format, w, h);
        mSwsKey = SwsKey{picture.width, picture.height, int(format), w, h};
        if (!mSws) {
            error = "cannot scale the picture";
            return false;
        }
    }
    const std::uint8_t* src[4] = {picture.planes[0].data(), picture.planes[1].data(), picture.planes[2].data(),
                                  nullptr};
    const int srcStrides[4] = {picture.strides[0], picture.strides[1], picture.strides[2], 0};
    std::uint8_t* dst[4] = {out.y.data() + size_t(y) * size_t(out.yStride) + size_t(x),
                            out.u.data() + size_t(y / 2) * size_t(out.cStride) + size_t(x / 2),
                            out.v.data() + size_t(y / 2) * size_t(out.cStride) + size_t(x / 2), nullptr};
    const int dstStrides[4] = {out.yStride, out.cStride, out.cStride, 0};
    if (sws_scale(mSws, src, srcStrides, 0, picture.height, dst, dstStrides) <= 0) {
        error = "cannot scale the picture";
        return false;
    }
    return true;
}

} // namespace movie_maker
