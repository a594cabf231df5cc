#pragma once
// Keeps capture from taking pictures that could not be stored. Before each take the save folder's disk must
// hold the next picture with room to spare: three times the size of the last picture saved (both its files),
// plus a margin. Without that room the take is skipped, with one line in the activity log for the whole spell
// ("The save folder's disk is full: … MB free"), and the next tick asks again: capture goes on by itself once
// there is room, and says so in the log. A picture taken would otherwise be deleted from the camera by a
// download that cannot write it.
//
// The free space is asked of the file system at each take (statvfs through QStorageInfo, unless a test hands in
// its own measure). Main thread only.

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>

namespace zembrak {

class ActivityLog;
struct CaptureSettings;

class DiskSpaceGuard : public QObject {
    Q_OBJECT
public:
    // The bytes free for the user on the disk that holds `folder`, or -1 when it cannot be told.
    using FreeSpace = std::function<int64_t(const QString& folder)>;
    // The room kept beyond three pictures.
    static constexpr int64_t kMarginBytes = 16 * 1024 * 1024;
    // What a picture is taken to need before the first one of the run has been saved.
    static constexpr int64_t kFirstPictureBytes = 8 * 1024 * 1024;

    DiskSpaceGuard(ActivityLog& log, const CaptureSettings& settings, FreeSpace freeSpace = {},
                   QObject* parent = nullptr);

    // True when the next picture may be taken; false (logged once a spell) when the disk lacks room. A disk whose
    // free space cannot be told lets the take go on: the download says what is wrong then.
    bool roomForNextPicture();
    // The bytes a take needs free now.
    int64_t bytesNeeded() const;
    // A picture's two files are on disk: their size sets what the next take needs.
    void pictureSaved(const QString& picPath, const QString& thumPath, uint32_t picBytes);
    // The last check found the disk full.
    bool isFull() const { return mbFull; }

    // The bytes free on the disk of `folder`, as the file system tells them to the user; -1 when unknown.
    static int64_t FreeBytesOf(const QString& folder);

signals:
    // The disk turned full (true) or has room again (false).
    void fullChanged(bool full, int64_t freeBytes);

private:
    ActivityLog& mLog;
    const CaptureSettings& mSettings;
    FreeSpace mFreeSpace;
    int64_t mLastPictureBytes = -1;
    bool mbFull = false;
};

} // namespace zembrak
