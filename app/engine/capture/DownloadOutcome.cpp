#include "capture/DownloadOutcome.h"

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

} // namespace

DownloadOutcome JudgeDownload(bool timedOut, int32_t retCode, const QString& withStrErr, ICAObject objPic,
                              const QString& picPath, const QString& thumPath) {
    if (!timedOut && retCode == 0)
        return DownloadOutcome::Saved;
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

QString SaveFailedLogText(const QString& picPath, const QString& failureText, const QString& then) {
    if (then.isEmpty())
        return QStringLiteral("Save pic (%1) failed: %2").arg(picPath, failureText);
    // One line: the tool's text without its line end, then the sentence.
    QString text = failureText;
    while (!text.isEmpty() && text.back().isSpace())
        text.chop(1);
    return QStringLiteral("Save pic (%1) failed: %2 %3").arg(picPath, text, then);
}

QString DeleteFailedLogText(const QString& picPath, const QString& camera, const QString& failureText) {
    return QStringLiteral("Delete pic (%1) from camera %2 failed: %3 Both files are saved; the picture stays on the "
                          "camera, and its delete will be tried again.")
        .arg(picPath, camera, failureText.trimmed());
}

} // namespace zembrak
