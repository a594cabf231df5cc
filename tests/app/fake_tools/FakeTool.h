#pragma once
// What the fake tool and its tests agree on.

#include <cstddef>

namespace faketool {

// Byte k of what --flood writes to stream 1 (stdout) or 2 (stderr): varies along the stream so that a lost,
// doubled or swapped piece shows.
inline char FloodByte(size_t k, int stream) {
    return char((k % 251) * stream + k / 65536);
}

} // namespace faketool
