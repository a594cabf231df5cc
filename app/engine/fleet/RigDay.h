#pragma once
// One rig's pictures of one day, as the fleet view shows them: the rig's thumbnails in the bucket, found by the
// rig's own naming (the thumbnail pattern its status object carries, "%i_%d.%e" for a rig that does not say) and
// the date every picture's name holds ("2027-01-04_10-15-00"). The days are the common prefixes of one listing up to
// the date's "_", so a day costs nothing to find whatever it holds; a day's thumbnails are one listing of the names
// that begin with its date. A thumbnail renamed for a name taken in the bucket (its counter, "-1") still counts.
// A pattern without "%d" gives no days. Runs the upload tool on the calling thread: a window calls it off its main
// thread.

#include "fleet/FleetScan.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <vector>

namespace zembrak {

// The thumbnail pattern of a status object, or the default one.
QString RigThumbnailPattern(const QJsonObject& status);

struct RigDays {
    bool ok = false;
    QString error;
    std::vector<QDate> days; // newest first
};

// The days with thumbnails in the rig's folder ("/rigs/north").
RigDays ListRigDays(const FleetAccess& access, const QString& bucket, const QString& folder, const QString& pattern);

struct RigDayThumbnail {
    QString key;  // with the tool's leading "/", as --get takes it
    QString time; // of the picture, "10:15:00"
};

struct RigDayThumbnails {
    bool ok = false;
    QString error;
    std::vector<RigDayThumbnail> thumbnails; // in the order of their times
};

// The rig's thumbnails of `day`.
RigDayThumbnails ListRigDayThumbnails(const FleetAccess& access, const QString& bucket, const QString& folder,
                                      const QString& pattern, QDate day);

// Which of `count` items to show when at most `most` can be: all of them, or `most` spread evenly from the first to
// the last.
std::vector<std::size_t> SpreadEvenly(std::size_t count, std::size_t most);

} // namespace zembrak
