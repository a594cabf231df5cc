/*
 * Checks the JPEG thumbnail scaler, both from files and from bytes in memory, on pictures made on
 * the spot. Pixels are synthesised, encoded, in some tests damaged byte by byte, and handed to the
 * scaler; its result is decoded again and checked for size, closeness to a Lanczos reference or
 * absence of metadata. One table of failures serves the file route and the memory route, which
 * holds both to the same message and to leaving the destination as it was. Tests that need other
 * privileges or a file-size limit run the scaler in a child process, so the test process itself is
 * not changed.
 */
#include "ChildRun.h"
#include "ImageTestKit.h"
#include "TestSupport.h"
#include "common/MyUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <turbojpeg.h>

using imagekit::Picture;
using testsupport::FolderEntries;
using testsupport::TempDir;
using namespace zembrak;

namespace {

// A cheap picture for sizes that would take long to make photo-like.
Picture Gradient(int width, int height) {
    Picture p;
    p.width = width;
    p.height = height;
    // The cast comes first so that the whole product is computed in size_t and not in int.
    p.pixels.resize(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            size_t i = (static_cast<size_t>(y) * width + x) * 3;
            // The ramp runs from 0 at the left edge to 255 at the right: for width 333, x = 332
            // gives 332 * 255 / 332 = 255. The max() keeps a picture one pixel wide from dividing
            // by zero.
            p.pixels[i] = static_cast<uint8_t>(x * 255 / std::max(1, width - 1));
            p.pixels[i + 1] = static_cast<uint8_t>(y * 255 / std::max(1, height - 1));
            // Blue is a checkerboard of 8 x 8 squares: pixel (8, 0) gives an odd sum and 200,
            // pixel (8, 8) an even one and 60.
            p.pixels[i + 2] = static_cast<uint8_t>((x / 8 + y / 8) % 2 ? 200 : 60);
        }
    }
    return p;
}

Picture GreyOf(const Picture& rgb) {
    Picture g;
    g.width = rgb.width;
    g.height = rgb.height;
    g.channels = 1;
    g.pixels.resize(static_cast<size_t>(rgb.width) * rgb.height);
    for (size_t i = 0; i < g.pixels.size(); ++i) {
        // The luma weights of JPEG's own colour conversion. They add up to 1, so white stays 255
        // and the result fits a byte; pure red gives 76.245, rounded to 76.
        double y = 0.299 * rgb.pixels[3 * i] + 0.587 * rgb.pixels[3 * i + 1] + 0.114 * rgb.pixels[3 * i + 2];
        g.pixels[i] = static_cast<uint8_t>(std::lround(y));
    }
    return g;
}

// GoogleTest builds a new fixture for each test, so every test gets its own folder and they can
// all use the names source.jpg and thumb.jpg.
class Scaler : public testing::Test {
protected:
    std::string Write(const std::string& name, const std::string& bytes) {
        std::string path = mDir / name;
        // A fatal ASSERT only compiles in a function returning void, so a failed write is recorded
        // here and the test goes on.
        EXPECT_TRUE(imagekit::WriteFile(path, bytes));
        return path;
    }
    TempDir mDir{"zembrak-scaler"};
};

// --- sizes -------------------------------------------------------------------------------------------------

struct SizeCase {
    // The source's size, the factor, and the size the thumbnail must come out with.
    int width, height;
    double factor;
    int thumbWidth, thumbHeight;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter, in place
// of a dump of the struct's bytes.
void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.width << "x" << c.height << "_by_" << c.factor;
}

class ScalerSizes : public Scaler, public testing::WithParamInterface<SizeCase> {};

TEST_P(ScalerSizes, RoundedToNearestAndAtLeastOnePixel) {
    const SizeCase& c = GetParam();
    std::string source = Write("source.jpg", imagekit::EncodeJpeg(Gradient(c.width, c.height)));
    std::string thumb = mDir / "thumb.jpg";
    ASSERT_TRUE(ScaleImageToJpg(source, thumb, c.factor));
    Picture out;
    ASSERT_TRUE(imagekit::DecodeJpegFile(thumb, out));
    EXPECT_EQ(out.width, c.thumbWidth);
    EXPECT_EQ(out.height, c.thumbHeight);
    // The exact set of names also catches a temporary file left next to the thumbnail.
    EXPECT_EQ(FolderEntries(mDir.path()), (std::set<std::string>{"source.jpg", "thumb.jpg"}));
}

