#pragma once
// Path, file-name and number helpers shared by the three programs, and the picture scaler.
// Every helper that returns a bool returns true on success and writes its out-parameter only then;
// on failure the caller's variable keeps what it held. Texts are UTF-8 std::strings.

#include <optional>
#include <string>

namespace zembrak {

// A reference to a file-system object that exists: the resolved absolute path it had when it was made.
struct FSRef {
    std::string path;
};

// Makes `path` absolute (relative to the current directory) and standardises it: "." dropped, ".." resolved,
// duplicate and trailing "/" removed. The path need not exist.
bool GetAbsoultePath(std::string& outPath, const std::string& path);
// Whether both paths, made absolute, are the same text (case-sensitive, canonically equivalent forms equal).
bool ComparePaths(bool& outSame, const std::string& path1, const std::string& path2);
// True when something exists at `path` (symbolic links followed); `outIsDir` says whether it is a directory.
bool IsDirectory(const std::string& path, bool& outIsDir);
// Whether the name survives the file system's encoding (UTF-8) unchanged; a NUL or an empty name fails.
bool IsValidFileName(const std::string& name);
// Fills `outRef` when `path` is pure ASCII and an object exists there.
bool MakeFSRefFromNSString(FSRef& outRef, const std::string& path);
// The referenced object's path, or nothing.
std::optional<std::string> MakeNSStringFromFSRef(const FSRef& ref);
// Accepts non-negative plain decimals ("0.25", " 2,5 " gives 2.0), parsed in the C locale.
bool ValidateDouble(const std::string& text, double& outValue);
// The text lower-cased byte by byte with std::tolower: in the C and UTF-8 locales only A to Z change.
std::string Lower(std::string text);

// Writes a JPEG (quality 90, no metadata, no rotation) of the picture at `sourcePath` scaled by `factor` in both
// directions to `destinationPath`, atomically. The thumbnail's sides are the scaled sides rounded to the nearest
// pixel, at least 1. Reads JPEG (baseline or progressive, any chroma layout, grey, CMYK). False, with the
// destination untouched, on every failure; a source that cannot be read or decoded, and a thumbnail that cannot
// be allocated, are logged through MyLog, a failed write is not (the caller reports it).
//
// The largest picture accepted is kScaleImageMaxPixels (2^28, about 268 megapixels, well above any camera's
// sensor): a larger header is refused before anything is allocated or decoded, so a damaged header (JPEG allows
// 65535 x 65535) cannot exhaust memory.
inline constexpr double kScaleImageMaxPixels = 268435456;
bool ScaleImageToJpg(const std::string& sourcePath, const std::string& destinationPath, double factor);
// The same thumbnail as ScaleImageToJpg, into `out` instead of a file, for a caller that puts it into place
// itself (alongside other files, with one flush of their folder).
bool ScaleImageToJpgData(const std::string& sourcePath, double factor, std::string& out);
// The same thumbnail of a JPEG picture held in memory (a RAW file's embedded preview), logged as `name`.
bool ScaleJpegBytesToJpgData(const std::string& jpeg, const std::string& name, double factor, std::string& out);

} // namespace zembrak
