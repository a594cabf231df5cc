#pragma once
// What the fake tool and its tests agree on.

#include <cstddef>
#include <string>

namespace faketool {

// Byte k of what --flood writes to stream 1 (stdout) or 2 (stderr): varies along the stream so that a lost,
// doubled or swapped piece shows.
inline char FloodByte(size_t k, int stream) {
    return char((k % 251) * stream + k / 65536);
}

// `bytes` as the hex text that --out-hex and --err-hex take: two lower-case digits a byte.
inline std::string ToHex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

} // namespace faketool
