/*
 * Simulates a camera whose state is kept as files in one folder: settings and exposure are read
 * from it, pictures are named, rendered and written, and the files made are recorded. In
 * PictureFileParts the stored exposure and the scene's light give a gain, renderedPicture supplies
 * a cached or new JPEG of that brightness, and a fresh EXIF header is built to go in front.
 * MakePictureFile joins those parts in memory, WritePictureFile on disk, and MakeDngOfPicture
 * turns a finished JPEG into a DNG. Counters and the scene clock's start lie in the private
 * folder, so they outlast the process.
 */
#include "CameraKit.h"
#include "DngWriter.h"
#include "LiveScene.h"

#include <libexif/exif-data.h>
#include <openssl/evp.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <numbers>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace simcam {

namespace {

// Text of nothing but blanks gives an empty string, so a line such as "serial =" in the settings
// yields an empty value, not an error. The carriage return is among the stripped characters, which
// lets files with Windows line ends be read too.
std::string trim(const std::string& text) {
    const auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return {};
    const auto end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

// The comparison is exact and in lower case: "Yes" or "TRUE" counts as no, as does an empty value.
bool yes(const std::string& value) {
    return value == "yes" || value == "true" || value == "1" || value == "on";
}

} // namespace

// The noise comes from a xorshift generator with a fixed seed, stepped once per pixel in row
// order, so the same size and drift give the same pixels on each run. That is what lets
// renderedPicture keep the result under a name made of its parameters. A negative drift means a
// scene without clouds.
std::vector<unsigned char> RenderScene(int width, int height, double drift) {
    std::vector<unsigned char> rgb(size_t(width) * size_t(height) * 3);
    std::uint32_t seed = 0x9e3779b9u;
    for (int y = 0; y < height; ++y) {
        const double fy = double(y) / height;
        for (int x = 0; x < width; ++x) {
            const double fx = double(x) / width;
            seed ^= seed << 13;
            seed ^= seed >> 17;
            seed ^= seed << 5;
            // The low five bits give 0 to 31, so the grain runs from -16 to 15. One value is added
            // to all three channels, which changes a pixel's brightness and hardly its colour.
            const int noise = int(seed & 31) - 16;
            const double ridge = HorizonAt(fx);
            double r, g, b;
            if (fy < ridge) { // sky
                r = 90 + 80 * fy;
                g = 140 + 70 * fy;
                b = 220 - 30 * fy;
            } else { // land
                const double t = std::sin(fx * 140.0 + fy * 60.0) * std::sin(fy * 210.0) * 30;
                r = 70 + t + 40 * fx;
                g = 110 + t * 0.8;
                b = 50 + t * 0.5;
            }
            unsigned char* p = &rgb[(size_t(y) * width + x) * 3];
            p[0] = (unsigned char)std::clamp(int(r) + noise, 0, 255);
            p[1] = (unsigned char)std::clamp(int(g) + noise, 0, 255);
            p[2] = (unsigned char)std::clamp(int(b) + noise, 0, 255);
            // The cloud goes over the finished pixel, grain included, and only above the horizon,
            // so the land looks the same at each drift.
            if (drift >= 0 && fy < ridge)
                PaintCloud(p, CloudCover(fx, fy, drift));
        }
    }
    return rgb;
}

namespace {

bool encodeJpeg(const std::vector<unsigned char>& rgb, int width, int height, int quality, std::string& out) {
    tjhandle handle = tjInitCompress();
    if (!handle)
        return false;
    // A null buffer makes TurboJPEG allocate one itself, so it has to be released with tjFree,
    // after a failed compression as well. The caller's string is replaced only on success.
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const int rc =
        tjCompress2(handle, rgb.data(), width, 0, height, TJPF_RGB, &jpeg, &size, TJSAMP_422, quality, TJFLAG_FASTDCT);
    if (rc == 0)
        out.assign(reinterpret_cast<char*>(jpeg), size);
    tjFree(jpeg);
    tjDestroy(handle);
    return rc == 0;
}

std::vector<unsigned char> shrink(const std::vector<unsigned char>& rgb, int width, int height, int toWidth,
                                  int toHeight) {
    std::vector<unsigned char> out(size_t(toWidth) * toHeight * 3);
    for (int y = 0; y < toHeight; ++y)
        for (int x = 0; x < toWidth; ++x) {
            // Takes the nearest source pixel, measured from the middle of the target pixel,
            // without averaging. From 6000 to 160 columns, column 0 reads source column 18 (0.5 *
            // 37.5) and column 159 reads 5981, so the index stays inside the row. A source
            // narrower than the target has its pixels repeated.
            const int sx = int((x + 0.5) * width / toWidth), sy = int((y + 0.5) * height / toHeight);
            std::memcpy(&out[(size_t(y) * toWidth + x) * 3], &rgb[(size_t(sy) * width + sx) * 3], 3);
        }
    return out;
}

// The picture's light: the rendered scene's pixels (sRGB) taken to linear light, scaled so that the mean is
// 0.18 times `gain`, clipped at white and written in sRGB again.
void expose(std::vector<unsigned char>& rgb, double gain) {
    const auto toLinear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    double linear[256];
    for (int i = 0; i < 256; ++i)
        linear[i] = toLinear(i / 255.0);
    // Counting the 256 possible levels first means the power function is needed per level and not
    // per sample, which matters with many millions of samples. The mean below is over all three
    // channels alike, not a weighted luminance.
    std::uint64_t histogram[256] = {};
    for (const unsigned char v : rgb)
        ++histogram[v];
    double sum = 0;
    for (int i = 0; i < 256; ++i)
        sum += double(histogram[i]) * linear[i];
    // An empty picture takes a mean of 1, which avoids dividing by zero, and an all-black one gets
    // scale 0 and stays black.
    const double mean = rgb.empty() ? 1 : sum / double(rgb.size());
    const double scale = mean > 0 ? 0.18 * gain / mean : 0;
    // Linear light to sRGB through a table fine enough that the darkest levels keep their steps.
    constexpr int kSteps = 1 << 16;
    std::vector<unsigned char> toSrgb(kSteps + 1);
    for (int i = 0; i <= kSteps; ++i) {
        const double l = double(i) / kSteps;
        const double v = l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
        toSrgb[size_t(i)] = (unsigned char)std::clamp(int(std::lround(v * 255)), 0, 255);
    }
    // With gain 1 a level that lies at the mean lands on linear 0.18, which is sRGB 118 of 255.
    // Anything brighter than about 5.6 times the mean is cut to white by the min, which also keeps
    // the table index within kSteps.
    unsigned char mapped[256];
    for (int i = 0; i < 256; ++i)
        mapped[i] = toSrgb[size_t(std::lround(std::min(1.0, linear[i] * scale) * kSteps))];
    for (unsigned char& v : rgb)
        v = mapped[v];
}

// Keeps the newest few rendered pictures in the private folder (a time-lapse from day into night renders a new
// brightness now and then): the ones used longest ago go.
void pruneRendered(const std::string& privateFolder) {
    constexpr size_t kKept = 8;
    std::vector<std::pair<std::int64_t, std::string>> rendered;
    if (DIR* dir = opendir(privateFolder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            struct stat st;
            // Thumbnails are left out of the count because each is removed together with its
            // picture below. The age is the modification time in nanoseconds, which
            // renderedPicture renews on each reuse, so the order is by last use and not by
            // creation.
            if (name.compare(0, 8, "picture-") == 0 && name.ends_with(".jpg") && !name.ends_with("-thumb.jpg") &&
                stat((privateFolder + "/" + name).c_str(), &st) == 0)
                rendered.emplace_back(std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, name);
        }
        closedir(dir);
    }
    if (rendered.size() <= kKept)
        return;
    std::sort(rendered.begin(), rendered.end());
    // The list is sorted oldest first, so the loop stops eight before its end: with 10 pictures it
    // removes numbers 0 and 1. The sum on the left side of the comparison avoids subtracting
    // unsigned sizes.
    for (size_t i = 0; i + kKept < rendered.size(); ++i) {
        const std::string base = privateFolder + "/" + rendered[i].second.substr(0, rendered[i].second.size() - 4);
        std::remove((base + ".jpg").c_str());
        std::remove((base + "-thumb.jpg").c_str());
    }
}

// The rendered picture (JPEG without metadata) and its 160-pixel-wide thumbnail for the current size and
// brightness, made once and kept in the private folder. Only the thumbnail is read back; the picture's path is
// given, or its bytes where it could not be kept.
bool renderedPicture(const std::string& folder, const Settings& s, double gain, std::string& picturePath,
                     std::string& picture, std::string& thumbnail) {
    // A moving scene's clouds in thousandths of the picture's width, each step of them a picture of its own.
    const double drift = s.sceneMotion ? std::round(CloudDrift(folder, s) * 1000) / 1000 : -1;
    // The file name is the cache key, so whatever changes the pixels has to appear in it: size,
    // quality, gain in stops and, for a moving scene, the drift. A gain of 2 at 6000x4000 and
    // quality 90 gives "picture-6000x4000-q90-ev+1.000". A new setting that alters the rendering
    // must be added here, or old pictures would be served for it.
    char brightness[48];
    if (drift >= 0)
        std::snprintf(brightness, sizeof brightness, "-ev%+.3f-drift%.3f", std::log2(gain), drift);
    else
        std::snprintf(brightness, sizeof brightness, "-ev%+.3f", std::log2(gain));
    const std::string privateFolder = folder + "/" + kPrivateFolder;
    const std::string base = privateFolder + "/picture-" + std::to_string(s.width) + "x" + std::to_string(s.height) +
                             "-q" + std::to_string(s.quality) + brightness;
    struct stat st;
    picture.clear();
    picturePath = base + ".jpg";
    // A hit needs both files: a non-empty regular picture and a readable thumbnail. If either is
    // missing, both are rendered again. On a hit `picture` stays empty and the path tells the
    // caller where the bytes are.
    if (stat(picturePath.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
        ReadWholeFile(base + "-thumb.jpg", thumbnail)) {
        utimensat(AT_FDCWD, picturePath.c_str(), nullptr, 0); // used now: kept by pruneRendered
        return true;
    }
    auto rgb = RenderScene(s.width, s.height, drift);
    expose(rgb, gain);
    // The lower limit of 1 is for very wide pictures: 160 * 16 / 12000 is 0 in integers, and a
    // thumbnail without rows could not be encoded.
    const int thumbWidth = 160, thumbHeight = std::max(1, 160 * s.height / s.width);
    if (!encodeJpeg(rgb, s.width, s.height, s.quality, picture) ||
        !encodeJpeg(shrink(rgb, s.width, s.height, thumbWidth, thumbHeight), thumbWidth, thumbHeight, 80, thumbnail))
        return false;
    mkdir(privateFolder.c_str(), 0755);
    // The caller gets either a path or the bytes, not both: when the picture was stored its bytes
    // are dropped, and otherwise the path is cleared. A thumbnail that could not be stored is no
    // failure, as the next call merely renders again. Pruning comes after the write, so that the
    // new picture is counted among the newest.
    const bool kept = WriteWholeFile(picturePath, picture);
    WriteWholeFile(base + "-thumb.jpg", thumbnail);
    if (kept) {
        picture.clear();
        pruneRendered(privateFolder);
    } else {
        picturePath.clear();
    }
    return true;
}

// Where the rendered picture's own segments start: after its SOI and its JFIF APP0.
size_t afterJfif(const std::string& head) {
    // Starts behind the two bytes of the SOI. A segment's big-endian length counts its own two
    // bytes but not the marker's, hence the extra 2: a JFIF block of length 16 moves `rest` from 2
    // to 20. With a cut-off head the result can lie beyond its end, so callers have to compare it
    // with the size.
    size_t rest = 2;
    while (rest + 4 <= head.size() && std::uint8_t(head[rest]) == 0xFF && std::uint8_t(head[rest + 1]) == 0xE0)
        rest += 2 + ((std::uint8_t(head[rest + 2]) << 8) | std::uint8_t(head[rest + 3]));
    return rest;
}

// Copies `count` bytes from `in` at `offset` to the end of `out`, in the kernel where the file systems allow.
bool copyRange(int in, off_t offset, int out, std::uint64_t count) {
    // Once the kernel copy has proved unusable the flag stays down, and the rest goes through the
    // buffer instead of trying the call again for each block.
    bool kernel = true;
    char buffer[1 << 16];
    while (count > 0) {
        if (kernel) {
            // The kernel advances `offset` itself, and `out` is written at its own file position.
            // The read and write path below can therefore take over in the middle of a copy
            // without repeating or skipping bytes.
            const ssize_t n = copy_file_range(in, &offset, out, nullptr, size_t(count), 0);
            if (n > 0) {
                count -= std::uint64_t(n);
                continue;
            }
            // Zero bytes means the source ended before `count` was reached. That is a failure,
            // since the file being built would be short.
            if (n == 0)
                return false;
            if (errno == EINTR)
                continue;
            // These errors say that this pair of files, or this kernel, cannot do the copy, so
            // plain reads and writes are tried. Others, such as a full disk, would hit those as
            // well and end the copy.
            if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
                return false;
            kernel = false;
        }
        const ssize_t n = pread(in, buffer, size_t(std::min<std::uint64_t>(count, sizeof buffer)), offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        // A write may take fewer bytes than offered, so the block is sent in pieces until it is
        // out. `offset` and `count` move on only after that.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(out, buffer + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return false;
            done += w;
        }
        offset += n;
        count -= std::uint64_t(n);
    }
    return true;
}

// The number of the camera's next picture, counted in its private folder; 0 when the count could not be kept
// (the next picture would repeat this one's number).
std::uint64_t nextShot(const std::string& folder) {
    const std::string path = folder + "/" + kPrivateFolder + "/shots";
    std::string text;
    // The file holds the last number given out: "41" makes this picture 42, and a missing file
    // starts at 1. The JPEG and the DNG made from it each draw a number of their own, so a press
    // that makes both uses two.
    const std::uint64_t shot = ReadWholeFile(path, text) ? std::strtoull(text.c_str(), nullptr, 10) + 1 : 1;
    mkdir((folder + "/" + kPrivateFolder).c_str(), 0755);
    return WriteWholeFile(path, std::to_string(shot) + "\n") ? shot : 0;
}

void setAscii(ExifData* data, ExifIfd ifd, ExifTag tag, const std::string& text) {
    ExifEntry* entry = exif_entry_new();
    entry->tag = tag;
    entry->format = EXIF_FORMAT_ASCII;
    // The length counts the closing zero byte, which calloc has already put there, as EXIF text
    // requires. The content takes its own reference to the entry, so the unref at the end gives up
    // this function's and leaves the entry alive.
    entry->components = text.size() + 1;
    entry->size = text.size() + 1;
    entry->data = static_cast<unsigned char*>(std::calloc(1, entry->size));
    std::memcpy(entry->data, text.c_str(), text.size());
    exif_content_add_entry(data->ifd[ifd], entry);
    exif_entry_unref(entry);
}

void setLong(ExifData* data, ExifIfd ifd, ExifTag tag, std::uint32_t value) {
    ExifEntry* entry = exif_entry_new();
    // The entry has to belong to a content before it is initialized, because libexif looks up the
    // byte order through that parent. Initializing also chooses the tag's format, so the value is
    // written as a SHORT or a LONG according to what came out.
    exif_content_add_entry(data->ifd[ifd], entry);
    exif_entry_initialize(entry, tag);
    if (entry->format == EXIF_FORMAT_SHORT)
        exif_set_short(entry->data, exif_data_get_byte_order(data), ExifShort(value));
    else
        exif_set_long(entry->data, exif_data_get_byte_order(data), value);
    exif_entry_unref(entry);
}

void setRational(ExifData* data, ExifIfd ifd, ExifTag tag, long numerator, long denominator) {
    ExifEntry* entry = exif_entry_new();
    // The exposure bias can be negative and is the one signed fraction written here. Both kinds
    // take 8 bytes, two 32-bit integers.
    const bool isSigned = tag == EXIF_TAG_EXPOSURE_BIAS_VALUE;
    entry->tag = tag;
    entry->format = isSigned ? EXIF_FORMAT_SRATIONAL : EXIF_FORMAT_RATIONAL;
    entry->components = 1;
    entry->size = 8;
    entry->data = static_cast<unsigned char*>(std::calloc(1, entry->size));
    const ExifByteOrder order = exif_data_get_byte_order(data);
    if (isSigned)
        exif_set_srational(entry->data, order, ExifSRational{ExifSLong(numerator), ExifSLong(denominator)});
    else
        exif_set_rational(entry->data, order, ExifRational{ExifLong(numerator), ExifLong(denominator)});
    exif_content_add_entry(data->ifd[ifd], entry);
    exif_entry_unref(entry);
}

// Sets format and size by hand where setLong leaves them to the library. MakeDngOfPicture takes
// the ISO value from the EXIF block only when it is a SHORT of at least 2 bytes, as written here.
void setShort(ExifData* data, ExifIfd ifd, ExifTag tag, std::uint16_t value) {
    ExifEntry* entry = exif_entry_new();
    entry->tag = tag;
    entry->format = EXIF_FORMAT_SHORT;
    entry->components = 1;
    entry->size = 2;
    entry->data = static_cast<unsigned char*>(std::calloc(1, entry->size));
    exif_set_short(entry->data, exif_data_get_byte_order(data), value);
    exif_content_add_entry(data->ifd[ifd], entry);
    exif_entry_unref(entry);
}

// A choice's place in its list, or -1.
int indexOf(const std::vector<std::string>& choices, const std::string& value) {
    const auto it = std::find(choices.begin(), choices.end(), value);
    return it == choices.end() ? -1 : int(it - choices.begin());
}

// A decimal text as a fraction of integers ("0.3" is 3/10, "1/125" is 1/125, "5.6" is 56/10).
std::pair<long, long> fractionOf(const std::string& text) {
    // A denominator of zero or one that is no number is raised to 1, so a written EXIF fraction is
    // never divided by zero.
    if (const auto slash = text.find('/'); slash != std::string::npos)
        return {std::atol(text.substr(0, slash).c_str()), std::max(1L, std::atol(text.substr(slash + 1).c_str()))};
    const auto dot = text.find('.');
    if (dot == std::string::npos)
        return {std::atol(text.c_str()), 1};
    // The denominator grows tenfold with each digit after the point, and the numerator is the text
    // without its point: "3.2" becomes "32" over 10, "0.3" becomes "03", read as 3, over 10.
    long denominator = 1;
    for (size_t i = dot + 1; i < text.size(); ++i)
        denominator *= 10;
    std::string digits = text;
    digits.erase(dot, 1);
    return {std::atol(digits.c_str()), denominator};
}

// The exposure's entries of the EXIF block.
void setExposure(ExifData* data, const Exposure& e, const ExposureValue& value) {
    // Bulb has no length of its own and is written as 30 seconds, the same time Evaluate reckons
    // with, so EXIF and the picture's brightness agree.
    const auto [tn, td] = e.shutter == "bulb" ? std::pair<long, long>{30, 1} : fractionOf(e.shutter);
    setRational(data, EXIF_IFD_EXIF, EXIF_TAG_EXPOSURE_TIME, tn, td);
    // Drops the leading "f/", so the aperture has to be one of the texts of ApertureChoices.
    const auto [fn, fd] = fractionOf(e.aperture.substr(2));
    setRational(data, EXIF_IFD_EXIF, EXIF_TAG_FNUMBER, fn, fd);
    setShort(data, EXIF_IFD_EXIF, EXIF_TAG_ISO_SPEED_RATINGS, std::uint16_t(value.iso));
    // The list runs from -5 to +5 stops in thirds with "0" at place 15, so the place less 15 is
    // the numerator over 3. "-1 2/3" is at place 10 and is written as -5/3.
    const int thirds = indexOf(CompensationChoices(), e.compensation) - 15;
    setRational(data, EXIF_IFD_EXIF, EXIF_TAG_EXPOSURE_BIAS_VALUE, thirds, 3);
    // EXIF's programs: 1 manual, 2 normal program, 3 aperture priority, 4 shutter priority.
    setShort(data, EXIF_IFD_EXIF, EXIF_TAG_EXPOSURE_PROGRAM, std::uint16_t(indexOf(ProgramChoices(), e.program) + 1));
}

} // namespace

static Settings ReadConfig(const std::string& folder);

// The environment variable takes precedence over the file's scene_ev, but only if the whole text
// is a finite number: "12.5" counts, "12.5x" is ignored. It sets the fixed light. While scene_day
// names one of the day's courses, the light comes from day_ev and night_ev and this value has no
// effect.
Settings ReadSettings(const std::string& folder) {
    Settings settings = ReadConfig(folder);
    const char* sceneEv = std::getenv("ZEMBRAK_SIMCAM_SCENE_EV");
    char* end = nullptr;
    if (sceneEv && *sceneEv) {
        const double value = std::strtod(sceneEv, &end);
        if (*end == '\0' && std::isfinite(value))
            settings.sceneEv = std::clamp(value, -10.0, 25.0);
    }
    return settings;
}

// Reads "key = value" lines. A missing file gives the defaults, lines without an equals sign and
// unknown keys are passed over, and of two lines with the same key the later one counts, except
// for faults, which add up. A value cannot contain "#", since the rest of a line from there on is
// dropped as a comment.
static Settings ReadConfig(const std::string& folder) {
    Settings settings;
    std::string text;
    if (!ReadWholeFile(folder + "/config", text))
        return settings;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (auto hash = line.find('#'); hash != std::string::npos)
            line.erase(hash);
        const auto equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = trim(line.substr(0, equals));
        const std::string value = trim(line.substr(equals + 1));
        // Numbers are forced into their range and not refused. As atoi gives 0 for a text that is
        // no number, "width = abc" becomes 16, the lowest width allowed, and not the default.
        if (key == "width")
            settings.width = std::clamp(std::atoi(value.c_str()), 16, 12000);
        else if (key == "height")
            settings.height = std::clamp(std::atoi(value.c_str()), 16, 12000);
        else if (key == "quality")
            settings.quality = std::clamp(std::atoi(value.c_str()), 1, 100);
        else if (key == "serial")
            settings.serial = value;
        else if (key == "raw") {
            // The keys raw and image_format set the same two fields, so the later line in the file
            // decides. The flag `raw` stands for a RAW file beside the JPEG: with "image_format =
            // raw" it stays false and only imageFormat tells of the RAW file.
            settings.raw = yes(value);
            settings.imageFormat = settings.raw ? "raw+jpeg" : "jpeg";
        } else if (key == "image_format" && (value == "jpeg" || value == "raw" || value == "raw+jpeg")) {
            settings.imageFormat = value;
            settings.raw = value == "raw+jpeg";
        } else if (key == "card")
            settings.card = yes(value);
        else if (key == "partial_reads")
            settings.partialReads = yes(value);
        else if (key == "capture_delay_ms")
            settings.captureDelayMs = std::clamp(std::atoi(value.c_str()), 0, 600000);
        else if (key == "download_pause_ms")
            settings.downloadPauseMs = std::clamp(std::atoi(value.c_str()), 0, 600000);
        else if (key == "record")
            settings.record = yes(value);
        else if (key == "clock")
            settings.clock = value;
        else if (key == "clock_offset")
            settings.clockOffset = std::atoll(value.c_str());
        else if (key == "clock_step_back")
            settings.clockStepBack = std::atoll(value.c_str());
        else if (key == "clock_step_after")
            settings.clockStepAfter = std::max(0LL, std::atoll(value.c_str()));
        else if (key == "busy_ms")
            settings.busyMs = std::clamp(std::atoi(value.c_str()), 0, 600000);
        else if (key == "battery")
            settings.battery = value == "none" ? -1 : std::clamp(std::atoi(value.c_str()), 0, 100);
        else if (key == "scene_ev")
            settings.sceneEv = std::clamp(std::atof(value.c_str()), -10.0, 25.0);
        else if (key == "scene_day")
            settings.sceneDay = value;
        else if (key == "day_ev")
            settings.dayEv = std::clamp(std::atof(value.c_str()), -10.0, 25.0);
        else if (key == "night_ev")
            settings.nightEv = std::clamp(std::atof(value.c_str()), -10.0, 25.0);
        else if (key == "day_minutes")
            settings.dayMinutes = std::max(0.0, std::atof(value.c_str()));
        else if (key == "sunset_minutes")
            settings.sunsetMinutes = std::max(0.0, std::atof(value.c_str()));
        else if (key == "sunrise_minutes")
            settings.sunriseMinutes = std::max(0.0, std::atof(value.c_str()));
        else if (key == "night_minutes")
            settings.nightMinutes = std::max(0.0, std::atof(value.c_str()));
        else if (key == "clouds")
            settings.clouds = yes(value);
        else if (key == "scene_motion")
            settings.sceneMotion = yes(value);
        else if (key == "live_view")
            settings.liveView = yes(value);
        else if (key == "live_view_width")
            settings.liveViewWidth = std::clamp(std::atoi(value.c_str()), 16, 4000);
        else if (key == "live_view_height")
            settings.liveViewHeight = std::clamp(std::atoi(value.c_str()), 16, 4000);
        else if (key == "live_view_fps")
            settings.liveViewFps = std::clamp(std::atof(value.c_str()), 0.1, 120.0);
        else if (key == "clock_rate")
            settings.clockRate = std::clamp(std::atof(value.c_str()), 0.001, 100000.0);
        else if (key == "faults") {
            std::string word;
            // The added comma closes the last word, which would otherwise be left over at the end
            // of the value. Runs of commas and blanks give empty words, which are skipped, so
            // "busy, no-event" yields two faults.
            for (char c : value + ",") {
                if (c == ',' || c == ' ' || c == '\t') {
                    if (!word.empty())
                        settings.faults.insert(word);
                    word.clear();
                } else {
                    word += c;
                }
            }
        }
    }
    return settings;
}

// Read in as few calls as the file's size allows: pictures are several megabytes.
bool ReadWholeFile(const std::string& path, std::string& out) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    out.clear();
    // The size is only a hint for the reservation. A file that reports 0 or grows while it is read
    // is still read to its end, because the loop stops at a read of zero bytes and not at this
    // size.
    if (fstat(fd, &st) == 0 && st.st_size > 0)
        out.reserve(size_t(st.st_size));
    bool ok = true;
    char buffer[1 << 16];
    for (;;) {
        // Straight into the string while it has room, through the buffer once the file has grown.
        const size_t room = out.capacity() - out.size();
        const size_t at = out.size();
        // The string is stretched over its whole capacity so that read can fill it directly, then
        // cut back to what arrived. On an error the count is taken as 0, which removes the
        // stretched part again before the loop repeats or ends.
        if (room > 0) {
            out.resize(out.capacity());
            const ssize_t n = read(fd, out.data() + at, room);
            out.resize(at + size_t(std::max<ssize_t>(n, 0)));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ok = n == 0;
                break;
            }
            continue;
        }
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        out.append(buffer, size_t(n));
    }
    close(fd);
    return ok;
}

