// bucket_courier: puts one local file into an S3 bucket. See MyController for the run and its exit value.

#include "CurlHttpClient.h"
#include "MyController.h"
#include "RunLoop.h"

int main(int argc, char** argv) {
    bucket_courier::CurlHttpClient httpClient;
    zembrak::RunLoop runLoop;
    auto controller = bucket_courier::MyController::initWithArgc(argc, argv, httpClient, runLoop);
    if (!controller)
        return -1;
    runLoop.addTimer(0, [controller] { controller->doCommandLine(); });
    runLoop.run();
    return controller->retCode();
}
