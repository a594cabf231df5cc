// Path, file-name and number helpers. The picture scaler lives in ScaleImageToJpg.cpp.
#include "MyUtils.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <glib.h>

namespace zembrak {

namespace {

bool HasNul(const std::string& text) {
    return text.find('\0') != std::string::npos;
}

std::string CurrentDirectory() {
    std::vector<char> buffer(PATH_MAX);
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE)
            return {};
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

// Lexical standardisation of an absolute path: empty and "." components dropped, ".." removes the component
// before it (and stays at the root there). No symbolic link is resolved and nothing need exist.
std::string StandardisePath(const std::string& absolute) {
    std::vector<std::string> parts;
    size_t pos = 0;
    while (pos <= absolute.size()) {
        size_t slash = absolute.find('/', pos);
        if (slash == std::string::npos)
            slash = absolute.size();
        std::string part = absolute.substr(pos, slash - pos);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(std::move(part));
        }
        pos = slash + 1;
    }
    if (parts.empty())
        return "/";
    std::string out;
    for (const auto& part : parts)
        out += "/" + part;
    return out;
}

// Canonically equivalent texts have the same decomposed form. Bytes that are not UTF-8 (Linux file names may
// hold any byte but NUL and "/") are compared as they are.
bool SameText(const std::string& a, const std::string& b) {
    if (a == b)
        return true;
    std::unique_ptr<gchar, decltype(&g_free)> na(
        g_utf8_normalize(a.data(), static_cast<gssize>(a.size()), G_NORMALIZE_NFD), g_free);
    std::unique_ptr<gchar, decltype(&g_free)> nb(
        g_utf8_normalize(b.data(), static_cast<gssize>(b.size()), G_NORMALIZE_NFD), g_free);
    if (!na || !nb)
        return false;
    return strcmp(na.get(), nb.get()) == 0;
}

locale_t CLocale() {
    // Made once and kept for the life of the process; newlocale is thread-safe and so is strtod_l.
    static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

} // namespace

bool GetAbsoultePath(std::string& outPath, const std::string& path) {
    // An empty text names nothing, and a NUL cannot be part of a path.
    if (path.empty() || HasNul(path))
        return false;
    std::string absolute = path;
    if (path[0] != '/') {
        std::string cwd = CurrentDirectory();
        if (cwd.empty())
            return false;
        absolute = cwd + "/" + path;
    }
    std::string standard = StandardisePath(absolute);
    if (standard.empty())
        return false;
    outPath = std::move(standard);
    return true;
}

bool ComparePaths(bool& outSame, const std::string& path1, const std::string& path2) {
    std::string a;
    std::string b;
    if (!GetAbsoultePath(a, path1) || !GetAbsoultePath(b, path2))
        return false;
    outSame = SameText(a, b);
    return true;
}

bool IsDirectory(const std::string& path, bool& outIsDir) {
    if (path.empty() || HasNul(path))
        return false;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return false;
    outIsDir = S_ISDIR(st.st_mode);
    return true;
}

bool IsValidFileName(const std::string& name) {
    // The file system stores names as UTF-8 bytes: a name survives unchanged exactly when it is valid UTF-8
    // (no overlong forms, surrogates or code points past U+10FFFF) without a NUL.
    if (name.empty() || HasNul(name))
        return false;
    return g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr);
}

bool MakeFSRefFromNSString(FSRef& outRef, const std::string& path) {
    if (path.empty())
        return false;
    for (unsigned char c : path) {
        if (c == 0 || c >= 0x80)
            return false;
    }
    // realpath fails when nothing exists at the path (a dangling symbolic link included).
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
        return false;
    outRef.path = resolved;
    free(resolved);
    return true;
}

std::optional<std::string> MakeNSStringFromFSRef(const FSRef& ref) {
    // A reference outlives nothing: once the object has gone, it gives no path back.
    if (ref.path.empty() || HasNul(ref.path))
        return std::nullopt;
    struct stat st {};
    if (lstat(ref.path.c_str(), &st) != 0)
        return std::nullopt;
    return ref.path;
}

bool ValidateDouble(const std::string& text, double& outValue) {
    size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return false;
    size_t end = text.find_last_not_of(" \t") + 1;
    std::string trimmed = text.substr(begin, end - begin);
    for (char c : trimmed) {
        if (!((c >= '0' && c <= '9') || c == '.' || c == ','))
            return false;
    }
    locale_t c = CLocale();
    if (c == static_cast<locale_t>(nullptr))
        return false;
    // The conversion stops at the first character that cannot continue the number, so "2,5" gives 2 and
    // "1.2.3" gives 1.2; a text with no digit before that point converts nothing.
    char* stop = nullptr;
    errno = 0;
    double value = strtod_l(trimmed.c_str(), &stop, c);
    if (stop == trimmed.c_str())
        return false;
    // Digits beyond the range of a double would give infinity: no setting means that.
    if (!std::isfinite(value))
        return false;
    outValue = value;
    return true;
}

std::string Lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace zembrak
