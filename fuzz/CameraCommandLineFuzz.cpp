// The camera tool's command line: the input split at NUL bytes into arguments after the program's name, parsed
// as the tool parses its own. Relative file names land in the scratch folder, which is the working folder.

#include "FuzzSupport.h"
#include "camera_tool/ParseCommandLine.h"

#include <unistd.h>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    return chdir(zembrak_fuzz::ScratchFolder().c_str());
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> arguments = zembrak_fuzz::SplitArguments(data, size);
    std::vector<const char*> argv{"shutter_agent"};
    for (const auto& argument : arguments)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    shutter_agent::_Command cmd{};
    if (shutter_agent::ParseCommandLine(cmd, int(argv.size() - 1), argv.data())) {
        shutter_agent::CommandDisplayName(cmd.ct);
        if (shutter_agent::HasDownloadCommand(cmd))
            shutter_agent::GetDownloadImageCmd(cmd);
    }
    return 0;
}
