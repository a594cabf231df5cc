#pragma once
// The camera service of shutter_agent: cameras through a CameraBackend (libgphoto2), handles, the lock per
// camera, pictures kept host-side, and camera events pumped on the tool's run loop. The MyICA_ functions
// (MyICA.h) are its public face; main makes one service and hands it to the controller:
//
//   zembrak::RunLoop loop;
//   auto service = shutter_agent::CameraService::Create(loop, shutter_agent::CameraServiceOptions::FromEnvironment());
//   ... MyController gets *service ...; loop.run();
//
// Environment read by FromEnvironment():
//   SHUTTER_AGENT_SIMULATOR  folder of a simulated camera (several folders separated by ':'), listed after
//                            the cameras that libgphoto2 finds; a new or empty folder is a camera with defaults
//   SHUTTER_AGENT_DEBUG      when set (to anything but "" or "0"), libgphoto2's own error texts and the layer's
//                            reasons go to stderr as log lines; otherwise the layer writes nothing
//   SHUTTER_AGENT_CAMERA_STATUS  when set (to anything but "" or "0"), the dictionary of a picture this process
//                            took also tells the camera's state right after the take: "batt" and "stor", as a
//                            camera's own dictionary has them (MyICA.h). Unset, a take reads neither, and its
//                            dictionary is the picture's alone
//   XDG_STATE_HOME, HOME     the state folder: $XDG_STATE_HOME/zembrak/shutter_agent (an absolute one), else
//                            $HOME/.local/state/zembrak/shutter_agent, else (neither set)
//                            $TMPDIR/zembrak-<uid>/shutter_agent, where $TMPDIR/zembrak-<uid> must be this user's
//                            own folder of mode 0700 (PrivateFolder.h): made so when missing, and refused
//                            otherwise, with one line on stderr, and every command then fails
//
// Handles last across processes and never name another object (HandleRegistry.h); a picture changed behind the
// tool's back gets a new one, a handle whose picture is gone names nothing, and a damaged table is healed without a
// camera dropping out of the list. A table changes by a line appended to its journal, not by a rewrite
// (PictureTable.h). An opened camera stays open and locked against other processes until the service ends, so a
// camera list beside a take waits for it (up to lockWaitSeconds, never past the deadline). A picture table is
// flushed to disk before a handle it gave leaves the service and before a picture is deleted, not at each write.
// While a camera is registered for events, they are waited for in slices of kEventSliceSeconds on the run loop, so
// other timers (a command's time-out) fire between slices; each take's picture is announced by a posted call.
// A press may bring more than one file (RAW+JPEG): the files of a take's press are those whose events come from
// the first on, in the same folder under the same base name ("IMG_0001.CR2", "IMG_0001.JPG"), until the camera
// says the capture is complete, or a JPEG and another file have come, or kCompanionWaitSeconds have passed since
// the first. Each gets a handle; the JPEG (else the one file) is the take's picture and the others its
// companions ("cmpn" of its dictionary). The whole of it: docs/ARCHITECTURE.md.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "CameraBackend.h"
#include "MyICA.h"
#include "common/PictureHeader.h"
#include "common/RunLoop.h"

namespace shutter_agent {

inline constexpr ICAObject kDeviceListObject = 1;
inline constexpr double kEventSliceSeconds = 0.05;
// How long a take waits, after its press's first file, for the press's other files where the camera does not say
// that the capture is complete.
inline constexpr double kCompanionWaitSeconds = 1.0;
// A camera's dictionary lists this many of its pictures at most, the newest (the last in its folders' order): a
// card of many more takes libgphoto2 a long time to list (its time for a folder grows with the square of the
// folder's size; about 2.5 s for 100,000 pictures in folders of 9,999), while the largest cards in use hold some
// 15,000 pictures. Older pictures keep their handles and are served by them; they are only not listed.
inline constexpr size_t kListedPicturesLimit = 20000;

struct CameraServiceOptions {
    Gphoto2BackendOptions backend;
    std::string stateFolder; // handle tables, port locks, pictures kept host-side
    // A folder that must be the user's own before anything in the state folder is used (ClaimPrivateFolder);
    // empty when the state folder lies in the user's own home or state folder.
    std::string privateFolder;
    double lockWaitSeconds = 300; // longest wait for another process's hold on a camera
    bool debug = false;           // SHUTTER_AGENT_DEBUG
    bool cameraStatus = false;    // SHUTTER_AGENT_CAMERA_STATUS
    // The most pictures a camera's dictionary lists (its newest; see kListedPicturesLimit).
    size_t listedPicturesLimit = kListedPicturesLimit;