// Not flushed to disk: the folder stands for the camera's own card, whose writes cost a real camera's host
// nothing, so that the host's work is what a take measures.
bool WriteWholeFile(const std::string& path, const std::string& data) {
    // The data goes into a file beside the target and is then renamed over it, so a reader finds
    // the old content or the new one, never half of it. The process id in the name keeps two
    // processes from writing into the same temporary file.
    const std::string temporary = path + ".tmp" + std::to_string(getpid());
    FILE* f = std::fopen(temporary.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    // The call stands before `&& ok` so that it is made after an earlier failure too. For fclose
    // below this matters most, as the file would otherwise stay open. A full disk may show up only
    // in these two calls.
    ok = std::fflush(f) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    if (ok && std::rename(temporary.c_str(), path.c_str()) == 0)
        return true;
    std::remove(temporary.c_str());
    return false;
}

// Gives the picture in two pieces: a new header, and the rendered JPEG's remainder either as bytes
// in `body` or as a path with offset and size. This way a cached picture of several megabytes can
// be sent or copied without being loaded. Success uses up a shot number, so two calls with equal
// arguments still give different files.
bool PictureFileParts(const std::string& folder, const Settings& settings, const std::string& model,
                      const std::string& dateTime, bool thumbnail, PictureParts& out) {
    std::string small;
    out = PictureParts{};
    const Exposure exposure = ReadExposure(folder, settings);
    // The exposure is judged against the light of this moment, so a copy of the settings carries
    // it. renderedPicture gets the unchanged settings, because the light reaches it already worked
    // into the gain.
    Settings lit = settings;
    lit.sceneEv = SceneEv(folder, settings);
    const ExposureValue value = Evaluate(exposure, lit);
    if (!renderedPicture(folder, settings, value.gain, out.renderedPath, out.body, small))
        return false;
    std::string head;
    if (!out.renderedPath.empty()) {
        const int fd = open(out.renderedPath.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0) {
            if (fd >= 0)
                close(fd);
            return false;
        }
        // The start of the file is enough to find the end of its JFIF block, so at most 64 KiB are
        // read here. The remainder's size comes from fstat, and is 0 if the file ends before that
        // offset.
        head.resize(size_t(std::min<off_t>(st.st_size, 1 << 16)));
        const ssize_t n = pread(fd, head.data(), head.size(), 0);
        close(fd);
        if (n < 0)
            return false;
        head.resize(size_t(n));
        out.from = afterJfif(head);
        out.size = std::uint64_t(st.st_size) > out.from ? std::uint64_t(st.st_size) - out.from : 0;
    } else {
        // The offset may lie beyond the end of a cut-off picture, and erase would be given a wrong
        // idea of what to remove, so it is limited to the size.
        const size_t rest = std::min(afterJfif(out.body), out.body.size());
        out.body.erase(0, rest);
    }
    ExifData* data = exif_data_new();
    if (!data)
        return false;
    exif_data_set_byte_order(data, EXIF_BYTE_ORDER_INTEL);
    exif_data_set_data_type(data, EXIF_DATA_TYPE_COMPRESSED);
    exif_data_set_option(data, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    setAscii(data, EXIF_IFD_0, EXIF_TAG_MAKE, "Zembrak");
    setAscii(data, EXIF_IFD_0, EXIF_TAG_MODEL, model);
    setAscii(data, EXIF_IFD_0, EXIF_TAG_DATE_TIME, dateTime);
    setAscii(data, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL, dateTime);
    setAscii(data, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_DIGITIZED, dateTime);
    // Each picture its own identity, as a camera's shutter count gives it: no two files of the camera are alike,
    // also when its clock repeats a date.
    const std::uint64_t shot = nextShot(folder);
    // Without a stored count the next picture would get the same id, so no picture is made at all.
    // The EXIF data has to be released on this way out as well.
    if (shot == 0) {
        exif_data_unref(data);
        return false;
    }
    // 32 hexadecimal digits, the length EXIF sets for this tag, and the closing zero byte. Shot 26
    // is written as thirty zeros followed by "1a".
    char uniqueId[33];
    std::snprintf(uniqueId, sizeof uniqueId, "%032llx", static_cast<unsigned long long>(shot));
    setAscii(data, EXIF_IFD_EXIF, EXIF_TAG_IMAGE_UNIQUE_ID, uniqueId);
    setLong(data, EXIF_IFD_EXIF, EXIF_TAG_PIXEL_X_DIMENSION, std::uint32_t(settings.width));
    setLong(data, EXIF_IFD_EXIF, EXIF_TAG_PIXEL_Y_DIMENSION, std::uint32_t(settings.height));
    setExposure(data, exposure, value);
    if (thumbnail) {
        // The buffer passes to the ExifData, which frees it along with itself, so it needs a
        // malloc of its own and cannot point into `small`. Compression 6 in IFD 1 is EXIF's mark
        // for a JPEG thumbnail.
        data->data = static_cast<unsigned char*>(std::malloc(small.size()));
        std::memcpy(data->data, small.data(), small.size());
        data->size = static_cast<unsigned int>(small.size());
        setLong(data, EXIF_IFD_1, EXIF_TAG_COMPRESSION, 6);
    }
    unsigned char* exif = nullptr;
    unsigned int exifSize = 0;
    exif_data_save_data(data, &exif, &exifSize);
    exif_data_unref(data);
    // A JPEG segment's length has 16 bits and counts its own two bytes, so the EXIF block with its
    // thumbnail can have at most 65533 bytes. A larger one is refused here, as its length would be
    // cut when written below.
    if (!exif || exifSize + 2 > 0xFFFF) {
        std::free(exif);
        return false;
    }
    // The file's SOI marker followed by the APP1 marker, then the length with its high byte first,
    // whatever byte order the EXIF block uses. A block of 5000 bytes has length 5002, written as
    // 0x13 0x8A.
    out.header.assign("\xFF\xD8\xFF\xE1", 4);
    const unsigned segment = exifSize + 2;
    out.header += char(segment >> 8);
    out.header += char(segment & 0xFF);
    out.header.append(reinterpret_cast<char*>(exif), exifSize);
    std::free(exif);
    return true;
}

// Joins the parts of PictureFileParts into one string. The result is valid only when true is
// returned: after a failed or short read `out` already holds the header and a partly filled
// remainder.
bool MakePictureFile(const std::string& folder, const Settings& settings, const std::string& model,
                     const std::string& dateTime, bool thumbnail, std::string& out) {
    PictureParts parts;
    if (!PictureFileParts(folder, settings, model, dateTime, thumbnail, parts))
        return false;
    out = std::move(parts.header);
    if (parts.renderedPath.empty()) {
        out += parts.body;
        return true;
    }
    const int fd = open(parts.renderedPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const size_t at = out.size();
    out.resize(at + size_t(parts.size));
    const ssize_t n = pread(fd, out.data() + at, size_t(parts.size), off_t(parts.from));
    close(fd);
    return n == ssize_t(parts.size);
}

// Writes header and remainder without holding a cached picture in memory, as copyRange moves it
// from file to file. Like WriteWholeFile it works on a temporary file, so the picture appears
// under its own name only when complete.
bool WritePictureFile(const std::string& path, const PictureParts& parts) {
    const std::string temporary = path + ".tmp" + std::to_string(getpid());
    const int out = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0)
        return false;
    auto writeAll = [out](const std::string& bytes) {
        for (size_t done = 0; done < bytes.size();) {
            const ssize_t w = write(out, bytes.data() + done, bytes.size() - done);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return false;
            done += size_t(w);
        }
        return true;
    };
    bool ok = writeAll(parts.header);
    if (ok && parts.renderedPath.empty()) {
        ok = writeAll(parts.body);
    } else if (ok) {
        const int in = open(parts.renderedPath.c_str(), O_RDONLY | O_CLOEXEC);
        ok = in >= 0 && copyRange(in, off_t(parts.from), out, parts.size);
        if (in >= 0)
            close(in);
    }
    ok = close(out) == 0 && ok;
    if (ok && std::rename(temporary.c_str(), path.c_str()) == 0)
        return true;
    // Removing the temporary file may set errno itself. The first reason, such as a full disk, is
    // put back so that the caller can still read it.
    const int saved = errno;
    std::remove(temporary.c_str());
    errno = saved;
    return false;
}

// No real RAW format: a line of 22 bytes and the JPEG twice, so a JPEG of 1000 bytes gives 2022.
// MakeDngOfPicture is the way to a file with readable picture data.
std::string MakeRawFile(const std::string& jpeg) {
    std::string raw = "ZEMBRAK-SIMULATED-RAW\n";
    raw += jpeg;
    raw += jpeg;
    return raw;
}

// Only the first MiB is given to libexif, enough because the EXIF segment stands near the front of
// a JPEG. `exif` is the block as the library writes it anew, which need not match the file's bytes
// one for one. A picture without a thumbnail leaves that string empty and still succeeds.
bool ExifOf(const std::string& bytes, std::string& exif, std::string& thumbnail) {
    ExifData* data = exif_data_new_from_data(reinterpret_cast<const unsigned char*>(bytes.data()),
                                             static_cast<unsigned int>(std::min<size_t>(bytes.size(), 1 << 20)));
    if (!data)
        return false;
    thumbnail.clear();
    if (data->data && data->size)
        thumbnail.assign(reinterpret_cast<char*>(data->data), data->size);
    unsigned char* raw = nullptr;
    unsigned int size = 0;
    exif_data_save_data(data, &raw, &size);
    exif_data_unref(data);
    if (!raw)
        return false;
    exif.assign(reinterpret_cast<char*>(raw), size);
    std::free(raw);
    return true;
}

namespace {

// The computer's time in seconds, with its fractions.
double HostSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return double(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// When the scene clock started, on the computer's clock; now, and kept, when it has not started yet.
double SceneClockStart(const std::string& folder) {
    const std::string path = folder + "/" + kPrivateFolder + "/scene-clock";
    std::string text;
    // The start lies in a file, so processes that use the same folder share one scene clock, and a
    // restart of the camera does not set it back. Removing the file starts the day anew at the
    // next call.
    if (ReadWholeFile(path, text) && !text.empty())
        return std::strtod(text.c_str(), nullptr);
    const double now = HostSeconds();
    mkdir((folder + "/" + kPrivateFolder).c_str(), 0755);
    char line[64];
    std::snprintf(line, sizeof line, "%.3f\n", now);
    WriteWholeFile(path, line);
    return now;
}

// The smoothstep curve: level at both ends and steepest in the middle, so light eases in and out
// of a change. 0.25 gives about 0.16 and 0.5 gives 0.5, and values outside 0 to 1 hold the nearer
// end.
double Smooth(double x) {
    x = std::clamp(x, 0.0, 1.0);
    return x * x * (3 - 2 * x);
}

// A number from 0 to 1 for `n`, the same on every run.
double Hash01(std::uint64_t n) {
    n += 0x9E3779B97F4A7C15ULL;
    n = (n ^ (n >> 30)) * 0xBF58476D1CE4E5B9ULL;
    n = (n ^ (n >> 27)) * 0x94D049BB133111EBULL;
    // Keeps the upper 53 bits, as many as a double holds exactly, and divides by 2^53. The result
    // can be 0 but never reaches 1.
    return double((n ^ (n >> 31)) >> 11) / double(1ULL << 53);
}

// How many stops a passing cloud takes off the light at `seconds` of the scene clock.
double CloudAt(double seconds) {
    // Time is cut into slots of 300 seconds with at most one cloud each. A slot draws four
    // numbers, from slot * 4 to slot * 4 + 3, for whether there is a cloud, its length, its start
    // and its depth, so the same second always has the same cloud.
    constexpr double kSlot = 300;
    if (seconds < 0)
        return 0;
    const auto slot = std::uint64_t(seconds / kSlot);
    if (Hash01(slot * 4) < 0.3) // seven slots in ten have a cloud
        return 0;
    const double length = 20 + 40 * Hash01(slot * 4 + 1);
    // The start is chosen so that the cloud of 20 to 60 seconds ends within its own slot. That is
    // why looking at the current slot alone is enough.
    const double start = double(slot) * kSlot + (kSlot - length) * Hash01(slot * 4 + 2);
    const double depth = 0.4 + 0.6 * Hash01(slot * 4 + 3);
    if (seconds < start || seconds > start + length)
        return 0;
    // The squared sine starts and ends at 0, so the light does not jump at a cloud's edges. Ten
    // seconds into a cloud of 40 seconds and depth 0.8 it is 0.5, which takes off 0.4 stops.
    const double s = std::sin(std::numbers::pi * (seconds - start) / length);
    return depth * s * s;
}

} // namespace

double DayLight(const Settings& s, double seconds) {
    const double minute = seconds / 60;
    const double span = s.dayEv - s.nightEv;
    double ev = s.sceneEv;
    if (s.sceneDay == "sunset") {
        // Full day until day_minutes, then an eased fall to night_ev, which holds from then on.
        // With day 14, night 4, 10 minutes of day and 20 of sunset, minute 20 is halfway and gives
        // 9. The tiny lower limit turns a sunset of 0 minutes into a sudden step instead of a
        // division by zero.
        ev = s.dayEv - span * Smooth((minute - s.dayMinutes) / std::max(s.sunsetMinutes, 1e-9));
    } else if (s.sceneDay == "sunrise") {
        ev = s.nightEv + span * Smooth((minute - s.nightMinutes) / std::max(s.sunriseMinutes, 1e-9));
    } else if (s.sceneDay == "sunset-sunrise") {
        // Day, sunset, night and sunrise follow one another once. After the sunrise the light
        // stays at day_ev and the course does not begin again.
        const double risesAt = s.dayMinutes + s.sunsetMinutes + s.nightMinutes;
        ev = minute < risesAt ? s.dayEv - span * Smooth((minute - s.dayMinutes) / std::max(s.sunsetMinutes, 1e-9))
                              : s.nightEv + span * Smooth((minute - risesAt) / std::max(s.sunriseMinutes, 1e-9));
    } else {
        // A word that is no known course gives the fixed light, and the passing clouds are not
        // applied to it.
        return s.sceneEv;
    }
    return s.clouds ? ev - CloudAt(seconds) : ev;
}

// Scene seconds since the start, sped up by clock_rate: at 60, one minute of the computer's time
// is an hour of the scene. The first call in a folder starts the clock.
double SceneClock(const std::string& folder, const Settings& s) {
    return (HostSeconds() - SceneClockStart(folder)) * s.clockRate;
}

double SceneEv(const std::string& folder, const Settings& s) {
    const bool day = !(s.sceneDay == "none" || s.sceneDay.empty());
    // A fixed light is returned as it was set, without rounding, and does not start the scene
    // clock.
    if (!day && !s.sceneMotion)
        return s.sceneEv;
    double ev = day ? DayLight(s, SceneClock(folder, s)) : s.sceneEv;
    if (s.sceneMotion)
        ev -= SunShade(CloudDrift(folder, s));
    // In fiftieths of a stop, so that the rendered pictures kept per brightness are used again.
    return std::round(ev * 50) / 50;
}

std::string CameraDateTime(const std::string& folder, const Settings& s) {
    std::time_t now = std::time(nullptr);
    // At another rate than 1 the camera's date runs with the scene clock from the same start, so
    // dates and light stay in step. At rate 60, two minutes after the start, the camera shows a
    // time two hours later.
    if (s.clock == "host" && s.clockRate != 1) {
        const double start = SceneClockStart(folder);
        now = std::time_t(start + SceneClock(folder, s));
    }
    if (s.clock != "host") {
        // A set date stands still: each picture gets the same one. A text that does not fit the
        // pattern completely is passed over and the computer's time is used. The -1 leaves it to
        // mktime to find out whether daylight saving time applies.
        std::tm fixed{};
        const char* end = strptime(s.clock.c_str(), "%Y:%m:%d %H:%M:%S", &fixed);
        if (end && *end == '\0') {
            fixed.tm_isdst = -1;
            now = std::mktime(&fixed);
        }
    }
    now += std::time_t(s.clockOffset);
    if (s.clockStepBack != 0) {
        const std::string path = folder + "/" + kPrivateFolder + "/clock-pictures";
        std::string text;
        // Counts the calls of this function, so it has to be called once per picture. With
        // clock_step_after = 3 the first three calls find 0, 1 and 2 and keep their time, and from
        // the fourth on the date is set back. Nothing is counted while no step is set.
        const long long taken = ReadWholeFile(path, text) ? std::atoll(text.c_str()) : 0;
        if (taken >= s.clockStepAfter)
            now -= std::time_t(s.clockStepBack);
        mkdir((folder + "/" + kPrivateFolder).c_str(), 0755);
        WriteWholeFile(path, std::to_string(taken + 1) + "\n");
    }
    std::tm tm{};
    localtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &tm);
    return text;
}

bool NextPictureName(const std::string& folder, std::string& subfolder, std::string& base) {
    const std::string dcim = folder + "/" + kDcimFolder;
    mkdir(dcim.c_str(), 0755);
    // The camera's own folders are "nnnZMBRK", nnn from 100 to 999; it writes into the newest.
    const std::string suffix = std::string(kFirstSubfolder).substr(3);
    // Starting at 100 makes the first folder the target on an empty card, and other folders under
    // DCIM are ignored.
    int newest = 100;
    if (DIR* dir = opendir(dcim.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() == 3 + suffix.size() && name.compare(3, std::string::npos, suffix) == 0 &&
                std::isdigit(static_cast<unsigned char>(name[0])) &&
                std::isdigit(static_cast<unsigned char>(name[1])) && std::isdigit(static_cast<unsigned char>(name[2])))
                newest = std::max(newest, std::atoi(name.substr(0, 3).c_str()));
        }
        closedir(dir);
    }
    const std::string counter = folder + "/" + kPrivateFolder + "/counter";
    std::string text;
    // The count lies outside the picture folders and goes on across them and across restarts, so
    // deleting pictures does not bring their numbers back at once. An unreadable count begins at
    // 0, and the check against existing files then finds a free number.
    int number = ReadWholeFile(counter, text) ? std::atoi(text.c_str()) : 0;
    for (int folderNumber = newest; folderNumber <= 999; ++folderNumber) {
        char sub[16];
        std::snprintf(sub, sizeof sub, "%03d%s", folderNumber, suffix.c_str());
        const std::string path = dcim + "/" + sub;
        mkdir(path.c_str(), 0755);
        // Never over a file that is already on the card; a folder without a free number is full.
        for (int tries = 0; tries < 9999; ++tries) {
            // Runs from 1 to 9999 and then back to 1: 41 gives 42, 9999 gives 1. The 9999 tries
            // therefore meet each number once before the next folder is taken.
            number = number % 9999 + 1;
            char name[16];
            std::snprintf(name, sizeof name, "IMG_%04d", number);
            struct stat st;
            // All three endings are checked because a RAW file and its JPEG share one base name,
            // so a number is free only if none of them has it. The file itself is not created
            // here: the caller adds the ending and writes it.
            if (stat((path + "/" + name + ".JPG").c_str(), &st) == 0 ||
                stat((path + "/" + name + ".DNG").c_str(), &st) == 0 ||
                stat((path + "/" + name + ".RAW").c_str(), &st) == 0)
                continue;
            mkdir((folder + "/" + kPrivateFolder).c_str(), 0755);
            WriteWholeFile(counter, std::to_string(number) + "\n");
            subfolder = sub;
            base = name;
            return true;
        }
    }
    return false;
}

// Reads the id back from the picture's own EXIF block, so this suits files that carry it there.
// For others RecordMadeFile takes the id directly, such as the one MakeDngOfPicture hands out. A
// picture without an id is not recorded and gives false.
bool RecordMadePicture(const std::string& folder, const std::string& cameraPath, const std::string& bytes) {
    std::string id;
    if (ExifData* data = exif_data_new_from_data(reinterpret_cast<const unsigned char*>(bytes.data()),
                                                 static_cast<unsigned int>(std::min<size_t>(bytes.size(), 1 << 20)))) {
        if (ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_EXIF], EXIF_TAG_IMAGE_UNIQUE_ID))
            id.assign(reinterpret_cast<const char*>(entry->data),
                      strnlen(reinterpret_cast<const char*>(entry->data), entry->size));
        exif_data_unref(data);
    }
    return RecordMadeFile(folder, cameraPath, bytes, id);
}

