#pragma once
// Names for table rows as ctest shows them: printable ASCII as it is, every other byte as \xNN.

#include <string>

inline std::string CaseName(const std::string& text) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (char ch : text) {
        unsigned char b = static_cast<unsigned char>(ch);
        if (b > 0x20 && b < 0x7f && b != '\\') {
            out += ch;
        } else {
            out += "\\x";
            out += hex[b >> 4];
            out += hex[b & 15];
        }
    }
    return out;
}
