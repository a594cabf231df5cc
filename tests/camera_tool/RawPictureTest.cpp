// The simulated camera's DNG files, read back through the RAW reader the tools use (and through exiftool and
// dcraw_emu where they are installed): the EXIF of the press, the preview at its size, the raw data developed.
#include "common/RawPicture.h"
#include "DngWriter.h"
#include "ImageTestKit.h"
#include "TestSupport.h"
#include "common/MyUtils.h"

#include <gtest/gtest.h>
#include <libraw/libraw.h>

#include <cstdlib>
#include <unistd.h>

using testsupport::TempDir;
using namespace zembrak;

namespace {

// The common input of the DNG tests. The tests repeat these values as literals (1/125, 8, 400, the
// date, and make and model joined as "Zembrak Simulated Camera"), so a change here needs the same
// change in their expectations.
simcam::DngPicture Sample(int width, int height) {
    const imagekit::Picture photo = imagekit::MakePhotoLike(width, height, 5);
    simcam::DngPicture p;
    p.width = width;
    p.height = height;
    p.rgb = photo.pixels;
    p.make = "Zembrak";
    p.model = "Simulated Camera";
    // In the hour that New York's clocks skip in spring: a date that went through mktime comes back an hour on.
    p.dateTimeOriginal = "2026:03:08 02:30:00";
    p.exposureSeconds = 1.0 / 125;
    p.fNumber = 8;
    p.iso = 400;
    p.imageUniqueId = "0123456789abcdef0123456789abcdef";
    return p;
}

// Failures are recorded with EXPECT because ASSERT cannot be used in a function that returns a
// value. The path is returned even then, and the caller's own read fails next.
std::string WriteDng(const TempDir& dir, const simcam::DngPicture& p, const std::string& name = "IMG_0001.DNG") {
    std::string bytes, error;
    EXPECT_TRUE(simcam::MakeDngFile(p, bytes, error)) << error;
    const std::string path = dir / name;
    EXPECT_TRUE(imagekit::WriteFile(path, bytes));
    return path;
}

// Every ASCII EXIF entry LibRaw parses, by tag.
std::map<int, std::string> ExifStrings(const std::string& path) {
    std::map<int, std::string> found;
    LibRaw raw;
    // LibRaw calls the handler while open_file() parses the metadata, so it must be set before the
    // file is opened. The handler is a plain function pointer and cannot capture, so the map
    // reaches it through the context pointer.
    raw.set_exifparser_handler(
        [](void* context, int tag, int type, int len, unsigned, void* stream, INT64) {
            // Type 2 is ASCII in TIFF and EXIF. The length comes from the file, so it is bounded
            // before it sizes a buffer.
            if (type != 2 || len <= 0 || len > 256)
                return;
            std::string text(static_cast<size_t>(len), '\0');
            static_cast<LibRaw_abstract_datastream*>(stream)->read(text.data(), 1, len);
            // The stored length counts the closing NUL: an ID of 32 characters comes with length
            // 33 and is cut back to 32, so that it compares equal to the plain string.
            text.resize(std::strlen(text.c_str()));
            static_cast<std::map<int, std::string>*>(context)->emplace(tag, text);
        },
        &found);
    EXPECT_EQ(raw.open_file(path.c_str()), LIBRAW_SUCCESS);
    return found;
}

// Changes the zone of the whole process for the life of the object, then puts the earlier one back
// so that later tests in the same run are not affected.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        // The value is copied before setenv(), which may invalidate the pointer that getenv()
        // returned.
        if (const char* old = std::getenv("TZ"))
            mOld = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedTimeZone() {
        // An empty mOld stands for a TZ that was not set, so the variable is removed instead of
        // being set to nothing.
        if (mOld.empty())
            unsetenv("TZ");
        else
            setenv("TZ", mOld.c_str(), 1);
        tzset();
    }

private:
    std::string mOld;
};

// The program's path when it is installed, else empty.
std::string Installed(const char* program) {
    // "command -v" is built into the shell, hence the run through /bin/sh. The name goes into the
    // command text unquoted, so pass plain program names only.
    auto r = testsupport::RunProgram("/bin/sh", {"-c", std::string("command -v ") + program});
    // The shell ends the path with a newline, which would make it useless as a program to run.
    while (!r.out.empty() && r.out.back() == '\n')
        r.out.pop_back();
    return r.exitCode == 0 ? r.out : std::string();
}