    // From the environment (above); the simulated camera's driver is looked for beside the executable (build
    // tree: <build>/camlibs; installed: <prefix>/lib/zembrak/camlibs) and at the compile-time install path.
    static CameraServiceOptions FromEnvironment();
};

class HandleRegistry;
struct CameraSession;
struct PictureRecord;

class CameraService {
public:
    CameraService(zembrak::RunLoop& loop, CameraServiceOptions options, std::unique_ptr<CameraBackend> backend);
    ~CameraService();
    CameraService(const CameraService&) = delete;
    CameraService& operator=(const CameraService&) = delete;

    // A service on libgphoto2.
    static std::unique_ptr<CameraService> Create(zembrak::RunLoop& loop, CameraServiceOptions options);

    zembrak::RunLoop& loop() { return mLoop; }
    const CameraServiceOptions& options() const { return mOptions; }
    // A download replaces a file under its destination name, unless replaceOnly was called: then only the files
    // that stood under `paths` at that moment (the caller named them) are replaced, and a file that appears under
    // a destination name meanwhile is never replaced.
    void replaceOnly(const std::vector<std::string>& paths);
    bool mayReplace(const std::string& path) const;
    // The end of the command's time-out: no wait for another process's hold on a camera lasts beyond it.
    void setDeadline(std::chrono::steady_clock::time_point deadline);
    // A log line on stderr with `reason` (and the library's text) when debugging is on; nothing otherwise.
    void debugLog(const std::string& reason);
    // A log line on stderr that the user must see (a damaged state file set aside, a table that cannot be
    // written), whatever the debug setting; each text once per run.
    void notice(const std::string& text);

    // The work behind the MyICA_ functions.
    std::optional<ICADictionary> deviceListProperties();
    std::optional<ICADictionary> objectProperties(ICAObject object);
    // A camera's dictionary without its pictures and state: what describes the camera ("icao", "ifil", "capa",
    // "port", "sern"), read without a listing of its card.
    std::optional<ICADictionary> cameraSummary(ICAObject camera);
    bool isCamera(ICAObject object);
    bool registerForEvents(ICAObject camera, ICANotificationProc proc, void* refcon);
    bool takePicture(ICAObject camera);
    bool deletePicture(ICAObject picture);
    // Downloads into `folder` under a fresh name; fills outPath. Nothing is left behind on failure.
    bool downloadPicture(ICAObject picture, const std::string& folder, std::string& outPath);
    // Downloads the whole picture into `fd` (checked against its size).
    bool downloadPictureInto(ICAObject picture, int fd);
    bool thumbnailData(ICAObject picture, std::string& data, std::string& mimeType);
    // The camera's settings, read in its session (which stays open, locked, for the next call).
    bool readSettings(ICAObject camera, std::vector<CameraSetting>& out);
    // Sets one of them; on failure `reason` holds the library's text.
    int writeSetting(ICAObject camera, const CameraSetting& setting, const std::string& value, std::string& reason);

    // One live view frame of the camera (CameraDevice::liveViewFrame), in its session: kCameraOK, kCameraNotFound
    // when no camera is attached under the handle, kCameraNotSupported when the camera has no live view, else the
    // library's code with its text in `reason`.
    int liveViewFrame(ICAObject camera, std::string& jpeg, std::string& reason);

