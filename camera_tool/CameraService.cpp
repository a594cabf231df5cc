#include "CameraService.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "HandleRegistry.h"
#include "PressFiles.h"
#include "PrivateFolder.h"
#include "common/FileUtils.h"
#include "common/MyLog.h"
#include "common/MyUtils.h"
#include "common/PictureHeader.h"
#include "common/RawPicture.h"

#ifndef ZEMBRAK_SIMCAM_BUILD_DIR
#define ZEMBRAK_SIMCAM_BUILD_DIR ""
#endif
#ifndef ZEMBRAK_SIMCAM_INSTALL_DIR
#define ZEMBRAK_SIMCAM_INSTALL_DIR ""
#endif

namespace shutter_agent {

namespace {

constexpr const char* kSimulatorDriverFile = "zembrak_simcam.so";

std::string envText(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

bool isFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string realPath(const std::string& path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) ? std::string(buffer) : path;
}

std::string executableFolder() {
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return {};
    std::string path(buffer, size_t(n));
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string findSimulatorDriverFolder() {
    std::vector<std::string> candidates;
    const std::string exe = executableFolder();
    if (!exe.empty()) {
        candidates.push_back(exe + "/../camlibs");                // build tree: <build>/bin beside <build>/camlibs
        candidates.push_back(exe + "/../lib/zembrak/camlibs");    // installed to <prefix>/bin
        candidates.push_back(exe + "/../../lib/zembrak/camlibs"); // installed to <prefix>/libexec/zembrak
    }
    candidates.push_back(ZEMBRAK_SIMCAM_INSTALL_DIR);
    candidates.push_back(ZEMBRAK_SIMCAM_BUILD_DIR);
    for (const auto& folder : candidates)
        if (!folder.empty() && isFile(folder + "/" + kSimulatorDriverFile))
            return realPath(folder);
    return {};
}

// Whether the camera reports a file as an image; where it names no type, the file name's extension tells.
bool isImage(const CameraFileEntry& entry) {
    if (entry.mimeType.rfind("image/", 0) == 0)
        return true;
    if (!entry.mimeType.empty() && entry.mimeType != "application/octet-stream")
        return false;
    const auto dot = entry.name.find_last_of('.');
    if (dot == std::string::npos)
        return false;
    const std::string ext = zembrak::Lower(entry.name.substr(dot + 1));
    static const char* const kImageExtensions[] = {"jpg", "jpeg", "tif", "tiff", "png", "heic", "heif", "raw",
                                                   "dng", "cr2",  "cr3", "crw",  "nef", "nrw",  "arw",  "srf",
                                                   "sr2", "orf",  "rw2", "raf",  "pef", "srw",  "x3f",  "3fr"};
    for (const char* known : kImageExtensions)
        if (ext == known)
            return true;
    return false;
}

std::string hostPath(const HandleRegistry& registry, const PictureRecord& record) {
    return registry.hostFolder(SlotOf(record.handle)) + "/" + std::to_string(record.handle);
}

// Where a camera cannot read part of a file, the whole picture is fetched to read its header; that copy is kept
// here until the picture is downloaded (by this process or a later one), deleted or forgotten, so that the
// picture crosses the cable once. The name holds the camera's file name too, and a copy counts only when its size
// is the picture's.
constexpr size_t kFetchedCopiesKept = 4;

std::string fetchedFolder(const HandleRegistry& registry, std::uint32_t slot) {
    return registry.hostFolder(slot) + "/fetched";
}

std::string fetchedPath(const HandleRegistry& registry, ICAObject handle, const std::string& name) {
    return fetchedFolder(registry, SlotOf(handle)) + "/" + std::to_string(handle) + "-" + name.substr(0, 100);
}

std::optional<ICAObject> handleOfFetchedCopy(const std::string& entry) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(entry.c_str(), &end, 10);
    if (end == entry.c_str() || *end != '-' || value == 0 || value > UINT32_MAX)
        return std::nullopt;
    return ICAObject(value);
}

// Copies a whole file of the state folder (never through a symbolic link) into an open descriptor; false on any
// read or write error (a full disk among them).
bool copyInto(const std::string& source, int fd, std::string& error) {
    const int in = open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) {
        error = source + ": " + std::strerror(errno);
        return false;
    }
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = read(in, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = source + ": " + std::strerror(errno);
            close(in);
            return false;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(fd, buffer + done, size_t(n - done));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                error = std::string("writing the download: ") + std::strerror(errno);
                close(in);
                return false;
            }
            done += w;
        }
    }
    close(in);
    return true;
}

// Whether the files open as `a` and `b` hold the same bytes.
bool sameBytes(int a, int b) {
    char left[1 << 16], right[1 << 16];
    for (off_t at = 0;;) {
        const ssize_t n = pread(a, left, sizeof left, at);
        if (n < 0)
            return false;
        for (ssize_t got = 0; got < n;) {
            const ssize_t m = pread(b, right + got, size_t(n - got), at + got);
            if (m <= 0)
                return false;
            got += m;
        }
        if (n == 0)
            return pread(b, right, 1, at) == 0;
        if (std::memcmp(left, right, size_t(n)) != 0)
            return false;
        at += n;
    }
}

// An unnamed temporary file in the temporary folder.
int anonymousTemporaryFile() {
    const std::string folder = zembrak::TemporaryFolder();
    int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    std::string pattern = folder + "/shutter_agent-XXXXXX";
    fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0)
        unlink(pattern.c_str());
    return fd;
}

} // namespace

struct CameraSession {
    DetectedCamera camera;
    FileLock portLock;
    std::unique_ptr<CameraDevice> device;
    std::uint32_t slot = 0;
    std::string serial;
    std::string name; // "ifil": the camera's own model name where it tells one, else the driver's name for it
    std::optional<CaptureTarget> target;
};

struct CameraService::Registration {
    ICANotificationProc proc = nullptr;
    void* refcon = nullptr;
    zembrak::RunLoop::TimerId timer = 0;
    bool takeOutstanding = false;
    bool announced = false;
    // The files of the outstanding take's press as their events came (PressFiles.cpp), the handles given to them
    // so far, and when the wait for the press's other files ends.
    std::vector<CameraEvent> press;
    std::vector<ICAObject> pressHandles;
    std::chrono::steady_clock::time_point pressEnds{};
    bool pressComplete = false;
    std::deque<CameraEvent> immediate; // files a capture reported at once
    // After a failed wait the next one comes a slice later, so a camera that answers at once with an error
    // does not keep the loop spinning.
    std::chrono::steady_clock::time_point quietUntil{};
};

