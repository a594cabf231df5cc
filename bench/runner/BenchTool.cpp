// The child of the runner benchmark. "small": a few lines on each stream, then exit. "flood N": N bytes to
// standard output and N to standard error, in interleaved 256 KiB pieces of a ready buffer.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

static void WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            std::exit(3);
        data += n;
        size -= size_t(n);
    }
}

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "small";
    if (mode == "small") {
        static const char out[] = "[{\"icao\":3000000000,\"ifil\":\"Canon EOS 5D Mark II\",\"pict\":[]}]\n";
        static const char err[] = "Found 1 camera\n";
        WriteAll(1, out, sizeof out - 1);
        WriteAll(2, err, sizeof err - 1);
        return 0;
    }
    const size_t total = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 0;
    std::vector<char> piece(256 * 1024);
    for (size_t i = 0; i < piece.size(); ++i)
        piece[i] = char('a' + i % 26);
    for (size_t done = 0; done < total;) {
        const size_t n = std::min(piece.size(), total - done);
        WriteAll(1, piece.data(), n);
        WriteAll(2, piece.data(), n);
        done += n;
    }
    return 0;
}
