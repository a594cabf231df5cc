#pragma once
// File operations that keep the durability rule: nothing partial ever stands under a final name, and a file
// reported as stored has been flushed to disk together with the folder that names it.
// Each returns true on success; on failure `error` (when given) receives a short reason with errno's text.

#include <string>

// The process's temporary folder: $TMPDIR when set and non-empty, else "/tmp".
std::string TemporaryFolder();

// Writes `size` bytes to `path` through a temporary file in the same folder, flushed and renamed into place.
bool WriteFileAtomically(const std::string& path, const void* data, size_t size, std::string* error = nullptr);

// Moves `source` to `destination`, replacing a file there. Within one file system this is rename(2); across
// file systems the data is copied into a temporary file in the destination folder, flushed, renamed over the
// destination, and only then is the source removed. The destination and its folder are flushed in both cases.
// Should the source then fail to go, the result is false although the destination is complete.
bool MoveReplacing(const std::string& source, const std::string& destination, std::string* error = nullptr);

// Flushes a file's data and then the folder that holds its name.
bool SyncFileAndFolder(const std::string& path, std::string* error = nullptr);
