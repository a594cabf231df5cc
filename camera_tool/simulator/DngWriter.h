#pragma once
// The RAW file of the project's cameras: a DNG (version 1.4), so that every reader of RAW files reads it as it
// reads a real camera's. IFD0 holds the developed picture as a JPEG-compressed preview (NewSubFileType 1), the
// camera's identity (Make, Model, UniqueCameraModel) and its colour (ColorMatrix1 and AsShotNeutral for a
// sensor with sRGB primaries under D65); its SubIFD holds the raw data, a 16-bit RGGB colour filter array of
// the picture's linear light; the EXIF IFD carries what the camera's JPEG of the same press carries
// (DateTimeOriginal, ExposureTime, FNumber, ISOSpeedRatings, ImageUniqueID).

#include <cstdint>
#include <string>
#include <vector>

namespace simcam {

struct DngPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb; // the developed picture: sRGB, 3 bytes a pixel, rows top to bottom
    std::string make;
    std::string model;
    std::string dateTimeOriginal; // "YYYY:MM:DD HH:MM:SS"
    double exposureSeconds = 0;   // each left out of the EXIF IFD when 0
    double fNumber = 0;
    int iso = 0;
    std::string imageUniqueId; // left out when empty
    int previewQuality = 90;
};

// The DNG file's bytes; false with `error` (libtiff's own text where it gave one) when it could not be made.
bool MakeDngFile(const DngPicture& picture, std::string& out, std::string& error);

} // namespace simcam