CameraServiceOptions CameraServiceOptions::FromEnvironment() {
    CameraServiceOptions options;
    const std::string debug = envText("SHUTTER_AGENT_DEBUG");
    options.debug = !debug.empty() && debug != "0";
    options.backend.debug = options.debug;
    const std::string status = envText("SHUTTER_AGENT_CAMERA_STATUS");
    options.cameraStatus = !status.empty() && status != "0";
    const std::string simulator = envText("SHUTTER_AGENT_SIMULATOR");
    size_t start = 0;
    while (start <= simulator.size() && !simulator.empty()) {
        size_t end = simulator.find(':', start);
        if (end == std::string::npos)
            end = simulator.size();
        std::string folder = simulator.substr(start, end - start);
        start = end + 1;
        if (folder.empty())
            continue;
        // A new folder is a new camera with its default settings.
        MakeFolders(folder);
        folder = realPath(folder);
        if (std::find(options.backend.simulatorFolders.begin(), options.backend.simulatorFolders.end(), folder) ==
            options.backend.simulatorFolders.end())
            options.backend.simulatorFolders.push_back(folder);
    }
    if (!options.backend.simulatorFolders.empty())
        options.backend.simulatorDriverFolder = findSimulatorDriverFolder();
    options.backend.networkCameras = SplitNetworkCameras(envText("SHUTTER_AGENT_NETWORK_CAMERAS"));
    const std::string stateHome = envText("XDG_STATE_HOME");
    if (!stateHome.empty() && stateHome[0] == '/')
        options.stateFolder = stateHome + "/zembrak/shutter_agent";
    else if (!envText("HOME").empty())
        options.stateFolder = envText("HOME") + "/.local/state/zembrak/shutter_agent";
    else {
        options.privateFolder = zembrak::TemporaryFolder() + "/zembrak-" + std::to_string(getuid());
        options.stateFolder = options.privateFolder + "/shutter_agent";
    }
    return options;
}

CameraService::CameraService(zembrak::RunLoop& loop, CameraServiceOptions options,
                             std::unique_ptr<CameraBackend> backend)
    : mLoop(loop), mOptions(std::move(options)), mBackend(std::move(backend)),
      mRegistry(std::make_unique<HandleRegistry>(mOptions.stateFolder, mOptions.lockWaitSeconds,
                                                 [this](const std::string& text) { notice(text); })) {}

CameraService::~CameraService() {
    for (auto& [camera, registration] : mRegistrations)
        mLoop.cancelTimer(registration->timer);
    mRegistrations.clear();
    mSessions.clear(); // closes the cameras, then releases their locks
}

std::unique_ptr<CameraService> CameraService::Create(zembrak::RunLoop& loop, CameraServiceOptions options) {
    if (!options.backend.simulatorFolders.empty() && options.backend.simulatorDriverFolder.empty())
        options.backend.simulatorDriverFolder = findSimulatorDriverFolder();
    auto backend = MakeGphoto2Backend(options.backend);
    return std::make_unique<CameraService>(loop, std::move(options), std::move(backend));
}

void CameraService::replaceOnly(const std::vector<std::string>& paths) {
    mReplaceable.emplace();
    for (const auto& path : paths) {
        struct stat st;
        if (stat(path.c_str(), &st) == 0)
            mReplaceable->insert({std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)});
    }
}

bool CameraService::mayReplace(const std::string& path) const {
    if (!mReplaceable)
        return true;
    struct stat st;
    return stat(path.c_str(), &st) == 0 && mReplaceable->count({std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)});
}

void CameraService::setDeadline(std::chrono::steady_clock::time_point deadline) {
    mDeadline = deadline;
    mRegistry->setLockWait(lockWait());
    for (auto& [port, session] : mSessions)
        session->device->setDeadline(deadline);
}

double CameraService::lockWait() const {
    if (!mDeadline)
        return mOptions.lockWaitSeconds;
    const double left = std::chrono::duration<double>(*mDeadline - std::chrono::steady_clock::now()).count();
    return std::clamp(left, 0.0, mOptions.lockWaitSeconds);
}

void CameraService::notice(const std::string& text) {
    if (mNotices.insert(text).second)
        zembrak::MyLog("%s", text.c_str());
}

void CameraService::debugLog(const std::string& reason) {
    if (mOptions.debug)
        zembrak::MyLog("%s", reason.c_str());
}

bool CameraService::stateUsable() {
    if (!mStateUsable) {
        std::string why;
        mStateUsable = mOptions.privateFolder.empty() || ClaimPrivateFolder(mOptions.privateFolder, why);
        if (!*mStateUsable)
            notice("the state folder " + mOptions.privateFolder + " is not used: " + why + "; no camera can be used");
    }
    return *mStateUsable;
}

bool CameraService::detectCameras() {
    if (mDetected)
        return true;
    if (!mBackend)
        return false;
    std::vector<DetectedCamera> detected;
    if (mBackend->detect(detected) < kCameraOK) {
        debugLog("camera detection failed: " + mBackend->lastError());
        return false;
    }
    if (!mBackend->lastError().empty())
        debugLog(mBackend->lastError());
    mDetected = std::move(detected);
    return true;
}

CameraSession* CameraService::openSession(const DetectedCamera& camera, bool quickCheck) {
    if (!stateUsable())
        return nullptr;
    if (auto it = mSessions.find(camera.port); it != mSessions.end())
        return it->second.get();
    // A network camera that did not answer is not asked again within this run (the list reads the cameras twice).
    if (!mBackend || (quickCheck && mUnanswered.count(camera.port)))
        return nullptr;
    auto session = std::make_unique<CameraSession>();
    session->camera = camera;
    std::string error;
    if (!session->portLock.acquire(mRegistry->portLockPath(camera.port), lockWait(), &error)) {
        debugLog("camera " + camera.model + " on " + ShownPort(camera.port) + ": " + error);
        return nullptr;
    }
    // Checked under the lock: no take of another process is using the camera's connection now.
    if (std::string reason; quickCheck && !mBackend->answers(camera, kNetworkAnswerMilliseconds, reason)) {
        debugLog("camera " + camera.model + " on " + ShownPort(camera.port) + ": " + reason);
        mUnanswered.insert(camera.port);
        return nullptr;
    }
    if (mBackend->open(camera, session->device) < kCameraOK) {
        debugLog("camera " + camera.model + " on " + ShownPort(camera.port) +
                 " could not be opened: " + mBackend->lastError());
        return nullptr;
    }
    if (mDeadline)
        session->device->setDeadline(*mDeadline);
    session->serial = session->device->serialNumber();
    session->name = session->device->modelName();
    if (session->name.empty())
        session->name = camera.model;
    const std::string identity = session->serial.empty() ? "port:" + camera.model + "|" + camera.port
                                                         : "serial:" + camera.model + "|" + session->serial;
    auto slot = mRegistry->slotFor(identity, camera.model, camera.port, &error);
    if (slot)
        slot = mRegistry->usableSlot(identity, *slot, &error);
    if (!slot) {
        notice("camera " + camera.model + " on " + ShownPort(camera.port) + " cannot be given a handle: " + error);
        return nullptr;
    }
    session->slot = *slot;
    auto* raw = session.get();
    mSessions[camera.port] = std::move(session);
    return raw;
}

