#include "HandleRegistry.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "FileUtils.h"

namespace shutter_agent {

namespace {

void setError(std::string* error, const std::string& text) {
    if (error)
        *error = text;
}

std::uint64_t fnv1a(const std::string& text) {
    std::uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

std::string key(const std::string& folder, const std::string& name) {
    return folder + '\n' + name;
}

} // namespace

bool ReadWholeFile(const std::string& path, std::string& out, bool* missing) {
    if (missing)
        *missing = false;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (missing)
            *missing = errno == ENOENT;
        return false;
    }
    out.clear();
    char buffer[1 << 16];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        out.append(buffer, size_t(n));
    close(fd);
    return n == 0;
}

bool MakeFolders(const std::string& path) {
    if (path.empty())
        return false;
    struct stat st;
    if (stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    const auto slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !MakeFolders(path.substr(0, slash)))
        return false;
    return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        mFd = other.mFd;
        other.mFd = -1;
    }
    return *this;
}

bool FileLock::acquire(const std::string& path, double waitSeconds, std::string* error) {
    release();
    const auto slash = path.find_last_of('/');
    if (slash != std::string::npos && !MakeFolders(path.substr(0, slash))) {
        setError(error, "cannot make the folder of " + path + ": " + std::strerror(errno));
        return false;
    }
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        setError(error, "cannot open " + path + ": " + std::strerror(errno));
        return false;
    }
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(std::max(waitSeconds, 0.0)));
    auto step = std::chrono::milliseconds(5);
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            mFd = fd;
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            setError(error, "cannot lock " + path + ": " + std::strerror(errno));
            close(fd);
            return false;
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            setError(error, "another process still holds " + path);
            close(fd);
            return false;
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(step, deadline - now));
        step = std::min(step * 2, std::chrono::milliseconds(50));
    }
}

void FileLock::release() {
    if (mFd >= 0) {
        flock(mFd, LOCK_UN);
        close(mFd);
        mFd = -1;
    }
}

bool SameObject(const PictureRecord& record, const CameraFileEntry& entry) {
    if (record.hostSide || record.folder != entry.folder || record.name != entry.name)
        return false;
    if (record.size && entry.size && *record.size != *entry.size)
        return false;
    if (record.mtime && entry.mtime && *record.mtime != *entry.mtime)
        return false;
    return true;
}

HandleRegistry::HandleRegistry(std::string stateFolder, double lockWaitSeconds)
    : mStateFolder(std::move(stateFolder)), mLockWaitSeconds(lockWaitSeconds) {}

std::string HandleRegistry::portLockPath(const std::string& port) const {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(fnv1a(port)));
    return mStateFolder + "/ports/" + hex + ".lock";
}

std::string HandleRegistry::slotFolder(std::uint32_t slot) const {
    return mStateFolder + "/camera-" + std::to_string(slot);
}

std::string HandleRegistry::hostFolder(std::uint32_t slot) const {
    return slotFolder(slot) + "/ram";
}

