// The camera backend on libgphoto2: autodetection plus the simulated cameras, and the calls on one opened camera.
// Every call carries a context whose error callback keeps the library's own text for lastError().
#include "CameraBackend.h"

#include <gphoto2/gphoto2.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <string_view>
#include <sys/mman.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "common/MyLog.h"
#include "common/MyUtils.h"

namespace shutter_agent {

namespace {

// The context of all calls: keeps the last error text; logs it when debugging.
class Context {
public:
    explicit Context(bool debug) : mDebug(debug), mContext(gp_context_new()) {
        gp_context_set_error_func(mContext, onError, this);
        if (debug)
            gp_context_set_message_func(mContext, onMessage, this);
    }
    ~Context() { gp_context_unref(mContext); }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    GPContext* get() const { return mContext; }
    void clearError() { mLastError.clear(); }
    // Records the failure of `call` with its result code, unless the library already said why.
    int fail(const char* call, int rc) {
        std::string text = std::string(call) + ": " + gp_result_as_string(rc) + " (" + std::to_string(rc) + ")";
        if (!mLastError.empty())
            text += ": " + mLastError;
        mLastError = text;
        if (mDebug)
            zembrak::MyLog("libgphoto2: %s", text.c_str());
        return rc;
    }
    const std::string& lastError() const { return mLastError; }
    // Keeps a reason the library logged but did not report.
    void note(const std::string& text) { mLastError = text; }

private:
    static void onError(GPContext*, const char* text, void* data) {
        auto* self = static_cast<Context*>(data);
        self->mLastError = text ? text : "";
    }
    static void onMessage(GPContext*, const char* text, void*) {
        zembrak::MyLog("libgphoto2 message: %s", text ? text : "");
    }

    bool mDebug;
    GPContext* mContext;
    std::string mLastError;
};

bool isSupported(int rc) {
    return rc != GP_ERROR_NOT_SUPPORTED;
}

// The error lines libgphoto2 logs while this object lives (the process runs one call at a time).
class LoggedErrors {
public:
    LoggedErrors() : mId(gp_log_add_func(GP_LOG_ERROR, onLog, this)) {}
    ~LoggedErrors() {
        if (mId >= 0)
            gp_log_remove_func(mId);
    }
    LoggedErrors(const LoggedErrors&) = delete;
    LoggedErrors& operator=(const LoggedErrors&) = delete;
    // The first logged line that holds `text`, or empty.
    std::string find(const char* text) const {
        for (const auto& line : mLines)
            if (line.find(text) != std::string::npos)
                return line;
        return {};
    }

private:
    static void onLog(GPLogLevel level, const char*, const char* str, void* data) {
        auto* self = static_cast<LoggedErrors*>(data);
        if (level == GP_LOG_ERROR && str && self->mLines.size() < 32)
            self->mLines.emplace_back(str);
    }
    int mId;
    std::vector<std::string> mLines;
};

// The libgphoto2 port of a network camera's "host[:port]": "ptpip:IPV4:PORT:PORT" ("ptpip:IPV4:15740" for the
// usual port: command and event connection go to the same port). libgphoto2's PTP/IP transport
// takes only an IPv4 address, so a host name is resolved here. Empty, with the reason in `error`, when the
// entry names no reachable IPv4 address.
std::string networkPort(const std::string& entry, std::string& error) {
    std::string host = entry;
    int port = kPtpIpPort;
    if (const auto colon = entry.rfind(':'); colon != std::string::npos) {
        host = entry.substr(0, colon);
        const std::string digits = entry.substr(colon + 1);
        char* end = nullptr;
        const long value = digits.empty() ? -1 : std::strtol(digits.c_str(), &end, 10);
        if (value < 1 || value > 65535 || *end != '\0' || !std::isdigit(static_cast<unsigned char>(digits[0]))) {
            error = "network camera " + entry + ": the port is not a number from 1 to 65535";
            return {};
        }
        port = int(value);
    }
    if (host.empty() || host.find(':') != std::string::npos) {
        error = "network camera " + entry + ": not host[:port] with an IPv4 address or host name";
        return {};
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0 || !found) {
        error = "network camera " + entry + ": " + gai_strerror(rc);
        return {};
    }
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof text);
    freeaddrinfo(found);
    // The transport connects its event connection to 15740 unless the path names a port for it as well.
    const std::string portText = std::to_string(port);
    return "ptpip:" + std::string(text) + ":" + portText + (port == kPtpIpPort ? "" : ":" + portText);
}

// libgphoto2's PTP/IP transport writes socket errors straight to stderr with perror(3) ("connect cmd: Connection
// refused"). The tool's stderr carries its own one-line messages only, so while a call on a network camera runs,
// stderr goes to a buffer whose text becomes part of the library's reason (and a log line when debugging).
class QuietStderr {
public:
    QuietStderr(bool on, Context& context, bool debug) : mContext(context), mDebug(debug) {
        if (!on)
            return;
        std::fflush(stderr);
        mBuffer = memfd_create("shutter_agent-stderr", MFD_CLOEXEC);
        mSaved = mBuffer < 0 ? -1 : fcntl(2, F_DUPFD_CLOEXEC, 3);
        if (mSaved < 0 || dup2(mBuffer, 2) < 0) {
            if (mSaved >= 0)
                close(mSaved);
            if (mBuffer >= 0)
                close(mBuffer);
            mSaved = mBuffer = -1;
        }
    }
    ~QuietStderr() {
        if (mSaved < 0)
            return;
        std::fflush(stderr);
        dup2(mSaved, 2);
        close(mSaved);
        std::string text;
        char buffer[512];
        ssize_t n;
        lseek(mBuffer, 0, SEEK_SET);
        while (text.size() < 4096 && (n = read(mBuffer, buffer, sizeof buffer)) > 0)
            text.append(buffer, size_t(n));
        close(mBuffer);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        if (text.empty())
            return;
        for (auto& c : text)
            if (c == '\n')
                c = ';';
        if (mDebug)
            zembrak::MyLog("libgphoto2 (stderr): %s", text.c_str());
        mContext.note(mContext.lastError().empty() ? text : mContext.lastError() + " (" + text + ")");
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    Context& mContext;
    bool mDebug;
    int mBuffer = -1;
    int mSaved = -1;
};

class Gphoto2Device final : public CameraDevice {
public:
    Gphoto2Device(Camera* camera, const CameraAbilities& abilities, bool debug, double busyWaitSeconds)
        : mCamera(camera), mAbilities(abilities), mContext(debug), mBusyWaitSeconds(busyWaitSeconds),
          mNetwork(abilities.port == GP_PORT_PTPIP), mPtpDriver(std::strstr(abilities.library, "ptp2") != nullptr),
          mDebug(debug) {}
    ~Gphoto2Device() override {
        const QuietStderr quiet(mNetwork, mContext, mDebug);
        if (mLiveViewFile)
            gp_file_unref(mLiveViewFile);
        // Also ends the camera's live view where it runs.
        gp_camera_exit(mCamera, mContext.get());
        gp_camera_unref(mCamera);
    }

