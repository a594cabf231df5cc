// The window's soak: the real main window (offscreen) over the real engine with the built camera tool on the
// simulated camera, a picture every 0.25 s, for 1,000 pictures (--pictures N, --interval S). It first fills the log
// to its bound (LogHistory::kMaxLines lines of a saved picture's length) and prints its heap per line; the log then
// stays full and is never cleared, as after a long run, so that each new line drops an old one. It samples the heap
// in use (one malloc arena for the whole process, so that the figure covers every thread's allocations) at every
// picture, and prints the heap and the resident memory at the end of the first minute, at the end and at their
// peak, and the heap's growth per 1,000 pictures after the first minute. Exit status 1 when that growth is 1 MB or
// more, 2 when the run could not be made (no picture within a minute). With --leave it ends without taking the app
// apart, so that a heap profiler's leak report (heaptrack) lists what is held at the end: where the growth is.
// --log-only ends after the log's figure.
//
// `make soak-window` builds and runs it; it takes some five minutes, so it is not in the normal suite.

#include "support/RealToolsRig.h"
#include "support/WindowRig.h"

#include "log/LogHistory.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <string>
#include <unistd.h>

using namespace apptest;

namespace {

constexpr double kMB = 1024.0 * 1024.0;

int64_t HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return int64_t(info.uordblks + info.hblkhd);
}

// VmRSS or VmHWM of this process, in bytes.
int64_t StatusBytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::atoll(line.c_str() + std::strlen(field) + 1) * 1024;
    return -1;
}

struct Sample {
    int pictures = 0;
    int64_t heap = 0;
    int64_t rss = 0;
};

// The main window's log, filled to its bound with lines of a saved picture's length and laid out: its heap per line,
// with what the engine's history keeps of each. The log stays full. The rig's own copy of the log is not counted.
double LogBytesPerLine(RealToolsRig<WindowRig>& rig) {
    zembrak::MyController& controller = rig.controller();
    QTextDocument* document = testsupport::MainWindowChild<QPlainTextEdit>(controller, "mLogScrollView")->document();
    controller.onClearLog(nullptr);
    rig.controls().onClearLog(nullptr);
    QCoreApplication::processEvents();
    const int64_t before = HeapInUse();
    const int lines = zembrak::LogHistory::kMaxLines;
    for (int i = 0; i < lines; ++i) {
        const QString stamp = QStringLiteral("2027-01-04_%1-%2-%3")
                                  .arg(i / 3600 % 24, 2, 10, QLatin1Char('0'))
                                  .arg(i / 60 % 60, 2, 10, QLatin1Char('0'))
                                  .arg(i % 60, 2, 10, QLatin1Char('0'));
        controller.writeToLogString(QStringLiteral("Saved pic_%1.jpg AND thum_%1.jpg").arg(stamp), i % 10 == 0);
    }
    // Laid out to the end, as the view does in its idle time.
    document->documentLayout()->blockBoundingRect(document->lastBlock());
    QCoreApplication::processEvents();
    rig.controls().onClearLog(nullptr);
    const int64_t filled = HeapInUse();
    return double(filled - before) / lines;
}

} // namespace

int main(int argc, char** argv) {
    // One arena: the worker threads' allocations are counted with the main thread's.
    mallopt(M_ARENA_MAX, 1);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int pictures = 1000;
    double interval = 0.25;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--pictures") == 0)
            pictures = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--interval") == 0)
            interval = std::atof(argv[i + 1]);
    }
    bool leave = false;
    bool logOnly = false;
    for (int i = 1; i < argc; ++i) {
        leave = leave || std::strcmp(argv[i], "--leave") == 0;
        logOnly = logOnly || std::strcmp(argv[i], "--log-only") == 0;
    }
    QApplication app(argc, argv);
    RigOptions options;
    options.interval = interval;
    options.thumPct = 10.0;
    options.showWindow = true;
    options.simulatedCamera = std::string("width = 1200\nheight = 800\n");
    RealToolsRig<WindowRig> rig(options);
    rig.chooseCamera();
    rig.start();
    rig.window()->resize(1280, 900);
    const double logLine = LogBytesPerLine(rig);
    std::printf("window soak: the log's heap at its bound of %d lines: %.0f bytes a line\n",
                zembrak::LogHistory::kMaxLines, logLine);
    std::fflush(stdout);
    if (logOnly)
        return 0;
    rig.pressStartStop();

    const auto started = std::chrono::steady_clock::now();
    Sample minute, last, peak;
    int saved = 0;
    bool minuteTaken = false;
    // Each picture saved: a sample; the one after the first minute is the base of the slope.
    QObject::connect(&rig.engine().cycle(), &zembrak::CaptureCycle::pictureSaved, &rig.engine().cycle(), [&] {
        // The window's log is kept; the rig's own copy of it and its records of the run are not the window's.
        rig.controls().onClearLog(nullptr);
        rig.saved.clear();
        rig.states.clear();
        ++saved;
        last = {saved, HeapInUse(), StatusBytes("VmRSS:")};
        peak.heap = std::max(peak.heap, last.heap);
        if (!minuteTaken && std::chrono::steady_clock::now() - started >= std::chrono::seconds(60)) {
            minute = last;
            minuteTaken = true;
        }
    });
    const bool done = WaitFor([&] { return saved >= pictures; }, pictures * (interval + 2.0) + 120);
    if (!done || !minuteTaken || last.pictures <= minute.pictures) {
        std::printf("window soak: %d of %d pictures, %s\n", saved, pictures,
                    minuteTaken ? "too few after the first minute" : "the first minute did not end");
        return 2;
    }
    const double perThousand = double(last.heap - minute.heap) / double(last.pictures - minute.pictures) * 1000.0;
    std::printf("window soak: %d pictures at %.2f s, offscreen window %dx%d\n", last.pictures, interval,
                rig.window()->width(), rig.window()->height());
    std::printf("  after the first minute (%d pictures): heap %.1f MB, resident %.1f MB\n", minute.pictures,
                double(minute.heap) / kMB, double(minute.rss) / kMB);
    std::printf("  at the end: heap %.1f MB, resident %.1f MB\n", double(last.heap) / kMB, double(last.rss) / kMB);
    std::printf("  peak: heap %.1f MB, resident %.1f MB\n", double(peak.heap) / kMB,
                double(StatusBytes("VmHWM:")) / kMB);
    std::printf("  heap growth after the first minute: %.3f MB per 1,000 pictures (bound 1 MB)\n", perThousand / kMB);
    const int status = perThousand < kMB ? 0 : 1;
    if (leave) {
        // What is still allocated now is what a heap profiler reports as leaked (heaptrack: the growth's sources).
        std::fflush(stdout);
        _exit(status);
    }
    return status;
}
