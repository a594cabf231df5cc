#pragma once
// The tool process runner: how the app starts the camera and upload tools (the movie window's run of the movie
// tool is a QProcess of MovieRun's own).
//
// CommandLineController runs one command-line tool per request as a child process, gathers everything it writes
// to standard output and standard error (each stream read whole by its own thread, so a tool that floods one
// stream never blocks on a full pipe), enforces an optional time-out, and delivers exactly one completion per
// started process to the request's delegate on the main thread. It knows nothing of the tools: bytes, the exit
// status and a timed-out flag go back; decoding them is the clients' business.
//
// A time-out sends SIGTERM; a tool that is still alive after the kill grace (10 s by default) gets SIGKILL, so
// every run with a time-out completes. The threads of a run and how they hand on its completion:
// docs/ARCHITECTURE.md and the .cpp.
//
// Ownership: the runner must be owned by std::shared_ptr. Every worker thread and every pending delivery holds a
// share of it and of the run record, so a runner outlives its runs even when its client lets go of it first. The
// record holds a share of the delegate until the record goes; the delegate therefore must be owned by
// std::shared_ptr as well.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace zembrak {

// Receives the completion of a run, on the main thread, once per request whose process was started, after that
// process has exited. Both buffers are always present, though either may be empty. `retCode` is the exit status
// (0..255) of a process that exited, 128 + the signal number for one ended by a signal. The call may start new
// runs on the same runner.
class CommandLineControllerDelegate {
public:
    virtual ~CommandLineControllerDelegate() = default;
    virtual void onCommandCompleteWithStdOut(const QByteArray& stdOut, const QByteArray& stdErr, int32_t retCode,
                                             bool timedOut, void* userData) = 0;
};

// Runs calls on the app's main thread, asynchronously and in the order posted. The runner's only way back to the
// main thread; tests put a queue of their own in its place.
class MainThreadPoster {
public:
    virtual ~MainThreadPoster() = default;
    virtual void post(std::function<void()> call) = 0;
};

// Posts through the Qt event loop of the application object's thread as queued calls, which are delivered in
// every mode in which that loop runs, modal dialogs included. Calls posted when no QCoreApplication exists (at
// shutdown) are dropped.
std::shared_ptr<MainThreadPoster> MakeQtMainThreadPoster();

// Variables added to (or replacing those of the same name in) a child's environment, and that child's only.
using EnvironmentAdditions = std::vector<std::pair<QString, QString>>;

// Called on the main thread with each complete line of a run's standard output (without its line end) while the
// tool still runs, in order, and all before the run's completion; the completion still gets the whole output.
using OutputLineHandler = std::function<void(const QByteArray& line)>;

// Called on the reader's own thread (not the main thread) with each piece of a streamed run's standard output as it
// is read, in order, all before the run's completion. Returning false stops the reading: the read end is closed,
// and a tool still writing gets EPIPE.
using OutputChunkHandler = std::function<bool(const char* data, qsizetype size)>;

class ChildProcess;

// What the caller holds of a streamed run (CommandLineController::doStreamingCommandLine): the write end of the
// tool's standard input, and the tool's process. Every call is safe from any thread, at any time: once the run has
// been reaped, the signals reach nothing.
class RunControl {
public:
    ~RunControl();
    RunControl() = default;
    RunControl(const RunControl&) = delete;
    RunControl& operator=(const RunControl&) = delete;
    // Closes the tool's standard input: a tool that runs until its input ends ends cleanly. Once; later calls do
    // nothing.
    void closeInput();
    // Asks the tool to end (SIGTERM), and kills it (SIGKILL) if it has not ended after `graceSeconds`.
    void terminate(double graceSeconds);
    void kill();

private:
    friend class CommandLineController;
    std::mutex mMutex;
    int mInputFd = -1;
    std::shared_ptr<ChildProcess> mProcess;
};

// The read end of one output pipe. The watcher's closeFile() releases a reader blocked on it: the reader waits on
// the pipe and on a wake-up channel together, and a read end closed this way counts as a failed read.
class PipeReadEnd {
public:
    explicit PipeReadEnd(int fd); // takes ownership of fd
    ~PipeReadEnd();
    PipeReadEnd(const PipeReadEnd&) = delete;
    PipeReadEnd& operator=(const PipeReadEnd&) = delete;