CameraSession* CameraService::sessionForCamera(ICAObject camera) {
    const std::uint32_t slot = SlotOf(camera);
    if (slot == 0 || !stateUsable())
        return nullptr;
    for (auto& [port, session] : mSessions)
        if (session->slot == slot)
            return session.get();
    auto info = mRegistry->slotInfo(slot);
    if (!info) {
        debugLog("handle " + std::to_string(camera) + " names no camera");
        return nullptr;
    }
    auto tryOpen = [&](const DetectedCamera& candidate) -> CameraSession* {
        const bool wasOpen = mSessions.count(candidate.port) != 0;
        CameraSession* session = openSession(candidate);
        if (!session)
            return nullptr;
        if (session->slot == slot)
            return session;
        if (!wasOpen)
            mSessions.erase(candidate.port); // another camera: let it go at once
        return nullptr;
    };
    // First where the camera was last seen, which needs no detection; then wherever a camera of that model is
    // attached now.
    if (CameraSession* session = tryOpen({info->model, info->port}))
        return session;
    if (detectCameras())
        for (const auto& detected : *mDetected)
            if (detected.model == info->model && detected.port != info->port)
                if (CameraSession* session = tryOpen(detected))
                    return session;
    debugLog("camera " + info->model + " (handle " + std::to_string(camera) + ") is not attached");
    return nullptr;
}

std::optional<ICADictionary> CameraService::deviceListProperties() {
    if (!stateUsable() || !detectCameras())
        return std::nullopt;
    ICADictionary devices = ICADictionary::array();
    for (const auto& camera : *mDetected) {
        CameraSession* session = openSession(camera, true);
        if (!session)
            continue;
        devices.push_back({{kICAObjectKey, MakeHandle(session->slot, kCameraLocal)},
                           {kICAFileNameKey, session->name},
                           {kICAPortKey, ShownPort(camera.port)}});
    }
    ICADictionary dict = ICADictionary::object();
    dict[kICADevicesKey] = std::move(devices);
    return dict;
}

bool CameraService::isCamera(ICAObject object) {
    return SlotOf(object) != 0 && LocalOf(object) == kCameraLocal && stateUsable() &&
           mRegistry->slotInfo(SlotOf(object));
}

namespace {

ICADictionary pictureDictionary(const PictureRecord& r) {
    ICADictionary p = ICADictionary::object();
    p[kICAObjectKey] = r.handle;
    p[kICAFileNameKey] = r.name;
    p[kICAFolderKey] = r.folder;
    if (r.size)
        p[kICASizeKey] = *r.size;
    if (r.width)
        p[kICAWidthKey] = *r.width;
    if (r.height)
        p[kICAHeightKey] = *r.height;
    if (!r.dateOriginal.empty())
        p[kICADateOriginalKey] = r.dateOriginal;
    if (r.thumbHandle)
        p[kICAThumbnailKey] = r.thumbHandle;
    return p;
}

} // namespace

std::optional<ICADictionary> CameraService::objectProperties(ICAObject object) {
    if (object == kDeviceListObject)
        return deviceListProperties();
    if (SlotOf(object) == 0)
        return std::nullopt;
    if (LocalOf(object) == kCameraLocal)
        return cameraProperties(object);
    return pictureProperties(object);
}

ICADictionary CameraService::cameraDescription(CameraSession& session, ICAObject object) {
    CameraDevice& device = *session.device;
    ICADictionary dict = ICADictionary::object();
    dict[kICAObjectKey] = object;
    dict[kICAFileNameKey] = session.name;
    ICADictionary capa = ICADictionary::array();
    if (device.canCapture())
        capa.push_back(kICAMessageCameraCaptureNewImage);
    if (device.canDelete())
        capa.push_back(kICAMessageCameraDeleteOne);
    dict[kICACapabilitiesKey] = std::move(capa);
    dict[kICAPortKey] = ShownPort(session.camera.port);
    if (!session.serial.empty())
        dict[kICASerialNumberKey] = session.serial;
    return dict;
}

std::optional<ICADictionary> CameraService::cameraSummary(ICAObject camera) {
    if (SlotOf(camera) == 0 || LocalOf(camera) != kCameraLocal)
        return std::nullopt;
    CameraSession* session = sessionForCamera(camera);
    if (!session)
        return std::nullopt;
    return cameraDescription(*session, camera);
}

std::optional<ICADictionary> CameraService::cameraProperties(ICAObject object) {
    CameraSession* session = sessionForCamera(object);
    if (!session)
        return std::nullopt;
    bool recorded = false;
    std::optional<std::vector<PictureRecord>> listed = listPictures(*session, recorded);
    if (!listed)
        return std::nullopt;
    // Where the listing could not be recorded the camera stays listed; only pictures with a recorded handle could
    // be shown, and none can be now.
    std::vector<PictureRecord> records = std::move(*listed);
    std::string error;
    mRegistry->inspect(
        session->slot,
        [&](const HandleRegistry::Table& table) {
            for (const auto& [handle, r] : table.records())
                if (r.hostSide)
                    records.push_back(r);
        },
        &error);

    ICADictionary dict = cameraDescription(*session, object);
    addCameraStatus(*session, dict);
    ICADictionary data = ICADictionary::array();
    for (const auto& r : records)
        data.push_back(pictureDictionary(r));
    AddListedCompanions(records, data, pictureDictionary);
    dict[kICADataKey] = std::move(data);
    // The handles listed are on disk (reconcile flushes the ones it gives); this flushes any other table this
    // process wrote, before the list leaves it.
    if (!mRegistry->flush(&error))
        notice("the picture table of camera " + session->camera.model + " cannot be flushed to disk: " + error);
    return dict;
}

void CameraService::addCameraStatus(CameraSession& session, ICADictionary& dict) {
    CameraDevice& device = *session.device;
    const std::string battery = device.batteryLevel();
    if (!battery.empty())
        dict[kICABatteryLevelKey] = battery;
    std::vector<CameraStorage> storages;
    if (device.storages(storages) >= kCameraOK && !storages.empty()) {
        ICADictionary stor = ICADictionary::array();
        for (const auto& s : storages) {
            ICADictionary entry = ICADictionary::object();
            entry[kICAFolderKey] = s.baseFolder;
            if (!s.description.empty())
                entry[kICAStorageDescriptionKey] = s.description;
            if (s.freeBytes)
                entry[kICAStorageFreeKey] = *s.freeBytes;
            if (s.capacityBytes)
                entry[kICAStorageCapacityKey] = *s.capacityBytes;
            stor.push_back(std::move(entry));
        }
        dict[kICAStorageKey] = std::move(stor);
    } else {
        debugLog("the storages of camera " + session.camera.model + " are not known: " + device.lastError());
    }
}

