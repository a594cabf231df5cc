// The upload queue: sends the pictures waiting in the upload folder to S3, one file at a time, oldest first.
//
// A pass begins when a tick finds the queue empty and scans the folder; it ends when the queue is empty again.
// At most one upload runs at a time (mbUploadInProgress is the only guard; everything here runs on the main
// thread). After a success the file leaves the upload folder: the tool deleted it, or it is moved into the save
// folder, replacing a file of the same name there, and the next file starts at once. After a failure the file
// stays where it is and is offered again on the next pass, in its place among the others by date.

#include "MyController.h"

#include "Alerts.h"
#include "PreferencesController.h"

#include <FileUtils.h>
#include <MyUtils.h>

#include <QAbstractButton>
#include <QFileInfo>
#include <QLabel>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace zembrak {

namespace {

constexpr double kUploadTimeOut = 300.0;

QString LastPathComponent(const QString& path) {
    return QFileInfo(path).fileName();
}

// The remote folder joined with the file name: one "/" between them unless the folder already ends in one; an
// empty folder gives the bare name.
QString ObjectKeyForFile(const QString& remoteFolder, const QString& fileName) {
    if (remoteFolder.isEmpty())
        return fileName;
    if (remoteFolder.endsWith(QLatin1Char('/')))
        return remoteFolder + fileName;
    return remoteFolder + QLatin1Char('/') + fileName;
}

QDateTime ModificationDate(const struct stat& st) {
    const qint64 msecs = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
}

} // namespace

void MyController::onUploadButton(QObject* /*sender*/) {
    if (!shouldUploadPic())
        return;
    if (mPrefController->validateSavedUploadValues())
        return;
    if (!showOkCancelWarningDialogWithMsg(QStringLiteral("There are errors in Amazon S3 Upload preferences"),
                                          QStringLiteral("Amazon S3 upload may fail unless the errors are corrected"),
                                          QStringLiteral("Confirm")))
        mUploadButton->setChecked(false);
}

void MyController::onUploadTimer(PausableTimer* /*timer*/) {
    if (mbUploadInProgress || !shouldUploadPic())
        return;
    if (mUploadDirContents.empty())
        scanUploadDir();

    // The queue is kept newest first, so the oldest entry, the next to go, is taken from the back.
    while (!mUploadDirContents.empty()) {
        const QString path = mUploadDirContents.back().strFilePath();
        const QString fileName = LastPathComponent(path);

        bool isDir = false;
        if (!IsDirectory(path.toStdString(), isDir)) {
            writeToLogString(QStringLiteral("Upload to Amazon S3:  error getting file attributes for %1").arg(fileName),
                             true);
            mUploadDirContents.pop_back();
            continue;
        }
        if (isDir) {
            mUploadDirContents.pop_back();
            continue;
        }

        // The path travels as the request's user data; the queue holds it until the result has been handled.
        auto heldPath = std::make_unique<QString>(path);
        void* userData = heldPath.get();
        const bool started =
            amazonS3CmdController &&
            amazonS3CmdController->amazonS3UploadFile(
                path, mAmazonS3BucketLabel->text(), ObjectKeyForFile(mAmazonS3RemoteUploadDir->text(), fileName),
                mAmazonS3AccessLabel->text(), mPrefController->amazonS3DeleteAfter(),
                mPrefController->amazonS3SharedKey(), mPrefController->amazonS3SecretKey(), userData, kUploadTimeOut,
                uploadDelegate());
        if (started) {
            mUploadPathsInFlight.push_back(std::move(heldPath));
            mbUploadInProgress = true;
            mUploadLabel->setText(fileName);
        } else {
            writeToLogString(QStringLiteral("Unable to upload to Amazon S3:  Error starting upload process."), true);
        }
        mUploadDirContents.pop_back();
        return;
    }
}

bool MyController::scanUploadDir() {
    mUploadDirContents.clear();
    if (!shouldUploadPic())
        return true;

    QString folder;
    if (!getUploadPendingDirectory(folder, mCameraLabel->text(), mPrefController->cameraObjHandle()))
        return false;

    const QByteArray folderBytes = QFile::encodeName(folder);
    DIR* dir = opendir(folderBytes.constData());
    if (!dir)
        return false;
    // The names first, as one listing; a listing that breaks off midway counts as failed.
    std::vector<QByteArray> names;
    bool listed = true;
    for (;;) {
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
    mUploadDirContents.reserve(names.size());
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    for (const QByteArray& name : names) {
        struct stat st {};
        // The entry itself, not what a symbolic link points at.
        if (fstatat(dirfd(dir), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            complete = false;
            break;
        }
        if (!S_ISREG(st.st_mode))
            continue;
        mUploadDirContents.emplace_back(prefix + QFile::decodeName(name), ModificationDate(st));
    }
    closedir(dir);

    // Oldest first, ties by path; stored the other way round so that taking the next entry is cheap.
    std::sort(mUploadDirContents.rbegin(), mUploadDirContents.rend());
    return complete;
}

void MyController::onAamazonS3CommandCompleteWithStdOutJSonObj(const nlohmann::ordered_json& /*jsonObj*/,
                                                               const QString& withStrErr, int32_t retCode,
                                                               bool timedOut, void* userData) {
    mUploadLabel->clear();

    // Take back the path that travelled with the request.
    std::unique_ptr<QString> heldPath;
    const auto held = std::find_if(mUploadPathsInFlight.begin(), mUploadPathsInFlight.end(),
                                   [userData](const std::unique_ptr<QString>& p) { return p.get() == userData; });
    if (held != mUploadPathsInFlight.end()) {
        heldPath = std::move(*held);
        mUploadPathsInFlight.erase(held);
    }
    const QString path = heldPath ? *heldPath : QString();
    const QString fileName = LastPathComponent(path);

    if (retCode == 0 && !timedOut) {
        writeToLogString(QStringLiteral("Uploaded %1 to Amazon S3").arg(fileName), false);
        bool leftUploadFolder = true;
        if (!mPrefController->amazonS3DeleteAfter()) {
            // Into the folder that the main window shows as the save folder, replacing a file of that name. The
            // move is whole or not at all: across file systems the copy is flushed under a temporary name and
            // renamed into place before the upload folder's copy goes.
            const QString saveFolder = mSaveDirLabel->text();
            FSRef fileRef;
            FSRef folderRef;
            const bool moved = MakeFSRefFromNSString(fileRef, path.toStdString()) &&
                               MakeFSRefFromNSString(folderRef, saveFolder.toStdString()) &&
                               MoveReplacing(fileRef.path, folderRef.path + "/" + fileName.toStdString());
            if (moved)
                writeToLogString(QStringLiteral("Stored %1 after Amazon S3 upload").arg(fileName), false);
            else
                writeToLogString(QStringLiteral("Error storing %1 after Amazon S3 upload").arg(fileName), true);
            leftUploadFolder = moved;
        }
        // The next file goes at once. A file that could not be moved is still waiting, and the next scan would
        // find it again at once: it waits for the upload timer like a failed upload, rather than being sent
        // again and again as fast as the network allows while the move keeps failing.
        if (leftUploadFolder)
            requestUploadQueueRun();
    } else if (timedOut) {
        writeToLogString(QStringLiteral("Error uploading %1 to Amazon S3: Timed Out ( %2 )").arg(fileName, withStrErr),
                         true);
    } else {
        writeToLogString(QStringLiteral("Error uploading %1 to Amazon S3: %2").arg(fileName, withStrErr), true);
    }

    mbUploadInProgress = false;
}

} // namespace zembrak
