// Where a new picture and its thumbnail are stored: names from the two user patterns and the date the camera
// gives for the picture, in the save folder, or in its subfolder "zembrak_upload" while uploading is on.
//
// The date comes from the camera and is not trusted to be a date: one that would put a "/" or a NUL into a
// name, or make a whole name "." or "..", would lead the file outside the chosen folder (or onto the folder
// itself). Such a date counts as no usable date: nothing is downloaded, and the picture stays on the camera.

#include "MyController.h"

#include "InternalError.h"
#include "PreferencesController.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>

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

} // namespace

bool MyController::shouldUploadPic() const {
    int state = 0;
    if (auto* box = qobject_cast<const QCheckBox*>(mUploadButton))
        state = box->checkState() == Qt::Unchecked ? 0 : box->checkState() == Qt::Checked ? 1 : 2;
    else
        state = mUploadButton->isChecked() ? 1 : 0;
    ZEMBRAK_ASSERT(state == 0 || state == 1);
    return state == 1;
}

bool MyController::isUsablePicDate(const QString& date, const QString& picName, const QString& thumName,
                                   const QString& forCamera) {
    if (!date.contains(QLatin1Char('/')) && !date.contains(QChar(0)) && IsOneEntryName(picName) &&
        IsOneEntryName(thumName))
        return true;
    writeToLogString(QStringLiteral("Error: the picture date \"%1\" from camera %2 cannot be used in a file name.")
                         .arg(PrintableForLog(date), forCamera),
                     true);
    return false;
}

bool MyController::getPictPath(QString& outPicPath, QString& andThumPath, const nlohmann::ordered_json& forPicDict,
                               const QString& forCamera, ICAObject objCamera) {
    const QString saveDir = mPrefController->saveDir();

    if (!forPicDict.is_object())
        return false;
    const auto found = forPicDict.find("9003");
    if (found == forPicDict.end())
        return false;
    if (!found->is_string()) {
        writeToLogString(QStringLiteral("Error: the picture date from camera %1 is not a text.").arg(forCamera), true);
        return false;
    }
    QString date = QString::fromStdString(found->get<std::string>());
    date.replace(QLatin1Char(':'), QLatin1Char('-'));
    date.replace(QLatin1Char(' '), QLatin1Char('_'));

    const QString picName = PreferencesController::getNameFromPattern(
        mPrefController->imageNamePat(), QStringLiteral("pic"), date, QStringLiteral("jpg"));
    const QString thumName = PreferencesController::getNameFromPattern(
        mPrefController->thumNamePat(), QStringLiteral("thum"), date, QStringLiteral("jpg"));
    if (!isUsablePicDate(date, picName, thumName, forCamera))
        return false;

    QString folder = saveDir;
    if (shouldUploadPic() && !getUploadPendingDirectory(folder, forCamera, objCamera))
        return false;

    outPicPath = JoinPath(folder, picName);
    andThumPath = JoinPath(folder, thumName);
    return true;
}

bool MyController::getUploadPendingDirectory(QString& outDir, const QString&, ICAObject) {
    outDir = JoinPath(mPrefController->saveDir(), QString::fromLatin1(kUploadPendingFolderName));
    const QFileInfo info(outDir);
    if (info.exists() || info.isSymLink()) {
        if (info.isDir())
            return true;
        writeToLogString(QStringLiteral("Error: %1 is not a directory.").arg(outDir), true);
        return false;
    }
    // Only the last level: the save folder itself must be there already.
    if (QDir().mkdir(outDir))
        return true;
    writeToLogString(QStringLiteral("Error: could not create directory %1").arg(outDir), true);
    return false;
}

} // namespace zembrak
