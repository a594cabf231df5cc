// The simulated camera: a libgphoto2 camera driver ("camlib") that stands in for a DSLR on the disk: port.
// shutter_agent loads it when SHUTTER_AGENT_SIMULATOR names one or more folders; each folder is one camera,
// opened on the port "disk:<folder>", and is the camera's storage, so pictures and settings last across
// processes. A new or empty folder is a camera with the defaults below.
//
// Storage. Pictures live under <folder>/DCIM/100ZMBRK/IMG_nnnn.JPG (and IMG_nnnn.RAW in RAW+JPEG mode); the
// camera shows the folder tree below DCIM as "/DCIM/...". Pictures taken while the capture target is
// "Internal RAM" exist only in the driver's memory, in the camera folder "/", and are gone when the camera is
// closed, as on a real camera. The driver keeps its own files in <folder>/.zembrak-simcam (the file counter and
// the rendered picture and thumbnail per size) and full_reads, the number of whole files it has sent (downloads of
// pictures and RAW files; not thumbnails or partial reads), so tests can tell how often a picture crossed the cable.
//
// Settings: the optional file <folder>/config, read when the camera is opened. One "key = value" per line;
// "#" starts a comment; unknown keys are ignored.
//   width = 1200, height = 800   size of the pictures taken (6000 x 4000 for benchmarks)
//   quality = 90                 JPEG quality of the pictures taken
//   serial = SIM0001             serial number the camera reports; empty (the default): none
//   raw = no                     yes: RAW+JPEG, each capture writes IMG_nnnn.RAW and then IMG_nnnn.JPG
//   card = yes                   no: no memory card; the capture target offers "Internal RAM" only
//   partial_reads = yes          no: reading part of a file is refused (readers must download it whole)
//   capture_delay_ms = 0         time from the capture request until its files are announced
//   download_pause_ms = 0        a download delivers half the file, then waits this long before the rest; the
//                                file <folder>/.zembrak-simcam/download-paused stands while it waits, and
//                                removing it ends the wait
//   clock = host                 the camera's clock: the computer's (host), or a date "YYYY:MM:DD HH:MM:SS" at
//                                which it stands still, so every picture bears the same date
//   clock_offset = 0             seconds added to that clock (negative: the camera is behind)
//   clock_step_back = 0          seconds the clock goes back, once, after clock_step_after pictures, as when a
//   clock_step_after = 1         camera on local time leaves daylight-saving time: the dates of that stretch
//                                come again (pictures are counted in the private folder, from the first one)
//   faults = a, b, ...           faults switched on, any of:
//       capture-refused   a capture request fails (-1)
//       store-full        a capture request fails with "no space" (-115)
//       no-event          a capture request is accepted but no picture ever comes
//       event-error       after a capture request, waiting for events fails (-7)
//       download-fails    downloads deliver half the file, then fail (-7)
//       no-thumbnail      the camera gives no thumbnail (nor EXIF block) of any picture (-6)
//       delete-fails      deleting a picture fails (-110)
//       camera-gone       the camera cannot be opened (-52), as when unplugged
//       busy-after-capture  the first questions about a new picture's file, right after its event, are answered
//                         "busy" (-110), as by a camera still writing it to its card
//
// Everything the driver does goes through libgphoto2's driver interface: camera_id, camera_abilities and
// camera_init, the camera's function table (capture, trigger capture, wait for event, settings, summary) and
// its filesystem functions (list folders and files, file information, get file: normal, preview and EXIF,
// partial reads, delete, storage information).

#include <gphoto2/gphoto2-library.h>
#include <gphoto2/gphoto2-port-result.h>
#include <gphoto2/gphoto2-result.h>
#include <gphoto2/gphoto2-setting.h>

#include <libexif/exif-data.h>
#include <turbojpeg.h>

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
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kModel = "Zembrak Simulated Camera";
constexpr const char* kDcimFolder = "DCIM";
constexpr const char* kFirstSubfolder = "100ZMBRK";
constexpr const char* kPrivateFolder = ".zembrak-simcam";
constexpr const char* kRamTarget = "Internal RAM";
constexpr const char* kCardTarget = "Memory card";