    bool canCapture() const override { return (mAbilities.operations & GP_OPERATION_CAPTURE_IMAGE) != 0; }
    bool canDelete() const override { return (mAbilities.file_operations & GP_FILE_OPERATION_DELETE) != 0; }
    bool canPreview() const override { return (mAbilities.file_operations & GP_FILE_OPERATION_PREVIEW) != 0; }
    bool canLiveView() const override { return (mAbilities.operations & GP_OPERATION_CAPTURE_PREVIEW) != 0; }

    int liveViewFrame(std::string& jpeg) override {
        const QuietStderr quiet(mNetwork, mContext, mDebug);
        if (!mLiveViewFile) {
            const int rc = gp_file_new(&mLiveViewFile);
            if (rc < GP_OK) {
                mLiveViewFile = nullptr;
                return mContext.fail("gp_file_new", rc);
            }
        }
        mContext.clearError();
        gp_file_clean(mLiveViewFile);
        int rc = gp_camera_capture_preview(mCamera, mLiveViewFile, mContext.get());
        if (rc < GP_OK)
            return mContext.fail("gp_camera_capture_preview", rc);
        const char* bytes = nullptr;
        unsigned long size = 0;
        rc = gp_file_get_data_and_size(mLiveViewFile, &bytes, &size);
        if (rc < GP_OK)
            return mContext.fail("gp_file_get_data_and_size", rc);
        jpeg.assign(bytes ? bytes : "", bytes ? size : 0);
        return GP_OK;
    }

    std::string modelName() override {
        const QuietStderr quiet(mNetwork, mContext, mDebug);
        if (std::strcmp(mAbilities.model, kNetworkCameraModel) != 0)
            return {};
        std::string model;
        CameraWidget* widget = nullptr;
        if (gp_camera_get_single_config(mCamera, "cameramodel", &widget, mContext.get()) == GP_OK) {
            const char* value = nullptr;
            if (gp_widget_get_value(widget, &value) == GP_OK && value)
                model = value;
            gp_widget_free(widget);
        }
        mContext.clearError();
        return model;
    }

    std::string serialNumber() override {
        const QuietStderr quiet(mNetwork, mContext, mDebug);
        CameraWidget* widget = nullptr;
        std::string serial;
        if (gp_camera_get_single_config(mCamera, "serialnumber", &widget, mContext.get()) == GP_OK) {
            CameraWidgetType type;
            const char* value = nullptr;
            if (gp_widget_get_type(widget, &type) == GP_OK && (type == GP_WIDGET_TEXT) &&
                gp_widget_get_value(widget, &value) == GP_OK && value)
                serial = value;
            gp_widget_free(widget);
        }
        mContext.clearError();
        // Some drivers tell the serial number only in their summary.
        if (serial.empty()) {
            CameraText summary;
            if (gp_camera_get_summary(mCamera, &summary, mContext.get()) == GP_OK) {
                const char* found = std::strstr(summary.text, "Serial Number:");
                if (found) {
                    found += std::strlen("Serial Number:");
                    const char* end = std::strchr(found, '\n');
                    serial.assign(found, end ? size_t(end - found) : std::strlen(found));
                }
            }
            mContext.clearError();
        }
        const auto first = serial.find_first_not_of(" \t\r");
        if (first == std::string::npos)
            return {};
        serial = serial.substr(first, serial.find_last_not_of(" \t\r") - first + 1);
        return serial;
    }

    int listFiles(std::vector<CameraFileEntry>& out, NewestFiles* newest) override {
        const QuietStderr quiet(mNetwork, mContext, mDebug);
        out.clear();
        if (!newest)
            return walk("/", out, 0);
        newest->cut = false;
        newest->wholeFolders.clear();
        size_t counted = 0;
        const int rc = walkBackwards("/", out, 0, *newest, counted);
        std::reverse(out.begin(), out.end());
        return rc;
    }

