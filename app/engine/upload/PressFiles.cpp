// The files of one shutter press: see PressFiles.h.

#include "upload/PressFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <algorithm>

namespace zembrak {

namespace {

qsizetype ExtensionDot(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot <= 0 ? -1 : dot;
}

// The folder and stem of a path: the key of its press.
QString PressKey(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return path.left(slash + 1) + PressStem(path.mid(slash + 1));
}

} // namespace

QString PressStem(const QString& fileName) {
    const qsizetype dot = ExtensionDot(fileName);
    return dot < 0 ? fileName : fileName.left(dot);
}

QString PressExtension(const QString& fileName) {
    const qsizetype dot = ExtensionDot(fileName);
    return dot < 0 ? QString() : fileName.mid(dot + 1);
}

void KeepPressesTogether(std::vector<MyFileInfo>& newestFirst) {
    // Walked oldest first: each press is laid out whole where its first file comes.
    QHash<QString, std::vector<qsizetype>> members;
    for (qsizetype i = qsizetype(newestFirst.size()) - 1; i >= 0; --i)
        members[PressKey(newestFirst[size_t(i)].strFilePath())].push_back(i);
    if (members.size() == qsizetype(newestFirst.size()))
        return;
    std::vector<MyFileInfo> oldestFirst;
    oldestFirst.reserve(newestFirst.size());
    for (qsizetype i = qsizetype(newestFirst.size()) - 1; i >= 0; --i) {
        const auto press = members.find(PressKey(newestFirst[size_t(i)].strFilePath()));
        if (press == members.end())
            continue;
        for (const qsizetype member : *press)
            oldestFirst.push_back(std::move(newestFirst[size_t(member)]));
        members.erase(press);
    }
    newestFirst.assign(std::make_move_iterator(oldestFirst.rbegin()), std::make_move_iterator(oldestFirst.rend()));
}

QStringList CompanionsOf(const QString& path) {
    const QFileInfo info(path);
    const QString stem = PressStem(info.fileName());
    QStringList companions;
    if (ExtensionDot(info.fileName()) < 0)
        return companions;
    const QDir folder = info.absoluteDir();
    // A stem that holds a wildcard's characters is looked for among all the names.
    const bool plain =
        !stem.contains(QLatin1Char('*')) && !stem.contains(QLatin1Char('?')) && !stem.contains(QLatin1Char('['));
    const QStringList names = folder.entryList(plain ? QStringList{stem + QStringLiteral(".*")} : QStringList{},
                                               QDir::Files | QDir::System, QDir::Name);
    for (const QString& name : names) {
        if (name == info.fileName() || PressStem(name) != stem)
            continue;
        const QFileInfo companion(folder.filePath(name));
        if (companion.isFile() && !companion.isSymLink())
            companions << companion.filePath();
    }
    return companions;
}

} // namespace zembrak