struct Settings {
    int width = 1200;
    int height = 800;
    int quality = 90;
    std::string serial;
    bool raw = false;
    bool card = true;
    bool partialReads = true;
    int captureDelayMs = 0;
    int downloadPauseMs = 0;
    std::string clock = "host";
    long long clockOffset = 0;
    long long clockStepBack = 0;
    long long clockStepAfter = 1;
    std::set<std::string> faults;
    bool fault(const char* name) const { return faults.count(name) != 0; }
};

struct PendingEvent {
    CameraEventType type;
    std::string folder;
    std::string name;
    std::chrono::steady_clock::time_point due;
};

} // namespace

struct _CameraPrivateLibrary {
    std::string root; // the simulator folder
    Settings settings;
    std::string captureTarget = kRamTarget;
    std::deque<PendingEvent> events;
    bool captureOutstanding = false;
    std::map<std::string, std::string> ram; // pictures in the camera's RAM, by name, in folder "/"
    int ramCounter = 0;
    int busyAnswersLeft = 0; // busy-after-capture
};

namespace {

std::string trim(const std::string& text) {
    const auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return {};
    const auto end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

bool yes(const std::string& value) {
    return value == "yes" || value == "true" || value == "1" || value == "on";
}

// Read in as few calls as the file's size allows: pictures are several megabytes.
bool readWholeFile(const std::string& path, std::string& out) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    out.clear();
    if (fstat(fd, &st) == 0 && st.st_size > 0)
        out.reserve(size_t(st.st_size));
    bool ok = true;
    char buffer[1 << 16];
    for (;;) {
        // Straight into the string while it has room, through the buffer once the file has grown.
        const size_t room = out.capacity() - out.size();
        const size_t at = out.size();
        if (room > 0) {
            out.resize(out.capacity());
            const ssize_t n = read(fd, out.data() + at, room);
            out.resize(at + size_t(std::max<ssize_t>(n, 0)));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ok = n == 0;
                break;
            }
            continue;
        }
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        out.append(buffer, size_t(n));
    }
    close(fd);
    return ok;
}

// Writes through a temporary file and a rename, so a reader never sees half a file. Not flushed to disk: the
// folder stands for the camera's own card, whose writes cost a real camera's host nothing, so that the host's
// work is what a take measures.
bool writeWholeFile(const std::string& path, const std::string& data) {
    const std::string temporary = path + ".tmp" + std::to_string(getpid());
    FILE* f = std::fopen(temporary.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    ok = std::fflush(f) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    if (ok && std::rename(temporary.c_str(), path.c_str()) == 0)
        return true;
    std::remove(temporary.c_str());
    return false;
}

Settings readSettings(const std::string& root) {
    Settings settings;
    std::string text;
    if (!readWholeFile(root + "/config", text))
        return settings;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (auto hash = line.find('#'); hash != std::string::npos)
            line.erase(hash);
        const auto equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = trim(line.substr(0, equals));
        const std::string value = trim(line.substr(equals + 1));
        if (key == "width")
            settings.width = std::clamp(std::atoi(value.c_str()), 16, 12000);
        else if (key == "height")
            settings.height = std::clamp(std::atoi(value.c_str()), 16, 12000);
        else if (key == "quality")
            settings.quality = std::clamp(std::atoi(value.c_str()), 1, 100);
        else if (key == "serial")
            settings.serial = value;
        else if (key == "raw")
            settings.raw = yes(value);
        else if (key == "card")
            settings.card = yes(value);
        else if (key == "partial_reads")
            settings.partialReads = yes(value);
        else if (key == "capture_delay_ms")
            settings.captureDelayMs = std::clamp(std::atoi(value.c_str()), 0, 600000);
        else if (key == "download_pause_ms")
            settings.downloadPauseMs = std::clamp(std::atoi(value.c_str()), 0, 600000);
        else if (key == "clock")
            settings.clock = value;
        else if (key == "clock_offset")
            settings.clockOffset = std::atoll(value.c_str());
        else if (key == "clock_step_back")
            settings.clockStepBack = std::atoll(value.c_str());
        else if (key == "clock_step_after")
            settings.clockStepAfter = std::max(0LL, std::atoll(value.c_str()));
        else if (key == "faults") {
            std::string word;
            for (char c : value + ",") {
                if (c == ',' || c == ' ' || c == '\t') {
                    if (!word.empty())
                        settings.faults.insert(word);
                    word.clear();
                } else {
                    word += c;
                }
            }
        }
    }
    return settings;
}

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

