// The upload tool's command line: the input split at NUL bytes into arguments after the program's name, parsed
// as the tool parses its own (the secret key then comes from the environment when the arguments give none).
// Relative file names land in the scratch folder, which is the working folder.

#include "FuzzSupport.h"
#include "upload_tool/ParseCommandLine.h"

#include <unistd.h>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    return chdir(zembrak_fuzz::ScratchFolder().c_str());
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> arguments = zembrak_fuzz::SplitArguments(data, size);
    std::vector<const char*> argv{"bucket_courier"};
    for (const auto& argument : arguments)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    bucket_courier::_Command cmd{};
    if (bucket_courier::ParseCommandLine(cmd, int(argv.size() - 1), argv.data()))
        bucket_courier::GetCommandName(cmd.ct);
    return 0;
}
