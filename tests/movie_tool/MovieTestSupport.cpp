#include "MovieTestSupport.h"

#include "TestSupport.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace movietest {

std::string JpegWithDate(const imagekit::Picture& picture, const std::string& date, int quality) {
    imagekit::EncodeOptions options;
    options.quality = quality;
    const std::string jpeg = imagekit::EncodeJpeg(picture, options);
    return date.empty() ? jpeg : imagekit::WithExifDate(jpeg, date);
}

imagekit::Picture FlatPicture(int width, int height, int level) {
    imagekit::Picture p;
    p.width = width;
    p.height = height;
    p.channels = 3;
    p.pixels.resize(size_t(width) * size_t(height) * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int v = std::clamp(level + ((x / 8 + y / 8) % 2 ? 3 : -3), 0, 255);
            for (int c = 0; c < 3; ++c)
                p.pixels[(size_t(y) * width + x) * 3 + c] = uint8_t(v);
        }
    return p;
}

MovieFacts Probe(const std::string& movie) {
    MovieFacts facts;
    testsupport::RunResult r = testsupport::RunProgram(
        "/usr/bin/ffprobe",
        {"-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
         "stream=codec_name,pix_fmt,width,height,r_frame_rate,nb_read_frames", "-of", "json", movie});
    if (r.exitCode != 0)
        return facts;
    const auto json = nlohmann::json::parse(r.out, nullptr, false);
    if (json.is_discarded() || !json.contains("streams") || json["streams"].empty())
        return facts;
    const auto& s = json["streams"][0];
    facts.ok = true;
    facts.codec = s.value("codec_name", "");
    facts.pixelFormat = s.value("pix_fmt", "");
    facts.width = s.value("width", 0);
    facts.height = s.value("height", 0);
    facts.frameRate = s.value("r_frame_rate", "");
    facts.frames = std::atoi(s.value("nb_read_frames", "0").c_str());
    return facts;
}

std::vector<double> FrameLumas(const std::string& movie) {
    const MovieFacts facts = Probe(movie);
    std::vector<double> lumas;
    if (!facts.ok || facts.width <= 0 || facts.height <= 0)
        return lumas;
    testsupport::RunResult r = testsupport::RunProgram(
        "/usr/bin/ffmpeg", {"-v", "error", "-i", movie, "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    const size_t frameSize = size_t(facts.width) * size_t(facts.height);
    if (r.exitCode != 0)
        return lumas;
    for (size_t at = 0; at + frameSize <= r.out.size(); at += frameSize) {
        double sum = 0;
        for (size_t i = 0; i < frameSize; ++i)
            sum += static_cast<unsigned char>(r.out[at + i]);
        lumas.push_back(sum / double(frameSize));
    }
    return lumas;
}

double MeanJump(const std::vector<double>& values) {
    if (values.size() < 2)
        return 0;
    double sum = 0;
    for (size_t i = 1; i < values.size(); ++i)
        sum += std::fabs(values[i] - values[i - 1]);
    return sum / double(values.size() - 1);
}

CancelledRun RunAndCancel(const std::vector<std::string>& args, int signal) {
    CancelledRun run;
    int outPipe[2], errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
        return run;
    fcntl(outPipe[1], F_SETPIPE_SZ, 4096);
    std::vector<std::string> argvStore{MOVIE_MAKER_PATH};
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    std::vector<char*> argv = testsupport::NullTerminated(argvStore);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, MOVIE_MAKER_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(outPipe[1]);
    close(errPipe[1]);
    if (rc != 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        return run;
    }

    // Read both streams; once a line says a frame is done, send the signal, then read on to the end. The
    // deadline only guards against a tool that hangs: it is far beyond any run here.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open = 2;
    bool signalled = false;
    char buffer[256]; // small reads, so that the signal follows the first progress line closely
    while (open > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        if (poll(fds, 2, int(left.count())) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = read(fds[i].fd, buffer, i == 0 && !signalled ? 1 : sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, size_t(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
        if (!signalled && run.out.find("\"event\":\"progress\"") != std::string::npos && run.out.back() == '\n') {
            run.sawProgress = true;
            kill(pid, signal);
            signalled = true;
        }
    }
    for (int i = 0; i < 2; ++i)
        if (fds[i].fd >= 0)
            close(fds[i].fd);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        run.termSignal = WTERMSIG(status);
    return run;
}

} // namespace movietest