    int storages(std::vector<CameraStorage>& out) override {
        const QuietStderr quiet(mNetwork, mContext, mDebug);
        out.clear();
        CameraStorageInformation* infos = nullptr;
        int count = 0;
        mContext.clearError();
        const int rc = gp_camera_get_storageinfo(mCamera, &infos, &count, mContext.get());
        if (rc < GP_OK)
            return mContext.fail("gp_camera_get_storageinfo", rc);
        for (int i = 0; i < count; ++i) {
            CameraStorage storage;
            if (infos[i].fields & GP_STORAGEINFO_BASE)
                storage.baseFolder = infos[i].basedir;
            if (infos[i].fields & GP_STORAGEINFO_DESCRIPTION)
                storage.description = infos[i].description;
            else if (infos[i].fields & GP_STORAGEINFO_LABEL)
                storage.description = infos[i].label;
            if (infos[i].fields & GP_STORAGEINFO_FREESPACEKBYTES)
                storage.freeBytes = infos[i].freekbytes * 1024;
            if (infos[i].fields & GP_STORAGEINFO_MAXCAPACITY)
                storage.capacityBytes = infos[i].capacitykbytes * 1024;
            out.push_back(std::move(storage));
        }
        std::free(infos);
        return GP_OK;
    }

    std::string batteryLevel() override {
        const QuietStderr quiet(mNetwork, mContext, mDebug);
        CameraWidget* widget = nullptr;
        std::string level;
        if (gp_camera_get_single_config(mCamera, "batterylevel", &widget, mContext.get()) == GP_OK) {
            CameraWidgetType type;
            if (gp_widget_get_type(widget, &type) == GP_OK) {
                if (type == GP_WIDGET_TEXT || type == GP_WIDGET_RADIO || type == GP_WIDGET_MENU) {
                    const char* value = nullptr;
                    if (gp_widget_get_value(widget, &value) == GP_OK && value)
                        level = value;
                } else if (type == GP_WIDGET_RANGE) {
                    float value = 0;
                    if (gp_widget_get_value(widget, &value) == GP_OK) {
                        char text[32];
                        std::snprintf(text, sizeof text, "%g", double(value));
                        level = text;
                    }
                }
            }
            gp_widget_free(widget);
        }
        mContext.clearError();
        const auto first = level.find_first_not_of(" \t\r\n");
        if (first == std::string::npos)
            return {};
        return level.substr(first, level.find_last_not_of(" \t\r\n") - first + 1);
    }

    int fileInfo(const std::string& folder, const std::string& name, CameraFileEntry& out) override {
        const QuietStderr quiet(mNetwork, mContext, mDebug);
        CameraFileInfo info;
        mContext.clearError();
        const int rc = gp_camera_file_get_info(mCamera, folder.c_str(), name.c_str(), &info, mContext.get());
        if (rc < GP_OK)
            return mContext.fail("gp_camera_file_get_info", rc);
        out = CameraFileEntry{};
        out.folder = folder;
        out.name = name;
        if (info.file.fields & GP_FILE_INFO_SIZE)
            out.size = info.file.size;
        if (info.file.fields & GP_FILE_INFO_MTIME)
            out.mtime = std::int64_t(info.file.mtime);
        if ((info.file.fields & GP_FILE_INFO_WIDTH) && info.file.width)
            out.width = std::int32_t(info.file.width);
        if ((info.file.fields & GP_FILE_INFO_HEIGHT) && info.file.height)
            out.height = std::int32_t(info.file.height);
        if (info.file.fields & GP_FILE_INFO_TYPE)
            out.mimeType = info.file.type;
        return GP_OK;
    }

    int readPart(const std::string& folder, const std::string& name, std::uint64_t offset, std::uint64_t size,
                 std::string& out) override {
        const QuietStderr quiet(mNetwork, mContext, mDebug);
        out.assign(size, '\0');
        std::uint64_t got = size;
        mContext.clearError();
        const int rc = retryBusy([&] {
            got = size;
            return gp_camera_file_read(mCamera, folder.c_str(), name.c_str(), GP_FILE_TYPE_NORMAL, offset, out.data(),
                                       &got, mContext.get());
        });
        if (rc < GP_OK) {
            out.clear();
            return isSupported(rc) ? mContext.fail("gp_camera_file_read", rc) : rc;
        }
        out.resize(std::min(got, size));
        return GP_OK;
    }

    int download(const std::string& folder, const std::string& name, int fd) override {
        const QuietStderr quiet(mNetwork, mContext, mDebug);
        const int own = dup(fd);
        if (own < 0)
            return GP_ERROR_IO;
        CameraFile* file = nullptr;
        int rc = gp_file_new_from_fd(&file, own);
        if (rc < GP_OK) {
            close(own);
            return mContext.fail("gp_file_new_from_fd", rc);
        }
        mContext.clearError();
        rc = retryBusy([&] {
            // A busy answer comes before any data; a retry starts the file afresh all the same.
            if (lseek(own, 0, SEEK_SET) != 0 || ftruncate(own, 0) != 0)
                return int(GP_ERROR_IO);
            return gp_camera_file_get(mCamera, folder.c_str(), name.c_str(), GP_FILE_TYPE_NORMAL, file, mContext.get());
        });
        gp_file_unref(file);
        if (rc < GP_OK)
            return mContext.fail("gp_camera_file_get", rc);
        return GP_OK;
    }

