#pragma once
// RAW picture files (Canon CR2/CR3, Nikon NEF, Sony ARW, DNG and the other makers' formats): what the camera and
// movie tools need of them without a demosaic. The header (the EXIF DateTimeOriginal as the camera wrote it, the
// exposure, the pixel size) and the preview the camera embeds, as JPEG bytes for the picture scaler.
//
// Read through LibRaw (its thread-safe build), not exiv2: LibRaw finds the previews of every format, CR3's among
// them, and it is also what decodes the RAW data for the movie's final render, where exiv2 would be a second
// library for the same files.

#include "common/PictureHeader.h"

#include <memory>
#include <string>

namespace zembrak {

// Whether `name` ends in the extension of a RAW format (case-insensitive): cr2, cr3, nef, dng, arw, ...
bool IsRawFileName(const std::string& name);

// One RAW file, opened to read its metadata; the pixel data is neither unpacked nor decoded.
class RawPicture {
public:
    RawPicture();
    ~RawPicture();
    RawPicture(const RawPicture&) = delete;
    RawPicture& operator=(const RawPicture&) = delete;

    // Opens the file and reads its header; false, with error() saying why, when it is not a RAW file LibRaw knows.
    bool open(const std::string& path);
    // The same for a file of `size` bytes read through `read` (parts of a file on a camera), called `name` in
    // messages; `read` must outlive the use of this object.
    bool open(const PictureReader& read, std::uint64_t size, const std::string& name);
    // The header read by open(): DateTimeOriginal as the EXIF string itself ("YYYY:MM:DD HH:MM:SS"), the exposure,
    // the pixel size of the developed picture (sides swapped for a picture the camera held upright).
    const PictureHeader& header() const;
    // The embedded preview as JPEG bytes: a JPEG preview as stored, a bitmap preview encoded to JPEG. False, with
    // error() saying why, when the file has none or it is damaged.
    bool preview(std::string& jpeg);
    const std::string& error() const;

private:
    struct Impl;
    std::unique_ptr<Impl> mImpl;
};

// The header of the RAW file at `path`; false with `error` as RawPicture::open gives it.
bool ReadRawPictureHeader(const std::string& path, PictureHeader& out, std::string& error);
// The header of a RAW file of `size` bytes read through `read`; false with `error` as RawPicture::open gives it.
bool ReadRawPictureHeader(const PictureReader& read, std::uint64_t size, const std::string& name, PictureHeader& out,
                          std::string& error);
// The embedded preview of the RAW file at `path` as JPEG bytes; false with `error` as RawPicture gives it.
bool ReadRawPreview(const std::string& path, std::string& jpeg, std::string& error);

} // namespace zembrak
