/*
 * Builds a DNG entirely in memory: libtiff writes through client procedures that act on a growing
 * string, and the finished bytes are handed to the caller. The directories go out in a fixed
 * order, first EXIF, then IFD0 with the JPEG preview, then the raw mosaic, because IFD0 must hold
 * the EXIF offset already and libtiff takes the directory written right after it as its SubIFD.
 * Preview and raw data both come from the same 8-bit RGB pixels. The first libtiff error is kept
 * beside the bytes and fails the whole file, even if each write step reported success. A last pass
 * patches two entry types directly in the bytes.
 */
#include "DngWriter.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace simcam {

namespace {

// The TIFF file in memory, as libtiff's client procedures see it.
struct MemoryFile {
    std::string data;
    // May lie beyond the end of data after a seek; reading there gives 0 bytes and writing there
    // grows the string.
    std::uint64_t pos = 0;
    std::string error; // libtiff's first error
};

tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t size) {
    auto* file = static_cast<MemoryFile*>(handle);
    // Must come before the subtraction below, which would wrap around if pos were past the end.
    if (file->pos >= file->data.size())
        return 0;
    const size_t n = std::min<size_t>(static_cast<size_t>(size), file->data.size() - file->pos);
    std::memcpy(buffer, file->data.data() + file->pos, n);
    file->pos += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t WriteProc(thandle_t handle, void* buffer, tmsize_t size) {
    auto* file = static_cast<MemoryFile*>(handle);
    const size_t n = static_cast<size_t>(size);
    // Grows only when the write passes the end, so going back to patch an offset overwrites in
    // place. A gap left by a seek is filled with zeros by resize.
    if (file->pos + n > file->data.size())
        file->data.resize(file->pos + n);
    std::memcpy(file->data.data() + file->pos, buffer, n);
    file->pos += n;
    return size;
}

toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
    auto* file = static_cast<MemoryFile*>(handle);
    // The offset is unsigned, so a negative one arrives as a huge value and the addition wraps
    // round to the right position. SEEK_SET starts from 0.
    const std::uint64_t base = whence == SEEK_CUR ? file->pos : whence == SEEK_END ? file->data.size() : 0;
    file->pos = base + offset;
    return file->pos;
}

int CloseProc(thandle_t) {
    return 0;
}

toff_t SizeProc(thandle_t handle) {
    return static_cast<MemoryFile*>(handle)->data.size();
}

int MapProc(thandle_t, void**, toff_t*) {
    // 0 tells libtiff that the file cannot be mapped, so it goes through ReadProc. A mapped
    // pointer would dangle once a write made the string reallocate.
    return 0;
}

void UnmapProc(thandle_t, void*, toff_t) {}

int OnError(TIFF*, void* user, const char* module, const char* format, va_list args) {
    auto* file = static_cast<MemoryFile*>(user);
    // Only the first message is kept, since later ones are often just consequences of it. Text
    // beyond 511 characters is cut off.
    if (file->error.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        file->error = std::string(module ? module : "libtiff") + ": " + text;
    }
    // Non-zero marks the error as handled, so libtiff does not also call its global handler, which
    // prints to stderr.
    return 1;
}

int OnWarning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

constexpr std::uint16_t kWhiteLevel = 65535;
constexpr int kRawRowsPerStrip = 32;

// XYZ (D65) to linear sRGB: the sensor's colour is sRGB's own, so a developed DNG shows the colours of its JPEG.
const float kColorMatrix1[9] = {3.2406f, -1.5372f, -0.4986f, -0.9689f, 1.8758f, 0.0415f, 0.0557f, -0.2040f, 1.0570f};
// Equal values mean that a grey has the same level in all three channels, as it does in linear
// sRGB, so a developer applies no white balance gain.
const float kAsShotNeutral[3] = {1.0f, 1.0f, 1.0f};
constexpr std::uint16_t kIlluminantD65 = 21;

// An sRGB byte as linear light on the sensor's 16-bit scale.
std::vector<std::uint16_t> LinearTable() {
    std::vector<std::uint16_t> table(256);
    for (int v = 0; v < 256; ++v) {
        const double c = v / 255.0;
        // The inverse of the sRGB curve, with its straight part near black: 10 gives 10/255/12.92
        // = 0.003035, stored as 199, and 255 gives exactly 65535.
        const double linear = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        table[static_cast<size_t>(v)] = static_cast<std::uint16_t>(std::lround(linear * kWhiteLevel));
    }
    return table;
}

