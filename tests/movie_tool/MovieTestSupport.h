#pragma once
// Pictures and movies for movie_maker's tests: JPEG files with an EXIF date, a run of the tool that can be
// cancelled once it reports progress, and what ffprobe and ffmpeg say of a movie.

#include "ImageTestKit.h"

#include <string>
#include <vector>

namespace movietest {

// A JPEG of `picture` with an EXIF block holding DateTimeOriginal `date` ("YYYY:MM:DD HH:MM:SS"); none when empty.
std::string JpegWithDate(const imagekit::Picture& picture, const std::string& date, int quality = 90);

// A flat picture of one grey level, with a faint pattern so that the encoder sees some detail.
imagekit::Picture FlatPicture(int width, int height, int level);

struct MovieFacts {
    bool ok = false; // ffprobe read the file
    std::string codec;
    std::string pixelFormat;
    int width = 0;
    int height = 0;
    std::string frameRate; // "30/1"
    int frames = 0;
};
MovieFacts Probe(const std::string& movie);

// The mean luma (0 to 255) of every frame, decoded by ffmpeg.
std::vector<double> FrameLumas(const std::string& movie);

// The mean of the absolute differences between neighbouring values.
double MeanJump(const std::vector<double>& values);

struct CancelledRun {
    bool sawProgress = false; // a progress line with at least one frame done came before the signal
    int exitCode = -1;
    int termSignal = 0;
    std::string out;
    std::string err;
};
// Runs movie_maker with `args`, waits for a progress line that says a frame is done, sends `signal`, and waits
// for the tool's end. The tool's standard output is a pipe of one page that the test stops reading until the
// signal is sent, so that the tool cannot finish first.
CancelledRun RunAndCancel(const std::vector<std::string>& args, int signal);

} // namespace movietest
