#pragma once
// The full development of a RAW picture for the movie, through LibRaw: demosaiced with the camera's own white
// balance, in sRGB, 8 bits a channel, turned upright as the camera held it. Developed at half size (each 2x2 block of
// the sensor one pixel, which also skips the demosaic) when the frame needs no more than half the sensor's sides.
// Slow (seconds for a 24 MP picture at full size): for a final render, where the preview the camera embedded is not
// good enough.

#include "PictureDecoder.h"

#include <string>

namespace movie_maker {

// Develops the RAW file at `path` to packed RGB in `out`, at least `minWidth` x `minHeight` where the sensor has
// them. False with `error` set (LibRaw's reason, without the path) when it cannot be read or developed.
bool DevelopRaw(const std::string& path, int minWidth, int minHeight, DecodedPicture& out, std::string& error);

} // namespace movie_maker