// --- pictures ---

// A photo-like picture: smooth light with a horizon, some structure and sensor-like noise, so that it
// compresses about as a real photo does.
std::vector<unsigned char> renderPixels(int width, int height) {
    std::vector<unsigned char> rgb(size_t(width) * size_t(height) * 3);
    std::uint32_t seed = 0x9e3779b9u;
    for (int y = 0; y < height; ++y) {
        const double fy = double(y) / height;
        for (int x = 0; x < width; ++x) {
            const double fx = double(x) / width;
            seed ^= seed << 13;
            seed ^= seed >> 17;
            seed ^= seed << 5;
            const int noise = int(seed & 31) - 16;
            const double ridge = 0.55 + 0.08 * std::sin(fx * 9.0) + 0.04 * std::sin(fx * 31.0 + 1.3);
            double r, g, b;
            if (fy < ridge) { // sky
                r = 90 + 80 * fy;
                g = 140 + 70 * fy;
                b = 220 - 30 * fy;
            } else { // land
                const double t = std::sin(fx * 140.0 + fy * 60.0) * std::sin(fy * 210.0) * 30;
                r = 70 + t + 40 * fx;
                g = 110 + t * 0.8;
                b = 50 + t * 0.5;
            }
            unsigned char* p = &rgb[(size_t(y) * width + x) * 3];
            p[0] = (unsigned char)std::clamp(int(r) + noise, 0, 255);
            p[1] = (unsigned char)std::clamp(int(g) + noise, 0, 255);
            p[2] = (unsigned char)std::clamp(int(b) + noise, 0, 255);
        }
    }
    return rgb;
}

bool encodeJpeg(const std::vector<unsigned char>& rgb, int width, int height, int quality, std::string& out) {
    tjhandle handle = tjInitCompress();
    if (!handle)
        return false;
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const int rc =
        tjCompress2(handle, rgb.data(), width, 0, height, TJPF_RGB, &jpeg, &size, TJSAMP_422, quality, TJFLAG_FASTDCT);
    if (rc == 0)
        out.assign(reinterpret_cast<char*>(jpeg), size);
    tjFree(jpeg);
    tjDestroy(handle);
    return rc == 0;
}

std::vector<unsigned char> shrink(const std::vector<unsigned char>& rgb, int width, int height, int toWidth,
                                  int toHeight) {
    std::vector<unsigned char> out(size_t(toWidth) * toHeight * 3);
    for (int y = 0; y < toHeight; ++y)
        for (int x = 0; x < toWidth; ++x) {
            const int sx = int((x + 0.5) * width / toWidth), sy = int((y + 0.5) * height / toHeight);
            std::memcpy(&out[(size_t(y) * toWidth + x) * 3], &rgb[(size_t(sy) * width + sx) * 3], 3);
        }
    return out;
}

// The rendered picture (JPEG without metadata) and its 160-pixel-wide thumbnail for the current size, made once
// per size and kept in the driver's private folder.
bool renderedPicture(const CameraPrivateLibrary* pl, std::string& picture, std::string& thumbnail) {
    const Settings& s = pl->settings;
    const std::string base = pl->root + "/" + kPrivateFolder + "/picture-" + std::to_string(s.width) + "x" +
                             std::to_string(s.height) + "-q" + std::to_string(s.quality);
    if (readWholeFile(base + ".jpg", picture) && readWholeFile(base + "-thumb.jpg", thumbnail))
        return true;
    const auto rgb = renderPixels(s.width, s.height);
    const int thumbWidth = 160, thumbHeight = std::max(1, 160 * s.height / s.width);
    if (!encodeJpeg(rgb, s.width, s.height, s.quality, picture) ||
        !encodeJpeg(shrink(rgb, s.width, s.height, thumbWidth, thumbHeight), thumbWidth, thumbHeight, 80, thumbnail))
        return false;
    mkdir((pl->root + "/" + kPrivateFolder).c_str(), 0755);
    writeWholeFile(base + ".jpg", picture);
    writeWholeFile(base + "-thumb.jpg", thumbnail);
    return true;
}

