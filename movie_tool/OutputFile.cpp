#include "OutputFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace movie_maker {

namespace {

std::string errnoText() {
    return std::strerror(errno);
}

mode_t fileMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

} // namespace

OutputFile::~OutputFile() {
    discard();
}

bool OutputFile::create(const std::string& path, bool overwrite, std::string& error) {
    mPath = path;
    mOverwrite = overwrite;
    const size_t slash = path.rfind('/');
    mFolder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        error = "The movie's name " + path + " is not a file name";
        return false;
    }
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            error = "The movie's name " + path + " is a folder";
            return false;
        }
        if (!overwrite) {
            error = "The movie " + path + " already exists (--overwrite replaces it)";
            return false;
        }
    }
    mFolderFd = open(mFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (mFolderFd < 0) {
        error = "Cannot write the movie in " + mFolder + ": " + errnoText();
        return false;
    }
    mFd = openat(mFolderFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, fileMode());
    if (mFd >= 0)
        return true;
    if (errno == EACCES || errno == EROFS || errno == ENOSPC || errno == EDQUOT) {
        error = "Cannot write the movie in " + mFolder + ": " + errnoText();
        return false;
    }
    // No unnamed temporaries on this file system: a hidden one.
    std::string hidden = mFolder + "/." + name + ".XXXXXX.part";
    mFd = mkostemps(hidden.data(), 5, O_CLOEXEC);
    if (mFd < 0) {
        error = "Cannot write the movie in " + mFolder + ": " + errnoText();
        return false;
    }
    mHidden = hidden;
    fchmod(mFd, fileMode());
    return true;
}

bool OutputFile::commit(std::string& error) {
    auto fail = [&](const std::string& what) {
        error = "Cannot " + what + " " + mPath + ": " + errnoText();
        return false;
    };
    if (fsync(mFd) != 0)
        return fail("flush the movie");
    if (mHidden.empty()) {
        const std::string self = "/proc/self/fd/" + std::to_string(mFd);
        if (mOverwrite) {
            // link() never replaces a file: give the file a hidden name, then rename it over the old one.
            for (int attempt = 0; attempt < 100 && mHidden.empty(); ++attempt) {
                char suffix[32];
                std::snprintf(suffix, sizeof suffix, ".%d-%d.part", int(getpid()), attempt);
                const size_t slash = mPath.rfind('/');
                const std::string name = slash == std::string::npos ? mPath : mPath.substr(slash + 1);
                const std::string candidate = mFolder + "/." + name + suffix;
                if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0)
                    mHidden = candidate;
                else if (errno != EEXIST)
                    return fail("write the movie");
            }
            if (mHidden.empty())
                return fail("write the movie");
        } else if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, mPath.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            return fail("write the movie");
        }
    }
    if (!mHidden.empty()) {
        if (mOverwrite) {
            if (rename(mHidden.c_str(), mPath.c_str()) != 0)
                return fail("write the movie");
        } else {
            if (link(mHidden.c_str(), mPath.c_str()) != 0)
                return fail("write the movie");
            unlink(mHidden.c_str());
        }
        mHidden.clear();
    }
    fsync(mFolderFd);
    close(mFd);
    mFd = -1;
    close(mFolderFd);
    mFolderFd = -1;
    return true;
}

void OutputFile::discard() {
    if (!mHidden.empty()) {
        unlink(mHidden.c_str());
        mHidden.clear();
    }
    if (mFd >= 0) {
        close(mFd);
        mFd = -1;
    }
    if (mFolderFd >= 0) {
        close(mFolderFd);
        mFolderFd = -1;
    }
}

} // namespace movie_maker
