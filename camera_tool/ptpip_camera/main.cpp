// ptpip_camera: the project's PTP/IP camera (PtpIpCamera.h), run by the tests and by hand.
//
//   ptpip_camera --folder DIR [--port N] [--address A] [--verbose] [--exit-with-parent]
//
// DIR is the camera's card and settings (the simulated camera's layout); the port defaults to PTP/IP's 15740,
// 0 takes a free one; the address defaults to 127.0.0.1. Once it listens it prints one line to stdout,
// "ptpip_camera listening on ADDRESS:PORT", and serves until SIGTERM or SIGINT, or, with --exit-with-parent
// (the tests), until the process that started it ends, however it ends.

#include "PtpIpCamera.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int gStopWrite = -1;

void onStop(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(gStopWrite, &byte, 1);
}

int usage() {
    std::fprintf(stderr,
                 "usage: ptpip_camera --folder DIR [--port N] [--address A] [--verbose] [--exit-with-parent]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    ptpipcam::Options options;
    bool exitWithParent = false;
    const pid_t parent = getppid();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--folder" && hasValue)
            options.folder = argv[++i];
        else if (arg == "--port" && hasValue)
            options.port = std::atoi(argv[++i]);
        else if (arg == "--address" && hasValue)
            options.address = argv[++i];
        else if (arg == "--verbose")
            options.verbose = true;
        else if (arg == "--exit-with-parent")
            exitWithParent = true;
        else
            return usage();
    }
    if (options.folder.empty() || options.port < 0 || options.port > 65535)
        return usage();
    mkdir(options.folder.c_str(), 0755);

    int stop[2];
    if (pipe2(stop, O_CLOEXEC) != 0)
        return 1;
    gStopWrite = stop[1];
    struct sigaction action {};
    action.sa_handler = onStop;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
    if (exitWithParent && (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent))
        return 1;

    ptpipcam::PtpIpCamera camera(options);
    std::string error;
    if (!camera.listen(error)) {
        std::fprintf(stderr, "ptpip_camera: %s\n", error.c_str());
        return 1;
    }
    std::printf("ptpip_camera listening on %s:%d\n", options.address.c_str(), camera.port());
    std::fflush(stdout);
    camera.serve(stop[0]);
    return 0;
}
