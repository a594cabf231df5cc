// shutter_agent: lists cameras, takes, downloads and deletes pictures; one command per run.
// Results go to stdout as JSON, errors to stderr, and the exit code is 0 after a success, else 255; "--help" alone
// prints the usage and succeeds.

#include "CameraService.h"
#include "MyController.h"
#include "ParseCommandLine.h"
#include "common/FileUtils.h"
#include "common/RunLoop.h"

#include <csignal>
#include <cstdio>
#include <exception>

namespace {

int Run(int argc, char** argv) {
    if (shutter_agent::AsksForUsageOnly(argc, argv)) {
        shutter_agent::OutputUsage();
        return std::ferror(stdout) ? -1 : 0;
    }
    zembrak::RunLoop loop;
    auto service = shutter_agent::CameraService::Create(loop, shutter_agent::CameraServiceOptions::FromEnvironment());
    auto controller = shutter_agent::MyController::initWithArgc(argc, argv, *service, loop);
    if (!controller)
        return -1;
    loop.post([&controller] { controller->doCommandLine(); });
    loop.run();
    return controller->retCode();
}

} // namespace

int main(int argc, char** argv) {
    // A reader that went away must not end the tool by a signal: the write fails and the exit code says so.
    std::signal(SIGPIPE, SIG_IGN);
    // A file-size limit makes writes fail (and say so) instead of killing the tool.
    std::signal(SIGXFSZ, SIG_IGN);
    // SIGTERM (the app's time-out) and SIGINT remove the files this run has not finished before it ends.
    zembrak::InstallPendingFileCleanup();
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Unexpected error: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "Unexpected error\n");
    }
    return -1;
}