void setAscii(ExifData* data, ExifIfd ifd, ExifTag tag, const std::string& text) {
    ExifEntry* entry = exif_entry_new();
    entry->tag = tag;
    entry->format = EXIF_FORMAT_ASCII;
    entry->components = text.size() + 1;
    entry->size = text.size() + 1;
    entry->data = static_cast<unsigned char*>(std::calloc(1, entry->size));
    std::memcpy(entry->data, text.c_str(), text.size());
    exif_content_add_entry(data->ifd[ifd], entry);
    exif_entry_unref(entry);
}

void setLong(ExifData* data, ExifIfd ifd, ExifTag tag, std::uint32_t value) {
    ExifEntry* entry = exif_entry_new();
    exif_content_add_entry(data->ifd[ifd], entry);
    exif_entry_initialize(entry, tag);
    if (entry->format == EXIF_FORMAT_SHORT)
        exif_set_short(entry->data, exif_data_get_byte_order(data), ExifShort(value));
    else
        exif_set_long(entry->data, exif_data_get_byte_order(data), value);
    exif_entry_unref(entry);
}

// A JPEG file: SOI, an EXIF APP1 segment (camera, dates, size, thumbnail), then the picture's own segments.
bool makePictureFile(const CameraPrivateLibrary* pl, const std::string& dateTime, std::string& out) {
    std::string picture, thumbnail;
    if (!renderedPicture(pl, picture, thumbnail))
        return false;
    ExifData* data = exif_data_new();
    if (!data)
        return false;
    exif_data_set_byte_order(data, EXIF_BYTE_ORDER_INTEL);
    exif_data_set_data_type(data, EXIF_DATA_TYPE_COMPRESSED);
    exif_data_set_option(data, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    setAscii(data, EXIF_IFD_0, EXIF_TAG_MAKE, "Zembrak");
    setAscii(data, EXIF_IFD_0, EXIF_TAG_MODEL, kModel);
    setAscii(data, EXIF_IFD_0, EXIF_TAG_DATE_TIME, dateTime);
    setAscii(data, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL, dateTime);
    setAscii(data, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_DIGITIZED, dateTime);
    setLong(data, EXIF_IFD_EXIF, EXIF_TAG_PIXEL_X_DIMENSION, std::uint32_t(pl->settings.width));
    setLong(data, EXIF_IFD_EXIF, EXIF_TAG_PIXEL_Y_DIMENSION, std::uint32_t(pl->settings.height));
    if (!pl->settings.fault("no-thumbnail")) {
        data->data = static_cast<unsigned char*>(std::malloc(thumbnail.size()));
        std::memcpy(data->data, thumbnail.data(), thumbnail.size());
        data->size = static_cast<unsigned int>(thumbnail.size());
        setLong(data, EXIF_IFD_1, EXIF_TAG_COMPRESSION, 6);
    }
    unsigned char* exif = nullptr;
    unsigned int exifSize = 0;
    exif_data_save_data(data, &exif, &exifSize);
    exif_data_unref(data);
    if (!exif || exifSize + 2 > 0xFFFF) {
        std::free(exif);
        return false;
    }
    // Skip the picture's SOI and its JFIF APP0, keep everything from its first other segment on.
    size_t rest = 2;
    while (rest + 4 <= picture.size() && std::uint8_t(picture[rest]) == 0xFF && std::uint8_t(picture[rest + 1]) == 0xE0)
        rest += 2 + ((std::uint8_t(picture[rest + 2]) << 8) | std::uint8_t(picture[rest + 3]));
    out.assign("\xFF\xD8\xFF\xE1", 4);
    const unsigned segment = exifSize + 2;
    out += char(segment >> 8);
    out += char(segment & 0xFF);
    out.append(reinterpret_cast<char*>(exif), exifSize);
    std::free(exif);
    out.append(picture, rest, std::string::npos);
    return true;
}

// A stand-in for a RAW file: a header and the picture's data, about the size a RAW file has.
std::string makeRawFile(const std::string& jpeg) {
    std::string raw = "ZEMBRAK-SIMULATED-RAW\n";
    raw += jpeg;
    raw += jpeg;
    return raw;
}

// The camera clock's date for the next picture (see clock, clock_offset, clock_step_back above).
std::string cameraDateTime(const CameraPrivateLibrary* pl) {
    const Settings& s = pl->settings;
    std::time_t now = std::time(nullptr);
    if (s.clock != "host") {
        std::tm fixed{};
        const char* end = strptime(s.clock.c_str(), "%Y:%m:%d %H:%M:%S", &fixed);
        if (end && *end == '\0') {
            fixed.tm_isdst = -1;
            now = std::mktime(&fixed);
        }
    }
    now += std::time_t(s.clockOffset);
    if (s.clockStepBack != 0) {
        const std::string path = pl->root + "/" + kPrivateFolder + "/clock-pictures";
        std::string text;
        const long long taken = readWholeFile(path, text) ? std::atoll(text.c_str()) : 0;
        if (taken >= s.clockStepAfter)
            now -= std::time_t(s.clockStepBack);
        mkdir((pl->root + "/" + kPrivateFolder).c_str(), 0755);
        writeWholeFile(path, std::to_string(taken + 1) + "\n");
    }
    std::tm tm{};
    localtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &tm);
    return text;
}

