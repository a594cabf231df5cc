#pragma once
// A picture's exposure as the main window's caption shows it, from the picture's own EXIF: "1/125 s  f/8  ISO 100"
// (two spaces between the parts). Times of a second or more in whole seconds ("2 s", or tenths where the camera
// has them: "1.3 s"), times from 0.3 s up to a second in tenths as cameras print them ("0.3 s", "0.5 s",
// "0.8 s"), shorter ones as a fraction of a second ("1/4 s", "1/8000 s"); the f-number with at most one decimal
// ("f/5.6", "f/8"). Parts the picture lacks are left out; empty when it has none.

#include "common/PictureHeader.h"

#include <QString>

namespace zembrak {

QString ExposureText(const PictureHeader& header);
QString ShutterText(double seconds);
QString FNumberText(double fNumber);

// The header of the picture file at `picPath` (a JPEG, or a RAW by its own metadata); false when it cannot be read.
bool ReadPictureHeaderOf(const QString& picPath, PictureHeader& out);
// The exposure of the picture file at `picPath`; empty when it cannot be read or has none.
QString ReadExposureText(const QString& picPath);

} // namespace zembrak