    int preview(const std::string& folder, const std::string& name, std::string& data, std::string& mimeType) override {
        const QuietStderr quiet(mNetwork, mContext, mDebug);
        CameraFile* file = nullptr;
        int rc = gp_file_new(&file);
        if (rc < GP_OK)
            return mContext.fail("gp_file_new", rc);
        mContext.clearError();
        rc = retryBusy([&] {
            gp_file_clean(file);
            return gp_camera_file_get(mCamera, folder.c_str(), name.c_str(), GP_FILE_TYPE_PREVIEW, file,
                                      mContext.get());
        });
        if (rc >= GP_OK) {
            const char* bytes = nullptr;
            unsigned long size = 0;
            const char* mime = nullptr;
            rc = gp_file_get_data_and_size(file, &bytes, &size);
            if (rc >= GP_OK) {
                data.assign(bytes ? bytes : "", bytes ? size : 0);
                if (gp_file_get_mime_type(file, &mime) >= GP_OK && mime)
                    mimeType = mime;
            }
        }
        gp_file_unref(file);
        if (rc < GP_OK)
            return mContext.fail("gp_camera_file_get (thumbnail)", rc);
        return GP_OK;
    }

    int deleteFile(const std::string& folder, const std::string& name) override {
        const QuietStderr quiet(mNetwork, mContext, mDebug);
        mContext.clearError();
        const int rc = retryBusy([&] {
            std::optional<LoggedErrors> errors;
            if (mPtpDriver)
                errors.emplace();
            int result = gp_camera_file_delete(mCamera, folder.c_str(), name.c_str(), mContext.get());
            // libgphoto2's PTP driver logs the camera's refusal of a delete ("Device Busy", "Object Write
            // Protected") and reports success all the same, while the picture stays on the card. Its own object
            // list still holds the picture; the library's listing, which already dropped it, is read afresh.
            if (const std::string refused = errors ? errors->find("ptp_deleteobject") : std::string();
                result == GP_OK && !refused.empty()) {
                gp_filesystem_reset(mCamera->fs);
                mContext.note(refused);
                result = refused.find("(0x2019)") != std::string::npos ? GP_ERROR_CAMERA_BUSY : GP_ERROR;
            }
            return result;
        });
        if (rc < GP_OK)
            return mContext.fail("gp_camera_file_delete", rc);
        return GP_OK;
    }

    int readSettings(std::vector<CameraSetting>& out) override {
        const QuietStderr quiet(mNetwork, mContext, mDebug);
        out.clear();
        CameraWidget* root = nullptr;
        mContext.clearError();
        const int rc = retryBusy([&] { return gp_camera_get_config(mCamera, &root, mContext.get()); });
        if (rc < GP_OK)
            return mContext.fail("gp_camera_get_config", rc);
        std::set<std::string> seen;
        collectSettings(root, out, seen, 0);
        gp_widget_free(root);
        return GP_OK;
    }

    int writeSetting(const CameraSetting& setting, const std::string& value) override {
        const QuietStderr quiet(mNetwork, mContext, mDebug);
        CameraWidget* widget = nullptr;
        mContext.clearError();
        int rc = gp_camera_get_single_config(mCamera, setting.widget.c_str(), &widget, mContext.get());
        if (rc < GP_OK)
            return mContext.fail("gp_camera_get_single_config", rc);
        CameraWidgetType type;
        rc = gp_widget_get_type(widget, &type);
        if (rc >= GP_OK) {
            if (type == GP_WIDGET_RANGE) {
                const float number = std::strtof(value.c_str(), nullptr);
                rc = gp_widget_set_value(widget, &number);
            } else if (type == GP_WIDGET_TOGGLE || type == GP_WIDGET_DATE) {
                const int number = std::atoi(value.c_str());
                rc = gp_widget_set_value(widget, &number);
            } else {
                rc = gp_widget_set_value(widget, value.c_str());
            }
        }
        if (rc >= GP_OK)
            rc = retryBusy(
                [&] { return gp_camera_set_single_config(mCamera, setting.widget.c_str(), widget, mContext.get()); });
        gp_widget_free(widget);
        if (rc < GP_OK)
            return mContext.fail("gp_camera_set_single_config", rc);
        return GP_OK;
    }

    CaptureTarget setCaptureTargetToCard() override {
        const QuietStderr quiet(mNetwork, mContext, mDebug);
        CameraWidget* widget = nullptr;
        mContext.clearError();
        if (gp_camera_get_single_config(mCamera, "capturetarget", &widget, mContext.get()) != GP_OK) {
            mContext.clearError();
            return CaptureTarget::NotOffered;
        }
        CaptureTarget result = CaptureTarget::RamOnly;
        const char* current = nullptr;
        gp_widget_get_value(widget, &current);
        std::string card;
        const int choices = gp_widget_count_choices(widget);
        for (int i = 0; i < choices; ++i) {
            const char* choice = nullptr;
            if (gp_widget_get_choice(widget, i, &choice) == GP_OK && choice &&
                zembrak::Lower(choice).find("card") != std::string::npos) {
                card = choice;
                break;
            }
        }
        if (!card.empty()) {
            if (current && card == current) {
                result = CaptureTarget::MemoryCard;
            } else {
                gp_widget_set_value(widget, card.c_str());
                const int rc = gp_camera_set_single_config(mCamera, "capturetarget", widget, mContext.get());
                if (rc == GP_OK)
                    result = CaptureTarget::MemoryCard;
                else
                    mContext.fail("gp_camera_set_single_config (capturetarget)", rc);
            }
        }
        gp_widget_free(widget);
        return result;
    }