bool CameraService::flushTables(const std::string& before) {
    std::string error;
    if (mRegistry->flush(&error))
        return true;
    notice("the picture tables cannot be flushed to disk, so " + before + ": " + error);
    return false;
}

bool CameraService::resolvePicture(ICAObject object, PictureRecord& out, CameraSession*& session, bool& isThumb) {
    session = nullptr;
    isThumb = false;
    const std::uint32_t slot = SlotOf(object);
    if (slot == 0 || LocalOf(object) <= kCameraLocal || !stateUsable())
        return false;
    std::string error;
    bool found = false;
    if (!mRegistry->inspect(
            slot,
            [&](const HandleRegistry::Table& table) {
                const PictureRecord* record = table.find(object);
                if (!record && (record = table.findByThumb(object)))
                    isThumb = true;
                if (record)
                    out = *record;
                found = record != nullptr;
            },
            &error)) {
        debugLog("the handles of camera slot " + std::to_string(slot) + ": " + error);
        return false;
    }
    if (!found) {
        debugLog("handle " + std::to_string(object) + " names no picture (any more)");
        return false;
    }
    if (out.hostSide) {
        if (isFile(hostPath(*mRegistry, out)))
            return true;
        debugLog("the picture kept for handle " + std::to_string(object) + " is gone");
        forget(out.handle);
        return false;
    }
    session = sessionForCamera(MakeHandle(slot, kCameraLocal));
    if (!session)
        return false;
    CameraFileEntry entry;
    const int rc = session->device->fileInfo(out.folder, out.name, entry);
    if (rc < kCameraOK) {
        debugLog("picture " + out.folder + "/" + out.name + ": " + session->device->lastError());
        if (rc == kCameraFileNotFound || rc == kCameraDirectoryNotFound)
            forget(out.handle);
        return false;
    }
    if (!SameObject(out, entry)) {
        debugLog("picture " + out.folder + "/" + out.name + " changed since handle " + std::to_string(out.handle) +
                 " was given out");
        forget(out.handle);
        return false;
    }
    return true;
}

void CameraService::forget(ICAObject picture) {
    std::string name;
    mRegistry->update(SlotOf(picture), [&](HandleRegistry::Table& table) {
        const PictureRecord* record = table.find(picture);
        if (!record)
            return false;
        name = record->name;
        return table.drop(picture);
    });
    if (!name.empty())
        unlink(fetchedPath(*mRegistry, picture, name).c_str());
}

int CameraService::fetchWhole(CameraDevice& device, const PictureRecord& record) {
    const std::uint32_t slot = SlotOf(record.handle);
    const std::string folder = fetchedFolder(*mRegistry, slot);
    const std::string final = fetchedPath(*mRegistry, record.handle, record.name);
    // A copy fetched before (a picture without a date in its header is read again each time it is asked for).
    if (record.size) {
        const int kept = open(final.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st;
        if (kept >= 0 && fstat(kept, &st) == 0 && std::uint64_t(st.st_size) == *record.size)
            return kept;
        if (kept >= 0)
            close(kept);
    }
    // Copies of pictures that are gone, and the oldest beyond a few, make room first; a part file is a fetch
    // that never ended (only the process holding the camera writes here).
    if (DIR* dir = opendir(folder.c_str())) {
        std::set<ICAObject> known;
        const bool haveTable = mRegistry->inspect(slot, [&](const HandleRegistry::Table& table) {
            for (const auto& [handle, r] : table.records())
                known.insert(handle);
        });
        std::vector<std::pair<ICAObject, std::string>> copies;
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            const auto handle = handleOfFetchedCopy(name);
            if (handle && name.find(".part-") == std::string::npos && (!haveTable || known.count(*handle)))
                copies.emplace_back(*handle, name);
            else
                unlink((folder + "/" + name).c_str());
        }
        closedir(dir);
        std::sort(copies.begin(), copies.end());
        for (size_t i = 0; i + kFetchedCopiesKept < copies.size(); ++i)
            unlink((folder + "/" + copies[i].second).c_str());
    }
    std::string temporary = final + ".part-XXXXXX";
    int fd = MakeFolders(folder) ? mkostemp(temporary.data(), O_CLOEXEC) : -1;
    if (fd < 0) {
        // Nowhere to keep it: read the header from an unnamed copy; the download fetches the picture again.
        debugLog("no copy of " + record.name + " can be kept in " + folder + ": " + std::strerror(errno));
        fd = anonymousTemporaryFile();
        if (fd >= 0 && device.download(record.folder, record.name, fd) >= kCameraOK)
            return fd;
        debugLog("reading picture " + record.name + " failed: " + device.lastError());
        if (fd >= 0)
            close(fd);
        return -1;
    }
    struct stat st;
    bool ok = device.download(record.folder, record.name, fd) >= kCameraOK;
    if (!ok)
        debugLog("reading picture " + record.name + " failed: " + device.lastError());
    // Flushed before it gets its name: the download may take the picture from this copy, and the camera's own
    // may then be deleted.
    ok = ok && fstat(fd, &st) == 0 && (!record.size || std::uint64_t(st.st_size) == *record.size) &&
         fdatasync(fd) == 0 && rename(temporary.c_str(), final.c_str()) == 0;
    if (!ok) {
        unlink(temporary.c_str());
        close(fd);
        return -1;
    }
    return fd;
}

bool CameraService::readHeader(CameraSession* session, const PictureRecord& record, zembrak::PictureHeader& out,
                               bool partsOnly) {
    if (record.hostSide) {
        const std::string path = hostPath(*mRegistry, record);
        const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return false;
        struct stat st {};
        const bool ok = fstat(fd, &st) == 0 && readAnyHeader(
                                                   record, std::uint64_t(st.st_size),
                                                   [fd](std::uint64_t offset, std::uint64_t size, std::string& bytes) {
                                                       bytes.assign(size_t(size), '\0');
                                                       const ssize_t n =
                                                           pread(fd, bytes.data(), size_t(size), off_t(offset));
                                                       bytes.resize(n > 0 ? size_t(n) : 0);
                                                       return n >= 0;
                                                   },
                                                   out);
        close(fd);
        return ok;
    }
    CameraDevice& device = *session->device;
    int whole = -1; // the picture downloaded whole, where the camera cannot read part of a file
    const bool ok = readAnyHeader(
        record, record.size.value_or(0),
        [&](std::uint64_t offset, std::uint64_t size, std::string& bytes) {
            if (whole < 0) {
                const int rc = device.readPart(record.folder, record.name, offset, size, bytes);
                if (rc != kCameraNotSupported)
                    return rc >= kCameraOK;
                if (partsOnly)
                    return false;
                whole = fetchWhole(device, record);
                if (whole < 0)
                    return false;
            }
            bytes.assign(size_t(size), '\0');
            const ssize_t n = pread(whole, bytes.data(), size_t(size), off_t(offset));
            bytes.resize(n > 0 ? size_t(n) : 0);
            return n >= 0;
        },
        out);
    if (whole >= 0)
        close(whole);
    return ok;
}

