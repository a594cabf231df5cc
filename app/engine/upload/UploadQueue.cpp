// The upload queue: see UploadQueue.h.

#include "upload/UploadQueue.h"

#include "alerts/AlertPresenter.h"
#include "capture/PictureNaming.h"
#include "capture/UniqueFileNames.h"
#include "log/ActivityLog.h"
#include "settings/CaptureSettings.h"
#include "settings/PreferencesController.h"
#include "tools/ForwardingDelegate.h"
#include "upload/PressFiles.h"
#include "upload/RenameJournal.h"
#include "upload/UploadFolderScan.h"

#include "common/CrashPoint.h"
#include "common/FileUtils.h"
#include "common/MyUtils.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QMetaObject>

#include <algorithm>
#include <chrono>
#include <system_error>

namespace zembrak {

namespace {

constexpr double kUploadTimeOut = 300.0;
constexpr double kUploadTimerSeconds = 2.0;

int64_t SteadyMsecs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The app's test switch (common/CrashPoint.h): ZEMBRAK_CRASH_AT names the step of the queue at which the app ends
// itself. The steps: between-renames (a file renamed to a free counter, its partner not yet), before-move (an
// upload known stored, the file not yet moved into the save folder).
void CrashPoint(const char* step) {
    zembrak::CrashPoint("ZEMBRAK_CRASH_AT", step);
}

QString LastPathComponent(const QString& path) {
    return QFileInfo(path).fileName();
}

// The file names of the paths `paths` gives; none when it is unset.
QStringList NamesOf(const std::function<QStringList()>& paths) {
    QStringList names;
    if (paths)
        for (const QString& path : paths())
            names << LastPathComponent(path);
    return names;
}

} // namespace

QString ObjectKeyForFile(const QString& remoteFolder, const QString& fileName) {
    if (remoteFolder.isEmpty())
        return fileName;
    if (remoteFolder.endsWith(QLatin1Char('/')))
        return remoteFolder + fileName;
    return remoteFolder + QLatin1Char('/') + fileName;
}

// Hands the upload tool's results to the queue while it exists; later ones are dropped.
class UploadQueue::UploadDelegate final
    : public ForwardingDelegate<AmazonS3UploadCommandLineControllerDelegate, UploadQueue,
                                &UploadQueue::onAamazonS3CommandCompleteWithStdOutJSonObj> {
    using ForwardingDelegate::ForwardingDelegate;
};

UploadQueue::UploadQueue(UploadQueueSeams seams, QObject* parent)
    : QObject(parent), mSeams(std::move(seams)), mDelegate(std::make_shared<UploadDelegate>(this)),
      mClock(SteadyMsecs) {
    mMover.setMaxThreadCount(1);
    mMover.setObjectName(QStringLiteral("UploadQueue mover"));
}

UploadQueue::~UploadQueue() {
    mDelegate->forget();
    // A scan under way is cut short; a move under way finishes (it is whole or not at all). Their results, posted
    // to this queue, are dropped.
    mStopScan = true;
    if (mScanner.joinable())
        mScanner.join();
    mMover.waitForDone();
    mUploadDirContents.clear();
}

void UploadQueue::start() {
    if (mUploadTimer)
        return;
    // Uploads go on while a window or a question is up, as capture does.
    mUploadTimer = new PausableTimer(
        mSeams.modalState, [this](PausableTimer* timer) { onUploadTimer(timer); }, this, ModalRuns::FireThrough);
    mUploadTimer->startRepeating(kUploadTimerSeconds);
}

void UploadQueue::requestUploadQueueRun() {
    // Ahead of the window's paints and layouts: the picture just saved (or the next file) starts its upload
    // before the window shows what changed.
    PostCallAhead(
        mSeams.modalState, this, [this] { onUploadTimer(nullptr); }, ModalRuns::FireThrough);
}

std::shared_ptr<AmazonS3UploadCommandLineControllerDelegate> UploadQueue::uploadDelegate() const {
    return mDelegate;
}

bool UploadQueue::onUploadButton() {
    if (!shouldUploadPic())
        return true;
    if (refuseUnusableFolder(uploadFolderPath()))
        return false;
    if (mSeams.prefs.validateSavedUploadValues())
        return true;
    // The ticks go on while the question is up: no upload starts on the settings in question before the answer.
    mbShouldUpload = false;
    if (mSeams.alerts.runOkCancelWarning(getWindowTitleFromSubTitle(QStringLiteral("Confirm")),
                                         QStringLiteral("There are errors in Amazon S3 Upload preferences"),
                                         QStringLiteral("Amazon S3 upload may fail unless the errors are corrected"))) {
        setShouldUploadPic(true);
        return true;
    }
    return false;
}

QString UploadQueue::uploadFolderPath() const {
    const QString& save = mSeams.settings.saveDir;
    const QString name = QString::fromLatin1(kUploadPendingFolderName);
    return save.endsWith(QLatin1Char('/')) ? save + name : save + QLatin1Char('/') + name;
}

bool UploadQueue::refuseUnusableFolder(const QString& folder) {
    const QString why = UploadFolderProblem(mSeams.settings.saveDir, folder);
    if (why.isEmpty())
        return false;
    mSeams.log.writeToLogString(QStringLiteral("Error: %1 %2: uploading stays off.").arg(folder, why), true);
    mbShouldUpload = false;
    mUploadDirContents.clear();
    emit uploadSwitchedOff();
    return true;
}

bool UploadQueue::usableUploadFolder(QString& folder) {
    if (refuseUnusableFolder(uploadFolderPath()))
        return false;
    // The folder is asked for here: that logs its own errors and may make the folder.
    if (!mSeams.naming.getUploadPendingDirectory(folder, mSeams.settings.cameraShownName,
                                                 mSeams.prefs.cameraObjHandle()))
        return false;
    // A pair whose renames were cut short (the app stopped between them) is made whole before it is offered.
    for (const JournalNote& note : FinishJournalledRenames(folder, NamesOf(mPathsBeingWritten)))
        mSeams.log.writeToLogString(note.line, note.isError);
    return true;
}

void UploadQueue::sayLinks(const std::vector<SkippedLink>& links) {
    for (const SkippedLink& link : links) {
        if (mLinksSaid.contains(link.path))
            continue;
        mLinksSaid.insert(link.path);
        mSeams.log.writeToLogString(QStringLiteral("Upload to Amazon S3:  %1 %2: it is not uploaded")
                                        .arg(LastPathComponent(link.path), link.why),
                                    true);
    }
}

void UploadQueue::onUploadTimer(PausableTimer* /*timer*/) {
    if (mbUploadInProgress || mbScanInProgress || !shouldUploadPic())
        return;
    if (mBackOffMs != 0 && mClock() < mBackOffUntil)
        return;
    if (mUploadDirContents.empty()) {
        // The pass goes on when the scan is back.
        startScan();
        return;
    }
    startNextUpload();
}

bool UploadQueue::startScan() {
    mUploadDirContents.clear();
    QString folder;
    if (!usableUploadFolder(folder))
        return false;

    // A folder that held few files at the last scan is listed at once: a thread's round trip would cost the
    // picture just saved more time than the listing itself (a millisecond for a few hundred files).
    if (mLastScanSize >= 0 && mLastScanSize < kScanAtOnceBelow) {
        scanHere(folder);
        return true;
    }

    // The thread of the last scan has posted its result already: at most its last instructions are waited for.
    if (mScanner.joinable())
        mScanner.join();
    mbScanInProgress = true;
    QPointer<UploadQueue> self(this);
    const std::atomic<bool>* stop = &mStopScan;
    try {
        mScanner = std::thread([self, folder, stop] {
            std::vector<MyFileInfo> entries;
            std::vector<SkippedLink> links;
            // Whether the listing was complete changes nothing for the tick: what was found goes on.
            ScanUploadFolder(folder, entries, stop, &links);
            // The queue joins this thread before it goes, so `self` is alive here; the call runs on its thread.
            QMetaObject::invokeMethod(
                self.data(),
                [self, entries = std::move(entries), links = std::move(links)]() mutable {
                    if (!self)
                        return;
                    // Taken as a requested tick is run: ahead of the window's paints, held while a modal run
                    // is up.
                    auto held = std::make_shared<std::vector<MyFileInfo>>(std::move(entries));
                    auto heldLinks = std::make_shared<std::vector<SkippedLink>>(std::move(links));
                    UploadQueue* queue = self.data();
                    PostCallAhead(
                        queue->mSeams.modalState, queue,
                        [queue, held, heldLinks] { queue->takeScan(std::move(*held), *heldLinks); },
                        ModalRuns::FireThrough);
                },
                Qt::QueuedConnection);
        });
    } catch (const std::system_error&) {
        // No thread to be had: the scan runs here, as it did before there was one.
        mbScanInProgress = false;
        scanHere(folder);
    }
    return true;
}

void UploadQueue::scanHere(const QString& folder) {
    std::vector<SkippedLink> links;
    ScanUploadFolder(folder, mUploadDirContents, nullptr, &links);
    sayLinks(links);
    mLastScanSize = qsizetype(mUploadDirContents.size());
    startNextUpload();
}

void UploadQueue::takeScan(std::vector<MyFileInfo> entries, const std::vector<SkippedLink>& links) {
    mbScanInProgress = false;
    // Uploading was switched off meanwhile, or an upload runs: the next pass scans again.
    if (!shouldUploadPic() || mbUploadInProgress)
        return;
    sayLinks(links);
    mLastScanSize = qsizetype(entries.size());
    mUploadDirContents = std::move(entries);
    startNextUpload();
}

void UploadQueue::startNextUpload() {
    if (!mUploadDirContents.empty() && mBetweenTurn && mBetweenTurn())
        return;
    // The queue is kept newest first, so the oldest entry, the next to go, is taken from the back.
    while (!mUploadDirContents.empty()) {
        const QString path = mUploadDirContents.back().strFilePath();
        const QString fileName = LastPathComponent(path);

        bool isDir = false;
        if (!IsDirectory(path.toStdString(), isDir)) {
            mSeams.log.writeToLogString(
                QStringLiteral("Upload to Amazon S3:  error getting file attributes for %1").arg(fileName), true);
            mUploadDirContents.pop_back();
            continue;
        }
        if (isDir) {
            mUploadDirContents.pop_back();
            continue;
        }
        if (pressStillComing(path)) {
            // The next pass, once the camera tool has written the press's other files, finds them all.
            mUploadDirContents.clear();
            return;
        }
        QString uploadPath = path;
        if (avoidKnownTakenName(uploadPath)) {
            // The entry goes on under its new name; its press's other entries have theirs already.
            mUploadDirContents.back().setStrFilePath(uploadPath);
            continue;
        }

        // The path travels as the request's user data; the queue holds it until the result has been handled.
        auto heldPath = std::make_unique<QString>(path);
        void* userData = heldPath.get();
        const QString sharedKey = mSeams.prefs.amazonS3SharedKey();
        const QString secretKey = mSeams.prefs.amazonS3SecretKey();
        const bool started =
            mSeams.upload &&
            mSeams.upload->amazonS3UploadFile(
                path, mSeams.settings.amazonS3Bucket, ObjectKeyForFile(mSeams.settings.amazonS3RemotePath, fileName),
                mSeams.settings.amazonS3Access, mSeams.prefs.amazonS3DeleteAfter(), sharedKey, secretKey, userData,
                kUploadTimeOut, uploadDelegate(), mSeams.settings.amazonS3Service, true);
        if (started) {
            mSettingsInFlight = uploadSettingsDigest(sharedKey, secretKey);
            mUploadPathsInFlight.push_back(std::move(heldPath));
            mbUploadInProgress = true;
            emit uploadStarted(fileName);
            mUploadDirContents.pop_back();
        } else {
            // The file stays first in line: the next tick offers it again before any newer one, so files keep
            // going oldest first.
            mSeams.log.writeToLogString(
                QStringLiteral("Unable to upload to Amazon S3:  Error starting upload process."), true);
        }
        return;
    }
    // Nothing waits and nothing is in flight: the turn of whoever waits for the queue to be idle.
    if (mIdleTurn)
        mIdleTurn();
}

bool UploadQueue::scanUploadDir() {
    mUploadDirContents.clear();
    if (!shouldUploadPic())
        return true;
    QString folder;
    if (!usableUploadFolder(folder))
        return false;
    std::vector<SkippedLink> links;
    const bool complete = ScanUploadFolder(folder, mUploadDirContents, nullptr, &links);
    sayLinks(links);
    return complete;
}

UploadQueue::NameInBucket UploadQueue::nameInBucket(const QString& fileName) const {
    // The picture and its thumbnail by the patterns; a file of another name goes alone.
    PictureFileNames names;
    if (mSeams.naming.namesOfFile(fileName, names))
        return {names.isPic ? names.picName : names.thumName, names.isPic ? names.thumName : names.picName,
                names.counter, names.isPic};
    // A RAW file of a press is named as its picture, with its own extension.
    const QString extension = PressExtension(fileName);
    const QString jpg = QStringLiteral("jpg");
    if (!extension.isEmpty() && mSeams.naming.namesOfFile(PressStem(fileName) + QLatin1Char('.') + jpg, names) &&
        names.isPic && PressExtension(names.picName) == jpg)
        return {PressStem(names.picName) + QLatin1Char('.') + extension, names.thumName, names.counter, true};
    return {fileName, QString(), 0, false};
}

std::vector<UploadQueue::PressMember> UploadQueue::companionsInPress(const QString& folder,
                                                                     const NameInBucket& name) const {
    std::vector<PressMember> members;
    if (name.partnerBase.isEmpty())
        return members;
    for (const QString& base : {name.base, name.partnerBase})
        for (const QString& companion : CompanionsOf(folder + PathWithCounter(base, name.counter))) {
            const QString companionName = LastPathComponent(companion);
            // The picture of a RAW that stands for the press is its partner's companion as well: once only.
            if (companionName == PathWithCounter(name.base, name.counter) ||
                companionName == PathWithCounter(name.partnerBase, name.counter))
                continue;
            members.push_back({companion, PressStem(base) + QLatin1Char('.') + PressExtension(companionName)});
        }
    return members;
}

bool UploadQueue::pressStillComing(const QString& path) const {
    if (!mPathsBeingWritten)
        return false;
    const QString fileName = LastPathComponent(path);
    const QString stem = PressStem(fileName);
    for (const QString& written : NamesOf(mPathsBeingWritten))
        if (written != fileName && PressStem(written) == stem)
            return true;
    return false;
}

void UploadQueue::rememberTaken(const QString& fileName, bool uploadedHere) {
    const NameInBucket name = nameInBucket(fileName);
    if (!uploadedHere)
        mTakenByOthers.insert(fileName);
    const auto known = mKnownTaken.constFind(name.base);
    // Names that never came back are not kept: a long run uploads a new name for every picture.
    if (known == mKnownTaken.cend() ? !uploadedHere : *known < name.counter)
        mKnownTaken.insert(name.base, name.counter);
}

bool UploadQueue::avoidKnownTakenName(QString& path) {
    // A file already uploaded under its own name is asked about again, never renamed.
    if (mKnownTaken.isEmpty() || mUploadedNotStored.contains(path))
        return false;
    const QString fileName = LastPathComponent(path);
    const NameInBucket name = nameInBucket(fileName);
    // Any name of the press known taken moves the whole press: the RAW beside its JPEG keeps its counter.
    QStringList bases{name.base};
    QStringList names{fileName};
    for (const PressMember& member : companionsInPress(QFileInfo(path).absolutePath() + QLatin1Char('/'), name)) {
        bases << member.base;
        names << LastPathComponent(member.path);
    }
    const bool taken = std::any_of(bases.cbegin(), bases.cend(), [&](const QString& base) {
        const auto known = mKnownTaken.constFind(base);
        return known != mKnownTaken.cend() && name.counter <= *known;
    });
    if (!taken)
        return false;
    // Only a name that holds another file in the bucket: a file under a counter of its own below the highest may be
    // stored under that very name already (a copy that a power cut gave back after its upload), and is asked about.
    if (std::none_of(names.cbegin(), names.cend(), [&](const QString& n) { return mTakenByOthers.contains(n); }))
        return false;
    Renamed renamed;
    if (!giveNextFreeName(path, renamed))
        return false;
    for (const JournalledRename& other : renamed.others)
        for (MyFileInfo& entry : mUploadDirContents)
            if (entry.strFilePath() == other.from)
                entry.setStrFilePath(other.to);
    path = renamed.ownTo;
    return true;
}

bool UploadQueue::giveNextFreeName(const QString& path, Renamed& renamed) {
    renamed = {};
    const QFileInfo info(path);
    const QString folder = info.absolutePath() + QLatin1Char('/');
    const QString fileName = info.fileName();
    const NameInBucket name = nameInBucket(fileName);
    const bool paired = !name.partnerBase.isEmpty();
    const QString& ownBase = name.base;
    const QString& partnerBase = name.partnerBase;
    const QString partner = paired ? folder + PathWithCounter(partnerBase, name.counter) : QString();
    const bool withPartner = paired && QFileInfo(partner).isFile() && !QFileInfo(partner).isSymLink();
    const std::vector<PressMember> companions = companionsInPress(folder, name);
    const bool several = withPartner || !companions.empty();
    // Above every counter known taken in the bucket for any of the press's names: the bucket is not asked about
    // those again.
    int from = name.counter + 1;
    QStringList bases{ownBase, partnerBase};
    for (const PressMember& companion : companions)
        bases << companion.base;
    for (const QString& base : bases) {
        const auto known = mKnownTaken.constFind(base);
        if (known != mKnownTaken.cend())
            from = std::max(from, *known + 1);
    }

    // Free here and in the save folder, where the files go after their upload; whether the next counter is free
    // in the bucket too, the next upload tells.
    const QString ownPath = folder + ownBase;
    const QString partnerPath = withPartner ? folder + partnerBase : ownPath;
    const QStringList alsoFreeIn{mSeams.settings.saveDir};
    const QStringList namesBeingWritten = NamesOf(mPathsBeingWritten);
    const auto companionFree = [&](const QString& companionName) {
        const QString inSaveFolder = mSeams.settings.saveDir.endsWith(QLatin1Char('/'))
                                         ? mSeams.settings.saveDir + companionName
                                         : mSeams.settings.saveDir + QLatin1Char('/') + companionName;
        return !IsPathTaken(folder + companionName) && !IsPathTaken(inSaveFolder) &&
               !namesBeingWritten.contains(companionName);
    };
    for (;;) {
        QString ownFree = ownPath;
        QString partnerFree = partnerPath;
        QString why;
        const int counter = MakePicturePathsFree(ownFree, partnerFree, alsoFreeIn, from, &why);
        if (counter >= 0 && (namesBeingWritten.contains(LastPathComponent(ownFree)) ||
                             namesBeingWritten.contains(LastPathComponent(partnerFree)) ||
                             !std::all_of(companions.cbegin(), companions.cend(), [&](const PressMember& companion) {
                                 return companionFree(PathWithCounter(companion.base, counter));
                             }))) {
            from = counter + 1;
            continue;
        }
        // The other files of the press, and where each goes.
        std::vector<JournalledRename> others;
        if (counter >= 0) {
            if (withPartner)
                others.push_back({partner, partnerFree});
            for (const PressMember& companion : companions)
                others.push_back({companion.path, folder + PathWithCounter(companion.base, counter)});
        }
        std::string reason = why.isEmpty() ? std::string("no free name") : why.toStdString();
        // Two renames or more: written down first, so that an app stopped between them finishes them at its next
        // pass.
        QString journalWhy;
        std::vector<JournalledRename> journal{{fileName, LastPathComponent(ownFree)}};
        for (const JournalledRename& other : others)
            journal.push_back({LastPathComponent(other.from), LastPathComponent(other.to)});
        if (counter >= 0 && several && !WriteRenameJournal(info.absolutePath(), journal, &journalWhy))
            mSeams.log.writeToLogString(
                QStringLiteral("Renaming %1 and its partner is not written down first: %2").arg(fileName, journalWhy),
                true);
        if (counter < 0 || !MoveWithoutReplacing(QFile::encodeName(path).toStdString(),
                                                 QFile::encodeName(ownFree).toStdString(), &reason)) {
            if (several)
                RemoveRenameJournal(info.absolutePath());
            // A new picture may take the name meanwhile: then the next counter.
            if (counter >= 0 && IsPathTaken(ownFree) && IsPathTaken(path)) {
                from = counter + 1;
                continue;
            }
            mSeams.log.writeToLogString(
                QStringLiteral("Error uploading %1 to Amazon S3: the name is taken in the bucket, and renaming the "
                               "file failed: %2")
                    .arg(fileName, QString::fromStdString(reason)),
                true);
            return false;
        }
        renamed.ownTo = ownFree;
        if (several)
            CrashPoint("between-renames");
        bool allMoved = true;
        for (const JournalledRename& other : others) {
            std::string otherReason;
            if (MoveWithoutReplacing(QFile::encodeName(other.from).toStdString(),
                                     QFile::encodeName(other.to).toStdString(), &otherReason)) {
                renamed.others.push_back(other);
                continue;
            }
            allMoved = false;
            mSeams.log.writeToLogString(QStringLiteral("%1 is taken in the bucket: it is uploaded as %2, and %3 keeps "
                                                       "its name (%4)")
                                            .arg(fileName, LastPathComponent(ownFree), LastPathComponent(other.from),
                                                 QString::fromStdString(otherReason)),
                                        true);
        }
        if (several)
            RemoveRenameJournal(info.absolutePath());
        if (!allMoved)
            return true;
        const bool isPic = name.isPic;
        const QString picName = LastPathComponent(isPic ? ownFree : partnerFree);
        const QString thumName = LastPathComponent(isPic ? partnerFree : ownFree);
        QString line = withPartner ? QStringLiteral("%1 is taken in the bucket: the picture is uploaded as %2 AND %3")
                                         .arg(fileName, picName, thumName)
                                   : QStringLiteral("%1 is taken in the bucket: it is uploaded as %2")
                                         .arg(fileName, LastPathComponent(ownFree));
        for (const JournalledRename& other : others)
            if (!withPartner || other.from != partner)
                line += QStringLiteral(" AND %1").arg(LastPathComponent(other.to));
        mSeams.log.writeToLogString(line, false);
        return true;
    }
}

void UploadQueue::onAamazonS3CommandCompleteWithStdOutJSonObj(const nlohmann::ordered_json& /*jsonObj*/,
                                                              const QString& withStrErr, int32_t retCode, bool timedOut,
                                                              void* userData) {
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

    const QString notS3 = timedOut ? QString() : NotS3Refusal(retCode, withStrErr);
    mLastRefusal = LastingRefusalOf(retCode, timedOut, withStrErr);
    // The service took the keys and the bucket: every refusal is healed.
    if ((retCode == 0 || retCode == AmazonS3UploadCommandLineController::kObjectTakenExit) && !timedOut)
        mRefusalsTold.clear();
    if (retCode == 0 && !timedOut) {
        CrashPoint("before-move");
        mSeams.log.writeToLogString(QStringLiteral("Uploaded %1 to Amazon S3").arg(fileName), false, path);
        emit fileUploaded(path);
        endBackOff();
        rememberTaken(fileName, true);
        mUploadedNotStored.remove(path);
        if (!mSeams.prefs.amazonS3DeleteAfter()) {
            // Into the folder that the main window shows as the save folder, never replacing a file there: a
            // name that is taken gets the next free counter before its extension. The move is whole or not at
            // all: across file systems the copy is flushed under a temporary name and linked into place before
            // the upload folder's copy goes. It runs on the mover's thread; the upload stays in flight until it
            // is done.
            const std::string source = path.toStdString();
            const std::string saveFolder = mSeams.settings.saveDir.toStdString();
            QPointer<UploadQueue> self(this);
            mMover.start([self, path, source, saveFolder, fileName] {
                FSRef fileRef;
                FSRef folderRef;
                QString movedTo;
                const bool moved =
                    MakeFSRefFromNSString(fileRef, source) && MakeFSRefFromNSString(folderRef, saveFolder) &&
                    MoveToFreeName(QString::fromStdString(fileRef.path),
                                   QString::fromStdString(folderRef.path) + QLatin1Char('/') + fileName, movedTo);
                // The queue waits for this thread before it goes, so `self` is alive here; the call runs on its
                // thread.
                QMetaObject::invokeMethod(
                    self.data(),
                    [self, path, fileName, moved, movedTo] {
                        if (self)
                            self->finishMove(path, fileName, moved, movedTo);
                    },
                    Qt::QueuedConnection);
            });
            return;
        }
        requestUploadQueueRun();
    } else if (retCode == AmazonS3UploadCommandLineController::kObjectTakenExit && !timedOut && !path.isEmpty()) {
        // Another picture of the same name is in the bucket (the camera's clock came back to a time whose files
        // are no longer here): this one goes again under the next free counter, with its thumbnail, at the next
        // tick of the upload timer, so that a service that refuses every name is not asked again and again as
        // fast as the network allows.
        rememberTaken(fileName, false);
        Renamed renamed;
        giveNextFreeName(path, renamed);
        mUploadDirContents.clear();
    } else if (!notS3.isNull()) {
        backOff(fileName, notS3);
    } else if (timedOut) {
        mSeams.log.writeToLogString(
            QStringLiteral("Error uploading %1 to Amazon S3: Timed Out ( %2 )").arg(fileName, withStrErr), true, path);
    } else {
        const QString said = QStringLiteral("Error uploading %1 to Amazon S3: %2").arg(fileName, withStrErr);
        mSeams.log.writeToLogString(said, true, path);
        if (mLastRefusal != LastingRefusal::None)
            refused(mLastRefusal, said);
    }
    // A failure that may heal after a wait: tried again at every tick, as any such failure.
    if ((retCode != 0 || timedOut) && notS3.isNull() && mLastRefusal == LastingRefusal::None)
        endBackOff();

    mbUploadInProgress = false;
    emit uploadEnded();
}

void UploadQueue::backOff(const QString& fileName, const QString& refusal) {
    if (!mbNotS3Said) {
        mSeams.log.writeToLogString(QStringLiteral("Error uploading %1 to Amazon S3: %2").arg(fileName, refusal), true);
        // A wait after another kind of refusal starts afresh.
        mBackOffMs = 0;
    }
    mbNotS3Said = true;
    mSettingsRefused = mSettingsInFlight;
    startWait(int64_t(2 * kUploadTimerSeconds * 1000), kLongestBackOffMs);
}

void UploadQueue::refused(LastingRefusal refusal, const QString& said) {
    // After a service that did not speak S3, the wait starts afresh.
    if (mbNotS3Said)
        endBackOff();
    mSettingsRefused = mSettingsInFlight;
    startWait(kFirstRefusalWaitMs, kLongestRefusalWaitMs);
    // The settings changed while the refused upload was on its way: they are tried at the next tick.
    if (uploadSettingsDigest(mSeams.prefs.amazonS3SharedKey(), mSeams.prefs.amazonS3SecretKey()) != mSettingsRefused)
        endBackOff();
    if (!mRefusalsTold.contains(int(refusal))) {
        mRefusalsTold.insert(int(refusal));
        emit lastingRefusal(refusal, said);
    }
}

void UploadQueue::startWait(int64_t firstWait, int64_t longest) {
    mBackOffMs = mBackOffMs == 0 ? firstWait : std::min(2 * mBackOffMs, longest);
    mBackOffUntil = mClock() + mBackOffMs;
    // The pass ends here: the files wait, as they are, for the first pass after the wait.
    mUploadDirContents.clear();
}

QByteArray UploadQueue::uploadSettingsDigest(const QString& sharedKey, const QString& secretKey) const {
    const CaptureSettings& s = mSeams.settings;
    QCryptographicHash digest(QCryptographicHash::Sha256);
    for (const QString& part :
         {s.amazonS3Bucket, s.amazonS3RemotePath, s.amazonS3Access, s.amazonS3Service.endpoint,
          s.amazonS3Service.region, QString::number(int(s.amazonS3Service.pathStyle)), sharedKey, secretKey}) {
        digest.addData(part.toUtf8());
        digest.addData(QByteArrayView("\0", 1));
    }
    return digest.result();
}

void UploadQueue::uploadSettingsChanged() {
    if (mBackOffMs == 0 || mbUploadInProgress)
        return;
    // The wait after a service that does not speak S3 ends as well: the service's address is among the settings.
    if (uploadSettingsDigest(mSeams.prefs.amazonS3SharedKey(), mSeams.prefs.amazonS3SecretKey()) == mSettingsRefused)
        return;
    endBackOff();
    requestUploadQueueRun();
}

void UploadQueue::finishMove(const QString& path, const QString& fileName, bool moved, const QString& movedTo) {
    if (moved) {
        const QString storedName = LastPathComponent(movedTo);
        emit fileStored(path, movedTo);
        mSeams.log.writeToLogString(QStringLiteral("Stored %1 after Amazon S3 upload").arg(fileName), false);
        if (storedName != fileName)
            mSeams.log.writeToLogString(
                QStringLiteral("%1 is taken in the save folder: stored as %2").arg(fileName, storedName), false);
        // The next file goes at once.
        requestUploadQueueRun();
    } else {
        // The file is still waiting, and the next scan would find it again at once: it waits for the upload
        // timer like a failed upload, rather than being sent again and again as fast as the network allows
        // while the move keeps failing.
        mSeams.log.writeToLogString(QStringLiteral("Error storing %1 after Amazon S3 upload").arg(fileName), true);
        mUploadedNotStored.insert(path);
    }
    mbUploadInProgress = false;
    emit uploadEnded();
}

} // namespace zembrak
