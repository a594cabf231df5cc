/*
 * Gives the real tools rig its compile-time tool paths, environment changes that are undone at
 * scope end, and a picture check that marks bad files in the returned names instead of dropping
 * them.
 */
#include "support/RealToolsRig.h"

#include <cstdlib>

namespace apptest {

QString BuiltCameraTool() {
    return QStringLiteral(SHUTTER_AGENT_PATH);
}

QString BuiltUploadTool() {
    return QStringLiteral(BUCKET_COURIER_PATH);
}

EnvironmentScope::~EnvironmentScope() {
    // Newest first, so a variable set twice, from A to B to C, goes back to B and then A.
    for (auto it = mSaved.rbegin(); it != mSaved.rend(); ++it) {
        if (it->second)
            setenv(it->first.c_str(), it->second->c_str(), 1);
        else
            unsetenv(it->first.c_str());
    }
}

void EnvironmentScope::save(const char* name) {
    const char* value = getenv(name);
    // Copied because setenv may invalidate getenv's pointer; nullopt keeps unset apart from empty.
    mSaved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
}

void EnvironmentScope::set(const char* name, const std::string& value) {
    save(name);
    setenv(name, value.c_str(), 1);
}

void EnvironmentScope::unset(const char* name) {
    save(name);
    unsetenv(name);
}

std::vector<std::string> PicturesIn(const std::string& folder) {
    std::vector<std::string> out;
    for (const std::string& name : testsupport::FolderEntries(folder)) {
        if (name.rfind("pic_", 0) != 0)
            continue;
        out.push_back(name);
        const std::string data = testsupport::ReadFile(folder + "/" + name);
        // The size test comes first, so an empty file is never indexed.
        const bool whole = data.size() > 4 && uint8_t(data[0]) == 0xFF && uint8_t(data[1]) == 0xD8 &&
                           uint8_t(data[data.size() - 2]) == 0xFF && uint8_t(data.back()) == 0xD9;
        // pic_12.jpg needs thum_12.jpg beside it.
        if (!whole || !testsupport::FileExists(folder + "/thum_" + name.substr(4)))
            out.back() += " (broken or without its thumbnail)";
    }
    return out;
}

} // namespace apptest
