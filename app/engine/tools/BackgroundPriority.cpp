#include "tools/BackgroundPriority.h"

#include <algorithm>
#include <cerrno>
#include <sys/resource.h>

namespace zembrak {

namespace {

constexpr int kLowestPriorityNice = 19;

// The calling thread's nice value, or 0 when it cannot be read (then the increment is counted from 0).
int OwnNice() {
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, 0);
    return errno == 0 ? nice : 0;
}

} // namespace

void LowerChildPriority(int pid, int increment) {
    if (pid <= 0)
        return;
    setpriority(PRIO_PROCESS, id_t(pid), std::min(kLowestPriorityNice, OwnNice() + increment));
}

void MakeThisThreadADecoder() {
    thread_local bool lowered = false;
    if (lowered)
        return;
    lowered = true;
    // On Linux, 0 is the calling thread alone.
    setpriority(PRIO_PROCESS, 0, std::min(kLowestPriorityNice, OwnNice() + kDecoderNiceIncrement));
}

} // namespace zembrak