std::optional<ICADictionary> CameraService::pictureProperties(ICAObject object, bool withCompanions) {
    PictureRecord record;
    CameraSession* session = nullptr;
    bool isThumb = false;
    if (!resolvePicture(object, record, session, isThumb))
        return std::nullopt;
    if (isThumb) {
        if (!flushTables("no picture is handed out"))
            return std::nullopt;
        ICADictionary dict = ICADictionary::object();
        dict[kICAObjectKey] = object;
        dict[kICAFileNameKey] = record.name;
        dict[kICAFolderKey] = record.folder;
        dict["pict"] = record.handle;
        return dict;
    }
    if (record.dateOriginal.empty() || !record.width || !record.height) {
        zembrak::PictureHeader header;
        if (readHeader(session, record, header)) {
            record.dateOriginal = header.dateOriginal;
            if (header.width && header.height) {
                record.width = header.width;
                record.height = header.height;
            }
            mRegistry->update(SlotOf(object), [&](HandleRegistry::Table& table) {
                const PictureRecord* known = table.find(object);
                if (!known)
                    return false;
                PictureRecord updated = *known;
                updated.dateOriginal = record.dateOriginal;
                updated.width = record.width;
                updated.height = record.height;
                table.put(updated);
                return true;
            });
        }
    }
    // A handle leaves the service only once its table is on disk.
    if (!flushTables("no picture is handed out"))
        return std::nullopt;
    ICADictionary dict = pictureDictionary(record);
    if (auto status = mStatusAtTake.find(object); status != mStatusAtTake.end())
        for (auto it = status->second.begin(); it != status->second.end(); ++it)
            dict[it.key()] = it.value();
    if (withCompanions)
        addCompanions(record, dict);
    return dict;
}

bool CameraService::registerForEvents(ICAObject camera, ICANotificationProc proc, void* refcon) {
    if (!proc) {
        auto it = mRegistrations.find(camera);
        if (it == mRegistrations.end())
            return false;
        mLoop.cancelTimer(it->second->timer);
        mRegistrations.erase(it);
        return true;
    }
    if (LocalOf(camera) != kCameraLocal || !sessionForCamera(camera))
        return false;
    auto& registration = mRegistrations[camera];
    if (registration)
        mLoop.cancelTimer(registration->timer);
    registration = std::make_unique<Registration>();
    registration->proc = proc;
    registration->refcon = refcon;
    // Each tick waits for one camera event for at most one slice; the loop runs its other timers in between.
    registration->timer = mLoop.addTimer(
        0, [this, camera] { pumpEvents(camera); }, 0.01);
    return true;
}

bool CameraService::takePicture(ICAObject camera) {
    if (LocalOf(camera) != kCameraLocal)
        return false;
    CameraSession* session = sessionForCamera(camera);
    if (!session)
        return false;
    CameraDevice& device = *session->device;
    if (!device.canCapture()) {
        debugLog("camera " + session->camera.model + " cannot take pictures");
        return false;
    }
    if (!session->target) {
        session->target = device.setCaptureTargetToCard();
        if (*session->target == CaptureTarget::RamOnly)
            debugLog("camera " + session->camera.model +
                     " keeps its pictures in RAM (no memory card could be chosen); they are kept on this computer: " +
                     device.lastError());
    }
    // Noted before the request goes out, so that a picture whose take never ends here is found later
    // (takenPictures). Without a note no picture is taken: it would be the camera's, and never fetched.
    const std::uint32_t slot = session->slot;
    std::optional<std::uint32_t> noted;
    std::string error;
    mRegistry->update(
        slot,
        [&](HandleRegistry::Table& table) {
            noted = table.nextLocal;
            table.pendingTakes.push_back(*noted);
            return true;
        },
        &error);
    if (!noted) {
        notice("no picture is taken with camera " + session->camera.model + ": its picture table: " + error);
        return false;
    }
    mPendingTake.emplace(slot, *noted);
    // On disk before the shutter is pressed: a power cut before the picture's own record is flushed leaves the
    // note, which the next question for the pictures taken settles by the newest picture given a handle since.
    if (std::string why; !mRegistry->flush(&why))
        debugLog("the note of the take could not be flushed to disk: " + why);
    std::optional<CameraEvent> immediate;
    if (device.triggerCapture(immediate) < kCameraOK) {
        debugLog("camera " + session->camera.model + " did not take the picture: " + device.lastError());
        mRegistry->update(slot, [&](HandleRegistry::Table& table) {
            const auto it = std::find(table.pendingTakes.begin(), table.pendingTakes.end(), *noted);
            if (it == table.pendingTakes.end())
                return false;
            table.pendingTakes.erase(it);
            return true;
        });
        mPendingTake.reset();
        return false;
    }
    if (auto it = mRegistrations.find(camera); it != mRegistrations.end()) {
        Registration& registration = *it->second;
        registration.takeOutstanding = true;
        registration.announced = false;
        registration.press.clear();
        registration.pressHandles.clear();
        registration.pressComplete = false;
        if (immediate)
            registration.immediate.push_back(*immediate);
    }
    return true;
}

void CameraService::pumpEvents(ICAObject camera) {
    auto it = mRegistrations.find(camera);
    if (it == mRegistrations.end())
        return;
    Registration& registration = *it->second;
    CameraSession* session = sessionForCamera(camera);
    if (!session)
        return;
    CameraEvent event;
    const auto now = std::chrono::steady_clock::now();
    const auto slice = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(kEventSliceSeconds));
    if (now < registration.quietUntil)
        return;
    if (registration.takeOutstanding && !registration.announced && registration.pressComplete) {
        finishPress(camera, registration, *session); // a file of the press that was busy, asked again
        return;
    }
    if (!registration.immediate.empty()) {
        event = registration.immediate.front();
        registration.immediate.pop_front();
    } else {
        const int rc = session->device->waitForEvent(int(kEventSliceSeconds * 1000), event);
        if (rc == kCameraTimeout) {
            if (registration.takeOutstanding && !registration.announced && !registration.press.empty() &&
                now >= registration.pressEnds) {
                registration.pressComplete = true;
                finishPress(camera, registration, *session);
            }
            return;
        }
        if (rc < kCameraOK) {
            registration.quietUntil = now + slice;
            if (registration.takeOutstanding && !registration.announced) {
                debugLog("waiting for the picture of camera " + session->camera.model +
                         " failed: " + session->device->lastError());
                registration.announced = true;
                announce(camera, rc, 0);
            }
            return;
        }
    }
    if (!registration.takeOutstanding || registration.announced)
        return;
    // The press is complete with the camera's word, with a JPEG and another file, or once its wait has passed
    // (also while the camera sends events of other kinds).
    const bool filled = event.type == CameraEventKind::FileAdded && addToPress(registration, event, now);
    const bool complete = event.type == CameraEventKind::CaptureComplete || now >= registration.pressEnds;
    if (registration.press.empty() || (!filled && !complete))
        return;
    registration.pressComplete = true;
    finishPress(camera, registration, *session);
}

