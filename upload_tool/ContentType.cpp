#include "ContentType.h"

#include "common/RawPicture.h"

#include <magic.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string_view>

namespace bucket_courier {

namespace {

// The registered types of RAW formats (the shared MIME-info database's names). The file-type database calls most
// of them TIFF, which is what they are built on, not what they are; a RAW format without a registered type goes as
// the fallback type.
struct RawType {
    std::string_view extension;
    const char* type;
};
constexpr RawType kRawTypes[] = {
    {"arw", "image/x-sony-arw"},   {"cr2", "image/x-canon-cr2"}, {"cr3", "image/x-canon-cr3"},
    {"crw", "image/x-canon-crw"},  {"dcr", "image/x-kodak-dcr"}, {"dng", "image/x-adobe-dng"},
    {"k25", "image/x-kodak-k25"},  {"kdc", "image/x-kodak-kdc"}, {"mrw", "image/x-minolta-mrw"},
    {"nef", "image/x-nikon-nef"},  {"nrw", "image/x-nikon-nrw"}, {"orf", "image/x-olympus-orf"},
    {"pef", "image/x-pentax-pef"}, {"raf", "image/x-fuji-raf"},  {"rw2", "image/x-panasonic-rw2"},
    {"sr2", "image/x-sony-sr2"},   {"srf", "image/x-sony-srf"},  {"x3f", "image/x-sigma-x3f"},
};

std::string RawContentType(const std::string& path) {
    std::string extension = path.substr(path.rfind('.') + 1);
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto known = std::find_if(std::begin(kRawTypes), std::end(kRawTypes),
                                    [&](const RawType& raw) { return raw.extension == extension; });
    return known != std::end(kRawTypes) ? known->type : kFallbackContentType;
}

struct MagicDeleter {
    void operator()(magic_set* cookie) const { magic_close(cookie); }
};

} // namespace

std::string GetContentTypeOfFile(const std::string& path) {
    if (zembrak::IsRawFileName(path))
        return RawContentType(path);
    // The type of what is sent: a symbolic link is followed to the file it names.
    std::unique_ptr<magic_set, MagicDeleter> cookie(magic_open(MAGIC_MIME_TYPE | MAGIC_SYMLINK | MAGIC_ERROR));
    if (!cookie || magic_load(cookie.get(), nullptr) != 0)
        return kFallbackContentType;
    // The database looks at the file's first MiB, as `file` did before it grew its window to 7 MiB: every
    // format it knows by its first bytes (pictures, text, whose character set it judges from the first 64 KiB
    // anyway) gets the same type, and the lookup takes some 12 MB less at its peak, which keeps the whole
    // upload's memory under 32 MB.
    std::size_t window = kContentTypeWindow;
    magic_setparam(cookie.get(), MAGIC_PARAM_BYTES_MAX, &window);
    const char* answer = magic_file(cookie.get(), path.c_str());
    if (!answer)
        return kFallbackContentType;
    std::string type = answer;
    type = type.substr(0, type.find_first_of(";\r\n"));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t'))
        type.pop_back();
    return type.empty() ? kFallbackContentType : type;
}

} // namespace bucket_courier
