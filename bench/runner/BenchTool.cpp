// The child of the runner benchmark. "small": a few lines on each stream, then exit. "flood N": N bytes to
// standard output and N to standard error, in interleaved 256 KiB pieces of a ready buffer.

#include "PlainSupport.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

using testsupport::WriteAllOrExit;

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "small";
    if (mode == "small") {
        static const char out[] = "[{\"icao\":3000000000,\"ifil\":\"Canon EOS 5D Mark II\",\"pict\":[]}]\n";
        static const char err[] = "Found 1 camera\n";
        WriteAllOrExit(1, out, sizeof out - 1);
        WriteAllOrExit(2, err, sizeof err - 1);
        return 0;
    }
    const size_t total = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 0;
    std::vector<char> piece(256 * 1024);
    for (size_t i = 0; i < piece.size(); ++i)
        piece[i] = char('a' + i % 26);
    for (size_t done = 0; done < total;) {
        const size_t n = std::min(piece.size(), total - done);
        WriteAllOrExit(1, piece.data(), n);
        WriteAllOrExit(2, piece.data(), n);
        done += n;
    }
    return 0;
}
