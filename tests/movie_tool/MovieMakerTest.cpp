// movie_maker as users and the app run it: the built tool on pictures of the simulated camera and of the image
// kit, its movies read back by ffprobe and ffmpeg.

#include "DngFixture.h"
#include "MovieTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <map>
#include <sys/stat.h>

using movietest::MovieFacts;
using testsupport::FileExists;
using testsupport::FolderEntries;
using testsupport::RunProgram;
using testsupport::RunResult;
using testsupport::TempDir;
using Json = nlohmann::json;

namespace {

// Every case but the cancelled ones runs the tool through here, with a limit of 120 seconds a run.
RunResult MovieMaker(const std::vector<std::string>& args) {
    testsupport::RunOptions options;
    options.timeoutSeconds = 120;
    return RunProgram(MOVIE_MAKER_PATH, args, options);
}

// Parses each line by itself, so one that is not JSON, a blank one included, throws and fails the
// test. A final newline adds no entry: for "{}\n{}\n" the start moves from 0 to 3 to 6, which is
// the size, and two values come back. Empty output gives an empty vector.
std::vector<Json> JsonLines(const std::string& out) {
    std::vector<Json> lines;
    size_t at = 0;
    while (at < out.size()) {
        const size_t end = out.find('\n', at);
        // Without a newline, end is npos and the length is huge; substr cuts it to the rest of the
        // text.
        lines.push_back(Json::parse(out.substr(at, end - at)));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return lines;
}

// The search goes on one character after each match, so overlapping matches count as well: "aa" is
// found twice in "aaa". Counting "\n" in the error output gives its number of log lines.
int CountOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Pictures taken by the simulated camera, through shutter_agent, once for each test process: four of 320x240
// (a take lasts about a second, as the camera gives each picture a date of its own).
class CameraPictures : public testing::Test {
protected:
    // Asks the agent for its one camera, then has that camera take the pictures one after another.
    // A failed ASSERT returns at once, so sFolder is set only when every take has succeeded.
    static void SetUpTestSuite() {
        sRoot = new TempDir("movie-camera");
        const std::string cam = *sRoot / "cam";
        mkdir(cam.c_str(), 0755);
        testsupport::WriteFile(cam + "/config", "width = 320\nheight = 240\n");
        testsupport::RunOptions options;
        // The agent's home and state folders lie inside the temporary folder, apart from those of
        // the user who runs the tests.
        options.env["HOME"] = *sRoot / "home";
        options.env["XDG_STATE_HOME"] = *sRoot / "state";
        options.env["SHUTTER_AGENT_SIMULATOR"] = cam;
        options.env["SHUTTER_AGENT_DEBUG"] = testsupport::kUnset;
        options.timeoutSeconds = 60;
        RunResult list = RunProgram(SHUTTER_AGENT_PATH, {"--camera-list"}, options);
        ASSERT_EQ(list.exitCode, 0) << list.err;
        const Json cameras = Json::parse(list.out);
        ASSERT_EQ(cameras.size(), 1u);
        // The list gives the id as a number, while the command line takes it as text.
        const std::string camera = std::to_string(cameras[0]["icao"].get<std::uint32_t>());
        for (int i = 0; i < kPictures; ++i) {
            // The agent's own limit of 30 seconds is shorter than the 60 set for the run, so a
            // stuck take can end with the agent's error text, which the ASSERT then prints.
            RunResult take = RunProgram(SHUTTER_AGENT_PATH, {"--take-picture", camera, "--time-out", "30"}, options);
            ASSERT_EQ(take.exitCode, 0) << take.err;
        }
        sFolder = cam + "/DCIM/100ZMBRK";
    }
    static void TearDownTestSuite() {
        delete sRoot;
        sRoot = nullptr;
    }

    // The expected frame count and the number of progress and measuring lines all follow from this
    // value.
    static constexpr int kPictures = 4;
    // Held by a static pointer because the pictures must outlast the single test objects, which
    // GoogleTest makes anew for each test.
    static inline TempDir* sRoot = nullptr;
    static inline std::string sFolder;
    TempDir mOut{"movie-out"};
};

// One run of the tool: args are added to the common ones, and the rest is what ffprobe must
// report. The frame rate is written as ffprobe's fraction, such as "30/1".
struct MovieCase {
    const char* name;
    std::vector<std::string> args;
    int width;
    int height;
    const char* frameRate;
};
// The case's name, not its bytes, in the test's output.
void PrintTo(const MovieCase& c, std::ostream* os) {
    *os << c.name;
}

class CameraMovie : public CameraPictures, public testing::WithParamInterface<MovieCase> {};

// Checks one run from two sides: the finished movie through ffprobe, and the lines the tool
// printed while making it.
TEST_P(CameraMovie, FfprobeReportsTheCodecFramesRateAndSize) {
    const MovieCase& c = GetParam();
    const std::string movie = mOut / "day.mp4";
    std::vector<std::string> args{"--folder", sFolder, "--pattern", "IMG_*.JPG", "--output", movie};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = MovieMaker(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");

    const MovieFacts facts = movietest::Probe(movie);
    ASSERT_TRUE(facts.ok);
    EXPECT_EQ(facts.codec, "h264");
    EXPECT_EQ(facts.pixelFormat, "yuv420p");
    EXPECT_EQ(facts.frames, kPictures);
    EXPECT_EQ(facts.frameRate, c.frameRate);
    EXPECT_EQ(facts.width, c.width);
    EXPECT_EQ(facts.height, c.height);
    // Comparing the whole folder also shows that no temporary file stays beside the movie.
    EXPECT_EQ(FolderEntries(mOut.path()), std::set<std::string>{"day.mp4"});

    // The progress lines the app reads: a start, one line a frame counting up to the total, and the end.
    // Smooth flicker measures the pictures first, with lines of its own ("measuring") before the start.
    std::vector<Json> lines = JsonLines(r.out);
    const auto measuring =
        std::count_if(lines.begin(), lines.end(), [](const Json& j) { return j["event"] == "measuring"; });
    const bool smooth = std::find(c.args.begin(), c.args.end(), "--smooth-flicker") != c.args.end();
    EXPECT_EQ(measuring, smooth ? kPictures : 0);
    // Drops as many lines from the front as there were measuring ones. With smooth flicker, 4 of
    // 10 lines go and 6 remain: the start, four of progress and the end. A measuring line printed
    // after the start would leave something else in front and fail the next checks.
    lines.erase(lines.begin(), lines.begin() + measuring);
    ASSERT_EQ(lines.size(), size_t(kPictures + 2));
    EXPECT_EQ(lines.front()["event"], "start");
    EXPECT_EQ(lines.front()["total"], kPictures);
    EXPECT_EQ(lines.front()["width"], c.width);
    for (int i = 1; i <= kPictures; ++i) {
        EXPECT_EQ(lines[size_t(i)]["event"], "progress");
        EXPECT_EQ(lines[size_t(i)]["done"], i);
        EXPECT_EQ(lines[size_t(i)]["total"], kPictures);
        EXPECT_GE(lines[size_t(i)]["secondsLeft"].get<double>(), 0.0);
    }
    // The object is compared as a whole, so a missing or additional key fails too, while the order
    // of the keys does not matter. The outer parentheses keep the macro from splitting the braces
    // at their commas.
    EXPECT_EQ(lines.back(), (Json{{"event", "done"}, {"frames", kPictures}, {"skipped", 0}, {"output", movie}}));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, CameraMovie,
    testing::Values(MovieCase{"OwnSizeAt30", {}, 320, 240, "30/1"},
                    MovieCase{"Width160At24", {"--fps", "24", "--size", "160"}, 160, 120, "24/1"},
                    MovieCase{"ThumbnailsAt60", {"--fps", "60", "--scale", "0.25"}, 80, 60, "60/1"},
                    MovieCase{"SmoothFlickerAt25", {"--fps", "25", "--smooth-flicker"}, 320, 240, "25/1"}),
    [](const testing::TestParamInfo<MovieCase>& info) { return info.param.name; });

// Pictures of the test's own: dated, flickering, unreadable or of another size.
class OwnPictures : public testing::Test {
protected:
    // Pictures and results have separate folders, so a movie or a list file never turns up among
    // the pictures when the folder is read.
    TempDir mDir{"movie-pictures"};
    TempDir mOut{"movie-out"};

    // Writes the bytes as given, whether or not they are a picture, and returns the full path for
    // use in arguments and expected messages.
    std::string Add(const std::string& name, const std::string& bytes) const {
        testsupport::WriteFile(mDir / name, bytes);
        return mDir / name;
    }
};

// Cancel midway: a list naming a few pictures many times over makes a movie long enough to stop.
struct CancelCase {
    const char* name;
    // Sent to the running tool, and also the source of the exit code expected from it.
    int signal;
    bool smoothFlicker;
};

class CancelMovie : public OwnPictures, public testing::WithParamInterface<CancelCase> {};

// Stops the tool once it has shown progress, then checks that it reports the cancellation and
// leaves no finished or partial movie.
TEST_P(CancelMovie, LeavesNothingUnderTheNameNorBesideIt) {
    std::string list;
    for (int i = 0; i < 4; ++i)
        Add("pic_" + std::to_string(i) + ".jpg",
            movietest::JpegWithDate(imagekit::MakePhotoLike(96, 64, uint32_t(i + 1)), ""));
    // Four pictures named 100 times make a list of 400 lines, without the cost of encoding 400
    // JPEG files.
    for (int round = 0; round < 100; ++round)
        for (const std::string& name : FolderEntries(mDir.path()))
            list += mDir / name + "\n";
    // The list lies in the output folder, so it is the one entry expected there at the end.
    const std::string listFile = mOut / "pictures.txt";
    testsupport::WriteFile(listFile, list);
    const std::string movie = mOut / "day.mp4";
    std::vector<std::string> args{"--list", listFile, "--output", movie, "--size", "64"};
    if (GetParam().smoothFlicker)
        args.push_back("--smooth-flicker");

    movietest::CancelledRun run = movietest::RunAndCancel(args, GetParam().signal);
    // Without progress the signal would not have come midway, and the checks below would prove
    // nothing about cancelling.
    ASSERT_TRUE(run.sawProgress) << run.out << run.err;
    // The shell's convention for a program ended by a signal: 128 + 15 = 143 for SIGTERM, 128 + 2
    // = 130 for SIGINT.
    EXPECT_EQ(run.exitCode, 128 + GetParam().signal) << run.err;
    EXPECT_EQ(run.err, "Cancelled: no movie was written\n");
    // An app that follows the output must not be told of a finished movie.
    EXPECT_EQ(run.out.find("\"event\":\"done\""), std::string::npos);
    EXPECT_FALSE(FileExists(movie));
    EXPECT_EQ(FolderEntries(mOut.path()), std::set<std::string>{"pictures.txt"});
}

INSTANTIATE_TEST_SUITE_P(Signals, CancelMovie,
                         testing::Values(CancelCase{"Term", SIGTERM, false}, CancelCase{"Interrupt", SIGINT, false},
                                         CancelCase{"TermWithSmoothFlicker", SIGTERM, true}),
                         [](const testing::TestParamInfo<CancelCase>& info) { return info.param.name; });

// Each picture is one flat grey whose index in levels is the frame where it must appear, so the
// brightness of the frames shows their order.
TEST_F(OwnPictures, FramesFollowThePicturesDatesNotTheirNames) {
    // Names run against the dates; the grey level gives each picture away in the movie. The undated picture
    // comes last.
    const int levels[] = {40, 80, 120, 160, 200};
    // The latest of the four dates, so this picture must be the fourth frame, index 3, although
    // its name sorts first.
    Add("a.jpg", movietest::JpegWithDate(movietest::FlatPicture(64, 48, levels[3]), "2026:05:01 10:00:03"));
    Add("b.jpg", movietest::JpegWithDate(movietest::FlatPicture(64, 48, levels[2]), "2026:05:01 10:00:02"));
    Add("c.jpg", movietest::JpegWithDate(movietest::FlatPicture(64, 48, levels[0]), "2026:05:01 09:59:59"));
    Add("d.jpg", movietest::JpegWithDate(movietest::FlatPicture(64, 48, levels[4]), ""));
    // No pattern is given here, so this also checks that the tool takes the ending .JPEG by
    // itself, while the text file below must be left out.
    Add("e.JPEG", movietest::JpegWithDate(movietest::FlatPicture(64, 48, levels[1]), "2026:05:01 10:00:00"));
    Add("notes.txt", "not a picture");
    const std::string movie = mOut / "m.mp4";
    // A low CRF means light compression, which keeps the grey levels close to those of the
    // pictures.
    RunResult r = MovieMaker({"--folder", mDir.path(), "--output", movie, "--crf", "10"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<double> lumas = movietest::FrameLumas(movie);
    ASSERT_EQ(lumas.size(), 5u);
    // The levels lie 40 apart, so a tolerance of 3 allows for encoding losses and still cannot
    // take one picture for another.
    for (size_t i = 0; i < 5; ++i) // ffmpeg gives the frames' luma in full range, as the pictures hold it
        EXPECT_NEAR(lumas[i], levels[i], 3.0) << "frame " << i;
}

// Puts two bad files among six good ones and expects a movie of the good ones, both with and
// without the measuring pass.
TEST_F(OwnPictures, UnreadablePicturesAreSkippedWithOneLogLineEach) {
    for (bool smoothFlicker : {false, true}) {
        SCOPED_TRACE(smoothFlicker ? "smooth flicker" : "plain");
        std::vector<std::string> pictures;
        for (int i = 0; i < 6; ++i)
            pictures.push_back(Add("pic_" + std::to_string(i) + ".jpg",
                                   movietest::JpegWithDate(imagekit::MakePhotoLike(96, 64, uint32_t(i + 1)), "")));
        const std::string whole = testsupport::ReadFile(pictures[2]);
        // Half of a real JPEG begins like a proper picture and breaks off later, unlike the
        // garbage below, which is wrong from its first byte.
        const std::string cut = Add("pic_2b.jpg", whole.substr(0, whole.size() / 2));
        const std::string garbage = Add("pic_4b.jpg", "this is no JPEG picture");
        const std::string movie = mOut / "m.mp4";
        // Both rounds write m.mp4 in the same folder, so the second one needs --overwrite to get
        // past the movie of the first.
        std::vector<std::string> args{"--folder", mDir.path(), "--pattern",  "pic_*.jpg",
                                      "--output", movie,       "--overwrite"};
        if (smoothFlicker)
            args.push_back("--smooth-flicker");
        RunResult r = MovieMaker(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // Two lines in all, and one for each bad file below, leave no room for any other message.
        EXPECT_EQ(CountOf(r.err, "\n"), 2) << r.err;
        EXPECT_EQ(CountOf(r.err, "Skipped the picture " + cut + ": "), 1) << r.err;
        EXPECT_EQ(CountOf(r.err, "Skipped the picture " + garbage + ": "), 1) << r.err;
        // Eight files match the pattern and two are skipped, so six frames remain. The tool's
        // closing line must give the same numbers.
        EXPECT_EQ(movietest::Probe(movie).frames, 6);
        const std::vector<Json> lines = JsonLines(r.out);
        EXPECT_EQ(lines.back()["frames"], 6);
        EXPECT_EQ(lines.back()["skipped"], 2);
    }
}

// The first picture sets the frame size. Three later ones differ from it, yet the log may name
// just the first of them, pic_2.jpg.
TEST_F(OwnPictures, PicturesOfAnotherSizeAreScaledToFitWithOneLogLine) {
    // A camera setting changed mid-run: the first two pictures are 3:2, the last three square.
    for (int i = 0; i < 5; ++i)
        Add("pic_" + std::to_string(i) + ".jpg",
            movietest::JpegWithDate(movietest::FlatPicture(i < 2 ? 96 : 50, i < 2 ? 64 : 50, 200), ""));
    const std::string movie = mOut / "m.mp4";
    RunResult r = MovieMaker({"--folder", mDir.path(), "--output", movie});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(CountOf(r.err, "\n"), 1) << r.err;
    EXPECT_NE(r.err.find("The picture " + mDir / "pic_2.jpg" +
                         " is 50x50, unlike the first picture's 96x64: "
                         "scaled to fit the frame"),
              std::string::npos)
        << r.err;
    const MovieFacts facts = movietest::Probe(movie);
    EXPECT_EQ(facts.frames, 5);
    EXPECT_EQ(facts.width, 96);
    EXPECT_EQ(facts.height, 64);
    // The square pictures stand in the middle of black bars: their frames are darker on the whole.
    const std::vector<double> lumas = movietest::FrameLumas(movie);
    ASSERT_EQ(lumas.size(), 5u);
    // Scaled to fit a 96x64 frame, a square covers 64x64, two thirds of it. Grey 200 with black at
    // the sides then averages about 133, some 67 below the full frames, so a margin of 30 is
    // ample.
    EXPECT_LT(lumas[4], lumas[0] - 30);
}

// Makes a plain and a smoothed movie of the same pictures and compares how much the brightness
// jumps from frame to frame.
TEST_F(OwnPictures, SmoothFlickerReducesTheJumpsOfAFlickeringSequence) {
    // Alternate frames brightened by a fifth: a sequence that flickers at half the frame rate.
    for (int i = 0; i < 48; ++i) {
        // The same seed each time gives the same picture, so brightness is all that differs
        // between the frames.
        imagekit::Picture p = imagekit::MakePhotoLike(96, 64, 7);
        if (i % 2)
            for (uint8_t& v : p.pixels)
                v = uint8_t(std::min(255, int(v * 1.2)));
        char name[32];
        // The pictures carry no date, so their names must give the order. Padding with zeros keeps
        // pic_002 before pic_010; without it pic_10 would sort before pic_2 and break the
        // alternation.
        std::snprintf(name, sizeof name, "pic_%03d.jpg", i);
        Add(name, movietest::JpegWithDate(p, ""));
    }
    // Returns a value, so it uses EXPECT: the ASSERT macros return without one and compile only in
    // void functions. The two movies have different names, so neither run meets the other's file.
    auto jump = [&](bool smoothFlicker) {
        const std::string movie = mOut / (smoothFlicker ? "smooth.mp4" : "plain.mp4");
        std::vector<std::string> args{"--folder", mDir.path(), "--output", movie, "--fps", "24", "--crf", "12"};
        if (smoothFlicker)
            args.push_back("--smooth-flicker");
        RunResult r = MovieMaker(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const std::vector<double> lumas = movietest::FrameLumas(movie);
        EXPECT_EQ(lumas.size(), 48u);
        return movietest::MeanJump(lumas);
    };
    const double plain = jump(false), smooth = jump(true);
    // Guards the comparison below, as a fourth of a tiny jump would say little about smoothing.
    EXPECT_GT(plain, 10.0); // the sequence does flicker
    // If the plain movie jumps by 12 on average, the smoothed one must stay below 3.
    EXPECT_LT(smooth, plain / 4) << "plain " << plain << ", smooth " << smooth;
}

// A ramp's pictures: the scene darkens 4/3 stops over the run, the exposure follows a third of a stop at a time, so
// the pictures darken and jump back at each step. Brought to the exposure the ramp intended, the movie has no
// jump a viewer could see (under 1% of the mean luma from frame to frame); left to the rolling mean alone, a
// short window keeps the steps.
TEST_F(OwnPictures, SmoothFlickerTakesOutTheStepsOfAnExposureRamp) {
    constexpr int kFrames = 96;
    for (int i = 0; i < kFrames; ++i) {
        const int step = (i + 12) / 24; // a third of a stop more light at frames 12, 36, 60 and 84
        const uint32_t shutters[] = {125, 100, 80, 60, 50};
        const double scene = 13.0 - double(i) / 72, ev = 13.0 - step / 3.0;
        imagekit::Picture p = imagekit::MakePhotoLike(96, 64, 7);
        for (uint8_t& v : p.pixels) {
            const double c = v / 255.0;
            const double linear =
                (c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4)) * std::pow(2.0, scene - ev) * 0.5;
            const double out = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
            v = uint8_t(std::clamp(std::lround(out * 255), 0L, 255L));
        }
        char name[32], date[32];
        std::snprintf(name, sizeof name, "pic_%03d.jpg", i);
        std::snprintf(date, sizeof date, "2027:01:04 17:%02d:%02d", i / 6, (i % 6) * 10);
        Add(name,
            imagekit::WithExifExposure(imagekit::EncodeJpeg(p, {.quality = 95}), date, {1, shutters[step], 8, 1, 100}));
    }
    auto largestJump = [&](const std::vector<std::string>& more) {
        const std::string movie = mOut / "m.mp4";
        std::vector<std::string> args{"--folder", mDir.path(), "--output", movie,        "--fps",
                                      "24",       "--crf",     "10",       "--overwrite"};
        args.insert(args.end(), more.begin(), more.end());
        RunResult r = MovieMaker(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const std::vector<double> lumas = movietest::FrameLumas(movie);
        EXPECT_EQ(lumas.size(), size_t(kFrames));
        double most = 0;
        for (size_t i = 1; i < lumas.size(); ++i)
            most = std::max(most, std::fabs(lumas[i] - lumas[i - 1]) / lumas[i - 1]);
        return most;
    };
    const double plain = largestJump({});
    const double steps = largestJump({"--smooth-flicker", "--flicker-window", "0.1"});
    const double rollingOnly = largestJump({"--smooth-flicker", "--flicker-window", "0.1", "--no-exposure-steps"});
    EXPECT_GT(plain, 0.05);
    EXPECT_GT(rollingOnly, 0.02);
    EXPECT_LT(steps, 0.01) << "plain " << plain << ", rolling mean only " << rollingOnly;
    // Without --smooth-flicker the option is refused.
    RunResult r = MovieMaker({"--folder", mDir.path(), "--output", mOut / "x.mp4", "--no-exposure-steps"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("--no-exposure-steps needs --smooth-flicker"), std::string::npos) << r.err;
}

// A run of a camera set to RAW+JPEG, then to RAW alone: DNGs, three of them beside a bright JPEG of the same name,
// three alone. By default a pair's frame is its JPEG and a lone RAW's its preview; developed in full, every frame
// is the RAW's, as bright as its preview (the camera's white balance, sRGB), at the movie's size whether the
// development is at half size (a small movie) or not.
TEST_F(OwnPictures, RawPicturesGiveOneFrameAPress) {
    imagekit::DngFixture dng;
    dng.width = 240;
    dng.height = 160;
    for (int i = 0; i < 6; ++i) {
        char name[32], date[32];
        std::snprintf(name, sizeof name, "pic_%02d", i);
        std::snprintf(date, sizeof date, "2027:01:04 09:12:%02d", 10 + i);
        dng.date = date;
        dng.seed = uint32_t(i + 1);
        Add(std::string(name) + ".dng", imagekit::MakeDng(dng));
        if (i < 3)
            Add(std::string(name) + ".jpg", movietest::JpegWithDate(movietest::FlatPicture(240, 160, 230), date));
    }
    struct Run {
        std::vector<std::string> args;
        int width, height;
    };
    std::vector<double> previewLumas;
    for (const Run& run : {Run{{}, 240, 160}, Run{{"--raw-decode", "full"}, 240, 160},
                           Run{{"--raw-decode", "full", "--size", "96"}, 96, 64}}) {
        const bool full = !run.args.empty();
        SCOPED_TRACE(full ? "full " + std::to_string(run.width) : std::string("preview"));
        const std::string movie = mOut / "m.mp4";
        std::vector<std::string> args{"--folder", mDir.path(), "--output", movie, "--overwrite", "--crf", "10"};
        args.insert(args.end(), run.args.begin(), run.args.end());
        RunResult r = MovieMaker(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const MovieFacts facts = movietest::Probe(movie);
        EXPECT_EQ(facts.frames, 6);
        EXPECT_EQ(facts.width, run.width);
        EXPECT_EQ(facts.height, run.height);
        const std::vector<double> lumas = movietest::FrameLumas(movie);
        ASSERT_EQ(lumas.size(), 6u);
        for (size_t i = 0; i < 3; ++i) // the pairs: the JPEG's flat 230, or the RAW's photo
            EXPECT_EQ(lumas[i] > 200, !full) << "frame " << i << ": " << lumas[i];
        if (!full)
            previewLumas = lumas;
        else
            for (size_t i = 3; i < 6; ++i)
                EXPECT_NEAR(lumas[i], previewLumas[i], previewLumas[i] * 0.15) << "frame " << i;
    }
}

// Alternate RAW pictures a quarter brighter: smooth flicker evens them out, from the previews' brightness, whether
// the frames are the previews or the developed pictures. A RAW whose preview is cut short is said and skipped, but
// developed in full it is a frame like the others; one that is not a RAW file at all is skipped either way.
TEST_F(OwnPictures, RawPicturesAreDeflickeredAndDamagedOnesSkipped) {
    imagekit::DngFixture dng;
    dng.width = 96;
    dng.height = 64;
    dng.seed = 7;
    for (int i = 0; i < 24; ++i) {
        dng.gain = i % 2 ? 1.25 : 1.0;
        char name[32];
        std::snprintf(name, sizeof name, "pic_%03d.dng", i);
        Add(name, imagekit::MakeDng(dng));
    }
    const std::string whole = imagekit::MakeDng(dng);
    const std::string cut = Add("pic_010b.dng", imagekit::WithPreviewCutShort(whole));
    const std::string garbage = Add("pic_020b.dng", whole.substr(0, 64));
    for (const char* decode : {"preview", "full"}) {
        SCOPED_TRACE(decode);
        std::map<bool, double> jumps;
        for (bool smoothFlicker : {false, true}) {
            const std::string movie = mOut / "m.mp4";
            std::vector<std::string> args{"--folder", mDir.path(), "--output",     movie, "--overwrite",
                                          "--crf",    "12",        "--raw-decode", decode};
            if (smoothFlicker)
                args.push_back("--smooth-flicker");
            RunResult r = MovieMaker(args);
            ASSERT_EQ(r.exitCode, 0) << r.err;
            const bool full = std::string(decode) == "full";
            EXPECT_EQ(CountOf(r.err, "\n"), full ? 1 : 2) << r.err;
            EXPECT_EQ(CountOf(r.err, "Skipped the picture " + cut + ": Damaged preview"), full ? 0 : 1) << r.err;
            EXPECT_EQ(CountOf(r.err, "Skipped the picture " + garbage + ": "), 1) << r.err;
            const std::vector<double> lumas = movietest::FrameLumas(movie);
            EXPECT_EQ(lumas.size(), full ? 25u : 24u);
            jumps[smoothFlicker] = movietest::MeanJump(lumas);
        }
        EXPECT_GT(jumps[false], 8.0);
        EXPECT_LT(jumps[true], jumps[false] / 3) << "plain " << jumps[false] << ", smooth " << jumps[true];
    }
}

// Runs the tool twice on one destination: the first run must refuse and leave the old bytes
// untouched, the second must replace them.
TEST_F(OwnPictures, AnExistingMovieIsKeptUnlessOverwriteIsGiven) {
    Add("pic.jpg", movietest::JpegWithDate(movietest::FlatPicture(64, 48, 100), ""));
    const std::string movie = mOut / "m.mp4";
    // Plain text is enough here, since the refusal depends on the file being there and not on what
    // it holds.
    testsupport::WriteFile(movie, "an older movie");
    RunResult r = MovieMaker({"--folder", mDir.path(), "--output", movie});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "The movie " + movie + " already exists (--overwrite replaces it)\n");
    EXPECT_EQ(testsupport::ReadFile(movie), "an older movie");

    r = MovieMaker({"--folder", mDir.path(), "--output", movie, "--overwrite"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The older file was text, so a movie of one frame under this name shows that it was replaced.
    EXPECT_EQ(movietest::Probe(movie).frames, 1);
    EXPECT_EQ(FolderEntries(mOut.path()), std::set<std::string>{"m.mp4"});
}

// One command line that must fail. In these cases exit code 2 stands for a command line the tool
// rejects, and 1 for trouble with the files and folders it names.
struct FailureCase {
    const char* name;
    std::vector<std::string> args; // "@" stands for the test's folder of pictures, "%" for its output folder
    int exitCode;
    // The whole error output but for its final newline. The marks are replaced here too, as
    // messages may quote a path.
    const char* err;
};

class Failures : public OwnPictures, public testing::WithParamInterface<FailureCase> {};

// Compares the complete error output, so a second message or a usage text after the first would
// fail the case.
TEST_P(Failures, OneClearLineAndNoMovie) {
    Add("pic.jpg", movietest::JpegWithDate(movietest::FlatPicture(64, 48, 100), ""));
    // Named by the OnlyUnreadable case, where no picture is left to make a movie from.
    Add("bad.jpg", "garbage");
    std::vector<std::string> args;
    std::string expected = GetParam().err;
    // Turns "@/bad.jpg" into the full path in the picture folder, replacing every mark in the
    // text. The search starts from the front again after each replacement, and "%" is handled
    // after "@", so the folder paths must contain neither mark.
    auto expand = [&](std::string s) {
        for (auto [mark, with] : {std::pair{'@', mDir.path()}, std::pair{'%', mOut.path()}})
            for (size_t at; (at = s.find(mark)) != std::string::npos;)
                s.replace(at, 1, with);
        return s;
    };
    for (const std::string& a : GetParam().args)
        args.push_back(expand(a));
    RunResult r = MovieMaker(args);
    EXPECT_EQ(r.exitCode, GetParam().exitCode);
    EXPECT_EQ(r.err, expand(expected) + "\n");
    // Not even a start line may appear, so an app reading the output never sees a movie begin that
    // cannot be made.
    EXPECT_EQ(r.out, "");
    // The folder itself must be empty, so neither a movie nor a temporary file may remain after a
    // failure.
    EXPECT_TRUE(FolderEntries(mOut.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Failures,
    testing::Values(
        FailureCase{"NoOutput", {"--folder", "@"}, 2, "No movie file given (--output FILE)"},
        FailureCase{"NoPictures",
                    {"--output", "%/m.mp4"},
                    2,
                    "No pictures given (--folder FOLDER, --list FILE or picture files)"},
        FailureCase{"TwoSources",
                    {"--folder", "@", "@/pic.jpg", "--output", "%/m.mp4"},
                    2,
                    "Give the pictures one way only: --folder, --list or picture files"},
        FailureCase{"FrameRate",
                    {"--folder", "@", "--output", "%/m.mp4", "--fps", "29"},
                    2,
                    "Frame rate 29 is not one of 24, 25, 30 and 60"},
        FailureCase{"RawDecode",
                    {"--folder", "@", "--output", "%/m.mp4", "--raw-decode", "demosaic"},
                    2,
                    "RAW decode demosaic is not 'preview' or 'full'"},
        FailureCase{"OddWidth",
                    {"--folder", "@", "--output", "%/m.mp4", "--size", "1921"},
                    2,
                    "Size 1921 is not 'original' or an even width from 16 to 16384"},
        FailureCase{"SizeAndScale",
                    {"--folder", "@", "--output", "%/m.mp4", "--size", "1920", "--scale", "0.5"},
                    2,
                    "Give --size or --scale, not both"},
        FailureCase{"UnknownOption",
                    {"--folder", "@", "--output", "%/m.mp4", "--fast"},
                    2,
                    "Unknown option --fast (see --help)"},
        FailureCase{"MissingValue", {"--folder", "@", "--output"}, 2, "Option --output needs a value"},
        FailureCase{"NoSuchFolder",
                    {"--folder", "@/none", "--output", "%/m.mp4"},
                    1,
                    "Cannot read the folder @/none: No such file or directory"},
        FailureCase{"NoMatch",
                    {"--folder", "@", "--pattern", "IMG_*", "--output", "%/m.mp4"},
                    1,
                    "No pictures in @ match IMG_*"},
        FailureCase{"OnlyUnreadable", {"@/bad.jpg", "--output", "%/m.mp4"}, 1, "The picture @/bad.jpg cannot be read"},
        FailureCase{"NoSuchDestination",
                    {"--folder", "@", "--output", "%/none/m.mp4"},
                    1,
                    "Cannot write the movie in %/none: No such file or directory"},
        FailureCase{
            "DestinationIsAFolder", {"--folder", "@", "--output", "%/"}, 1, "The movie's name %/ is not a file name"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// Help that was asked for is a success: it goes to standard output with exit code 0, and the error
// output stays empty.
TEST(MovieMakerHelp, PrintsTheUsageAndSucceeds) {
    RunResult r = MovieMaker({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    // With 0 as its position, rfind can match only at the very start, so this checks how the text
    // begins and leaves the rest of it free to change.
    EXPECT_EQ(r.out.rfind("Usage: movie_maker --output MOVIE.mp4", 0), 0u) << r.out;
}

} // namespace
