#pragma once
// Turns a decoded picture into a movie frame: limited-range BT.601 YUV 4:2:0 of the movie's size, the picture
// scaled (bicubic, through libswscale) to fill it, or, when its aspect differs, to fit inside it centred on black.

#include "PictureDecoder.h"

#include <compare>
#include <cstdint>
#include <string>
#include <vector>

struct SwsContext;

namespace movie_maker {

struct Frame {
    int width = 0;
    int height = 0;
    int yStride = 0;
    int cStride = 0;
    std::vector<std::uint8_t> y, u, v;
};

class FrameMaker {
public:
    FrameMaker(int width, int height);
    ~FrameMaker();
    FrameMaker(const FrameMaker&) = delete;
    FrameMaker& operator=(const FrameMaker&) = delete;

    bool make(const DecodedPicture& picture, Frame& out, std::string& error);

    // The part of a width x height frame that a picture of sourceWidth x sourceHeight fills: even offsets and
    // sides; the whole frame when the picture's aspect is within two pixels of the frame's.
    static void FitRect(int width, int height, int sourceWidth, int sourceHeight, int& x, int& y, int& w, int& h);

private:
    int mWidth;
    int mHeight;
    SwsContext* mSws = nullptr;
    struct SwsKey {
        int srcWidth, srcHeight, format, width, height;
        bool operator==(const SwsKey&) const = default;
    };
    SwsKey mSwsKey{};
};

} // namespace movie_maker
