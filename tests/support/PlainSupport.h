#pragma once
// Header-only helpers that need neither the test support library nor GoogleTest: for the stand-in child programs
// and for the benchmarks, which are also built without the tests.

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>

namespace testsupport {

// Writes all of `data` to `fd`, again after an interrupted write; exits with status 3 when it cannot.
inline void WriteAllOrExit(int fd, const char* data, size_t size) {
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

// The NAME=value lines of an env file (such as the one the local S3 gateway writes), by name; lines without '='
// are passed over. Empty when the file cannot be read.
inline std::map<std::string, std::string> ReadEnvFile(const std::string& path) {
    std::map<std::string, std::string> values;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

} // namespace testsupport
