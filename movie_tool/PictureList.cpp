#include "PictureList.h"

#include "common/PictureHeader.h"
#include "common/RawPicture.h"

#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <fstream>
#include <iostream>
#include <map>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace movie_maker {

namespace {

bool endsWithNoCase(const std::string& name, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return name.size() > n && strcasecmp(name.c_str() + name.size() - n, suffix) == 0;
}

std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The stored size of a JPEG's bytes; false when its header cannot be read.
bool jpegSize(const std::string& jpeg, int& width, int& height) {
    tjhandle tj = tjInitDecompress();
    if (!tj)
        return false;
    int subsamp = 0, colorspace = 0;
    const bool ok = tjDecompressHeader3(tj, reinterpret_cast<const unsigned char*>(jpeg.data()),
                                        (unsigned long)jpeg.size(), &width, &height, &subsamp, &colorspace) == 0;
    tjDestroy(tj);
    return ok;
}

void readRawHeader(Picture& picture, RawDecode raw) {
    zembrak::RawPicture file;
    if (!file.open(picture.path))
        return;
    const zembrak::PictureHeader& header = file.header();
    picture.date = header.dateOriginal;
    picture.ev = zembrak::ExposureValueOf(header);
    if (raw == RawDecode::Full) {
        picture.width = header.width.value_or(0);
        picture.height = header.height.value_or(0);
        return;
    }
    // The frame is made of the preview: its size, which a camera may make smaller than the sensor's.
    std::string preview;
    int width = 0, height = 0;
    if (file.preview(preview) && jpegSize(preview, width, height) && width > 0 && height > 0) {
        picture.width = width;
        picture.height = height;
    }
}

void readHeader(Picture& picture, RawDecode raw) {
    if (zembrak::IsRawFileName(picture.path)) {
        readRawHeader(picture, raw);
        return;
    }
    const int fd = open(picture.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    auto reader = [fd](std::uint64_t offset, std::uint64_t size, std::string& out) {
        out.resize(size_t(size));
        size_t got = 0;
        while (got < out.size()) {
            const ssize_t r = pread(fd, out.data() + got, out.size() - got, off_t(offset + got));
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0)
                return false;
            if (r == 0)
                break;
            got += size_t(r);
        }
        out.resize(got);
        return true;
    };
    zembrak::PictureHeader header;
    if (zembrak::ReadPictureHeader(reader, header)) {
        picture.date = header.dateOriginal;
        picture.width = header.width.value_or(0);
        picture.height = header.height.value_or(0);
        picture.ev = zembrak::ExposureValueOf(header);
    }
    close(fd);
}

// A date as the EXIF block holds it, "YYYY:MM:DD HH:MM:SS", compares as text; anything else counts as none.
bool isDate(const std::string& d) {
    if (d.size() != 19)
        return false;
    for (size_t i = 0; i < d.size(); ++i) {
        const bool digit = d[i] >= '0' && d[i] <= '9';
        if ((i == 4 || i == 7 || i == 13 || i == 16) ? d[i] != ':' : i == 10 ? d[i] != ' ' : !digit)
            return false;
    }
    return d != "0000:00:00 00:00:00";
}

} // namespace

bool ListFolder(const std::string& folder, const std::string& pattern, std::vector<std::string>& out,
                std::string& error) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
        error = "Cannot read the folder " + folder + ": " + std::strerror(errno);
        return false;
    }
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.empty() || name[0] == '.')
            continue;
        const bool wanted = pattern.empty() ? endsWithNoCase(name, ".jpg") || endsWithNoCase(name, ".jpeg") ||
                                                  zembrak::IsRawFileName(name)
                                            : fnmatch(pattern.c_str(), name.c_str(), FNM_PERIOD) == 0;
        if (!wanted)
            continue;
        const std::string path = folder + (folder.back() == '/' ? "" : "/") + name;
        struct stat st {};
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            names.push_back(path);
    }
    closedir(dir);
    out = std::move(names);
    return true;
}

bool ReadListFile(const std::string& listFile, std::vector<std::string>& out, std::string& error) {
    std::ifstream file;
    std::istream* in = &std::cin;
    if (listFile != "-") {
        file.open(listFile);
        if (!file) {
            error = "Cannot read the list " + listFile + ": " + std::strerror(errno);
            return false;
        }
        in = &file;
    }
    std::vector<std::string> paths;
    std::string line;
    while (std::getline(*in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            paths.push_back(line);
    }
    if (in->bad()) {
        error = "Cannot read the list " + listFile;
        return false;
    }
    out = std::move(paths);
    return true;
}

void SortPictures(std::vector<Picture>& pictures) {
    std::stable_sort(pictures.begin(), pictures.end(), [](const Picture& a, const Picture& b) {
        const bool da = isDate(a.date), db = isDate(b.date);
        if (da != db)
            return da;
        if (da && a.date != b.date)
            return a.date < b.date;
        const std::string na = baseName(a.path), nb = baseName(b.path);
        if (na != nb)
            return na < nb;
        return a.path < b.path;
    });
}

std::vector<std::string> OnePicturePerPress(const std::vector<std::string>& paths, RawDecode raw) {
    // The press of a path: the path without its name's extension.
    const auto pressOf = [](const std::string& path) {
        const size_t slash = path.rfind('/');
        const size_t dot = path.rfind('.');
        const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
        return dot == std::string::npos || dot <= nameStart ? path : path.substr(0, dot);
    };
    const auto isJpeg = [](const std::string& path) {
        return endsWithNoCase(path, ".jpg") || endsWithNoCase(path, ".jpeg");
    };
    struct Kinds {
        bool raw = false;
        bool jpeg = false;
    };
    std::map<std::string, Kinds> presses;
    for (const std::string& path : paths) {
        Kinds& kinds = presses[pressOf(path)];
        kinds.raw = kinds.raw || zembrak::IsRawFileName(path);
        kinds.jpeg = kinds.jpeg || isJpeg(path);
    }
    std::vector<std::string> kept;
    for (const std::string& path : paths) {
        const Kinds& kinds = presses[pressOf(path)];
        const bool dropped =
            kinds.raw && kinds.jpeg && (raw == RawDecode::Full ? isJpeg(path) : zembrak::IsRawFileName(path));
        if (!dropped)
            kept.push_back(path);
    }
    return kept;
}

std::vector<Picture> ReadAndSortPictures(const std::vector<std::string>& paths, int threads, RawDecode raw) {
    std::vector<Picture> pictures(paths.size());
    for (size_t i = 0; i < paths.size(); ++i)
        pictures[i].path = paths[i];
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i; (i = next.fetch_add(1)) < pictures.size();)
            readHeader(pictures[i], raw);
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads && size_t(t) < pictures.size(); ++t)
        pool.emplace_back(work);
    work();
    for (auto& t : pool)
        t.join();
    SortPictures(pictures);
    return pictures;
}

} // namespace movie_maker
