#include "capture/DownloadOutcome.h"

#include "common/FileUtils.h"
#include "common/MyUtils.h"
#include "common/RawPicture.h"

#include <QFile>
#include <QStringList>

#include <sys/stat.h>

namespace zembrak {

namespace {

bool IsRegularFile(const QString& path) {
    struct stat st {};
    const QByteArray bytes = QFile::encodeName(path);
    return !path.isEmpty() && lstat(bytes.constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// A picture under its final name is complete (the tool names it only once flushed); the size tells it apart from
// a file of something else, when the size is known.
bool PictureOnDisk(const QString& path, uint32_t picBytes) {
    struct stat st {};
    const QByteArray bytes = QFile::encodeName(path);
    return !path.isEmpty() && lstat(bytes.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
           (picBytes == 0 || uint64_t(st.st_size) == picBytes);
}

// Whether the tool's text says only that companions could not be saved.
bool OnlyCompanionsFailed(const QString& withStrErr) {
    bool any = false;
    for (const QString& line : withStrErr.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty())
            continue;
        if (!trimmed.startsWith(QLatin1String("Error saving companion image ")))
            return false;
        any = true;
    }
    return any;
}

} // namespace

DownloadOutcome JudgeDownload(bool timedOut, int32_t retCode, const QString& withStrErr, ICAObject objPic,
                              const QString& picPath, const QString& thumPath, uint32_t picBytes) {
    if (!timedOut && retCode == 0)
        return DownloadOutcome::Saved;
    if (!timedOut && OnlyCompanionsFailed(withStrErr) && PictureOnDisk(picPath, picBytes) && IsRegularFile(thumPath))
        return DownloadOutcome::Saved;
    // Whatever the tool said or did not say, a picture under its name is saved; its delete is not known to have
    // happened, so it is tried again.
    if (PictureOnDisk(picPath, picBytes))
        return DownloadOutcome::SavedNotDeleted;
    if (timedOut || withStrErr.isNull())
        return DownloadOutcome::NotSaved;
    bool deleteFailed = false;
    const QString deleteLine = QStringLiteral("Error deleting image %1").arg(objPic);
    for (const QString& line : withStrErr.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(QLatin1String("Error downloading image")))
            return DownloadOutcome::NotSaved;
        if (trimmed == deleteLine)
            deleteFailed = true;
    }
    return deleteFailed && IsRegularFile(picPath) && IsRegularFile(thumPath) ? DownloadOutcome::SavedNotDeleted
                                                                             : DownloadOutcome::NotSaved;
}

bool RestoreThumbnail(const QString& picPath, const QString& thumPath, double scale, bool* made) {
    if (made)
        *made = false;
    if (IsRegularFile(thumPath))
        return true;
    std::string thumbnail;
    const std::string thumFile = QFile::encodeName(thumPath).toStdString();
    const std::string picFile = QFile::encodeName(picPath).toStdString();
    // A RAW picture alone: from the preview it embeds, as the camera tool makes its thumbnail.
    std::string preview, error;
    const bool scaled = IsRawFileName(picFile) ? ReadRawPreview(picFile, preview, error) &&
                                                     ScaleJpegBytesToJpgData(preview, picFile, scale, thumbnail)
                                               : ScaleImageToJpgData(picFile, scale, thumbnail);
    if (thumPath.isEmpty() || !scaled)
        return false;
    PendingFile file;
    if (!file.create(thumFile) || !WriteAll(file.fd(), thumbnail.data(), thumbnail.size()) || !file.commit())
        return false;
    if (made)
        *made = true;
    return true;
}

QString RestoreThumbnailLogText(const QString& picPath, const QString& thumPath, double scale, bool& isError) {
    bool made = false;
    isError = !RestoreThumbnail(picPath, thumPath, scale, &made);
    if (isError)
        return QStringLiteral("Make thumbnail (%1) of saved pic (%2) failed").arg(thumPath, picPath);
    return made ? QStringLiteral("Made thumbnail (%1) again from saved pic (%2)").arg(thumPath, picPath) : QString();
}

QString SaveFailedLogText(const QString& picPath, const QString& failureText, const QString& then) {
    if (then.isEmpty())
        return QStringLiteral("Save pic (%1) failed: %2").arg(picPath, failureText);
    // One line: the tool's text without its line end, then the sentence.
    QString text = failureText;
    while (!text.isEmpty() && text.back().isSpace())
        text.chop(1);
    return QStringLiteral("Save pic (%1) failed: %2 %3").arg(picPath, text, then);
}

QString CompanionFailedLogText(const QString& picPath, const QString& failureText) {
    return QStringLiteral("Save companion of pic (%1) failed: %2").arg(picPath, failureText.trimmed());
}

QString DeleteFailedLogText(const QString& picPath, const QString& camera, const QString& failureText) {
    // A tool killed part-way says nothing: whether it deleted the picture is not known.
    const QString text = failureText.trimmed().isEmpty() ? QStringLiteral("The camera tool ended before it finished.")
                                                         : failureText.trimmed();
    return QStringLiteral("Delete pic (%1) from camera %2 failed: %3 Both files are saved; the picture stays on the "
                          "camera, and its delete will be tried again.")
        .arg(picPath, camera, text);
}

} // namespace zembrak
