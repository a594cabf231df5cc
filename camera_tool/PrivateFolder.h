#pragma once
// The folder that holds the camera tool's state when the user has no home or state folder of their own: it
// lies in the temporary folder, which every user of the machine can write, so another user could have put a
// folder or a symbolic link there first and would then read or steer the tool's handles and locks. It is used
// only when it is this user's own and no one else can reach into it.

#include <string>

namespace shutter_agent {

// Makes `path` with mode 0700 when nothing stands there (a folder that appears meanwhile is checked, never
// taken over), then checks what stands there without following a symbolic link: a folder, owned by this
// process's user, with mode 0700. False otherwise, with `why` saying what is wrong ("it is a symbolic link",
// "it belongs to user 65534", ...).
bool ClaimPrivateFolder(const std::string& path, std::string& why);

} // namespace shutter_agent
