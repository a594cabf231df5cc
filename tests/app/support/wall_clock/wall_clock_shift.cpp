/* A wall clock a test can step without touching the machine's: preloaded (LD_PRELOAD), it adds to every reading
 * of the real-time clock (clock_gettime of CLOCK_REALTIME and its variants, gettimeofday, time) the number of
 * seconds written in the file that ZEMBRAK_WALL_CLOCK_SHIFT_FILE names, read again at each reading. The
 * monotonic clocks pass through untouched, as the kernel's do when the wall clock is set. */
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

extern "C" {

static long long shift_seconds(void) {
    const char* path = getenv("ZEMBRAK_WALL_CLOCK_SHIFT_FILE");
    if (!path)
        return 0;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[32];
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0)
        return 0;
    text[n] = '\0';
    return strtoll(text, nullptr, 10);
}

static int is_wall(clockid_t id) {
    return id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE || id == CLOCK_TAI;
}

int clock_gettime(clockid_t id, struct timespec* ts) noexcept {
    static int (*real)(clockid_t, struct timespec*);
    if (!real)
        real = reinterpret_cast<int (*)(clockid_t, struct timespec*)>(dlsym(RTLD_NEXT, "clock_gettime"));
    int rc = real(id, ts);
    if (rc == 0 && is_wall(id))
        ts->tv_sec += time_t(shift_seconds());
    return rc;
}

int gettimeofday(struct timeval* tv, void* tz) noexcept {
    struct timespec ts;
    int rc = clock_gettime(CLOCK_REALTIME, &ts);
    if (rc == 0) {
        tv->tv_sec = ts.tv_sec;
        tv->tv_usec = ts.tv_nsec / 1000;
    }
    (void)tz;
    return rc;
}

time_t time(time_t* out) noexcept {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    if (out)
        *out = ts.tv_sec;
    return ts.tv_sec;
}

} // extern "C"
