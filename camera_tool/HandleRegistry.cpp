#include "HandleRegistry.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "common/FileUtils.h"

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
    // The state folder's files are never read through a symbolic link.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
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
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EACCES || errno == EROFS))
        fd = open(path.c_str(),
                  O_RDONLY | O_NOFOLLOW | O_CLOEXEC); // a lock on a file that cannot be written still holds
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

HandleRegistry::HandleRegistry(std::string stateFolder, double lockWaitSeconds, Notice notice)
    : mStateFolder(std::move(stateFolder)), mLockWaitSeconds(lockWaitSeconds), mNotice(std::move(notice)) {}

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

namespace {

using Json = nlohmann::json;

std::optional<std::uint64_t> unsignedMember(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_unsigned())
        return std::nullopt;
    return it->get<std::uint64_t>();
}

std::optional<std::int64_t> integerMember(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer())
        return std::nullopt;
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > std::uint64_t(INT64_MAX))
        return std::nullopt;
    return it->get<std::int64_t>();
}

const std::string* textMember(const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

struct CameraEntry {
    std::uint32_t slot = 0;
    std::string identity, model, port;
};

std::string dump(const Json& doc) {
    return doc.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace

void HandleRegistry::notice(const std::string& text) {
    if (mNotice)
        mNotice(text);
}

std::optional<std::string> HandleRegistry::setAside(const std::string& path, const std::string& why, bool report) {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &tm);
    std::string aside = path + ".damaged-" + stamp;
    for (int n = 1; access(aside.c_str(), F_OK) == 0 && n < 100; ++n)
        aside = path + ".damaged-" + stamp + "-" + std::to_string(n);
    if (rename(path.c_str(), aside.c_str()) != 0 && errno != ENOENT) {
        notice(path + " " + why + " and cannot be set aside (" + std::strerror(errno) + "); it is read as empty");
        return std::nullopt;
    }
    if (report)
        notice(path + " " + why + "; it is kept as " + aside + " and a new one is started");
    return aside;
}

std::uint32_t HandleRegistry::highestSlotFolder() const {
    std::uint32_t highest = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(mStateFolder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind("camera-", 0) != 0 || name.size() == 7 || name.size() > 11)
            continue;
        if (name.find_first_not_of("0123456789", 7) != std::string::npos)
            continue;
        const unsigned long slot = std::stoul(name.substr(7));
        if (slot <= kMaxSlot)
            highest = std::max(highest, std::uint32_t(slot));
    }
    return highest;
}

namespace {

// The camera list as it stands, read under its lock: the entries that could be read, in order. A file that
// cannot be read as it should is set aside by `setAside`; `rewrite` then says the salvaged list must be written.
template <typename SetAside>
std::vector<CameraEntry> loadCameras(const std::string& path, SetAside&& setAside, bool& rewrite) {
    std::vector<CameraEntry> out;
    rewrite = false;
    std::string text;
    bool missing = false;
    if (!ReadWholeFile(path, text, &missing)) {
        if (!missing) {
            setAside(std::string("cannot be read (") + std::strerror(errno) + ")");
            rewrite = true;
        }
        return out;
    }
    const Json doc = Json::parse(text, nullptr, false);
    auto list = doc.is_object() ? doc.find("cameras") : Json::const_iterator();
    if (!doc.is_object() || list == doc.end() || !list->is_array()) {
        setAside("is damaged");
        rewrite = true;
        return out;
    }
    std::set<std::uint32_t> slots;
    std::set<std::string> identities;
    bool damaged = false;
    for (const Json& entry : *list) {
        const auto slot = entry.is_object() ? unsignedMember(entry, "slot") : std::nullopt;
        const std::string* identity = entry.is_object() ? textMember(entry, "identity") : nullptr;
        const std::string* model = entry.is_object() ? textMember(entry, "model") : nullptr;
        const std::string* port = entry.is_object() ? textMember(entry, "port") : nullptr;
        if (!slot || *slot == 0 || *slot > kMaxSlot || !identity || identity->empty() || !model || !port ||
            slots.count(std::uint32_t(*slot)) || identities.count(*identity)) {
            damaged = true;
            continue;
        }
        slots.insert(std::uint32_t(*slot));
        identities.insert(*identity);
        out.push_back({std::uint32_t(*slot), *identity, *model, *port});
    }
    if (damaged) {
        setAside("has entries that cannot be read");
        rewrite = true;
    }
    return out;
}

bool saveCameras(const std::string& path, const std::vector<CameraEntry>& cameras, std::string* error) {
    Json list = Json::array();
    for (const auto& c : cameras)
        list.push_back({{"slot", c.slot}, {"identity", c.identity}, {"model", c.model}, {"port", c.port}});
    const std::string text = dump(Json{{"cameras", std::move(list)}});
    return zembrak::WriteFileAtomically(path, text.data(), text.size(), error);
}

} // namespace