// Halves round up: 333 * 0.5 = 166.5 becomes 167 and 251 * 0.5 = 125.5 becomes 126. At 0.01 the
// same picture gives 3.33 and 2.51, both 3, while 7 x 5 gives 0.07 and 0.05, which would round to
// 0 and are raised to 1.
INSTANTIATE_TEST_SUITE_P(Factors, ScalerSizes,
                         testing::Values(SizeCase{333, 251, 1.0, 333, 251}, SizeCase{333, 251, 0.5, 167, 126},
                                         SizeCase{333, 251, 0.1, 33, 25}, SizeCase{333, 251, 0.01, 3, 3},
                                         SizeCase{7, 5, 0.01, 1, 1}, SizeCase{1, 1, 1.0, 1, 1},
                                         SizeCase{3888, 2592, 0.1, 389, 259}));

// --- quality against the reference ---------------------------------------------------------------------------

class ScalerQuality : public Scaler, public testing::WithParamInterface<double> {};

// The reference is the full-size decode scaled by a double-precision Lanczos3. Encoded at quality 90 itself,
// it scores some PSNR against its own pixels; the thumbnail must score about as well against those pixels, so
// the reduced decode and the faster resampler lose no more than the encoding does.
TEST_P(ScalerQuality, LumaPsnrWithinAFractionOfADecibelOfTheReference) {
    double factor = GetParam();
    // Both sides are one more than a multiple of 8 (1201 = 150 * 8 + 1), so the last column and
    // row of JPEG blocks are only partly covered by the picture.
    std::string jpeg = imagekit::EncodeJpeg(imagekit::MakePhotoLike(1201, 801, 7));
    std::string source = Write("source.jpg", jpeg);
    std::string thumb = mDir / "thumb.jpg";
    ASSERT_TRUE(ScaleImageToJpg(source, thumb, factor));

    Picture full, out, referenceCoded;
    ASSERT_TRUE(imagekit::DecodeJpeg(jpeg, full));
    ASSERT_TRUE(imagekit::DecodeJpegFile(thumb, out));
    // Made at the size the thumbnail really has, so this test judges the pixels only; a wrong size
    // is caught by the size cases above.
    Picture reference = imagekit::LanczosReference(full, out.width, out.height);
    ASSERT_TRUE(imagekit::DecodeJpeg(imagekit::EncodeJpeg(reference, {.quality = 90}), referenceCoded));

    double referenceScore = imagekit::LumaPsnr(referenceCoded, reference);
    double thumbScore = imagekit::LumaPsnr(out, reference);
    RecordProperty("reference_psnr", std::to_string(referenceScore));
    RecordProperty("thumbnail_psnr", std::to_string(thumbScore));
    // The margin is relative to what the encoder alone loses: if the reference scores 38.0 dB, the
    // thumbnail needs at least 37.7 dB.
    EXPECT_GE(thumbScore, referenceScore - 0.3) << "reference " << referenceScore << " dB";
}

// A JPEG can be decoded at reduced sizes in steps of an eighth. 1.0, 0.5 and 0.25 fall on such a
// step, 0.3 and 0.2 between two, and those from 0.12 down lie below one eighth, where the
// resampler must do the rest. At 0.01 the result is just 12 x 8.
INSTANTIATE_TEST_SUITE_P(Factors, ScalerQuality, testing::Values(1.0, 0.5, 0.3, 0.25, 0.2, 0.12, 0.1, 0.05, 0.01));

// --- every layout a camera may write -------------------------------------------------------------------------

struct LayoutCase {
    const char* label;
    int subsamp;
    bool progressive;
    bool grey;
    bool cmyk;
};

void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.label;
}

