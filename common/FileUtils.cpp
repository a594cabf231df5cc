#include "FileUtils.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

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

// Creates a new, empty file beside `finalPath`, named so that it is hidden and never mistaken for the final
// file, with the usual permissions (0666 less the umask). Returns the descriptor, or -1 with errno set.
int CreateTemporaryBeside(const std::string& finalPath, std::string& outTempPath) {
    static std::atomic<unsigned> counter{0};
    std::string folder = FolderOf(finalPath);
    std::string name = NameOf(finalPath);
    // Keep the temporary name within NAME_MAX even for a long final name.
    if (name.size() > 200)
        name.resize(200);
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned random = 0;
        if (getrandom(&random, sizeof random, GRND_NONBLOCK) != sizeof random)
            random = static_cast<unsigned>(getpid()) * 2654435761u;
        random ^= counter.fetch_add(1) * 40503u;
        char suffix[32];
        snprintf(suffix, sizeof suffix, ".%08x.tmp", random);
        std::string candidate = folder + "/." + name + suffix;
        int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            outTempPath = std::move(candidate);
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

bool WriteAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t w = write(fd, p, size);
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0)
            return false;
        if (w == 0) {
            errno = EIO;
            return false;
        }
        p += w;
        size -= static_cast<size_t>(w);
    }
    return true;
}

// fsync of a folder: some file systems refuse it for folders (EINVAL), which then have nothing to flush.
bool SyncFolder(const std::string& folder, std::string* error) {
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

// Flushes and closes `fd` of the temporary file, then renames it to `finalPath` and flushes the folder. On
// any failure the temporary file is removed and nothing has changed under the final name.
bool CommitTemporary(int fd, const std::string& tempPath, const std::string& finalPath, std::string* error) {
    if (fsync(fd) != 0) {
        SetError(error, "Cannot flush", tempPath, errno);
        CloseKeepingErrno(fd);
        unlink(tempPath.c_str());
        return false;
    }
    if (close(fd) != 0) {
        SetError(error, "Cannot write", tempPath, errno);
        unlink(tempPath.c_str());
        return false;
    }
    if (rename(tempPath.c_str(), finalPath.c_str()) != 0) {
        SetError(error, "Cannot rename to", finalPath, errno);
        unlink(tempPath.c_str());
        return false;
    }
    return SyncFolder(FolderOf(finalPath), error);
}

bool CopyAcross(const std::string& source, const std::string& destination, std::string* error) {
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
    std::string tempPath;
    int out = CreateTemporaryBeside(destination, tempPath);
    if (out < 0) {
        SetError(error, "Cannot create a file beside", destination, errno);
        close(in);
        return false;
    }
    bool ok = true;
    char buffer[1 << 16];
    for (;;) {
        ssize_t r = read(in, buffer, sizeof buffer);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            SetError(error, "Cannot read", source, errno);
            ok = false;
            break;
        }
        if (r == 0)
            break;
        if (!WriteAll(out, buffer, static_cast<size_t>(r))) {
            SetError(error, "Cannot write", tempPath, errno);
            ok = false;
            break;
        }
    }
    close(in);
    if (ok)
        fchmod(out, st.st_mode & 07777);
    if (!ok) {
        close(out);
        unlink(tempPath.c_str());
        return false;
    }
    return CommitTemporary(out, tempPath, destination, error);
}

} // namespace

std::string TemporaryFolder() {
    const char* tmp = getenv("TMPDIR");
    std::string folder = (tmp && *tmp) ? tmp : "/tmp";
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

bool WriteFileAtomically(const std::string& path, const void* data, size_t size, std::string* error) {
    if (path.empty()) {
        SetError(error, "Cannot write", path, ENOENT);
        return false;
    }
    std::string tempPath;
    int fd = CreateTemporaryBeside(path, tempPath);
    if (fd < 0) {
        SetError(error, "Cannot create a file beside", path, errno);
        return false;
    }
    if (!WriteAll(fd, data, size)) {
        SetError(error, "Cannot write", tempPath, errno);
        close(fd);
        unlink(tempPath.c_str());
        return false;
    }
    return CommitTemporary(fd, tempPath, path, error);
}

bool MoveReplacing(const std::string& source, const std::string& destination, std::string* error) {
    if (source.empty() || destination.empty()) {
        SetError(error, "Cannot move", source, ENOENT);
        return false;
    }
    if (rename(source.c_str(), destination.c_str()) == 0)
        return SyncFileAndFolder(destination, error);
    if (errno != EXDEV) {
        SetError(error, "Cannot move " + source + " to", destination, errno);
        return false;
    }
    if (!CopyAcross(source, destination, error))
        return false;
    // The complete copy stands under the destination name; only now may the source go. Should that fail,
    // the move is reported as failed although the destination is complete, so that no caller deletes
    // anything further on the strength of it.
    if (unlink(source.c_str()) != 0) {
        SetError(error, "Cannot remove", source, errno);
        return false;
    }
    SyncFolder(FolderOf(source), nullptr);
    return true;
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
    return SyncFolder(FolderOf(path), error);
}