std::optional<std::uint32_t> HandleRegistry::slotFor(const std::string& identity, const std::string& model,
                                                     const std::string& port, std::string* error) {
    FileLock lock;
    if (!lock.acquire(mStateFolder + "/cameras.lock", mLockWaitSeconds, error))
        return std::nullopt;
    const std::string path = mStateFolder + "/cameras.json";
    std::string text;
    bool missing = false;
    nlohmann::json doc = nlohmann::json::object();
    if (ReadWholeFile(path, text, &missing)) {
        doc = nlohmann::json::parse(text, nullptr, false);
        if (!doc.is_object() || !doc.contains("cameras") || !doc["cameras"].is_array()) {
            setError(error, path + " is damaged");
            return std::nullopt;
        }
    } else if (!missing) {
        setError(error, "cannot read " + path + ": " + std::strerror(errno));
        return std::nullopt;
    } else {
        doc["cameras"] = nlohmann::json::array();
    }
    std::uint32_t highest = 0;
    for (auto& entry : doc["cameras"]) {
        const std::uint32_t slot = entry.value("slot", 0u);
        highest = std::max(highest, slot);
        if (entry.value("identity", std::string()) == identity) {
            if (entry.value("model", std::string()) != model || entry.value("port", std::string()) != port) {
                entry["model"] = model;
                entry["port"] = port;
                const std::string out = doc.dump();
                if (!WriteFileAtomically(path, out.data(), out.size(), error))
                    return std::nullopt;
            }
            return slot;
        }
    }
    std::uint32_t slot = highest + 1;
    if (highest >= kMaxSlot) {
        // Cameras without a serial number are known by their port, and a USB port's device number changes each
        // time the camera is plugged in. When the slots are used up, the oldest such slot goes to the new camera:
        // its pictures are forgotten first (their handles then name nothing), and its counter goes on, so no
        // handle is ever given out twice.
        // The list is in the order the slots were given (a reused slot moves to the end).
        auto& list = doc["cameras"];
        size_t oldest = 0;
        while (oldest < list.size() && list[oldest].value("identity", std::string()).rfind("port:", 0) != 0)
            ++oldest;
        if (oldest == list.size()) {
            setError(error, "no camera slot is left in " + path);
            return std::nullopt;
        }
        slot = list[oldest].value("slot", 0u);
        if (!update(
                slot,
                [](Table& table) {
                    table.records.clear();
                    return true;
                },
                error))
            return std::nullopt;
        std::error_code ignored;
        std::filesystem::remove_all(hostFolder(slot), ignored);
        list.erase(list.begin() + std::ptrdiff_t(oldest));
    }
    doc["cameras"].push_back({{"slot", slot}, {"identity", identity}, {"model", model}, {"port", port}});
    const std::string out = doc.dump();
    if (!MakeFolders(mStateFolder) || !WriteFileAtomically(path, out.data(), out.size(), error))
        return std::nullopt;
    return slot;
}

std::optional<CameraSlot> HandleRegistry::slotInfo(std::uint32_t slot) {
    if (slot == 0)
        return std::nullopt;
    FileLock lock;
    if (!lock.acquire(mStateFolder + "/cameras.lock", mLockWaitSeconds))
        return std::nullopt;
    std::string text;
    bool missing = false;
    if (!ReadWholeFile(mStateFolder + "/cameras.json", text, &missing))
        return std::nullopt;
    const auto doc = nlohmann::json::parse(text, nullptr, false);
    if (!doc.is_object() || !doc.contains("cameras") || !doc["cameras"].is_array())
        return std::nullopt;
    for (const auto& entry : doc["cameras"])
        if (entry.value("slot", 0u) == slot)
            return CameraSlot{slot, entry.value("identity", std::string()), entry.value("model", std::string()),
                              entry.value("port", std::string())};
    return std::nullopt;
}

std::optional<ICAObject> HandleRegistry::Table::allocate() {
    if (nextLocal > kLocalMask)
        return std::nullopt;
    return MakeHandle(slot, nextLocal++);
}

bool HandleRegistry::lockAndLoad(std::uint32_t slot, Table& table, FileLock& lock, std::string* error) {
    table = Table{};
    table.slot = slot;
    if (!lock.acquire(slotFolder(slot) + "/lock", mLockWaitSeconds, error))
        return false;
    const std::string path = slotFolder(slot) + "/pictures.json";
    std::string text;
    bool missing = false;
    if (!ReadWholeFile(path, text, &missing)) {
        if (missing)
            return true;
        setError(error, "cannot read " + path + ": " + std::strerror(errno));
        return false;
    }
    const auto doc = nlohmann::json::parse(text, nullptr, false);
    if (!doc.is_object() || !doc.contains("next") || !doc["next"].is_number_unsigned() || !doc.contains("pictures") ||
        !doc["pictures"].is_array()) {
        // Handles already given out are unknown now: refuse rather than hand out one twice.
        setError(error, path + " is damaged");
        return false;
    }
    table.nextLocal = std::max<std::uint32_t>(2, doc["next"].get<std::uint32_t>());
    for (const auto& p : doc["pictures"]) {
        PictureRecord r;
        r.handle = p.value("icao", 0u);
        r.thumbHandle = p.value("thum", 0u);
        r.folder = p.value("fold", std::string());
        r.name = p.value("ifil", std::string());
        if (p.contains("isiz"))
            r.size = p["isiz"].get<std::uint64_t>();
        if (p.contains("mtim"))
            r.mtime = p["mtim"].get<std::int64_t>();
        if (p.contains("0100"))
            r.width = p["0100"].get<std::int32_t>();
        if (p.contains("0101"))
            r.height = p["0101"].get<std::int32_t>();
        r.dateOriginal = p.value("9003", std::string());
        r.hostSide = p.value("host", false);
        if (r.handle && SlotOf(r.handle) == slot)
            table.records[r.handle] = std::move(r);
    }
    return true;
}

