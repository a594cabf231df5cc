#pragma once
// Pictures the app took but could not save. The app never asks for a forced delete, so such a picture stays on
// the camera (on its card, or kept by the camera tool on this computer for a camera without one); this unit
// remembers it, by its handle, its camera and the names first chosen for it, in memory and in a small file
// beside the settings, so a restart remembers it too, and fetches it again later.
//
// The engine starts fetchNext() after each picture the cycle saves, while the cycle waits for its next tick and
// holds back a tick that comes meanwhile (CaptureCycle::holdTicksWhile). A fetch checks with a camera list that
// the picture is still there, downloads it as a fresh picture (free names, thumbnail, folder) and deletes it from
// the camera once both files are on disk. Each try is logged; a picture gone from the camera (or whose handle now
// names one of another date), and one after kMaxTries failed tries, leaves the list with one line. Main thread
// only. The steps of a fetch: docs/ARCHITECTURE.md.
//
// A picture whose files were saved but whose delete from the camera failed is remembered too ("saved"), in the
// same list and turn: for it only the delete is tried again, and only while the camera lists its handle with
// the date and the size in bytes the picture had when its files were saved; otherwise it leaves the list and
// nothing is deleted.
//
// Pictures the app never learnt of (its run ended, or the camera tool's wait for the picture failed, after the
// camera took it) are found by asking the camera tool which of the pictures it took the camera still has
// (askCamera): each joins the list, as a saved one when the tool wrote both its files, or found the file under the
// picture's name to be that picture (its thumbnail is made again; only its delete is due: it is never saved twice),
// else to be fetched; one in the list already becomes a saved one so only when those are
// the files of its own fetch, whose end was never judged (the app's run ended during it). A picture given up after
// kMaxTries stays in the file as given up, so that no later answer brings it back.

#include "capture/MCDSLRCmdInfo.h"
#include "tools/DSLRCommandLineController.h"

#include <QObject>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <vector>

namespace zembrak {

class ActivityLog;
class PictureNaming;
class PreferencesController;
struct CaptureSettings;

struct LeftoverPicture {
    ICAObject objPic = 0;
    QString camera;     // the camera's shown name when the picture was taken
    QString picDate;    // the camera's date text ("9003"), as it came
    QString picPath;    // the picture path first chosen for it (for a saved one: where it was saved)
    int tries = 0;      // fetches (or deletes) tried so far
    bool saved = false; // both files are on disk: only the delete from the camera is due
    uint32_t bytes = 0; // a saved one's size as the camera gave it
    // Where the download of a fetch on its way goes, until its end is judged; a run that ended meanwhile leaves
    // it, and the picture found there is then this one, saved.
    QString fetchingTo = QString();
};

struct LeftoverPicturesSeams {
    ActivityLog& log;
    PictureNaming& naming;
    PreferencesController& prefs;
    const CaptureSettings& settings;
    std::shared_ptr<DSLRCommandLineController> camera;
    // The file that keeps the list across restarts; empty: in memory only.
    QString listPath;
    double cameraRequestTimeOut = 150.0;
    // The client that asks for the pictures the camera tool took; unset: `camera`. (Its own, so that the question
    // never makes the preferences window's camera list wait.)
    std::function<std::shared_ptr<DSLRCommandLineController>()> askClient{};
};

class LeftoverPictures : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxTries = 3;

    // Reads the list kept by an earlier run; a file that cannot be read as a list is set aside with one log line.
    explicit LeftoverPictures(LeftoverPicturesSeams seams, QObject* parent = nullptr);
    ~LeftoverPictures() override;
    LeftoverPictures(const LeftoverPictures&) = delete;
    LeftoverPictures& operator=(const LeftoverPictures&) = delete;

    // A picture taken and not saved (the cycle's pictureLeftOnCamera).
    void remember(const MCDSLRCmdInfo& cmdInfo);
    // A picture saved whose delete from the camera failed (the cycle's pictureNotDeleted).
    void rememberNotDeleted(const MCDSLRCmdInfo& cmdInfo);
    // Asks the camera tool for the pictures it took with `camera` that are still there, adds those the list lacks,
    // then fetches the oldest left-over picture. Counts as a fetch (isFetching, fetchEnded) until all that has
    // ended; false when a fetch is running or the tool could not be started.
    bool askCamera(ICAObject camera);
    // The pictures remembered that are not on disk.
    int unsavedCount() const;
    // Starts fetching the oldest left-over picture; false when there is none or a fetch is already running.
    bool fetchNext();
    bool isFetching() const { return mbFetching; }
    // The download on its way, or null.
    const MCDSLRCmdInfo* downloadInFlight() const { return mDownload.get(); }
    const std::vector<LeftoverPicture>& pictures() const { return mPictures; }

    // Where the camera tool's camera list names `picture`: the entry of its camera (found by name; null when that
    // camera is not listed) and, among that entry's pictures, the picture's own (found by handle; null when it is
    // not there).
    struct Listing {
        const nlohmann::ordered_json* camera = nullptr;
        const nlohmann::ordered_json* picture = nullptr;
    };
    static Listing FindInCameraList(const nlohmann::ordered_json& list, const LeftoverPicture& picture);

signals:
    // A left-over picture is on disk, as CaptureCycle::pictureSaved says of a fresh one.
    void pictureSaved(const MCDSLRCmdInfo& cmdInfo);
    // The fetch that fetchNext() started has ended, whichever way.
    void fetchEnded();

private:
    class CameraDelegate;
    // Both remember calls: a picture not yet in the list joins it (saved: only its delete is due).
    void add(const MCDSLRCmdInfo& cmdInfo, bool saved);
    void onCameraResult(const nlohmann::ordered_json& jsonObj, const QString& withStrErr, int32_t retCode,
                        bool timedOut, void* userData);
    void onCameraList(const nlohmann::ordered_json& list, const QString& failure);
    void onDownload(const QString& withStrErr, int32_t retCode, bool timedOut);
    void onDelete(const QString& withStrErr, int32_t retCode, bool timedOut);
    void onTakenPictures(const nlohmann::ordered_json& pictures, const QString& failure);
    void endFetch();
    void dropFront();
    // Out of the list after its last try; kept as given up.
    void giveUpFront();
    void load();
    void store();

    LeftoverPicturesSeams mSeams;
    std::shared_ptr<CameraDelegate> mDelegate;
    std::vector<LeftoverPicture> mPictures; // oldest first; while fetching, the front one is on its way
    std::vector<LeftoverPicture> mGivenUp;  // given up after kMaxTries; kept so that no answer adds them again
    bool mbFetching = false;
    // The download on its way: the record handed on when it is saved.
    std::shared_ptr<MCDSLRCmdInfo> mDownload;
    // The user data of the four requests.
    char mAskTag = 0;
    char mListTag = 0;
    char mDownloadTag = 0;
    char mDeleteTag = 0;
};

} // namespace zembrak
