// One read of a file gives its size, its MD5 and, when asked, its SHA-256: at every size around the slices it is
// read in, with the SHA-256 on its own thread and without.

#include "upload_tool/FileDigests.h"
#include "UploadTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using testsupport::TempDir;

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(const std::string& path) : mFd(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~FileDescriptor() {
        if (mFd >= 0)
            close(mFd);
    }
    int get() const { return mFd; }

private:
    int mFd;
};

TEST(FileDigests, OfEverySizeAroundTheSlices) {
    constexpr std::size_t kSlice = 256 << 10;
    TempDir dir("bucket-courier-digests");
    // Empty, within one slice, at its edges, and over more slices than are in flight at once.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, kSlice - 1, kSlice, kSlice + 1, 9 * kSlice + 7}) {
        SCOPED_TRACE(size);
        std::string data(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            data[i] = static_cast<char>((i * 2654435761u) >> 13);
        const std::string path = dir / ("f" + std::to_string(size));
        testsupport::WriteFile(path, data);
        for (bool withSha256 : {false, true}) {
            FileDescriptor fd(path);
            bucket_courier::FileDigests digests;
            ASSERT_TRUE(bucket_courier::ReadFileDigests(fd.get(), withSha256, digests));
            EXPECT_EQ(digests.size, size);
            EXPECT_EQ(digests.md5, uploadtest::Md5Hex(data));
            EXPECT_EQ(digests.sha256, withSha256 ? uploadtest::Sha256Hex(data) : "");
        }
    }
}

TEST(FileDigests, FileThatCannotBeReadIsRefused) {
    TempDir dir("bucket-courier-digests");
    for (bool withSha256 : {false, true}) {
        // A folder opens, but reading it fails.
        FileDescriptor fd(dir.path());
        bucket_courier::FileDigests digests;
        EXPECT_FALSE(bucket_courier::ReadFileDigests(fd.get(), withSha256, digests)) << withSha256;
    }
}

} // namespace