TEST(RawFileNames, KnownByTheirExtensionInAnyCase) {
    for (const char* name :
         {"IMG_0001.CR2", "IMG_0001.cr3", "DSC_0001.NEF", "DSC_0001.nrw", "DSC01234.ARW", "DSC01234.SR2",
          "IMG_0001.DNG", "P1010001.ORF", "P1010001.RW2", "DSCF0001.RAF", "IMGP0001.PEF", "L1000001.RWL",
          "SAM_0001.SRW", "a.3fr", "a.iiq", "a.erf", "a.mos", "a.x3f", "/DCIM/100ZMBRK/IMG_0001.dng"})
        EXPECT_TRUE(IsRawFileName(name)) << name;
    // The near misses: an extension without a dot, no extension, a bare dot at the end, a RAW
    // extension on the folder instead of the file, and one that is not the last.
    for (const char* name : {"IMG_0001.JPG", "IMG_0001.jpeg", "IMG_0001.HEIC", "IMG_0001.RAW", "MVI_0001.MOV", "cr2",
                             "IMG_0001", "IMG_0001.", "folder.dng/IMG_0001", ".dng.jpg"})
        EXPECT_FALSE(IsRawFileName(name)) << name;
}

class DngFile : public testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so the fixed names used below do not meet
    // between tests.
    TempDir mDir{"zembrak-dng"};
};

TEST_F(DngFile, ReadBackWithTheExifOfThePressAndItsPreviewAtItsSize) {
    // Must be in force while the header is read: in a zone without this gap, 02:30 exists and a
    // detour through mktime could go unnoticed.
    ScopedTimeZone newYork("America/New_York");
    const simcam::DngPicture sample = Sample(600, 400);
    const std::string path = WriteDng(mDir, sample);

    RawPicture raw;
    ASSERT_TRUE(raw.open(path)) << raw.error();
    const PictureHeader& header = raw.header();
    EXPECT_EQ(header.dateOriginal, "2026:03:08 02:30:00");
    // ASSERT, because the values are dereferenced just below.
    ASSERT_TRUE(header.exposureSeconds && header.fNumber && header.iso);
    EXPECT_NEAR(*header.exposureSeconds, 1.0 / 125, 1e-6);
    EXPECT_NEAR(*header.fNumber, 8.0, 1e-4);
    EXPECT_EQ(*header.iso, 400);
    EXPECT_EQ(header.width, 600);
    EXPECT_EQ(header.height, 400);

    std::string preview;
    ASSERT_TRUE(raw.preview(preview)) << raw.error();
    imagekit::Picture decoded;
    ASSERT_TRUE(imagekit::DecodeJpeg(preview, decoded));
    EXPECT_EQ(decoded.width, 600);
    EXPECT_EQ(decoded.height, 400);
    imagekit::Picture original{600, 400, 3, sample.rgb};
    // The preview is a JPEG and so lossy; likeness is measured in decibels instead of comparing
    // pixels.
    EXPECT_GT(imagekit::LumaPsnr(decoded, original), 30.0);

    // 0xa420 is the EXIF tag ImageUniqueID. If it is missing, the map gives an empty string and
    // the comparison fails.
    EXPECT_EQ(ExifStrings(path)[0xa420], sample.imageUniqueId);
}

// Through parts of the file, as a camera that can read part of a file gives it: the same header, in a few reads.
TEST_F(DngFile, HeaderReadThroughPartsOfTheFile) {
    ScopedTimeZone newYork("America/New_York");
    const std::string bytes = imagekit::ReadFile(WriteDng(mDir, Sample(640, 480)));
    int reads = 0;
    PictureReader read = [&](std::uint64_t offset, std::uint64_t size, std::string& out) {
        ++reads;
        // substr() shortens a read that runs over the end but throws when the offset lies beyond
        // it, hence the check. A read at or past the end succeeds with no bytes.
        out = offset < bytes.size() ? bytes.substr(size_t(offset), size_t(size)) : std::string();
        return true;
    };
    PictureHeader header;
    std::string error;
    ASSERT_TRUE(ReadRawPictureHeader(read, bytes.size(), "IMG_0001.DNG", header, error)) << error;
    EXPECT_EQ(header.dateOriginal, "2026:03:08 02:30:00");
    EXPECT_EQ(header.width, 640);
    EXPECT_EQ(header.height, 480);
    EXPECT_EQ(header.iso, 400);
    EXPECT_LT(reads, 8);

    PictureReader failing = [](std::uint64_t, std::uint64_t, std::string&) { return false; };
    EXPECT_FALSE(ReadRawPictureHeader(failing, bytes.size(), "IMG_0001.DNG", header, error));
    // rfind() with position 0 can match only at the very start, so this tests for a prefix and
    // leaves the reason in the brackets open.
    EXPECT_EQ(error.rfind("Error reading RAW file: IMG_0001.DNG (", 0), 0u) << error;
}