    int triggerCapture(std::optional<CameraEvent>& immediate) override {
        const QuietStderr quiet(mNetwork, mContext, mDebug);
        immediate.reset();
        mContext.clearError();
        int rc = retryBusy([&] { return gp_camera_trigger_capture(mCamera, mContext.get()); });
        if (rc == GP_ERROR_NOT_SUPPORTED && canCapture()) {
            // A driver that cannot trigger and wait: capture and take the new file's path at once.
            CameraFilePath path;
            std::memset(&path, 0, sizeof path);
            mContext.clearError();
            rc = gp_camera_capture(mCamera, GP_CAPTURE_IMAGE, &path, mContext.get());
            if (rc < GP_OK)
                return mContext.fail("gp_camera_capture", rc);
            immediate = CameraEvent{CameraEventKind::FileAdded, path.folder, path.name};
            return GP_OK;
        }
        if (rc < GP_OK)
            return mContext.fail("gp_camera_trigger_capture", rc);
        return GP_OK;
    }

    int waitForEvent(int milliseconds, CameraEvent& out) override {
        const QuietStderr quiet(mNetwork, mContext, mDebug);
        CameraEventType type = GP_EVENT_TIMEOUT;
        void* data = nullptr;
        mContext.clearError();
        const int rc = gp_camera_wait_for_event(mCamera, milliseconds, &type, &data, mContext.get());
        out = CameraEvent{};
        if (rc < GP_OK) {
            std::free(data);
            return mContext.fail("gp_camera_wait_for_event", rc);
        }
        switch (type) {
        case GP_EVENT_TIMEOUT:
            out.type = CameraEventKind::Timeout;
            break;
        case GP_EVENT_FILE_ADDED:
            out.type = CameraEventKind::FileAdded;
            // libgphoto2's PTP driver files a new picture under the host's clock (its add_object_to_fs_and_path
            // sets time(NULL)), while every later process reads the camera's own date, a second off now and
            // then: the picture would seem changed and its handle would name nothing. Read afresh, the listing
            // gives the camera's date here too.
            if (mPtpDriver)
                gp_filesystem_reset(mCamera->fs);
            if (data) {
                auto* path = static_cast<CameraFilePath*>(data);
                out.folder = path->folder;
                out.name = path->name;
            }
            break;
        case GP_EVENT_CAPTURE_COMPLETE:
            out.type = CameraEventKind::CaptureComplete;
            break;
        default:
            out.type = CameraEventKind::Other;
            break;
        }
        std::free(data);
        return GP_OK;
    }

    std::string lastError() const override { return mContext.lastError(); }

    void setDeadline(std::chrono::steady_clock::time_point deadline) override { mDeadline = deadline; }

private:
    // Runs `call` until the camera stops answering "busy", asking again after 50 ms, then twice as long each
    // time up to half a second, for mBusyWaitSeconds and never past the command's deadline: the last pause ends
    // at the deadline and no call goes out after it. Real cameras answer busy while they write a picture to the
    // card or settle after a capture.
    template <class Call> int retryBusy(Call call) {
        using Clock = std::chrono::steady_clock;
        auto deadline =
            Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(mBusyWaitSeconds));
        if (mDeadline)
            deadline = std::min(deadline, *mDeadline);
        Clock::duration pause = std::chrono::milliseconds(50);
        for (;;) {
            const int rc = call();
            if (rc != GP_ERROR_CAMERA_BUSY || Clock::now() >= deadline)
                return rc;
            std::this_thread::sleep_for(std::min(pause, deadline - Clock::now()));
            if (Clock::now() >= deadline)
                return rc;
            mContext.clearError();
            pause = std::min<Clock::duration>(pause * 2, std::chrono::milliseconds(500));
        }
    }

    // The settings below `widget`, depth first in the tree's order.
    static void collectSettings(CameraWidget* widget, std::vector<CameraSetting>& out, std::set<std::string>& seen,
                                int depth) {
        CameraWidgetType type;
        if (depth > 8 || gp_widget_get_type(widget, &type) < GP_OK)
            return;
        if (type == GP_WIDGET_WINDOW || type == GP_WIDGET_SECTION) {
            for (int i = 0, n = gp_widget_count_children(widget); i < n; ++i) {
                CameraWidget* child = nullptr;
                if (gp_widget_get_child(widget, i, &child) == GP_OK && child)
                    collectSettings(child, out, seen, depth + 1);
            }
            return;
        }
        const char* name = nullptr;
        if (type == GP_WIDGET_BUTTON || gp_widget_get_name(widget, &name) < GP_OK || !name || !*name ||
            !seen.insert(name).second)
            return;
        CameraSetting setting;
        setting.widget = name;
        int readOnly = 0;
        gp_widget_get_readonly(widget, &readOnly);
        setting.writable = readOnly == 0;
        char text[64];
        switch (type) {
        case GP_WIDGET_RADIO:
        case GP_WIDGET_MENU:
        case GP_WIDGET_TEXT: {
            setting.kind = type == GP_WIDGET_TEXT ? CameraSetting::Kind::Text : CameraSetting::Kind::Choice;
            const char* value = nullptr;
            if (gp_widget_get_value(widget, &value) == GP_OK && value)
                setting.value = value;
            for (int i = 0, n = type == GP_WIDGET_TEXT ? 0 : gp_widget_count_choices(widget); i < n; ++i) {
                const char* choice = nullptr;
                if (gp_widget_get_choice(widget, i, &choice) == GP_OK && choice)
                    setting.choices.emplace_back(choice);
            }
            break;
        }
        case GP_WIDGET_RANGE: {
            setting.kind = CameraSetting::Kind::Range;
            float value = 0, min = 0, max = 0, step = 0;
            gp_widget_get_value(widget, &value);
            gp_widget_get_range(widget, &min, &max, &step);
            std::snprintf(text, sizeof text, "%g", double(value));
            setting.value = text;
            setting.min = min, setting.max = max, setting.step = step;
            break;
        }
        case GP_WIDGET_TOGGLE:
        case GP_WIDGET_DATE: {
            setting.kind = type == GP_WIDGET_TOGGLE ? CameraSetting::Kind::Toggle : CameraSetting::Kind::Text;
            int value = 0;
            gp_widget_get_value(widget, &value);
            setting.value = std::to_string(value);
            break;
        }
        default:
            return;
        }
        out.push_back(std::move(setting));
    }