void HandleRegistry::sweepOnce() {
    if (mSwept)
        return;
    mSwept = true;
    // Temporary files of writers that were killed (a hidden name where the file system has no unnamed files,
    // and the ".part-" files of pictures kept host-side by earlier versions).
    std::vector<std::string> folders{mStateFolder};
    std::error_code ec;
    for (std::filesystem::directory_iterator it(mStateFolder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().rfind("camera-", 0) == 0 && it->is_directory()) {
            folders.push_back(it->path().string());
            folders.push_back(it->path().string() + "/ram");
        }
    }
    const std::time_t now = std::time(nullptr);
    for (const auto& folder : folders) {
        zembrak::SweepStaleTemporaries(folder);
        for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string path = it->path().string();
            if (it->path().filename().string().find(".part-") == std::string::npos)
                continue;
            struct stat st;
            if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_mtime + 60 < now)
                unlink(path.c_str());
        }
    }
}

std::optional<std::uint32_t> HandleRegistry::slotFor(const std::string& identity, const std::string& model,
                                                     const std::string& port, std::string* error) {
    MakeFolders(mStateFolder);
    sweepOnce();
    FileLock lock;
    if (!lock.acquire(mStateFolder + "/cameras.lock", mLockWaitSeconds, error))
        return std::nullopt;
    const std::string path = mStateFolder + "/cameras.json";
    bool rewrite = false;
    std::vector<CameraEntry> cameras = loadCameras(
        path, [&](const std::string& why) { setAside(path, why); }, rewrite);
    auto write = [&]() {
        std::string why;
        if (!saveCameras(path, cameras, &why))
            notice("the camera list " + path + " cannot be written (" + why + "); cameras keep their handles only " +
                   "while it stays as it is");
    };
    std::uint32_t highest = highestSlotFolder();
    for (auto& entry : cameras) {
        highest = std::max(highest, entry.slot);
        if (entry.identity == identity) {
            if (entry.model != model || entry.port != port) {
                entry.model = model;
                entry.port = port;
                rewrite = true;
            }
            if (rewrite)
                write();
            return entry.slot;
        }
    }
    std::uint32_t slot = highest + 1;
    if (highest >= kMaxSlot) {
        // Cameras without a serial number are known by their port, and a USB port's device number changes each
        // time the camera is plugged in. When the slots are used up, the oldest such slot goes to the new camera:
        // its pictures are forgotten first (their handles then name nothing).
        // The list is in the order the slots were given (a reused slot moves to the end).
        size_t oldest = 0;
        while (oldest < cameras.size() && cameras[oldest].identity.rfind("port:", 0) != 0)
            ++oldest;
        if (oldest == cameras.size()) {
            setError(error, "no camera slot is left in " + path);
            return std::nullopt;
        }
        slot = cameras[oldest].slot;
        // On disk before the slot is given to the new camera, so that no record of the old one ever names a
        // picture of the new one.
        if (!update(
                slot,
                [](Table& table) {
                    table.records.clear();
                    return true;
                },
                error) ||
            !flush(error))
            return std::nullopt;
        std::error_code ignored;
        std::filesystem::remove_all(hostFolder(slot), ignored);
        cameras.erase(cameras.begin() + std::ptrdiff_t(oldest));
    }
    cameras.push_back({slot, identity, model, port});
    write();
    return slot;
}

