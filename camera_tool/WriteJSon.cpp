#include "WriteJSon.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace shutter_agent {

namespace {

// The length of the well-formed UTF-8 sequence at `p` (no overlong forms, no surrogates, nothing above
// U+10FFFF), or 0 when the bytes there are not one.
std::size_t Utf8SequenceLength(const unsigned char* p, const unsigned char* end) {
    const unsigned c = *p;
    std::size_t more;
    unsigned min;
    unsigned cp;
    if (c < 0x80)
        return 1;
    if ((c & 0xE0) == 0xC0) {
        more = 1, min = 0x80, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        more = 2, min = 0x800, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        more = 3, min = 0x10000, cp = c & 0x07;
    } else {
        return 0;
    }
    if (static_cast<std::size_t>(end - p) <= more)
        return 0;
    for (std::size_t k = 1; k <= more; ++k) {
        const unsigned cc = p[k];
        if ((cc & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (cc & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return more + 1;
}

class Writer {
public:
    Writer(std::string& out, bool humanReadable) : mOut(out), mHuman(humanReadable) {}

    bool value(const Dictionary& v, int level) {
        switch (v.type()) {
        case Dictionary::value_t::object:
        case Dictionary::value_t::array:
            return container(v, level);
        case Dictionary::value_t::string:
            return string(v.get_ref<const std::string&>());
        case Dictionary::value_t::boolean:
            mOut += v.get<bool>() ? "true" : "false";
            return true;
        case Dictionary::value_t::null:
            mOut += "null";
            return true;
        case Dictionary::value_t::number_integer:
            mOut += std::to_string(v.get<std::int64_t>());
            return true;
        case Dictionary::value_t::number_unsigned:
            mOut += std::to_string(v.get<std::uint64_t>());
            return true;
        case Dictionary::value_t::number_float:
            return number(v.get<double>());
        case Dictionary::value_t::binary:
        case Dictionary::value_t::discarded:
            return false;
        }
        return false;
    }

private:
    // `level` is the nesting level of this container: 0 for the top level.
    bool container(const Dictionary& v, int level) {
        if (level + 1 > kMaxJSonDepth)
            return false;
        const bool isObject = v.is_object();
        mOut += isObject ? '{' : '[';
        if (v.empty()) {
            mOut += isObject ? '}' : ']';
            return true;
        }
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first)
                mOut += ',';
            first = false;
            newLine(level + 1);
            if (isObject) {
                if (!string(it.key()))
                    return false;
                mOut += mHuman ? " : " : ":";
            }
            if (!value(*it, level + 1))
                return false;
        }
        newLine(level);
        mOut += isObject ? '}' : ']';
        return true;
    }

    void newLine(int level) {
        if (!mHuman)
            return;
        mOut += '\n';
        mOut.append(static_cast<std::size_t>(level) * 2, ' ');
    }

    bool number(double d) {
        if (!std::isfinite(d))
            return false;
        char buffer[32];
        auto result = std::to_chars(buffer, buffer + sizeof buffer, d);
        mOut.append(buffer, result.ptr);
        return true;
    }

    // Texts from a camera are bytes: a name that is not valid UTF-8 (a file written by another device, say)
    // shows each bad byte as U+FFFD, so that one odd name never keeps the whole list from being written.
    bool string(const std::string& s) {
        static const char kHex[] = "0123456789abcdef";
        const auto* p = reinterpret_cast<const unsigned char*>(s.data());
        const auto* end = p + s.size();
        mOut += '"';
        while (p < end) {
            const unsigned char c = *p;
            const std::size_t length = Utf8SequenceLength(p, end);
            if (length == 0) {
                mOut += "\xEF\xBF\xBD";
                ++p;
                continue;
            }
            if (length > 1) {
                mOut.append(reinterpret_cast<const char*>(p), length);
                p += length;
                continue;
            }
            ++p;
            switch (c) {
            case '"':
                mOut += "\\\"";
                break;
            case '\\':
                mOut += "\\\\";
                break;
            case '\b':
                mOut += "\\b";
                break;
            case '\f':
                mOut += "\\f";
                break;
            case '\n':
                mOut += "\\n";
                break;
            case '\r':
                mOut += "\\r";
                break;
            case '\t':
                mOut += "\\t";
                break;
            default:
                if (c < 0x20) {
                    mOut += "\\u00";
                    mOut += kHex[c >> 4];
                    mOut += kHex[c & 0xF];
                } else {
                    mOut += static_cast<char>(c);
                }
            }
        }
        mOut += '"';
        return true;
    }

    std::string& mOut;
    bool mHuman;
};

} // namespace

bool FormatJSon(std::string& outText, const Dictionary& object, bool humanReadable) {
    std::string text;
    Writer writer(text, humanReadable);
    if (!writer.value(object, 0))
        return false;
    outText = std::move(text);
    return true;
}

bool WriteJSon(const Dictionary& object, bool humanReadable) {
    std::string text;
    if (!FormatJSon(text, object, humanReadable))
        return false;
    // Anything the usage text left in stdio's buffer goes first, then the document in whole writes.
    if (fflush(stdout) != 0)
        return false;
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = write(STDOUT_FILENO, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace shutter_agent
