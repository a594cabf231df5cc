#pragma once
// The adapter between the camera access layer and the camera library. The layer (CameraService) owns handles,
// locks, host-side pictures and events; the backend only talks to cameras. The one implementation is on
// libgphoto2 (Gphoto2Backend.cpp, the only file that includes libgphoto2's headers); the simulated camera is a
// libgphoto2 driver, so it goes through the same code as a real camera.
//
// Results are libgphoto2's codes: 0 for success, a negative code for a failure (the values below name the
// ones the layer tells apart). Each failure also leaves the library's own text in lastError().

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace shutter_agent {

enum CameraResult : int {
    kCameraOK = 0,
    kCameraError = -1,
    kCameraNotSupported = -6,
    kCameraIOError = -7,
    kCameraTimeout = -10,
    kCameraNotFound = -52,
    kCameraClaimFailed = -53,
    kCameraModelNotFound = -105,
    kCameraDirectoryNotFound = -107,
    kCameraFileNotFound = -108,
    kCameraBusy = -110,
    kCameraNoSpace = -115,
};

// A camera found by autodetection, a network camera at a given address, or one of the simulated cameras.
struct DetectedCamera {
    std::string model; // as libgphoto2's abilities list names it
    std::string port;  // "usb:001,007", "ptpip:192.168.1.20:15740", "disk:/path/to/simulator/folder"
};

// The port as the camera list shows it. libgphoto2's path of a network camera on a port other than 15740 names
// the port twice ("ptpip:IPV4:PORT:PORT", the second for the event connection); the user sees the address once
// ("ptpip:IPV4:PORT"). Every other port is shown as it is.
std::string ShownPort(const std::string& port);

struct CameraFileEntry {
    std::string folder; // folder in camera storage, e.g. "/store_00010001/DCIM/100CANON"
    std::string name;
    std::optional<std::uint64_t> size;
    std::optional<std::int64_t> mtime; // seconds since the epoch
    std::optional<std::int32_t> width;
    std::optional<std::int32_t> height;
    std::string mimeType; // empty when unknown
};

struct CameraStorage {
    std::string baseFolder;
    std::string description;
    std::optional<std::uint64_t> freeBytes;
    std::optional<std::uint64_t> capacityBytes;
};

enum class CaptureTarget {
    NotOffered, // the camera has no capture-target setting
    MemoryCard, // set (or already set) to the memory card
    RamOnly,    // offered, but no memory-card choice could be set
};

enum class CameraEventKind { Timeout, FileAdded, CaptureComplete, Other };

struct CameraEvent {
    CameraEventKind type = CameraEventKind::Timeout;
    std::string folder; // FileAdded only
    std::string name;
};

// What a listing of the newest files reads, and what it left out.
struct NewestFiles {
    size_t count = 0;                                   // files that count, at most
    std::function<bool(const CameraFileEntry&)> counts; // which files count (every file when empty)
    bool cut = false;                                   // out: files were left out
    std::set<std::string> wholeFolders;                 // out: folders whose every file was read
};

// One of the camera's settings: a libgphoto2 configuration widget that holds a value (sections, windows and
// buttons are not settings). The value is the camera's own text; a range's and a toggle's number as text ("%g").
struct CameraSetting {
    enum class Kind { Choice, Range, Text, Toggle };
    std::string widget; // libgphoto2's name of it ("shutterspeed", "f-number")
    Kind kind = Kind::Text;
    std::string value;
    std::vector<std::string> choices;  // Choice only, in the camera's order
    double min = 0, max = 0, step = 0; // Range only
    bool writable = false;
};

// One opened camera. Calls block; events are waited for in bounded slices.
class CameraDevice {
public:
    virtual ~CameraDevice() = default;

    virtual bool canCapture() const = 0;
    virtual bool canDelete() const = 0;
    virtual bool canPreview() const = 0;
    // The serial number the camera reports, or empty.
    virtual std::string serialNumber() = 0;
    // The camera's own model name where it differs from the driver's name for it (a network camera, which
    // libgphoto2 knows only as "PTP/IP Camera"), else empty.
    virtual std::string modelName() { return {}; }

    // Every file in camera storage, folders walked recursively (a folder's files, then its subfolders, in the
    // camera's order). Width and height only where the camera's file information gives them. With `newest`,
    // only the newest files, for a card too large to list whole: the walk goes backwards from the last file of
    // the last folder until `newest->count` files that count have been read; `out` keeps the walk's order.
    virtual int listFiles(std::vector<CameraFileEntry>& out, struct NewestFiles* newest = nullptr) = 0;
    virtual int storages(std::vector<CameraStorage>& out) = 0;
    // The battery level as the camera words it in its "batterylevel" setting ("75%", "Full", "Low"); empty when
    // it has none. Never retried: a camera busy right now simply tells nothing this time.
    virtual std::string batteryLevel() = 0;
    virtual int fileInfo(const std::string& folder, const std::string& name, CameraFileEntry& out) = 0;
    // Up to `size` bytes from `offset` of the file; kCameraNotSupported where the camera has no partial reads.
    virtual int readPart(const std::string& folder, const std::string& name, std::uint64_t offset, std::uint64_t size,
                         std::string& out) = 0;
    // The whole file, written to `fd` (which stays open).
    virtual int download(const std::string& folder, const std::string& name, int fd) = 0;
    // The camera's own thumbnail (or the EXIF thumbnail) of the file, and its MIME type.
    virtual int preview(const std::string& folder, const std::string& name, std::string& data,
                        std::string& mimeType) = 0;
    virtual int deleteFile(const std::string& folder, const std::string& name) = 0;

    // Whether the camera has a live view: frames of what its sensor sees, taken without a picture.
    virtual bool canLiveView() const { return false; }
    // One live view frame, a JPEG of what the sensor sees now. The first call starts the camera's live view;
    // closing the camera ends it. Neither touches the card.
    virtual int liveViewFrame(std::string& jpeg) {
        (void)jpeg;
        return kCameraNotSupported;
    }

    // Every setting the camera has, in the order of its configuration tree; a name the tree holds twice only once.
    virtual int readSettings(std::vector<CameraSetting>& out) = 0;
    // Sets one setting (as readSettings gave it) to `value`: a choice's or a text's text, a range's number, a
    // toggle's "0" or "1". A camera that answers "busy" is asked again (busyWaitSeconds, never past the deadline).
    virtual int writeSetting(const CameraSetting& setting, const std::string& value) = 0;

    virtual CaptureTarget setCaptureTargetToCard() = 0;
    // Triggers a capture and returns once the camera accepted it; the files come as events. A camera that can
    // only capture and wait gives its file at once in `immediate`.
    virtual int triggerCapture(std::optional<CameraEvent>& immediate) = 0;
    // Waits up to `milliseconds` for one event.
    virtual int waitForEvent(int milliseconds, CameraEvent& out) = 0;

    // The library's text for the last failure, with the call that failed.
    virtual std::string lastError() const = 0;

    // The end of the command's time-out: a camera that answers "busy" is not asked again past it.
    virtual void setDeadline(std::chrono::steady_clock::time_point deadline) = 0;
};

class CameraBackend {
public:
    virtual ~CameraBackend() = default;
    // Cameras attached now, in the library's order, then the network cameras, then the simulated cameras.
    virtual int detect(std::vector<DetectedCamera>& out) = 0;
    virtual int open(const DetectedCamera& camera, std::unique_ptr<CameraDevice>& out) = 0;
    virtual std::string lastError() const = 0;
    // Whether a network camera takes a TCP connection on its port within `milliseconds` (the connection is
    // closed again at once), with the reason in `reason` when it does not; true for every other camera. Much
    // quicker than libgphoto2's own connection time-out for an address where nothing answers.
    virtual bool answers(const DetectedCamera& camera, int milliseconds, std::string& reason) {
        (void)camera, (void)milliseconds, (void)reason;
        return true;
    }
};

struct Gphoto2BackendOptions {
    // Addresses of PTP/IP cameras, "host[:port]" each (port 15740 when none is given), listed after the cameras
    // that autodetection finds; autodetection cannot find them.
    std::vector<std::string> networkCameras;
    // Folders of simulated cameras, one camera each, listed after the network cameras.
    std::vector<std::string> simulatorFolders;
    // The folder holding the simulated camera's driver (loaded beside the system's drivers).
    std::string simulatorDriverFolder;
    // Log libgphoto2's own error texts to stderr.
    bool debug = false;
    // How long a camera that answers "busy" is asked again (downloads, deletes, capture requests), and never
    // past the command's deadline (CameraDevice::setDeadline).
    double busyWaitSeconds = 30;
};

// The entries of SHUTTER_AGENT_NETWORK_CAMERAS: "host[:port]", separated by ",", blanks around them ignored.
std::vector<std::string> SplitNetworkCameras(const std::string& setting);

std::unique_ptr<CameraBackend> MakeGphoto2Backend(const Gphoto2BackendOptions& options);

// The model name of the simulated camera (its driver's abilities entry).
inline constexpr const char* kSimulatedCameraModel = "Zembrak Simulated Camera";
// libgphoto2's PTP driver's entry for a camera on its PTP/IP transport.
inline constexpr const char* kNetworkCameraModel = "PTP/IP Camera";
inline constexpr int kPtpIpPort = 15740;
// How long the camera list waits for a network camera's port to take a connection before it leaves the camera
// out (libgphoto2 itself waits 2.5 s): a camera on the LAN or its own access point answers within a few tens of
// milliseconds, one in Wi-Fi power saving within a few hundred.
inline constexpr int kNetworkAnswerMilliseconds = 500;

} // namespace shutter_agent