TEST_F(DngFile, ThumbnailFromThePreviewMatchesTheJpegPath) {
    const simcam::DngPicture sample = Sample(800, 600);
    const std::string path = WriteDng(mDir, sample);
    std::string preview, error;
    ASSERT_TRUE(ReadRawPreview(path, preview, error)) << error;
    const std::string previewPath = mDir / "preview.jpg";
    ASSERT_TRUE(imagekit::WriteFile(previewPath, preview));

    std::string fromMemory, fromFile;
    ASSERT_TRUE(ScaleJpegBytesToJpgData(preview, path, 0.1, fromMemory));
    ASSERT_TRUE(ScaleImageToJpgData(previewPath, 0.1, fromFile));
    // Both paths must give the same bytes, not just similar pictures. At scale 0.1, 800x600
    // becomes 80x60.
    EXPECT_EQ(fromMemory, fromFile);
    imagekit::Picture thumb;
    ASSERT_TRUE(imagekit::DecodeJpeg(fromMemory, thumb));
    EXPECT_EQ(thumb.width, 80);
    EXPECT_EQ(thumb.height, 60);
}

TEST_F(DngFile, RawDataDevelopsToThePicture) {
    const simcam::DngPicture sample = Sample(300, 200);
    const std::string path = WriteDng(mDir, sample);
    LibRaw raw;
    ASSERT_EQ(raw.open_file(path.c_str()), LIBRAW_SUCCESS);
    // One byte for each part of the version: 01 04 00 00 is 1.4.0.0.
    EXPECT_EQ(raw.imgdata.idata.dng_version, 0x01040000u);
    // LibRaw's filters is nonzero for data with a colour filter mosaic; zero would mean
    // full-colour pixels that need no demosaicking.
    EXPECT_STREQ(raw.imgdata.idata.filters ? "cfa" : "none", "cfa");
    ASSERT_EQ(raw.unpack(), LIBRAW_SUCCESS);
    raw.imgdata.params.use_camera_wb = 1;
    // Automatic brightening would stretch the levels by the histogram and move the result away
    // from the original.
    raw.imgdata.params.no_auto_bright = 1;
    ASSERT_EQ(raw.dcraw_process(), LIBRAW_SUCCESS);
    int error = 0;
    libraw_processed_image_t* image = raw.dcraw_make_mem_image(&error);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->width, 300);
    ASSERT_EQ(image->height, 200);
    ASSERT_EQ(image->colors, 3);
    // The copy below takes one byte for each sample: 300 x 200 x 3 is 180000 bytes.
    ASSERT_EQ(image->bits, 8);
    imagekit::Picture developed{300, 200, 3, std::vector<uint8_t>(image->data, image->data + image->data_size)};
    imagekit::Picture original{300, 200, 3, sample.rgb};
    // Demosaicked from a quarter of the colour samples: close to the picture, not equal to it.
    EXPECT_GT(imagekit::LumaPsnr(developed, original), 20.0);
    // LibRaw allocated this image, so LibRaw frees it; developed holds its own copy.
    LibRaw::dcraw_clear_mem(image);
}

