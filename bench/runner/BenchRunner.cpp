// The tool process runner beside QProcess, both in this one process and on the same child program:
//   cost per run: from the start of a tool that prints a few lines and exits until its completion, with both
//   streams whole, has been delivered on the main thread;
//   throughput: one tool that writes 512 MiB to standard output and 512 MiB to standard error at once.
// Runs of the two alternate, one each in turn, so that a change in the machine's load hits both alike; the
// median of each counts. Ratios above 1 mean the runner is faster.

#include "tools/CommandLineController.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

using Clock = std::chrono::steady_clock;
using zembrak::CommandLineController;
using zembrak::CommandLineControllerDelegate;

namespace {

const QString kTool = QStringLiteral(BENCH_TOOL_PATH);

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "bench_runner: %s\n", what);
        std::exit(1);
    }
}

class Waiter final : public CommandLineControllerDelegate {
public:
    QEventLoop loop;
    qsizetype bytes = 0;
    int32_t retCode = -1;
    void onCommandCompleteWithStdOut(const QByteArray& out, const QByteArray& err, int32_t code, bool, void*) override {
        bytes = out.size() + err.size();
        retCode = code;
        loop.quit();
    }
};

// Seconds for one run through the runner, from the request to the delivered completion.
double RunnerRun(const std::shared_ptr<CommandLineController>& runner, const QStringList& args, qsizetype expectBytes) {
    auto waiter = std::make_shared<Waiter>();
    const auto start = Clock::now();
    Check(runner->doCommandLine(kTool, args, 60, waiter, nullptr), "runner: start failed");
    waiter->loop.exec();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    Check(waiter->retCode == 0 && waiter->bytes >= expectBytes, "runner: short output");
    return seconds;
}

// The same with QProcess, read the way its users read it: both streams whole once it has finished.
double QProcessRun(const QStringList& args, qsizetype expectBytes) {
    QEventLoop loop;
    QProcess process;
    qsizetype bytes = 0;
    int exitCode = -1;
    QObject::connect(&process, &QProcess::finished, [&](int code, QProcess::ExitStatus) {
        bytes = process.readAllStandardOutput().size() + process.readAllStandardError().size();
        exitCode = code;
        loop.quit();
    });
    const auto start = Clock::now();
    process.start(kTool, args);
    loop.exec();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    Check(exitCode == 0 && bytes >= expectBytes, "QProcess: short output");
    return seconds;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::atoi(argv[1]) : 400;
    const int bigRuns = argc > 2 ? std::atoi(argv[2]) : 3;
    const qsizetype half = qsizetype(512) * 1024 * 1024;
    auto runner = std::make_shared<CommandLineController>();

    std::vector<double> runnerSmall, qprocessSmall, runnerBig, qprocessBig;
    for (int i = 0; i < 20; ++i) { // warm-up
        RunnerRun(runner, {"small"}, 10);
        QProcessRun({"small"}, 10);
    }
    for (int i = 0; i < runs; ++i) {
        runnerSmall.push_back(RunnerRun(runner, {"small"}, 10));
        qprocessSmall.push_back(QProcessRun({"small"}, 10));
    }
    for (int i = 0; i < bigRuns; ++i) {
        runnerBig.push_back(RunnerRun(runner, {"flood", QString::number(half)}, 2 * half));
        qprocessBig.push_back(QProcessRun({"flood", QString::number(half)}, 2 * half));
    }
    const double rs = Median(runnerSmall), qs = Median(qprocessSmall);
    std::printf("cost per run (start to completion delivered), median of %d runs each:\n", runs);
    std::printf("  runner   %8.3f ms\n  QProcess %8.3f ms\n  ratio QProcess/runner %.2f\n", rs * 1e3, qs * 1e3,
                qs / rs);
    if (bigRuns > 0) {
        const double rb = Median(runnerBig), qb = Median(qprocessBig);
        const double mib = 2.0 * double(half) / (1024.0 * 1024.0);
        std::printf("throughput, 512 MiB on each stream at once, median of %d runs each:\n", bigRuns);
        std::printf("  runner   %8.3f s  %7.0f MiB/s\n  QProcess %8.3f s  %7.0f MiB/s\n  ratio QProcess/runner %.2f\n",
                    rb, mib / rb, qb, mib / qb, qb / rb);
    }
    return 0;
}
