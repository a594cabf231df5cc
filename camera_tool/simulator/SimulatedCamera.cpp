// The simulated camera: a libgphoto2 camera driver ("camlib") that stands in for a DSLR on the disk: port.
// shutter_agent loads it when SHUTTER_AGENT_SIMULATOR names one or more folders; each folder is one camera,
// opened on the port "disk:<folder>", and is the camera's storage, so pictures and settings last across
// processes. A new or empty folder is a camera with the defaults below.
//
// Storage. Pictures live under <folder>/DCIM/100ZMBRK/IMG_nnnn.JPG (IMG_nnnn.DNG, or both, as the image format
// says); the camera shows the folder tree below DCIM as "/DCIM/...". Pictures taken while the capture target is
// "Internal RAM" exist only in the driver's memory, in the camera folder "/", and are gone when the camera is
// closed, as on a real camera. The driver keeps its own files in <folder>/.zembrak-simcam (the file counter and
// the rendered picture and thumbnail per size) and full_reads, the number of whole files it has sent (downloads of
// pictures and RAW files; not thumbnails or partial reads), so tests can tell how often a picture crossed the cable;
// with the setting record = yes, also "made", a line for each picture it made (CameraKit.h: RecordMadePicture).
//
// Settings: the optional file <folder>/config, read when the camera is opened (CameraKit.h lists its keys).
//   faults = a, b, ...           faults switched on, any of:
//       capture-refused   a capture request fails (-1)
//       store-full        a capture request fails with "no space" (-115)
//       no-event          a capture request is accepted but no picture ever comes
//       event-error       after a capture request, waiting for events fails (-7)
//       download-fails    downloads deliver half the file, then fail (-7)
//       raw-download-fails  as download-fails, for the RAW files alone (the JPEGs come whole)
//       no-capture-complete  a capture's files are announced, never that the capture is complete, as by
//                         cameras that do not say it
//       no-thumbnail      the camera gives no thumbnail (nor EXIF block) of any picture (-6)
//       delete-fails      deleting a picture is refused (-1)
//       camera-gone       the camera cannot be opened (-52), as when unplugged
//       busy-after-capture  the first questions about a new picture's file, right after its event, are answered
//                         "busy" (-110), as by a camera still writing it to its card
//       refuse-settings   every change of an exposure setting is refused (-2), as by a camera whose mode dial
//                         rules them
//
// Exposure: the settings shutterspeed, f-number, iso, exposurecompensation, expprogram, imageformat (JPEG, RAW,
// RAW + JPEG), whitebalance and focusmode (radio widgets), contrast (a range) and longexpnr (a toggle), with the
// choices and the brightness of the pictures that CameraKit.h describes, kept in the folder. The scene's light level is
// `scene_ev` in the config file (13 by default), or the environment variable ZEMBRAK_SIMCAM_SCENE_EV of the
// process that opens the camera (the tests and the demo set it); or, with `scene_day`, a day's light (a sunset
// and a sunrise of 16 stops, passing clouds with `clouds`) on a scene clock that may run faster than real time
// (`clock_rate`), read for each picture. The capture target is not kept:
// each session starts with Internal RAM.
//
// Everything the driver does goes through libgphoto2's driver interface: camera_id, camera_abilities and
// camera_init, the camera's function table (capture, live view, trigger capture, wait for event, settings, summary) and
// its filesystem functions (list folders and files, file information, get file: normal, preview and EXIF,
// partial reads, delete, storage information).

#include <gphoto2/gphoto2-library.h>
#include <gphoto2/gphoto2-port-result.h>
#include <gphoto2/gphoto2-result.h>
#include <gphoto2/gphoto2-setting.h>

#include "CameraKit.h"
#include "LiveScene.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using simcam::kDcimFolder;
using simcam::kPrivateFolder;

constexpr const char* kModel = "Zembrak Simulated Camera";
constexpr const char* kRamTarget = "Internal RAM";
constexpr const char* kCardTarget = "Memory card";

struct PendingEvent {
    CameraEventType type;
    std::string folder;
    std::string name;
    std::chrono::steady_clock::time_point due;
};

} // namespace

struct _CameraPrivateLibrary {
    std::string root; // the simulator folder
    simcam::Settings settings;
    simcam::Exposure exposure; // as kept in the folder
    std::string captureTarget = kRamTarget;
    std::deque<PendingEvent> events;
    bool captureOutstanding = false;
    std::map<std::string, std::string> ram; // pictures in the camera's RAM, by name, in folder "/"
    int ramCounter = 0;
    int busyAnswersLeft = 0;                          // busy-after-capture
    std::unique_ptr<simcam::LiveViewCamera> liveView; // made at the first live view frame
};

