#include "BackgroundPriority.h"

#include <algorithm>
#include <cerrno>
#include <sys/resource.h>

namespace zembrak {

void MakeThisThreadADecoder() {
    constexpr int kLowestPriorityNice = 19;
    thread_local bool lowered = false;
    if (lowered)
        return;
    lowered = true;
    // On Linux, PRIO_PROCESS with 0 is the calling thread alone.
    errno = 0;
    const int own = getpriority(PRIO_PROCESS, 0);
    if (errno != 0)
        return;
    setpriority(PRIO_PROCESS, 0, std::min(kLowestPriorityNice, own + kDecoderNiceIncrement));
}

} // namespace zembrak
