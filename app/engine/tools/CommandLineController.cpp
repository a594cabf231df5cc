#include "tools/CommandLineController.h"

#include "tools/BackgroundPriority.h"

#include <QCoreApplication>
#include <QList>
#include <QMetaObject>
#include <QPointer>

#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace zembrak {

namespace {

class QtMainThreadPoster final : public MainThreadPoster {
public:
    void post(std::function<void()> call) override {
        QCoreApplication* app = QCoreApplication::instance();
        if (app == nullptr)
            return;
        QMetaObject::invokeMethod(app, std::move(call), Qt::QueuedConnection);
    }
};

// Pipes are made close-on-exec so that no other child ever inherits them; only the dup2 of the spawn file actions
// hands the write end to its own child as fd 1 or 2. A pipe end that lands on 0..2 (the app started with a closed
// standard stream) is moved up first, as a dup2 onto itself would leave it close-on-exec.
bool MakePipe(int fds[2]) {
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    for (int i = 0; i < 2; ++i) {
        if (fds[i] <= STDERR_FILENO) {
            int moved = fcntl(fds[i], F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
            close(fds[i]);
            fds[i] = moved;
        }
    }
    if (fds[0] < 0 || fds[1] < 0) {
        if (fds[0] >= 0)
            close(fds[0]);
        if (fds[1] >= 0)
            close(fds[1]);
        return false;
    }
    return true;
}

void CloseFd(int& fd) {
    if (fd >= 0)
        close(fd);
    fd = -1;
}

int32_t StatusFromWait(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

// The child's environment: the app's own, with each addition replacing a variable of the same name.
std::vector<std::string> BuildEnvironment(const EnvironmentAdditions& additions) {
    std::vector<std::string> env;
    std::vector<std::string> added;
    added.reserve(additions.size());
    for (const auto& [name, value] : additions)
        added.push_back(name.toStdString() + "=" + value.toStdString());
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const char* eq = std::strchr(*e, '=');
        const size_t nameLen = eq != nullptr ? size_t(eq - *e) : std::strlen(*e);
        bool replaced = false;
        for (const auto& a : added)
            if (a.size() > nameLen && a[nameLen] == '=' && a.compare(0, nameLen, *e, nameLen) == 0)
                replaced = true;
        if (!replaced)
            env.emplace_back(*e);
    }
    for (auto& a : added)
        env.push_back(std::move(a));
    return env;
}

// Threads for the runner's readers and watchers. Each run still gets two reader threads of its own, and a watcher
// when it has a time-out, for as long as it lasts; a thread that has finished its job waits a while for the next
// one instead of ending, as starting a thread costs about as much as the rest of a short tool run. Threads idle
// for a minute end. Never destroyed: threads may still wait on it while the program exits. Its threads are called
// "tool-io" (top -H, /proc/<pid>/task/*/comm), so a count of the app's threads can tell them from the rest.
class ThreadCache {
public:
    static ThreadCache& instance() {
        static ThreadCache* cache = new ThreadCache;
        return *cache;
    }

    // Throws std::system_error when no thread can be had.
    void run(std::function<void()> job) {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            if (mIdle > 0) {
                --mIdle;
                mJobs.push_back(std::move(job));
                mCond.notify_one();
                return;
            }
        }
        std::thread([this, job = std::move(job)]() mutable {
            pthread_setname_np(pthread_self(), "tool-io");
            job();
            job = nullptr;
            serve();
        }).detach();
    }

private:
    void serve() {
        std::unique_lock<std::mutex> lock(mMutex);
        while (true) {
            ++mIdle;
            if (!mCond.wait_for(lock, std::chrono::seconds(60), [this] { return !mJobs.empty(); })) {
                --mIdle;
                return;
            }
            std::function<void()> job = std::move(mJobs.front());
            mJobs.pop_front();
            lock.unlock();
            job();
            job = nullptr; // drops the job's shares before waiting again
            lock.lock();
        }
    }

    std::mutex mMutex;
    std::condition_variable mCond;
    std::deque<std::function<void()>> mJobs;
    int mIdle = 0; // waiting threads not yet promised a job
};

void WipeStrings(std::vector<std::string>& strings) {
    for (auto& s : strings)
        explicit_bzero(s.data(), s.size());
    strings.clear();
}

} // namespace

std::shared_ptr<MainThreadPoster> MakeQtMainThreadPoster() {
    return std::make_shared<QtMainThreadPoster>();
}