    // The pictures this tool took with the camera (by takePicture) that the camera, or the copy kept of its RAM,
    // still has: an array of picture dictionaries as objectProperties gives them, each with "dpic" and "dthm" (the
    // names a download of it was to be saved under, where one began) and "dled" (true once both were put there),
    // or else "dsam" (true when the file under the picture's name is that picture: the download stopped before its
    // thumbnail, or before its end was noted).
    // A take whose picture never got a handle (the process ended, or the wait for its event failed, after the
    // capture request) is settled here first: a listing of the camera gives handles to its new files, and the
    // newest of the files given a handle since that take's request, not taken by another take, is its picture.
    // Nothing when the camera cannot be reached or its table read.
    std::optional<ICADictionary> takenPictures(ICAObject camera);
    // Notes where the download of a picture this tool took goes (before it begins), and that both files are
    // there (`done`); nothing for another picture. Both notes are flushed to disk; that of a failed download (no
    // names) is not.
    void noteDownload(ICAObject picture, const std::string& picPath, const std::string& thumPath, bool done);
    // The companions of a picture this tool took (the other files of its press, by name: PressFiles.cpp), in the
    // order of its "cmpn"; none for another picture.
    std::vector<ICAObject> companions(ICAObject picture);

private:
    struct Registration;
    // Whether the state folder may be used: checked once, at the first use; when it may not, one notice says
    // why and every operation fails.
    bool stateUsable();
    CameraSession* sessionForCamera(ICAObject camera);
    // With `quickCheck`, a network camera whose port takes no connection within kNetworkAnswerMilliseconds is
    // not opened (the camera list: an absent camera costs it half a second, not libgphoto2's time-out).
    CameraSession* openSession(const DetectedCamera& camera, bool quickCheck = false);
    bool detectCameras();
    std::optional<ICADictionary> cameraProperties(ICAObject camera);
    ICADictionary cameraDescription(CameraSession& session, ICAObject camera);
    // The camera's battery level ("batt") and storages ("stor") into `dict`, each only where the camera tells it.
    void addCameraStatus(CameraSession& session, ICADictionary& dict);
    // With `withCompanions`, the dictionaries of its companions under "cmpn" (none for a companion itself).
    std::optional<ICADictionary> pictureProperties(ICAObject picture, bool withCompanions = true);
    // Finds the picture (or thumbnail) a handle names and checks that the camera still has that very file.
    bool resolvePicture(ICAObject object, PictureRecord& out, CameraSession*& session, bool& isThumb);
    void forget(ICAObject picture);
    bool downloadInto(const PictureRecord& record, CameraSession* session, int fd);
    // The picture's date and size from its header; with `partsOnly`, only where the camera can read part of a
    // file (without, the whole picture is fetched where it cannot: fetchWhole).
    bool readHeader(CameraSession* session, const PictureRecord& record, zembrak::PictureHeader& out,
                    bool partsOnly = false);
    // Fetches the whole picture into the copy that a later download takes it from; an open descriptor of that
    // copy, or -1.
    int fetchWhole(CameraDevice& device, const PictureRecord& record);
    int newPicture(CameraSession& session, const std::string& folder, const std::string& name, ICAObject& out);
    // Flushes the picture tables written by this process (HandleRegistry::flush); on failure a notice says so,
    // ending in `before` (what does not happen because of it).
    bool flushTables(const std::string& before);
    void pumpEvents(ICAObject camera);
    // A file-added event of the outstanding take: true when it completes the press (a JPEG and another file).
    bool addToPress(Registration& registration, const CameraEvent& event, std::chrono::steady_clock::time_point now);
    // Gives each file of the completed press a handle and announces its picture.
    void finishPress(ICAObject camera, Registration& registration, CameraSession& session);
    // The other taken files of the picture's press (PressFiles.cpp); none where the record is not its press's
    // picture.
    std::vector<PictureRecord> companionRecords(const PictureRecord& record);
    void addCompanions(const PictureRecord& record, ICADictionary& dict);
    // The header of a JPEG, or of a RAW file of `size` bytes.
    bool readAnyHeader(const PictureRecord& record, std::uint64_t size, const zembrak::PictureReader& read,
                       zembrak::PictureHeader& out);
    void announce(ICAObject camera, int error, ICAObject object);
    // The camera's pictures (its images; the newest kListedPicturesLimit of them) in the camera's order, each with
    // its handle (HandleRegistry::reconcile). Nothing when the camera cannot be listed; none, with `recorded`
    // false, when the listing cannot be recorded in the table.
    std::optional<std::vector<PictureRecord>> listPictures(CameraSession& session, bool& recorded);
    // Gives each pending take of the camera's table its picture, from a listing of the camera; false when the
    // camera could not be listed (the takes stay pending).
    bool settlePendingTakes(CameraSession& session);
    // Whether the file under the name a download of `record` began to write is that picture, whole (the same bytes
    // as the camera's, or the copy of its RAM kept here): a download stopped between its two files leaves it. Once
    // found, it is flushed with its folder, for it counts as saved and the camera's own may then be deleted.
    bool savedPictureStands(CameraSession& session, const PictureRecord& record);

    zembrak::RunLoop& mLoop;
    CameraServiceOptions mOptions;
    std::unique_ptr<CameraBackend> mBackend;
    std::unique_ptr<HandleRegistry> mRegistry;
    std::optional<std::vector<DetectedCamera>> mDetected;
    std::map<std::string, std::unique_ptr<CameraSession>> mSessions; // by port
    std::map<ICAObject, std::unique_ptr<Registration>> mRegistrations;
    std::map<ICAObject, ICADictionary> mStatusAtTake; // by picture: the camera's state when it was taken
    std::set<std::string> mNotices;
    std::set<std::string> mUnanswered; // ports of network cameras that took no connection in this run
    std::optional<std::set<std::pair<std::uint64_t, std::uint64_t>>> mReplaceable; // device and inode
    std::optional<std::chrono::steady_clock::time_point> mDeadline;
    std::optional<bool> mStateUsable;
    // The take of this process whose picture has no handle yet: its slot and the counter noted for it.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> mPendingTake;
    double lockWait() const;
};

} // namespace shutter_agent
