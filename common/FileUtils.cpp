#include "FileUtils.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace zembrak {

namespace {

void SetError(std::string* error, const std::string& what, const std::string& path, int code) {
    if (error)
        *error = what + " " + path + ": " + std::generic_category().message(code);
}

std::string FolderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int CloseKeepingErrno(int fd) {
    int saved = errno;
    int rc = close(fd);
    errno = saved;
    return rc;
}

// Hidden temporary names this process is writing, for the SIGTERM/SIGINT handler to remove. A fixed table of
// fixed buffers, so that the handler touches nothing but plain memory and unlink(2).
constexpr int kPendingSlots = 32;
char gPendingNames[kPendingSlots][PATH_MAX];
std::atomic<bool> gPendingUsed[kPendingSlots];
bool gPendingIsFolder[kPendingSlots];

int RegisterPendingName(const std::string& path, bool folder = false) {
    if (path.size() >= PATH_MAX)
        return -1;
    for (int i = 0; i < kPendingSlots; ++i) {
        bool expected = false;
        if (gPendingUsed[i].load() || !gPendingUsed[i].compare_exchange_strong(expected, true))
            continue;
        std::memcpy(gPendingNames[i], path.c_str(), path.size() + 1);
        gPendingIsFolder[i] = folder;
        return i;
    }
    return -1;
}

void UnregisterPendingName(int slot) {
    if (slot >= 0)
        gPendingUsed[slot].store(false);
}

void RemovePendingOnSignal(int sig) {
    for (int i = 0; i < kPendingSlots; ++i)
        if (gPendingUsed[i].load() && !gPendingIsFolder[i])
            unlink(gPendingNames[i]);
    for (int i = 0; i < kPendingSlots; ++i)
        if (gPendingUsed[i].load() && gPendingIsFolder[i])
            rmdir(gPendingNames[i]);
    signal(sig, SIG_DFL);
    raise(sig);
}

// A hidden name beside `finalPath` that is never mistaken for the final file: ".<name>.<8 hex digits>.tmp".
std::string TemporaryNameBeside(const std::string& finalPath) {
    static std::atomic<unsigned> counter{0};
    std::string name = NameOf(finalPath);
    // Keep the temporary name within NAME_MAX even for a long final name.
    if (name.size() > 200)
        name.resize(200);
    unsigned random = 0;
    if (getrandom(&random, sizeof random, GRND_NONBLOCK) != sizeof random)
        random = static_cast<unsigned>(getpid()) * 2654435761u;
    random ^= counter.fetch_add(1) * 40503u;
    char suffix[32];
    snprintf(suffix, sizeof suffix, ".%08x.tmp", random);
    return FolderOf(finalPath) + "/." + name + suffix;
}

bool IsTemporaryName(const std::string& name) {
    // ".<name>.<8 hex digits>.tmp"
    if (name.size() < 15 || name[0] != '.' || name.compare(name.size() - 4, 4, ".tmp") != 0)
        return false;
    const size_t dot = name.size() - 13;
    if (name[dot] != '.')
        return false;
    for (size_t i = dot + 1; i < dot + 9; ++i)
        if (!isxdigit(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

// Creates a new, empty file under a hidden temporary name beside `finalPath`, with the usual permissions
// (0666 less the umask), locked for as long as it is open so that a sweep can tell its owner is alive.
// Returns the descriptor, or -1 with errno set.
int CreateTemporaryBeside(const std::string& finalPath, std::string& outTempPath) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = TemporaryNameBeside(finalPath);
        int fd = open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            flock(fd, LOCK_EX | LOCK_NB);
            outTempPath = std::move(candidate);
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

// fsync of a folder: some file systems refuse it for folders (EINVAL), which then have nothing to flush.
bool FlushFolder(const std::string& folder, std::string* error) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        SetError(error, "Cannot open folder", folder, errno);
        return false;
    }
    if (fsync(fd) != 0 && errno != EINVAL) {
        SetError(error, "Cannot flush folder", folder, errno);
        CloseKeepingErrno(fd);
        return false;
    }
    close(fd);
    return true;
}

// rename(2) that fails with EEXIST where something stands under the new name.
int RenameWithoutReplacing(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    // A file system without that flag: a hard link fails as well where the name is taken.
    if (link(from.c_str(), to.c_str()) == 0) {
        unlink(from.c_str());
        return 0;
    }
    return -1;
}

bool CopyAcross(const std::string& source, const std::string& destination, std::string* error, bool replace) {
    int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        SetError(error, "Cannot open", source, errno);
        return false;
    }
    struct stat st {};
    if (fstat(in, &st) != 0) {
        SetError(error, "Cannot read", source, errno);
        close(in);
        return false;
    }
    // Only a regular file is copied; a folder moves within its own file system only.
    if (!S_ISREG(st.st_mode)) {
        SetError(error, "Cannot move across file systems", source, EXDEV);
        close(in);
        return false;
    }
    PendingFile out;
    if (!out.create(destination, error)) {
        close(in);
        return false;
    }
    char buffer[1 << 16];
    for (;;) {
        ssize_t r = read(in, buffer, sizeof buffer);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            SetError(error, "Cannot read", source, errno);
            close(in);
            return false;
        }
        if (r == 0)
            break;
        if (!WriteAll(out.fd(), buffer, static_cast<size_t>(r))) {
            SetError(error, "Cannot write beside", destination, errno);
            close(in);
            return false;
        }
    }
    close(in);
    fchmod(out.fd(), st.st_mode & 07777);
    return out.commit(error, replace);
}

} // namespace

