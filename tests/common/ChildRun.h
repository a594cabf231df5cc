#pragma once
// Runs a piece of a test in a forked child: as another user, under a file-size limit, or anything else that
// must not leak into the test process. The child's standard error is gathered whole.

#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

struct ChildOutcome {
    int exitCode = -1; // -1 when the child did not exit normally
    std::string err;
};

inline ChildOutcome RunInChild(const std::function<int()>& body) {
    ChildOutcome outcome;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return outcome;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDERR_FILENO);
        _exit(body());
    }
    close(fds[1]);
    char buffer[4096];
    ssize_t r;
    while ((r = read(fds[0], buffer, sizeof buffer)) > 0 || (r < 0 && errno == EINTR)) {
        if (r > 0)
            outcome.err.append(buffer, static_cast<size_t>(r));
    }
    close(fds[0]);
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        outcome.exitCode = WEXITSTATUS(status);
    return outcome;
}

// In a child: give up root for the unprivileged "nobody", so that folder permissions apply. A process that is
// not root has nothing to give up.
inline bool DropRoot() {
    if (geteuid() != 0)
        return true;
    return setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0;
}

// The exit status of a child that could not set up what it was to check: the test is then skipped.
constexpr int kChildCannotCheck = 77;

// Runs `body` in a child that is unprivileged (see DropRoot) and for whom `folder` cannot be written. Empty when
// no such child can be had (or `body` returns kChildCannotCheck), and the test is to be skipped.
inline std::optional<ChildOutcome> RunWhereFolderIsReadOnly(const std::string& folder,
                                                            const std::function<int()>& body) {
    ChildOutcome child = RunInChild([&] {
        if (!DropRoot() || access(folder.c_str(), W_OK) == 0)
            return kChildCannotCheck;
        return body();
    });
    if (child.exitCode == kChildCannotCheck)
        return std::nullopt;
    return child;
}
