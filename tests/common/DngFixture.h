#pragma once
// DNG files for the tests, as the simulated camera writes them (camera_tool/simulator/DngWriter.h): a photo-like
// picture, its embedded JPEG preview, the EXIF date and exposure. Header only: a test that includes it links
// zembrak_camera_kit and zembrak_image_test_kit.

#include "DngWriter.h"
#include "ImageTestKit.h"

#include <algorithm>
#include <string>

namespace imagekit {

struct DngFixture {
    int width = 120;
    int height = 80;
    uint32_t seed = 1;
    std::string date = "2027:01:04 09:12:23";
    double exposureSeconds = 1.0 / 125;
    // Each pixel's value times this, clipped: a darker or brighter scene.
    double gain = 1.0;
};

// The DNG's bytes; empty when the writer failed.
inline std::string MakeDng(const DngFixture& fixture) {
    const Picture photo = MakePhotoLike(fixture.width, fixture.height, fixture.seed);
    simcam::DngPicture p;
    p.width = fixture.width;
    p.height = fixture.height;
    p.rgb = photo.pixels;
    for (uint8_t& value : p.rgb)
        value = uint8_t(std::clamp(value * fixture.gain + 0.5, 0.0, 255.0));
    p.make = "Zembrak";
    p.model = "Simulated Camera";
    p.dateTimeOriginal = fixture.date;
    p.exposureSeconds = fixture.exposureSeconds;
    p.fNumber = 8;
    p.iso = 100;
    std::string bytes;
    std::string error;
    return simcam::MakeDngFile(p, bytes, error) ? bytes : std::string();
}

// `dng` with the end of its embedded preview overwritten: the file and its RAW data read as before, the preview is
// cut short.
inline std::string WithPreviewCutShort(std::string dng) {
    const size_t start = dng.find("\xFF\xD8\xFF");
    // Inside a JPEG's coded data a 0xFF is followed by 0x00 or a restart marker: the first end marker is its end.
    const size_t end = start == std::string::npos ? start : dng.find("\xFF\xD9", start);
    if (end != std::string::npos)
        dng.replace(end, 2, std::string(2, '\0'));
    return dng;
}

inline bool WriteDng(const std::string& path, const DngFixture& fixture = {}) {
    const std::string bytes = MakeDng(fixture);
    return !bytes.empty() && WriteFile(path, bytes);
}

} // namespace imagekit
