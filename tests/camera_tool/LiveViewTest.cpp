// shutter_agent --live-view on the simulated camera, run as a child whose input and output the test holds: the
// frames decode, the stream ends cleanly when the input closes, on SIGTERM and at its time-out, and neither the
// card nor the picture table changes. The errors are one message and exit code 255.

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <turbojpeg.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using testsupport::ReadFile;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::WriteFile;

// A generous bound for a loaded machine: a guard against a hung tool, never a measure.
constexpr int kGuardMilliseconds = 60000;

struct Picture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    double meanLuma() const {
        double sum = 0;
        for (size_t i = 0; i + 2 < rgb.size(); i += 3)
            sum += 0.299 * rgb[i] + 0.587 * rgb[i + 1] + 0.114 * rgb[i + 2];
        return rgb.empty() ? 0 : sum / double(rgb.size() / 3);
    }
};

std::optional<Picture> Decode(const std::string& jpeg) {
    tjhandle handle = tjInitDecompress();
    Picture p;
    int subsampling = 0, colourspace = 0;
    auto* bytes = reinterpret_cast<const unsigned char*>(jpeg.data());
    bool ok = tjDecompressHeader3(handle, bytes, jpeg.size(), &p.width, &p.height, &subsampling, &colourspace) == 0;
    if (ok) {
        p.rgb.resize(size_t(p.width) * size_t(p.height) * 3);
        ok = tjDecompress2(handle, bytes, jpeg.size(), p.rgb.data(), p.width, 0, p.height, TJPF_RGB, 0) == 0;
    }
    tjDestroy(handle);
    return ok ? std::optional<Picture>(std::move(p)) : std::nullopt;
}

// shutter_agent as a child: its input a pipe the test closes when it likes, its output read frame by frame.
class LiveViewProcess {
public:
    LiveViewProcess(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
        int in[2], out[2], err[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        std::vector<std::string> argStore{SHUTTER_AGENT_PATH};
        argStore.insert(argStore.end(), args.begin(), args.end());
        std::vector<std::string> envStore;
        for (const auto& [k, v] : env)
            envStore.push_back(k + "=" + v);
        auto argv = testsupport::NullTerminated(argStore);
        auto envp = testsupport::NullTerminated(envStore);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        const int rc = posix_spawn(&mPid, SHUTTER_AGENT_PATH, &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        close(err[1]);
        mIn = in[1];
        mOut = out[0];
        mErr = err[0];
        if (rc != 0)
            throw std::runtime_error("cannot start shutter_agent");
    }
    ~LiveViewProcess() {
        if (mPid > 0) {
            kill(mPid, SIGKILL);
            waitpid(mPid, nullptr, 0);
        }
        for (int fd : {mIn, mOut, mErr})
            if (fd >= 0)
                close(fd);
    }
    LiveViewProcess(const LiveViewProcess&) = delete;
    LiveViewProcess& operator=(const LiveViewProcess&) = delete;

    // The next frame; none at the end of the stream, or when it ends inside a frame (`cut` then says so).
    std::optional<std::string> frame(bool* cut = nullptr) {
        std::string header;
        if (!read(header, 4)) {
            if (cut)
                *cut = !header.empty();
            return std::nullopt;
        }
        const auto b = [&](int i) { return std::uint32_t(static_cast<unsigned char>(header[size_t(i)])); };
        const std::uint32_t size = b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
        std::string data;
        if (!read(data, size)) {
            if (cut)
                *cut = true;
            return std::nullopt;
        }
        return data;
    }

    void closeInput() {
        close(mIn);
        mIn = -1;
    }
    void signal(int sig) { kill(mPid, sig); }

    // The frames left up to the end of the stream, then the exit; false when a frame was cut short.
    struct End {
        int frames = 0;
        bool whole = true;
        int exitCode = -1;
        std::string err;
    };
    End drainAndWait() {
        End end;
        bool cut = false;
        while (frame(&cut))
            ++end.frames;
        end.whole = !cut;
        std::string text;
        read(text, 1 << 20);
        end.err = text;
        int status = 0;
        if (waitpid(mPid, &status, 0) == mPid && WIFEXITED(status))
            end.exitCode = WEXITSTATUS(status);
        mPid = 0;
        return end;
    }

private:
    // Reads `size` bytes from the tool's output (or, once that has ended, all of stderr up to `size`).
    bool read(std::string& data, size_t size) {
        const int fd = mOutEnded ? mErr : mOut;
        while (data.size() < size) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, kGuardMilliseconds) <= 0)
                return false;
            char buffer[65536];
            const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, size - data.size()));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                mOutEnded = true;
                return false;
            }
            data.append(buffer, size_t(n));
        }
        return true;
    }

    pid_t mPid = 0;
    int mIn = -1, mOut = -1, mErr = -1;
    bool mOutEnded = false;
};

// Every file below `folder` with its contents, for a before-and-after comparison; lock files aside.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ec))
        if (entry.is_regular_file() && entry.path().extension() != ".lock")
            files[entry.path().string()] = ReadFile(entry.path().string());
    return files;
}

class LiveView : public testing::Test {
protected:
    TempDir mRoot{"camtool-live"};
    std::string mCam = mRoot / "cam";

    void SetUp() override {
        for (const char* name : {"cam", "home", "state", "tmp"})
            mkdir((mRoot / name).c_str(), 0755);
    }

