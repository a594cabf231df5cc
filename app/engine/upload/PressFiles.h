#pragma once
// The files of one shutter press in the upload folder. A camera set to RAW+JPEG gives two files per press, saved
// together under the same name but the extension ("pic_2027-01-04_09-12-23.jpg" and "...23.dng"); they go to the
// bucket one after the other, never split by another picture, and a name found taken moves them onto one counter.
// The thumbnail is the press's too, but by the naming patterns, which the queue knows (UploadQueue.h).

#include "upload/MyFileInfo.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace zembrak {

// The name without its extension, the part the files of a press share ("pic_1.jpg" gives "pic_1"); a name without
// one, or whose only dot is its first character, is all stem.
QString PressStem(const QString& fileName);
// The extension after the last dot, without it; empty where PressStem takes the whole name.
QString PressExtension(const QString& fileName);

// Reorders `newestFirst`, sorted newest first as ScanUploadFolder gives it, so that the files of one folder that
// share a stem stand next to each other, in their own order, where the oldest of them stood. With every stem its
// own, nothing moves.
void KeepPressesTogether(std::vector<MyFileInfo>& newestFirst);

// The regular files of `path`'s folder (links are left out) that share its stem under another extension, by name.
QStringList CompanionsOf(const QString& path);

} // namespace zembrak