class ScalerLayouts : public Scaler, public testing::WithParamInterface<LayoutCase> {};

TEST_P(ScalerLayouts, ReadAndScaledFaithfully) {
    const LayoutCase& c = GetParam();
    Picture picture = imagekit::MakePhotoLike(401, 301, 3);
    if (c.grey)
        picture = GreyOf(picture);
    std::string source =
        Write("source.jpg",
              imagekit::EncodeJpeg(
                  picture, {.quality = 95, .subsamp = c.subsamp, .progressive = c.progressive, .cmyk = c.cmyk}));
    std::string thumb = mDir / "thumb.jpg";
    ASSERT_TRUE(ScaleImageToJpg(source, thumb, 0.25));
    Picture out;
    ASSERT_TRUE(imagekit::DecodeJpegFile(thumb, out));
    // 401 * 0.25 = 100.25 and 301 * 0.25 = 75.25. The size is asserted first because the reference
    // below is made at exactly 100 x 75, and a pixel comparison needs equal sizes.
    ASSERT_EQ(out.width, 100);
    ASSERT_EQ(out.height, 75);
    Picture reference = imagekit::LanczosReference(picture, 100, 75);
    // A fixed floor, lower than a comparison of resamplers would need: the reference comes from
    // the pixels before encoding, so the losses of the source's own compression and colour
    // subsampling count against the thumbnail too.
    EXPECT_GE(imagekit::LumaPsnr(out, reference), 30.0);
}

// The grey rows set both TJSAMP_GRAY and the grey flag: the flag turns the picture into one
// channel before it is encoded.
INSTANTIATE_TEST_SUITE_P(Layouts, ScalerLayouts,
                         testing::Values(LayoutCase{"baseline_420", TJSAMP_420, false, false, false},
                                         LayoutCase{"baseline_422", TJSAMP_422, false, false, false},
                                         LayoutCase{"baseline_444", TJSAMP_444, false, false, false},
                                         LayoutCase{"baseline_440", TJSAMP_440, false, false, false},
                                         LayoutCase{"baseline_411", TJSAMP_411, false, false, false},
                                         LayoutCase{"progressive_420", TJSAMP_420, true, false, false},
                                         LayoutCase{"progressive_444", TJSAMP_444, true, false, false},
                                         LayoutCase{"grey", TJSAMP_GRAY, false, true, false},
                                         LayoutCase{"progressive_grey", TJSAMP_GRAY, true, true, false},
                                         LayoutCase{"cmyk", TJSAMP_444, false, false, true},
                                         LayoutCase{"cmyk_420", TJSAMP_420, false, false, true}));

// An APP1 segment with an Exif header and a TIFF block whose one entry is Orientation = 6 (turn 90 degrees).
std::string WithExifOrientation(const std::string& jpeg) {
    static const unsigned char tiff[] = {'M',  'M',  0, 42, 0, 0, 0, 8,             // big-endian, IFD at 8
                                         0,    1,                                   // one entry
                                         0x01, 0x12, 0, 3,  0, 0, 0, 1, 0, 6, 0, 0, // Orientation, SHORT, 6
                                         0,    0,    0, 0};                         // no next IFD
    // The explicit length 6 keeps the two zero bytes that end the Exif header; without it the
    // string would stop after "Exif".
    std::string payload = std::string("Exif\0\0", 6) + std::string(reinterpret_cast<const char*>(tiff), sizeof tiff);
    // A JPEG segment's length counts its own two bytes but not the marker: 6 + 26 + 2 = 34,
    // written high byte first as 0x00 0x22.
    size_t length = payload.size() + 2;
    std::string app1 = "\xFF\xE1";
    app1 += static_cast<char>(length >> 8);
    app1 += static_cast<char>(length & 0xFF);
    // The first two bytes are the start-of-image marker; the segment goes straight after it, where
    // Exif readers look for it.
    return jpeg.substr(0, 2) + app1 + payload + jpeg.substr(2);
}