std::optional<CameraSlot> HandleRegistry::slotInfo(std::uint32_t slot) {
    if (slot == 0)
        return std::nullopt;
    FileLock lock;
    if (!lock.acquire(mStateFolder + "/cameras.lock", mLockWaitSeconds))
        return std::nullopt;
    const std::string path = mStateFolder + "/cameras.json";
    bool rewrite = false;
    const auto cameras = loadCameras(
        path, [&](const std::string& why) { setAside(path, why); }, rewrite);
    if (rewrite)
        saveCameras(path, cameras, nullptr);
    for (const auto& entry : cameras)
        if (entry.slot == slot)
            return CameraSlot{slot, entry.identity, entry.model, entry.port};
    return std::nullopt;
}

std::optional<std::uint32_t> HandleRegistry::usableSlot(const std::string& identity, std::uint32_t slot,
                                                        std::string* error) {
    {
        Table table;
        FileLock lock;
        if (lockAndLoad(slot, table, lock, error) != Load::Retired)
            return slot;
    }
    // The camera's table was set aside: the camera goes on in a new slot.
    FileLock lock;
    if (!lock.acquire(mStateFolder + "/cameras.lock", mLockWaitSeconds, error))
        return std::nullopt;
    const std::string path = mStateFolder + "/cameras.json";
    bool rewrite = false;
    std::vector<CameraEntry> cameras = loadCameras(
        path, [&](const std::string& why) { setAside(path, why); }, rewrite);
    std::uint32_t highest = highestSlotFolder();
    CameraEntry* mine = nullptr;
    for (auto& entry : cameras) {
        highest = std::max(highest, entry.slot);
        if (entry.identity == identity)
            mine = &entry;
    }
    if (mine && mine->slot != slot)
        return mine->slot; // another process moved it already
    if (!mine) {
        setError(error, "the camera is no longer in " + path);
        return std::nullopt;
    }
    if (highest >= kMaxSlot) {
        setError(error, "no camera slot is left in " + path);
        return std::nullopt;
    }
    const std::uint32_t fresh = highest + 1;
    if (!MakeFolders(slotFolder(fresh))) {
        setError(error, "cannot make " + slotFolder(fresh) + ": " + std::strerror(errno));
        return std::nullopt;
    }
    mine->slot = fresh;
    if (!saveCameras(path, cameras, error))
        return std::nullopt;
    // Pictures kept host-side go along, with new handles.
    if (rename(hostFolder(slot).c_str(), hostFolder(fresh).c_str()) == 0)
        update(fresh, [&](Table& table) { return adoptOrphans(table); });
    return fresh;
}

bool HandleRegistry::adoptOrphans(Table& table) {
    std::set<std::string> named;
    for (const auto& [handle, r] : table.records)
        if (r.hostSide)
            named.insert(std::to_string(handle));
    bool changed = false;
    std::error_code ec;
    const std::string folder = hostFolder(table.slot);
    std::vector<std::string> orphans;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.' || name.find('.') != std::string::npos || named.count(name) ||
            !it->is_regular_file())
            continue;
        orphans.push_back(name);
    }
    std::sort(orphans.begin(), orphans.end());
    for (const auto& name : orphans) {
        auto handle = table.allocate();
        auto thumb = handle ? table.allocate() : std::nullopt;
        if (!handle || !thumb)
            break;
        const std::string from = folder + "/" + name, to = folder + "/" + std::to_string(*handle);
        if (from != to && rename(from.c_str(), to.c_str()) != 0)
            continue;
        PictureRecord r;
        r.handle = *handle;
        r.thumbHandle = *thumb;
        r.folder = "/";
        r.name = "kept_" + name + ".jpg";
        struct stat st;
        if (stat(to.c_str(), &st) == 0)
            r.size = std::uint64_t(st.st_size);
        r.hostSide = true;
        table.records[r.handle] = r;
        changed = true;
    }
    return changed;
}

