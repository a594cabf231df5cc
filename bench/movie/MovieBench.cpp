// Pictures for the movie benchmark: a time-lapse of photo-like camera JPEGs (4:2:2, quality 92, with an EXIF
// DateTimeOriginal a few seconds apart), the view panning slowly and the light drifting, so that the encoder
// has real motion to code.
//   movie_bench generate COUNT WIDTH HEIGHT FOLDER

#include "ImageTestKit.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

int generate(int count, int width, int height, const std::string& folder) {
    const int pan = count; // one pixel a frame
    const imagekit::Picture scene = imagekit::MakePhotoLike(width + pan, height, 11);
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
        imagekit::Picture frame;
        frame.width = width;
        frame.height = height;
        frame.channels = 3;
        frame.pixels.resize(size_t(width) * size_t(height) * 3);
        for (int i; (i = next.fetch_add(1)) < count && !failed;) {
            const double light = 0.9 + 0.1 * double(i) / count;
            for (int y = 0; y < height; ++y) {
                const uint8_t* src = &scene.pixels[(size_t(y) * size_t(scene.width) + size_t(i)) * 3];
                uint8_t* dst = &frame.pixels[size_t(y) * size_t(width) * 3];
                for (int x = 0; x < width * 3; ++x)
                    dst[x] = uint8_t(std::min(255.0, src[x] * light));
            }
            imagekit::EncodeOptions options;
            options.quality = 92;
            options.subsamp = 1; // TJSAMP_422, as cameras write
            char date[32], name[64];
            std::snprintf(date, sizeof date, "2026:06:01 %02d:%02d:%02d", 6 + i * 5 / 3600, i * 5 / 60 % 60,
                          i * 5 % 60);
            std::snprintf(name, sizeof name, "/pic_%04d.jpg", i);
            if (!imagekit::WriteFile(folder + name, imagekit::WithExifDate(imagekit::EncodeJpeg(frame, options), date)))
                failed = true;
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t)
        pool.emplace_back(work);
    for (auto& t : pool)
        t.join();
    if (failed) {
        std::fprintf(stderr, "cannot write the pictures in %s\n", folder.c_str());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::strcmp(argv[1], "generate") == 0)
        return generate(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), argv[5]);
    std::fprintf(stderr, "usage: movie_bench generate COUNT WIDTH HEIGHT FOLDER\n");
    return 2;
}
