#include "UniqueFileNames.h"

#include <FileUtils.h>

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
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
    struct stat st {};
    const QByteArray bytes = QFile::encodeName(path);
    return lstat(bytes.constData(), &st) == 0 || errno != ENOENT;
}

int MakePicturePathsFree(QString& picPath, QString& thumPath, const QStringList& alsoFreeIn, int from) {
    const auto takenAnywhere = [&alsoFreeIn](const QString& path) {
        if (IsPathTaken(path))
            return true;
        for (QString folder : alsoFreeIn) {
            if (!folder.endsWith(QLatin1Char('/')))
                folder += QLatin1Char('/');
            if (IsPathTaken(folder + NameOf(path)))
                return true;
        }
        return false;
    };
    for (int counter = std::max(from, 0); counter <= kMaxCounter; ++counter) {
        const QString pic = PathWithCounter(picPath, counter);
        const QString thum = PathWithCounter(thumPath, counter);
        if (!takenAnywhere(pic) && !takenAnywhere(thum)) {
            picPath = pic;
            thumPath = thum;
            return counter;
        }
    }
    return -1;
}

bool MoveToFreeName(const QString& source, const QString& destination, QString& movedTo, QString* error) {
    std::string reason;
    for (int counter = 0; counter <= kMaxCounter; ++counter) {
        const QString candidate = PathWithCounter(destination, counter);
        if (IsPathTaken(candidate))
            continue;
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
