// shutter_agent: lists cameras, takes, downloads and deletes pictures; one command per run.
// Results go to stdout as JSON, errors to stderr, and the exit code is 0 after a success, else 255.

#include "CameraService.h"
#include "MyController.h"
#include "RunLoop.h"

#include <csignal>

int main(int argc, char** argv) {
    // A reader that went away must not end the tool by a signal: the write fails and the exit code says so.
    std::signal(SIGPIPE, SIG_IGN);

    zembrak::RunLoop loop;
    auto service = shutter_agent::CameraService::Create(loop, shutter_agent::CameraServiceOptions::FromEnvironment());
    auto controller = shutter_agent::MyController::initWithArgc(argc, argv, *service, loop);
    if (!controller)
        return -1;
    loop.post([&controller] { controller->doCommandLine(); });
    loop.run();
    return controller->retCode();
}