// ---- PipeReadEnd

PipeReadEnd::PipeReadEnd(int fd) : mFd(fd), mWakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    int flags = fcntl(mFd, F_GETFL);
    if (flags >= 0)
        fcntl(mFd, F_SETFL, flags | O_NONBLOCK);
}

PipeReadEnd::~PipeReadEnd() {
    CloseFd(mFd);
    CloseFd(mWakeFd);
}

void PipeReadEnd::closeFile() {
    if (mbClosed.exchange(true))
        return;
    if (mWakeFd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(mWakeFd, &one, sizeof one);
    }
}

ssize_t PipeReadEnd::readSome(char* into, size_t size) {
    while (true) {
        if (mbClosed.load())
            return -1;
        const ssize_t n = read(mFd, into, size);
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            return -1;
        pollfd fds[2] = {{mFd, POLLIN, 0}, {mWakeFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            return -1;
    }
}

bool PipeReadEnd::readChunks(const OutputChunkHandler& onChunk) {
    char buffer[64 * 1024];
    ssize_t n;
    while ((n = readSome(buffer, sizeof buffer)) > 0)
        if (!onChunk(buffer, n))
            break;
    CloseFd(mFd);
    return n == 0;
}

bool PipeReadEnd::readToEnd(QByteArray& out, const std::function<void(const char* data, qsizetype size)>& onRead) {
    bool grown = false;
    qsizetype size = out.size();
    ssize_t n;
    while (true) {
        if (out.size() - size < 16 * 1024)
            out.resize(std::max<qsizetype>(size + 64 * 1024, size * 2));
        n = readSome(out.data() + size, size_t(out.size() - size));
        if (n <= 0)
            break;
        size += n;
        if (onRead)
            onRead(out.constData(), size);
        // A tool that writes a lot gets a bigger pipe, for fewer wake-ups per megabyte; small runs keep the
        // default, which is cheaper to set up. The default stays when the system refuses.
        if (!grown && size >= 256 * 1024) {
            grown = true;
            fcntl(mFd, F_SETPIPE_SZ, 1 << 20);
        }
    }
    out.resize(size);
    out.squeeze();
    CloseFd(mFd);
    return n == 0;
}

// ---- RunControl

RunControl::~RunControl() {
    closeInput();
}

void RunControl::closeInput() {
    const std::lock_guard<std::mutex> lock(mMutex);
    CloseFd(mInputFd);
}

void RunControl::terminate(double graceSeconds) {
    std::shared_ptr<ChildProcess> process;
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        process = mProcess;
    }
    if (!process)
        return;
    process->signal(SIGTERM);
    try {
        ThreadCache::instance().run([process, graceSeconds] {
            if (!process->waitReapedFor(graceSeconds))
                process->signal(SIGKILL);
        });
    } catch (const std::system_error&) {
        process->signal(SIGKILL); // no thread to wait the grace: ended now rather than never
    }
}

void RunControl::kill() {
    const std::lock_guard<std::mutex> lock(mMutex);
    if (mProcess)
        mProcess->signal(SIGKILL);
}

// ---- ChildProcess

void ChildProcess::signal(int sig) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mbReaped)
        kill(mPid, sig);
}

int32_t ChildProcess::waitForExit() {
    // Wait without reaping first: until the zombie is reaped below, its pid cannot be reused, so a signal sent
    // meanwhile under the lock still reaches this process or nothing.
    siginfo_t info;
    while (waitid(P_PID, id_t(mPid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    int status = 0;
    pid_t got;
    std::lock_guard<std::mutex> lock(mMutex);
    do {
        got = waitpid(mPid, &status, 0);
    } while (got < 0 && errno == EINTR);
    mbReaped = true;
    mReapedCond.notify_all();
    return got == mPid ? StatusFromWait(status) : -1;
}

bool ChildProcess::waitReapedFor(double seconds) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mReapedCond.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return mbReaped; });
}

// ---- CmdInfo

