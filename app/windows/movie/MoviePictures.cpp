/*
 * Works out when a run of pictures was taken and how wide it is from its first and last files,
 * then builds a default movie name from those dates. ReadMoviePictures opens none of the pictures
 * in between, so its cost does not grow with their number.
 */
#include "windows/movie/MoviePictures.h"

#include "status/PictureExposure.h"

#include <QFileInfo>
#include <QImageReader>

namespace zembrak {

namespace {

// When the picture was taken: its own date, else the time its file was written.
QDateTime TakenAt(const QString& picture, PictureHeader* header) {
    PictureHeader read;
    // A caller's header is filled in place, so its width is at hand afterwards; null reads into a
    // local one.
    PictureHeader& h = header ? *header : read;
    if (ReadPictureHeaderOf(picture, h) && !h.dateOriginal.empty()) {
        const QDateTime taken =
            QDateTime::fromString(QString::fromStdString(h.dateOriginal), QStringLiteral("yyyy:MM:dd HH:mm:ss"));
        if (taken.isValid())
            return taken;
    }
    return QFileInfo(picture).lastModified();
}

} // namespace

MoviePictures ReadMoviePictures(const QStringList& pictures) {
    MoviePictures facts;
    if (pictures.isEmpty())
        return facts;
    PictureHeader header;
    facts.first = TakenAt(pictures.first(), &header);
    facts.last = pictures.size() == 1 ? facts.first : TakenAt(pictures.last(), nullptr);
    // List order need not be date order: pictures taken at 17:45 and 09:30 are swapped, so the
    // name runs 0930-1745.
    if (facts.last < facts.first)
        std::swap(facts.first, facts.last);
    const QSize size = QImageReader(pictures.first()).size();
    // The header's width stands in when the reader gives no size.
    facts.width = size.isValid() ? size.width() : header.width.value_or(0);
    return facts;
}

QString DefaultMovieName(const MoviePictures& pictures) {
    if (!pictures.first.isValid() || !pictures.last.isValid())
        return QStringLiteral("timelapse.mp4");
    const QString day = QStringLiteral("yyyy-MM-dd");
    const QString time = QStringLiteral("HHmm");
    const QString from = pictures.first.toString(day + QLatin1Char(' ') + time);
    const QString to = pictures.first.date() == pictures.last.date()
                           ? pictures.last.toString(time)
                           : pictures.last.toString(day + QLatin1Char(' ') + time);
    return QStringLiteral("timelapse %1-%2.mp4").arg(from, to);
}

} // namespace zembrak