bool CameraService::addToPress(Registration& registration, const CameraEvent& event,
                               std::chrono::steady_clock::time_point now) {
    // A file under another name belongs to no file of this press.
    if (!registration.press.empty() &&
        !SamePress(registration.press.front().folder, registration.press.front().name, event.folder, event.name))
        return false;
    if (registration.press.empty())
        registration.pressEnds = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                           std::chrono::duration<double>(kCompanionWaitSeconds));
    registration.press.push_back(event);
    const auto jpegs = std::count_if(registration.press.begin(), registration.press.end(),
                                     [](const CameraEvent& e) { return IsJpegFileName(e.name); });
    return jpegs > 0 && registration.press.size() > size_t(jpegs);
}

void CameraService::finishPress(ICAObject camera, Registration& registration, CameraSession& session) {
    const auto now = std::chrono::steady_clock::now();
    // The JPEG is the take's picture; without one, the press's first file.
    size_t primary = 0;
    for (size_t i = 0; i < registration.press.size(); ++i)
        if (IsJpegFileName(registration.press[i].name)) {
            primary = i;
            break;
        }
    int primaryError = kCameraOK;
    while (registration.pressHandles.size() < registration.press.size()) {
        const CameraEvent& file = registration.press[registration.pressHandles.size()];
        ICAObject picture = 0;
        const int rc = newPicture(session, file.folder, file.name, picture);
        if (rc == kCameraBusy) {
            // The file-added event can come before the camera is ready to answer for the file (cameras that are
            // still writing it to the card answer "busy"): ask again a slice later, from the loop, so that the
            // command's time-out bounds the wait. This takes the place of a fixed pause after each event.
            registration.quietUntil = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                std::chrono::duration<double>(kEventSliceSeconds));
            return;
        }
        if (rc != kCameraOK && registration.pressHandles.size() == primary)
            primaryError = rc;
        else if (rc != kCameraOK)
            debugLog("the companion " + file.folder + "/" + file.name + " of the new picture got no handle");
        registration.pressHandles.push_back(rc == kCameraOK ? picture : 0);
    }
    registration.announced = true;
    const ICAObject picture = registration.pressHandles[primary];
    if (primaryError == kCameraOK && mOptions.cameraStatus) {
        // Once the picture is on the card, so its free space counts the picture.
        ICADictionary status = ICADictionary::object();
        addCameraStatus(session, status);
        mStatusAtTake[picture] = std::move(status);
    }
    announce(camera, primaryError, picture);
}

int CameraService::newPicture(CameraSession& session, const std::string& folder, const std::string& name,
                              ICAObject& out) {
    CameraDevice& device = *session.device;
    CameraFileEntry info;
    int rc = device.fileInfo(folder, name, info);
    if (rc < kCameraOK) {
        debugLog("the new picture " + folder + "/" + name + ": " + device.lastError());
        return rc;
    }
    PictureRecord record;
    record.folder = folder;
    record.name = name;
    record.size = info.size;
    record.mtime = info.mtime;
    record.width = info.width;
    record.height = info.height;
    // Kept host-side when no memory card could be chosen, and for a file in the root folder: cameras show a
    // capture into RAM there (a picture on a card is always in a storage's folder tree).
    const bool keepHostSide = (session.target && *session.target == CaptureTarget::RamOnly) || folder == "/";
    // The date now, where the camera can read part of a file, so that the new record is written once, with it.
    zembrak::PictureHeader header;
    if (!keepHostSide && readHeader(&session, record, header, true)) {
        record.dateOriginal = header.dateOriginal;
        if (header.width && header.height) {
            record.width = header.width;
            record.height = header.height;
        }
    }
    std::string error;
    bool ok = mRegistry->update(
        session.slot,
        [&](HandleRegistry::Table& table) {
            auto handle = table.allocate();
            auto thumb = handle ? table.allocate() : std::nullopt;
            if (!handle || !thumb)
                return false;
            // A file that stood under this name before is another object now.
            while (const PictureRecord* before = table.findByName(folder, name))
                table.drop(before->handle);
            record.handle = *handle;
            record.thumbHandle = *thumb;
            record.hostSide = keepHostSide;
            record.taken = true;
            table.put(record);
            // The take is no longer pending: its picture has a record now.
            if (mPendingTake && mPendingTake->first == session.slot) {
                const auto it = std::find(table.pendingTakes.begin(), table.pendingTakes.end(), mPendingTake->second);
                if (it != table.pendingTakes.end())
                    table.pendingTakes.erase(it);
            }
            return true;
        },
        &error);
    if (ok && record.handle != 0)
        mPendingTake.reset();
    if (!ok || record.handle == 0) {
        notice("the new picture " + folder + "/" + name + " stays on the camera without a handle: " +
               (error.empty() ? "every handle of the camera is held by a picture on it" : error));
        return kCameraError;
    }
    if (keepHostSide) {
        // The picture exists only in the camera's RAM: keep it here, where a later process finds it.
        const std::string folderPath = mRegistry->hostFolder(session.slot);
        const std::string final = hostPath(*mRegistry, record);
        zembrak::PendingFile file;
        std::string why;
        rc = MakeFolders(folderPath) && file.create(final, &why) ? device.download(folder, name, file.fd())
                                                                 : kCameraError;
        if (rc >= kCameraOK && file.commit(&why)) {
            // Frees the camera's RAM once the picture and its record are safe here.
            if (flushTables("the picture stays in the camera's RAM too"))
                device.deleteFile(folder, name);
        } else {
            debugLog("keeping the picture from the camera's RAM failed: " + (why.empty() ? device.lastError() : why));
            file.discard();
            forget(record.handle);
            return rc < kCameraOK ? rc : kCameraError;
        }
    }
    out = record.handle;
    return kCameraOK;
}

