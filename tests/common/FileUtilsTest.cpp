#include "FileUtils.h"
#include "ChildRun.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

using testsupport::FolderEntries;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// A folder on another file system than the test's temporary folder: tmpfs under /dev/shm, when it is one.
class OtherFileSystemDir {
public:
    explicit OtherFileSystemDir(const TempDir& near) {
        struct stat a {
        }, b{};
        if (stat("/dev/shm", &a) != 0 || stat(near.path().c_str(), &b) != 0 || a.st_dev == b.st_dev)
            return;
        std::string templ = "/dev/shm/zembrak-test-XXXXXX";
        if (mkdtemp(templ.data()))
            mPath = templ;
    }
    ~OtherFileSystemDir() {
        if (mPath) {
            chmod(mPath->c_str(), 0700);
            std::error_code ec;
            std::filesystem::remove_all(*mPath, ec);
        }
    }
    bool available() const { return mPath.has_value(); }
    std::string operator/(const std::string& name) const { return *mPath + "/" + name; }
    const std::string& path() const { return *mPath; }

private:
    std::optional<std::string> mPath;
};

// Writes fail with EFBIG beyond `bytes`, as they would on a disk that fills up part-way.
int WithFileSizeLimit(rlim_t bytes, const std::function<bool()>& body) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {
        bytes, RLIM_INFINITY
    };
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
        return 77;
    return body() ? 1 : 0;
}

TEST(TemporaryFolder, FromTmpdirWhenSet) {
    const char* saved = getenv("TMPDIR");
    std::optional<std::string> old = saved ? std::optional<std::string>(saved) : std::nullopt;
    struct {
        const char* value; // nullptr: unset
        const char* folder;
    } cases[] = {{nullptr, "/tmp"}, {"", "/tmp"}, {"/var/tmp", "/var/tmp"}, {"/var/tmp//", "/var/tmp"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value)
            setenv("TMPDIR", c.value, 1);
        else
            unsetenv("TMPDIR");
        EXPECT_EQ(TemporaryFolder(), c.folder);
    }
    if (old)
        setenv("TMPDIR", old->c_str(), 1);
    else
        unsetenv("TMPDIR");
}

class FileUtils : public testing::Test {
protected:
    TempDir mDir{"zembrak-fileutils"};
};

TEST_F(FileUtils, WriteFileAtomicallyWritesOrReplacesTheWholeFile) {
    const std::string binary("\0\x01\xff picture \0", 12);
    std::string path = mDir / "picture.jpg";
    ASSERT_TRUE(WriteFileAtomically(path, binary.data(), binary.size()));
    EXPECT_EQ(ReadFile(path), binary);

    ASSERT_TRUE(WriteFileAtomically(path, "new", 3));
    EXPECT_EQ(ReadFile(path), "new");
    ASSERT_TRUE(WriteFileAtomically(path, "", 0));
    EXPECT_EQ(ReadFile(path), "");
    EXPECT_EQ(FolderEntries(mDir.path()), std::set<std::string>{"picture.jpg"});
}

TEST_F(FileUtils, WrittenFilesHaveTheUsualPermissions) {
    mode_t old = umask(022);
    std::string path = mDir / "picture.jpg";
    bool ok = WriteFileAtomically(path, "x", 1);
    umask(old);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ModeOf(path), 0644u);
}

TEST_F(FileUtils, WriteFileAtomicallyFailuresSayWhyAndLeaveNothing) {
    std::string error;
    EXPECT_FALSE(WriteFileAtomically(mDir / "missing/picture.jpg", "x", 1, &error));
    EXPECT_NE(error.find(mDir / "missing/picture.jpg"), std::string::npos) << error;
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;

    // A folder stands under the final name: the rename fails and the temporary file goes again.
    ASSERT_EQ(mkdir((mDir / "taken").c_str(), 0700), 0);
    EXPECT_FALSE(WriteFileAtomically(mDir / "taken", "x", 1, &error));
    EXPECT_EQ(FolderEntries(mDir.path()), std::set<std::string>{"taken"});
    EXPECT_TRUE(FolderEntries(mDir / "taken").empty());
}

TEST_F(FileUtils, WriteFileAtomicallyKeepsTheOldFileWhenTheDiskFillsMidway) {
    std::string path = mDir / "picture.jpg";
    WriteFile(path, "the complete old picture");
    std::string big(64 * 1024, 'p');
    ChildOutcome child = RunInChild(
        [&] { return WithFileSizeLimit(4096, [&] { return WriteFileAtomically(path, big.data(), big.size()); }); });
    ASSERT_NE(child.exitCode, 77);
    EXPECT_EQ(child.exitCode, 0);
    EXPECT_EQ(ReadFile(path), "the complete old picture");
    EXPECT_EQ(FolderEntries(mDir.path()), std::set<std::string>{"picture.jpg"});
}

