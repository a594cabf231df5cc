#pragma once
// A test switch: with SHUTTER_AGENT_CRASH_AT set to the name of a step of a download, the tool ends itself with
// SIGKILL at that step, the way a tool killed from outside ends, so that tests can show what the app makes of a
// download that stopped there. The steps: after-picture-commit, after-thumbnail-commit, before-delete,
// after-delete. Unset, nothing happens; the variable is read only when set.

#include <csignal>
#include <cstdlib>
#include <cstring>

namespace shutter_agent {

inline void CrashPoint(const char* step) {
    const char* chosen = std::getenv("SHUTTER_AGENT_CRASH_AT");
    if (chosen != nullptr && std::strcmp(chosen, step) == 0)
        std::raise(SIGKILL);
}

} // namespace shutter_agent
