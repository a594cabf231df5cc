// Pictures for the movie benchmark: a time-lapse of photo-like camera JPEGs (4:2:2, quality 92, with an EXIF
// DateTimeOriginal a few seconds apart), the view panning slowly and the light drifting, so that the encoder
// has real motion to code.
//   movie_bench generate COUNT WIDTH HEIGHT FOLDER

#include "ImageTestKit.h"

#include <libexif/exif-data.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string withDate(const std::string& jpeg, const std::string& date) {
    ExifData* data = exif_data_new();
    exif_data_set_byte_order(data, EXIF_BYTE_ORDER_INTEL);
    exif_data_set_data_type(data, EXIF_DATA_TYPE_COMPRESSED);
    ExifEntry* entry = exif_entry_new();
    entry->tag = EXIF_TAG_DATE_TIME_ORIGINAL;
    entry->format = EXIF_FORMAT_ASCII;
    entry->components = date.size() + 1;
    entry->size = unsigned(date.size() + 1);
    entry->data = static_cast<unsigned char*>(std::calloc(1, entry->size));
    std::memcpy(entry->data, date.c_str(), date.size());
    exif_content_add_entry(data->ifd[EXIF_IFD_EXIF], entry);
    exif_entry_unref(entry);
    unsigned char* exif = nullptr;
    unsigned int size = 0;
    exif_data_save_data(data, &exif, &size);
    exif_data_unref(data);
    std::string out("\xFF\xD8\xFF\xE1", 4);
    out += char((size + 2) >> 8);
    out += char((size + 2) & 0xFF);
    out.append(reinterpret_cast<char*>(exif), size);
    std::free(exif);
    out.append(jpeg, 2, std::string::npos);
    return out;
}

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
            if (!imagekit::WriteFile(folder + name, withDate(imagekit::EncodeJpeg(frame, options), date)))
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