bool RecordMadeFile(const std::string& folder, const std::string& cameraPath, const std::string& bytes,
                    const std::string& id) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestSize = 0;
    if (id.empty() || !EVP_Digest(bytes.data(), bytes.size(), digest, &digestSize, EVP_sha256(), nullptr))
        return false;
    // One line per file: the id, the SHA-256 of its bytes as 64 hexadecimal digits, and the path.
    // The path comes last so that blanks in it do not disturb the first two fields.
    std::string line = id + " ";
    for (unsigned int i = 0; i < digestSize; ++i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", digest[i]);
        line += hex;
    }
    line += " " + cameraPath + "\n";
    const std::string privateFolder = folder + "/" + kPrivateFolder;
    mkdir(privateFolder.c_str(), 0755);
    // One write of a line this short, in append mode, is never interleaved with another's.
    const int fd = open((privateFolder + "/made").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // Unlike the pictures, this record is flushed to disk, so a line reported as written survives
    // a crash. A partial write counts as a failure, since sending the rest separately would give
    // up the single append.
    bool ok = write(fd, line.data(), line.size()) == ssize_t(line.size());
    ok = fdatasync(fd) == 0 && ok;
    return close(fd) == 0 && ok;
}

// Adds one to a count kept in the private folder. Failures are passed over in silence, so the
// number is a record on the side and does not affect the caller.
void CountFullRead(const std::string& folder) {
    const std::string privateFolder = folder + "/" + kPrivateFolder;
    const std::string path = privateFolder + "/full_reads";
    std::string text;
    const int count = ReadWholeFile(path, text) ? std::atoi(text.c_str()) : 0;
    mkdir(privateFolder.c_str(), 0755);
    if (FILE* f = std::fopen(path.c_str(), "w")) {
        std::fprintf(f, "%d\n", count + 1);
        std::fclose(f);
    }
}

