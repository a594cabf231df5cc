// One rig's pictures of one day: see RigDay.h.

#include "fleet/RigDay.h"

#include "settings/PreferencesController.h"

#include <QRegularExpression>

#include <algorithm>

namespace zembrak {

namespace {

const QString kDefaultPattern = QStringLiteral("%i_%d.%e");
// Stands for the date while the pattern is expanded: no pattern holds it.
const QString kDateMark = QStringLiteral("\x01");

// The thumbnail's name of the pattern with the date left open, and where the date goes in it; -1, with the reason in
// `error`, for a pattern without one.
QString OpenName(const QString& pattern, qsizetype* mark, QString* error) {
    const QString name =
        PreferencesController::getNameFromPattern(pattern, QStringLiteral("thum"), kDateMark, QStringLiteral("jpg"));
    *mark = name.indexOf(kDateMark);
    if (*mark < 0)
        *error = QStringLiteral("the rig's thumbnail names (%1) hold no date").arg(pattern);
    return name;
}

// The rig's folder as a listing's prefix: "rigs/north/", "" for the bucket's top.
QString FolderPrefix(const QString& folder) {
    QString prefix = folder.startsWith(u'/') ? folder.mid(1) : folder;
    if (!prefix.isEmpty() && !prefix.endsWith(u'/'))
        prefix += u'/';
    return prefix;
}

} // namespace

QString RigThumbnailPattern(const QJsonObject& status) {
    const QString pattern = status.value(QStringLiteral("thumbnail_pattern")).toString();
    return pattern.isEmpty() ? kDefaultPattern : pattern;
}

RigDays ListRigDays(const FleetAccess& access, const QString& bucket, const QString& folder, const QString& pattern) {
    RigDays result;
    qsizetype mark = -1;
    const QString name = OpenName(pattern, &mark, &result.error);
    if (mark < 0)
        return result;
    const QString before = FolderPrefix(folder) + name.left(mark);
    // Grouped at the "_" between the date and the time of day: one common prefix a day.
    const FleetListing listing = ListFleetObjects(access, bucket, before, QStringLiteral("_"));
    result.ok = listing.ok;
    result.error = listing.error;
    for (const QString& prefix : listing.prefixes) {
        const QString text = prefix.mid(1 + before.size()).chopped(1);
        const QDate day = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
        if (day.isValid() && text.size() == 10)
            result.days.push_back(day);
    }
    std::sort(result.days.begin(), result.days.end(), [](QDate a, QDate b) { return a > b; });
    result.days.erase(std::unique(result.days.begin(), result.days.end()), result.days.end());
    return result;
}

RigDayThumbnails ListRigDayThumbnails(const FleetAccess& access, const QString& bucket, const QString& folder,
                                      const QString& pattern, QDate day) {
    RigDayThumbnails result;
    qsizetype mark = -1;
    const QString name = OpenName(pattern, &mark, &result.error);
    if (mark < 0)
        return result;
    const QString date = day.toString(QStringLiteral("yyyy-MM-dd"));
    // The whole name: the day's date and a time, and the counter a renamed one carries before its extension.
    QString expression = QRegularExpression::escape(name);
    const QString escapedMark = QRegularExpression::escape(kDateMark);
    expression.replace(escapedMark, QRegularExpression::escape(date) + QStringLiteral("_(\\d\\d)-(\\d\\d)-(\\d\\d)"));
    const qsizetype dot = expression.lastIndexOf(QStringLiteral("\\."));
    if (dot > expression.lastIndexOf(QStringLiteral("(\\d\\d)")))
        expression.insert(dot, QStringLiteral("(?:-\\d+)?"));
    const QRegularExpression whole(QRegularExpression::anchoredPattern(expression));
    const QString folderPrefix = FolderPrefix(folder);
    const FleetListing listing = ListFleetObjects(access, bucket, folderPrefix + name.left(mark) + date + u'_');
    result.ok = listing.ok;
    result.error = listing.error;
    for (const QString& key : listing.keys) {
        const QRegularExpressionMatch match = whole.match(key.mid(1 + folderPrefix.size()));
        if (match.hasMatch())
            result.thumbnails.push_back({key, match.captured(1) + u':' + match.captured(2) + u':' + match.captured(3)});
    }
    std::stable_sort(result.thumbnails.begin(), result.thumbnails.end(),
                     [](const RigDayThumbnail& a, const RigDayThumbnail& b) { return a.time < b.time; });
    return result;
}

std::vector<std::size_t> SpreadEvenly(std::size_t count, std::size_t most) {
    std::vector<std::size_t> chosen;
    if (count <= most) {
        for (std::size_t i = 0; i < count; ++i)
            chosen.push_back(i);
        return chosen;
    }
    if (most == 0)
        return chosen;
    if (most == 1)
        return {0};
    for (std::size_t i = 0; i < most; ++i)
        chosen.push_back(i * (count - 1) / (most - 1));
    return chosen;
}

} // namespace zembrak
