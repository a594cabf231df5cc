// The picture header reader of the camera and movie tools on any bytes: the EXIF date and sizes, the frame
// header's size, and the EXIF thumbnail, read the way the camera tool reads a picture on the camera or kept
// host-side (in parts, at any offset, short at the end of the file).

#include "FuzzSupport.h"
#include "common/PictureHeader.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    zembrak::PictureHeader header;
    zembrak::ReadPictureHeader(
        [&bytes](std::uint64_t offset, std::uint64_t length, std::string& out) {
            out.clear();
            if (offset < bytes.size())
                out = bytes.substr(size_t(offset), size_t(std::min<std::uint64_t>(length, bytes.size() - offset)));
            return true;
        },
        header);
    std::string thumbnail;
    zembrak::ExtractExifThumbnail(bytes, thumbnail);
    return 0;
}
