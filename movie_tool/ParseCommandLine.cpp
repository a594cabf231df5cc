#include "ParseCommandLine.h"

#include "common/MyUtils.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace movie_maker {

namespace {

const char* const kUsage =
    "Usage: movie_maker --output MOVIE.mp4 (--folder FOLDER [--pattern GLOB] | --list FILE | PICTURE...)\n"
    "                   [--fps 24|25|30|60] [--size original|3840|1920|WIDTH | --scale FACTOR]\n"
    "                   [--smooth-flicker [--flicker-window SECONDS] [--no-exposure-steps]] [--preset NAME]\n"
    "                   [--crf N] [--raw-decode preview|full] [--overwrite]\n"
    "\n"
    "Makes an MP4 movie (H.264, yuv420p) of JPEG pictures, one frame a picture, in the order of the pictures'\n"
    "dates (EXIF DateTimeOriginal; pictures without one follow, by file name).\n"
    "RAW pictures (CR2, CR3, NEF, ARW, DNG, ...) are taken too; of a RAW file and a JPEG of the same name but\n"
    "the extension, one frame.\n"
    "\n"
    "Pictures:\n"
    "  --folder FOLDER         the JPEG pictures in FOLDER (not in its subfolders)\n"
    "  --pattern GLOB          with --folder: only the names GLOB matches, e.g. 'pic_*.jpg'\n"
    "                          (default: every name ending in .jpg or .jpeg, in any case, or in a RAW\n"
    "                          format's extension)\n"
    "  --list FILE             the pictures named in FILE, one path a line; '-' reads standard input\n"
    "  PICTURE...              the pictures named here\n"
    "\n"
    "Movie:\n"
    "  --output FILE           the movie to write (required); it appears only once complete\n"
    "  --overwrite             replace FILE when it exists (default: refuse)\n"
    "  --fps N                 frames a second: 24, 25, 30 or 60 (default 30)\n"
    "  --size SIZE             original: the first picture's size (default); 3840, 1920 or another even\n"
    "                          WIDTH: that width, the height from the first picture's aspect\n"
    "  --scale FACTOR          the first picture's sides times FACTOR (0 < FACTOR <= 1): the thumbnails' size\n"
    "                          for a thumbnail factor FACTOR\n"
    "  --smooth-flicker        ease each frame's brightness towards the rolling mean of the frames' mean\n"
    "                          luma (off by default)\n"
    "  --flicker-window SECONDS  the rolling mean's window, centred on the frame (default 2)\n"
    "  --no-exposure-steps     with --smooth-flicker, leave the steps of an exposure ramp (the pictures'\n"
    "                          EXIF exposures) to the rolling mean; by default each frame is first brought\n"
    "                          to the exposure the ramp intended\n"
    "  --preset NAME           the x264 preset, ultrafast to veryslow (default medium)\n"
    "  --crf N                 the x264 quality, 0 to 51, lower is better (default 23)\n"
    "  --raw-decode MODE       preview: a RAW picture's frame is the preview its camera embedded, and of a\n"
    "                          RAW file and its JPEG the JPEG is used (default); full: RAW files are\n"
    "                          developed (camera white balance, sRGB, half size where the movie needs no more)\n"
    "                          and used in place of their JPEGs, much slower\n"
    "  --decode-threads N      pictures decoded at once (default: from the number of cores)\n"
    "  --help                  this text\n"
    "\n"
    "Every frame has the size of the first picture's frame, with even sides; a picture of another size is\n"
    "scaled to fit inside it (one log line for each new size). A picture that cannot be read is skipped with\n"
    "one log line.\n"
    "\n"
    "Standard output gets one JSON object a line:\n"
    "  {\"event\":\"start\",\"total\":N,\"width\":W,\"height\":H,\"fps\":F}\n"
    "  {\"event\":\"progress\",\"done\":D,\"total\":N,\"secondsLeft\":S}   after each frame\n"
    "  {\"event\":\"done\",\"frames\":D,\"skipped\":K,\"output\":\"PATH\"}   once the movie stands complete\n"
    "'total' is the number of frames the movie will have, less any picture found unreadable so far. Log lines\n"
    "and the one line of a failure go to standard error.\n"
    "\n"
    "SIGTERM or SIGINT cancels: no file is left under the movie's name. Exit status: 0 when the movie is\n"
    "complete, 1 when it failed, 2 when the command line is refused, 130 or 143 when cancelled.\n";

bool parseInt(const char* text, int& out) {
    if (!text || !*text)
        return false;
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < -1000000 || value > 1000000)
        return false;
    out = int(value);
    return true;
}

} // namespace

const char* UsageText() {
    return kUsage;
}

