// `zembrak --headless` as a user runs it on a machine without a display: the built app and camera tool, the
// simulated camera, a settings file written by hand, no DISPLAY. Black-box: the program's standard error and
// exit status, and the files it leaves.

#include "FakeHttpServer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using testsupport::FileExists;
using testsupport::FolderEntries;
using testsupport::RunOptions;
using testsupport::RunProgram;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

const std::string kZembrak = ZEMBRAK_PATH;

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

// A home of its own: the settings file of a rig set up by hand, the simulated camera, the save folder.
class HeadlessHome {
public:
    HeadlessHome() {
        mkdir((dir / "cam").c_str(), 0700);
        mkdir((dir / "save").c_str(), 0700);
        mkdir((dir / "config").c_str(), 0700);
        mkdir((dir / "config/Zembrak").c_str(), 0700);
        WriteFile(dir / "cam/config", "width = 300\nheight = 200\n");
    }
    // The rig's settings file, written by hand; `more` adds keys or replaces the rig's own (keys and values as
    // the INI file spells them).
    void writeSettings(const std::string& cameraName, const std::string& saveDir,
                       const std::map<std::string, std::string>& more = {}) {
        std::map<std::string, std::string> values{{"camera%20name", cameraName},
                                                  {"save%20directory", saveDir},
                                                  {"picture%20interval", "1"},
                                                  {"imagenamepat", "%i_%d.%e"},
                                                  {"thumnamepat", "small_%d.%e"}};
        for (const auto& [key, value] : more)
            values[key] = value;
        std::string text = "[General]\n";
        for (const auto& [key, value] : values)
            text += key + "=" + value + "\n";
        WriteFile(settingsFile(), text);
    }
    std::string settingsFile() const { return dir / "config/Zembrak/Zembrak.ini"; }
    // Adds the [schedule] group with `lines` (as the INI file spells them) to the settings file.
    void writeSchedule(const std::string& lines) {
        WriteFile(settingsFile(), testsupport::ReadFile(settingsFile()) + "\n[schedule]\n" + lines);
    }
    std::map<std::string, std::string> env() const {
        return {{"HOME", dir.path()},
                {"XDG_CONFIG_HOME", dir / "config"},
                {"XDG_STATE_HOME", dir / "state"},
                // The status file (`zembrak status`) goes here, not into the machine's /run/zembrak.
                {"XDG_RUNTIME_DIR", dir / "runtime"},
                {"RUNTIME_DIRECTORY", testsupport::kUnset},
                {"SHUTTER_AGENT_SIMULATOR", dir / "cam"},
                {"DISPLAY", testsupport::kUnset},
                {"WAYLAND_DISPLAY", testsupport::kUnset},
                {"QT_QPA_PLATFORM", testsupport::kUnset},
                {"DBUS_SESSION_BUS_ADDRESS", testsupport::kUnset}};
    }

    TempDir dir{"zembrak-headless"};
};

// The headless app as a child whose standard error the test reads as it comes.
class HeadlessChild {
public:
    explicit HeadlessChild(const std::map<std::string, std::string>& env, const std::string& program = kZembrak) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        mPid = fork();
        if (mPid == 0) {
            for (const auto& [name, value] : env) {
                if (value == testsupport::kUnset)
                    unsetenv(name.c_str());
                else
                    setenv(name.c_str(), value.c_str(), 1);
            }
            dup2(fds[1], STDERR_FILENO);
            execl(program.c_str(), program.c_str(), "--headless", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        mErr = fds[0];
    }
    ~HeadlessChild() {
        if (mPid > 0 && !mReaped) {
            kill(mPid, SIGKILL);
            waitpid(mPid, nullptr, 0);
        }
        if (mErr >= 0)
            close(mErr);
    }

    // Reads standard error until `done` holds for what came so far, or the stream ends, or `seconds` pass.
    template <typename Pred> bool readUntil(Pred done, double seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done(mText)) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || mEnded)
                return done(mText);
            pollfd p{mErr, POLLIN, 0};
            const int ready = poll(&p, 1, int(left.count()));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = read(mErr, buffer, sizeof buffer);
            if (n > 0)
                mText.append(buffer, size_t(n));
            else if (n == 0)
                mEnded = true;
        }
        return true;
    }
    // Reads to the end and waits for the child; its exit status, or -1 when it did not exit normally.
    int finish(double seconds) {
        readUntil([](const std::string&) { return false; }, seconds);
        int status = 0;
        if (waitpid(mPid, &status, 0) != mPid)
            return -1;
        mReaped = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void signal(int sig) { kill(mPid, sig); }
    pid_t pid() const { return mPid; }
    const std::string& text() const { return mText; }

private:
    pid_t mPid = -1;
    int mErr = -1;
    bool mEnded = false;
    bool mReaped = false;
    std::string mText;
};

