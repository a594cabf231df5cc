// The rig's status objects in the bucket: see RigStatusUpload.h.

#include "upload/RigStatusUpload.h"

#include "capture/CaptureEngine.h"
#include "settings/CaptureSettings.h"
#include "settings/PreferencesController.h"
#include "status/RecentPictures.h"
#include "tools/ForwardingDelegate.h"
#include "upload/UploadQueue.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSysInfo>

namespace zembrak {

namespace {

constexpr double kWriteTimeOut = 60.0;

int64_t SteadyMsecs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

class RigStatusUpload::Delegate final
    : public ForwardingDelegate<AmazonS3UploadCommandLineControllerDelegate, RigStatusUpload,
                                &RigStatusUpload::onAamazonS3CommandCompleteWithStdOutJSonObj> {
    using ForwardingDelegate::ForwardingDelegate;
};

RigStatusUpload::RigStatusUpload(CaptureEngine& engine, std::function<QJsonObject()> figures,
                                 std::chrono::milliseconds every, QObject* parent)
    : QObject(parent), mEngine(engine), mFigures(std::move(figures)), mEvery(every), mClock(SteadyMsecs),
      mDelegate(std::make_shared<Delegate>(this)) {
    mEngine.queue().setIdleTurn([this] { onIdleTurn(); });
    mEngine.queue().setBetweenTurn([this] { return onBetweenTurn(); });
    connect(&mEngine.recentPictures(), &RecentPictures::changed, this, &RigStatusUpload::copyLatestThumbnail);
}

RigStatusUpload::~RigStatusUpload() {
    mDelegate->forget();
    mEngine.queue().setIdleTurn({});
    mEngine.queue().setBetweenTurn({});
}

QJsonObject RigStatusUpload::statusObject() const {
    QJsonObject o = mFigures ? mFigures() : QJsonObject();
    o[QStringLiteral("rig")] = QSysInfo::machineHostName();
    o[QStringLiteral("remote_path")] = mEngine.settings().amazonS3RemotePath;
    o[QStringLiteral("version")] = QStringLiteral(ZEMBRAK_VERSION);
    o[QStringLiteral("last_picture")] = mLastPicture;
    o[QStringLiteral("last_picture_time")] = mLastPictureAt;
    o[QStringLiteral("status_every_seconds")] = qint64(mEvery.count() / 1000);
    // How its thumbnails are named in the bucket, for a viewer of its days.
    o[QStringLiteral("thumbnail_pattern")] = mEngine.prefs().thumNamePat();
    return o;
}

QString RigStatusUpload::stateOf(const QJsonObject& figures) const {
    return QStringLiteral("%1 %2 %3")
        .arg(figures.value(QStringLiteral("running")).toBool())
        .arg(figures.value(QStringLiteral("camera_state")).toString())
        .arg(figures.value(QStringLiteral("disk_full")).toBool());
}

void RigStatusUpload::copyLatestThumbnail() {
    const auto& pictures = mEngine.recentPictures().pictures();
    // A picture moved into the save folder after its upload is still the one sent.
    if (pictures.empty() || QFileInfo(pictures.back().thumPath).fileName() == mLatestThumbnail)
        return;
    const RecentPictures::Picture& newest = pictures.back();
    mLastPicture = QFileInfo(newest.picPath).fileName();
    mLastPictureAt = newest.savedAt.toUTC().toString(Qt::ISODate);
    if (mFolder.path().empty())
        return;
    // Copied now: with delete after upload, the thumbnail is gone once its own upload is through.
    const QString copy = QString::fromStdString(mFolder.file("latest.jpg"));
    QFile::remove(copy);
    if (QFile::copy(newest.thumPath, copy)) {
        mLatestThumbnail = QFileInfo(newest.thumPath).fileName();
        mbLatestSent = false;
    }
}

bool RigStatusUpload::canWrite() const {
    return !isWriting() && !mFolder.path().empty() && mEngine.queue().shouldUploadPic() && mEngine.uploadClient();
}

bool RigStatusUpload::takeDueWrite() {
    const QString state = stateOf(statusObject());
    const bool due = !mbEverWritten || state != mLastState || mClock() - mLastWriteAt >= mEvery.count();
    if (!due)
        return false;
    // Whatever becomes of it, the next write comes a period later, or at the next change of state.
    mbEverWritten = true;
    mLastWriteAt = mClock();
    mLastState = state;
    return true;
}

bool RigStatusUpload::startStatusWrite() {
    const std::string path = mFolder.file("status.json");
    const QByteArray json = QJsonDocument(statusObject()).toJson(QJsonDocument::Compact) + '\n';
    if (!WriteFileAtomically(path, json.constData(), size_t(json.size()), nullptr, Flush::None) ||
        !send(QString::fromStdString(path), kStatusName))
        return false;
    mWriting = Writing::Status;
    emit writeStarted();
    return true;
}

void RigStatusUpload::onIdleTurn() {
    if (canWrite() && takeDueWrite())
        startStatusWrite();
}

bool RigStatusUpload::onBetweenTurn() {
    if (mbHoldsQueue)
        return true;
    // A write of the idle turn still under way goes on beside the picture, as it always has.
    if (!canWrite())
        return false;
    if (mbLatestInNextGap) {
        mbLatestInNextGap = false;
        if (!mbLatestSent && send(QString::fromStdString(mFolder.file("latest.jpg")), kLatestName)) {
            mWriting = Writing::Latest;
            mbHoldsQueue = true;
            emit writeStarted();
            return true;
        }
    }
    if (!takeDueWrite() || !startStatusWrite())
        return false;
    mbHoldsQueue = true;
    return true;
}

bool RigStatusUpload::send(const QString& localPath, const char* name) {
    const CaptureSettings& settings = mEngine.settings();
    PreferencesController& prefs = mEngine.prefs();
    return mEngine.uploadClient()->amazonS3UploadFile(
        localPath, settings.amazonS3Bucket, ObjectKeyForFile(settings.amazonS3RemotePath, QString::fromLatin1(name)),
        QStringLiteral("private"), false, prefs.amazonS3SharedKey(), prefs.amazonS3SecretKey(), nullptr, kWriteTimeOut,
        mDelegate, settings.amazonS3Service, false);
}

void RigStatusUpload::onAamazonS3CommandCompleteWithStdOutJSonObj(const nlohmann::ordered_json& /*jsonObj*/,
                                                                  const QString& /*withStrErr*/, int32_t retCode,
                                                                  bool timedOut, void* /*userData*/) {
    const bool stored = retCode == 0 && !timedOut;
    const Writing was = mWriting;
    emit objectWritten(QString::fromLatin1(was == Writing::Status ? kStatusName : kLatestName), stored);
    if (was == Writing::Latest && stored)
        mbLatestSent = true;
    // Between two pictures a gap carries one object: the thumbnail waits for the next gap.
    if (mbHoldsQueue) {
        mbLatestInNextGap = was == Writing::Status && stored && !mbLatestSent;
    } else if (was == Writing::Status && stored && !mbLatestSent &&
               send(QString::fromStdString(mFolder.file("latest.jpg")), kLatestName)) {
        mWriting = Writing::Latest;
        return;
    }
    endWrite();
}

void RigStatusUpload::endWrite() {
    mWriting = Writing::None;
    const bool held = mbHoldsQueue;
    mbHoldsQueue = false;
    emit writeEnded();
    if (held)
        mEngine.queue().requestUploadQueueRun();
}

} // namespace zembrak