// The order carries meaning: each place is a third of a stop shorter than the one before, counted
// from 30 seconds. "1" is at place 15, five stops down, and "1/125" at 36, twelve stops down. Bulb
// stands last, outside this scale, and Evaluate treats it separately. An inserted or missing entry
// would shift the brightness of all that follow.
const std::vector<std::string>& ShutterChoices() {
    static const std::vector<std::string> choices{
        "30",     "25",     "20",     "15",     "13",     "10",     "8",      "6",      "5",      "4",
        "3.2",    "2.5",    "2",      "1.6",    "1.3",    "1",      "0.8",    "0.6",    "0.5",    "0.4",
        "0.3",    "1/4",    "1/5",    "1/6",    "1/8",    "1/10",   "1/13",   "1/15",   "1/20",   "1/25",
        "1/30",   "1/40",   "1/50",   "1/60",   "1/80",   "1/100",  "1/125",  "1/160",  "1/200",  "1/250",
        "1/320",  "1/400",  "1/500",  "1/640",  "1/800",  "1/1000", "1/1250", "1/1600", "1/2000", "1/2500",
        "1/3200", "1/4000", "1/5000", "1/6400", "1/8000", "bulb"};
    return choices;
}

// Here too the place counts third stops, from f/1.4: "f/5.6" is at place 12, four stops less
// light. The texts must begin with "f/", which setExposure cuts off.
const std::vector<std::string>& ApertureChoices() {
    static const std::vector<std::string> choices{
        "f/1.4", "f/1.6", "f/1.8", "f/2", "f/2.2", "f/2.5", "f/2.8", "f/3.2", "f/3.5", "f/4",  "f/4.5", "f/5", "f/5.6",
        "f/6.3", "f/7.1", "f/8",   "f/9", "f/10",  "f/11",  "f/13",  "f/14",  "f/16",  "f/18", "f/20",  "f/22"};
    return choices;
}