TEST_F(FileUtils, WriteFileAtomicallyIntoAnUnwritableFolderLeavesNothing) {
    ASSERT_EQ(chmod(mDir.path().c_str(), 0755), 0);
    std::string folder = mDir / "locked";
    ASSERT_EQ(mkdir(folder.c_str(), 0555), 0);
    std::optional<ChildOutcome> child = RunWhereFolderIsReadOnly(folder, [&] {
        std::string error;
        bool ok = WriteFileAtomically(folder + "/picture.jpg", "x", 1, &error);
        return ok ? 1 : error.find("Permission denied") != std::string::npos ? 0 : 2;
    });
    if (!child)
        GTEST_SKIP() << "cannot run as a user for whom the folder is read-only";
    EXPECT_EQ(child->exitCode, 0);
    EXPECT_TRUE(FolderEntries(folder).empty());
}

TEST_F(FileUtils, MoveReplacingWithinOneFileSystem) {
    std::string source = mDir / "download.jpg";
    std::string destination = mDir / "picture.jpg";
    WriteFile(source, "new picture");
    WriteFile(destination, "old picture");
    std::string error;
    ASSERT_TRUE(MoveReplacing(source, destination, &error)) << error;
    EXPECT_EQ(ReadFile(destination), "new picture");
    EXPECT_EQ(FolderEntries(mDir.path()), std::set<std::string>{"picture.jpg"});
}

TEST_F(FileUtils, MoveReplacingAMissingSourceTouchesNothing) {
    std::string destination = mDir / "picture.jpg";
    WriteFile(destination, "old picture");
    std::string error;
    EXPECT_FALSE(MoveReplacing(mDir / "missing.jpg", destination, &error));
    EXPECT_NE(error.find("missing.jpg"), std::string::npos) << error;
    EXPECT_EQ(ReadFile(destination), "old picture");
}

class AcrossFileSystems : public FileUtils {
protected:
    void SetUp() override {
        if (!mOther.available())
            GTEST_SKIP() << "no folder on a second file system (/dev/shm as tmpfs)";
    }
    OtherFileSystemDir mOther{mDir};
};

TEST_F(AcrossFileSystems, CopiesReplacesAndRemovesTheSource) {
    std::string content(300 * 1024, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 131);
    std::string source = mOther / "download.jpg";
    WriteFile(source, content);
    ASSERT_EQ(chmod(source.c_str(), 0640), 0);
    std::string destination = mDir / "picture.jpg";
    WriteFile(destination, "old picture");

    std::string error;
    ASSERT_TRUE(MoveReplacing(source, destination, &error)) << error;
    EXPECT_EQ(ReadFile(destination), content);
    EXPECT_EQ(ModeOf(destination), 0640u);
    EXPECT_EQ(FolderEntries(mDir.path()), std::set<std::string>{"picture.jpg"});
    EXPECT_TRUE(FolderEntries(mOther.path()).empty());
}

TEST_F(AcrossFileSystems, DiskFillingMidwayKeepsBothOldFiles) {
    std::string source = mOther / "download.jpg";
    WriteFile(source, std::string(256 * 1024, 'n'));
    std::string destination = mDir / "picture.jpg";
    WriteFile(destination, "old picture");
    ChildOutcome child =
        RunInChild([&] { return WithFileSizeLimit(16 * 1024, [&] { return MoveReplacing(source, destination); }); });
    ASSERT_NE(child.exitCode, 77);
    EXPECT_EQ(child.exitCode, 0);
    EXPECT_EQ(ReadFile(destination), "old picture");
    EXPECT_EQ(ReadFile(source), std::string(256 * 1024, 'n'));
    EXPECT_EQ(FolderEntries(mDir.path()), std::set<std::string>{"picture.jpg"});
}

TEST_F(AcrossFileSystems, UnwritableDestinationFolderKeepsTheSource) {
    ASSERT_EQ(chmod(mDir.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(mOther.path().c_str(), 0777), 0);
    std::string folder = mDir / "locked";
    ASSERT_EQ(mkdir(folder.c_str(), 0555), 0);
    std::string source = mOther / "download.jpg";
    WriteFile(source, "new picture");
    ASSERT_EQ(chmod(source.c_str(), 0666), 0);
    std::optional<ChildOutcome> child =
        RunWhereFolderIsReadOnly(folder, [&] { return MoveReplacing(source, folder + "/picture.jpg") ? 1 : 0; });
    if (!child)
        GTEST_SKIP() << "cannot run as a user for whom the folder is read-only";
    EXPECT_EQ(child->exitCode, 0);
    EXPECT_TRUE(FolderEntries(folder).empty());
    EXPECT_EQ(ReadFile(source), "new picture");
}

TEST_F(AcrossFileSystems, AFolderIsNotCopied) {
    ASSERT_EQ(mkdir((mOther / "folder").c_str(), 0700), 0);
    std::string error;
    EXPECT_FALSE(MoveReplacing(mOther / "folder", mDir / "folder", &error));
    EXPECT_TRUE(FolderEntries(mDir.path()).empty());
    EXPECT_EQ(FolderEntries(mOther.path()), std::set<std::string>{"folder"});
}

TEST_F(FileUtils, SyncFileAndFolder) {
    std::string path = mDir / "picture.jpg";
    WriteFile(path, "x");
    std::string error;
    EXPECT_TRUE(SyncFileAndFolder(path, &error)) << error;
    EXPECT_FALSE(SyncFileAndFolder(mDir / "missing.jpg", &error));
    EXPECT_NE(error.find("missing.jpg"), std::string::npos) << error;
}

} // namespace
