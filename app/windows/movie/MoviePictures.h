#pragma once
// What the Make Movie window knows of the pictures chosen before it makes the movie: when the first and the last
// were taken and how wide they are, read from the first and the last picture's headers (the file's time where a
// picture has no date of its own). From them come the movie's default name and the sizes offered without scaling
// the pictures up.

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace zembrak {

struct MoviePictures {
    QDateTime first, last; // invalid when there are no pictures
    int width = 0;         // the first picture's; 0 when unknown
};

// The facts of `pictures`, in the order the movie shows them.
MoviePictures ReadMoviePictures(const QStringList& pictures);
// "timelapse 2027-01-04 0930-1745.mp4"; a run over midnight names both dates ("timelapse 2027-01-04 2130-2027-01-05
// 0545.mp4"); "timelapse.mp4" without dates.
QString DefaultMovieName(const MoviePictures& pictures);

} // namespace zembrak