// "Auto" takes the first place, so the place less 1 is the number of thirds above ISO 100 and Auto
// comes out as -1. ISO 400 is at place 7, giving 6 thirds or two stops, and 25600 gives 24, the
// upper limit in Evaluate.
const std::vector<std::string>& IsoChoices() {
    static const std::vector<std::string> choices{
        "Auto", "100",  "125",  "160",  "200",  "250",  "320",  "400",  "500",   "640",   "800",   "1000",  "1250",
        "1600", "2000", "2500", "3200", "4000", "5000", "6400", "8000", "10000", "12800", "16000", "20000", "25600"};
    return choices;
}

const std::vector<std::string>& CompensationChoices() {
    static const std::vector<std::string> choices = [] {
        std::vector<std::string> out;
        for (int thirds = -15; thirds <= 15; ++thirds) {
            // Splits the thirds into whole stops and a rest: -4 becomes "-1 1/3", 2 becomes "+2/3"
            // without a leading zero, and 3 becomes "+1". The place in the list is the number of
            // thirds plus 15, which setExposure and Evaluate rely on.
            const int whole = std::abs(thirds) / 3, part = std::abs(thirds) % 3;
            std::string text = thirds == 0 ? "0" : thirds < 0 ? "-" : "+";
            if (whole > 0 || part == 0)
                text += thirds == 0 ? "" : std::to_string(whole);
            if (part > 0)
                text += (whole > 0 ? " " : "") + std::to_string(part) + "/3";
            out.push_back(text);
        }
        return out;
    }();
    return choices;
}

