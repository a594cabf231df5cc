// Left-over pictures: see LeftoverPictures.h.

#include "capture/LeftoverPictures.h"

#include "capture/DownloadOutcome.h"
#include "capture/PictureNaming.h"
#include "log/ActivityLog.h"
#include "settings/CaptureSettings.h"
#include "settings/PreferencesController.h"
#include "tools/ForwardingDelegate.h"

#include "common/FileUtils.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>

namespace zembrak {

namespace {

// Gives null both for a value that is not an object and for a missing key, so callers need no type
// check first. The pointer leads into `dict` and holds only while `dict` lives unchanged.
const nlohmann::ordered_json* Member(const nlohmann::ordered_json& dict, const char* key) {
    if (!dict.is_object())
        return nullptr;
    const auto it = dict.find(key);
    return it == dict.end() ? nullptr : &*it;
}

// A missing key or a value of another type gives a null string, which callers read as "not given"
// through isEmpty().
QString Text(const nlohmann::ordered_json& dict, const char* key) {
    const auto* value = Member(dict, key);
    return value && value->is_string() ? QString::fromStdString(value->get<std::string>()) : QString();
}

// A whole number in range, else 0.
template <typename T> T Number(const nlohmann::ordered_json& dict, const char* key) {
    const auto* value = Member(dict, key);
    if (!value || !value->is_number_integer())
        return 0;
    // The parser keeps non-negative numbers as unsigned, so they are compared as uint64_t before
    // narrowing. For a uint32_t, 4294967295 passes, while 4294967296 gives 0 rather than being cut
    // to its low bits.
    if (value->is_number_unsigned()) {
        const auto v = value->get<uint64_t>();
        return v <= uint64_t(std::numeric_limits<T>::max()) ? T(v) : T(0);
    }
    // Signed values are checked at both ends: -1 read as uint32_t is below the minimum 0 and gives
    // 0, while read as int it stays -1.
    const auto v = value->get<int64_t>();
    return v >= int64_t(std::numeric_limits<T>::min()) && v <= int64_t(std::numeric_limits<T>::max()) ? T(v) : T(0);
}

// Just a JSON true counts. The number 1, the text "true" and a missing key all read as false,
// which is why store() can leave out flags that are not set.
bool Flag(const nlohmann::ordered_json& dict, const char* key) {
    const auto* value = Member(dict, key);
    return value && value->is_boolean() && value->get<bool>();
}

QString FileName(const QString& path) {
    return QFileInfo(path).fileName();
}

} // namespace

// Hands the camera tool's results to the list while it exists; later ones are dropped.
class LeftoverPictures::CameraDelegate final
    : public ForwardingDelegate<DSLRCommandLineControllerDelegate, LeftoverPictures,
                                &LeftoverPictures::onCameraResult> {
    using ForwardingDelegate::ForwardingDelegate;
};

// The delegate is made before load() runs, and the references in `seams` are used from here on
// (load() may already write to the log), so what they refer to must outlive this object.
LeftoverPictures::LeftoverPictures(LeftoverPicturesSeams seams, QObject* parent)
    : QObject(parent), mSeams(std::move(seams)), mDelegate(std::make_shared<CameraDelegate>(this)) {
    load();
}

LeftoverPictures::~LeftoverPictures() {
    // A request still running may hold its own share of the delegate and outlive this object;
    // forgetting the pointer keeps a late result from reaching a destroyed list.
    mDelegate->forget();
}

void LeftoverPictures::remember(const MCDSLRCmdInfo& cmdInfo) {
    add(cmdInfo, false);
}

void LeftoverPictures::rememberNotDeleted(const MCDSLRCmdInfo& cmdInfo) {
    add(cmdInfo, true);
}

// A picture is identified by handle and camera together. One already in the list is left as it is,
// with its tries and its saved mark. A record without a handle (0) is ignored, as the camera could
// not be asked for it again.
void LeftoverPictures::add(const MCDSLRCmdInfo& cmdInfo, bool saved) {
    if (cmdInfo.objPic() == 0)
        return;
    const QString camera = cmdInfo.strCamera().isEmpty() ? mSeams.settings.cameraShownName : cmdInfo.strCamera();
    for (const LeftoverPicture& known : mPictures)
        if (known.objPic == cmdInfo.objPic() && known.camera == camera)
            return;
    // New entries go to the back. That keeps the oldest first, and keeps the front entry in place
    // when a picture is added while a fetch is running, as the handlers of that fetch work on the
    // front one.
    mPictures.push_back({cmdInfo.objPic(), camera, cmdInfo.strPicDate(), cmdInfo.strDownloadPicPath(), 0, saved,
                         saved ? cmdInfo.picBytes() : 0});
    store();
}

// Counts in mPictures alone: entries waiting for their delete are left out, and so are pictures
// already given up.
int LeftoverPictures::unsavedCount() const {
    return int(std::count_if(mPictures.begin(), mPictures.end(), [](const LeftoverPicture& p) { return !p.saved; }));
}

// Starts a chain: the camera list comes to onCameraList, which starts either a delete (ending in
// onDelete) or a download (ending in onDownload). Each way ends in endFetch(), which makes the
// next fetch possible.
bool LeftoverPictures::fetchNext() {
    if (mbFetching || mPictures.empty() || !mSeams.camera)
        return false;
    LeftoverPicture& picture = mPictures.front();
    ++picture.tries;
    // The try is counted and written before anything is asked of the camera, so a run that ends in
    // the middle of a fetch has still used one up.
    store();
    mSeams.log.writeToLogString((picture.saved ? QStringLiteral("Deleting saved pic %1 (%2) from camera %3 again: try "
                                                                "%4 of %5")
                                               : QStringLiteral("Fetching left-over pic %1 (%2) from camera %3 again: "
                                                                "try %4 of %5"))
                                    .arg(QString::number(picture.objPic), FileName(picture.picPath), picture.camera,
                                         QString::number(picture.tries), QString::number(kMaxTries)),
                                false);
    // Set before the request goes out, as onCameraResult drops results while no fetch is marked as
    // running.
    mbFetching = true;
    // Whether it is still there, first: a download of a handle that names nothing looks like any failed one.
    if (!mSeams.camera->getCameraListWithTimeOut(mSeams.cameraRequestTimeOut, mDelegate, &mListTag)) {
        // A tool that does not start is handled as a failed camera list: it is logged, counts as a
        // try and ends the fetch. The result is still true, because fetchEnded has then been
        // emitted already and onTakenPictures must not end the fetch a second time.
        onCameraList({}, QStringLiteral("Error starting the camera tool."));
        return true;
    }
    return true;
}

// Shares mbFetching with fetchNext(), so the question and a fetch never run at the same time.
// Nothing is asked without a camera handle or a client.
bool LeftoverPictures::askCamera(ICAObject camera) {
    const std::shared_ptr<DSLRCommandLineController> client = mSeams.askClient ? mSeams.askClient() : mSeams.camera;
    if (mbFetching || camera == 0 || !client)
        return false;
    mbFetching = true;
    if (!client->getTakenPicturesWithTimeOut(mSeams.cameraRequestTimeOut, mDelegate, &mAskTag, camera)) {
        // Logs the failure and ends the fetch, so fetchEnded is emitted here although the call
        // returns false.
        onTakenPictures({}, QStringLiteral("Error starting the camera tool."));
        return false;
    }
    return true;
}

// Sorts the tool's answer into the list: pictures given up are passed over, one whose own download
// was cut off may turn into a saved one, and unknown ones join at the back. Then the oldest
// left-over picture is fetched as part of the same run.
void LeftoverPictures::onTakenPictures(const nlohmann::ordered_json& pictures, const QString& failure) {
    const QString camera = mSeams.settings.cameraShownName;
    // A null text means success; an empty one that is not null is a failure without words. Testing
    // isEmpty() here would take the second for an answer.
    if (!failure.isNull()) {
        mSeams.log.writeToLogString(
            QStringLiteral("Pictures left on camera %1 not looked for: %2").arg(camera, failure.trimmed()), true);
        endFetch();
        return;
    }
    // The camera is compared as well as the handle, since two cameras may use the same handle for
    // different pictures.
    const auto known = [&](const std::vector<LeftoverPicture>& list, ICAObject objPic) {
        return std::any_of(list.begin(), list.end(),
                           [&](const LeftoverPicture& p) { return p.objPic == objPic && p.camera == camera; });
    };
    // Gathers the given-up pictures to keep: those of this camera that the answer still names, and
    // after the loop those of other cameras, about which this answer says nothing.
    std::vector<LeftoverPicture> stillGivenUp;
    bool changed = false;
    // An answer that is not an array is read as an empty one, so the loop is skipped and the steps
    // after it still run.
    for (const auto& entry : pictures.is_array() ? pictures : nlohmann::ordered_json::array()) {
        // A picture has its thumbnail's handle (a camera's entry has none).
        const ICAObject objPic = Number<uint32_t>(entry, "icao");
        if (objPic == 0 || Number<uint32_t>(entry, "thum") == 0)
            continue;
        for (const LeftoverPicture& given : mGivenUp)
            if (given.objPic == objPic && given.camera == camera)
                stillGivenUp.push_back(given);
        if (known(mGivenUp, objPic))
            continue;
        const auto listed = std::find_if(mPictures.begin(), mPictures.end(), [&](const LeftoverPicture& p) {
            return p.objPic == objPic && p.camera == camera;
        });
        LeftoverPicture picture{objPic, camera, Text(entry, "9003"), Text(entry, "dpic")};
        const uint32_t bytes = Number<uint32_t>(entry, "isiz");
        // Saved already when the tool wrote both its files ("dled", noted once both were on disk; the app may
        // have moved or uploaded them since), or when the tool found the file under the picture's name to be that
        // picture ("dsam": its download stopped before the thumbnail, or before its end was noted; the thumbnail is
        // made again): also one in the list whose own fetch there ended unjudged, which is never fetched again. A
        // file of its size under the name is no proof of its own: another picture may have taken the name since.
        const bool found = !picture.picPath.isEmpty() && !Flag(entry, "dled") && Flag(entry, "dsam");
        const bool saved = !picture.picPath.isEmpty() && (Flag(entry, "dled") || found);
        // A listed entry is changed in one case: it is not saved yet, the tool says the picture
        // is, and the path is the one its own fetch was writing to. An entry with no fetch under
        // way has an empty fetchingTo, which cannot match, because `saved` requires a path.
        if (listed != mPictures.end() && (listed->saved || !saved || listed->fetchingTo != picture.picPath))
            continue;
        if (saved) {
            picture.saved = true;
            picture.bytes = bytes;
        }
        if (found) {
            bool thumbError = false;
            // The setting is a percentage and the function takes a factor: 25 becomes 0.25.
            const QString thumbText = RestoreThumbnailLogText(picture.picPath, Text(entry, "dthm"),
                                                              mSeams.settings.thumPct / 100.0, thumbError);
            if (!thumbText.isEmpty())
                mSeams.log.writeToLogString(thumbText, thumbError);
        }
        // The entry is replaced where it stands, so it keeps its turn. The replacement has an
        // empty fetchingTo, which marks that download as judged.
        if (listed != mPictures.end()) {
            // Its tries so far count on.
            picture.tries = listed->tries;
            *listed = picture;
            mSeams.log.writeToLogString(QStringLiteral("Left-over pic %1 (%2) is saved; only its delete from camera %3 "
                                                       "is due.")
                                            .arg(QString::number(objPic), FileName(picture.picPath), camera),
                                        false);
            changed = true;
            continue;
        }
        // Just an unsaved picture can lack the path here, as `saved` requires one. The other text
        // gives the log lines and the stored entry a name to show.
        if (picture.picPath.isEmpty())
            picture.picPath = Text(entry, "ifil");
        mSeams.log.writeToLogString(
            (picture.saved ? QStringLiteral("Pic %1 (%2) is saved and still on camera %3; it joins the left-over "
                                            "pictures to be deleted.")
                           : QStringLiteral("Pic %1 (%2) was taken and never saved; it joins the left-over pictures "
                                            "to be fetched from camera %3."))
                .arg(QString::number(objPic), FileName(picture.picPath), camera),
            false);
        mPictures.push_back(picture);
        changed = true;
    }
    // A picture given up that the camera no longer has is forgotten.
    for (const LeftoverPicture& given : mGivenUp)
        if (given.camera != camera)
            stillGivenUp.push_back(given);
    // Entries can also leave the given-up list, and that alone must be written: when one of three
    // is gone, 2 differs from 3 and the file is stored again.
    changed = changed || stillGivenUp.size() != mGivenUp.size();
    mGivenUp = std::move(stillGivenUp);
    if (changed)
        store();
    // Cleared without emitting fetchEnded, because fetchNext() refuses to start while it is set.
    // To listeners the question and the fetch after it are one run; the signal is sent from here
    // only when no fetch follows.
    mbFetching = false;
    if (!fetchNext())
        endFetch();
}

// The address of a tag member tells which request a result belongs to. Results that come while
// nothing is being fetched are dropped.
void LeftoverPictures::onCameraResult(const nlohmann::ordered_json& jsonObj, const QString& withStrErr, int32_t retCode,
                                      bool timedOut, void* userData) {
    // Handled before the check for an empty list below, since the question about taken pictures is
    // also asked when nothing is remembered yet.
    if (mbFetching && userData == &mAskTag) {
        const bool failed = timedOut || retCode != 0;
        // A missing error text is turned into an empty one that is not null, as onTakenPictures
        // takes a null text for success.
        const QString failure = timedOut              ? QStringLiteral("Timed Out")
                                : withStrErr.isNull() ? QStringLiteral("")
                                                      : withStrErr;
        onTakenPictures(failed ? nlohmann::ordered_json() : jsonObj, failed ? failure : QString());
        return;
    }
    // The three remaining handlers read mPictures.front(), so they need at least one entry.
    if (!mbFetching || mPictures.empty())
        return;
    if (userData == &mListTag) {
        const bool failed = timedOut || retCode != 0;
        onCameraList(failed ? nlohmann::ordered_json() : jsonObj,
                     failed ? (timedOut ? QStringLiteral("Timed Out") : withStrErr) : QString());
    } else if (userData == &mDownloadTag) {
        onDownload(withStrErr, retCode, timedOut);
    } else if (userData == &mDeleteTag) {
        onDelete(withStrErr, retCode, timedOut);
    }
}

// The pointers in the result lead into `list` and must not be used after it is gone. Of several
// cameras with the same name the first is taken.
LeftoverPictures::Listing LeftoverPictures::FindInCameraList(const nlohmann::ordered_json& list,
                                                             const LeftoverPicture& picture) {
    Listing listing;
    if (list.is_array())
        for (const auto& entry : list)
            if (Text(entry, "ifil") == picture.camera) {
                listing.camera = &entry;
                break;
            }
    if (!listing.camera)
        return listing;
    // A camera without a "data" array still counts as found, with no picture. onCameraList relies
    // on the difference: no camera means try again later, no picture means the entry leaves the
    // list.
    if (const auto* data = Member(*listing.camera, "data"); data && data->is_array())
        for (const auto& entry : *data)
            if (Number<uint32_t>(entry, "icao") == picture.objPic) {
                listing.picture = &entry;
                break;
            }
    return listing;
}

void LeftoverPictures::onCameraList(const nlohmann::ordered_json& list, const QString& failure) {
    // A copy, because giving up or dropping the front entry erases it while its handle, camera and
    // tries are still needed for the log.
    const LeftoverPicture picture = mPictures.front();
    const QString name = FileName(picture.picPath);
    // Ends a try that failed. fetchNext() has already counted it, so with three tries allowed the
    // first two failures leave the picture in front for the next fetch, and the third (3 >= 3)
    // gives it up.
    const auto notNow = [&](const QString& why) {
        const bool last = picture.tries >= kMaxTries;
        mSeams.log.writeToLogString(
            (picture.saved ? QStringLiteral("Saved pic %1 (%2) not deleted from the camera: %3 %4")
                           : QStringLiteral("Left-over pic %1 (%2) not fetched: %3 %4"))
                .arg(QString::number(picture.objPic), name, why.trimmed(),
                     last ? QStringLiteral("Given up after %1 tries; the picture stays on camera %2.")
                                .arg(QString::number(kMaxTries), picture.camera)
                          : QStringLiteral("It will be fetched again.")),
            true);
        if (last)
            giveUpFront();
        endFetch();
    };
    if (!failure.isNull()) {
        notNow(QStringLiteral("camera list failed: ") + failure);
        return;
    }
    const Listing listing = FindInCameraList(list, picture);
    // A camera that is not listed says nothing about the picture, so the entry stays, but the try
    // is spent.
    if (!listing.camera) {
        notNow(QStringLiteral("camera %1 is not connected.").arg(picture.camera));
        return;
    }
    const nlohmann::ordered_json* found = listing.picture;
    const QString listedDate = found ? Text(*found, "9003") : QString();
    // A saved picture is deleted only when the camera still lists the very picture whose files are on disk.
    const bool samePicture =
        found && (!picture.saved || (!picture.picDate.isEmpty() && listedDate == picture.picDate &&
                                     picture.bytes != 0 && Number<uint32_t>(*found, "isiz") == picture.bytes));
    // For a picture still to be fetched the test is milder: it is refused when both dates are
    // known and differ, and with either date missing the handle decides.
    if (!found || !samePicture ||
        (!listedDate.isEmpty() && !picture.picDate.isEmpty() && listedDate != picture.picDate)) {
        mSeams.log.writeToLogString(
            QStringLiteral("Left-over pic %1 (%2) is no longer on camera %3; it leaves the list.")
                .arg(QString::number(picture.objPic), name, picture.camera),
            true);
        // Dropped rather than given up, so it is not marked against joining the list again from a
        // later answer of the tool.
        dropFront();
        endFetch();
        return;
    }

    if (picture.saved) {
        if (!mSeams.camera->deletePhotoWithTimeOut(mSeams.cameraRequestTimeOut, mDelegate, &mDeleteTag, picture.objPic))
            notNow(QStringLiteral("Error starting the camera tool."));
        return;
    }

    // Named as a fresh picture: from its date, in the folder the upload switch chooses now, under free names.
    nlohmann::ordered_json dict = *found;
    // The paths are chosen from the date in `dict`, so the remembered date fills in when the
    // camera's list gives none. This is why the entry is copied first.
    if (listedDate.isEmpty())
        dict["9003"] = picture.picDate.toStdString();
    QString picPath;
    QString thumPath;
    const ICAObject objCamera = mSeams.prefs.cameraObjHandle();
    // A pair comes as a pair: the companions the tool lists with it ("cmpn") are fetched with it.
    QStringList companionPaths;
    if (!mSeams.naming.getFreePressPaths(picPath, thumPath, companionPaths, dict, picture.camera, objCamera)) {
        notNow(QStringLiteral("Error determining save path"));
        return;
    }
    // The record keeps what onDownload needs to judge the files, and is what pictureSaved hands
    // on. It is complete before the request starts, as onDownload ends the fetch without judging
    // when there is none.
    mDownload = std::make_shared<MCDSLRCmdInfo>();
    mDownload->setCmdType(MCDSLRCmdInfo::kDownloadPicture);
    mDownload->setBDelAfter(true);
    mDownload->setObjPic(picture.objPic);
    mDownload->setStrDownloadPicPath(picPath);
    mDownload->setStrDownloadThumPath(thumPath);
    mDownload->setCompanionPaths(companionPaths);
    mDownload->setPicWidth(Number<int32_t>(dict, "0100"));
    mDownload->setPicHeight(Number<int32_t>(dict, "0101"));
    mDownload->setStrPicDate(Text(dict, "9003"));
    // Used twice: to judge the file on disk if the tool stops early, and, should the delete fail,
    // as the size the camera must still list before a later delete.
    mDownload->setPicBytes(Number<uint32_t>(dict, "isiz"));
    mDownload->setStrCamera(picture.camera);
    mDownload->setObjCamera(objCamera);
    // Written to the file before the download starts. If the app ends during it, the next run can
    // match this path with the tool's answer in onTakenPictures and need not fetch the picture
    // twice.
    mPictures.front().fetchingTo = picPath;
    store();
    if (!mSeams.camera->downloadPhotoWithTimeOut(mSeams.cameraRequestTimeOut, mDelegate, &mDownloadTag, picPath,
                                                 thumPath, mSeams.settings.thumPct / 100.0, picture.objPic, true,
                                                 companionPaths)) {
        mDownload.reset();
        notNow(QStringLiteral("Failed to begin downloading pic (%1) for camera %2").arg(picPath, picture.camera));
    }
}

void LeftoverPictures::onDownload(const QString& withStrErr, int32_t retCode, bool timedOut) {
    // Taking the record out of the member makes downloadInFlight() null from here on, while the
    // local share keeps it alive through the signal below.
    const std::shared_ptr<MCDSLRCmdInfo> record = std::move(mDownload);
    if (!record) {
        endFetch();
        return;
    }
    // The end of this download is being judged now, so the path must no longer count as one of a
    // fetch that was cut off.
    mPictures.front().fetchingTo.clear();
    store();
    const LeftoverPicture picture = mPictures.front();
    const QString failureText = timedOut ? QStringLiteral("Timed Out") : withStrErr;
    const DownloadOutcome outcome =
        JudgeDownload(timedOut, retCode, withStrErr, picture.objPic, record->strDownloadPicPath(),
                      record->strDownloadThumPath(), record->picBytes());
    if (outcome == DownloadOutcome::NotSaved) {
        const bool last = picture.tries >= kMaxTries;
        mSeams.log.writeToLogString(
            SaveFailedLogText(
                record->strDownloadPicPath(), failureText,
                last ? QStringLiteral("Given up after %1 tries; the picture stays on camera %2 as %3.")
                           .arg(QString::number(kMaxTries), picture.camera, QString::number(picture.objPic))
                     : QString::fromLatin1(kKeptOnCameraText)),
            true);
        if (last)
            giveUpFront();
        endFetch();
        return;
    }
    // A tool stopped between the two files leaves a complete picture without a thumbnail, and that
    // is judged as this outcome too. The thumbnail is made before the log names both files as
    // saved.
    if (outcome == DownloadOutcome::SavedNotDeleted) {
        bool thumbError = false;
        const QString thumbText = RestoreThumbnailLogText(record->strDownloadPicPath(), record->strDownloadThumPath(),
                                                          mSeams.settings.thumPct / 100.0, thumbError);
        if (!thumbText.isEmpty())
            mSeams.log.writeToLogString(thumbText, thumbError);
    }
    mSeams.log.writeToLogString(
        QStringLiteral("Saved %1 AND %2")
            .arg(FileName(record->strDownloadPicPath()), FileName(record->strDownloadThumPath())),
        false);
    if (outcome == DownloadOutcome::SavedNotDeleted) {
        mSeams.log.writeToLogString(DeleteFailedLogText(record->strDownloadPicPath(), picture.camera, failureText),
                                    true);
        // On disk now: only its delete is left to try, in its turn.
        LeftoverPicture& front = mPictures.front();
        // The tries start again because the delete is a task of its own: a picture saved at its
        // third fetch still gets three tries at being deleted.
        front.saved = true;
        front.tries = 0;
        front.picPath = record->strDownloadPicPath();
        front.bytes = record->picBytes();
        // Moves the entry to the back so that pictures not yet on disk are not held up by a
        // delete: A, B, C becomes B, C, A.
        std::rotate(mPictures.begin(), mPictures.begin() + 1, mPictures.end());
        store();
    } else {
        dropFront();
    }
    // Emitted once the list is stored and while mbFetching is still set, so a listener that calls
    // fetchNext() from here gets false; fetchEnded is the moment to start another.
    emit pictureSaved(*record);
    endFetch();
}

// A timeout leaves open whether the delete took place. The entry stays, and if the camera no
// longer lists the picture at the next fetch, onCameraList takes it off the list.
void LeftoverPictures::onDelete(const QString& withStrErr, int32_t retCode, bool timedOut) {
    const LeftoverPicture picture = mPictures.front();
    if (!timedOut && retCode == 0) {
        mSeams.log.writeToLogString(
            QStringLiteral("Deleted saved pic %1 (%2) from camera %3")
                .arg(QString::number(picture.objPic), FileName(picture.picPath), picture.camera),
            false);
        dropFront();
        endFetch();
        return;
    }
    const bool last = picture.tries >= kMaxTries;
    const QString failureText = (timedOut ? QStringLiteral("Timed Out") : withStrErr).trimmed();
    mSeams.log.writeToLogString(
        QStringLiteral("Delete pic (%1) from camera %2 failed: %3 %4")
            .arg(picture.picPath, picture.camera, failureText,
                 last ? QStringLiteral("Given up after %1 tries; the picture stays on camera %2.")
                            .arg(QString::number(kMaxTries), picture.camera)
                      : QStringLiteral("It will be tried again.")),
        true);
    if (last)
        giveUpFront();
    endFetch();
}

// The flag is cleared before the signal so that a listener may start the next fetch straight from
// it. Callers change and store the list first and make this their last step.
void LeftoverPictures::endFetch() {
    mbFetching = false;
    emit fetchEnded();
}

// The entry is copied before dropFront() erases it, and the single store() there writes both
// lists, so the file shows the picture moved and not lost.
void LeftoverPictures::giveUpFront() {
    if (!mPictures.empty())
        mGivenUp.push_back(mPictures.front());
    dropFront();
}

void LeftoverPictures::dropFront() {
    if (!mPictures.empty())
        mPictures.erase(mPictures.begin());
    store();
}

// Restores both lists in the order store() wrote them, which keeps the oldest first. No file yet
// is a normal start and leaves both empty.
void LeftoverPictures::load() {
    if (mSeams.listPath.isEmpty())
        return;
    QFile file(mSeams.listPath);
    if (!file.exists())
        return;
    bool ok = file.open(QIODevice::ReadOnly);
    nlohmann::ordered_json list;
    if (ok) {
        const QByteArray bytes = file.readAll();
        // With exceptions turned off, text that is not JSON gives a discarded value, which is not
        // an array and so fails the next test.
        list = nlohmann::ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
        ok = list.is_array();
    }
    if (ok) {
        for (const auto& entry : list) {
            LeftoverPicture picture{Number<uint32_t>(entry, "icao"), Text(entry, "camera"), Text(entry, "9003"),
                                    Text(entry, "file"), Number<int>(entry, "tries")};
            if (Flag(entry, "saved")) {
                picture.saved = true;
                picture.bytes = Number<uint32_t>(entry, "isiz");
            }
            picture.fetchingTo = Text(entry, "fetching");
            // One entry without a usable handle makes the whole file count as damaged; reading
            // stops there.
            if (picture.objPic == 0 || !entry.is_object()) {
                ok = false;
                break;
            }
            (Flag(entry, "gave") ? mGivenUp : mPictures).push_back(picture);
        }
    }
    if (ok)
        return;
    // Entries read before the bad one are dropped as well, so the run starts with empty lists and
    // not with part of one.
    mPictures.clear();
    mGivenUp.clear();
    const QString aside = mSeams.listPath + QStringLiteral(".damaged-") +
                          QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // Moved out of the way because the next store() writes under the same path and would replace
    // the content that could not be read.
    QFile::rename(mSeams.listPath, aside);
    mSeams.log.writeToLogString(
        QStringLiteral("Error: the list of left-over pictures %1 cannot be read; it is set aside as %2. Pictures "
                       "it named stay on the camera.")
            .arg(mSeams.listPath, aside),
        true);
}

// Writes both lists anew at each change, so the file follows the memory step by step.
void LeftoverPictures::store() {
    if (mSeams.listPath.isEmpty())
        return;
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto* pictures : {&mPictures, &mGivenUp}) {
        for (const LeftoverPicture& picture : *pictures) {
            list.push_back({{"icao", picture.objPic},
                            {"camera", picture.camera.toStdString()},
                            {"9003", picture.picDate.toStdString()},
                            {"file", picture.picPath.toStdString()},
                            {"tries", picture.tries}});
            // Size, flags and download path are written just where they apply; load() reads a
            // missing one as 0, false or empty.
            if (picture.saved) {
                list.back()["saved"] = true;
                list.back()["isiz"] = picture.bytes;
            }
            if (pictures == &mGivenUp)
                list.back()["gave"] = true;
            if (!picture.fetchingTo.isEmpty())
                list.back()["fetching"] = picture.fetchingTo.toStdString();
        }
    }
    const std::string text = list.dump(1) + "\n";
    QDir().mkpath(QFileInfo(mSeams.listPath).absolutePath());
    std::string error;
    // A failed write is logged and the list in memory stays in use; the next change tries the
    // whole file again.
    if (!WriteFileAtomically(QFile::encodeName(mSeams.listPath).toStdString(), text.data(), text.size(), &error))
        mSeams.log.writeToLogString(
            QStringLiteral("Error: cannot write the list of left-over pictures: %1").arg(QString::fromStdString(error)),
            true);
}

} // namespace zembrak