    // Reads until end of file. False when the read end was closed by closeFile() or a read failed; `out` then
    // holds what was read so far. The descriptor is closed on return either way, so a tool still writing gets
    // EPIPE instead of blocking on a full pipe. Called once, by the stream's reader. `onRead`, when set, is told
    // the bytes read so far after each read.
    bool readToEnd(QByteArray& out, const std::function<void(const char* data, qsizetype size)>& onRead = {});
    // Reads until end of file, handing each piece to `onChunk` and keeping nothing; false as readToEnd, and when
    // `onChunk` asked to stop.
    bool readChunks(const OutputChunkHandler& onChunk);
    // Any thread, any number of times.
    void closeFile();
    // False when the wake-up channel could not be made; such a read end is not used.
    bool isUsable() const { return mWakeFd >= 0; }

private:
    // Up to `size` bytes, waiting for them: the count read, 0 at end of file, -1 once closed or on a failure.
    ssize_t readSome(char* into, size_t size);

    int mFd;
    int mWakeFd;
    std::atomic<bool> mbClosed{false};
};

// A started child process. The process is reaped only by waitForExit(); signal() never reaches a process that
// has been reaped, so it cannot hit an unrelated process that got the same pid.
class ChildProcess {
public:
    explicit ChildProcess(int pid) : mPid(pid) {}
    int pid() const { return mPid; }
    void signal(int sig);
    // Blocks until the process has exited, reaps it and returns its termination status as described above.
    int32_t waitForExit();
    // Blocks up to `seconds` for waitForExit() to have reaped the process; true when it has.
    bool waitReapedFor(double seconds);

private:
    const int mPid;
    std::mutex mMutex;
    std::condition_variable mReapedCond;
    bool mbReaped = false;
};

// The record of one run, shared by the request, both readers, the watcher and the pending delivery. Every getter
// and setter is indivisible with respect to other threads; getters of shared fields return a share of the value.
class CmdInfo {
public:
    bool bTimeOut() const { return mbTimeOut.load(); }
    void setBTimeOut(bool value) { mbTimeOut.store(value); }
    double timeOut() const { return mTimeOut.load(); }
    void setTimeOut(double value) { mTimeOut.store(value); }
    std::shared_ptr<const QByteArray> dataStdOut() const;
    void setDataStdOut(std::shared_ptr<const QByteArray> value);
    std::shared_ptr<PipeReadEnd> pipeStdOut_In() const;
    void setPipeStdOut_In(std::shared_ptr<PipeReadEnd> value);
    std::shared_ptr<const QByteArray> dataStdErr() const;
    void setDataStdErr(std::shared_ptr<const QByteArray> value);
    std::shared_ptr<PipeReadEnd> pipeStdErr_In() const;
    void setPipeStdErr_In(std::shared_ptr<PipeReadEnd> value);
    std::shared_ptr<CommandLineControllerDelegate> delegate() const;
    void setDelegate(std::shared_ptr<CommandLineControllerDelegate> value);
    void* user() const { return mUser.load(); }
    void setUser(void* value) { mUser.store(value); }
    // Null once the run has reached its completion step (or never launched).
    std::shared_ptr<ChildProcess> task() const;
    void setTask(std::shared_ptr<ChildProcess> value);
    int32_t retCode() const { return mRetCode.load(); }
    void setRetCode(int32_t value) { mRetCode.store(value); }
    int32_t delegateCallBackCount() const { return mDelegateCallBackCount.load(); }
    void setDelegateCallBackCount(int32_t value) { mDelegateCallBackCount.store(value); }

    // The claim test: true, once, when no completion has been claimed and both buffers are present.
    bool shouldReadThreadDoDelegateCallBack();
    // The completion step's taking of the process: returns it and clears `task`, so the time-out no longer acts.
    std::shared_ptr<ChildProcess> takeTask();
    // Wakes a watcher that waits in waitForTimeOut() to see whether the process has been taken.
    void releaseWatcher();
    // The watcher: sleeps until `deadline` or until the run reached its completion step. When the time-out
    // struck first, sets bTimeOut, asks the process to terminate and closes both read ends, all before the
    // completion step can take the process, and returns the process; else returns null.
    std::shared_ptr<ChildProcess> waitForTimeOut(std::chrono::steady_clock::time_point deadline);

private:
    std::atomic<bool> mbTimeOut{false};
    std::atomic<double> mTimeOut{0};
    std::shared_ptr<const QByteArray> mDataStdOut;
    std::shared_ptr<PipeReadEnd> mPipeStdOut_In;
    std::shared_ptr<const QByteArray> mDataStdErr;
    std::shared_ptr<PipeReadEnd> mPipeStdErr_In;
    std::shared_ptr<CommandLineControllerDelegate> mDelegate;
    std::atomic<void*> mUser{nullptr};
    std::shared_ptr<ChildProcess> mTask;
    std::atomic<int32_t> mRetCode{-1};
    bool mbDidDelegateCallBack = false;
    mutable std::mutex mLock; // guards the shared fields above and the claim
    std::condition_variable mTaskTakenCond;
    std::atomic<int32_t> mDelegateCallBackCount{0};
};