// setExposure derives EXIF's program number from the place in this list, so the order must stay.
const std::vector<std::string>& ProgramChoices() {
    static const std::vector<std::string> choices{"M", "P", "A", "S"};
    return choices;
}

// RawAndJpeg and RawOnly recognize the kind of file by these texts, so a changed wording has to be
// changed there too.
const std::vector<std::string>& FormatChoices() {
    static const std::vector<std::string> choices{"Large Fine JPEG", "Large Normal JPEG", "Medium Fine JPEG",
                                                  "RAW + Large Fine JPEG", "RAW"};
    return choices;
}

const std::vector<std::string>& WhiteBalanceChoices() {
    static const std::vector<std::string> choices{"Auto",     "Daylight",    "Shade", "Cloudy",
                                                  "Tungsten", "Fluorescent", "Flash"};
    return choices;
}

const std::vector<std::string>& FocusModeChoices() {
    static const std::vector<std::string> choices{"Manual", "AF-S", "AF-C", "AF-A"};
    return choices;
}

// The format first follows the settings and is then replaced by the one in the exposure file, if
// there is one. So once WriteExposure has stored an exposure, a changed image_format in the
// settings no longer shows in the result.
Exposure ReadExposure(const std::string& folder, const Settings& settings) {
    Exposure e;
    if (settings.imageFormat == "raw+jpeg" || settings.raw)
        e.format = "RAW + Large Fine JPEG";
    else if (settings.imageFormat == "raw")
        e.format = "RAW";
    std::string text;
    if (!ReadWholeFile(folder + "/" + kPrivateFolder + "/exposure", text))
        return e;
    // A value that is not in its list leaves the field as it was. Evaluate and setExposure look
    // these texts up by place, so a damaged file cannot bring in one they would not find.
    const auto take = [](const std::vector<std::string>& choices, const std::string& value, std::string& into) {
        if (std::find(choices.begin(), choices.end(), value) != choices.end())
            into = value;
    };
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const auto equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = trim(line.substr(0, equals)), value = trim(line.substr(equals + 1));
        if (key == "shutter")
            take(ShutterChoices(), value, e.shutter);
        else if (key == "aperture")
            take(ApertureChoices(), value, e.aperture);
        else if (key == "iso")
            take(IsoChoices(), value, e.iso);
        else if (key == "compensation")
            take(CompensationChoices(), value, e.compensation);
        else if (key == "program")
            take(ProgramChoices(), value, e.program);
        else if (key == "format")
            take(FormatChoices(), value, e.format);
        else if (key == "white_balance")
            take(WhiteBalanceChoices(), value, e.whiteBalance);
        else if (key == "focus_mode")
            take(FocusModeChoices(), value, e.focusMode);
        else if (key == "contrast")
            e.contrast = std::clamp(std::atoi(value.c_str()), kContrastMin, kContrastMax);
        else if (key == "noise_reduction")
            e.noiseReduction = yes(value);
    }
    return e;
}