void CameraService::announce(ICAObject camera, int error, ICAObject object) {
    mLoop.post([this, camera, error, object] {
        auto it = mRegistrations.find(camera);
        if (it == mRegistrations.end() || !it->second->proc)
            return;
        const ICANotification notification{it->second->refcon, error, error == 0 ? object : 0};
        it->second->proc(kICANotificationTypeObjectAdded, notification);
    });
}

bool CameraService::deletePicture(ICAObject picture) {
    PictureRecord record;
    CameraSession* session = nullptr;
    bool isThumb = false;
    if (!resolvePicture(picture, record, session, isThumb) || isThumb)
        return false;
    // No picture goes before the tables that name it are on disk.
    if (!flushTables("no picture is deleted"))
        return false;
    if (record.hostSide) {
        if (unlink(hostPath(*mRegistry, record).c_str()) != 0 && errno != ENOENT) {
            debugLog("deleting the kept picture failed: " + std::string(std::strerror(errno)));
            return false;
        }
        forget(record.handle);
        return true;
    }
    CameraDevice& device = *session->device;
    if (!device.canDelete()) {
        debugLog("camera " + session->camera.model + " cannot delete pictures");
        return false;
    }
    const int rc = device.deleteFile(record.folder, record.name);
    if (rc < kCameraOK) {
        debugLog("deleting " + record.folder + "/" + record.name + " failed: " + device.lastError());
        if (rc == kCameraFileNotFound || rc == kCameraDirectoryNotFound)
            forget(record.handle);
        return false;
    }
    forget(record.handle);
    return true;
}

bool CameraService::downloadPicture(ICAObject picture, const std::string& folder, std::string& outPath) {
    PictureRecord record;
    CameraSession* session = nullptr;
    bool isThumb = false;
    if (!resolvePicture(picture, record, session, isThumb) || isThumb)
        return false;
    std::string suffix = "-" + record.name.substr(0, 100);
    std::string path = folder + "/shutter_agent-XXXXXX" + suffix;
    const int fd = mkostemps(path.data(), int(suffix.size()), O_CLOEXEC);
    if (fd < 0) {
        debugLog("no file can be made in " + folder + ": " + std::strerror(errno));
        return false;
    }
    // A downloaded picture gets the permissions of any file the user makes, not mkstemp's private ones.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    bool ok = downloadInto(record, session, fd);
    if (close(fd) != 0 && ok) {
        ok = false;
        debugLog(std::string("writing the download: ") + std::strerror(errno));
    }
    if (!ok) {
        unlink(path.c_str());
        return false;
    }
    outPath = path;
    return true;
}

bool CameraService::downloadPictureInto(ICAObject picture, int fd) {
    PictureRecord record;
    CameraSession* session = nullptr;
    bool isThumb = false;
    if (!resolvePicture(picture, record, session, isThumb) || isThumb)
        return false;
    return downloadInto(record, session, fd);
}

bool CameraService::downloadInto(const PictureRecord& record, CameraSession* session, int fd) {
    bool ok;
    std::string error;
    // The copy fetched for the header, where there is one, saves a second transfer of the whole picture.
    const std::string fetched = record.hostSide ? std::string() : fetchedPath(*mRegistry, record.handle, record.name);
    struct stat st;
    const bool fromCopy =
        !fetched.empty() && record.size && stat(fetched.c_str(), &st) == 0 && std::uint64_t(st.st_size) == *record.size;
    if (record.hostSide) {
        ok = copyInto(hostPath(*mRegistry, record), fd, error);
    } else if (fromCopy) {
        ok = copyInto(fetched, fd, error);
    } else {
        const int rc = session->device->download(record.folder, record.name, fd);
        ok = rc >= kCameraOK;
        if (!ok)
            error = session->device->lastError();
        if (rc == kCameraFileNotFound || rc == kCameraDirectoryNotFound)
            forget(record.handle); // the camera no longer has it
    }
    if (ok && record.size && (fstat(fd, &st) != 0 || std::uint64_t(st.st_size) != *record.size)) {
        ok = false;
        error = "the download is shorter than the picture";
    }
    if (!ok)
        debugLog("downloading " + record.name + " failed: " + error);
    if (ok && fromCopy)
        unlink(fetched.c_str()); // it has served; a later download asks the camera again
    return ok;
}

bool CameraService::thumbnailData(ICAObject picture, std::string& data, std::string& mimeType) {
    PictureRecord record;
    CameraSession* session = nullptr;
    bool isThumb = false;
    if (!resolvePicture(picture, record, session, isThumb))
        return false;
    if (record.hostSide) {
        std::string bytes;
        if (!ReadWholeFile(hostPath(*mRegistry, record), bytes) || !zembrak::ExtractExifThumbnail(bytes, data)) {
            debugLog("the kept picture " + record.name + " has no thumbnail");
            return false;
        }
        mimeType = "image/jpeg";
        return true;
    }
    if (session->device->preview(record.folder, record.name, data, mimeType) < kCameraOK) {
        debugLog("the camera's thumbnail of " + record.name + ": " + session->device->lastError());
        return false;
    }
    return true;
}

void CameraService::noteDownload(ICAObject picture, const std::string& picPath, const std::string& thumPath,
                                 bool done) {
    if (SlotOf(picture) == 0 || LocalOf(picture) <= kCameraLocal || !stateUsable())
        return;
    // The names are on disk before either file is written, and the end once both are: after a power cut the table
    // names the files a download may have left (takenPictures compares the picture there with the camera's), and
    // says whether both were written. The note of a download that failed (no names) is left to the system.
    const bool othersWaiting = mRegistry->unflushed(SlotOf(picture));
    mRegistry->update(SlotOf(picture), [&](HandleRegistry::Table& table) {
        const PictureRecord* known = table.find(picture);
        if (!known || !known->taken)
            return false;
        PictureRecord updated = *known;
        updated.savedPicture = picPath;
        updated.savedThumbnail = thumPath;
        updated.downloaded = done;
        if (updated == *known)
            return false;
        table.put(updated);
        return true;
    });
    if (!picPath.empty()) {
        if (std::string why; !mRegistry->flush(&why))
            debugLog("the note of the download could not be flushed to disk: " + why);
    } else if (!othersWaiting) {
        mRegistry->leaveToTheSystem(SlotOf(picture));
    }
}

