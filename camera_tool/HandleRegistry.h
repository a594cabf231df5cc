#pragma once
// Handles of cameras and pictures that last across processes, and the locks that keep one process per camera.
//
// State folder layout:
//   cameras.json              slot of each camera identity, with the model and port it was last seen on
//   cameras.lock              held while cameras.json is read or written
//   camera-<slot>/pictures.json  the camera's picture table and its handle counter
//   camera-<slot>/lock        held while the picture table is read or written
//   camera-<slot>/ram/        pictures kept host-side because they existed only in the camera's RAM
//   ports/<hash>.lock         held while a process has the camera on that port open
//
// Handle = (slot << kSlotShift) | local. Slot 0 holds only the device list (1). Local 1 is the camera; pictures
// and their thumbnails take locals from the camera's counter, which goes round: it hands out the next number that
// no live picture holds, wrapping from the top to 2, so the number reused is always the one given out longest ago
// (a whole round of about half a million pictures), and a camera never runs out of handles.
//
// Damage. A table that cannot be read as it should (truncated, wrong-typed values, a counter out of range, an
// unreadable file) never stops a run: it is set aside under its name with ".damaged-<date>" added, one line on
// stderr says so, and a new table starts with whatever could still be read. When a picture table's counter
// cannot be trusted, the camera moves to a new slot (the old table is left holding only "retired"), so every
// handle given out before names nothing rather than another picture; pictures kept host-side move along with
// new handles. New slots are numbered above every slot folder on disk, so an old handle never names a camera
// that came after the damage.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "CameraBackend.h"
#include "MyICA.h"

namespace shutter_agent {

inline constexpr unsigned kSlotShift = 20;
inline constexpr std::uint32_t kLocalMask = (1u << kSlotShift) - 1;
inline constexpr std::uint32_t kMaxSlot = (1u << (32 - kSlotShift)) - 1;
inline constexpr std::uint32_t kCameraLocal = 1;

inline std::uint32_t SlotOf(ICAObject handle) {
    return handle >> kSlotShift;
}
inline std::uint32_t LocalOf(ICAObject handle) {
    return handle & kLocalMask;
}
inline ICAObject MakeHandle(std::uint32_t slot, std::uint32_t local) {
    return (slot << kSlotShift) | local;
}

// An exclusive flock on a file, waited for up to a bound; released when the object goes.
class FileLock {
public:
    FileLock() = default;
    ~FileLock() { release(); }
    FileLock(FileLock&& other) noexcept : mFd(other.mFd) { other.mFd = -1; }
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Creates the file (and its folder) when missing. False after `waitSeconds` without the lock, or when the
    // file cannot be made; `error` then says why.
    bool acquire(const std::string& path, double waitSeconds, std::string* error = nullptr);
    void release();
    bool held() const { return mFd >= 0; }

private:
    int mFd = -1;
};

// One picture of a camera as the table keeps it.
struct PictureRecord {
    ICAObject handle = 0;
    ICAObject thumbHandle = 0;
    std::string folder;
    std::string name;
    std::optional<std::uint64_t> size;
    std::optional<std::int64_t> mtime;
    std::optional<std::int32_t> width;
    std::optional<std::int32_t> height;
    std::string dateOriginal; // EXIF DateTimeOriginal, once read
    bool hostSide = false;    // kept in the state folder; the camera no longer has it
};

struct CameraSlot {
    std::uint32_t slot = 0;
    std::string identity;
    std::string model;
    std::string port;
};

class HandleRegistry {
public:
    // Receives the one-line reports of damaged or unwritable tables (the service writes them to stderr).
    using Notice = std::function<void(const std::string&)>;
    HandleRegistry(std::string stateFolder, double lockWaitSeconds, Notice notice = {});

    // The longest wait for a table's or the camera list's lock from now on.
    void setLockWait(double seconds) { mLockWaitSeconds = seconds; }

    const std::string& stateFolder() const { return mStateFolder; }
    std::string portLockPath(const std::string& port) const;
    std::string hostFolder(std::uint32_t slot) const;