std::shared_ptr<const QByteArray> CmdInfo::dataStdOut() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mDataStdOut;
}
void CmdInfo::setDataStdOut(std::shared_ptr<const QByteArray> value) {
    std::lock_guard<std::mutex> lock(mLock);
    mDataStdOut.swap(value);
}
std::shared_ptr<PipeReadEnd> CmdInfo::pipeStdOut_In() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mPipeStdOut_In;
}
void CmdInfo::setPipeStdOut_In(std::shared_ptr<PipeReadEnd> value) {
    std::lock_guard<std::mutex> lock(mLock);
    mPipeStdOut_In.swap(value);
}
std::shared_ptr<const QByteArray> CmdInfo::dataStdErr() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mDataStdErr;
}
void CmdInfo::setDataStdErr(std::shared_ptr<const QByteArray> value) {
    std::lock_guard<std::mutex> lock(mLock);
    mDataStdErr.swap(value);
}
std::shared_ptr<PipeReadEnd> CmdInfo::pipeStdErr_In() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mPipeStdErr_In;
}
void CmdInfo::setPipeStdErr_In(std::shared_ptr<PipeReadEnd> value) {
    std::lock_guard<std::mutex> lock(mLock);
    mPipeStdErr_In.swap(value);
}
std::shared_ptr<CommandLineControllerDelegate> CmdInfo::delegate() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mDelegate;
}
void CmdInfo::setDelegate(std::shared_ptr<CommandLineControllerDelegate> value) {
    std::lock_guard<std::mutex> lock(mLock);
    mDelegate.swap(value);
}
std::shared_ptr<ChildProcess> CmdInfo::task() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mTask;
}
void CmdInfo::setTask(std::shared_ptr<ChildProcess> value) {
    {
        std::lock_guard<std::mutex> lock(mLock);
        mTask.swap(value);
    }
    mTaskTakenCond.notify_all();
}

bool CmdInfo::shouldReadThreadDoDelegateCallBack() {
    std::lock_guard<std::mutex> lock(mLock);
    if (mbDidDelegateCallBack || !mDataStdOut || !mDataStdErr)
        return false;
    mbDidDelegateCallBack = true;
    return true;
}

std::shared_ptr<ChildProcess> CmdInfo::takeTask() {
    std::shared_ptr<ChildProcess> taken;
    std::lock_guard<std::mutex> lock(mLock);
    taken.swap(mTask);
    return taken;
}

void CmdInfo::releaseWatcher() {
    mTaskTakenCond.notify_all();
}

std::shared_ptr<ChildProcess> CmdInfo::waitForTimeOut(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mLock);
    if (mTaskTakenCond.wait_until(lock, deadline, [this] { return mTask == nullptr; }))
        return nullptr;
    // Still under the lock, so the completion step cannot take the process in between: a run marked timed out is
    // one whose process was signalled before its completion step began.
    mbTimeOut.store(true);
    std::shared_ptr<ChildProcess> process = mTask;
    process->signal(SIGTERM);
    if (mPipeStdOut_In)
        mPipeStdOut_In->closeFile();
    if (mPipeStdErr_In)
        mPipeStdErr_In->closeFile();
    return process;
}

// ---- CommandLineController

CommandLineController::CommandLineController(std::shared_ptr<MainThreadPoster> poster, double killGraceSeconds)
    : mPoster(std::move(poster)), mKillGraceSeconds(killGraceSeconds) {}

bool CommandLineController::doCommandLine(const QString& path, const QStringList& withArgs, double withTimeOut,
                                          std::shared_ptr<CommandLineControllerDelegate> withDelegate, void* userData,
                                          const EnvironmentAdditions& withExtraEnv, OutputLineHandler withStdOutLines) {
    return launch(path, withArgs, withTimeOut, std::move(withDelegate), userData, withExtraEnv,
                  std::move(withStdOutLines), {}, nullptr);
}

std::shared_ptr<RunControl>
CommandLineController::doStreamingCommandLine(const QString& path, const QStringList& withArgs, double withTimeOut,
                                              std::shared_ptr<CommandLineControllerDelegate> withDelegate,
                                              void* userData, OutputChunkHandler onStdOut,
                                              const EnvironmentAdditions& withExtraEnv) {
    auto control = std::make_shared<RunControl>();
    if (!launch(path, withArgs, withTimeOut, std::move(withDelegate), userData, withExtraEnv, {}, std::move(onStdOut),
                control))
        return nullptr;
    return control;
}

