// The MIME type files are stored with: the file-type database's answer without parameters, and the fallback
// when it has none.

#include "upload_tool/ContentType.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

using bucket_courier::GetContentTypeOfFile;

namespace {

TEST(ContentType, IsTheTypeAloneWithoutParameters) {
    testsupport::TempDir dir("bucket-courier-type");
    const std::string jfif("\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20);
    std::string longText(3 << 20, 'a');
    longText += '\n';
    std::string longJpeg = jfif;
    longJpeg.append(3 << 20, '\x55');
    struct {
        const char* name;
        std::string data;
        const char* type;
    } cases[] = {
        // "file -i" says "text/plain; charset=us-ascii" of the first: only the type is kept.
        {"note.txt", "just a note\n", "text/plain"},
        {"page.html", "<!DOCTYPE html>\n<html><body>x</body></html>\n", "text/html"},
        {"frame.jpg", jfif, "image/jpeg"},
        {"raw.bin", std::string("\x00\x01\x02\x03\xfe\xff\x10\x80", 8), "application/octet-stream"},
        // Larger than the window the type is judged from: judged by its beginning all the same.
        {"long.txt", longText, "text/plain"},
        {"long.jpg", longJpeg, "image/jpeg"},
    };
    for (const auto& c : cases) {
        testsupport::WriteFile(dir / c.name, c.data);
        EXPECT_EQ(GetContentTypeOfFile(dir / c.name), c.type) << c.name;
    }
    // A link is judged by the file it names, which is what gets sent.
    ASSERT_EQ(symlink((dir / "frame.jpg").c_str(), (dir / "link").c_str()), 0);
    EXPECT_EQ(GetContentTypeOfFile(dir / "link"), "image/jpeg");
}

TEST(ContentType, RawPicturesGoAsTheirFormatsType) {
    testsupport::TempDir dir("bucket-courier-raw-type");
    // Most RAW formats are TIFF files, which the file-type database would call them.
    const std::string tiff("II*\x00\x08\x00\x00\x00\x00\x00", 10);
    const struct {
        const char* name;
        const char* type;
    } cases[] = {
        {"pic_2027-01-04_09-12-23.dng", "image/x-adobe-dng"},
        {"pic_2027-01-04_09-12-23.NEF", "image/x-nikon-nef"},
        {"pic.cr2", "image/x-canon-cr2"},
        {"pic.cr3", "image/x-canon-cr3"},
        {"pic.arw", "image/x-sony-arw"},
        // A RAW format without a registered type.
        {"pic.iiq", "application/octet-stream"},
        // Not a RAW name: the database's answer, as for any file.
        {"pic.tif", "image/tiff"},
    };
    for (const auto& c : cases) {
        testsupport::WriteFile(dir / c.name, tiff);
        EXPECT_EQ(GetContentTypeOfFile(dir / c.name), c.type) << c.name;
    }
}

TEST(ContentType, FallsBackWhenTheDatabaseCannotAnswer) {
    EXPECT_EQ(GetContentTypeOfFile("/no/such/file"), "application/octet-stream");
}

} // namespace