// The next file number, kept in the driver's private folder so names are not reused after deletes.
int nextFileNumber(const CameraPrivateLibrary* pl) {
    const std::string path = pl->root + "/" + kPrivateFolder + "/counter";
    std::string text;
    int number = readWholeFile(path, text) ? std::atoi(text.c_str()) : 0;
    number = number % 9999 + 1;
    mkdir((pl->root + "/" + kPrivateFolder).c_str(), 0755);
    writeWholeFile(path, std::to_string(number) + "\n");
    return number;
}

// Takes a picture: writes its files to the card (or into RAM) and returns the camera paths, RAW first.
int capturePicture(Camera* camera, std::vector<std::pair<std::string, std::string>>& files, GPContext* context) {
    CameraPrivateLibrary* pl = camera->pl;
    const Settings& s = pl->settings;
    if (s.fault("capture-refused")) {
        gp_context_error(context, "The simulated camera refused to take a picture.");
        return GP_ERROR;
    }
    if (s.fault("store-full")) {
        gp_context_error(context, "The simulated camera's memory card is full.");
        return GP_ERROR_NO_SPACE;
    }
    std::string jpeg;
    if (!makePictureFile(pl, cameraDateTime(pl), jpeg)) {
        gp_context_error(context, "The simulated camera could not make its picture.");
        return GP_ERROR;
    }
    const bool toCard = s.card && pl->captureTarget == kCardTarget;
    if (!toCard) {
        char name[32];
        std::snprintf(name, sizeof name, "capt%04d", ++pl->ramCounter);
        if (s.raw) {
            pl->ram[std::string(name) + ".raw"] = makeRawFile(jpeg);
            files.emplace_back("/", std::string(name) + ".raw");
        }
        pl->ram[std::string(name) + ".jpg"] = jpeg;
        files.emplace_back("/", std::string(name) + ".jpg");
        return GP_OK;
    }
    const std::string dcim = pl->root + "/" + kDcimFolder;
    const std::string sub = dcim + "/" + kFirstSubfolder;
    mkdir(dcim.c_str(), 0755);
    mkdir(sub.c_str(), 0755);
    // Like a camera's file numbering: never over a file that is already on the card.
    char base[32];
    for (int tries = 0;; ++tries) {
        std::snprintf(base, sizeof base, "IMG_%04d", nextFileNumber(pl));
        struct stat st;
        if (tries >= 9999 || (stat((sub + "/" + base + ".JPG").c_str(), &st) != 0 &&
                              stat((sub + "/" + base + ".RAW").c_str(), &st) != 0))
            break;
    }
    const std::string folder = std::string("/") + kDcimFolder + "/" + kFirstSubfolder;
    if (s.raw) {
        if (!writeWholeFile(sub + "/" + base + ".RAW", makeRawFile(jpeg)))
            return GP_ERROR_NO_SPACE;
        files.emplace_back(folder, std::string(base) + ".RAW");
    }
    if (!writeWholeFile(sub + "/" + base + ".JPG", jpeg)) {
        gp_context_error(context, "The simulated camera could not store its picture: %s", std::strerror(errno));
        return GP_ERROR_NO_SPACE;
    }
    files.emplace_back(folder, std::string(base) + ".JPG");
    return GP_OK;
}

