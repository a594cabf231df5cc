#pragma once
// File operations that keep the durability rule: nothing partial ever stands under a final name, and a file
// reported as stored has been flushed to disk together with the folder that names it.
// Each returns true on success; on failure `error` (when given) receives a short reason with errno's text.

#include <string>
#include <vector>

namespace zembrak {

// The process's temporary folder: $TMPDIR when set and non-empty, else "/tmp".
std::string TemporaryFolder();

// What a commit flushes to disk. All: the data, then the folder once the name is in place (the file is stored).
// DataOnly: the data, not the folder, for a caller that puts several files into one folder and then flushes the
// folder once (SyncFolder). None: nothing; the replacement is still atomic while the system runs, but not
// durable until the file and its folder are flushed (SyncFileAndFolder), for state that is flushed later, before
// anything depends on it.
enum class Flush { All, DataOnly, None };

// A new file on its way to `finalPath`: written as an unnamed file in the destination folder (O_TMPFILE), so a
// process killed while writing leaves nothing behind, and linked in under its final name only once complete and
// flushed. Where the file system has no unnamed files, it is written under a hidden temporary name beside the
// final one, which SIGTERM and SIGINT remove (InstallPendingFileCleanup) and which the next writer in that
// folder sweeps once its owner is gone (SweepStaleTemporaries). A file not committed is discarded.
class PendingFile {
public:
    PendingFile() = default;
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    bool create(const std::string& finalPath, std::string* error = nullptr);
    // Open for reading and writing while pending.
    int fd() const { return mFd; }
    // A path that opens the pending file's data (for readers that take a path).
    std::string readablePath() const;
    // Starts writing the data to disk without waiting for it, so that the commit's flush, later, has less left
    // to wait for.
    void startFlush();
    // Flushes the data, gives the file its final name (replacing a file there atomically, or, with `replace`
    // false, failing with EEXIST's text when the name is taken) and flushes the folder (less with `flush`). On
    // failure nothing has changed under the final name, except when only the folder's flush failed.
    bool commit(std::string* error = nullptr, bool replace = true, Flush flush = Flush::All);
    void discard();

private:
    int mFd = -1;
    std::string mFinal;
    std::string mTemp; // the hidden name, when the file has one
    int mCleanupSlot = -1;
};

// A folder of this process's own in the temporary folder ("<prefix>-XXXXXX"), removed with the files made in it
// when the object goes, and by SIGTERM and SIGINT (InstallPendingFileCleanup). Folders of earlier runs that were
// killed outright are swept when the next one is made.
class PrivateTemporaryFolder {
public:
    explicit PrivateTemporaryFolder(const std::string& prefix);
    ~PrivateTemporaryFolder();
    PrivateTemporaryFolder(const PrivateTemporaryFolder&) = delete;
    PrivateTemporaryFolder& operator=(const PrivateTemporaryFolder&) = delete;
    // Empty when the folder could not be made.
    const std::string& path() const { return mPath; }
    // The path of a file named `name` in the folder, removed with it.
    std::string file(const std::string& name);

private:
    std::string mPath;
    int mLockFd = -1;
    std::vector<std::string> mFiles;
    std::vector<int> mSlots;
};

// Makes SIGTERM and SIGINT remove the hidden temporary files this process is writing before it ends by the signal.
void InstallPendingFileCleanup();

// Writes all `size` bytes to `fd`, going on after interruptions. False when it cannot, with errno set (EIO for a
// write that wrote nothing) and `error` (when given) holding errno's text.
bool WriteAll(int fd, const void* data, size_t size, std::string* error = nullptr);

// Removes hidden temporary files left in `folder` by writers that are gone (killed, or a crash).
void SweepStaleTemporaries(const std::string& folder);

// Writes `size` bytes to `path` as a PendingFile: complete and flushed before it stands under its name (less
// with `flush`).
bool WriteFileAtomically(const std::string& path, const void* data, size_t size, std::string* error = nullptr,
                         Flush flush = Flush::All);

// Moves `source` to `destination`, replacing a file there. Within one file system this is rename(2); across
// file systems the data is copied into a temporary file in the destination folder, flushed, renamed over the
// destination, and only then is the source removed. The destination and its folder are flushed in both cases.
// Should the source then fail to go, the result is false although the destination is complete.
bool MoveReplacing(const std::string& source, const std::string& destination, std::string* error = nullptr);

// As MoveReplacing, but never replaces anything: fails (with EEXIST's text) when the destination name is taken,
// also when it is taken while a copy across file systems is under way.
bool MoveWithoutReplacing(const std::string& source, const std::string& destination, std::string* error = nullptr);

// Flushes a file's data and then the folder that holds its name.
bool SyncFileAndFolder(const std::string& path, std::string* error = nullptr);

// Flushes a folder: the names made, replaced or removed in it are on disk.
bool SyncFolder(const std::string& folder, std::string* error = nullptr);

} // namespace zembrak