// A service manager's end of systemd's notify protocol: a datagram socket the app finds in $NOTIFY_SOCKET.
class NotifyListener {
public:
    NotifyListener() {
        mFd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        snprintf(address.sun_path, sizeof address.sun_path, "%s", path().c_str());
        bind(mFd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    ~NotifyListener() { close(mFd); }
    std::string path() const { return mDir / "notify"; }

    // The next datagram, or nothing when none comes within `seconds`.
    std::optional<std::string> next(double seconds) {
        pollfd p{mFd, POLLIN, 0};
        if (poll(&p, 1, int(seconds * 1000)) <= 0)
            return std::nullopt;
        char buffer[4096];
        const ssize_t n = recv(mFd, buffer, sizeof buffer, 0);
        if (n < 0)
            return std::nullopt;
        received.emplace_back(buffer, size_t(n));
        return received.back();
    }
    // Whether a datagram equal to (or, with `prefix`, starting with) `wanted` came as the `from`th or later,
    // reading on for at most `seconds` until one does.
    bool waitFor(const std::string& wanted, double seconds, bool prefix = false, size_t from = 0) {
        const auto matches = [&](const std::string& m) { return prefix ? m.rfind(wanted, 0) == 0 : m == wanted; };
        if (std::any_of(received.begin() + std::ptrdiff_t(std::min(from, received.size())), received.end(), matches))
            return true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            const double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
            const std::optional<std::string> message = next(left);
            if (message && matches(*message))
                return true;
        }
        return false;
    }
    void drain() {
        while (next(0)) {
        }
    }
    std::string all() const {
        std::string text;
        for (const std::string& message : received)
            text += message + "\n";
        return text;
    }

    std::vector<std::string> received;

private:
    TempDir mDir{"zembrak-notify"};
    int mFd = -1;
};

// The state letter of /proc/PID/stat: 'T' once a stop signal has taken effect.
char ProcessState(pid_t pid) {
    const std::string stat = testsupport::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

} // namespace

// Under a service manager (Type=notify): READY=1 once capture has started, the dashboard's summary as STATUS=,
// WATCHDOG=1 from the main loop, which stop when the process is stopped and come back when it goes on (so a
// hung rig is restarted by the manager's watchdog), and STOPPING=1 at SIGTERM.
TEST(HeadlessTest, TellsTheServiceManagerReadyStatusWatchdogAndStopping) {
    HeadlessHome home;
    home.writeSettings("Zembrak Simulated Camera", home.dir / "save");
    NotifyListener manager;
    std::map<std::string, std::string> env = home.env();
    env["NOTIFY_SOCKET"] = manager.path();
    const int periodMs = 400;
    env["WATCHDOG_USEC"] = std::to_string(periodMs * 1000);
    env["WATCHDOG_PID"] = testsupport::kUnset;
    HeadlessChild child(env);
    ASSERT_TRUE(manager.waitFor("READY=1", 120)) << manager.all() << child.text();
    ASSERT_TRUE(manager.waitFor("STATUS=", 120, true)) << manager.all();
    ASSERT_TRUE(manager.waitFor("WATCHDOG=1", 60)) << manager.all();
    ASSERT_TRUE(child.readUntil([](const std::string& t) { return t.find(" Saved ") != std::string::npos; }, 120))
        << child.text();
    ASSERT_TRUE(manager.waitFor("STATUS=Waiting for timer... - 1 picture", 120, true)) << manager.all();

    // A stopped process pings no more: after what was sent before the stop, nothing for three periods.
    child.signal(SIGSTOP);
    while (ProcessState(child.pid()) != 'T')
        sched_yield();
    manager.drain();
    const size_t before = manager.received.size();
    EXPECT_FALSE(manager.next(3.0 * periodMs / 1000.0)) << manager.all();
    EXPECT_EQ(manager.received.size(), before);
    child.signal(SIGCONT);
    EXPECT_TRUE(manager.waitFor("WATCHDOG=1", 60, false, before)) << manager.all();

    child.signal(SIGTERM);
    EXPECT_TRUE(manager.waitFor("STOPPING=1", 120, false, before)) << manager.all();
    EXPECT_EQ(child.finish(120), 0) << child.text();
}

// The app killed while capture runs: the next start says so; a stop (SIGTERM) is no interruption. With the
// setting resumeInterruptedRun, an interrupted run is resumed, uploading on when it had uploading on (a mark
// written here, as such a run leaves it); without it, capture starts as ever and uploading stays off.
TEST(HeadlessTest, AKilledRunIsToldAtTheNextStartAndResumedWhenTheSettingsSaySo) {
    HeadlessHome home;
    home.writeSettings("Zembrak Simulated Camera", home.dir / "save");
    const std::string interrupted = "The last time-lapse was interrupted at ";
    const auto savedOnce = [](const std::string& t) { return Count(t, " Saved ") >= 1; };
    {
        HeadlessChild child(home.env());
        ASSERT_TRUE(child.readUntil([](const std::string& t) { return Count(t, " Saved ") >= 2; }, 120))
            << child.text();
        EXPECT_EQ(Count(child.text(), interrupted), 0u) << child.text();
        child.signal(SIGKILL);
        EXPECT_EQ(child.finish(60), -1);
    }
    {
        HeadlessChild child(home.env());
        ASSERT_TRUE(child.readUntil(savedOnce, 120)) << child.text();
        child.signal(SIGTERM);
        EXPECT_EQ(child.finish(120), 0) << child.text();
        EXPECT_EQ(Count(child.text(), interrupted), 1u) << child.text();
        // The count may lag the log by the picture the kill came after.
        EXPECT_NE(child.text().find(" after "), std::string::npos) << child.text();
        EXPECT_EQ(Count(child.text(), "Resuming"), 0u) << child.text();
    }
    home.writeSettings("Zembrak Simulated Camera", home.dir / "save", {{"resumeInterruptedRun", "true"}});
    {
        HeadlessChild child(home.env());
        ASSERT_TRUE(child.readUntil(savedOnce, 120)) << child.text();
        child.signal(SIGTERM);
        EXPECT_EQ(child.finish(120), 0) << child.text();
        EXPECT_EQ(Count(child.text(), interrupted), 0u) << child.text();
        EXPECT_EQ(Count(child.text(), "Resuming"), 0u) << child.text();
    }
    mkdir((home.dir / "state/zembrak").c_str(), 0700);
    WriteFile(home.dir / "state/zembrak/capture-running.json",
              "{\"started\":\"2027-01-04T10:00:00.000\",\"changed\":\"2027-01-04T11:30:00.000\",\"pictures\":41,"
              "\"uploading\":true}\n");
    {
        HeadlessChild child(home.env());
        ASSERT_TRUE(child.readUntil(savedOnce, 120)) << child.text();
        child.signal(SIGTERM);
        EXPECT_EQ(child.finish(120), 0) << child.text();
        const std::string& log = child.text();
        EXPECT_EQ(Count(log, "The last time-lapse was interrupted at 2027-01-04 11:30:00 after 41 pictures."), 1u)
            << log;
        EXPECT_EQ(Count(log, "Resuming the interrupted time-lapse"), 1u) << log;
        // Uploading switched on: with no upload settings here, its question is asked and answered.
        EXPECT_NE(log.find("There are errors in Amazon S3 Upload preferences"), std::string::npos) << log;
    }
}

// A few pictures, then SIGTERM while the next one is on its way: that picture is still saved, every take that
// began ends saved, and the program exits 0.
TEST(HeadlessTest, ShootsUntilSigtermAndFinishesThePictureOnItsWay) {
    HeadlessHome home;
    home.writeSettings("Zembrak Simulated Camera", home.dir / "save");
    HeadlessChild child(home.env());
    // Generous: each picture takes the simulated camera about a second, far more on a loaded machine.
    ASSERT_TRUE(child.readUntil([](const std::string& t) { return Count(t, " Saved ") >= 3; }, 120))
        << "waited for three saved pictures:\n"
        << child.text();
    ASSERT_TRUE(child.readUntil(
        [](const std::string& t) { return Count(t, "capture: Taking pic...\n") > Count(t, " Saved "); }, 60))
        << "waited for the next take to begin:\n"
        << child.text();
    child.signal(SIGTERM);
    const int status = child.finish(120);
    const std::string& log = child.text();
    EXPECT_EQ(status, 0) << log;
    EXPECT_NE(log.find("stop asked"), std::string::npos) << log;
    EXPECT_NE(log.find("capture: Stopped"), std::string::npos) << log;
    const size_t takes = Count(log, "capture: Taking pic...\n");
    const size_t saved = Count(log, " Saved ");
    EXPECT_GE(saved, 4u) << log;
    EXPECT_EQ(takes, saved) << log;
    EXPECT_EQ(log.find("failed"), std::string::npos) << log;
    // Each line of the log carries its date and time.
    EXPECT_NE(log.find(" Saved pic_"), std::string::npos);
    // Both files of every saved picture, and nothing else.
    const std::set<std::string> files = FolderEntries(home.dir / "save");
    size_t pictures = 0, thumbnails = 0;
    for (const std::string& name : files) {
        pictures += name.rfind("pic_", 0) == 0;
        thumbnails += name.rfind("small_", 0) == 0;
    }
    EXPECT_EQ(files.size(), pictures + thumbnails) << log;
    EXPECT_EQ(pictures, thumbnails);
    EXPECT_GE(pictures, 1u);
}

// An unattended rig with a webhook in its alerts' settings: the camera unplugged, one "raised" post; plugged
// back in, one "cleared"; the stop asked for at the end is no alert.
TEST(HeadlessTest, PostsTheWebhookWhenTheCameraIsUnpluggedAndAgainWhenItIsBack) {
    uploadtest::FakeHttpServer server(
        [](const uploadtest::ReceivedRequest&) { return uploadtest::FakeHttpServer::Response("200 OK"); });
    auto cameraPosts = [&] {
        std::vector<nlohmann::json> posts;
        for (const uploadtest::ReceivedRequest& request : server.requests()) {
            nlohmann::json notice = nlohmann::json::parse(request.body, nullptr, false);
            if (notice.is_object() && notice.value("kind", "") == "camera-lost")
                posts.push_back(notice);
        }
        return posts;
    };
    HeadlessHome home;
    home.writeSettings("Zembrak Simulated Camera", home.dir / "save", {{"camera%20shown%20name", "North ridge"}});
    WriteFile(home.settingsFile(),
              testsupport::ReadFile(home.settingsFile()) + "\n[alerts]\nwebhook-url=" + server.endpoint() + "/rig\n");
    HeadlessChild child(home.env());
    ASSERT_TRUE(child.readUntil([](const std::string& t) { return Count(t, " Saved ") >= 1; }, 120)) << child.text();
    EXPECT_TRUE(cameraPosts().empty());

    // Unplugged: every take fails (one a second) until the post has come.
    WriteFile(home.dir / "cam/config", "width = 300\nheight = 200\nfaults = camera-gone\n");
    ASSERT_TRUE(child.readUntil([&](const std::string&) { return cameraPosts().size() >= 1; }, 120)) << child.text();
    WriteFile(home.dir / "cam/config", "width = 300\nheight = 200\n");
    ASSERT_TRUE(child.readUntil([&](const std::string&) { return cameraPosts().size() >= 2; }, 120)) << child.text();
    child.signal(SIGTERM);
    EXPECT_EQ(child.finish(120), 0) << child.text();

    const std::vector<nlohmann::json> posts = cameraPosts();
    ASSERT_EQ(posts.size(), 2u) << child.text();
    EXPECT_EQ(posts[0].value("state", ""), "raised");
    EXPECT_EQ(posts[0].value("camera", ""), "North ridge");
    EXPECT_FALSE(posts[0].value("rig", "").empty());
    EXPECT_EQ(posts[1].value("state", ""), "cleared");
    for (const uploadtest::ReceivedRequest& request : server.requests())
        EXPECT_EQ(request.requestLine, "POST /rig HTTP/1.1");
    EXPECT_NE(child.text().find("alert camera-lost: "), std::string::npos) << child.text();
    EXPECT_EQ(child.text().find("capture-stopped"), std::string::npos) << child.text();
}

// The camera settings kept in the settings file are sent at the start, before the first take, and logged as the
// camera gave them back; a value the camera refuses is logged once, and capture goes on. The app runs from a
// folder of its own beside a camera tool that answers the settings as the fake tool's camera "refusing" (no ISO
// above 800) and leaves everything else to the built camera tool on the simulated camera.
TEST(HeadlessTest, KeptCameraSettingsAreSentAtStartAndARefusalIsLoggedOnce) {
    HeadlessHome home;
    home.writeSettings("Zembrak Simulated Camera", home.dir / "save");
    const std::string ini = testsupport::ReadFile(home.settingsFile());
    WriteFile(home.settingsFile(), ini + "[camera-settings]\nshutter=1/250\niso=1600\n");
    const std::string bin = home.dir / "bin";
    mkdir(bin.c_str(), 0700);
    WriteFile(bin + "/zembrak", testsupport::ReadFile(kZembrak));
    chmod((bin + "/zembrak").c_str(), 0755);
    WriteFile(bin + "/shutter_agent", "#!/bin/sh\n"
                                      "case \"$1\" in\n"
                                      "  --get-settings|--set-settings) exec '" FAKE_TOOL_PATH
                                      "' --camera-settings refusing '" +
                                          (home.dir / "settings-state.json") +
                                          "' -- \"$@\" ;;\n"
                                          "esac\n"
                                          "exec '" SHUTTER_AGENT_PATH "' \"$@\"\n");
    chmod((bin + "/shutter_agent").c_str(), 0755);

    HeadlessChild child(home.env(), bin + "/zembrak");
    ASSERT_TRUE(child.readUntil([](const std::string& t) { return Count(t, " Saved ") >= 2; }, 120))
        << "waited for two saved pictures:\n"
        << child.text();
    child.signal(SIGTERM);
    const int status = child.finish(120);
    const std::string& log = child.text();
    EXPECT_EQ(status, 0) << log;
    const std::string applied = "Camera settings: shutter 1/250";
    const std::string refused = "Camera setting iso not set to 1600: Cannot set iso to \"1600\": the camera offers ";
    EXPECT_EQ(Count(log, applied), 1u) << log;
    EXPECT_EQ(Count(log, refused), 1u) << log;
    EXPECT_LT(log.find(applied), log.find("capture: Taking pic...")) << log;
    EXPECT_LT(log.find(refused), log.find("capture: Taking pic...")) << log;
    EXPECT_GE(Count(log, " Saved "), 2u) << log;
}

// Settings that make capture impossible: one line saying why, exit status 2, nothing taken.
// The exposure ramp from the settings file: a scene two stops darker than the camera's exposure, each move logged,
// each picture's line in the run's exposure journal in the save folder.
TEST(HeadlessTest, TheExposureRampFromTheSettingsFileLogsEachMove) {
    HeadlessHome home;
    WriteFile(home.dir / "cam/config", "width = 300\nheight = 200\nscene_ev = 11\n");
    home.writeSettings("Zembrak Simulated Camera", home.dir / "save", {{"thumpct", "50"}});
    const std::string ini = testsupport::ReadFile(home.settingsFile());
    WriteFile(home.settingsFile(), ini + "[ramp]\nenabled=true\ntarget=0\nlongest-shutter=1\nmax-rate=100000\n");
    HeadlessChild child(home.env());
    ASSERT_TRUE(child.readUntil([](const std::string& t) { return Count(t, "Exposure ramp: shutter ") >= 3; }, 120))
        << "waited for three moves of the ramp:\n"
        << child.text();
    child.signal(SIGTERM);
    const int status = child.finish(120);
    const std::string& log = child.text();
    EXPECT_EQ(status, 0) << log;
    std::string journal;
    for (const std::string& name : FolderEntries(home.dir / "save"))
        if (name.rfind("zembrak-exposure-", 0) == 0)
            journal = name;
    ASSERT_FALSE(journal.empty()) << log;
    const std::string lines = testsupport::ReadFile(home.dir / ("save/" + journal));
    EXPECT_EQ(size_t(std::count(lines.begin(), lines.end(), '\n')), Count(log, " Saved ")) << lines;
    EXPECT_EQ(Count(lines, "\"changed\":true"), Count(log, "Exposure ramp: ")) << lines;
}

TEST(HeadlessTest, ImpossibleSettingsAreOneLineAndExitTwo) {
    struct Case {
        const char* what;
        std::string camera;
        bool saveDirExists;
        const char* reason;
    };
    for (const Case& c :
         {Case{"no camera", "", true, "No camera is chosen."},
          Case{"camera not connected", "Elsewhere Camera", true, "The camera \"Elsewhere Camera\" is not connected."},
          Case{"no save folder", "Zembrak Simulated Camera", false, "The Save Directory does not exist."}}) {
        SCOPED_TRACE(c.what);
        HeadlessHome home;
        home.writeSettings(c.camera, c.saveDirExists ? home.dir / "save" : home.dir / "missing");
        RunOptions options;
        options.env = home.env();
        const RunResult run = RunProgram(kZembrak, {"--headless"}, options);
        EXPECT_EQ(run.exitCode, 2) << run.err;
        const std::string line =
            "Zembrak: capture is not possible with the settings in " + (home.dir / "config/Zembrak/Zembrak.ini") + ": ";
        const size_t at = run.err.find(line);
        ASSERT_NE(at, std::string::npos) << run.err;
        const std::string said = run.err.substr(at + line.size(), run.err.find('\n', at) - at - line.size());
        EXPECT_NE(said.find(c.reason), std::string::npos) << said;
        EXPECT_EQ(run.err.find("Taking pic"), std::string::npos) << run.err;
        EXPECT_TRUE(FolderEntries(home.dir / "save").empty());
    }
}

namespace {

// The lines of standard error that say why capture is not possible, each without its common start.
std::vector<std::string> ImpossibleReasons(const std::string& err, const std::string& settingsFile) {
    const std::string start = "Zembrak: capture is not possible with the settings in " + settingsFile + ": ";
    std::vector<std::string> reasons;
    for (size_t at = err.find(start); at != std::string::npos; at = err.find(start, at + 1)) {
        const size_t end = err.find('\n', at);
        reasons.push_back(err.substr(at + start.size(), end - at - start.size()));
    }
    return reasons;
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

const std::string kControlEnding = " contains control characters (such as a tab, a line end or an escape).";

} // namespace

// What the preferences window refuses, found in the settings file: each value its one line with the window's
// message, exit status 2, nothing taken. The same values in the window: PreferencesControllerTest.
TEST(HeadlessTest, ValuesThePreferencesWindowRefusesExitTwoWithItsMessages) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> values; // as written in the settings file
        std::string reason;
        bool upload = false;
    };
    // A good upload, but for the value under test.
    const std::map<std::string, std::string> s3{
        {"azs3bucket", "my-bucket"}, {"azs3sharedkey", "AKIAEXAMPLE"}, {"azs3secretkey", "wJalrXUtnFEMI"}};
    auto withS3 = [&](const char* key, const char* value) {
        std::map<std::string, std::string> values = s3;
        values[key] = value;
        return values;
    };
    const std::string range = "The Thumbnail percent must be between 10 and 100";
    const std::string notPct = "The Thumbnail percent is not a valid floating point number.";
    const std::string notInterval = "The Picture Interval is not a valid floating point number.";
    const std::vector<Case> cases{
        {"percent 0", {{"thumpct", "0"}}, range},
        {"percent 100000", {{"thumpct", "100000"}}, range},
        {"percent -5", {{"thumpct", "-5"}}, notPct},
        {"interval nan", {{"picture%20interval", "nan"}}, notInterval},
        {"interval -1", {{"picture%20interval", "-1"}}, notInterval},
        {"same names",
         {{"imagenamepat", "shot_%d.%e"}, {"thumnamepat", "shot_%d.%e"}},
         "The Image Name Pattern and the Thumbnail Name Pattern must give different names."},
        {"BEL in the picture pattern", {{"imagenamepat", "%i\\a%d.%e"}}, "Image Name Pattern" + kControlEnding},
        {"ESC in the thumbnail pattern",
         {{"thumnamepat", "small_\\x1b_%d.%e"}},
         "Thumbnail Name Pattern" + kControlEnding},
        {"line end in the picture pattern", {{"imagenamepat", "%i\\n%d.%e"}}, "Image Name Pattern" + kControlEnding},
        {"ESC in the camera name", {{"camera%20name", "Cam\\x1b]0;owned\\a"}}, "The camera name" + kControlEnding},
        {"remote path up and out", withS3("azs3remotepath", "/../../escape"),
         "Amazon S3 remote path cannot hold a '.' or '..' folder (each part between two '/' must be a name).", true},
        {"line end in the remote path", withS3("azs3remotepath", "/shots\\nevil"),
         "Amazon S3 remote path" + kControlEnding, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HeadlessHome home;
        home.writeSettings("Zembrak Simulated Camera", home.dir / "save", c.values);
        RunOptions options;
        options.env = home.env();
        std::vector<std::string> args{"--headless"};
        if (c.upload)
            args.push_back("--upload");
        const RunResult run = RunProgram(kZembrak, args, options);
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_EQ(ImpossibleReasons(run.err, home.settingsFile()), std::vector<std::string>{c.reason}) << run.err;
        EXPECT_EQ(run.err.find("Taking pic"), std::string::npos) << run.err;
        EXPECT_TRUE(FolderEntries(home.dir / "save").empty());
        // Without uploading the secret key is not needed, and the credential store (no keyring here) not asked.
        if (!c.upload) {
            EXPECT_EQ(run.err.find("credential store"), std::string::npos) << run.err;
        }
    }

    // A save folder with a tab in it, and reasons of every kind at once: one line each.
    HeadlessHome home;
    ASSERT_EQ(mkdir((home.dir / "save\tnew").c_str(), 0700), 0);
    home.writeSettings("", home.dir / "save" + "\\tnew", {{"thumpct", "0"}});
    RunOptions options;
    options.env = home.env();
    const RunResult run = RunProgram(kZembrak, {"--headless"}, options);
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_EQ(ImpossibleReasons(run.err, home.settingsFile()),
              (std::vector<std::string>{"No camera is chosen.", "The Save Directory" + kControlEnding, range}))
        << run.err;
}

// The settings file names the bucket and the access key: headless leaves it 0600, and a secret key an older
// version left in it goes to the 0600 key file (no Secret Service answers here), said once, the key never.
TEST(HeadlessTest, SettingsFileEndsPrivateAndALeftSecretKeyMovesToTheKeyFile) {
    HeadlessHome home;
    home.writeSettings("", home.dir / "save", {{"azs3bucket", "my-bucket"}, {"azs3secretkey", "left-by-old-version"}});
    ASSERT_EQ(chmod(home.settingsFile().c_str(), 0644), 0);
    RunOptions options;
    options.env = home.env();
    options.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (home.dir / "no-bus");
    const RunResult run = RunProgram(kZembrak, {"--headless"}, options);
    EXPECT_EQ(run.exitCode, 2) << run.err; // no camera: the start is all there is

    const std::string keyFile = home.dir / "config/Zembrak/azs3secretkey";
    ASSERT_TRUE(FileExists(keyFile)) << run.err;
    EXPECT_EQ(testsupport::ReadFile(keyFile), "left-by-old-version");
    EXPECT_EQ(ModeOf(keyFile), 0600u);
    const std::string settings = testsupport::ReadFile(home.settingsFile());
    EXPECT_EQ(settings.find("left-by-old-version"), std::string::npos) << settings;
    EXPECT_EQ(settings.find("azs3secretkey"), std::string::npos) << settings;
    EXPECT_NE(settings.find("my-bucket"), std::string::npos) << settings;
    EXPECT_EQ(ModeOf(home.settingsFile()), 0600u);
    EXPECT_EQ(Count(run.err, "was moved to the credential store"), 1u) << run.err;
    EXPECT_EQ(run.err.find("left-by-old-version"), std::string::npos) << run.err;

    // Once only: the next start has nothing to move.
    const RunResult again = RunProgram(kZembrak, {"--headless"}, options);
    EXPECT_EQ(again.exitCode, 2) << again.err;
    EXPECT_EQ(again.err.find("secret key"), std::string::npos) << again.err;
}

TEST(HeadlessTest, HelpStatesTheHeadlessMode) {
    const RunResult run = RunProgram(kZembrak, {"--help"}, {});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.out.find("schedule [--days N] [--from YYYY-MM-DD]"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("--headless"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("answer taken: always OK"), std::string::npos) << run.out;
    const RunResult wrong = RunProgram(kZembrak, {"--headless", "--no-such-option"}, {});
    EXPECT_EQ(wrong.exitCode, 2);
    EXPECT_NE(wrong.err.find("unknown option --no-such-option"), std::string::npos) << wrong.err;
}

// `zembrak schedule` prints the plan of the settings file's schedule in the machine's time zone: here a week with
// the spring change of the clocks in Berlin, where the Saturday night window ends at 02:00 winter time, which the
// clocks call 03:00.
TEST(HeadlessTest, SchedulePrintsThePlanOfTheSettings) {
    HeadlessHome home;
    home.writeSettings("Simulated camera", home.dir / "save", {{"picture%20interval", "10"}});
    home.writeSchedule("windows=weekdays 07:00 to 18:00, Sat 22:00 to 02:00\nstop=2027-03-29 12:00\n");
    RunOptions options;
    options.env = home.env();
    options.env["TZ"] = "Europe/Berlin";
    const RunResult run = RunProgram(kZembrak, {"schedule", "--from", "2027-03-25", "--days", "5"}, options);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "Time zone: Europe/Berlin\n"
                       "Windows: Mon-Fri 07:00 to 18:00, Sat 22:00 to 02:00\n"
                       "Interval: 10 s\n"
                       "Start: at START\n"
                       "Stop: at Mon 2027-03-29 12:00\n"
                       "\n"
                       "5 days from Thu 2027-03-25:\n"
                       "Day              Begins  Ends          Interval       From                     To\n"
                       "Thu 2027-03-25   07:00   18:00         10 s           07:00                    18:00\n"
                       "Fri 2027-03-26   07:00   18:00         10 s           07:00                    18:00\n"
                       "Sat 2027-03-27   22:00   Sun 28 03:00  10 s           22:00                    02:00\n"
                       "Mon 2027-03-29   07:00   12:00         10 s           07:00                    stop\n");

    // Drawn from the sun, with the night interval: the sun times each window was drawn from.
    home.writeSettings("Simulated camera", home.dir / "save", {{"picture%20interval", "10"}});
    home.writeSchedule("windows=weekdays sunrise-30m to sunset+30m\nlatitude=52.52\nlongitude=13.40\n"
                       "nightInterval=30\n");
    const RunResult sun = RunProgram(kZembrak, {"schedule", "--from", "2027-03-22", "--days", "7"}, options);
    EXPECT_EQ(sun.exitCode, 0) << sun.err;
    EXPECT_NE(sun.out.find("Interval: 10 s by day, 30 s by night, ramped through civil twilight"), std::string::npos)
        << sun.out;
    EXPECT_EQ(Count(sun.out, "sunrise "), 5u) << sun.out;
    EXPECT_EQ(Count(sun.out, "sunset "), 5u) << sun.out;
    EXPECT_EQ(Count(sun.out, "Sat 2027-03-27"), 0u) << sun.out;
}

// Schedule settings that cannot be used: one line each, naming the key, and exit status 2, from `zembrak schedule`
// as from `zembrak --headless`.
TEST(HeadlessTest, ScheduleSettingsThatCannotBeUsedExitTwo) {
    HeadlessHome home;
    home.writeSettings("Simulated camera", home.dir / "save");
    home.writeSchedule("windows=Moonday 07:00 to 18:00, daily sunrise to sunset\nstopAfter=forever\n");
    RunOptions options;
    options.env = home.env();
    const RunResult run = RunProgram(kZembrak, {"schedule"}, options);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("schedule/windows: \"Moonday 07:00 to 18:00\""), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("\"daily sunrise to sunset\" is drawn from the sun: set schedule/latitude"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("schedule/stopAfter=forever: not a duration"), std::string::npos) << run.err;
    const RunResult wrong = RunProgram(kZembrak, {"schedule", "--days", "0"}, options);
    EXPECT_EQ(wrong.exitCode, 2);
    EXPECT_NE(wrong.err.find("--days takes 1 to 366"), std::string::npos) << wrong.err;
}

namespace {

// `seconds` from now as the settings file writes a time of day (UTC) or a date and time.
std::string UtcIn(int seconds, const char* format) {
    const time_t when = time(nullptr) + seconds;
    struct tm parts {};
    gmtime_r(&when, &parts);
    char text[32];
    strftime(text, sizeof text, format, &parts);
    return text;
}

size_t Find(const std::string& text, const std::string& part, size_t from = 0) {
    const size_t at = text.find(part, from);
    return at == std::string::npos ? text.size() : at;
}

} // namespace

// The schedule's windows a few seconds apart: capture waits, shoots inside the first window, waits between, and
// stops when no window is left before the schedule's stop, exiting 0. Outside the windows the camera is left alone.
TEST(HeadlessTest, FollowsWindowsThatOpenAndCloseDuringTheRun) {
    HeadlessHome home;
    home.writeSettings("Zembrak Simulated Camera", home.dir / "save");
    const time_t written = time(nullptr);
    home.writeSchedule("windows=daily " + UtcIn(15, "%H:%M:%S") + " to " + UtcIn(27, "%H:%M:%S") + ", daily " +
                       UtcIn(33, "%H:%M:%S") + " to " + UtcIn(36, "%H:%M:%S") +
                       "\nstop=" + UtcIn(40, "%Y-%m-%d %H:%M:%S") + "\n");
    std::map<std::string, std::string> env = home.env();
    env["TZ"] = "UTC";
    HeadlessChild child(env);
    ASSERT_TRUE(
        child.readUntil([](const std::string& t) { return t.find("capture: Waiting for timer...") != t.npos; }, 120))
        << child.text();
    const bool startedBeforeTheWindow = time(nullptr) < written + 14;
    const int status = child.finish(180);
    const std::string& log = child.text();
    EXPECT_EQ(status, 0) << log;

    const size_t firstBegins = Find(log, "Schedule window begins: until ");
    const size_t firstEnds = Find(log, "Schedule window ended: next window ", firstBegins);
    const size_t secondBegins = Find(log, "Schedule window begins: until ", firstEnds);
    const size_t stops = Find(log, "Capture stops: the schedule has no more windows", secondBegins);
    ASSERT_LT(stops, log.size()) << log;
    if (startedBeforeTheWindow) {
        const size_t outside = Find(log, "Outside the schedule's windows: next window ");
        EXPECT_LT(outside, firstBegins) << log;
        EXPECT_NE(log.find("capture: Next window: "), std::string::npos) << log;
    }
    // Pictures inside the first window only, the camera left alone before it and between the windows.
    EXPECT_EQ(Count(log.substr(0, firstBegins), " Saved "), 0u) << log;
    EXPECT_EQ(Count(log.substr(0, firstBegins), "capture: Taking pic"), 0u) << log;
    EXPECT_GE(Count(log.substr(firstBegins, firstEnds - firstBegins), " Saved "), 1u) << log;
    EXPECT_EQ(Count(log.substr(firstEnds, secondBegins - firstEnds), "capture: Taking pic"), 0u) << log;
    EXPECT_NE(log.find("capture: Stopped", stops), std::string::npos) << log;
}

// A schedule whose stop has passed: nothing to capture, one line, exit status 0, the camera never asked to take.
TEST(HeadlessTest, AScheduleThatHasEndedExitsZero) {
    HeadlessHome home;
    home.writeSettings("Zembrak Simulated Camera", home.dir / "save");
    home.writeSchedule("stop=2020-01-01 00:00\n");
    const RunResult run = RunProgram(kZembrak, {"--headless"}, [&] {
        RunOptions options;
        options.env = home.env();
        return options;
    }());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("Zembrak: nothing to capture: the schedule's stop time has come\n"), std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("Taking pic"), std::string::npos) << run.err;
}