namespace {

bool isHidden(const char* name) {
    return name[0] == '.';
}

// The disk path of a camera folder ("/", "/DCIM", "/DCIM/100ZMBRK"); empty for a folder outside DCIM.
std::string diskFolder(const CameraPrivateLibrary* pl, const std::string& folder) {
    if (folder == "/" || folder.empty())
        return pl->root;
    const std::string prefix = std::string("/") + kDcimFolder;
    if (folder != prefix && folder.compare(0, prefix.size() + 1, prefix + "/") != 0)
        return {};
    if (folder.find("/..") != std::string::npos || folder.find("/.") != std::string::npos)
        return {};
    return pl->root + folder;
}

std::string diskFile(const CameraPrivateLibrary* pl, const std::string& folder, const std::string& name) {
    if (folder == "/" || name.empty() || name.find('/') != std::string::npos || isHidden(name.c_str()))
        return {};
    const std::string dir = diskFolder(pl, folder);
    return dir.empty() ? std::string() : dir + "/" + name;
}

bool isRamFile(const CameraPrivateLibrary* pl, const std::string& folder, const std::string& name) {
    return folder == "/" && pl->ram.count(name) != 0;
}

// Takes a picture: writes its files to the card (or into RAM) and returns the camera paths, RAW first. The
// image format (the "imageformat" setting) gives a JPEG, a DNG, or both, named alike but for the extension.
int capturePicture(Camera* camera, std::vector<std::pair<std::string, std::string>>& files, GPContext* context) {
    CameraPrivateLibrary* pl = camera->pl;
    const simcam::Settings& s = pl->settings;
    if (s.fault("capture-refused")) {
        gp_context_error(context, "The simulated camera refused to take a picture.");
        return GP_ERROR;
    }
    if (s.fault("store-full")) {
        gp_context_error(context, "The simulated camera's memory card is full.");
        return GP_ERROR_NO_SPACE;
    }
    const bool rawOnly = simcam::RawOnly(pl->exposure);
    const bool withRaw = rawOnly || simcam::RawAndJpeg(pl->exposure);
    // A JPEG alone goes to the card file to file; a DNG (made from its JPEG) and a picture kept in RAM are made in
    // memory.
    const bool toCard = s.card && pl->captureTarget == kCardTarget;
    const std::string dateTime = simcam::CameraDateTime(pl->root, s);
    std::string jpeg, dng, dngId;
    simcam::PictureParts parts;
    if (toCard && !withRaw ? !simcam::PictureFileParts(pl->root, s, kModel, dateTime, !s.fault("no-thumbnail"), parts)
                           : !simcam::MakePictureFile(pl->root, s, kModel, dateTime, !s.fault("no-thumbnail"), jpeg)) {
        gp_context_error(context, "The simulated camera could not make its picture.");
        return GP_ERROR;
    }
    if (withRaw && !simcam::MakeDngOfPicture(pl->root, jpeg, dng, dngId)) {
        gp_context_error(context, "The simulated camera could not make its RAW file.");
        return GP_ERROR;
    }
    if (!toCard) {
        char name[32];
        std::snprintf(name, sizeof name, "capt%04d", ++pl->ramCounter);
        if (withRaw) {
            pl->ram[std::string(name) + ".dng"] = dng;
            files.emplace_back("/", std::string(name) + ".dng");
            if (s.record)
                simcam::RecordMadeFile(pl->root, std::string("/") + name + ".dng", dng, dngId);
        }
        if (!rawOnly) {
            pl->ram[std::string(name) + ".jpg"] = jpeg;
            files.emplace_back("/", std::string(name) + ".jpg");
            if (s.record)
                simcam::RecordMadePicture(pl->root, std::string("/") + name + ".jpg", jpeg);
        }
        return GP_OK;
    }
    std::string subfolder, base;
    if (!simcam::NextPictureName(pl->root, subfolder, base)) {
        gp_context_error(context, "The simulated camera's memory card has no free file name left.");
        return GP_ERROR_NO_SPACE;
    }
    const std::string sub = pl->root + "/" + kDcimFolder + "/" + subfolder;
    const std::string folder = std::string("/") + kDcimFolder + "/" + subfolder;
    if (withRaw) {
        if (!simcam::WriteWholeFile(sub + "/" + base + ".DNG", dng)) {
            gp_context_error(context, "The simulated camera could not store its RAW file: %s", std::strerror(errno));
            return GP_ERROR_NO_SPACE;
        }
        files.emplace_back(folder, std::string(base) + ".DNG");
        if (s.record)
            simcam::RecordMadeFile(pl->root, folder + "/" + base + ".DNG", dng, dngId);
    }
    if (rawOnly)
        return GP_OK;
    const std::string card = sub + "/" + base + ".JPG";
    if (!(withRaw ? simcam::WriteWholeFile(card, jpeg) : simcam::WritePictureFile(card, parts))) {
        gp_context_error(context, "The simulated camera could not store its picture: %s", std::strerror(errno));
        return GP_ERROR_NO_SPACE;
    }
    files.emplace_back(folder, std::string(base) + ".JPG");
    if (s.record && (withRaw || simcam::ReadWholeFile(card, jpeg)))
        simcam::RecordMadePicture(pl->root, folder + "/" + base + ".JPG", jpeg);
    return GP_OK;
}

// --- camera functions ---

int simExit(Camera* camera, GPContext*) {
    delete camera->pl;
    camera->pl = nullptr;
    return GP_OK;
}

// One live view frame of the scene at the current exposure (kept in the folder, so a setting just changed
// shows), paced to live_view_fps. Nothing is written to the card.
int simCapturePreview(Camera* camera, CameraFile* file, GPContext* context) {
    CameraPrivateLibrary* pl = camera->pl;
    if (!pl->settings.liveView) {
        gp_context_error(context, "The simulated camera has no live view.");
        return GP_ERROR_NOT_SUPPORTED;
    }
    if (!pl->liveView)
        pl->liveView = std::make_unique<simcam::LiveViewCamera>(pl->root);
    std::string jpeg;
    if (!pl->liveView->nextFrame(pl->settings, jpeg)) {
        gp_context_error(context, "The simulated camera could not make its live view frame.");
        return GP_ERROR;
    }
    int rc = gp_file_set_mime_type(file, GP_MIME_JPEG);
    if (rc < GP_OK)
        return rc;
    return gp_file_append(file, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
}

int simCapture(Camera* camera, CameraCaptureType type, CameraFilePath* path, GPContext* context) {
    if (type != GP_CAPTURE_IMAGE)
        return GP_ERROR_NOT_SUPPORTED;
    if (camera->pl->settings.fault("no-event")) {
        gp_context_error(context, "The simulated camera did not take a picture.");
        return GP_ERROR_TIMEOUT;
    }
    std::vector<std::pair<std::string, std::string>> files;
    const int rc = capturePicture(camera, files, context);
    if (rc < GP_OK)
        return rc;
    for (const auto& [folder, name] : files)
        gp_filesystem_append(camera->fs, folder.c_str(), name.c_str(), context);
    std::snprintf(path->folder, sizeof path->folder, "%s", files.back().first.c_str());
    std::snprintf(path->name, sizeof path->name, "%s", files.back().second.c_str());
    return GP_OK;
}

int simTriggerCapture(Camera* camera, GPContext* context) {
    CameraPrivateLibrary* pl = camera->pl;
    if (pl->settings.fault("no-event")) {
        pl->captureOutstanding = true;
        return GP_OK;
    }
    std::vector<std::pair<std::string, std::string>> files;
    const int rc = capturePicture(camera, files, context);
    if (rc < GP_OK)
        return rc;
    pl->captureOutstanding = true;
    const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(pl->settings.captureDelayMs);
    for (const auto& [folder, name] : files)
        pl->events.push_back({GP_EVENT_FILE_ADDED, folder, name, due});
    if (!pl->settings.fault("no-capture-complete"))
        pl->events.push_back({GP_EVENT_CAPTURE_COMPLETE, {}, {}, due});
    else
        pl->captureOutstanding = false;
    return GP_OK;
}

int simWaitForEvent(Camera* camera, int timeout, CameraEventType* eventType, void** eventData, GPContext* context) {
    CameraPrivateLibrary* pl = camera->pl;
    *eventType = GP_EVENT_TIMEOUT;
    *eventData = nullptr;
    if (pl->captureOutstanding && pl->settings.fault("event-error")) {
        gp_context_error(context, "The simulated camera lost contact while waiting for its picture.");
        return GP_ERROR_IO;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeout, 0));
    if (!pl->events.empty()) {
        const auto due = pl->events.front().due;
        if (due <= deadline) {
            std::this_thread::sleep_until(due);
            PendingEvent event = pl->events.front();
            pl->events.pop_front();
            *eventType = event.type;
            if (event.type == GP_EVENT_FILE_ADDED) {
                if (pl->settings.fault("busy-after-capture"))
                    pl->busyAnswersLeft = 3;
                auto* path = static_cast<CameraFilePath*>(std::calloc(1, sizeof(CameraFilePath)));
                std::snprintf(path->folder, sizeof path->folder, "%s", event.folder.c_str());
                std::snprintf(path->name, sizeof path->name, "%s", event.name.c_str());
                gp_filesystem_append(camera->fs, event.folder.c_str(), event.name.c_str(), context);
                *eventData = path;
            } else if (event.type == GP_EVENT_CAPTURE_COMPLETE) {
                pl->captureOutstanding = false;
            }
            return GP_OK;
        }
    }
    std::this_thread::sleep_until(deadline);
    return GP_OK;
}

// A radio widget of the exposure section.
void appendRadio(CameraWidget* section, const char* label, const char* name, const std::vector<std::string>& choices,
                 const std::string& value) {
    CameraWidget* widget;
    gp_widget_new(GP_WIDGET_RADIO, label, &widget);
    gp_widget_set_name(widget, name);
    for (const auto& choice : choices)
        gp_widget_add_choice(widget, choice.c_str());
    gp_widget_set_value(widget, value.c_str());
    gp_widget_append(section, widget);
}

int simGetConfig(Camera* camera, CameraWidget** window, GPContext*) {
    CameraPrivateLibrary* pl = camera->pl;
    gp_widget_new(GP_WIDGET_WINDOW, "Simulated camera settings", window);
    gp_widget_set_name(*window, "main");
    CameraWidget* section;
    gp_widget_new(GP_WIDGET_SECTION, "Camera settings", &section);
    gp_widget_set_name(section, "settings");
    gp_widget_append(*window, section);
    CameraWidget* target;
    gp_widget_new(GP_WIDGET_RADIO, "Capture Target", &target);
    gp_widget_set_name(target, "capturetarget");
    gp_widget_add_choice(target, kRamTarget);
    if (pl->settings.card)
        gp_widget_add_choice(target, kCardTarget);
    gp_widget_set_value(target, pl->captureTarget.c_str());
    gp_widget_append(section, target);
    if (!pl->settings.serial.empty()) {
        CameraWidget* serial;
        gp_widget_new(GP_WIDGET_TEXT, "Serial Number", &serial);
        gp_widget_set_name(serial, "serialnumber");
        gp_widget_set_value(serial, pl->settings.serial.c_str());
        gp_widget_set_readonly(serial, 1);
        gp_widget_append(section, serial);
    }
    if (pl->settings.battery >= 0) {
        // Worded as libgphoto2's PTP driver words a camera's battery level.
        CameraWidget* battery;
        gp_widget_new(GP_WIDGET_TEXT, "Battery Level", &battery);
        gp_widget_set_name(battery, "batterylevel");
        const std::string level = std::to_string(pl->settings.battery) + "%";
        gp_widget_set_value(battery, level.c_str());
        gp_widget_set_readonly(battery, 1);
        gp_widget_append(section, battery);
    }
    // The exposure, under the widget names of libgphoto2's PTP driver.
    const simcam::Exposure& e = pl->exposure;
    CameraWidget* capture;
    gp_widget_new(GP_WIDGET_SECTION, "Capture Settings", &capture);
    gp_widget_set_name(capture, "capturesettings");
    gp_widget_append(*window, capture);
    appendRadio(capture, "Shutter Speed", "shutterspeed", simcam::ShutterChoices(), e.shutter);
    appendRadio(capture, "F-Number", "f-number", simcam::ApertureChoices(), e.aperture);
    appendRadio(capture, "ISO Speed", "iso", simcam::IsoChoices(), e.iso);
    appendRadio(capture, "Exposure Compensation", "exposurecompensation", simcam::CompensationChoices(),
                e.compensation);
    appendRadio(capture, "Exposure Program", "expprogram", simcam::ProgramChoices(), e.program);
    appendRadio(capture, "Image Format", "imageformat", simcam::FormatChoices(), e.format);
    appendRadio(capture, "WhiteBalance", "whitebalance", simcam::WhiteBalanceChoices(), e.whiteBalance);
    appendRadio(capture, "Focus Mode", "focusmode", simcam::FocusModeChoices(), e.focusMode);
    CameraWidget* contrast;
    gp_widget_new(GP_WIDGET_RANGE, "Contrast", &contrast);
    gp_widget_set_name(contrast, "contrast");
    gp_widget_set_range(contrast, float(simcam::kContrastMin), float(simcam::kContrastMax), 1);
    const float contrastValue = float(e.contrast);
    gp_widget_set_value(contrast, &contrastValue);
    gp_widget_append(capture, contrast);
    CameraWidget* noise;
    gp_widget_new(GP_WIDGET_TOGGLE, "Long Exposure Noise Reduction", &noise);
    gp_widget_set_name(noise, "longexpnr");
    const int noiseValue = e.noiseReduction ? 1 : 0;
    gp_widget_set_value(noise, &noiseValue);
    gp_widget_append(capture, noise);
    return GP_OK;
}

// A changed radio widget of the exposure into `into`; false for a value outside its choices.
bool takeRadio(CameraWidget* window, const char* name, const std::vector<std::string>& choices, std::string& into,
               bool& changed, GPContext* context) {
    CameraWidget* widget;
    if (gp_widget_get_child_by_name(window, name, &widget) != GP_OK || !gp_widget_changed(widget))
        return true;
    gp_widget_set_changed(widget, 0);
    const char* value = nullptr;
    gp_widget_get_value(widget, &value);
    if (!value || std::find(choices.begin(), choices.end(), value) == choices.end()) {
        gp_context_error(context, "The simulated camera has no %s \"%s\".", name, value ? value : "");
        return false;
    }
    into = value;
    changed = true;
    return true;
}

int simSetConfig(Camera* camera, CameraWidget* window, GPContext* context) {
    CameraPrivateLibrary* pl = camera->pl;
    CameraWidget* target;
    if (gp_widget_get_child_by_name(window, "capturetarget", &target) == GP_OK && gp_widget_changed(target)) {
        gp_widget_set_changed(target, 0);
        const char* value = nullptr;
        gp_widget_get_value(target, &value);
        if (!value)
            return GP_ERROR_BAD_PARAMETERS;
        if (std::strcmp(value, kCardTarget) == 0 && !pl->settings.card) {
            gp_context_error(context, "The simulated camera has no memory card.");
            return GP_ERROR_BAD_PARAMETERS;
        }
        if (std::strcmp(value, kCardTarget) != 0 && std::strcmp(value, kRamTarget) != 0)
            return GP_ERROR_BAD_PARAMETERS;
        pl->captureTarget = value;
    }
    simcam::Exposure e = pl->exposure;
    bool changed = false;
    if (!takeRadio(window, "shutterspeed", simcam::ShutterChoices(), e.shutter, changed, context) ||
        !takeRadio(window, "f-number", simcam::ApertureChoices(), e.aperture, changed, context) ||
        !takeRadio(window, "iso", simcam::IsoChoices(), e.iso, changed, context) ||
        !takeRadio(window, "exposurecompensation", simcam::CompensationChoices(), e.compensation, changed, context) ||
        !takeRadio(window, "expprogram", simcam::ProgramChoices(), e.program, changed, context) ||
        !takeRadio(window, "imageformat", simcam::FormatChoices(), e.format, changed, context) ||
        !takeRadio(window, "whitebalance", simcam::WhiteBalanceChoices(), e.whiteBalance, changed, context) ||
        !takeRadio(window, "focusmode", simcam::FocusModeChoices(), e.focusMode, changed, context))
        return GP_ERROR_BAD_PARAMETERS;
    CameraWidget* widget;
    if (gp_widget_get_child_by_name(window, "contrast", &widget) == GP_OK && gp_widget_changed(widget)) {
        gp_widget_set_changed(widget, 0);
        float value = 0;
        gp_widget_get_value(widget, &value);
        if (!(value >= simcam::kContrastMin && value <= simcam::kContrastMax))
            return GP_ERROR_BAD_PARAMETERS;
        e.contrast = int(std::lround(value));
        changed = true;
    }
    if (gp_widget_get_child_by_name(window, "longexpnr", &widget) == GP_OK && gp_widget_changed(widget)) {
        gp_widget_set_changed(widget, 0);
        int value = 0;
        gp_widget_get_value(widget, &value);
        e.noiseReduction = value != 0;
        changed = true;
    }
    // The "refuse-settings" fault: every exposure setting is refused, as by a camera whose mode dial rules them.
    if (changed && pl->settings.fault("refuse-settings")) {
        gp_context_error(context, "The simulated camera does not take this setting in its current mode.");
        return GP_ERROR_BAD_PARAMETERS;
    }
    if (changed) {
        if (!simcam::WriteExposure(pl->root, e)) {
            gp_context_error(context, "The simulated camera could not keep its settings: %s", std::strerror(errno));
            return GP_ERROR_IO;
        }
        pl->exposure = e;
        pl->settings.raw = simcam::RawAndJpeg(e);
    }
    return GP_OK;
}

int simSummary(Camera* camera, CameraText* text, GPContext*) {
    std::snprintf(text->text, sizeof text->text, "Model: %s\nSerial Number: %s\nStorage: %s\n", kModel,
                  camera->pl->settings.serial.c_str(), camera->pl->root.c_str());
    return GP_OK;
}

// --- filesystem functions ---

// The visible entries of a folder of the storage, folders or files, sorted by name.
int listEntries(const CameraPrivateLibrary* pl, const char* folder, CameraList* list, bool folders) {
    const std::string dir = diskFolder(pl, folder);
    if (dir.empty())
        return GP_ERROR_DIRECTORY_NOT_FOUND;
    DIR* d = opendir(dir.c_str());
    if (!d)
        return GP_ERROR_DIRECTORY_NOT_FOUND;
    std::vector<std::string> names;
    while (dirent* entry = readdir(d)) {
        if (isHidden(entry->d_name))
            continue;
        // The entry's type where the file system tells it (a card of many thousand files is listed without a
        // stat of each); a link, or a file system that does not tell, is looked up.
        bool wanted = folders ? entry->d_type == DT_DIR : entry->d_type == DT_REG;
        if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
            struct stat st;
            wanted =
                fstatat(dirfd(d), entry->d_name, &st, 0) == 0 && (folders ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode));
        }
        if (wanted)
            names.push_back(entry->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const auto& name : names)
        gp_list_append(list, name.c_str(), nullptr);
    return GP_OK;
}