bool WriteExif(TIFF* tif, const DngPicture& p, std::uint64_t& offset) {
    // Returns 0 on success, as does TIFFCreateDirectory below, while the TIFFWrite calls return 0
    // on failure; hence the opposite tests.
    if (TIFFCreateEXIFDirectory(tif) != 0)
        return false;
    TIFFSetField(tif, EXIFTAG_DATETIMEORIGINAL, p.dateTimeOriginal.c_str());
    // Exposure time, f-number, ISO and image id are left out when unknown (zero, negative or
    // empty) instead of being written as false values.
    if (p.exposureSeconds > 0)
        TIFFSetField(tif, EXIFTAG_EXPOSURETIME, p.exposureSeconds);
    if (p.fNumber > 0)
        TIFFSetField(tif, EXIFTAG_FNUMBER, p.fNumber);
    if (p.iso > 0) {
        // The tag holds 16-bit values, so a higher ISO is capped at 65535 and does not wrap.
        const std::uint16_t iso = static_cast<std::uint16_t>(std::min(p.iso, 65535));
        TIFFSetField(tif, EXIFTAG_ISOSPEEDRATINGS, 1, &iso);
    }
    if (!p.imageUniqueId.empty())
        TIFFSetField(tif, EXIFTAG_IMAGEUNIQUEID, p.imageUniqueId.c_str());
    if (!TIFFWriteCustomDirectory(tif, &offset))
        return false;
    // The EXIF values stay with the written directory until freed: the next directory does not free them.
    TIFFFreeDirectory(tif);
    return TIFFCreateDirectory(tif) == 0;
}

// IFD0: the preview, as one JPEG strip (a complete JPEG stream with its own tables, as readers take it out whole).
bool WritePreview(TIFF* tif, const DngPicture& p, std::uint64_t exifOffset) {
    const std::uint8_t version[4] = {1, 4, 0, 0};
    const std::uint8_t backward[4] = {1, 1, 0, 0};
    std::uint64_t subIfd = 0;
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(p.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(p.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Must precede the JPEG colour mode, quality and tables settings, which libtiff knows only
    // once the JPEG codec is chosen.
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    // Lets the rows be passed in as RGB; the codec converts them to the YCbCr declared above.
    TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    TIFFSetField(tif, TIFFTAG_JPEGQUALITY, p.previewQuality);
    TIFFSetField(tif, TIFFTAG_JPEGTABLESMODE, 0);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(p.height));
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_MAKE, p.make.c_str());
    TIFFSetField(tif, TIFFTAG_MODEL, p.model.c_str());
    TIFFSetField(tif, TIFFTAG_DATETIME, p.dateTimeOriginal.c_str());
    TIFFSetField(tif, TIFFTAG_SOFTWARE, "Zembrak simulated camera");
    TIFFSetField(tif, TIFFTAG_DNGVERSION, version);
    TIFFSetField(tif, TIFFTAG_DNGBACKWARDVERSION, backward);
    TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, (p.make + " " + p.model).c_str());
    TIFFSetField(tif, TIFFTAG_COLORMATRIX1, 9, kColorMatrix1);
    TIFFSetField(tif, TIFFTAG_CALIBRATIONILLUMINANT1, kIlluminantD65);
    TIFFSetField(tif, TIFFTAG_ASSHOTNEUTRAL, 3, kAsShotNeutral);
    TIFFSetField(tif, TIFFTAG_EXIFIFD, exifOffset);
    // One placeholder offset of 0: it makes libtiff write the next directory as a SubIFD and fill
    // in its real position then.
    TIFFSetField(tif, TIFFTAG_SUBIFD, 1, &subIfd);
    const size_t rowBytes = static_cast<size_t>(p.width) * 3;
    std::vector<std::uint8_t> row(rowBytes);
    for (int y = 0; y < p.height; ++y) {
        // TIFFWriteScanline takes a non-const buffer, so it gets a copy and the caller's pixels
        // stay untouched.
        std::memcpy(row.data(), p.rgb.data() + static_cast<size_t>(y) * rowBytes, rowBytes);
        if (TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(y), 0) < 0)
            return false;
    }
    return TIFFWriteDirectory(tif) != 0;
}

