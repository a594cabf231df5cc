#pragma once
// The command line of movie_maker: which pictures, the movie's file, frame rate and size, and smooth flicker.
// Parsing touches no file; a refusal gives one message for standard error.

#include "PictureDecoder.h"

#include <string>
#include <vector>

namespace movie_maker {

enum class SizeChoice {
    Original, // the first picture's own size
    Width,    // a given width, the height from the first picture's aspect
    Scale,    // the first picture's sides times a factor, as the thumbnails are made
};

struct MovieOptions {
    bool help = false;
    std::string output;
    bool overwrite = false;

    // The pictures: a folder's JPEG names that match a pattern, a list file, or names given on the command line.
    std::string folder;
    std::string pattern;  // empty: every .jpg and .jpeg name, in any case
    std::string listFile; // "-": standard input
    std::vector<std::string> pictures;

    int fps = 30;
    SizeChoice size = SizeChoice::Original;
    int width = 0;
    double scale = 1.0;

    bool smoothFlicker = false;
    double flickerWindowSeconds = 2.0;
    bool exposureDeflicker = true; // with smoothFlicker: the frames' exposure steps taken out first

    // A RAW picture's frame: its embedded preview (the default), or its full development.
    RawDecode rawDecode = RawDecode::Preview;

    std::string preset = "medium";
    int crf = 23;
    int decodeThreads = 0; // 0: chosen from the number of cores
};

// Fills `out` from argv[1..argc-1]. False with `error` set (one line, no line end) when the line is refused.
bool ParseCommandLine(int argc, const char* const* argv, MovieOptions& out, std::string& error);

// The usage text, ending with a line end.
const char* UsageText();

} // namespace movie_maker
