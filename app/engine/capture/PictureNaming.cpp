#include "capture/PictureNaming.h"

#include "capture/UniqueFileNames.h"
#include "log/ActivityLog.h"
#include "settings/CaptureSettings.h"
#include "settings/PreferencesController.h"

#include "common/FileUtils.h"
#include "common/RawPicture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

namespace zembrak {

namespace {

QString JoinPath(const QString& folder, const QString& name) {
    if (folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

// A name that stays one entry inside its folder.
bool IsOneEntryName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

// The names `pattern` makes for `word` ("pic" or "thum"), with the counter that UniqueFileNames puts before the
// extension, as an expression with the groups "date" and "counter". The fields expand without a ".", so the last
// "." of a name is the pattern's last literal one.
QRegularExpression NamesOfPattern(const QString& pattern, const QString& word) {
    QStringList pieces;
    int lastDot = -1;
    bool dated = false;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        const QChar next = i + 1 < pattern.size() ? pattern[i + 1] : QChar();
        if (c == u'%' && (next == u'i' || next == u'd' || next == u'e')) {
            if (next == u'i')
                pieces << QRegularExpression::escape(word);
            else if (next == u'e')
                pieces << QStringLiteral("jpg");
            else if (dated)
                pieces << QStringLiteral("\\k<date>");
            else
                pieces << QStringLiteral("(?<date>[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{2}-[0-9]{2}-[0-9]{2})");
            dated = dated || next == u'd';
            ++i;
            continue;
        }
        if (c == u'.')
            lastDot = int(pieces.size());
        pieces << QRegularExpression::escape(QString(c));
    }
    const QString counter = QStringLiteral("(?:-(?<counter>[1-9][0-9]{0,5}))?");
    if (lastDot > 0)
        pieces.insert(lastDot, counter);
    else
        pieces << counter;
    return QRegularExpression(QRegularExpression::anchoredPattern(pieces.join(QString())));
}

// The extension %e gives a file of the press named `cameraName` on the camera: its own, in lower case, for a RAW
// file ("dng", "cr2", "nef"), else "jpg" (whatever the camera calls its JPEGs).
QString OwnExtension(const std::string& cameraName) {
    if (!IsRawFileName(cameraName))
        return QStringLiteral("jpg");
    const auto dot = cameraName.find_last_of('.');
    return QString::fromStdString(cameraName.substr(dot + 1)).toLower();
}

std::string CameraName(const nlohmann::ordered_json& dict) {
    const auto found = dict.find("ifil");
    return found != dict.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// `name` with its extension (after its last ".", not a first character) replaced by `extension`, or with
// `extension` added.
QString WithExtension(const QString& name, const QString& extension) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return (dot > 0 ? name.left(dot) : name) + QLatin1Char('.') + extension;
}

} // namespace

PictureNaming::PictureNaming(const CaptureSettings& settings, ActivityLog& log, std::function<bool()> shouldUploadPic)
    : mSettings(settings), mLog(log), mShouldUploadPic(std::move(shouldUploadPic)) {}

bool PictureNaming::isUsablePicDate(const QString& date, const QString& picName, const QString& thumName,
                                    const QString& forCamera) {
    if (!date.contains(QLatin1Char('/')) && !date.contains(QChar(0)) && IsOneEntryName(picName) &&
        IsOneEntryName(thumName))
        return true;
    mLog.writeToLogString(QStringLiteral("Error: the picture date \"%1\" from camera %2 cannot be used in a file name.")
                              .arg(PrintableForLog(date), forCamera),
                          true);
    return false;
}

bool PictureNaming::getPictPath(QString& outPicPath, QString& andThumPath, const nlohmann::ordered_json& forPicDict,
                                const QString& forCamera, ICAObject objCamera) {
    const QString saveDir = mSettings.saveDir;

    if (!forPicDict.is_object())
        return false;
    const auto found = forPicDict.find("9003");
    if (found == forPicDict.end())
        return false;
    if (!found->is_string()) {
        mLog.writeToLogString(QStringLiteral("Error: the picture date from camera %1 is not a text.").arg(forCamera),
                              true);
        return false;
    }
    QString date = QString::fromStdString(found->get<std::string>());
    date.replace(QLatin1Char(':'), QLatin1Char('-'));
    date.replace(QLatin1Char(' '), QLatin1Char('_'));

    const QString picName = PreferencesController::getNameFromPattern(mSettings.imageNamePat, QStringLiteral("pic"),
                                                                      date, OwnExtension(CameraName(forPicDict)));
    const QString thumName = PreferencesController::getNameFromPattern(mSettings.thumNamePat, QStringLiteral("thum"),
                                                                       date, QStringLiteral("jpg"));
    if (!isUsablePicDate(date, picName, thumName, forCamera))
        return false;

    QString folder = saveDir;
    if (mShouldUploadPic() && !getUploadPendingDirectory(folder, forCamera, objCamera))
        return false;

    outPicPath = JoinPath(folder, picName);
    andThumPath = JoinPath(folder, thumName);
    return true;
}

bool PictureNaming::getFreePictPath(QString& outPicPath, QString& andThumPath, const nlohmann::ordered_json& forPicDict,
                                    const QString& forCamera, ICAObject objCamera) {
    QStringList companions;
    return getFreePressPaths(outPicPath, andThumPath, companions, forPicDict, forCamera, objCamera);
}

bool PictureNaming::getFreePressPaths(QString& outPicPath, QString& andThumPath, QStringList& companionPaths,
                                      const nlohmann::ordered_json& forPicDict, const QString& forCamera,
                                      ICAObject objCamera) {
    QString picPath;
    QString thumPath;
    if (!getPictPath(picPath, thumPath, forPicDict, forCamera, objCamera))
        return false;
    QStringList paths{picPath, thumPath};
    // Each companion under the picture's name with its own extension (a pattern without %e: the extension of the
    // picture's name replaced), so the files of a press sort together and share the counter.
    const QFileInfo picture(picPath);
    if (const auto found = forPicDict.find("cmpn"); found != forPicDict.end() && found->is_array()) {
        for (const auto& companion : *found) {
            const QString extension = OwnExtension(CameraName(companion));
            QString name = picture.fileName();
            if (!name.endsWith(QLatin1Char('.') + extension))
                name = WithExtension(name, extension);
            const QString path = picture.dir().filePath(name);
            if (paths.contains(path)) {
                mLog.writeToLogString(
                    QStringLiteral("Error: two files of the picture %1 would have one name.").arg(picture.fileName()),
                    true);
                return false;
            }
            paths << path;
        }
    }
    const QString asBuilt = picture.fileName();
    const QStringList folders{mSettings.saveDir,
                              JoinPath(mSettings.saveDir, QString::fromLatin1(kUploadPendingFolderName))};
    QString why;
    const int counter = MakePressPathsFree(paths, folders, 0, &why);
    if (counter < 0) {
        mLog.writeToLogString(QStringLiteral("Error: no free file name for %1 (%2)").arg(asBuilt, why), true);
        return false;
    }
    if (counter > 0)
        mLog.writeToLogString(QStringLiteral("%1 is taken: the picture is saved as %2 AND %3")
                                  .arg(asBuilt, QFileInfo(paths[0]).fileName(), QFileInfo(paths[1]).fileName()),
                              false);
    outPicPath = paths[0];
    andThumPath = paths[1];
    companionPaths = paths.mid(2);
    return true;
}

bool PictureNaming::namesOfFile(const QString& fileName, PictureFileNames& names) const {
    for (const bool isPic : {true, false}) {
        const QString word = isPic ? QStringLiteral("pic") : QStringLiteral("thum");
        const QRegularExpressionMatch match =
            NamesOfPattern(isPic ? mSettings.imageNamePat : mSettings.thumNamePat, word).match(fileName);
        if (!match.hasMatch())
            continue;
        const QString date = match.captured(QStringLiteral("date"));
        names.picName = PreferencesController::getNameFromPattern(mSettings.imageNamePat, QStringLiteral("pic"), date,
                                                                  QStringLiteral("jpg"));
        names.thumName = PreferencesController::getNameFromPattern(mSettings.thumNamePat, QStringLiteral("thum"), date,
                                                                   QStringLiteral("jpg"));
        names.counter = match.captured(QStringLiteral("counter")).toInt();
        names.isPic = isPic;
        // A pattern without the date names every picture alike: no name tells which picture it is.
        return !date.isEmpty() && names.picName != names.thumName;
    }
    return false;
}

bool PictureNaming::getUploadPendingDirectory(QString& outDir, const QString&, ICAObject) {
    outDir = JoinPath(mSettings.saveDir, QString::fromLatin1(kUploadPendingFolderName));
    const QFileInfo info(outDir);
    if (info.exists() || info.isSymLink()) {
        if (info.isDir())
            return true;
        mLog.writeToLogString(QStringLiteral("Error: %1 is not a directory.").arg(outDir), true);
        return false;
    }
    // Only the last level: the save folder itself must be there already.
    if (QDir().mkdir(outDir)) {
        // On disk only once the save folder is flushed: files flushed into a folder whose own name is not are
        // lost together with it.
        SyncFolder(QFile::encodeName(mSettings.saveDir).toStdString());
        return true;
    }
    mLog.writeToLogString(QStringLiteral("Error: could not create directory %1").arg(outDir), true);
    return false;
}

} // namespace zembrak