bool WriteAll(int fd, const void* data, size_t size, std::string* error) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t w = write(fd, p, size);
        if (w < 0 && errno == EINTR)
            continue;
        if (w == 0)
            errno = EIO;
        if (w <= 0) {
            if (error)
                *error = std::generic_category().message(errno);
            return false;
        }
        p += w;
        size -= static_cast<size_t>(w);
    }
    return true;
}

std::string TemporaryFolder() {
    const char* tmp = getenv("TMPDIR");
    std::string folder = (tmp && *tmp) ? tmp : "/tmp";
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

bool WriteFileAtomically(const std::string& path, const void* data, size_t size, std::string* error, Flush flush) {
    if (path.empty()) {
        SetError(error, "Cannot write", path, ENOENT);
        return false;
    }
    PendingFile file;
    if (!file.create(path, error))
        return false;
    if (!WriteAll(file.fd(), data, size)) {
        SetError(error, "Cannot write beside", path, errno);
        return false;
    }
    return file.commit(error, true, flush);
}

void InstallPendingFileCleanup() {
    struct sigaction action {};
    action.sa_handler = RemovePendingOnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

void SweepStaleTemporaries(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return;
    const std::time_t now = std::time(nullptr);
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (!IsTemporaryName(name))
            continue;
        const std::string path = folder + "/" + name;
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue;
        struct stat st {};
        // Its owner holds a lock on it while it lives; a minute's grace covers the moment between its creation
        // and that lock.
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_mtime + 60 < now && flock(fd, LOCK_EX | LOCK_NB) == 0)
            unlink(path.c_str());
        close(fd);
    }
    closedir(dir);
}

PrivateTemporaryFolder::PrivateTemporaryFolder(const std::string& prefix) {
    const std::string parent = TemporaryFolder();
    // Folders of earlier runs that were killed: their owner held a lock on them while it lived.
    if (DIR* dir = opendir(parent.c_str())) {
        const std::time_t now = std::time(nullptr);
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() != prefix.size() + 7 || name.compare(0, prefix.size() + 1, prefix + "-") != 0)
                continue;
            const std::string path = parent + "/" + name;
            int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0)
                continue;
            struct stat st {};
            if (fstat(fd, &st) == 0 && st.st_uid == geteuid() && st.st_mtime + 60 < now &&
                flock(fd, LOCK_EX | LOCK_NB) == 0) {
                if (DIR* stale = opendir(path.c_str())) {
                    while (dirent* file = readdir(stale))
                        if (std::strcmp(file->d_name, ".") != 0 && std::strcmp(file->d_name, "..") != 0)
                            unlink((path + "/" + file->d_name).c_str());
                    closedir(stale);
                }
                rmdir(path.c_str());
            }
            close(fd);
        }
        closedir(dir);
    }
    std::string pattern = parent + "/" + prefix + "-XXXXXX";
    if (!mkdtemp(pattern.data()))
        return;
    mPath = pattern;
    mLockFd = open(mPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (mLockFd >= 0)
        flock(mLockFd, LOCK_EX | LOCK_NB);
    mSlots.push_back(RegisterPendingName(mPath, true));
}

PrivateTemporaryFolder::~PrivateTemporaryFolder() {
    for (const auto& file : mFiles)
        unlink(file.c_str());
    if (!mPath.empty())
        rmdir(mPath.c_str());
    if (mLockFd >= 0)
        close(mLockFd);
    for (int slot : mSlots)
        UnregisterPendingName(slot);
}

std::string PrivateTemporaryFolder::file(const std::string& name) {
    if (mPath.empty())
        return {};
    std::string path = mPath + "/" + name;
    // A name asked for again (a file written anew under the same name) is noted once: the signal's list of names
    // to remove has few places, and the folder may live as long as the app.
    if (std::find(mFiles.begin(), mFiles.end(), path) == mFiles.end()) {
        mFiles.push_back(path);
        mSlots.push_back(RegisterPendingName(path));
    }
    return path;
}

PendingFile::~PendingFile() {
    discard();
}