// A schedule that ends during the run (after two pictures) stops capture by plan: the webhook hears
// schedule-ended, never capture-stopped, and the program exits 0.
TEST(HeadlessTest, AScheduleThatEndsDuringTheRunIsSaidAsScheduleEnded) {
    uploadtest::FakeHttpServer server(
        [](const uploadtest::ReceivedRequest&) { return uploadtest::FakeHttpServer::Response("200 OK"); });
    HeadlessHome home;
    home.writeSettings("Zembrak Simulated Camera", home.dir / "save");
    home.writeSchedule("stopAfterPictures=2\n");
    WriteFile(home.settingsFile(),
              testsupport::ReadFile(home.settingsFile()) + "\n[alerts]\nwebhook-url=" + server.endpoint() + "/rig\n");
    HeadlessChild child(home.env());
    EXPECT_EQ(child.finish(240), 0) << child.text();
    EXPECT_EQ(Count(child.text(), " Saved "), 2u) << child.text();
    std::vector<std::string> kinds;
    for (const uploadtest::ReceivedRequest& request : server.requests()) {
        const nlohmann::json notice = nlohmann::json::parse(request.body, nullptr, false);
        if (notice.is_object())
            kinds.push_back(notice.value("kind", "") + " " + notice.value("state", ""));
    }
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), "schedule-ended raised"), kinds.end()) << child.text();
    EXPECT_EQ(std::find(kinds.begin(), kinds.end(), "capture-stopped raised"), kinds.end()) << child.text();
}