    // The names in a folder: its files or its subfolders.
    int names(const std::string& folder, bool folders, std::vector<std::string>& out) {
        out.clear();
        CameraList* list = nullptr;
        gp_list_new(&list);
        mContext.clearError();
        const int rc = folders ? gp_camera_folder_list_folders(mCamera, folder.c_str(), list, mContext.get())
                               : gp_camera_folder_list_files(mCamera, folder.c_str(), list, mContext.get());
        if (rc < GP_OK) {
            gp_list_free(list);
            return mContext.fail(folders ? "gp_camera_folder_list_folders" : "gp_camera_folder_list_files", rc);
        }
        for (int i = 0, n = gp_list_count(list); i < n; ++i) {
            const char* name = nullptr;
            if (gp_list_get_name(list, i, &name) == GP_OK && name)
                out.push_back(name);
        }
        gp_list_free(list);
        return GP_OK;
    }

    static std::string subfolder(const std::string& folder, const std::string& name) {
        return folder == "/" ? "/" + name : folder + "/" + name;
    }

    CameraFileEntry entryOf(const std::string& folder, const std::string& name) {
        CameraFileEntry entry;
        if (fileInfo(folder, name, entry) != GP_OK) {
            entry = CameraFileEntry{};
            entry.folder = folder;
            entry.name = name;
        }
        return entry;
    }

    // walk() backwards: the subfolders last to first, then the folder's own files last to first, until enough
    // files that count are read. Only what is read costs: libgphoto2 lists a folder's files only when the walk
    // gets to it, and its time for that grows with the square of the folder's size.
    int walkBackwards(const std::string& folder, std::vector<CameraFileEntry>& out, int depth, NewestFiles& newest,
                      size_t& counted) {
        if (depth > 16)
            return GP_OK;
        // Enough read: what is left is left out.
        const auto enough = [&] {
            if (counted < newest.count)
                return false;
            newest.cut = true;
            return true;
        };
        std::vector<std::string> found;
        int rc = names(folder, true, found);
        if (rc < GP_OK)
            return rc;
        for (auto it = found.rbegin(); it != found.rend(); ++it) {
            if (enough())
                return GP_OK;
            rc = walkBackwards(subfolder(folder, *it), out, depth + 1, newest, counted);
            if (rc < GP_OK)
                return rc;
        }
        if (enough())
            return GP_OK;
        rc = names(folder, false, found);
        if (rc < GP_OK)
            return rc;
        for (auto it = found.rbegin(); it != found.rend(); ++it) {
            if (enough())
                return GP_OK;
            out.push_back(entryOf(folder, *it));
            if (!newest.counts || newest.counts(out.back()))
                ++counted;
        }
        newest.wholeFolders.insert(folder);
        return GP_OK;
    }

    int walk(const std::string& folder, std::vector<CameraFileEntry>& out, int depth) {
        if (depth > 16)
            return GP_OK;
        std::vector<std::string> found;
        int rc = names(folder, false, found);
        if (rc < GP_OK)
            return rc;
        for (const auto& name : found)
            out.push_back(entryOf(folder, name));
        rc = names(folder, true, found);
        if (rc < GP_OK)
            return rc;
        for (const auto& name : found) {
            rc = walk(subfolder(folder, name), out, depth + 1);
            if (rc < GP_OK)
                return rc;
        }
        return GP_OK;
    }

    Camera* mCamera;
    CameraAbilities mAbilities;
    Context mContext;
    double mBusyWaitSeconds;
    std::optional<std::chrono::steady_clock::time_point> mDeadline;
    bool mNetwork;   // on libgphoto2's PTP/IP transport
    bool mPtpDriver; // libgphoto2's PTP driver
    bool mDebug;
    CameraFile* mLiveViewFile = nullptr; // kept from frame to frame while live view runs
};

class Gphoto2Backend final : public CameraBackend {
public:
    explicit Gphoto2Backend(const Gphoto2BackendOptions& options) : mOptions(options), mContext(options.debug) {}
    ~Gphoto2Backend() override {
        if (mAbilities)
            gp_abilities_list_free(mAbilities);
        if (mSimulatorAbilities)
            gp_abilities_list_free(mSimulatorAbilities);
        if (mPorts)
            gp_port_info_list_free(mPorts);
    }

