#include "common/FileUtils.h"
#include "ChildRun.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <set>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

using testsupport::FileExists;
using testsupport::FolderEntries;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;
using namespace zembrak;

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

// A write that runs out of room part-way goes on until the system refuses, and says why in errno's words.
TEST_F(FileUtils, WriteAllThatRunsOutOfRoomSaysWhy) {
    const std::string path = mDir / "part";
    const std::string big(64 * 1024, 'p');
    ChildOutcome child = RunInChild([&] {
        return WithFileSizeLimit(4096, [&] {
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            std::string error;
            const bool ok = WriteAll(fd, big.data(), big.size(), &error);
            const int code = errno;
            close(fd);
            return ok || code != EFBIG || error != std::strerror(EFBIG);
        });
    });
    ASSERT_NE(child.exitCode, 77);
    EXPECT_EQ(child.exitCode, 0);
    EXPECT_EQ(ReadFile(path), big.substr(0, 4096));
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

namespace {

// Sets the modification time of `path` an hour back: long abandoned, as far as a sweep can tell.
void Age(const std::string& path) {
    struct timespec times[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

TEST_F(FileUtils, SweepRemovesOnlyAbandonedTemporaryFiles) {
    const std::string abandoned = mDir / ".picture.jpg.0123abcd.tmp";
    const std::string fresh = mDir / ".thum.jpg.89abcdef.tmp";
    const std::string held = mDir / ".other.jpg.00000000.tmp";
    const std::string userFile = mDir / ".notes.tmp";
    for (const auto& path : {abandoned, fresh, held, userFile})
        WriteFile(path, "x");
    for (const auto& path : {abandoned, held, userFile})
        Age(path);
    // A writer that is still at work holds a lock on its file.
    const int owner = open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(owner, LOCK_EX), 0);
    SweepStaleTemporaries(mDir.path());
    close(owner);
    EXPECT_EQ(FolderEntries(mDir.path()),
              (std::set<std::string>{".thum.jpg.89abcdef.tmp", ".other.jpg.00000000.tmp", ".notes.tmp"}));
}

TEST_F(FileUtils, PendingFileHasNoNameUntilCommitted) {
    const std::string path = mDir / "picture.jpg";
    PendingFile file;
    ASSERT_TRUE(file.create(path));
    ASSERT_EQ(write(file.fd(), "picture", 7), 7);
    EXPECT_EQ(ReadFile(file.readablePath()), "picture") << "readable while pending";
    std::set<std::string> pending = FolderEntries(mDir.path());
    if (!pending.empty())
        GTEST_SKIP() << "this file system has no unnamed files; pending files are hidden names here";
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(FolderEntries(mDir.path()), std::set<std::string>{"picture.jpg"});
    EXPECT_EQ(ReadFile(path), "picture");

    // Replacing a file: atomic, and nothing else is left.
    PendingFile second;
    ASSERT_TRUE(second.create(path));
    ASSERT_EQ(write(second.fd(), "newer", 5), 5);
    EXPECT_EQ(ReadFile(path), "picture");
    ASSERT_TRUE(second.commit());
    EXPECT_EQ(ReadFile(path), "newer");
    EXPECT_EQ(FolderEntries(mDir.path()), std::set<std::string>{"picture.jpg"});

    // Not committed: gone without a trace.
    {
        PendingFile dropped;
        ASSERT_TRUE(dropped.create(mDir / "dropped.jpg"));
        ASSERT_EQ(write(dropped.fd(), "x", 1), 1);
    }
    EXPECT_EQ(FolderEntries(mDir.path()), std::set<std::string>{"picture.jpg"});
}

TEST_F(FileUtils, SigtermRemovesThePrivateTemporaryFolder) {
    const std::string tmp = mDir / "tmp";
    mkdir(tmp.c_str(), 0700);
    ChildOutcome child = RunInChild([&] {
        setenv("TMPDIR", tmp.c_str(), 1);
        InstallPendingFileCleanup();
        PrivateTemporaryFolder folder("zembrak-test");
        WriteFile(folder.file("thum.jpg"), "thumbnail being made");
        if (FolderEntries(tmp).size() != 1)
            return 1;
        raise(SIGTERM);
        return 2;
    });
    EXPECT_EQ(child.exitCode, -1) << "ended by the signal";
    EXPECT_TRUE(FolderEntries(tmp).empty());
}

// A file written anew under one name for every picture (the rig status's latest thumbnail) is one name to remove:
// another file asked for later is removed by the signal too, and so is the folder.
TEST_F(FileUtils, SigtermRemovesAFileAskedForManyTimesAndTheOnesAfterIt) {
    const std::string tmp = mDir / "tmp";
    mkdir(tmp.c_str(), 0700);
    ChildOutcome child = RunInChild([&] {
        setenv("TMPDIR", tmp.c_str(), 1);
        InstallPendingFileCleanup();
        PrivateTemporaryFolder folder("zembrak-test");
        for (int picture = 0; picture < 100; ++picture)
            WriteFile(folder.file("latest.jpg"), "thumbnail " + std::to_string(picture));
        WriteFile(folder.file("status.json"), "{}");
        raise(SIGTERM);
        return 2;
    });
    EXPECT_EQ(child.exitCode, -1) << "ended by the signal";
    EXPECT_TRUE(FolderEntries(tmp).empty());
}

TEST_F(AcrossFileSystems, AMoveKilledMidwayLeavesNoPartialFile) {
    std::string content(24 * 1024 * 1024, 'k');
    const std::string source = mOther / "download.jpg";
    WriteFile(source, content);
    const std::string destination = mDir / "picture.jpg";
    const int probe = open(mDir.path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    const bool unnamedFiles = probe >= 0;
    if (probe >= 0)
        close(probe);
    for (int round = 0; round < 3; ++round) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(ready[0]);
            if (write(ready[1], "1", 1) != 1)
                _exit(1);
            _exit(MoveReplacing(source, destination) ? 0 : 1);
        }
        close(ready[1]);
        char byte;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        // Whatever the moment of the kill: the complete picture under its name, or nothing. Where the file system
        // has unnamed files there is never anything else; elsewhere a later writer sweeps what a killed one left
        // under a hidden name.
        if (!unnamedFiles) {
            for (const auto& name : FolderEntries(mDir.path()))
                Age(mDir / name);
            SweepStaleTemporaries(mDir.path());
        }
        for (const auto& name : FolderEntries(mDir.path())) {
            EXPECT_EQ(name, "picture.jpg");
            EXPECT_EQ(ReadFile(destination).size(), content.size());
        }
        if (!FileExists(source))
            WriteFile(source, content);
        unlink(destination.c_str());
    }
}

} // namespace

namespace {

TEST_F(AcrossFileSystems, MoveWithoutReplacingLeavesATakenNameAlone) {
    for (const std::string& from : {mDir / "within.jpg", mOther / "across.jpg"}) {
        SCOPED_TRACE(from);
        WriteFile(from, "new picture");
        const std::string destination = mDir / "picture.jpg";
        WriteFile(destination, "the picture that was there");
        std::string error;
        EXPECT_FALSE(MoveWithoutReplacing(from, destination, &error));
        EXPECT_NE(error.find("File exists"), std::string::npos) << error;
        EXPECT_EQ(ReadFile(destination), "the picture that was there");
        EXPECT_EQ(ReadFile(from), "new picture");
        unlink(destination.c_str());
        ASSERT_TRUE(MoveWithoutReplacing(from, destination, &error)) << error;
        EXPECT_EQ(ReadFile(destination), "new picture");
        EXPECT_FALSE(FileExists(from));
        unlink(destination.c_str());
    }
    EXPECT_TRUE(FolderEntries(mDir.path()).empty());
}

} // namespace
