#include "MyLog.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>
#include <sys/time.h>
#include <unistd.h>

namespace zembrak {

void MyLogV(const char* format, va_list args) {
    struct timeval now {};
    gettimeofday(&now, nullptr);
    struct tm local {};
    localtime_r(&now.tv_sec, &local);
    char stamp[64];
    size_t n = strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    snprintf(stamp + n, sizeof stamp - n, ".%03ld", static_cast<long>(now.tv_usec / 1000));

    va_list copy;
    va_copy(copy, args);
    int len = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string message(len > 0 ? static_cast<size_t>(len) : 0, '\0');
    if (len > 0)
        vsnprintf(message.data(), message.size() + 1, format, args);

    std::string line =
        std::string(stamp) + " " + program_invocation_short_name + "[" + std::to_string(getpid()) + "] " + message;
    if (line.empty() || line.back() != '\n')
        line += '\n';
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t w = write(STDERR_FILENO, p, left);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            break;
        p += w;
        left -= static_cast<size_t>(w);
    }
}

void MyLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    MyLogV(format, args);
    va_end(args);
}

} // namespace zembrak
