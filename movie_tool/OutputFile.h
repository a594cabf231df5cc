#pragma once
// The movie's file: written first to a temporary in the destination folder (an unnamed O_TMPFILE where the file
// system offers it, else a hidden ".NAME.XXXXXX.part"), and given its name only once complete and flushed to
// disk, so that a cancelled or failed run leaves nothing under the name. Without `overwrite` an existing file of
// that name is never replaced.

#include <string>

namespace movie_maker {

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile(); // discards the temporary unless committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // False with `error` set (one line) when the destination cannot take the file.
    bool create(const std::string& path, bool overwrite, std::string& error);
    int fd() const { return mFd; }
    // Flushes the file, puts it under its name and flushes the folder.
    bool commit(std::string& error);
    void discard();

    const std::string& path() const { return mPath; }

private:
    std::string mPath;
    std::string mFolder;
    std::string mHidden; // the hidden temporary's path; empty for an unnamed one
    bool mOverwrite = false;
    int mFd = -1;
    int mFolderFd = -1;
};

} // namespace movie_maker