    std::map<std::string, std::string> Environment() const {
        std::map<std::string, std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string kv = *e;
            if (const auto eq = kv.find('='); eq != std::string::npos)
                env[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        env["HOME"] = mRoot / "home";
        env["XDG_STATE_HOME"] = mRoot / "state";
        env["TMPDIR"] = mRoot / "tmp";
        env["SHUTTER_AGENT_SIMULATOR"] = mCam;
        env.erase("SHUTTER_AGENT_DEBUG");
        env.erase("SHUTTER_AGENT_NETWORK_CAMERAS");
        return env;
    }

    RunResult Run(const std::vector<std::string>& args) const {
        testsupport::RunOptions options;
        for (const auto& [k, v] : Environment())
            options.env[k] = v;
        options.timeoutSeconds = 60;
        return testsupport::RunProgram(SHUTTER_AGENT_PATH, args, options);
    }

    std::string CameraHandle() const {
        const RunResult r = Run({"--camera-list"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const auto list = nlohmann::json::parse(r.out);
        return list.empty() ? "1" : std::to_string(list[0]["icao"].get<std::uint32_t>());
    }

    std::unique_ptr<LiveViewProcess> Start(const std::string& camera, std::vector<std::string> more = {}) const {
        std::vector<std::string> args{"--live-view", camera};
        args.insert(args.end(), more.begin(), more.end());
        return std::make_unique<LiveViewProcess>(args, Environment());
    }
};

TEST_F(LiveView, FramesDecodeAndClosingTheInputEndsWithWholeFramesAndTheCardUntouched) {
    WriteFile(mCam + "/config", "scene_motion = yes\nclock_rate = 100\n");
    const std::string camera = CameraHandle();
    ASSERT_EQ(Run({"--take-picture", camera}).exitCode, 0); // a picture on the card, so its table has a row
    const auto cardBefore = Snapshot(mCam + "/DCIM");
    const auto stateBefore = Snapshot(mRoot / "state");

    auto live = Start(camera);
    std::vector<Picture> frames;
    for (int i = 0; i < 3; ++i) {
        auto jpeg = live->frame();
        ASSERT_TRUE(jpeg) << live->drainAndWait().err;
        auto picture = Decode(*jpeg);
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->width, 960);
        EXPECT_EQ(picture->height, 640);
        frames.push_back(std::move(*picture));
    }
    // The clouds drift with the scene clock (a hundred times as fast as the computer's here).
    EXPECT_NE(frames[0].rgb, frames[2].rgb);
    live->closeInput();
    const auto end = live->drainAndWait();
    EXPECT_EQ(end.exitCode, 0);
    EXPECT_EQ(end.err, "");
    EXPECT_TRUE(end.whole);

    EXPECT_EQ(Snapshot(mCam + "/DCIM"), cardBefore);
    EXPECT_EQ(Snapshot(mRoot / "state"), stateBefore);
    EXPECT_FALSE(testsupport::FileExists(mCam + "/.zembrak-simcam/full_reads"));
}

TEST_F(LiveView, FramesFollowTheCamerasExposure) {
    const std::string camera = CameraHandle();
    const auto meanLuma = [&] {
        auto live = Start(camera);
        auto jpeg = live->frame();
        live->closeInput();
        EXPECT_EQ(live->drainAndWait().exitCode, 0);
        auto picture = jpeg ? Decode(*jpeg) : std::nullopt;
        return picture ? picture->meanLuma() : -1;
    };
    ASSERT_EQ(Run({"--set-settings", camera, "shutter=1/500"}).exitCode, 0);
    const double darker = meanLuma();
    ASSERT_EQ(Run({"--set-settings", camera, "shutter=1/30"}).exitCode, 0);
    const double brighter = meanLuma();
    // Four stops apart: far more than the JPEG's rounding.
    EXPECT_GT(darker, 5);
    EXPECT_GT(brighter, darker * 1.8);
}

TEST_F(LiveView, SigtermEndsCleanlyAndLetsTheCameraGo) {
    const std::string camera = CameraHandle();
    auto live = Start(camera);
    ASSERT_TRUE(live->frame());
    live->signal(SIGTERM);
    const auto end = live->drainAndWait();
    EXPECT_EQ(end.exitCode, 0);
    EXPECT_EQ(end.err, "");
    // The camera is free again: a list does not wait for a hold on it.
    const RunResult list = Run({"--camera-list"});
    EXPECT_EQ(list.exitCode, 0) << list.err;
}

TEST_F(LiveView, EndsByItselfAtItsTimeOutWhileTheInputStaysOpen) {
    const std::string camera = CameraHandle();
    auto live = Start(camera, {"--live-view-timeout", "0.5"});
    const auto end = live->drainAndWait();
    EXPECT_EQ(end.exitCode, 0);
    EXPECT_EQ(end.err, "");
    EXPECT_TRUE(end.whole);
}

struct ErrorRow {
    const char* name;
    std::string config; // the camera's config once its handle is known
    std::string err;    // "{h}" stands for the camera's handle
};

void PrintTo(const ErrorRow& row, std::ostream* os) {
    *os << row.name;
}

class LiveViewError : public LiveView, public testing::WithParamInterface<ErrorRow> {};

TEST_P(LiveViewError, EndsWithItsOneMessage) {
    const std::string camera = CameraHandle();
    WriteFile(mCam + "/config", GetParam().config);
    auto live = Start(camera);
    const auto end = live->drainAndWait();
    std::string err = GetParam().err;
    err.replace(err.find("{h}"), 3, camera);
    EXPECT_EQ(end.exitCode, 255);
    EXPECT_EQ(end.frames, 0);
    EXPECT_EQ(end.err, err);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Errors, LiveViewError, testing::Values(
    ErrorRow{"CameraGone", "faults = camera-gone\n", "Error starting live view: camera {h} is not attached\n"},
    ErrorRow{"NoLiveView", "live_view = no\n", "Error starting live view: camera {h} has no live view\n"}
), [](const testing::TestParamInfo<ErrorRow>& info) { return std::string(info.param.name); });
// clang-format on

} // namespace
