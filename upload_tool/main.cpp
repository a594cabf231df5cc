// bucket_courier: puts one local file into an S3 bucket. See MyController for the run and its exit value.

#include "CurlHttpClient.h"
#include "MyController.h"
#include "common/RunLoop.h"

#include <cstdio>
#include <exception>

namespace {

int Run(int argc, char** argv) {
    bucket_courier::CurlHttpClient httpClient;
    zembrak::RunLoop runLoop;
    auto controller = bucket_courier::MyController::initWithArgc(argc, argv, httpClient, runLoop);
    if (!controller)
        return -1;
    runLoop.addTimer(0, [controller] { controller->doCommandLine(); });
    runLoop.run();
    return controller->retCode();
}

} // namespace

// Anything unexpected ends in one line on stderr and exit 255, never in an abort.
int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Unexpected error: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "Unexpected error\n");
    }
    return -1;
}