int listFolders(CameraFilesystem*, const char* folder, CameraList* list, void* data, GPContext*) {
    auto* camera = static_cast<Camera*>(data);
    CameraPrivateLibrary* pl = camera->pl;
    if (std::strcmp(folder, "/") == 0) {
        struct stat st;
        if (stat((pl->root + "/" + kDcimFolder).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            gp_list_append(list, kDcimFolder, nullptr);
        return GP_OK;
    }
    return listEntries(pl, folder, list, true);
}

int listFiles(CameraFilesystem*, const char* folder, CameraList* list, void* data, GPContext*) {
    auto* camera = static_cast<Camera*>(data);
    CameraPrivateLibrary* pl = camera->pl;
    if (std::strcmp(folder, "/") == 0) {
        for (const auto& [name, bytes] : pl->ram)
            gp_list_append(list, name.c_str(), nullptr);
        return GP_OK;
    }
    return listEntries(pl, folder, list, false);
}

const char* mimeFor(const std::string& name) {
    std::string lower = name;
    for (auto& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    if (lower.size() >= 4 && (lower.ends_with(".jpg") || lower.ends_with(".jpeg")))
        return GP_MIME_JPEG;
    if (lower.ends_with(".raw"))
        return GP_MIME_RAW;
    if (lower.ends_with(".dng"))
        return "image/x-adobe-dng";
    return GP_MIME_UNKNOWN;
}

int getInfo(CameraFilesystem*, const char* folder, const char* file, CameraFileInfo* info, void* data, GPContext*) {
    auto* camera = static_cast<Camera*>(data);
    CameraPrivateLibrary* pl = camera->pl;
    std::memset(info, 0, sizeof *info);
    if (pl->busyAnswersLeft > 0) {
        --pl->busyAnswersLeft;
        return GP_ERROR_CAMERA_BUSY;
    }
    info->file.fields =
        CameraFileInfoFields(GP_FILE_INFO_SIZE | GP_FILE_INFO_TYPE | GP_FILE_INFO_PERMISSIONS | GP_FILE_INFO_MTIME);
    std::snprintf(info->file.type, sizeof info->file.type, "%s", mimeFor(file));
    info->file.permissions = CameraFilePermissions(GP_FILE_PERM_READ | GP_FILE_PERM_DELETE);
    if (isRamFile(pl, folder, file)) {
        info->file.size = pl->ram[file].size();
        info->file.mtime = std::time(nullptr);
        return GP_OK;
    }
    const std::string path = diskFile(pl, folder, file);
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return GP_ERROR_FILE_NOT_FOUND;
    info->file.size = std::uint64_t(st.st_size);
    info->file.mtime = st.st_mtime;
    return GP_OK;
}

// A file's bytes as the camera sends them: a picture in RAM, or a file on the card mapped into memory rather
// than read into it (pictures are several megabytes).
class FileBytes {
public:
    FileBytes() = default;
    ~FileBytes() {
        if (mMapped)
            munmap(mMapped, mSize);
    }
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;

    bool load(CameraPrivateLibrary* pl, const char* folder, const char* file) {
        if (isRamFile(pl, folder, file)) {
            const std::string& bytes = pl->ram[file];
            mData = bytes.data();
            mSize = bytes.size();
            return true;
        }
        const std::string path = diskFile(pl, folder, file);
        const int fd = path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        struct stat st;
        bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        if (ok && st.st_size > 0) {
            void* mapped = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
            ok = mapped != MAP_FAILED;
            if (ok) {
                mMapped = mapped;
                mData = static_cast<const char*>(mapped);
                mSize = size_t(st.st_size);
            }
        }
        close(fd);
        return ok;
    }
    const char* data() const { return mData ? mData : ""; }
    size_t size() const { return mSize; }

private:
    void* mMapped = nullptr;
    const char* mData = nullptr;
    size_t mSize = 0;
};

int getFile(CameraFilesystem*, const char* folder, const char* filename, CameraFileType type, CameraFile* file,
            void* data, GPContext* context) {
    auto* camera = static_cast<Camera*>(data);
    CameraPrivateLibrary* pl = camera->pl;
    FileBytes bytes;
    if (!bytes.load(pl, folder, filename))
        return GP_ERROR_FILE_NOT_FOUND;
    switch (type) {
    case GP_FILE_TYPE_NORMAL:
        simcam::CountFullRead(pl->root);
        gp_file_set_mime_type(file, mimeFor(filename));
        if (pl->settings.fault("download-fails") ||
            (pl->settings.fault("raw-download-fails") && std::strcmp(mimeFor(filename), GP_MIME_JPEG) != 0)) {
            gp_file_append(file, bytes.data(), bytes.size() / 2);
            gp_context_error(context, "The simulated camera stopped sending the file halfway.");
            return GP_ERROR_IO;
        }
        if (pl->settings.downloadPauseMs > 0) {
            const size_t half = bytes.size() / 2;
            int rc = gp_file_append(file, bytes.data(), half);
            if (rc < GP_OK)
                return rc;
            const std::string marker = pl->root + "/" + kPrivateFolder + "/download-paused";
            mkdir((pl->root + "/" + kPrivateFolder).c_str(), 0755);
            simcam::WriteWholeFile(marker, "");
            // Until the time is up, or until someone removes the marker.
            const auto until =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(pl->settings.downloadPauseMs);
            struct stat st;
            while (std::chrono::steady_clock::now() < until && stat(marker.c_str(), &st) == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::remove(marker.c_str());
            return gp_file_append(file, bytes.data() + half, bytes.size() - half);
        }
        return gp_file_append(file, bytes.data(), bytes.size());
    case GP_FILE_TYPE_PREVIEW:
    case GP_FILE_TYPE_EXIF: {
        // Without thumbnails the EXIF block is refused too, or libgphoto2 would take the thumbnail from it.
        if (pl->settings.fault("no-thumbnail"))
            return GP_ERROR_NOT_SUPPORTED;
        std::string exif, thumbnail;
        if (!simcam::ExifOf(std::string(bytes.data(), std::min<size_t>(bytes.size(), 1 << 20)), exif, thumbnail))
            return GP_ERROR_NOT_SUPPORTED;
        if (type == GP_FILE_TYPE_EXIF) {
            gp_file_set_mime_type(file, GP_MIME_EXIF);
            return gp_file_append(file, exif.data(), exif.size());
        }
        if (thumbnail.empty())
            return GP_ERROR_NOT_SUPPORTED;
        gp_file_set_mime_type(file, GP_MIME_JPEG);
        return gp_file_append(file, thumbnail.data(), thumbnail.size());
    }
    default:
        return GP_ERROR_NOT_SUPPORTED;
    }
}

int readFile(CameraFilesystem*, const char* folder, const char* filename, CameraFileType type, uint64_t offset,
             char* buf, uint64_t* size, void* data, GPContext*) {
    auto* camera = static_cast<Camera*>(data);
    CameraPrivateLibrary* pl = camera->pl;
    if (type != GP_FILE_TYPE_NORMAL || !pl->settings.partialReads)
        return GP_ERROR_NOT_SUPPORTED;
    if (isRamFile(pl, folder, filename)) {
        const std::string& bytes = pl->ram[filename];
        const uint64_t n = offset >= bytes.size() ? 0 : std::min<uint64_t>(*size, bytes.size() - offset);
        if (n)
            std::memcpy(buf, bytes.data() + offset, n);
        *size = n;
        return GP_OK;
    }
    const std::string path = diskFile(pl, folder, filename);
    const int fd = path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return GP_ERROR_FILE_NOT_FOUND;
    const ssize_t n = pread(fd, buf, *size, off_t(offset));
    close(fd);
    if (n < 0)
        return GP_ERROR_IO_READ;
    *size = uint64_t(n);
    return GP_OK;
}

int deleteFile(CameraFilesystem*, const char* folder, const char* filename, void* data, GPContext* context) {
    auto* camera = static_cast<Camera*>(data);
    CameraPrivateLibrary* pl = camera->pl;
    if (pl->settings.fault("delete-fails")) {
        // Not "busy": the camera tool asks a busy camera again, and this camera never lets the file go.
        gp_context_error(context, "The simulated camera refused to delete the file.");
        return GP_ERROR;
    }
    if (isRamFile(pl, folder, filename)) {
        pl->ram.erase(filename);
        return GP_OK;
    }
    const std::string path = diskFile(pl, folder, filename);
    if (path.empty() || unlink(path.c_str()) != 0)
        return GP_ERROR_FILE_NOT_FOUND;
    return GP_OK;
}

int storageInfo(CameraFilesystem*, CameraStorageInformation** infos, int* count, void* data, GPContext*) {
    auto* camera = static_cast<Camera*>(data);
    CameraPrivateLibrary* pl = camera->pl;
    auto* info = static_cast<CameraStorageInformation*>(std::calloc(1, sizeof(CameraStorageInformation)));
    info->fields = CameraStorageInfoFields(GP_STORAGEINFO_BASE | GP_STORAGEINFO_DESCRIPTION |
                                           GP_STORAGEINFO_STORAGETYPE | GP_STORAGEINFO_ACCESS);
    std::snprintf(info->basedir, sizeof info->basedir, "/");
    std::snprintf(info->description, sizeof info->description, "%s",
                  pl->settings.card ? "Simulated memory card" : "No memory card");
    info->type = GP_STORAGEINFO_ST_REMOVABLE_RAM;
    info->access = GP_STORAGEINFO_AC_READONLY_WITH_DELETE;
    struct statvfs vfs;
    if (pl->settings.card && statvfs(pl->root.c_str(), &vfs) == 0) {
        info->fields =
            CameraStorageInfoFields(info->fields | GP_STORAGEINFO_MAXCAPACITY | GP_STORAGEINFO_FREESPACEKBYTES);
        info->capacitykbytes = std::uint64_t(vfs.f_blocks) * vfs.f_frsize / 1024;
        info->freekbytes = pl->settings.fault("store-full") ? 0 : std::uint64_t(vfs.f_bavail) * vfs.f_frsize / 1024;
    }
    *infos = info;
    *count = 1;
    return GP_OK;
}

CameraFilesystemFuncs gFilesystemFuncs = [] {
    CameraFilesystemFuncs funcs{};
    funcs.file_list_func = listFiles;
    funcs.folder_list_func = listFolders;
    funcs.get_info_func = getInfo;
    funcs.get_file_func = getFile;
    funcs.read_file_func = readFile;
    funcs.del_file_func = deleteFile;
    funcs.storage_info_func = storageInfo;
    return funcs;
}();

} // namespace

extern "C" {

int camera_id(CameraText* id) {
    std::snprintf(id->text, sizeof id->text, "zembrak-simcam");
    return GP_OK;
}

int camera_abilities(CameraAbilitiesList* list) {
    CameraAbilities a;
    std::memset(&a, 0, sizeof a);
    std::snprintf(a.model, sizeof a.model, "%s", kModel);
    a.status = GP_DRIVER_STATUS_PRODUCTION;
    a.port = GP_PORT_DISK;
    a.operations = CameraOperation(GP_OPERATION_CAPTURE_IMAGE | GP_OPERATION_TRIGGER_CAPTURE | GP_OPERATION_CONFIG |
                                   GP_OPERATION_CAPTURE_PREVIEW);
    a.file_operations =
        CameraFileOperation(GP_FILE_OPERATION_DELETE | GP_FILE_OPERATION_PREVIEW | GP_FILE_OPERATION_EXIF);
    a.folder_operations = GP_FOLDER_OPERATION_NONE;
    a.device_type = GP_DEVICE_STILL_CAMERA;
    return gp_abilities_list_append(list, a);
}

int camera_init(Camera* camera, GPContext* context) {
    GPPortInfo info;
    char* path = nullptr;
    if (gp_port_get_info(camera->port, &info) < GP_OK || gp_port_info_get_path(info, &path) < GP_OK || !path)
        return GP_ERROR_BAD_PARAMETERS;
    std::string root = path;
    if (root.compare(0, 5, "disk:") == 0)
        root.erase(0, 5);
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    struct stat st;
    if (root.empty() || stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        gp_context_error(context, "The simulated camera's folder %s does not exist.", root.c_str());
        return GP_ERROR_IO_USB_FIND;
    }
    simcam::Settings settings = simcam::ReadSettings(root);
    if (settings.fault("camera-gone")) {
        gp_context_error(context, "The simulated camera is not connected.");
        return GP_ERROR_IO_USB_FIND;
    }
    auto* pl = new (std::nothrow) CameraPrivateLibrary;
    if (!pl)
        return GP_ERROR_NO_MEMORY;
    pl->root = root;
    pl->exposure = simcam::ReadExposure(root, settings);
    settings.raw = simcam::RawAndJpeg(pl->exposure);
    pl->settings = std::move(settings);
    camera->pl = pl;
    camera->functions->exit = simExit;
    camera->functions->capture = simCapture;
    camera->functions->capture_preview = simCapturePreview;
    camera->functions->trigger_capture = simTriggerCapture;
    camera->functions->wait_for_event = simWaitForEvent;
    camera->functions->get_config = simGetConfig;
    camera->functions->set_config = simSetConfig;
    camera->functions->summary = simSummary;
    return gp_filesystem_set_funcs(camera->fs, &gFilesystemFuncs, camera);
}

} // extern "C"