// The SubIFD: the raw data, RGGB, each sample the linear light of its colour at that pixel.
bool WriteRaw(TIFF* tif, const DngPicture& p) {
    const std::uint16_t repeat[2] = {2, 2};
    // Colour indices 0 red, 1 green, 2 blue, row by row; they must agree with the colour computed
    // in the loop below.
    const std::uint8_t pattern[4] = {0, 1, 1, 2};
    const float black[1] = {0.0f};
    const std::uint32_t white[1] = {kWhiteLevel};
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(p.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(p.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_CFA);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(kRawRowsPerStrip));
    TIFFSetField(tif, TIFFTAG_CFAREPEATPATTERNDIM, repeat);
    TIFFSetField(tif, TIFFTAG_CFAPATTERN, 4, pattern);
    TIFFSetField(tif, TIFFTAG_BLACKLEVEL, 1, black);
    // Black 0 and white 65535 match the range of LinearTable, so the samples need no rescaling.
    TIFFSetField(tif, TIFFTAG_WHITELEVEL, 1, white);
    const std::vector<std::uint16_t> linear = LinearTable();
    std::vector<std::uint16_t> row(static_cast<size_t>(p.width));
    for (int y = 0; y < p.height; ++y) {
        const std::uint8_t* in = p.rgb.data() + static_cast<size_t>(y) * static_cast<size_t>(p.width) * 3;
        for (int x = 0; x < p.width; ++x) {
            // R G on even rows, G B on odd ones.
            const int colour = (y & 1) + (x & 1);
            // Keeps one of the pixel's three bytes: at x = 3, y = 1 the colour is 1 + 1 = 2, so
            // byte 3 * 3 + 2 = 11 of the row, its blue.
            row[static_cast<size_t>(x)] = linear[in[static_cast<size_t>(x) * 3 + static_cast<size_t>(colour)]];
        }
        if (TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(y), 0) < 0)
            return false;
    }
    return TIFFWriteDirectory(tif) != 0;
}

// libtiff gives IFD0's SubIFDs and ExifIFD entries the type IFD (13); readers of RAW files expect LONG, as
// cameras write them, which holds the same 4-byte offset in a classic TIFF file.
void OffsetsAsLong(std::string& tiff) {
    auto u16 = [&](size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(tiff[at])) |
               static_cast<unsigned>(static_cast<unsigned char>(tiff[at + 1])) << 8;
    };
    // u16 reads little-endian only, so a file that does not start with "II" is left as it is.
    if (tiff.size() < 8 || tiff.compare(0, 2, "II") != 0)
        return;
    const size_t ifd0 = u16(4) | static_cast<size_t>(u16(6)) << 16;
    if (ifd0 + 2 > tiff.size())
        return;
    const size_t count = u16(ifd0);
    // An entry takes 12 bytes after the 2-byte count: tag at 0, type at 2, count at 4, value at 8.
    // The bound stops at the last entry that fits whole.
    for (size_t i = 0; i < count && ifd0 + 2 + 12 * (i + 1) <= tiff.size(); ++i) {
        const size_t entry = ifd0 + 2 + 12 * i;
        const unsigned tag = u16(entry);
        if ((tag == TIFFTAG_SUBIFD || tag == TIFFTAG_EXIFIFD) && u16(entry + 2) == TIFF_IFD)
            tiff[entry + 2] = static_cast<char>(TIFF_LONG);
    }
}

} // namespace

// Leaves `out` untouched on failure and puts the reason in `error`.
bool MakeDngFile(const DngPicture& picture, std::string& out, std::string& error) {
    // The row loops index rgb by width and height without further checks, so the size must match
    // exactly, 3 bytes per pixel.
    if (picture.width <= 0 || picture.height <= 0 ||
        picture.rgb.size() != static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height) * 3) {
        error = "no picture to write";
        return false;
    }
    MemoryFile file;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, OnError, &file);
    TIFFOpenOptionsSetWarningHandlerExtR(options, OnWarning, &file);
    // "l" forces little-endian output on any host, which OffsetsAsLong relies on. The handlers
    // keep the address of `file`, so it must outlive the TIFF handle.
    TIFF* tif = TIFFClientOpenExt("picture.dng", "wl", &file, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc,
                                  MapProc, UnmapProc, options);
    TIFFOpenOptionsFree(options);
    if (!tif) {
        error = file.error.empty() ? "the DNG could not be started" : file.error;
        return false;
    }
    std::uint64_t exifOffset = 0;
    const bool written =
        WriteExif(tif, picture, exifOffset) && WritePreview(tif, picture, exifOffset) && WriteRaw(tif, picture);
    // Closing can still write and report errors, so it comes before the error check and before the
    // bytes are used; it is also needed after a failed step, to free the handle.
    TIFFClose(tif);
    if (!written || !file.error.empty()) {
        error = file.error.empty() ? "the DNG could not be written" : file.error;
        return false;
    }
    OffsetsAsLong(file.data);
    out = std::move(file.data);
    return true;
}

} // namespace simcam
