#pragma once
// The listing of the upload folder that the upload queue works through: the files waiting, with the dates that
// order them, and the dashboard's count of them. It touches nothing but the file system (no QObject, no log, no
// settings), so the queue and the dashboard's figures run it on worker threads and the window never waits for a
// large backlog to be listed.

#include "upload/MyFileInfo.h"

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <vector>

namespace zembrak {

// Why `uploadFolder` cannot serve as the upload folder of `saveFolder`, as a phrase that follows the folder's path
// ("is a symbolic link"); empty when it can, or when nothing stands there yet (the folder is made when first
// needed). The upload folder must be a real folder of its own on the save folder's file system: a link (the save
// folder itself, reached again under another name, would have every stored file "moved" into the folder it is
// already in and uploaded again, for ever), not a folder, the save folder itself, or another file system are
// refused. Decided by the entries' device and inode, never by their names.
QString UploadFolderProblem(const QString& saveFolder, const QString& uploadFolder);

// What a scan skipped that the user should hear of: the files of the folder that are links, each with the
// reason as a phrase that follows its name.
struct SkippedLink {
    QString path;
    QString why;
};

// Replaces `entries` by the regular files of `folder` whose names start with neither "." nor "-", each with its
// modification date, sorted newest first (oldest last, ties by path the other way round), so that the next file
// to go, the oldest, is taken from the back; the files of one press (the same name but the extension, PressFiles.h)
// stand together where the oldest of them would. The entries themselves are looked at, never what a symbolic link
// points at; folders and anything else are skipped. Not recursive.
//
// Links are never uploaded: a symbolic link, or a file with more than one name (a hard link to a file elsewhere,
// which would go out with the access of the upload settings, and leave the folder only by name). When `links`
// is given, they are listed there.
//
// True when the listing was complete. A folder that cannot be listed, or whose listing breaks off midway, gives
// no entries at all; an entry whose attributes cannot be read ends the scan there, with the entries found before
// it. When `stop` is given and becomes true the scan ends early, incomplete.
bool ScanUploadFolder(const QString& folder, std::vector<MyFileInfo>& entries, const std::atomic<bool>* stop = nullptr,
                      std::vector<SkippedLink>* links = nullptr);

// The files waiting in the upload folder and their bytes.
struct UploadFolderTally {
    int files = 0;
    qint64 bytes = 0;
};

// Counts the files ScanUploadFolder lists, and adds up their sizes. An entry whose attributes cannot be read (a file
// sent and deleted since the listing) is not counted, and the count goes on. A folder that cannot be listed counts
// nothing and gives false; so does a count that `stop` cut short, with what was counted until then.
bool TallyUploadFolder(const QString& folder, UploadFolderTally& tally, const std::atomic<bool>* stop = nullptr);

} // namespace zembrak