class CommandLineController : public std::enable_shared_from_this<CommandLineController> {
public:
    static constexpr double kDefaultKillGraceSeconds = 10.0;

    // `poster` defaults to the Qt main thread; `killGraceSeconds` is the wait between SIGTERM and SIGKILL.
    explicit CommandLineController(std::shared_ptr<MainThreadPoster> poster = MakeQtMainThreadPoster(),
                                   double killGraceSeconds = kDefaultKillGraceSeconds);
    CommandLineController(const CommandLineController&) = delete;
    CommandLineController& operator=(const CommandLineController&) = delete;

    // Starts `path` (absolute) with `withArgs` after the program name. The child inherits the app's standard
    // input, environment (plus `withExtraEnv`) and working directory. `withTimeOut` in seconds, 0 for none,
    // counted from the launch. True when the process was started; exactly one completion then follows. False when
    // the start failed: nothing is reported, the in-progress count is unchanged, and no completion ever comes.
    // `withStdOutLines`, when set, is also given each line of standard output as it comes (OutputLineHandler).
    // Called on the main thread.
    bool doCommandLine(const QString& path, const QStringList& withArgs, double withTimeOut,
                       std::shared_ptr<CommandLineControllerDelegate> withDelegate, void* userData,
                       const EnvironmentAdditions& withExtraEnv = {}, OutputLineHandler withStdOutLines = {});

    // The same, for a tool that runs until it is told to stop: its standard input is a pipe whose write end the
    // returned control holds, and its standard output goes to `onStdOut` piece by piece (OutputChunkHandler) instead
    // of being gathered (the completion's is empty). Null when the start failed (no completion comes).
    std::shared_ptr<RunControl> doStreamingCommandLine(const QString& path, const QStringList& withArgs,
                                                       double withTimeOut,
                                                       std::shared_ptr<CommandLineControllerDelegate> withDelegate,
                                                       void* userData, OutputChunkHandler onStdOut,
                                                       const EnvironmentAdditions& withExtraEnv = {});

    // How many nice steps below the starting thread the runs started from now on go (0, the default: the same
    // priority). Called on the main thread.
    void setChildNiceIncrement(int increment) { mChildNiceIncrement = increment; }

    // True while a started process has not yet been waited for; false already before its delegate runs.
    bool isCommandInProgress() const { return mnCmdInProgressCount.load() > 0; }
    int32_t cmdInProgressCount() const { return mnCmdInProgressCount.load(); }

private:
    // Both requests: with `control`, the run's standard input is a pipe held there and `chunks` reads its output.
    bool launch(const QString& path, const QStringList& withArgs, double withTimeOut,
                std::shared_ptr<CommandLineControllerDelegate> withDelegate, void* userData,
                const EnvironmentAdditions& withExtraEnv, OutputLineHandler withStdOutLines, OutputChunkHandler chunks,
                const std::shared_ptr<RunControl>& control);
    void threadEntryReadTaskStdOut(std::shared_ptr<CmdInfo> ci, OutputLineHandler lines, OutputChunkHandler chunks);
    void threadEntryReadTaskStdErr(std::shared_ptr<CmdInfo> ci);
    void threadEntryTaskAsynchTimeOut(std::shared_ptr<CmdInfo> ci, std::chrono::steady_clock::time_point deadline);
    void taskCheckCallDelegate(const std::shared_ptr<CmdInfo>& ci);
    void doDelegateCallBack(const std::shared_ptr<CmdInfo>& ci);

    std::atomic<int32_t> mnCmdInProgressCount{0};
    int mChildNiceIncrement = 0;
    const std::shared_ptr<MainThreadPoster> mPoster;
    const double mKillGraceSeconds;
};

} // namespace zembrak
