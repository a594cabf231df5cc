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
