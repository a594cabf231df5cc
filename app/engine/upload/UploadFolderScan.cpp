// The listing of the upload folder: see UploadFolderScan.h.

#include "upload/UploadFolderScan.h"

#include "upload/PressFiles.h"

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

// A file the queue uploads: a regular file of one name only.
bool IsUploadable(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_nlink == 1;
}

bool Stopped(const std::atomic<bool>* stop) {
    return stop && stop->load(std::memory_order_relaxed);
}

enum class Walk { Listed, Unlisted, Ended };

// The one walk through the upload folder that both the queue's scan and the dashboard's tally take: the names whose
// first character is neither "." nor "-", as one listing, then each entry's own attributes (never what a symbolic
// link points at), handed to `visit(name, st)` in listing order; `st` is null when they could not be read (errno
// says why). `visit` returns false to end the walk there. Unlisted: the folder could not be listed, or its listing
// broke off midway, and nothing was visited. Ended: `visit` or `stop` ended the walk early.
template <typename Visit> Walk WalkUploadFolder(const QString& folder, const std::atomic<bool>* stop, Visit visit) {
    const QByteArray folderBytes = QFile::encodeName(folder);
    DIR* dir = opendir(folderBytes.constData());
    if (!dir)
        return Walk::Unlisted;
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
        return Walk::Unlisted;
    }

    Walk walk = Walk::Listed;
    for (const QByteArray& name : names) {
        if (Stopped(stop)) {
            walk = Walk::Ended;
            break;
        }
        struct stat st {};
        const bool read = fstatat(dirfd(dir), name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (!visit(name, read ? &st : nullptr)) {
            walk = Walk::Ended;
            break;
        }
    }
    closedir(dir);
    return walk;
}

} // namespace

QString UploadFolderProblem(const QString& saveFolder, const QString& uploadFolder) {
    struct stat upload {};
    if (lstat(QFile::encodeName(uploadFolder).constData(), &upload) != 0)
        return {};
    if (S_ISLNK(upload.st_mode))
        return QStringLiteral("is a symbolic link");
    if (!S_ISDIR(upload.st_mode))
        return QStringLiteral("is not a directory");
    struct stat save {};
    // A save folder that cannot be looked at fails on its own, where it is used.
    if (stat(QFile::encodeName(saveFolder).constData(), &save) != 0)
        return {};
    if (upload.st_dev == save.st_dev && upload.st_ino == save.st_ino)
        return QStringLiteral("is the save folder itself");
    if (upload.st_dev != save.st_dev)
        return QStringLiteral("is on another file system than the save folder");
    return {};
}

bool ScanUploadFolder(const QString& folder, std::vector<MyFileInfo>& entries, const std::atomic<bool>* stop,
                      std::vector<SkippedLink>* links) {
    entries.clear();
    if (links)
        links->clear();
    std::vector<MyFileInfo> found;
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    const Walk walk = WalkUploadFolder(folder, stop, [&](const QByteArray& name, const struct stat* st) {
        if (!st)
            return false;
        if (IsUploadable(*st))
            found.emplace_back(prefix + QFile::decodeName(name), ModificationDate(*st));
        else if (links && S_ISLNK(st->st_mode))
            links->push_back({prefix + QFile::decodeName(name), QStringLiteral("is a symbolic link")});
        else if (links && S_ISREG(st->st_mode))
            links->push_back({prefix + QFile::decodeName(name), QStringLiteral("has other names (a hard link)")});
        return true;
    });
    if (walk == Walk::Unlisted)
        return false;
    entries = std::move(found);
    // Oldest first, ties by path; stored the other way round so that taking the next entry is cheap.
    std::sort(entries.rbegin(), entries.rend());
    KeepPressesTogether(entries);
    return walk == Walk::Listed;
}

bool TallyUploadFolder(const QString& folder, UploadFolderTally& tally, const std::atomic<bool>* stop) {
    tally = {};
    UploadFolderTally counted;
    const Walk walk = WalkUploadFolder(folder, stop, [&](const QByteArray&, const struct stat* st) {
        // A file gone since the listing (sent and deleted meanwhile) no longer waits.
        if (st && IsUploadable(*st)) {
            ++counted.files;
            counted.bytes += st->st_size;
        }
        return true;
    });
    if (walk == Walk::Unlisted)
        return false;
    tally = counted;
    return walk == Walk::Listed;
}

} // namespace zembrak
