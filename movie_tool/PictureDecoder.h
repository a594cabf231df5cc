#pragma once
// JPEG decoding for the movie, through TurboJPEG: the picture's own planes (Y, Cb, Cr in its chroma layout, or
// grey), decoded at the smallest DCT scale that still covers the frame, so that a 24 MP picture for a 1080p
// movie costs a fraction of a full decode; and the picture's mean luma from a 1/8 decode. A picture whose data
// is corrupt or cut short fails; stray bytes between segments and odd metadata do not.
//
// A RAW file (common/RawPicture.h) is decoded as the JPEG preview its camera embedded, or, for a final render,
// developed in full (RawDecoder.h). Its mean luma is always the preview's: the steps of brightness between frames
// are what smooth flicker needs, and the preview shows them at a fraction of a development's cost.

#include <cstdint>
#include <string>
#include <vector>

namespace movie_maker {

struct DecodedPicture {
    enum class Layout { Grey, Yuv420, Yuv422, Yuv444, Yuv440, Yuv411, Rgb };
    Layout layout = Layout::Grey;
    int width = 0; // of the decode, after DCT scaling
    int height = 0;
    int sourceWidth = 0; // of the picture
    int sourceHeight = 0;
    // Planes and their strides: one plane for Grey and Rgb (packed), three for the YCbCr layouts (full range).
    std::vector<std::uint8_t> planes[3];
    int strides[3] = {0, 0, 0};
};

// How a RAW picture becomes a frame: its embedded preview (quick) or its full development (slow, the best).
enum class RawDecode { Preview, Full };

class PictureDecoder {
public:
    explicit PictureDecoder(RawDecode raw = RawDecode::Preview);
    ~PictureDecoder();
    PictureDecoder(const PictureDecoder&) = delete;
    PictureDecoder& operator=(const PictureDecoder&) = delete;

    // Decodes the file at the smallest scale whose size is at least `minWidth` x `minHeight` (the full size when
    // none is). False with `error` set (the reason, without the path) when it cannot be read or decoded.
    bool decode(const std::string& path, int minWidth, int minHeight, DecodedPicture& out, std::string& error);

    // The mean of the picture's luma, 0 to 255, from a 1/8 decode; of a RAW picture whose preview cannot be read,
    // from its development at half size when RAW pictures are developed.
    bool meanLuma(const std::string& path, double& out, std::string& error);

private:
    bool readFile(const std::string& path, std::string& error);
    bool header(int& width, int& height, int& subsamp, int& colorspace, std::string& error);
    bool failed(int result, std::string& error);

    RawDecode mRaw;
    void* mHandle;
    std::vector<unsigned char> mJpeg;
};

} // namespace movie_maker