TEST_F(DngFile, ExiftoolFindsAValidDngWithTheExifOfThePress) {
    const std::string exiftool = Installed("exiftool");
    if (exiftool.empty())
        GTEST_SKIP() << "exiftool is not installed";
    const std::string path = WriteDng(mDir, Sample(320, 240));
    auto r = testsupport::RunProgram(exiftool, {"-s", "-s", "-DNGVersion", "-DateTimeOriginal", "-ExposureTime",
                                                "-FNumber", "-ISO", "-ImageUniqueID", "-UniqueCameraModel",
                                                "-PreviewImageLength", "-CFAPattern2", path});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The newline in each expected text pins the end of the value: without it "ISO: 400" would
    // also match "ISO: 4000".
    EXPECT_NE(r.out.find("DNGVersion: 1.4.0.0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("DateTimeOriginal: 2026:03:08 02:30:00\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ExposureTime: 1/125\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("FNumber: 8.0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ISO: 400\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ImageUniqueID: 0123456789abcdef0123456789abcdef\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("UniqueCameraModel: Zembrak Simulated Camera\n"), std::string::npos) << r.out;
    // 0 is red, 1 green and 2 blue, so the 2x2 mosaic is red, green over green, blue.
    EXPECT_NE(r.out.find("CFAPattern2: 0 1 1 2\n"), std::string::npos) << r.out;
    auto v = testsupport::RunProgram(exiftool, {"-validate", "-warning", "-error", "-a", "-s", "-s", path});
    ASSERT_EQ(v.exitCode, 0) << v.err;
    EXPECT_NE(v.out.find("Validate: OK"), std::string::npos) << v.out;
}

TEST_F(DngFile, DcrawEmuDevelopsIt) {
    const std::string dcrawEmu = Installed("dcraw_emu");
    if (dcrawEmu.empty())
        GTEST_SKIP() << "dcraw_emu is not installed";
    const std::string path = WriteDng(mDir, Sample(320, 240));
    auto r = testsupport::RunProgram(dcrawEmu, {"-T", "-w", path});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // With -T dcraw_emu writes a TIFF beside its input and adds to the full name:
    // IMG_0001.DNG.tiff.
    EXPECT_EQ(access((path + ".tiff").c_str(), F_OK), 0) << r.err;
}

// --- failures ------------------------------------------------------------------------------------------------

TEST_F(DngFile, NotARawFileSaysSo) {
    const std::string path = mDir / "IMG_0001.CR2";
    // A sound JPEG under a RAW name: the name passes for RAW, so the refusal has to come from the
    // content.
    ASSERT_TRUE(imagekit::WriteFile(path, imagekit::EncodeJpeg(imagekit::MakePhotoLike(64, 48))));
    RawPicture raw;
    EXPECT_FALSE(raw.open(path));
    EXPECT_EQ(raw.error().rfind("Error reading RAW file: " + path + " (", 0), 0u) << raw.error();
    std::string preview;
    // After a failed open() there is no preview to take, and the call must report that by
    // returning false.
    EXPECT_FALSE(raw.preview(preview));

    PictureHeader header;
    std::string error;
    EXPECT_FALSE(ReadRawPictureHeader(mDir / "missing.dng", header, error));
    EXPECT_EQ(error.rfind("Error reading RAW file: " + mDir / "missing.dng", 0), 0u) << error;
}

// The preview's own bytes spoilt in the file: its start marker, its end, or the file cut inside it.
struct DamageCase {
    const char* label;
    std::string (*spoil)(const std::string& dng);
};

// GoogleTest finds this by argument-dependent lookup and shows the label instead of the raw bytes
// of the struct.
void PrintTo(const DamageCase& c, std::ostream* os) {
    *os << c.label;
}

// Finds the first JPEG start in the file, or npos when there is none; the test asserts that there
// is one before it spoils anything.
size_t PreviewStart(const std::string& dng) {
    return dng.find("\xFF\xD8\xFF");
}

size_t PreviewEnd(const std::string& dng) {
    // The search begins at the preview, so an earlier FF D9 is not taken for its end. Adding 2
    // steps over the marker, giving the offset just after the JPEG.
    return dng.find("\xFF\xD9", PreviewStart(dng)) + 2;
}

const DamageCase kDamage[] = {
    // (A spoilt start marker alone is mended by LibRaw as it takes the preview out.)
    {"frame_header_overwritten",
     [](const std::string& dng) {
         std::string bytes = dng;
         // FF C0 opens the baseline frame header, which holds the picture's size. As FF D9 it
         // reads as the end of the image, before any size is known.
         bytes[dng.find("\xFF\xC0", PreviewStart(dng)) + 1] = '\xD9';
         return bytes;
     }},
    {"end_cut_off",
     [](const std::string& dng) {
         std::string bytes = dng;
         // Overwrites the last 200 bytes of the preview, end marker included, and removes none:
         // the file keeps its length and the DNG's offsets stay right. The preview must be at
         // least 200 bytes long.
         bytes.replace(PreviewEnd(dng) - 200, 200, 200, '\x55');
         return bytes;
     }},
};

class DngDamage : public DngFile, public testing::WithParamInterface<DamageCase> {};

TEST_P(DngDamage, DamagedPreviewSaysSoAndGivesNone) {
    std::string bytes, error;
    ASSERT_TRUE(simcam::MakeDngFile(Sample(320, 240), bytes, error)) << error;
    // Checked on the sound bytes, since the spoil functions search from this position.
    ASSERT_NE(PreviewStart(bytes), std::string::npos);
    const std::string path = mDir / "IMG_0001.DNG";
    ASSERT_TRUE(imagekit::WriteFile(path, GetParam().spoil(bytes)));
    std::string preview = "untouched";
    EXPECT_FALSE(ReadRawPreview(path, preview, error));
    EXPECT_EQ(error.rfind("Damaged preview in RAW file: " + path + " (", 0), 0u) << error;
}

// Each entry of kDamage runs as a test of its own; a new kind of damage needs only a new entry
// there.
INSTANTIATE_TEST_SUITE_P(Spoilt, DngDamage, testing::ValuesIn(kDamage));

} // namespace
