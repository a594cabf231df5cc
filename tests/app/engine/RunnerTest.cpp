// The tool process runner against a fake tool: what comes back, time-outs, overlapping runs, failed starts.

#include "TestSupport.h"
#include "support/MainThreadPosters.h"
#include "support/fake_tools/FakeTool.h"
#include "tools/BackgroundPriority.h"
#include "tools/CommandLineController.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace zembrak;
using apptest::QueuePoster;
using faketool::ToHex;
using testsupport::TempDir;

namespace {

const QString kFakeTool = QStringLiteral(FAKE_TOOL_PATH);

struct Completion {
    QByteArray out;
    QByteArray err;
    int32_t retCode = -1;
    bool timedOut = false;
    void* user = nullptr;
    bool inProgressAtDelivery = true;
    bool onTestThread = false;
};

// Keeps every completion; all of them arrive on the pumping (test) thread.
class Recorder final : public CommandLineControllerDelegate {
public:
    void onCommandCompleteWithStdOut(const QByteArray& stdOut, const QByteArray& stdErr, int32_t retCode, bool timedOut,
                                     void* userData) override {
        auto runner = mRunner.lock();
        got.push_back({stdOut, stdErr, retCode, timedOut, userData, runner && runner->isCommandInProgress(),
                       std::this_thread::get_id() == mTestThread});
    }
    std::weak_ptr<CommandLineController> mRunner;
    std::thread::id mTestThread = std::this_thread::get_id();
    std::vector<Completion> got;
};

class RunnerTest : public ::testing::Test {
protected:
    void SetUp() override { makeRunner(CommandLineController::kDefaultKillGraceSeconds); }

    void makeRunner(double grace) {
        runner = std::make_shared<CommandLineController>(poster, grace);
        recorder->mRunner = runner;
    }

    bool run(const QStringList& args, double timeOut = 0, void* user = nullptr) {
        return runner->doCommandLine(kFakeTool, args, timeOut, recorder, user);
    }

    bool waitForCompletions(size_t n, double seconds = 20) {
        return poster->pumpUntil([&] { return recorder->got.size() >= n; }, seconds);
    }

    // The pid that a tool started with --pid-file wrote; the tool is killed at the end of the test whatever
    // happened.
    pid_t WaitForPid(const std::string& path) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!testsupport::FileExists(path)) {
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("the tool wrote no pid file " + path + " within 60 s");
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const pid_t pid = pid_t(std::stoi(testsupport::ReadFile(path)));
        mHanging.push_back(pid);
        return pid;
    }

    void TearDown() override {
        if (HasFailure())
            for (pid_t pid : mHanging)
                kill(pid, SIGKILL);
    }

    std::vector<pid_t> mHanging;

    std::shared_ptr<QueuePoster> poster = std::make_shared<QueuePoster>();
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::shared_ptr<CommandLineController> runner;
    TempDir tmp{"zembrak-runner"};
};

struct OutputCase {
    const char* name;
    QStringList args;
    QByteArray out;
    QByteArray err;
    int32_t retCode;
};
void PrintTo(const OutputCase& c, std::ostream* os) {
    *os << c.name;
}

class RunnerOutputTest : public RunnerTest, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(RunnerOutputTest, DeliversBothStreamsAndTheStatusOnce) {
    const OutputCase& c = GetParam();
    int user = 0;
    ASSERT_TRUE(run(c.args, 30, &user));
    ASSERT_TRUE(waitForCompletions(1));
    poster->pumpFor(0.1);
    ASSERT_EQ(recorder->got.size(), 1u);
    const Completion& got = recorder->got[0];
    EXPECT_EQ(got.out, c.out);
    EXPECT_EQ(got.err, c.err);
    EXPECT_EQ(got.retCode, c.retCode);
    EXPECT_FALSE(got.timedOut);
    EXPECT_EQ(got.user, &user);
    EXPECT_TRUE(got.onTestThread);
    // The process was waited for before the delivery was posted.
    EXPECT_FALSE(got.inProgressAtDelivery);
    EXPECT_FALSE(runner->isCommandInProgress());
}