std::optional<ICAObject> HandleRegistry::Table::allocate() {
    if (!mHeld) {
        mHeld.emplace();
        for (const auto& [handle, r] : records) {
            mHeld->insert(LocalOf(r.handle));
            mHeld->insert(LocalOf(r.thumbHandle));
        }
    }
    for (std::uint32_t tries = 0; tries <= kLocalMask; ++tries) {
        const std::uint32_t local = nextLocal;
        nextLocal = local >= kLocalMask ? 2 : local + 1;
        if (local < 2 || local > kLocalMask)
            continue;
        if (mHeld->insert(local).second)
            return MakeHandle(slot, local);
    }
    return std::nullopt;
}

HandleRegistry::Load HandleRegistry::lockAndLoad(std::uint32_t slot, Table& table, FileLock& lock, std::string* error) {
    table = Table{};
    table.slot = slot;
    if (!lock.acquire(slotFolder(slot) + "/lock", mLockWaitSeconds, error))
        return Load::Failed;
    const std::string path = slotFolder(slot) + "/pictures.json";
    std::string text;
    bool missing = false;
    std::string damage;
    Json doc;
    if (!ReadWholeFile(path, text, &missing)) {
        if (missing)
            return Load::Ok;
        damage = std::string("cannot be read (") + std::strerror(errno) + ")";
    } else {
        doc = Json::parse(text, nullptr, false);
        if (doc.is_object() && doc.contains("retired"))
            return Load::Retired;
    }
    // The counter must be trusted, or handles given out before could be given out again: without it the
    // camera goes on in a new slot.
    const auto next = damage.empty() && doc.is_object() ? unsignedMember(doc, "next") : std::nullopt;
    if (!next || *next < 2 || *next > std::uint64_t(kLocalMask) + 1) {
        if (damage.empty())
            damage = "is damaged";
        const auto aside = setAside(path, damage, false);
        const std::string marker = dump(Json{{"retired", true}});
        std::string why;
        if (aside && zembrak::WriteFileAtomically(path, marker.data(), marker.size(), &why)) {
            notice(path + " " + damage + "; it is kept as " + *aside + " and a new one is started");
            return Load::Retired;
        }
        // The table cannot be retired: it stays as it is (a new one in its place could give out old handles
        // again), and nothing is listed from it until it can.
        if (aside) {
            rename(aside->c_str(), path.c_str());
            notice(path + " " + damage + " and cannot be replaced (" + why + "); its pictures are not listed");
        }
        setError(error, path + " " + damage);
        return Load::Failed;
    }
    table.nextLocal = std::uint32_t(*next);
    bool damaged = false;
    auto pictures = doc.find("pictures");
    if (pictures == doc.end() || !pictures->is_array()) {
        damaged = true;
    } else {
        std::set<ICAObject> seen;
        auto valid = [&](std::optional<std::uint64_t> handle) {
            return handle && *handle <= 0xFFFFFFFFull && SlotOf(ICAObject(*handle)) == slot &&
                   LocalOf(ICAObject(*handle)) >= 2 && !seen.count(ICAObject(*handle));
        };
        for (const Json& p : *pictures) {
            if (!p.is_object()) {
                damaged = true;
                continue;
            }
            const auto handle = unsignedMember(p, "icao");
            const auto thumb = unsignedMember(p, "thum");
            const std::string* folder = textMember(p, "fold");
            const std::string* name = textMember(p, "ifil");
            if (!valid(handle) || !valid(thumb) || *handle == *thumb || !folder || !name) {
                damaged = true;
                continue;
            }
            PictureRecord r;
            r.handle = ICAObject(*handle);
            r.thumbHandle = ICAObject(*thumb);
            r.folder = *folder;
            r.name = *name;
            bool ok = true;
            if (p.contains("isiz"))
                ok = ok && (r.size = unsignedMember(p, "isiz")).has_value();
            if (p.contains("mtim"))
                ok = ok && (r.mtime = integerMember(p, "mtim")).has_value();
            for (auto [key, field] : {std::pair{"0100", &r.width}, std::pair{"0101", &r.height}}) {
                if (!p.contains(key))
                    continue;
                const auto value = integerMember(p, key);
                ok = ok && value && *value >= 0 && *value <= INT32_MAX;
                if (value && ok)
                    *field = std::int32_t(*value);
            }
            if (p.contains("9003")) {
                const std::string* date = textMember(p, "9003");
                ok = ok && date;
                if (date)
                    r.dateOriginal = *date;
            }
            if (p.contains("host")) {
                auto host = p.find("host");
                ok = ok && host->is_boolean();
                r.hostSide = host->is_boolean() && host->get<bool>();
            }
            if (!ok) {
                damaged = true;
                continue;
            }
            seen.insert(r.handle);
            seen.insert(r.thumbHandle);
            table.records[r.handle] = std::move(r);
        }
    }
    if (damaged) {
        // The counter holds: keep the records that could be read; pictures kept host-side whose records were
        // lost get new ones.
        setAside(path, "has entries that cannot be read");
        adoptOrphans(table);
        std::string why;
        if (!save(table, &why) || !flush(&why))
            notice(path + " cannot be written: " + why);
    }
    return Load::Ok;
}