    int detect(std::vector<DetectedCamera>& out) override {
        out.clear();
        int rc = load();
        if (rc < GP_OK)
            return rc;
        CameraList* list = nullptr;
        gp_list_new(&list);
        mContext.clearError();
        rc = gp_abilities_list_detect(mAbilities, mPorts, list, mContext.get());
        if (rc < GP_OK) {
            gp_list_free(list);
            return mContext.fail("gp_abilities_list_detect", rc);
        }
        for (int i = 0, n = gp_list_count(list); i < n; ++i) {
            const char* model = nullptr;
            const char* port = nullptr;
            gp_list_get_name(list, i, &model);
            gp_list_get_value(list, i, &port);
            if (!model || !port)
                continue;
            // The generic "usb:" entry stands for "some USB camera" when no port is known; skip it.
            if (std::strcmp(port, "usb:") == 0)
                continue;
            const std::string portText = port;
            const bool simulated = std::any_of(mOptions.simulatorFolders.begin(), mOptions.simulatorFolders.end(),
                                               [&](const std::string& f) { return "disk:" + f == portText; });
            if (!simulated)
                out.push_back({model, portText});
        }
        gp_list_free(list);
        for (const auto& entry : mOptions.networkCameras) {
            std::string error;
            const std::string port = networkPort(entry, error);
            if (port.empty()) {
                if (mOptions.debug)
                    zembrak::MyLog("%s", error.c_str());
                continue;
            }
            if (std::none_of(out.begin(), out.end(), [&](const DetectedCamera& c) { return c.port == port; }))
                out.push_back({kNetworkCameraModel, port});
        }
        if (!mSimulatorLoaded && !mOptions.simulatorFolders.empty())
            mContext.fail("the simulated camera's driver", GP_ERROR_MODEL_NOT_FOUND);
        else
            for (const auto& folder : mOptions.simulatorFolders)
                out.push_back({kSimulatedCameraModel, "disk:" + folder});
        return GP_OK;
    }

    int open(const DetectedCamera& detected, std::unique_ptr<CameraDevice>& out) override {
        // A simulated camera needs only its own driver: the system's drivers (some sixty, 50 ms and more to load)
        // stay unloaded until a real camera is detected or opened.
        const bool simulated = detected.model == kSimulatedCameraModel &&
                               std::any_of(mOptions.simulatorFolders.begin(), mOptions.simulatorFolders.end(),
                                           [&](const std::string& f) { return "disk:" + f == detected.port; });
        const bool driverOnly = simulated && !mAbilities;
        int rc = driverOnly ? loadSimulatorDriver() : load();
        if (rc < GP_OK)
            return rc;
        CameraAbilitiesList* drivers = driverOnly ? mSimulatorAbilities : mAbilities;
        const int model = gp_abilities_list_lookup_model(drivers, detected.model.c_str());
        if (model < GP_OK)
            return mContext.fail("gp_abilities_list_lookup_model", model);
        CameraAbilities abilities;
        gp_abilities_list_get_abilities(drivers, model, &abilities);
        const int port = gp_port_info_list_lookup_path(mPorts, detected.port.c_str());
        if (port < GP_OK)
            return mContext.fail("gp_port_info_list_lookup_path", port);
        GPPortInfo portInfo;
        gp_port_info_list_get_info(mPorts, port, &portInfo);

        const QuietStderr quiet(abilities.port == GP_PORT_PTPIP, mContext, mOptions.debug);
        Camera* camera = nullptr;
        rc = gp_camera_new(&camera);
        if (rc < GP_OK)
            return mContext.fail("gp_camera_new", rc);
        mContext.clearError();
        rc = gp_camera_set_abilities(camera, abilities);
        if (rc >= GP_OK)
            rc = gp_camera_set_port_info(camera, portInfo);
        if (rc >= GP_OK)
            rc = gp_camera_init(camera, mContext.get());
        if (rc < GP_OK) {
            gp_camera_unref(camera);
            return mContext.fail("gp_camera_init", rc);
        }
        out = std::make_unique<Gphoto2Device>(camera, abilities, mOptions.debug, mOptions.busyWaitSeconds);
        return GP_OK;
    }

    std::string lastError() const override { return mContext.lastError(); }

    bool answers(const DetectedCamera& camera, int milliseconds, std::string& reason) override {
        // "ptpip:IPV4:PORT[:PORT]", as networkPort() made it.
        constexpr std::string_view prefix = "ptpip:";
        if (camera.port.compare(0, prefix.size(), prefix) != 0)
            return true;
        const std::string rest = camera.port.substr(prefix.size());
        const auto colon = rest.find(':');
        sockaddr_in address{};
        address.sin_family = AF_INET;
        if (colon == std::string::npos || inet_pton(AF_INET, rest.substr(0, colon).c_str(), &address.sin_addr) != 1)
            return true; // not an address of ours: libgphoto2 judges it
        address.sin_port = htons(std::uint16_t(std::atoi(rest.c_str() + colon + 1)));
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return true;
        int error = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
        if (error == EINPROGRESS) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
            int ready;
            do {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
                pollfd p{fd, POLLOUT, 0};
                ready = poll(&p, 1, int(std::max<std::int64_t>(0, left.count())));
            } while (ready < 0 && errno == EINTR);
            socklen_t length = sizeof error;
            if (ready <= 0)
                error = ETIMEDOUT;
            else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                error = errno;
        }
        close(fd);
        if (error == 0)
            return true;
        reason = error == ETIMEDOUT ? "no answer within " + std::to_string(milliseconds) + " ms" : std::strerror(error);
        return false;
    }

private:
    // The port list, loaded once per process.
    int loadPorts() {
        if (mPorts)
            return GP_OK;
        gp_port_info_list_new(&mPorts);
        const int rc = gp_port_info_list_load(mPorts);
        if (rc < GP_OK) {
            gp_port_info_list_free(mPorts);
            mPorts = nullptr;
            return mContext.fail("gp_port_info_list_load", rc);
        }
        return GP_OK;
    }