// `zembrak status` reads the running app's status file: healthy while it shoots, "not running" once it has ended;
// a file it left behind, or figures that show trouble, give the warning or failing verdict with its reason.
TEST(HeadlessTest, StatusTellsHowTheRunningRigIsDoing) {
    HeadlessHome home;
    home.writeSettings("Zembrak Simulated Camera", home.dir / "save");
    const std::map<std::string, std::string> env = home.env();
    RunOptions options;
    options.env = env;
    HeadlessChild child(env);
    ASSERT_TRUE(child.readUntil([](const std::string& t) { return Count(t, " Saved ") >= 1; }, 120)) << child.text();
    // The file follows the figures within a second of each change: wait for it to count the picture.
    RunResult status;
    for (size_t saved = 2;; ++saved) {
        status = RunProgram(kZembrak, {"status"}, options);
        if (status.out.find("picture") != std::string::npos && status.out.find(" 0 pictures") == std::string::npos)
            break;
        ASSERT_TRUE(child.readUntil([saved](const std::string& t) { return Count(t, " Saved ") >= saved; }, 120))
            << status.out << child.text();
    }
    EXPECT_EQ(status.exitCode, 0) << status.out;
    EXPECT_EQ(status.out.rfind("OK - ", 0), 0u) << status.out;
    const RunResult json = RunProgram(kZembrak, {"status", "--json"}, options);
    EXPECT_EQ(json.exitCode, 0) << json.out;
    EXPECT_NE(json.out.find("\"verdict\": \"ok\""), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"camera\": \"Zembrak Simulated Camera\""), std::string::npos) << json.out;

    child.signal(SIGTERM);
    ASSERT_EQ(child.finish(120), 0) << child.text();
    // Its file is gone with it. (Where the machine's /run/zembrak holds a rig's, a rig service's, that one is
    // read instead, as an administrator's `zembrak status` reads it.)
    EXPECT_FALSE(FileExists(home.dir / "runtime/zembrak/status.json"));
    if (!FileExists("/run/zembrak/status.json")) {
        status = RunProgram(kZembrak, {"status"}, options);
        EXPECT_EQ(status.exitCode, 2) << status.out;
        EXPECT_NE(status.out.find("FAILING - Zembrak is not running"), std::string::npos) << status.out;
    }

    // Figures written by hand as the app writes them.
    const std::string now = std::to_string(time(nullptr));
    const std::string base = "\"state\":\"Waiting for timer...\",\"pictures_taken\":12,\"pictures_failed\":0,"
                             "\"files_waiting\":0,\"uploads_on\":false,\"camera\":\"Cam\",\"battery\":\"\"";
    struct Case {
        std::string figures;
        int exitCode;
        const char* says;
    } cases[] = {
        {"{" + base + ",\"running\":true,\"camera_state\":\"ready\",\"written\":" + now + "}", 0, "OK - "},
        {"{" + base + ",\"running\":true,\"camera_state\":\"ready\",\"written\":1000}", 2, "no word from the app"},
        {"{" + base + ",\"running\":true,\"camera_state\":\"not found\",\"written\":" + now + "}", 2,
         "the camera Cam is not found"},
        {"{" + base + ",\"running\":true,\"camera_state\":\"ready\",\"disk_full\":true,\"written\":" + now + "}", 2,
         "the save folder's disk is full"},
        {"{" + base + ",\"running\":true,\"camera_state\":\"ready\",\"disk_lasts_seconds\":7200,\"written\":" + now +
             "}",
         1, "the save folder's disk lasts 2.0 h more"},
        {"{" + base + ",\"running\":false,\"camera_state\":\"ready\",\"written\":" + now + "}", 1,
         "capture is stopped"},
    };
    mkdir((home.dir / "runtime").c_str(), 0700);
    mkdir((home.dir / "runtime/zembrak").c_str(), 0700);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.figures);
        WriteFile(home.dir / "runtime/zembrak/status.json", c.figures);
        status = RunProgram(kZembrak, {"status"}, options);
        EXPECT_EQ(status.exitCode, c.exitCode) << status.out;
        EXPECT_NE(status.out.find(c.says), std::string::npos) << status.out;
    }
}