bool CommandLineController::launch(const QString& path, const QStringList& withArgs, double withTimeOut,
                                   std::shared_ptr<CommandLineControllerDelegate> withDelegate, void* userData,
                                   const EnvironmentAdditions& withExtraEnv, OutputLineHandler withStdOutLines,
                                   OutputChunkHandler chunks, const std::shared_ptr<RunControl>& control) {
    if (path.isEmpty())
        return false;
    // A streamed run's standard input: the read end goes to the child, the write end stays in the control.
    int inPipe[2] = {-1, -1};
    if (control && !MakePipe(inPipe))
        return false;
    struct InputPipeGuard {
        int* fds;
        ~InputPipeGuard() {
            CloseFd(fds[0]);
            CloseFd(fds[1]);
        }
    } inputGuard{inPipe};

    auto ci = std::make_shared<CmdInfo>();
    ci->setDelegate(std::move(withDelegate));
    ci->setUser(userData);
    ci->setTimeOut(withTimeOut);

    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    if (!MakePipe(outPipe))
        return false;
    if (!MakePipe(errPipe)) {
        CloseFd(outPipe[0]);
        CloseFd(outPipe[1]);
        return false;
    }
    auto outReadEnd = std::make_shared<PipeReadEnd>(outPipe[0]);
    auto errReadEnd = std::make_shared<PipeReadEnd>(errPipe[0]);
    if (!outReadEnd->isUsable() || !errReadEnd->isUsable()) {
        CloseFd(outPipe[1]);
        CloseFd(errPipe[1]);
        return false;
    }
    ci->setPipeStdOut_In(std::move(outReadEnd));
    ci->setPipeStdErr_In(std::move(errReadEnd));

    const std::string program = path.toStdString();
    std::vector<std::string> args;
    args.reserve(size_t(withArgs.size()) + 1);
    args.push_back(program);
    for (const QString& a : withArgs)
        args.push_back(a.toStdString());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> envStrings;
    std::vector<char*> envp;
    if (!withExtraEnv.empty()) {
        envStrings = BuildEnvironment(withExtraEnv);
        for (auto& e : envStrings)
            envp.push_back(e.data());
        envp.push_back(nullptr);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (inPipe[0] >= 0)
        posix_spawn_file_actions_adddup2(&actions, inPipe[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    // The tool starts with no blocked signals and the default action for SIGPIPE, whatever the app's threads use.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, pipeOnly;
    sigemptyset(&none);
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &pipeOnly);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    const int rc =
        posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.empty() ? environ : envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    WipeStrings(envStrings);
    // The app keeps no write end: each reader sees end of file as soon as its own child has closed the stream.
    CloseFd(outPipe[1]);
    CloseFd(errPipe[1]);
    CloseFd(inPipe[0]);
    if (rc != 0)
        return false; // the read ends go with the record

    // The process has not been waited for yet, so `pid` is still the child's.
    if (mChildNiceIncrement > 0)
        LowerChildPriority(pid, mChildNiceIncrement);

    auto process = std::make_shared<ChildProcess>(pid);
    ci->setTask(process);
    mnCmdInProgressCount.fetch_add(1);
    if (control) {
        const std::lock_guard<std::mutex> lock(control->mMutex);
        control->mProcess = process;
        control->mInputFd = std::exchange(inPipe[1], -1);
    }

    // The threads start once the launch succeeded, so a failed launch leaves none waiting (and, measured, short
    // runs end sooner than with the readers started first).
    auto self = shared_from_this();
    try {
        ThreadCache::instance().run([self, ci, lines = std::move(withStdOutLines), chunks = std::move(chunks)] {
            self->threadEntryReadTaskStdOut(ci, lines, chunks);
        });
    } catch (const std::system_error&) {
        // Out of threads before any reader runs: end the child here; the run reports as never started.
        ci->takeTask();
        process->signal(SIGKILL);
        process->waitForExit();
        mnCmdInProgressCount.fetch_sub(1);
        return false;
    }
    try {
        ThreadCache::instance().run([self, ci] { self->threadEntryReadTaskStdErr(ci); });
    } catch (const std::system_error&) {
        // The standard-output reader runs already; with no standard-error buffer it never claims the completion,
        // and closing its read end lets it end.
        ci->takeTask();
        ci->releaseWatcher();
        process->signal(SIGKILL);
        ci->pipeStdOut_In()->closeFile();
        process->waitForExit();
        mnCmdInProgressCount.fetch_sub(1);
        return false;
    }

    // The time-out counts from the launch.
    if (withTimeOut != 0) {
        // Negative or not a number: strikes at once; beyond a century: a century.
        const double seconds = withTimeOut > 0 ? std::min(withTimeOut, 3.2e9) : 0.0;
        const auto deadline =
            std::chrono::steady_clock::now() +
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
        try {
            ThreadCache::instance().run([self, ci, deadline] { self->threadEntryTaskAsynchTimeOut(ci, deadline); });
        } catch (const std::system_error&) {
            // No watcher can be had: the time-out strikes at once rather than never.
            if (ci->waitForTimeOut(std::chrono::steady_clock::now()))
                process->signal(SIGKILL);
        }
    }
    return true;
}

void CommandLineController::threadEntryReadTaskStdOut(std::shared_ptr<CmdInfo> ci, OutputLineHandler lines,
                                                      OutputChunkHandler chunks) {
    auto buffer = std::make_shared<QByteArray>();
    if (chunks) {
        ci->pipeStdOut_In()->readChunks(chunks);
        ci->setDataStdOut(std::move(buffer));
        taskCheckCallDelegate(ci);
        return;
    }
    // Complete lines go to the main thread as they come, through the same poster as the completion, which is
    // posted only after this reader has ended: every line is delivered before it.
    qsizetype lineStart = 0;
    std::function<void(const char*, qsizetype)> grown;
    if (lines)
        grown = [this, &lines, &lineStart](const char* data, qsizetype size) {
            QList<QByteArray> batch;
            while (lineStart < size) {
                const void* end = std::memchr(data + lineStart, '\n', size_t(size - lineStart));
                if (!end)
                    break;
                const qsizetype at = static_cast<const char*>(end) - data;
                batch.push_back(QByteArray(data + lineStart, at - lineStart));
                lineStart = at + 1;
            }
            if (!batch.isEmpty())
                mPoster->post([lines, batch = std::move(batch)] {
                    for (const QByteArray& line : batch)
                        lines(line);
                });
        };
    if (!ci->pipeStdOut_In()->readToEnd(*buffer, grown))
        buffer->clear();
    ci->setDataStdOut(std::move(buffer));
    taskCheckCallDelegate(ci);
}

void CommandLineController::threadEntryReadTaskStdErr(std::shared_ptr<CmdInfo> ci) {
    auto buffer = std::make_shared<QByteArray>();
    if (!ci->pipeStdErr_In()->readToEnd(*buffer))
        buffer->clear();
    ci->setDataStdErr(std::move(buffer));
    taskCheckCallDelegate(ci);
}

void CommandLineController::threadEntryTaskAsynchTimeOut(std::shared_ptr<CmdInfo> ci,
                                                         std::chrono::steady_clock::time_point deadline) {
    // The watcher ends as soon as the run reaches its completion step; it does not sleep out its time-out then.
    std::shared_ptr<ChildProcess> process = ci->waitForTimeOut(deadline);
    if (!process)
        return;
    // A tool that ignores the termination request would hold its completion, and with it the capture cycle,
    // forever: after the grace it is killed.
    if (!process->waitReapedFor(mKillGraceSeconds))
        process->signal(SIGKILL);
}

// The completion step, on each reader's thread as it finishes: the reader that finishes second claims the
// completion under the run record's lock, waits for the process, and posts the delivery to the main thread through
// the MainThreadPoster. A time-out's watcher releases both readers, so a run with a time-out always gets here.
void CommandLineController::taskCheckCallDelegate(const std::shared_ptr<CmdInfo>& ci) {
    if (!ci->shouldReadThreadDoDelegateCallBack())
        return;
    const int32_t count = ci->delegateCallBackCount() + 1;
    ci->setDelegateCallBackCount(count);
    if (count != 1) {
        qFatal("CommandLineController: completion number %d of one run", int(count));
    }
    std::shared_ptr<ChildProcess> process = ci->takeTask();
    if (!process)
        return; // a run abandoned while starting; it reports nothing
    const int32_t status = process->waitForExit();
    mnCmdInProgressCount.fetch_sub(1);
    ci->setRetCode(status);
    auto self = shared_from_this();
    mPoster->post([self, ci] { self->doDelegateCallBack(ci); });
    // Only now, so that waking the watcher does not delay the delivery.
    ci->releaseWatcher();
}

void CommandLineController::doDelegateCallBack(const std::shared_ptr<CmdInfo>& ci) {
    const std::shared_ptr<CommandLineControllerDelegate> delegate = ci->delegate();
    void* const user = ci->user();
    const bool timedOut = ci->bTimeOut();
    const int32_t retCode = ci->retCode();
    const std::shared_ptr<const QByteArray> out = ci->dataStdOut();
    const std::shared_ptr<const QByteArray> err = ci->dataStdErr();
    if (delegate)
        delegate->onCommandCompleteWithStdOut(*out, *err, retCode, timedOut, user);
}

} // namespace zembrak