TEST_F(Scaler, CarriesNoMetadataAndDoesNotRotate) {
    std::string source = Write("source.jpg", WithExifOrientation(imagekit::EncodeJpeg(Gradient(300, 200))));
    std::string thumb = mDir / "thumb.jpg";
    ASSERT_TRUE(ScaleImageToJpg(source, thumb, 0.5));
    std::string bytes = imagekit::ReadFile(thumb);
    EXPECT_EQ(bytes.find("Exif"), std::string::npos);
    // Searching all the bytes is sound for the scan data, as an 0xFF there is followed by a zero
    // or a restart marker, never by 0xE1.
    EXPECT_EQ(bytes.find("\xFF\xE1"), std::string::npos);
    Picture out;
    ASSERT_TRUE(imagekit::DecodeJpeg(bytes, out));
    // Had the orientation been applied, the sides would have been swapped to 100 x 150.
    EXPECT_EQ(out.width, 150);
    EXPECT_EQ(out.height, 100);
}

TEST_F(Scaler, ReplacesAnExistingDestinationAndLeavesNoTemporaryFile) {
    std::string source = Write("source.jpg", imagekit::EncodeJpeg(Gradient(64, 48)));
    // The old content is plain text, so a thumbnail that decodes can only be the new one.
    std::string thumb = Write("thumb.jpg", "an older thumbnail");
    ASSERT_TRUE(ScaleImageToJpg(source, thumb, 0.5));
    Picture out;
    ASSERT_TRUE(imagekit::DecodeJpegFile(thumb, out));
    EXPECT_EQ(out.width, 32);
    EXPECT_EQ(FolderEntries(mDir.path()), (std::set<std::string>{"source.jpg", "thumb.jpg"}));
}

// --- damaged files that still hold the whole picture ---------------------------------------------------------

std::string InsertBeforeMarker(const std::string& jpeg, const std::string& marker, const std::string& bytes) {
    // The first occurrence is used, and the marker must be present: for one not found, the last
    // substr throws std::out_of_range.
    size_t at = jpeg.find(marker);
    return jpeg.substr(0, at) + bytes + jpeg.substr(at);
}