// --- camera functions ---

int simExit(Camera* camera, GPContext*) {
    delete camera->pl;
    camera->pl = nullptr;
    return GP_OK;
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
    pl->events.push_back({GP_EVENT_CAPTURE_COMPLETE, {}, {}, due});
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
    return GP_OK;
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
        struct stat st;
        if (stat((dir + "/" + entry->d_name).c_str(), &st) == 0 &&
            (folders ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)))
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

bool fileBytes(CameraPrivateLibrary* pl, const char* folder, const char* file, std::string& bytes) {
    if (isRamFile(pl, folder, file)) {
        bytes = pl->ram[file];
        return true;
    }
    const std::string path = diskFile(pl, folder, file);
    return !path.empty() && readWholeFile(path, bytes);
}

// The EXIF block (without the "Exif\0\0" header's APP1 framing) and the thumbnail inside it.
bool exifOf(const std::string& bytes, std::string& exif, std::string& thumbnail) {
    ExifData* data = exif_data_new_from_data(reinterpret_cast<const unsigned char*>(bytes.data()),
                                             static_cast<unsigned int>(std::min<size_t>(bytes.size(), 1 << 20)));
    if (!data)
        return false;
    if (data->data && data->size)
        thumbnail.assign(reinterpret_cast<char*>(data->data), data->size);
    unsigned char* raw = nullptr;
    unsigned int size = 0;
    exif_data_save_data(data, &raw, &size);
    exif_data_unref(data);
    if (!raw)
        return false;
    exif.assign(reinterpret_cast<char*>(raw), size);
    std::free(raw);
    return true;
}

// Counts one whole file sent, in <folder>/.zembrak-simcam/full_reads.
void countFullRead(const CameraPrivateLibrary* pl) {
    const std::string folder = pl->root + "/" + kPrivateFolder;
    const std::string path = folder + "/full_reads";
    std::string text;
    const int count = readWholeFile(path, text) ? std::atoi(text.c_str()) : 0;
    mkdir(folder.c_str(), 0755);
    if (FILE* f = std::fopen(path.c_str(), "w")) {
        std::fprintf(f, "%d\n", count + 1);
        std::fclose(f);
    }
}

int getFile(CameraFilesystem*, const char* folder, const char* filename, CameraFileType type, CameraFile* file,
            void* data, GPContext* context) {
    auto* camera = static_cast<Camera*>(data);
    CameraPrivateLibrary* pl = camera->pl;
    std::string bytes;
    if (!fileBytes(pl, folder, filename, bytes))
        return GP_ERROR_FILE_NOT_FOUND;
    switch (type) {
    case GP_FILE_TYPE_NORMAL:
        countFullRead(pl);
        gp_file_set_mime_type(file, mimeFor(filename));
        if (pl->settings.fault("download-fails")) {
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
            writeWholeFile(marker, "");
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
        if (!exifOf(bytes, exif, thumbnail))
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
        gp_context_error(context, "The simulated camera is busy and did not delete the file.");
        return GP_ERROR_CAMERA_BUSY;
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
    a.operations = CameraOperation(GP_OPERATION_CAPTURE_IMAGE | GP_OPERATION_TRIGGER_CAPTURE | GP_OPERATION_CONFIG);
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
    Settings settings = readSettings(root);
    if (settings.fault("camera-gone")) {
        gp_context_error(context, "The simulated camera is not connected.");
        return GP_ERROR_IO_USB_FIND;
    }
    auto* pl = new (std::nothrow) CameraPrivateLibrary;
    if (!pl)
        return GP_ERROR_NO_MEMORY;
    pl->root = root;
    pl->settings = std::move(settings);
    camera->pl = pl;
    camera->functions->exit = simExit;
    camera->functions->capture = simCapture;
    camera->functions->trigger_capture = simTriggerCapture;
    camera->functions->wait_for_event = simWaitForEvent;
    camera->functions->get_config = simGetConfig;
    camera->functions->set_config = simSetConfig;
    camera->functions->summary = simSummary;
    return gp_filesystem_set_funcs(camera->fs, &gFilesystemFuncs, camera);
}

} // extern "C"