bool CameraService::savedPictureStands(CameraSession& session, const PictureRecord& record) {
    const int saved = open(record.savedPicture.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (saved < 0)
        return false;
    struct stat st;
    bool same =
        fstat(saved, &st) == 0 && S_ISREG(st.st_mode) && (!record.size || std::uint64_t(st.st_size) == *record.size);
    const int camera = same ? anonymousTemporaryFile() : -1;
    same = camera >= 0 && downloadInto(record, &session, camera) && sameBytes(saved, camera);
    if (camera >= 0)
        close(camera);
    // On disk with its name before it counts as saved: the camera's own may be deleted next.
    same = same && fsync(saved) == 0;
    close(saved);
    const size_t slash = record.savedPicture.rfind('/');
    return same && slash != std::string::npos &&
           zembrak::SyncFolder(slash == 0 ? std::string("/") : record.savedPicture.substr(0, slash));
}

std::optional<std::vector<PictureRecord>> CameraService::listPictures(CameraSession& session, bool& recorded) {
    recorded = false;
    CameraDevice& device = *session.device;
    std::vector<CameraFileEntry> listing;
    // Only images count as the camera's pictures (a card also holds the camera's own text and settings files).
    NewestFiles newest;
    newest.count = mOptions.listedPicturesLimit;
    newest.counts = isImage;
    if (device.listFiles(listing, &newest) < kCameraOK) {
        debugLog("listing camera " + session.camera.model + " failed: " + device.lastError());
        return std::nullopt;
    }
    listing.erase(std::remove_if(listing.begin(), listing.end(), [](const CameraFileEntry& e) { return !isImage(e); }),
                  listing.end());
    if (newest.cut)
        debugLog("camera " + session.camera.model + " has more than " + std::to_string(newest.count) +
                 " pictures: the newest are listed");
    std::vector<PictureRecord> records;
    std::string error;
    if (!mRegistry->reconcile(session.slot, listing, records, &error, newest.cut ? &newest.wholeFolders : nullptr)) {
        debugLog("the pictures of camera " + session.camera.model + " cannot be listed: " + error);
        return std::vector<PictureRecord>{};
    }
    recorded = true;
    return records;
}

bool CameraService::settlePendingTakes(CameraSession& session) {
    bool pending = false;
    mRegistry->inspect(session.slot,
                       [&](const HandleRegistry::Table& table) { pending = !table.pendingTakes.empty(); });
    if (!pending)
        return true;
    bool recorded = false;
    const std::optional<std::vector<PictureRecord>> listed = listPictures(session, recorded);
    if (!listed || !recorded)
        return false;
    const std::vector<PictureRecord>& records = *listed;
    std::string error;
    return mRegistry->update(
        session.slot,
        [&](HandleRegistry::Table& table) {
            // The newest take first: each takes the newest file (in the camera's order) given a handle since its
            // request that no take has, a JPEG before any other file, and with it the other files of its press; a
            // take whose request was never carried out may find none.
            const auto claimable = [&](const PictureRecord& r, std::uint32_t take) {
                const PictureRecord* known = table.find(r.handle);
                return known && !known->hostSide && !known->taken && GivenSince(known->handle, take, table.nextLocal);
            };
            const std::vector<std::uint32_t> takes = table.pendingTakes;
            for (auto take = takes.rbegin(); take != takes.rend(); ++take) {
                const PictureRecord* picture = nullptr;
                for (const bool jpegOnly : {true, false}) {
                    for (auto r = records.rbegin(); r != records.rend() && !picture; ++r)
                        if (claimable(*r, *take) && (!jpegOnly || IsJpegFileName(r->name)))
                            picture = &*r;
                    if (picture)
                        break;
                }
                if (!picture)
                    continue;
                for (const PictureRecord& r : records) {
                    if (&r != picture &&
                        (!claimable(r, *take) || !SamePress(r.folder, r.name, picture->folder, picture->name)))
                        continue;
                    PictureRecord claimed = *table.find(r.handle);
                    claimed.taken = true;
                    table.put(claimed);
                }
            }
            table.pendingTakes.clear();
            return true;
        },
        &error);
}

std::optional<ICADictionary> CameraService::takenPictures(ICAObject camera) {
    if (SlotOf(camera) == 0 || LocalOf(camera) != kCameraLocal)
        return std::nullopt;
    CameraSession* session = sessionForCamera(camera);
    if (!session || !settlePendingTakes(*session))
        return std::nullopt;
    std::vector<PictureRecord> taken;
    if (!mRegistry->inspect(session->slot, [&](const HandleRegistry::Table& table) {
            for (const auto& [handle, r] : table.records())
                if (r.taken)
                    taken.push_back(r);
        }))
        return std::nullopt;
    ICADictionary pictures = ICADictionary::array();
    for (const PictureRecord& r : taken) {
        // The RAW file of a RAW+JPEG press comes as a companion ("cmpn") of its JPEG.
        if (!IsPressPrimary(r, taken))
            continue;
        // Checked against the camera (a picture gone from it is forgotten), with its date and size.
        std::optional<ICADictionary> dict = pictureProperties(r.handle);
        if (!dict)
            continue;
        AddDownloadNotes(r, *dict);
        if (!r.downloaded && !r.savedPicture.empty() && savedPictureStands(*session, r))
            (*dict)["dsam"] = true;
        if (dict->contains(kICACompanionsKey))
            for (ICADictionary& companion : (*dict)[kICACompanionsKey])
                for (const PictureRecord& c : taken)
                    if (c.handle == MyICA_GetObjectHandle(companion))
                        AddDownloadNotes(c, companion);
        pictures.push_back(std::move(*dict));
    }
    if (!flushTables("the pictures taken are not handed out"))
        return std::nullopt;
    return pictures;
}

bool CameraService::readSettings(ICAObject camera, std::vector<CameraSetting>& out) {
    if (LocalOf(camera) != kCameraLocal)
        return false;
    CameraSession* session = sessionForCamera(camera);
    if (!session)
        return false;
    if (session->device->readSettings(out) < kCameraOK) {
        debugLog("camera " + session->camera.model +
                 ": its settings could not be read: " + session->device->lastError());
        return false;
    }
    return true;
}

int CameraService::liveViewFrame(ICAObject camera, std::string& jpeg, std::string& reason) {
    CameraSession* session = LocalOf(camera) == kCameraLocal ? sessionForCamera(camera) : nullptr;
    if (!session)
        return kCameraNotFound;
    if (!session->device->canLiveView())
        return kCameraNotSupported;
    const int rc = session->device->liveViewFrame(jpeg);
    if (rc < kCameraOK)
        reason = session->device->lastError();
    return rc;
}

int CameraService::writeSetting(ICAObject camera, const CameraSetting& setting, const std::string& value,
                                std::string& reason) {
    CameraSession* session = LocalOf(camera) == kCameraLocal ? sessionForCamera(camera) : nullptr;
    if (!session) {
        reason = "the camera cannot be reached";
        return kCameraError;
    }
    const int rc = session->device->writeSetting(setting, value);
    if (rc < kCameraOK) {
        reason = session->device->lastError();
        debugLog("camera " + session->camera.model + ": " + setting.widget + " not set to \"" + value +
                 "\": " + reason);
    }
    return rc;
}

} // namespace shutter_agent
