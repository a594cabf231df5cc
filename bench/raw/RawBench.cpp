// The RAW paths beside the JPEG paths they stand in for, on one photo-like 24 MP picture (6000x4000) saved both as
// a JPEG and as the simulated camera's DNG, whose full-size preview is a JPEG of the same picture (both quality 90):
//   thumbnail   the 10 % thumbnail from the JPEG file, and from the DNG's embedded preview (read through LibRaw,
//               scaled in memory), as the camera tool makes a RAW-alone press's thumbnail
//   movie       one movie frame's decode for a 1920-wide movie by movie_maker's decoder: the JPEG at its DCT
//               scale, the DNG's preview the same way, and the DNG developed by LibRaw (half size)
// Each pair runs in turns, ROUNDS rounds after one warm-up, on the calling thread; the medians and the ratio of each
// RAW path to its JPEG path are printed.
//   raw_bench [ROUNDS [WIDTH HEIGHT]]
#include "DngFixture.h"
#include "common/MyUtils.h"
#include "common/RawPicture.h"
#include "movie_tool/PictureDecoder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Way {
    const char* label;
    std::function<bool()> run;
    std::vector<double> ms{};
};

// The ways in turns, the first one moving on each round; false when one of them failed.
bool Measure(std::vector<Way>& ways, int rounds) {
    for (int round = 0; round <= rounds; ++round)
        for (size_t i = 0; i < ways.size(); ++i) {
            Way& way = ways[(size_t(round) + i) % ways.size()];
            const auto start = std::chrono::steady_clock::now();
            if (!way.run()) {
                std::fprintf(stderr, "%s failed\n", way.label);
                return false;
            }
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            if (round > 0)
                way.ms.push_back(ms);
        }
    return true;
}

void Print(const char* title, const std::vector<Way>& ways) {
    std::printf("%s\n", title);
    const double base = Median(ways[0].ms);
    std::printf("  %-52s %10s %10s\n", "way", "median ms", "x first");
    for (const Way& way : ways)
        std::printf("  %-52s %10.1f %10.2f\n", way.label, Median(way.ms), Median(way.ms) / base);
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const int width = argc > 3 ? std::atoi(argv[2]) : 6000;
    const int height = argc > 3 ? std::atoi(argv[3]) : 4000;
    const char* tmp = std::getenv("TMPDIR");
    std::string folderTemplate = std::string(tmp && *tmp ? tmp : "/tmp") + "/zembrak-raw-bench.XXXXXX";
    const char* folder = mkdtemp(folderTemplate.data());
    if (!folder)
        return 1;
    const std::string jpg = std::string(folder) + "/pic.jpg";
    const std::string dng = std::string(folder) + "/pic.dng";
    imagekit::DngFixture fixture;
    fixture.width = width;
    fixture.height = height;
    fixture.seed = 11;
    const std::string dngBytes = imagekit::MakeDng(fixture);
    if (dngBytes.empty() || !imagekit::WriteFile(dng, dngBytes) ||
        !imagekit::WriteFile(jpg, imagekit::EncodeJpeg(imagekit::MakePhotoLike(width, height, 11), {.quality = 90}))) {
        std::fprintf(stderr, "cannot write the pictures into %s\n", folder);
        return 1;
    }
    std::printf("RAW paths beside JPEG paths: %dx%d, JPEG %.1f MB, DNG %.1f MB, %d rounds\n\n", width, height,
                double(imagekit::ReadFile(jpg).size()) / 1048576, double(dngBytes.size()) / 1048576, rounds);

    std::string thumbnail;
    std::vector<Way> thumbnails{
        {"10 % thumbnail of the JPEG file", [&] { return zembrak::ScaleImageToJpgData(jpg, 0.1, thumbnail); }},
        {"10 % thumbnail of the DNG's preview",
         [&] {
             std::string preview, error;
             return zembrak::ReadRawPreview(dng, preview, error) &&
                    zembrak::ScaleJpegBytesToJpgData(preview, dng, 0.1, thumbnail);
         }},
    };
    movie_maker::PictureDecoder previews(movie_maker::RawDecode::Preview);
    movie_maker::PictureDecoder developments(movie_maker::RawDecode::Full);
    movie_maker::DecodedPicture decoded;
    std::string error;
    const int frameHeight = 1920 * height / width;
    std::vector<Way> frames{
        {"movie frame (1920 wide) of the JPEG",
         [&] { return previews.decode(jpg, 1920, frameHeight, decoded, error); }},
        {"movie frame of the DNG's preview", [&] { return previews.decode(dng, 1920, frameHeight, decoded, error); }},
        {"movie frame of the DNG developed (--raw-decode full)",
         [&] { return developments.decode(dng, 1920, frameHeight, decoded, error); }},
    };
    const bool ok = Measure(thumbnails, rounds) && Measure(frames, rounds);
    unlink(jpg.c_str());
    unlink(dng.c_str());
    rmdir(folder);
    if (!ok)
        return 1;
    Print("Thumbnail (camera tool, RAW alone):", thumbnails);
    std::printf("\n");
    Print("Movie frame decode (movie_maker):", frames);
    return 0;
}