bool HandleRegistry::save(const Table& table, std::string* error) {
    nlohmann::json pictures = nlohmann::json::array();
    for (const auto& [handle, r] : table.records) {
        nlohmann::json p = {{"icao", r.handle}, {"thum", r.thumbHandle}, {"fold", r.folder}, {"ifil", r.name}};
        if (r.size)
            p["isiz"] = *r.size;
        if (r.mtime)
            p["mtim"] = *r.mtime;
        if (r.width)
            p["0100"] = *r.width;
        if (r.height)
            p["0101"] = *r.height;
        if (!r.dateOriginal.empty())
            p["9003"] = r.dateOriginal;
        if (r.hostSide)
            p["host"] = true;
        pictures.push_back(std::move(p));
    }
    const nlohmann::json doc = {{"next", table.nextLocal}, {"pictures", std::move(pictures)}};
    const std::string text = doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return WriteFileAtomically(slotFolder(table.slot) + "/pictures.json", text.data(), text.size(), error);
}

bool HandleRegistry::read(std::uint32_t slot, Table& out, std::string* error) {
    FileLock lock;
    return lockAndLoad(slot, out, lock, error);
}

bool HandleRegistry::reconcile(std::uint32_t slot, const std::vector<CameraFileEntry>& listing,
                               std::vector<PictureRecord>& out, std::string* error) {
    out.clear();
    bool exhausted = false;
    const bool ok = update(
        slot,
        [&](Table& table) {
            std::map<std::string, ICAObject> byName;
            for (const auto& [handle, r] : table.records)
                if (!r.hostSide)
                    byName[key(r.folder, r.name)] = handle;
            bool changed = false;
            std::map<ICAObject, PictureRecord> kept;
            for (const auto& [handle, r] : table.records)
                if (r.hostSide)
                    kept[handle] = r;
            for (const auto& entry : listing) {
                auto found = byName.find(key(entry.folder, entry.name));
                if (found != byName.end() && SameObject(table.records[found->second], entry)) {
                    PictureRecord r = table.records[found->second];
                    if (!r.width && entry.width) {
                        r.width = entry.width;
                        r.height = entry.height;
                        changed = true;
                    }
                    kept[r.handle] = r;
                    out.push_back(r);
                    continue;
                }
                // New, or a different file under a known name: new handles.
                auto handle = table.allocate();
                auto thumb = handle ? table.allocate() : std::nullopt;
                if (!handle || !thumb) {
                    exhausted = true;
                    break;
                }
                PictureRecord r;
                r.handle = *handle;
                r.thumbHandle = *thumb;
                r.folder = entry.folder;
                r.name = entry.name;
                r.size = entry.size;
                r.mtime = entry.mtime;
                r.width = entry.width;
                r.height = entry.height;
                kept[r.handle] = r;
                out.push_back(r);
                changed = true;
            }
            if (kept.size() != table.records.size())
                changed = true;
            table.records = std::move(kept);
            return changed;
        },
        error);
    if (ok && exhausted)
        setError(error, "the camera's handles are used up");
    return ok && !exhausted;
}

} // namespace shutter_agent