    // The simulated camera's driver on its own, and the port list.
    int loadSimulatorDriver() {
        if (!mSimulatorAbilities) {
            mContext.clearError();
            gp_abilities_list_new(&mSimulatorAbilities);
            const int rc =
                gp_abilities_list_load_dir(mSimulatorAbilities, mOptions.simulatorDriverFolder.c_str(), mContext.get());
            if (rc < GP_OK) {
                gp_abilities_list_free(mSimulatorAbilities);
                mSimulatorAbilities = nullptr;
                return mContext.fail("gp_abilities_list_load_dir", rc);
            }
        }
        return loadPorts();
    }

    // The driver and port lists, loaded once per process (about 50 ms).
    int load() {
        if (mAbilities)
            return GP_OK;
        // libgphoto2's PTP driver turns the camera's file names (UCS-2) into the locale's character set, which
        // is ASCII in a program that never chose one: "été.JPG" would come out as "?t?.JPG". The tool's
        // output is UTF-8, so its characters are; numbers and messages keep the C locale.
        std::setlocale(LC_CTYPE, "C.UTF-8");
        mContext.clearError();
        gp_abilities_list_new(&mAbilities);
        int rc = gp_abilities_list_load(mAbilities, mContext.get());
        if (rc < GP_OK) {
            gp_abilities_list_free(mAbilities);
            mAbilities = nullptr;
            return mContext.fail("gp_abilities_list_load", rc);
        }
        if (!mOptions.simulatorFolders.empty() && !mOptions.simulatorDriverFolder.empty()) {
            const int before = gp_abilities_list_count(mAbilities);
            rc = gp_abilities_list_load_dir(mAbilities, mOptions.simulatorDriverFolder.c_str(), mContext.get());
            if (rc < GP_OK)
                mContext.fail("gp_abilities_list_load_dir", rc);
            mSimulatorLoaded = gp_abilities_list_count(mAbilities) > before &&
                               gp_abilities_list_lookup_model(mAbilities, kSimulatedCameraModel) >= GP_OK;
        }
        rc = loadPorts();
        if (rc < GP_OK) {
            gp_abilities_list_free(mAbilities);
            mAbilities = nullptr;
        }
        return rc;
    }

    Gphoto2BackendOptions mOptions;
    Context mContext;
    CameraAbilitiesList* mAbilities = nullptr;
    CameraAbilitiesList* mSimulatorAbilities = nullptr; // the simulated camera's driver alone
    GPPortInfoList* mPorts = nullptr;
    bool mSimulatorLoaded = false;
};

} // namespace

std::vector<std::string> SplitNetworkCameras(const std::string& setting) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= setting.size()) {
        std::size_t end = setting.find(',', start);
        if (end == std::string::npos)
            end = setting.size();
        std::string entry = setting.substr(start, end - start);
        start = end + 1;
        const auto first = entry.find_first_not_of(" \t");
        if (first == std::string::npos)
            continue;
        entry = entry.substr(first, entry.find_last_not_of(" \t") - first + 1);
        if (std::find(out.begin(), out.end(), entry) == out.end())
            out.push_back(entry);
    }
    return out;
}

std::string ShownPort(const std::string& port) {
    constexpr std::string_view prefix = "ptpip:";
    if (port.compare(0, prefix.size(), prefix) != 0)
        return port;
    const auto last = port.rfind(':');
    const auto before = port.rfind(':', last - 1);
    if (before == std::string::npos || before < prefix.size())
        return port;
    const std::string_view first(port.data() + before + 1, last - before - 1);
    return first == std::string_view(port).substr(last + 1) ? port.substr(0, last) : port;
}

std::unique_ptr<CameraBackend> MakeGphoto2Backend(const Gphoto2BackendOptions& options) {
    return std::make_unique<Gphoto2Backend>(options);
}

} // namespace shutter_agent

#if defined(__SANITIZE_ADDRESS__)
// In builds with the leak checker: libgphoto2's port drivers keep what they read while listing ports and during
// autodetection (about 22 kB once per process), and its PTP driver keeps what it set up when a camera's
// connection fails (a network camera that is not there). That memory is the library's. The drivers are
// unloaded before the check, which would leave the leaks without a module to tell them by, so they are kept
// loaded here.
#include <dlfcn.h>
#include <glob.h>
namespace {
void pinDrivers(const char* variable, const char* folder, const char* pattern) {
    const char* chosen = std::getenv(variable);
    glob_t found{};
    if (glob((std::string(chosen && *chosen ? chosen : folder) + "/" + pattern).c_str(), 0, nullptr, &found) == 0)
        for (size_t i = 0; i < found.gl_pathc; ++i)
            dlopen(found.gl_pathv[i], RTLD_LAZY | RTLD_NODELETE);
    globfree(&found);
}
[[maybe_unused]] const bool gDriversPinned = [] {
    pinDrivers("IOLIBS", GPHOTO2_PORT_DRIVER_DIR, "*.so");
    // The PTP driver alone: with every camera driver kept loaded the leak checker's own tracer crashed.
    pinDrivers("CAMLIBS", GPHOTO2_CAMLIB_DIR, "ptp2.so");
    return true;
}();
} // namespace
extern "C" const char* __lsan_default_options() {
    return "print_suppressions=0"; // the tool's stderr carries its messages only
}
extern "C" const char* __lsan_default_suppressions() {
    return "leak:/libgphoto2_port/\nleak:libusb_get_device_list\nleak:/libgphoto2/\n";
}
#endif