bool PendingFile::create(const std::string& finalPath, std::string* error) {
    discard();
    mFinal = finalPath;
    const std::string folder = FolderOf(finalPath);
    static const bool procFds = access("/proc/self/fd", X_OK) == 0;
    if (procFds) {
        mFd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        if (mFd >= 0)
            return true;
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            SetError(error, "Cannot create a file beside", finalPath, errno);
            return false;
        }
    }
    // This file system has no unnamed files: a hidden name, which the next writer in this folder sweeps once
    // its owner is gone.
    SweepStaleTemporaries(folder);
    mFd = CreateTemporaryBeside(finalPath, mTemp);
    if (mFd < 0) {
        SetError(error, "Cannot create a file beside", finalPath, errno);
        return false;
    }
    mCleanupSlot = RegisterPendingName(mTemp);
    return true;
}

std::string PendingFile::readablePath() const {
    if (mFd < 0)
        return {};
    return mTemp.empty() ? "/proc/self/fd/" + std::to_string(mFd) : mTemp;
}

void PendingFile::discard() {
    if (mFd >= 0)
        close(mFd);
    mFd = -1;
    if (!mTemp.empty())
        unlink(mTemp.c_str());
    mTemp.clear();
    UnregisterPendingName(mCleanupSlot);
    mCleanupSlot = -1;
}

void PendingFile::startFlush() {
    if (mFd >= 0)
        sync_file_range(mFd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

bool PendingFile::commit(std::string* error, bool replace, Flush flush) {
    if (mFd < 0) {
        SetError(error, "Cannot write", mFinal, EBADF);
        return false;
    }
    if (flush != Flush::None && fsync(mFd) != 0) {
        SetError(error, "Cannot flush the file for", mFinal, errno);
        discard();
        return false;
    }
    if (mTemp.empty()) {
        // Unnamed: link it in under its final name; where a file stands there already, under a hidden name
        // first, then renamed over it, so the replacement is atomic.
        const std::string self = "/proc/self/fd/" + std::to_string(mFd);
        if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, mFinal.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            if (errno != EEXIST || !replace) {
                SetError(error, "Cannot link", mFinal, errno);
                discard();
                return false;
            }
            for (int attempt = 0; attempt < 100 && mTemp.empty(); ++attempt) {
                std::string candidate = TemporaryNameBeside(mFinal);
                if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                    mTemp = std::move(candidate);
                    mCleanupSlot = RegisterPendingName(mTemp);
                } else if (errno != EEXIST) {
                    break;
                }
            }
            if (mTemp.empty()) {
                SetError(error, "Cannot link a file beside", mFinal, errno);
                discard();
                return false;
            }
        } else {
            close(mFd);
            mFd = -1;
            return flush == Flush::All ? FlushFolder(FolderOf(mFinal), error) : true;
        }
    }
    if (close(mFd) != 0) {
        mFd = -1;
        SetError(error, "Cannot write", mTemp, errno);
        discard();
        return false;
    }
    mFd = -1;
    if ((replace ? rename(mTemp.c_str(), mFinal.c_str()) : RenameWithoutReplacing(mTemp, mFinal)) != 0) {
        SetError(error, "Cannot rename to", mFinal, errno);
        discard();
        return false;
    }
    mTemp.clear();
    UnregisterPendingName(mCleanupSlot);
    mCleanupSlot = -1;
    return flush == Flush::All ? FlushFolder(FolderOf(mFinal), error) : true;
}

namespace {

bool Move(const std::string& source, const std::string& destination, std::string* error, bool replace) {
    if (source.empty() || destination.empty()) {
        SetError(error, "Cannot move", source, ENOENT);
        return false;
    }
    if ((replace ? rename(source.c_str(), destination.c_str()) : RenameWithoutReplacing(source, destination)) == 0)
        return SyncFileAndFolder(destination, error);
    if (errno != EXDEV) {
        SetError(error, "Cannot move " + source + " to", destination, errno);
        return false;
    }
    if (!CopyAcross(source, destination, error, replace))
        return false;
    // The complete copy stands under the destination name; only now may the source go. Should that fail,
    // the move is reported as failed although the destination is complete, so that no caller deletes
    // anything further on the strength of it.
    if (unlink(source.c_str()) != 0) {
        SetError(error, "Cannot remove", source, errno);
        return false;
    }
    FlushFolder(FolderOf(source), nullptr);
    return true;
}

} // namespace

bool MoveReplacing(const std::string& source, const std::string& destination, std::string* error) {
    return Move(source, destination, error, true);
}

bool MoveWithoutReplacing(const std::string& source, const std::string& destination, std::string* error) {
    return Move(source, destination, error, false);
}

bool SyncFileAndFolder(const std::string& path, std::string* error) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == EACCES) // a file its owner may write but not read can still be flushed
        fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        SetError(error, "Cannot open", path, errno);
        return false;
    }
    if (fsync(fd) != 0 && errno != EINVAL) {
        SetError(error, "Cannot flush", path, errno);
        CloseKeepingErrno(fd);
        return false;
    }
    close(fd);
    return FlushFolder(FolderOf(path), error);
}

bool SyncFolder(const std::string& folder, std::string* error) {
    return FlushFolder(folder, error);
}

} // namespace zembrak