bool ParseCommandLine(int argc, const char* const* argv, MovieOptions& out, std::string& error) {
    out = MovieOptions{};
    bool sizeGiven = false, scaleGiven = false, windowGiven = false, stepsGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char*& v) {
            if (i + 1 >= argc) {
                error = "Option " + arg + " needs a value";
                return false;
            }
            v = argv[++i];
            return true;
        };
        const char* v = nullptr;
        if (arg == "--help") {
            out.help = true;
            return true;
        } else if (arg == "--output") {
            if (!value(v))
                return false;
            out.output = v;
        } else if (arg == "--overwrite") {
            out.overwrite = true;
        } else if (arg == "--folder") {
            if (!value(v))
                return false;
            out.folder = v;
        } else if (arg == "--pattern") {
            if (!value(v))
                return false;
            out.pattern = v;
        } else if (arg == "--list") {
            if (!value(v))
                return false;
            out.listFile = v;
        } else if (arg == "--fps") {
            if (!value(v))
                return false;
            if (!parseInt(v, out.fps) || (out.fps != 24 && out.fps != 25 && out.fps != 30 && out.fps != 60)) {
                error = std::string("Frame rate ") + v + " is not one of 24, 25, 30 and 60";
                return false;
            }
        } else if (arg == "--size") {
            if (!value(v))
                return false;
            sizeGiven = true;
            if (std::strcmp(v, "original") == 0) {
                out.size = SizeChoice::Original;
            } else if (parseInt(v, out.width) && out.width >= 16 && out.width <= 16384 && out.width % 2 == 0) {
                out.size = SizeChoice::Width;
            } else {
                error = std::string("Size ") + v + " is not 'original' or an even width from 16 to 16384";
                return false;
            }
        } else if (arg == "--scale") {
            if (!value(v))
                return false;
            scaleGiven = true;
            if (!zembrak::ValidateDouble(v, out.scale) || !(out.scale > 0) || out.scale > 1) {
                error = std::string("Scale ") + v + " is not a number above 0 and at most 1";
                return false;
            }
            out.size = SizeChoice::Scale;
        } else if (arg == "--smooth-flicker") {
            out.smoothFlicker = true;
        } else if (arg == "--no-exposure-steps") {
            out.exposureDeflicker = false;
            stepsGiven = true;
        } else if (arg == "--flicker-window") {
            if (!value(v))
                return false;
            windowGiven = true;
            if (!zembrak::ValidateDouble(v, out.flickerWindowSeconds) || out.flickerWindowSeconds < 0.1 ||
                out.flickerWindowSeconds > 60) {
                error = std::string("Flicker window ") + v + " is not a number of seconds from 0.1 to 60";
                return false;
            }
        } else if (arg == "--preset") {
            if (!value(v))
                return false;
            static const char* const kPresets[] = {"ultrafast", "superfast", "veryfast", "faster",  "fast",
                                                   "medium",    "slow",      "slower",   "veryslow"};
            bool known = false;
            for (const char* p : kPresets)
                known = known || std::strcmp(p, v) == 0;
            if (!known) {
                error = std::string("Preset ") + v +
                        " is not one of ultrafast, superfast, veryfast, faster, fast, "
                        "medium, slow, slower and veryslow";
                return false;
            }
            out.preset = v;
        } else if (arg == "--crf") {
            if (!value(v))
                return false;
            if (!parseInt(v, out.crf) || out.crf < 0 || out.crf > 51) {
                error = std::string("Quality ") + v + " is not a whole number from 0 to 51";
                return false;
            }
        } else if (arg == "--raw-decode") {
            if (!value(v))
                return false;
            if (std::strcmp(v, "preview") == 0) {
                out.rawDecode = RawDecode::Preview;
            } else if (std::strcmp(v, "full") == 0) {
                out.rawDecode = RawDecode::Full;
            } else {
                error = std::string("RAW decode ") + v + " is not 'preview' or 'full'";
                return false;
            }
        } else if (arg == "--decode-threads") {
            if (!value(v))
                return false;
            if (!parseInt(v, out.decodeThreads) || out.decodeThreads < 1 || out.decodeThreads > 64) {
                error = std::string("Decode threads ") + v + " is not a whole number from 1 to 64";
                return false;
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            error = "Unknown option " + arg + " (see --help)";
            return false;
        } else {
            out.pictures.push_back(arg);
        }
    }

    if (out.output.empty()) {
        error = "No movie file given (--output FILE)";
        return false;
    }
    const int sources = int(!out.folder.empty()) + int(!out.listFile.empty()) + int(!out.pictures.empty());
    if (sources == 0) {
        error = "No pictures given (--folder FOLDER, --list FILE or picture files)";
        return false;
    }
    if (sources > 1) {
        error = "Give the pictures one way only: --folder, --list or picture files";
        return false;
    }
    if (!out.pattern.empty() && out.folder.empty()) {
        error = "--pattern needs --folder";
        return false;
    }
    if (sizeGiven && scaleGiven) {
        error = "Give --size or --scale, not both";
        return false;
    }
    if (windowGiven && !out.smoothFlicker) {
        error = "--flicker-window needs --smooth-flicker";
        return false;
    }
    if (stepsGiven && !out.smoothFlicker) {
        error = "--no-exposure-steps needs --smooth-flicker";
        return false;
    }
    return true;
}

} // namespace movie_maker
