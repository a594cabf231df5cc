/*
 * Weighs the free space of the save folder's disk against what the next take may need.
 * pictureSaved() records a size, bytesNeeded() turns it into a demand, and roomForNextPicture()
 * compares that with a fresh measure. The settings are held by reference, so they must outlive the
 * guard, and a changed save folder counts from the next check.
 */
#include "capture/DiskSpaceGuard.h"

#include "log/ActivityLog.h"
#include "settings/CaptureSettings.h"

#include <QFileInfo>
#include <QStorageInfo>

namespace zembrak {

namespace {

QString Megabytes(int64_t bytes) {
    return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 1);
}

} // namespace

DiskSpaceGuard::DiskSpaceGuard(ActivityLog& log, const CaptureSettings& settings, FreeSpace freeSpace, QObject* parent)
    : QObject(parent), mLog(log), mSettings(settings), mFreeSpace(std::move(freeSpace)) {
    // Calling an empty std::function would throw.
    if (!mFreeSpace)
        mFreeSpace = &DiskSpaceGuard::FreeBytesOf;
}

int64_t DiskSpaceGuard::FreeBytesOf(const QString& folder) {
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return -1;
    QStorageInfo storage(folder);
    if (!storage.isValid())
        return -1;
    return storage.bytesAvailable();
}

int64_t DiskSpaceGuard::bytesNeeded() const {
    const int64_t picture = mLastPictureBytes >= 0 ? mLastPictureBytes : kFirstPictureBytes;
    // With no picture saved yet this is 3 * 8 + 16 = 40 MB; after one of 10 MB, 46 MB.
    return 3 * picture + kMarginBytes;
}

bool DiskSpaceGuard::roomForNextPicture() {
    const int64_t free = mFreeSpace(mSettings.saveDir);
    // A negative measure means unknown and does not count as full; exactly the needed bytes are
    // enough.
    const bool full = free >= 0 && free < bytesNeeded();
    if (full != mbFull) {
        // Set before the signal, so a slot that asks isFull() gets the new state.
        mbFull = full;
        if (full)
            mLog.writeToLogString(QStringLiteral("The save folder's disk is full: %1 MB free").arg(Megabytes(free)),
                                  true);
        else
            mLog.writeToLogString(
                QStringLiteral("The save folder's disk has room again: %1 MB free").arg(Megabytes(free)), false);
        emit fullChanged(full, free);
    }
    return !full;
}

void DiskSpaceGuard::pictureSaved(const QString& picPath, const QString& thumPath, uint32_t picBytes) {
    const QFileInfo pic(picPath);
    const QFileInfo thum(thumPath);
    // The caller's count stands in when the picture is not at its path; a missing thumbnail adds
    // nothing.
    int64_t bytes = pic.exists() ? pic.size() : int64_t(picBytes);
    if (thum.exists())
        bytes += thum.size();
    mLastPictureBytes = bytes;
}

} // namespace zembrak