bool HandleRegistry::save(const Table& table, std::string* error) {
    Json pictures = Json::array();
    for (const auto& [handle, r] : table.records) {
        Json p = {{"icao", r.handle}, {"thum", r.thumbHandle}, {"fold", r.folder}, {"ifil", r.name}};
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
    const std::string text = dump(Json{{"next", table.nextLocal}, {"pictures", std::move(pictures)}});
    if (!zembrak::WriteFileAtomically(slotFolder(table.slot) + "/pictures.json", text.data(), text.size(), error,
                                      zembrak::Flush::None))
        return false;
    mUnflushed.insert(table.slot);
    return true;
}

bool HandleRegistry::flush(std::string* error) {
    while (!mUnflushed.empty()) {
        const std::uint32_t slot = *mUnflushed.begin();
        if (!zembrak::SyncFileAndFolder(slotFolder(slot) + "/pictures.json", error))
            return false;
        mUnflushed.erase(slot);
    }
    return true;
}

bool HandleRegistry::read(std::uint32_t slot, Table& out, std::string* error) {
    FileLock lock;
    return lockAndLoad(slot, out, lock, error) == Load::Ok;
}

bool HandleRegistry::reconcile(std::uint32_t slot, const std::vector<CameraFileEntry>& listing,
                               std::vector<PictureRecord>& out, std::string* error) {
    out.clear();
    Table table;
    FileLock lock;
    if (lockAndLoad(slot, table, lock, error) != Load::Ok)
        return false;
    std::map<std::string, ICAObject> byName;
    for (const auto& [handle, r] : table.records)
        if (!r.hostSide)
            byName[key(r.folder, r.name)] = handle;
    bool changed = false;
    bool exhausted = false;
    std::set<ICAObject> fresh;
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
        fresh.insert(r.handle);
        out.push_back(r);
        changed = true;
    }
    if (exhausted)
        notice("every handle of camera slot " + std::to_string(slot) + " is held by a picture on it; " +
               "the pictures beyond are not listed");
    if (kept.size() != table.records.size())
        changed = true;
    table.records = std::move(kept);
    if (!changed)
        return true;
    std::string why;
    if (!save(table, &why) || !flush(&why)) {
        // Handles that were never recorded must not be given out: list only the pictures known before.
        notice("the picture table of camera slot " + std::to_string(slot) + " cannot be written (" + why +
               "); pictures new to it are not listed");
        out.erase(std::remove_if(out.begin(), out.end(), [&](const PictureRecord& r) { return fresh.count(r.handle); }),
                  out.end());
    }
    return true;
}

} // namespace shutter_agent