// The names written here are the ones ReadExposure looks for, and a new field has to be added to
// both. The file is replaced as a whole, so a caller that changes one value should start from what
// ReadExposure returned.
bool WriteExposure(const std::string& folder, const Exposure& e) {
    mkdir((folder + "/" + kPrivateFolder).c_str(), 0755);
    return WriteWholeFile(folder + "/" + kPrivateFolder + "/exposure",
                          "shutter = " + e.shutter + "\naperture = " + e.aperture + "\niso = " + e.iso +
                              "\ncompensation = " + e.compensation + "\nprogram = " + e.program +
                              "\nformat = " + e.format + "\nwhite_balance = " + e.whiteBalance +
                              "\nfocus_mode = " + e.focusMode + "\ncontrast = " + std::to_string(e.contrast) +
                              "\nnoise_reduction = " + (e.noiseReduction ? "yes" : "no") + "\n");
}

// The five characters "RAW +" tell the pair from the plain "RAW", so at most one of this function
// and RawOnly is true for an exposure.
bool RawAndJpeg(const Exposure& exposure) {
    return exposure.format.compare(0, 5, "RAW +") == 0;
}

bool RawOnly(const Exposure& exposure) {
    return exposure.format == "RAW";
}

ExposureValue Evaluate(const Exposure& e, const Settings& settings) {
    // In third stops: the shutter from 30 s (2^5), the aperture from f/1.4 (N^2 = 2), ISO from 100.
    const int shutter = e.shutter == "bulb" ? 0 : std::max(0, indexOf(ShutterChoices(), e.shutter));
    const int aperture = std::max(0, indexOf(ApertureChoices(), e.aperture));
    const bool autoMode = e.program != "M";
    const double compensation = autoMode ? (indexOf(CompensationChoices(), e.compensation) - 15) / 3.0 : 0;
    // The exposure value at ISO 100, log2(N^2 / t). For f/8 and 1/125 the places are 15 and 36,
    // which gives (1 + 5) + (12 - 5) = 13.
    const double lightEv = (1 + aperture / 3.0) + (shutter / 3.0 - 5); // log2(N^2) + log2(1/t)
    int iso = indexOf(IsoChoices(), e.iso) - 1;
    // Automatic ISO closes the gap between the settings and the scene. With 13 from above, no
    // compensation and a scene of 12, the result is 3 thirds, ISO 200. The limits are ISO 100 and
    // 25600, and a scene beyond them comes out too bright or too dark.
    if (iso < 0) // Auto
        iso = std::clamp(int(std::lround(3 * (lightEv - compensation - settings.sceneEv))), 0, 24);
    ExposureValue value;
    value.ev = lightEv - iso / 3.0 - compensation;
    // The nominal ISO the camera writes into EXIF ("125", not 126).
    value.iso = std::atoi(IsoChoices()[size_t(iso + 1)].c_str());
    // One stop of difference doubles or halves the light: a scene of 12 taken at an exposure value
    // of 13 gives 0.5. At 1 expose puts the mean at the usual 0.18.
    value.gain = std::pow(2.0, settings.sceneEv - value.ev);
    return value;
}

} // namespace simcam

