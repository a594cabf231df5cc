#pragma once
// The pictures of a movie, in the order of their dates: the EXIF DateTimeOriginal, read from the start of each
// file; pictures without one follow the dated ones, in file-name order, as do pictures of the same date.
//
// RAW files (common/RawPicture.h) are pictures too: their date and exposure from their own metadata, their size
// that of the preview the camera embedded or, when they are developed, of the developed picture. A press of a
// camera set to RAW+JPEG gives one picture of the movie, not two.

#include "PictureDecoder.h"

#include <optional>
#include <string>
#include <vector>

namespace movie_maker {

struct Picture {
    std::string path;
    std::string date; // "YYYY:MM:DD HH:MM:SS", empty when the picture has none or cannot be read
    int width = 0;    // from the JPEG frame header; 0 when unknown
    int height = 0;
    std::optional<double> ev; // the exposure value of its EXIF exposure, unset when it has none
};

// The names in `folder` (not its subfolders) that match the glob `pattern`, or, when it is empty, that end in
// ".jpg" or ".jpeg" in any case, or in a RAW format's extension. Hidden names (a leading ".") are left out. False with
// `error` set when the folder cannot be read.
bool ListFolder(const std::string& folder, const std::string& pattern, std::vector<std::string>& out,
                std::string& error);

// The paths in a list file, one a line (blank lines ignored; "-" reads standard input).
bool ReadListFile(const std::string& listFile, std::vector<std::string>& out, std::string& error);

// Of the files of one press (the same folder and name but the extension: a RAW file beside a JPEG), the one the
// movie uses: the JPEG, or the RAW file when RAW pictures are developed. Every other path stays, in its order.
std::vector<std::string> OnePicturePerPress(const std::vector<std::string>& paths, RawDecode raw);

// Reads each picture's date and size and sorts them. Headers are read on `threads` threads.
std::vector<Picture> ReadAndSortPictures(const std::vector<std::string>& paths, int threads,
                                         RawDecode raw = RawDecode::Preview);

// The ordering on its own: date first (undated last), then the file name, then the whole path.
void SortPictures(std::vector<Picture>& pictures);

} // namespace movie_maker