INSTANTIATE_TEST_SUITE_P(
    Runs, RunnerOutputTest,
    ::testing::Values(OutputCase{"WritesNothing", {}, QByteArray(""), QByteArray(""), 0},
                      OutputCase{"BothStreams",
                                 {"--out-hex", QString::fromStdString(ToHex("[1,2]\n")), "--err-hex",
                                  QString::fromStdString(ToHex(std::string("warn\0ing\xff", 9)))},
                                 QByteArray("[1,2]\n"),
                                 QByteArray("warn\0ing\xff", 9),
                                 0},
                      OutputCase{"ToolFailure",
                                 {"--err-hex", QString::fromStdString(ToHex("Error: no camera\n")), "--exit", "255"},
                                 QByteArray(""),
                                 QByteArray("Error: no camera\n"),
                                 255},
                      OutputCase{"OtherStatus", {"--exit", "3"}, QByteArray(""), QByteArray(""), 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunnerTest, MoreThanAPipeHoldsOnBothStreamsArrivesWhole) {
    // Interleaved 64 KiB pieces: a runner that drained one stream before the other would stall the tool.
    const size_t size = 5 * 1024 * 1024 + 123;
    ASSERT_TRUE(run({"--flood", QString::number(size)}, 60));
    ASSERT_TRUE(waitForCompletions(1, 60));
    const Completion& got = recorder->got[0];
    EXPECT_EQ(got.retCode, 0);
    ASSERT_EQ(size_t(got.out.size()), size);
    ASSERT_EQ(size_t(got.err.size()), size);
    size_t firstBad = size;
    for (size_t k = 0; k < size && firstBad == size; ++k)
        if (got.out[qsizetype(k)] != faketool::FloodByte(k, 1) || got.err[qsizetype(k)] != faketool::FloodByte(k, 2))
            firstBad = k;
    EXPECT_EQ(firstBad, size) << "first differing byte";
}

TEST_F(RunnerTest, NoTimeOutLetsAHangingToolRunOn) {
    const std::string pidFile = tmp / "pid";
    ASSERT_TRUE(run({"--pid-file", QString::fromStdString(pidFile), "--hang"}, 0));
    const pid_t pid = WaitForPid(pidFile);
    poster->pumpFor(0.5);
    EXPECT_TRUE(recorder->got.empty());
    EXPECT_TRUE(runner->isCommandInProgress());

    // Ended from outside, the run completes, not marked timed out.
    kill(pid, SIGKILL);
    ASSERT_TRUE(waitForCompletions(1));
    EXPECT_FALSE(recorder->got[0].timedOut);
    EXPECT_EQ(recorder->got[0].retCode, 128 + SIGKILL);
    EXPECT_FALSE(runner->isCommandInProgress());
}

struct TimeOutCase {
    const char* name;
    QStringList args;
    double timeOut;
    double killGrace;
    bool timedOut;
    int32_t retCode;
    // What standard output must hold; unset where either outcome is sound (a dying tool's own end of file
    // keeps what it wrote, a read end closed by the time-out gives nothing).
    std::optional<QByteArray> out;
};
void PrintTo(const TimeOutCase& c, std::ostream* os) {
    *os << c.name;
}

class RunnerTimeOutTest : public RunnerTest, public ::testing::WithParamInterface<TimeOutCase> {};

TEST_P(RunnerTimeOutTest, CompletesExactlyOnce) {
    const TimeOutCase& c = GetParam();
    makeRunner(c.killGrace);
    int user = 0;
    ASSERT_TRUE(run(c.args, c.timeOut, &user));
    // Bounded well below the kill grace of the plain hang and the time-out of the quick tool (two minutes each),
    // so a runner that waited for either would fail here, yet generous for a busy machine.
    ASSERT_TRUE(waitForCompletions(1, 60));
    poster->pumpFor(std::min(c.timeOut, 0.5) + 0.3);
    ASSERT_EQ(recorder->got.size(), 1u);
    EXPECT_EQ(recorder->got[0].timedOut, c.timedOut);
    EXPECT_EQ(recorder->got[0].retCode, c.retCode);
    EXPECT_EQ(recorder->got[0].user, &user);
    if (c.out) {
        EXPECT_EQ(recorder->got[0].out, *c.out);
    }
    EXPECT_FALSE(runner->isCommandInProgress());
}

INSTANTIATE_TEST_SUITE_P(
    Runs, RunnerTimeOutTest,
    ::testing::Values(
        TimeOutCase{
            "HangingToolIsTerminated", {"--out-hex", "6869", "--hang"}, 0.2, 120, true, 128 + SIGTERM, std::nullopt},
        // The tool outlives the time-out with the pipes open: only closing the read ends releases the readers,
        // so what it wrote is dropped.
        TimeOutCase{"ToolIgnoringTerminationIsKilledAfterTheGrace",
                    {"--ignore-term", "--out-hex", "6869", "--err-hex", "6869", "--hang"},
                    0.2,
                    0.5,
                    true,
                    128 + SIGKILL,
                    QByteArray("")},
        TimeOutCase{"QuickToolIsNotMarked", {"--out-hex", "6f6b", "--exit", "7"}, 120, 10, false, 7, QByteArray("ok")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunnerTest, TwoRunsAtOnceEachGetTheirOwnCompletion) {
    const std::string release = tmp / "release";
    int first = 1, second = 2;
    ASSERT_TRUE(run({"--out-hex", "61", "--wait-file", QString::fromStdString(release)}, 30, &first));
    ASSERT_TRUE(run({"--out-hex", "62", "--wait-file", QString::fromStdString(release)}, 30, &second));
    EXPECT_EQ(runner->cmdInProgressCount(), 2);
    poster->pumpFor(0.1);
    EXPECT_TRUE(recorder->got.empty());

    testsupport::WriteFile(release, "");
    ASSERT_TRUE(waitForCompletions(2));
    EXPECT_EQ(runner->cmdInProgressCount(), 0);
    ASSERT_EQ(recorder->got.size(), 2u);
    for (const Completion& got : recorder->got) {
        ASSERT_TRUE(got.user == &first || got.user == &second);
        EXPECT_EQ(got.out, got.user == &first ? QByteArray("a") : QByteArray("b"));
    }
    EXPECT_NE(recorder->got[0].user, recorder->got[1].user);
}

TEST_F(RunnerTest, ASecondChildDoesNotHoldTheFirstChildsPipes) {
    // Had the hanging second child inherited the first one's write ends, the first run would see no end of file
    // until the second ended.
    const std::string release = tmp / "release";
    const std::string pidFile = tmp / "pid";
    int first = 1, second = 2;
    ASSERT_TRUE(run({"--wait-file", QString::fromStdString(release)}, 0, &first));
    ASSERT_TRUE(run({"--pid-file", QString::fromStdString(pidFile), "--hang"}, 0, &second));
    const pid_t pid = WaitForPid(pidFile);
    testsupport::WriteFile(release, "");
    ASSERT_TRUE(waitForCompletions(1, 60));
    EXPECT_EQ(recorder->got[0].user, &first);
    EXPECT_TRUE(runner->isCommandInProgress());

    kill(pid, SIGKILL);
    ASSERT_TRUE(waitForCompletions(2));
}

// The link targets ("pipe:[1234]", "anon_inode:[eventfd]") of this process's descriptors above 2.
std::set<std::string> OwnDescriptorTargets() {
    std::set<std::string> targets;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const auto target = std::filesystem::read_symlink(entry.path(), ec);
        if (!ec && std::stoi(entry.path().filename().string()) > 2)
            targets.insert(target.string());
    }
    return targets;
}

TEST_F(RunnerTest, AChildInheritsNoPipeOfAnotherRun) {
    // While the first run is in flight, the app holds its read ends and wake-up channels. Descriptors that the
    // test process got from its own parent are not the runner's.
    const std::set<std::string> before = OwnDescriptorTargets();
    const std::string pidFile = tmp / "pid";
    ASSERT_TRUE(run({"--pid-file", QString::fromStdString(pidFile), "--hang"}, 0));
    const pid_t pid = WaitForPid(pidFile);
    ASSERT_TRUE(run({"--list-fds"}, 30));
    ASSERT_TRUE(waitForCompletions(1));
    const std::set<std::string> appHolds = OwnDescriptorTargets();
    for (const QByteArray& line : recorder->got[0].out.split('\n')) {
        const std::string target = line.mid(line.indexOf(' ') + 1).toStdString();
        if (target.rfind("pipe:", 0) == 0 || target.find("eventfd") != std::string::npos) {
            EXPECT_FALSE(appHolds.count(target) == 1 && before.count(target) == 0)
                << "inherited " << line.toStdString();
        }
    }
    kill(pid, SIGKILL);
    ASSERT_TRUE(waitForCompletions(2));
}

TEST_F(RunnerTest, AToolRunsAtItsStartersPriorityUnlessTheRunnerIsToldToLowerIt) {
    // The upload client's runner lowers its tools' priority so that they yield a core to the window's thread and
    // to the camera tool; a runner left as it is (the camera client's) keeps the starter's priority.
    errno = 0;
    const int own = getpriority(PRIO_PROCESS, 0);
    ASSERT_EQ(errno, 0);
    auto priorityOfARun = [&](const std::string& name) {
        const std::string pidFile = tmp / name;
        EXPECT_TRUE(run({"--pid-file", QString::fromStdString(pidFile), "--hang"}, 0));
        const pid_t pid = WaitForPid(pidFile);
        errno = 0;
        const int tool = getpriority(PRIO_PROCESS, id_t(pid));
        EXPECT_EQ(errno, 0);
        kill(pid, SIGKILL);
        return tool;
    };
    EXPECT_EQ(priorityOfARun("same"), own);
    runner->setChildNiceIncrement(kToolNiceIncrement);
    EXPECT_EQ(priorityOfARun("lower"), std::min(19, own + kToolNiceIncrement));
    ASSERT_TRUE(waitForCompletions(2));
}

TEST_F(RunnerTest, ARunOutlivesTheRunnersOwner) {
    // The client may let go of its runner while runs are in flight; they still complete.
    int user = 0;
    ASSERT_TRUE(run({"--out-hex", "6f6b"}, 30, &user));
    runner.reset();
    ASSERT_TRUE(waitForCompletions(1));
    EXPECT_EQ(recorder->got[0].out, QByteArray("ok"));
    EXPECT_EQ(recorder->got[0].user, &user);
}

TEST_F(RunnerTest, ExtraEnvironmentReachesThatChildOnly) {
    setenv("ZEMBRAK_TEST_INHERITED", "from-app", 1);
    setenv("ZEMBRAK_TEST_REPLACED", "from-app", 1);
    const QStringList printEnv{"--print-env", "ZEMBRAK_TEST_INHERITED", "--print-env", "ZEMBRAK_TEST_REPLACED",
                               "--print-env", "ZEMBRAK_TEST_ADDED"};
    ASSERT_TRUE(runner->doCommandLine(kFakeTool, printEnv, 30, recorder, nullptr,
                                      {{"ZEMBRAK_TEST_ADDED", "added"}, {"ZEMBRAK_TEST_REPLACED", "replaced"}}));
    ASSERT_TRUE(waitForCompletions(1));
    ASSERT_TRUE(run(printEnv, 30));
    ASSERT_TRUE(waitForCompletions(2));
    EXPECT_EQ(recorder->got[0].out, QByteArray("ZEMBRAK_TEST_INHERITED=from-app\nZEMBRAK_TEST_REPLACED=replaced\n"
                                               "ZEMBRAK_TEST_ADDED=added\n"));
    EXPECT_EQ(recorder->got[1].out, QByteArray("ZEMBRAK_TEST_INHERITED=from-app\nZEMBRAK_TEST_REPLACED=from-app\n"
                                               "ZEMBRAK_TEST_ADDED unset\n"));
}

// Lines of standard output reach the line handler while the tool still runs, each whole, in order and all before
// the completion, which still has the whole output; a last line without its line end is not one.
TEST_F(RunnerTest, OutputLinesArriveWhileTheToolRunsAndBeforeItsCompletion) {
    std::vector<QByteArray> lines;
    std::vector<size_t> completionsSeen;
    const OutputLineHandler handler = [&](const QByteArray& line) {
        lines.push_back(line);
        completionsSeen.push_back(recorder->got.size());
    };
    const std::string release = tmp / "release";
    ASSERT_TRUE(runner->doCommandLine(
        kFakeTool,
        {"--out-hex", QString::fromStdString(ToHex("one\n\ntwo\nthr")), "--wait-file", QString::fromStdString(release)},
        30, recorder, nullptr, {}, handler));
    ASSERT_TRUE(poster->pumpUntil([&] { return lines.size() == 3; }, 20));
    EXPECT_EQ(lines, (std::vector<QByteArray>{"one", "", "two"}));
    EXPECT_TRUE(recorder->got.empty());
    testsupport::WriteFile(release, "");
    ASSERT_TRUE(waitForCompletions(1));
    poster->pumpFor(0.1);
    EXPECT_EQ(lines.size(), 3u);
    EXPECT_EQ(recorder->got[0].out, QByteArray("one\n\ntwo\nthr"));

    // Many lines, whatever pieces the pipe hands them over in.
    lines.clear();
    completionsSeen.clear();
    std::string many;
    for (int i = 0; i < 3000; ++i)
        many += "line " + std::to_string(i) + "\n";
    ASSERT_TRUE(runner->doCommandLine(kFakeTool, {"--out-hex", QString::fromStdString(ToHex(many))}, 30, recorder,
                                      nullptr, {}, handler));
    ASSERT_TRUE(waitForCompletions(2));
    ASSERT_EQ(lines.size(), 3000u);
    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ(lines[size_t(i)], QByteArray("line ") + QByteArray::number(i));
    EXPECT_EQ(completionsSeen.back(), 1u); // the last line came before the second completion
}

// A streamed run: its standard output goes to the chunk handler, on the reader's thread and whole, not into the
// completion; terminate() ends a tool that ignores SIGTERM with SIGKILL once the grace is over.
TEST_F(RunnerTest, AStreamedRunHandsOnItsOutputAndEndsWhenTerminated) {
    std::atomic<size_t> bytes{0};
    const OutputChunkHandler count = [&](const char*, qsizetype size) {
        bytes += size_t(size);
        return true;
    };
    auto control = runner->doStreamingCommandLine(kFakeTool, {"--flood", "300000"}, 30, recorder, nullptr, count);
    ASSERT_TRUE(control);
    ASSERT_TRUE(waitForCompletions(1));
    EXPECT_EQ(bytes.load(), 300000u);
    EXPECT_EQ(recorder->got[0].out, QByteArray());
    EXPECT_EQ(recorder->got[0].err.size(), 300000);
    EXPECT_EQ(recorder->got[0].retCode, 0);

    // Its output comes after it ignores SIGTERM.
    bytes = 0;
    control = runner->doStreamingCommandLine(kFakeTool, {"--ignore-term", "--out-hex", "6869", "--hang"}, 0, recorder,
                                             nullptr, count);
    ASSERT_TRUE(control);
    ASSERT_TRUE(poster->pumpUntil([&] { return bytes.load() == 2; }, 20));
    control->terminate(0.2);
    ASSERT_TRUE(waitForCompletions(2));
    EXPECT_EQ(recorder->got[1].retCode, 128 + SIGKILL);
    EXPECT_FALSE(recorder->got[1].timedOut);
}

TEST_F(RunnerTest, APathThatIsNoExecutableStartsNothing) {
    const std::string plain = tmp / "plain";
    testsupport::WriteFile(plain, "#!/bin/sh\necho hi\n");
    const std::string garbage = tmp / "garbage";
    testsupport::WriteFile(garbage, "\x7f"
                                    "ELF not really");
    chmod(garbage.c_str(), 0755);
    const std::vector<QString> paths{QString(),
                                     QString(""),
                                     QString::fromStdString(tmp / "missing"),
                                     QString::fromStdString(tmp.path()),
                                     QString::fromStdString(plain),
                                     QString::fromStdString(garbage)};
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_FALSE(runner->doCommandLine(path, {"--camera-list"}, 5, recorder, nullptr));
        EXPECT_EQ(runner->cmdInProgressCount(), 0);
    }
    poster->pumpFor(0.3);
    EXPECT_TRUE(recorder->got.empty());
    // The runner is still sound after the failures.
    ASSERT_TRUE(run({}, 5));
    ASSERT_TRUE(waitForCompletions(1));
}

TEST_F(RunnerTest, QtPosterDeliversOnTheMainThreadInsideAModalLoop) {
    ASSERT_NE(QCoreApplication::instance(), nullptr);
    auto qtRunner = std::make_shared<CommandLineController>(MakeQtMainThreadPoster());
    recorder->mRunner = qtRunner;
    QEventLoop outer;
    bool deliveredInsideModal = false;
    // A modal dialog runs a nested loop; completions must reach the delegate there.
    QTimer::singleShot(0, [&] {
        QEventLoop modal;
        ASSERT_TRUE(qtRunner->doCommandLine(kFakeTool, {"--out-hex", "6f6b"}, 30, recorder, nullptr));
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!recorder->got.empty()) {
                deliveredInsideModal = true;
                modal.quit();
            }
        });
        poll.start(5);
        QTimer::singleShot(20000, &modal, &QEventLoop::quit);
        modal.exec();
        outer.quit();
    });
    outer.exec();
    EXPECT_TRUE(deliveredInsideModal);
    ASSERT_EQ(recorder->got.size(), 1u);
    EXPECT_EQ(recorder->got[0].out, QByteArray("ok"));
    EXPECT_TRUE(recorder->got[0].onTestThread);
}

} // namespace