TEST_F(Scaler, AcceptsHarmlessOddities) {
    std::string jpeg = imagekit::EncodeJpeg(imagekit::MakePhotoLike(160, 120, 5));
    struct {
        const char* label;
        std::string bytes;
    } cases[] = {
        {"stray bytes before the scan", InsertBeforeMarker(jpeg, "\xFF\xDA", std::string("\x00\x11\x22", 3))},
        {"junk after the end", jpeg + "trailing junk"},
        {"a second picture after the end", jpeg + imagekit::EncodeJpeg(Gradient(16, 16))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string source = Write("source.jpg", c.bytes);
        std::string thumb = mDir / "thumb.jpg";
        // Removes the previous round's thumbnail, which would otherwise decode happily and hide a
        // round that wrote nothing.
        unlink(thumb.c_str());
        EXPECT_TRUE(ScaleImageToJpg(source, thumb, 0.5));
        Picture out;
        EXPECT_TRUE(imagekit::DecodeJpegFile(thumb, out));
        // Half of 160. In the case with a second picture this also shows that the first was used,
        // since the 16 x 16 one would give a width of 8.
        EXPECT_EQ(out.width, 80);
    }
}

// --- failures ------------------------------------------------------------------------------------------------

struct FailureCase {
    const char* label;
    // Makes the source in `dir` and returns its path.
    std::function<std::string(const TempDir& dir)> make;
    const char* message; // what the log line says before the path
    // Used by the table rows that leave the factor out; the rows about size or factor give their
    // own.
    double factor = 0.1;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.label;
}

std::string Save(const TempDir& dir, const std::string& bytes) {
    std::string path = dir / "source.jpg";
    imagekit::WriteFile(path, bytes);
    return path;
}

const std::string& SampleJpeg(bool progressive = false) {
    // Both variants are encoded once, at the first call, and kept until the program ends, so the
    // reference returned stays valid.
    static const std::string baseline = imagekit::EncodeJpeg(imagekit::MakePhotoLike(320, 240, 9));
    static const std::string prog = imagekit::EncodeJpeg(imagekit::MakePhotoLike(320, 240, 9), {.progressive = true});
    return progressive ? prog : baseline;
}

std::string Cut(const std::string& jpeg, double fraction) {
    return jpeg.substr(0, static_cast<size_t>(static_cast<double>(jpeg.size()) * fraction));
}

// Scan data overwritten in the middle with bytes that cannot occur there (a marker). Random bytes would not
// do: they often decode, without complaint, into wrong pixels that no decoder can tell from right ones.
std::string Scrambled(const std::string& jpeg) {
    std::string bytes = jpeg;
    // With three components the start-of-scan segment takes 14 bytes, marker included, so 20 bytes
    // on lies within the compressed data.
    size_t start = bytes.find("\xFF\xDA") + 20;
    // A third of the way into the scan: with start 1000 and 10000 bytes in all, the overwritten 16
    // bytes begin at 4000. Rows before that point are still intact.
    size_t middle = start + (bytes.size() - start) / 3;
    for (size_t i = middle; i < middle + 16; i += 2) {
        bytes[i] = '\xFF';
        bytes[i + 1] = '\xA5';
    }
    return bytes;
}

// The frame header with its width set to 0.
std::string ZeroWidth(const std::string& jpeg) {
    std::string bytes = jpeg;
    // 0xFFC0 marks a baseline frame, so the sample must not be progressive, whose frame marker is
    // 0xFFC2. After the marker come two bytes of length and one of precision, which puts the
    // height at +5 and the width at +7.
    size_t sof = bytes.find("\xFF\xC0");
    bytes[sof + 7] = 0;
    bytes[sof + 8] = 0;
    return bytes;
}

// The frame header claiming 65000 x 65000 pixels for the few kilobytes of data that follow.
std::string HugeSize(const std::string& jpeg) {
    std::string bytes = jpeg;
    size_t sof = bytes.find("\xFF\xC0");
    // Height first, then width, each two bytes with the high one first: 0xFDE8 = 65000.
    for (size_t i : {sof + 5, sof + 7}) {
        bytes[i] = '\xFD';
        bytes[i + 1] = '\xE8';
    }
    return bytes;
}

// The three messages follow the stage that fails: opening the source and reading its header,
// decoding its pixels, and refusing a size or factor. The first two end in a colon and are
// followed by the source's name; the third stands alone.
const char* const kReading = "Error reading image: ";
const char* const kBitmap = "Error getting bitmap representation of image: ";
const char* const kAllocating = "Error allocating thumbnail image";

// The rows hold functions rather than bytes, so nothing is encoded or written until a test calls
// make with its own folder.
const FailureCase kFailures[] = {
    {"missing_file", [](const TempDir& d) { return d / "missing.jpg"; }, kReading},
    {"folder",
     [](const TempDir& d) {
         mkdir((d / "folder.jpg").c_str(), 0700);
         return d / "folder.jpg";
     },
     kReading},
    {"empty_file", [](const TempDir& d) { return Save(d, ""); }, kReading},
    {"named_pipe",
     [](const TempDir& d) {
         // Nobody opens the other end, so an ordinary blocking open for reading would hang the
         // test instead of failing.
         mkfifo((d / "pipe.jpg").c_str(), 0600);
         return d / "pipe.jpg";
     },
     kReading},
    {"text_file", [](const TempDir& d) { return Save(d, "this is not a picture\n"); }, kReading},
    {"png_signature", [](const TempDir& d) { return Save(d, std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)); },
     kReading},
    {"cut_in_the_headers", [](const TempDir& d) { return Save(d, SampleJpeg().substr(0, 120)); }, kReading},
    // A segment whose length runs past the end of a file cut short: the skip stops at the file's end.
    {"cut_inside_a_segment",
     [](const TempDir& d) {
         // The segment claims 0xFFFF = 65535 bytes and three follow. The literal is split before
         // "abc" because those letters are hex digits and would be read as part of the \xFF
         // escape.
         return Save(d, SampleJpeg().substr(0, 2) + std::string("\xFF\xE1\xFF\xFF"
                                                                "abc",
                                                                7));
     },
     kReading},
    {"zero_width", [](const TempDir& d) { return Save(d, ZeroWidth(SampleJpeg())); }, kReading},
    {"cut_in_the_middle", [](const TempDir& d) { return Save(d, Cut(SampleJpeg(), 0.5)); }, kBitmap},
    {"cut_near_the_end", [](const TempDir& d) { return Save(d, Cut(SampleJpeg(), 0.97)); }, kBitmap},
    {"end_marker_missing", [](const TempDir& d) { return Save(d, SampleJpeg().substr(0, SampleJpeg().size() - 2)); },
     kBitmap},
    {"progressive_cut", [](const TempDir& d) { return Save(d, Cut(SampleJpeg(true), 0.7)); }, kBitmap},
    {"scrambled_scan_data", [](const TempDir& d) { return Save(d, Scrambled(SampleJpeg())); }, kBitmap},
    // The harmless warning comes first and hides the one about the missing end.
    {"stray_bytes_then_cut",
     [](const TempDir& d) {
         // The bytes are inserted before the cut, so the 0.8 applies to the longer file and both
         // faults are in it.
         return Save(d, Cut(InsertBeforeMarker(SampleJpeg(), "\xFF\xDA", std::string("\0\1\2", 3)), 0.8));
     },
     kBitmap},
    {"huge_claimed_size", [](const TempDir& d) { return Save(d, HugeSize(SampleJpeg())); }, kAllocating, 1.0},
    // A reduced decode would still need 1 GiB: the picture's own size is what is refused, before any allocation.
    {"huge_claimed_size_small_factor", [](const TempDir& d) { return Save(d, HugeSize(SampleJpeg())); }, kAllocating,
     0.1},
    {"factor_zero", [](const TempDir& d) { return Save(d, SampleJpeg()); }, kAllocating, 0.0},
    {"factor_negative", [](const TempDir& d) { return Save(d, SampleJpeg()); }, kAllocating, -0.5},
    {"factor_nan", [](const TempDir& d) { return Save(d, SampleJpeg()); }, kAllocating, std::nan("")},
};

