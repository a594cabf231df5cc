#pragma once
// Names that never replace a file. A picture's names come from the camera's date to the second, so they repeat
// whenever the camera's clock does (the hour that repeats when daylight-saving time ends on a camera set to
// local time, a clock reset, two pictures within one second). A name that is taken gets a counter before its
// extension: pic_2010-01-22_09-12-23.jpg, then pic_2010-01-22_09-12-23-1.jpg, -2, and so on.
//
// A taken name is anything standing under it, a file, a folder or a symbolic link (even one that points nowhere).

#include <QString>
#include <QStringList>

namespace zembrak {

// `path` with "-counter" before the extension of its last component ("a/b.jpg", 2 gives "a/b-2.jpg"; a name
// without an extension, or one whose only dot is its first character, gets it at the end). 0 gives `path`.
QString PathWithCounter(const QString& path, int counter);

// True when something stands under `path`.
bool IsPathTaken(const QString& path);

// The lowest counter (`from` first) under which neither the picture's nor the thumbnail's name is taken, in its
// own folder or in any folder of `alsoFreeIn`, so the picture and its thumbnail always share one counter. Sets
// `picPath` and `thumPath` to the free names and returns the counter, or -1 (nothing changed) when no counter
// up to a large bound is free, or at once when a name cannot be looked up at all (too long, a folder on its way
// that is a file or cannot be read): no counter would make that one free. `error`, when given, then says why.
int MakePicturePathsFree(QString& picPath, QString& thumPath, const QStringList& alsoFreeIn, int from = 0,
                         QString* error = nullptr);
// The same for every file of one press (the picture, its thumbnail, its companions: the RAW file of RAW+JPEG),
// which all share one counter.
int MakePressPathsFree(QStringList& paths, const QStringList& alsoFreeIn, int from = 0, QString* error = nullptr);

// Moves `source` to `destination` or, when that name is taken, to the first free name with a counter; never
// replaces a file, also one that appears meanwhile. True with `movedTo` set to the name used. A name that cannot
// be looked up ends the move at once, as in MakePicturePathsFree.
bool MoveToFreeName(const QString& source, const QString& destination, QString& movedTo, QString* error = nullptr);

} // namespace zembrak
