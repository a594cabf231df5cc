#pragma once
// The MIME type an uploaded file is stored with: what the system's file-type database says of it (the same
// database the `file` command reads), the type alone without parameters such as a character set.
// "application/octet-stream" when the database cannot be loaded or gives no answer. The type is judged from the
// file's first kContentTypeWindow bytes. A RAW picture (by its name's extension, common/RawPicture.h) goes as its
// format's registered type, "image/x-adobe-dng", "image/x-nikon-nef", ..., or the fallback type where the format has
// none: the database would call most of them TIFF.

#include <cstddef>
#include <string>

namespace bucket_courier {

inline constexpr const char* kFallbackContentType = "application/octet-stream";
inline constexpr std::size_t kContentTypeWindow = 1 << 20;

std::string GetContentTypeOfFile(const std::string& path);

} // namespace bucket_courier
