#include "capture/UniqueFileNames.h"

#include "common/FileUtils.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace zembrak {

namespace {

// Far more pictures than a camera's clock can repeat within one second's name.
constexpr int kMaxCounter = 100000;

QString NameOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

QString FolderOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash + 1);
}

// 0 when nothing stands under `path`, EEXIST when something does, else the error that kept it from being looked
// up.
int LookUp(const QString& path) {
    struct stat st {};
    const QByteArray bytes = QFile::encodeName(path);
    if (lstat(bytes.constData(), &st) == 0)
        return EEXIST;
    return errno == ENOENT ? 0 : errno;
}

QString LookUpError(const QString& path, int error) {
    return QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(strerror(error)));
}

} // namespace

QString PathWithCounter(const QString& path, int counter) {
    if (counter == 0)
        return path;
    const QString folder = FolderOf(path);
    const QString name = NameOf(path);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString suffix = QStringLiteral("-%1").arg(counter);
    if (dot <= 0)
        return folder + name + suffix;
    return folder + name.left(dot) + suffix + name.mid(dot);
}

bool IsPathTaken(const QString& path) {
    return LookUp(path) != 0;
}

int MakePicturePathsFree(QString& picPath, QString& thumPath, const QStringList& alsoFreeIn, int from, QString* error) {
    QStringList paths{picPath, thumPath};
    const int counter = MakePressPathsFree(paths, alsoFreeIn, from, error);
    if (counter >= 0) {
        picPath = paths[0];
        thumPath = paths[1];
    }
    return counter;
}

int MakePressPathsFree(QStringList& paths, const QStringList& alsoFreeIn, int from, QString* error) {
    // 0 when free everywhere, EEXIST when taken somewhere, else why it could not be looked up.
    const auto lookUpEverywhere = [&alsoFreeIn, error](const QString& path) {
        int found = LookUp(path);
        QString looked = path;
        for (QString folder : alsoFreeIn) {
            if (found != 0)
                break;
            if (!folder.endsWith(QLatin1Char('/')))
                folder += QLatin1Char('/');
            looked = folder + NameOf(path);
            found = LookUp(looked);
        }
        if (found != 0 && found != EEXIST && error)
            *error = LookUpError(looked, found);
        return found;
    };
    for (int counter = std::max(from, 0); counter <= kMaxCounter; ++counter) {
        QStringList candidates;
        int found = 0;
        for (const QString& path : paths) {
            candidates << PathWithCounter(path, counter);
            found = lookUpEverywhere(candidates.back());
            if (found != 0)
                break;
        }
        if (found == 0) {
            paths = candidates;
            return counter;
        }
        if (found != EEXIST)
            return -1;
    }
    if (error)
        *error = QStringLiteral("every counter up to %1 is taken").arg(kMaxCounter);
    return -1;
}

bool MoveToFreeName(const QString& source, const QString& destination, QString& movedTo, QString* error) {
    std::string reason;
    for (int counter = 0; counter <= kMaxCounter; ++counter) {
        const QString candidate = PathWithCounter(destination, counter);
        const int found = LookUp(candidate);
        if (found == EEXIST)
            continue;
        if (found != 0) {
            reason = LookUpError(candidate, found).toStdString();
            break;
        }
        if (MoveWithoutReplacing(QFile::encodeName(source).toStdString(), QFile::encodeName(candidate).toStdString(),
                                 &reason)) {
            movedTo = candidate;
            return true;
        }
        // Taken meanwhile: the next counter. Any other failure ends the move.
        if (!IsPathTaken(candidate))
            break;
    }
    if (error)
        *error = QString::fromStdString(reason);
    return false;
}

} // namespace zembrak