namespace simcam {

namespace {

// Empty when the tag is missing or is no text. The length is bounded by the entry's size because a
// file's text may lack its closing zero byte.
std::string exifText(ExifData* data, ExifIfd ifd, ExifTag tag) {
    ExifEntry* entry = exif_content_get_entry(data->ifd[ifd], tag);
    if (!entry || !entry->data || entry->format != EXIF_FORMAT_ASCII)
        return {};
    return std::string(reinterpret_cast<const char*>(entry->data),
                       strnlen(reinterpret_cast<const char*>(entry->data), entry->size));
}

// Gives 0 when the tag is missing, has another format or has a zero denominator, so the caller
// cannot tell these cases apart from a stored 0.
double exifRational(ExifData* data, ExifTag tag) {
    ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_EXIF], tag);
    if (!entry || !entry->data || entry->format != EXIF_FORMAT_RATIONAL || entry->size < 8)
        return 0;
    const ExifRational r = exif_get_rational(entry->data, exif_data_get_byte_order(data));
    return r.denominator ? double(r.numerator) / r.denominator : 0;
}

} // namespace

// Works from the finished JPEG, so the DNG shows the same picture, compression traces included,
// with the same camera, date and exposure. Only the id differs. `imageId` is set on success alone,
// and is what RecordMadeFile needs for the DNG.
bool MakeDngOfPicture(const std::string& folder, const std::string& jpeg, std::string& out, std::string& imageId) {
    DngPicture picture;
    tjhandle tj = tjInitDecompress();
    if (!tj)
        return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(jpeg.data());
    int subsampling = 0, colorspace = 0;
    // The header is read first because the pixel buffer must have its full size, width * height *
    // 3, before the decoder writes into it.
    bool decoded =
        tjDecompressHeader3(tj, bytes, jpeg.size(), &picture.width, &picture.height, &subsampling, &colorspace) == 0;
    if (decoded) {
        picture.rgb.resize(size_t(picture.width) * size_t(picture.height) * 3);
        decoded = tjDecompress2(tj, bytes, jpeg.size(), picture.rgb.data(), picture.width, 0, picture.height, TJPF_RGB,
                                TJFLAG_ACCURATEDCT) == 0;
    }
    tjDestroy(tj);
    if (!decoded)
        return false;
    ExifData* data = exif_data_new_from_data(bytes, static_cast<unsigned int>(std::min<size_t>(jpeg.size(), 1 << 20)));
    if (!data)
        return false;
    picture.make = exifText(data, EXIF_IFD_0, EXIF_TAG_MAKE);
    picture.model = exifText(data, EXIF_IFD_0, EXIF_TAG_MODEL);
    picture.dateTimeOriginal = exifText(data, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL);
    picture.exposureSeconds = exifRational(data, EXIF_TAG_EXPOSURE_TIME);
    picture.fNumber = exifRational(data, EXIF_TAG_FNUMBER);
    if (ExifEntry* iso = exif_content_get_entry(data->ifd[EXIF_IFD_EXIF], EXIF_TAG_ISO_SPEED_RATINGS);
        iso && iso->data && iso->format == EXIF_FORMAT_SHORT && iso->size >= 2)
        picture.iso = exif_get_short(iso->data, exif_data_get_byte_order(data));
    exif_data_unref(data);
    // An id of its own: the made-pictures record tells every file of the camera apart by it.
    const std::uint64_t shot = nextShot(folder);
    if (shot == 0)
        return false;
    char uniqueId[33];
    std::snprintf(uniqueId, sizeof uniqueId, "%032llx", static_cast<unsigned long long>(shot));
    picture.imageUniqueId = uniqueId;
    std::string error;
    if (!MakeDngFile(picture, out, error))
        return false;
    imageId = uniqueId;
    return true;
}

} // namespace simcam
