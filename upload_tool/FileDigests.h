#pragma once
// The size and digests of the file to send, from one read of it before the request is made: the MD5 that every
// PUT carries (Content-MD5) and that the answer's ETag is checked against, and, where the request is signed with
// Signature Version 4, the SHA-256 of the payload. With both, the SHA-256 runs on a second thread over the same
// slices as they are read, so that the read takes no longer than the MD5 alone.

#include <cstdint>
#include <string>

namespace bucket_courier {

struct FileDigests {
    std::uint64_t size = 0;
    std::string md5;    // lower-case hex
    std::string sha256; // lower-case hex; empty unless asked for
};

// Reads `fd` from its start to its end. False when it cannot be read to its end.
bool ReadFileDigests(int fd, bool withSha256, FileDigests& digests);

} // namespace bucket_courier
