#include "ContentType.h"

#include <magic.h>

#include <memory>

namespace bucket_courier {

namespace {

struct MagicDeleter {
    void operator()(magic_set* cookie) const { magic_close(cookie); }
};

} // namespace

std::string GetContentTypeOfFile(const std::string& path) {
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
