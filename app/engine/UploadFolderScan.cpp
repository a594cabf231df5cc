// The listing of the upload folder: see UploadFolderScan.h.

#include "UploadFolderScan.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace zembrak {

namespace {

QDateTime ModificationDate(const struct stat& st) {
    const qint64 msecs = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
}

bool Stopped(const std::atomic<bool>* stop) {
    return stop && stop->load(std::memory_order_relaxed);
}

} // namespace

bool ScanUploadFolder(const QString& folder, std::vector<MyFileInfo>& entries, const std::atomic<bool>* stop) {
    entries.clear();
    const QByteArray folderBytes = QFile::encodeName(folder);
    DIR* dir = opendir(folderBytes.constData());
    if (!dir)
        return false;
    // The names first, as one listing; a listing that breaks off midway counts as failed.
    std::vector<QByteArray> names;
    bool listed = true;
    for (;;) {
        if (Stopped(stop)) {
            listed = false;
            break;
        }
        errno = 0;
        const dirent* entry = readdir(dir);
        if (!entry) {
            listed = errno == 0;
            break;
        }
        const char first = entry->d_name[0];
        if (first == '.' || first == '-')
            continue;
        names.emplace_back(entry->d_name);
    }
    if (!listed) {
        closedir(dir);
        return false;
    }

    bool complete = true;
    entries.reserve(names.size());
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    for (const QByteArray& name : names) {
        struct stat st {};
        // The entry itself, not what a symbolic link points at.
        if (Stopped(stop) || fstatat(dirfd(dir), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            complete = false;
            break;
        }
        if (!S_ISREG(st.st_mode))
            continue;
        entries.emplace_back(prefix + QFile::decodeName(name), ModificationDate(st));
    }
    closedir(dir);

    // Oldest first, ties by path; stored the other way round so that taking the next entry is cheap.
    std::sort(entries.rbegin(), entries.rend());
    return complete;
}

} // namespace zembrak
