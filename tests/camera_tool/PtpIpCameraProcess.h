#pragma once
// The project's PTP/IP camera (ptpip_camera) as a child process of a test: started on a free port of loopback,
// waited for until it says it listens, and stopped with the test. stop() takes it away as a camera that is
// switched off (SIGKILL, no goodbye); start() brings it back on the same port.

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern "C" char** environ;

namespace testsupport {

class PtpIpCameraProcess {
public:
    PtpIpCameraProcess(std::string program, std::string folder)
        : mProgram(std::move(program)), mFolder(std::move(folder)) {
        start();
    }
    ~PtpIpCameraProcess() { end(SIGTERM); }
    PtpIpCameraProcess(const PtpIpCameraProcess&) = delete;
    PtpIpCameraProcess& operator=(const PtpIpCameraProcess&) = delete;

    // "127.0.0.1:PORT", as SHUTTER_AGENT_NETWORK_CAMERAS takes it.
    std::string address() const { return "127.0.0.1:" + std::to_string(mPort); }
    int port() const { return mPort; }
    bool running() const { return mPid > 0; }

    void stop() { end(SIGKILL); }

    // Starts the camera, on the port it had before if it ran already; returns once it listens.
    void start() {
        if (mPid > 0)
            return;
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        // --exit-with-parent: a test that dies leaves no camera behind holding ctest's output pipe.
        std::vector<std::string> args{
            mProgram, "--folder", mFolder, "--port", std::to_string(mPort), "--exit-with-parent"};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const int rc = posix_spawn(&mPid, mProgram.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (rc != 0) {
            close(out[0]);
            mPid = 0;
            throw std::runtime_error("cannot start " + mProgram);
        }
        // The one line "ptpip_camera listening on 127.0.0.1:PORT"; a generous bound for a loaded machine.
        std::string line;
        char c;
        while (line.find('\n') == std::string::npos) {
            pollfd p{out[0], POLLIN, 0};
            if (poll(&p, 1, 60000) <= 0 || read(out[0], &c, 1) != 1)
                break;
            line += c;
        }
        close(out[0]);
        const auto colon = line.rfind(':');
        if (line.find("listening on") == std::string::npos || colon == std::string::npos) {
            end(SIGKILL);
            throw std::runtime_error("ptpip_camera did not say it listens: " + line);
        }
        mPort = std::stoi(line.substr(colon + 1));
    }

private:
    void end(int signal) {
        if (mPid <= 0)
            return;
        kill(mPid, signal);
        int status = 0;
        while (waitpid(mPid, &status, 0) < 0 && errno == EINTR) {
        }
        mPid = 0;
    }

    std::string mProgram;
    std::string mFolder;
    int mPort = 0;
    pid_t mPid = 0;
};

} // namespace testsupport