    // The slot of a camera identity, made when new; the model and port are remembered as last seen. When all
    // slots are taken, the slot given longest ago to a camera known by its port (no serial number) is reused:
    // its pictures are forgotten and its counter goes on.
    std::optional<std::uint32_t> slotFor(const std::string& identity, const std::string& model, const std::string& port,
                                         std::string* error = nullptr);
    std::optional<CameraSlot> slotInfo(std::uint32_t slot);
    // The slot a camera found at `slot` works in: `slot` itself while its picture table can be read, else the
    // new slot it moved to (see Damage above). Nothing when no slot is left or none can be recorded.
    std::optional<std::uint32_t> usableSlot(const std::string& identity, std::uint32_t slot,
                                            std::string* error = nullptr);

    // The picture table of a slot, read and rewritten under the table's lock: `change` gets the records (by
    // handle) and the next free local; the table is written back when `change` returns true. The new table
    // replaces the old one atomically but is not flushed to disk: flush() does that, and the service calls it
    // before anything depends on the tables surviving a power cut (a handle handed out, a picture deleted).
    struct Table {
        std::uint32_t slot = 0;
        std::uint32_t nextLocal = 2; // where the search for a free number starts; kLocalMask + 1 reads as 2
        std::map<ICAObject, PictureRecord> records;
        // A new handle of this slot: the first number from nextLocal on (going round) that no record holds;
        // nothing only when every number of the slot is held by a live picture.
        std::optional<ICAObject> allocate();

    private:
        std::optional<std::set<std::uint32_t>> mHeld; // numbers held, gathered at the first allocate
    };
    template <typename Change> bool update(std::uint32_t slot, Change&& change, std::string* error = nullptr) {
        Table table;
        FileLock lock;
        if (lockAndLoad(slot, table, lock, error) != Load::Ok)
            return false;
        if (!change(table))
            return true;
        return save(table, error);
    }
    // The table as it stands, read under its lock.
    bool read(std::uint32_t slot, Table& out, std::string* error = nullptr);

    // Flushes every picture table this registry wrote since the last flush, with its folder. A picture table
    // written after the last flush of a process is left to the system: a table write that is lost only
    // forgets the end of a run whose handles were never handed out, or keeps the record of a picture that was
    // deleted, which then names nothing (its file is gone) and is dropped at the camera's next listing.
    bool flush(std::string* error = nullptr);

    // Brings the table in line with a full listing of the camera: known files keep their handles, files whose
    // size or time changed and new files get new handles, records of files that are gone are dropped (pictures
    // kept host-side stay). Returns the records of the listed files in listing order.
    bool reconcile(std::uint32_t slot, const std::vector<CameraFileEntry>& listing, std::vector<PictureRecord>& out,
                   std::string* error = nullptr);

private:
    enum class Load { Ok, Retired, Failed };
    Load lockAndLoad(std::uint32_t slot, Table& table, FileLock& lock, std::string* error);
    bool save(const Table& table, std::string* error);
    std::string slotFolder(std::uint32_t slot) const;
    // Renames a damaged file aside (and reports it, unless told not to); the name it now has, or nothing when it
    // could not be moved.
    std::optional<std::string> setAside(const std::string& path, const std::string& why, bool report = true);
    void notice(const std::string& text);
    // The highest slot number that any slot folder on disk carries.
    std::uint32_t highestSlotFolder() const;
    // Gives host-side picture files that no record names (after damage) records and handles of their own.
    bool adoptOrphans(Table& table);

    // Removes what writers that were killed left in the state folder; once per registry.
    void sweepOnce();

    std::string mStateFolder;
    double mLockWaitSeconds;
    Notice mNotice;
    bool mSwept = false;
    std::set<std::uint32_t> mUnflushed; // slots whose picture table was written and not yet flushed
};

// Whether a listed file is still the object a record describes (same name, and same size and time where known).
bool SameObject(const PictureRecord& record, const CameraFileEntry& entry);

// Makes a folder and its parents (mode 0700 for new ones).
bool MakeFolders(const std::string& path);

// Reads a whole file of the state folder into `out` (never through a symbolic link). False when it cannot be
// opened or read; `missing` (when given) then says whether there was no file at all.
bool ReadWholeFile(const std::string& path, std::string& out, bool* missing = nullptr);

} // namespace shutter_agent
