#include "PrivateFolder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace shutter_agent {

bool ClaimPrivateFolder(const std::string& path, std::string& why) {
    // mkdir never follows a symbolic link in the last component and fails when anything stands there, so a
    // folder it makes is this user's, with no access for anyone else (the umask can only take bits away).
    const bool made = mkdir(path.c_str(), 0700) == 0;
    if (!made && errno != EEXIST) {
        why = std::string("it cannot be made (") + std::strerror(errno) + ")";
        return false;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int openError = errno;
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            why = "it is a symbolic link";
        else if (openError == ENOTDIR)
            why = "it is not a folder";
        else
            why = std::string("it cannot be opened (") + std::strerror(openError) + ")";
        return false;
    }
    struct stat st;
    bool statted = fstat(fd, &st) == 0;
    int statError = errno;
    // A folder made just now under a umask that took the owner's own bits away gets them back.
    if (statted && made && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 0777) != 0700 &&
        fchmod(fd, 0700) == 0) {
        statted = fstat(fd, &st) == 0;
        statError = errno;
    }
    close(fd);
    if (!statted) {
        why = std::string("it cannot be examined (") + std::strerror(statError) + ")";
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        why = "it is not a folder";
        return false;
    }
    if (st.st_uid != geteuid()) {
        why = "it belongs to user " + std::to_string(st.st_uid) + ", not to user " + std::to_string(geteuid());
        return false;
    }
    // The permission bits only: a set-group-ID bit inherited from the temporary folder gives no one access.
    if ((st.st_mode & 0777) != 0700) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 0777));
        why = std::string("its mode is ") + mode + ", not 0700";
        return false;
    }
    return true;
}

} // namespace shutter_agent