class ScalerFailures : public Scaler, public testing::WithParamInterface<FailureCase> {};

TEST_P(ScalerFailures, FalseWithTheMessageAndTheDestinationUntouched) {
    const FailureCase& c = GetParam();
    std::string source = c.make(mDir);
    std::string thumb = Write("thumb.jpg", "the previous thumbnail");
    // Taken once the source and the old thumbnail are both there, so any difference afterwards was
    // made by the scaler.
    std::set<std::string> before = FolderEntries(mDir.path());

    testing::internal::CaptureStderr();
    bool ok = ScaleImageToJpg(source, thumb, c.factor);
    std::string err = testing::internal::GetCapturedStderr();

    EXPECT_FALSE(ok);
    std::string expected = c.message;
    // The left side is a std::string, so this compares the text and not the pointers.
    if (expected != kAllocating)
        expected += source;
    EXPECT_NE(err.find(expected), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "one log line: " << err;
    EXPECT_EQ(imagekit::ReadFile(thumb), "the previous thumbnail");
    EXPECT_EQ(FolderEntries(mDir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Sources, ScalerFailures, testing::ValuesIn(kFailures));

// The same pictures held in memory (a RAW file's preview) fail as their files do, with the same message about the
// name they are given (the sources that are no regular file have no bytes to hand over).
TEST_F(Scaler, FromMemoryFailuresTheSameMessage) {
    for (const FailureCase& c : kFailures) {
        SCOPED_TRACE(c.label);
        // A folder for each case, so that a source made for one row cannot be in the way of the
        // next.
        TempDir dir("zembrak-scaler-memory");
        const std::string source = c.make(dir);
        struct stat st {};
        // Skips the missing file, the folder and the named pipe. The empty file stays in: it is a
        // regular file, and an empty string must be refused too.
        if (stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        std::string out = "untouched";
        testing::internal::CaptureStderr();
        const bool ok = ScaleJpegBytesToJpgData(imagekit::ReadFile(source), "preview of IMG_0001.CR3", c.factor, out);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(ok);
        // The output string is to be written on success only, so a caller can keep its earlier
        // value after a failure.
        EXPECT_EQ(out, "untouched");
        std::string expected = c.message;
        if (expected != kAllocating)
            expected += "preview of IMG_0001.CR3";
        EXPECT_NE(err.find(expected), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "one log line: " << err;
    }
}

TEST_F(Scaler, FromMemoryTheSameThumbnailAsFromTheFile) {
    for (bool progressive : {false, true}) {
        std::string source = Write("source.jpg", SampleJpeg(progressive));
        std::string fromFile, fromMemory;
        ASSERT_TRUE(ScaleImageToJpgData(source, 0.3, fromFile));
        ASSERT_TRUE(ScaleJpegBytesToJpgData(SampleJpeg(progressive), "preview", 0.3, fromMemory));
        // Compares the encoded bytes, not just the pixels, so the two routes must agree in their
        // decoding, scaling and encoder settings alike.
        EXPECT_EQ(fromMemory, fromFile) << "progressive " << progressive;
    }
}

TEST_F(Scaler, MissingDestinationFolderFailsSilently) {
    std::string source = Write("source.jpg", SampleJpeg());
    testing::internal::CaptureStderr();
    // The source is good and the factor valid, so the only thing left to fail is writing the
    // result.
    EXPECT_FALSE(ScaleImageToJpg(source, mDir / "no-such-folder/thumb.jpg", 0.1));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(Scaler, UnwritableDestinationFolderLeavesNothingBehind) {
    // The folders must be readable for the unprivileged user the child becomes.
    ASSERT_EQ(chmod(mDir.path().c_str(), 0755), 0);
    std::string source = Write("source.jpg", SampleJpeg());
    ASSERT_EQ(chmod(source.c_str(), 0644), 0);
    std::string folder = mDir / "locked";
    // No write bit for anyone. This does not stop root, which is why the scaler is run in a child
    // as another user.
    ASSERT_EQ(mkdir(folder.c_str(), 0555), 0);

    std::optional<ChildOutcome> child = RunWhereFolderIsReadOnly(folder, [&] {
        // Checked first because an unreadable source would also make the scaler return false, and
        // the test would pass for the wrong reason.
        if (access(source.c_str(), R_OK) != 0)
            return kChildCannotCheck;
        return ScaleImageToJpg(source, folder + "/thumb.jpg", 0.1) ? 1 : 0;
    });
    if (!child)
        GTEST_SKIP() << "cannot run as a user for whom the folder is read-only";
    EXPECT_EQ(child->exitCode, 0) << "the scaler reported success";
    EXPECT_EQ(child->err, "") << "a folder that cannot be written is reported by the caller";
    EXPECT_TRUE(FolderEntries(folder).empty());
}

TEST_F(Scaler, DiskFillingUpMidwayLeavesTheOldThumbnail) {
    std::string source = Write("source.jpg", SampleJpeg());
    std::string thumb = Write("thumb.jpg", "the previous thumbnail");
    // The file-size limit makes the write fail part-way, as a full disk would.
    ChildOutcome child = RunInChild([&] {
        // By default this signal kills a process that writes past its limit; ignored, the write
        // fails with EFBIG and the scaler gets to handle the error.
        signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered, to 1000 bytes. The factor of 1.0 below keeps the full
        // 320 x 240 picture, so that the thumbnail outgrows it.
        struct rlimit limit {
            1000, RLIM_INFINITY
        };
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 77;
        return ScaleImageToJpg(source, thumb, 1.0) ? 1 : 0;
    });
    // 77 says that the limit could not be set, apart from the scaler's own 0 for the failure
    // wanted here and 1 for success.
    ASSERT_NE(child.exitCode, 77);
    EXPECT_EQ(child.exitCode, 0);
    EXPECT_EQ(imagekit::ReadFile(thumb), "the previous thumbnail");
    EXPECT_EQ(FolderEntries(mDir.path()), (std::set<std::string>{"source.jpg", "thumb.jpg"}));
}

} // namespace
