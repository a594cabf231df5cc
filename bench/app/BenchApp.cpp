// The app beside the same work done by hand with its two tools, in one run:
//  1. from a capture tick to the picture shown, and to its upload done (picture and thumbnail uploaded and
//     moved into the save folder), on the simulated camera and the local S3 gateway; the app and by_hand.sh
//     take turns, and the medians and their ratio are printed (goal: the app at most 1.05 times the hand);
//  2. the app's CPU use while idle with uploading on, over BENCH_IDLE_SECONDS (goal: under 1 % of one core);
//  3. one scan of an upload folder that holds BENCH_SCAN_FILES files (goal: under 50 ms), beside the floor of
//     the same listing, attribute reads and sort in plain C++;
//  4. with CAPTURE_SECONDS above 0, a capture at a 1 s interval with uploading on for that long, the main window
//     shown: the ticks that took no picture (goal 0; the ticks are those of the capture timer's own grid up to
//     the stop), the median from a tick to its picture's upload done beside the hand's median at the same pace
//     (goal: at most 1.05 times): HAND_SECONDS pictures by hand, one a second, half of them before the capture and
//     half after (run 1's median when HAND_SECONDS is 0), the longest gap between two firings of a 5 ms timer on the
//     main thread, which is the longest the window's event loop was blocked (goal: at most 50 ms), and the main
//     thread's CPU time a second.
//   bench_app S3GW_ENV_FILE WORK_DIR PICTURES IDLE_SECONDS SCAN_FILES [CAPTURE_SECONDS [HAND_SECONDS]]
// With BENCH_TRACE set, run 4 also prints what held the main thread up, and the takes that were not a second
// apart with what happened between them (see kTrace).

#include "PlainSupport.h"
#include "capture/CaptureEngine.h"
#include "settings/CredentialStore.h"
#include "settings/PreferencesController.h"
#include "windows/alerts/MessageBoxAlertPresenter.h"
#include "windows/main/MyController.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QMainWindow>
#include <QPaintEvent>
#include <QProcess>
#include <QResizeEvent>
#include <QSettings>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <vector>

using Clock = std::chrono::steady_clock;
using testsupport::ReadEnvFile;

namespace {

constexpr const char* kCameraName = "Zembrak Simulated Camera";

// Runs the event loop until `done` holds (looked at every 5 ms) or `seconds` have passed.
bool WaitFor(const std::function<bool()>& done, double seconds) {
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || Clock::now() > deadline)
            loop.quit();
    });
    poll.start();
    if (!done())
        loop.exec();
    return done();
}

// Runs the event loop for `seconds` with no wake-ups of its own.
void RunFor(double seconds) {
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

double Median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double CpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The calling thread's CPU time.
double ThreadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

void Fail(const char* what) {
    std::fprintf(stderr, "bench_app: %s\n", what);
    std::exit(1);
}

// The floor of one scan: list the folder, read each entry's attributes without following links, keep the
// regular files with their dates, sort by date then name.
double FloorScanMs(const std::string& folder) {
    const auto t0 = Clock::now();
    DIR* dir = opendir(folder.c_str());
    std::vector<std::pair<timespec, std::string>> files;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.' || entry->d_name[0] == '-')
            continue;
        struct stat st {};
        if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            files.emplace_back(st.st_mtim, folder + "/" + entry->d_name);
    }
    closedir(dir);
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
        if (a.first.tv_sec != b.first.tv_sec)
            return a.first.tv_sec < b.first.tv_sec;
        if (a.first.tv_nsec != b.first.tv_nsec)
            return a.first.tv_nsec < b.first.tv_nsec;
        return a.second < b.second;
    });
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// BENCH_TRACE=1: what kept the main thread from its event loop in run 4. Each event the main thread handled for
// longer than 8 ms, each widget's paint or resize over 3 ms and each gap of the probe over 25 ms (with the events
// handled in it, summed by kind), with its time from the program's start; the 80 longest are printed after the run,
// followed by each pair of takes more or less than a second apart with the states and log entries between them.
const bool kTrace = std::getenv("BENCH_TRACE") != nullptr;
const Clock::time_point kProgramStart = Clock::now();

double MsSinceStart(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(t - kProgramStart).count();
}

struct SlowStep {
    double ms;
    double atMs;
    QString what;
};
std::vector<SlowStep> gSlowSteps;

// The main thread's last events, for a probe gap that no single slow event explains: many short events handled in
// one go (the posted events of one round are all delivered before a timer can fire) add up as well.
struct HandledEvent {
    Clock::time_point start;
    double ms;
    QString what;
};
std::deque<HandledEvent> gRecentEvents;

// What the main thread handled since `from`, summed by kind of event, the largest sums first.
QString EventsSince(Clock::time_point from) {
    std::map<QString, std::pair<int, double>> sums;
    for (auto it = gRecentEvents.rbegin(); it != gRecentEvents.rend() && it->start >= from; ++it) {
        auto& [count, ms] = sums[it->what];
        ++count;
        ms += it->ms;
    }
    std::vector<std::pair<double, QString>> byTime;
    for (const auto& [what, sum] : sums)
        byTime.emplace_back(sum.second,
                            QStringLiteral("%1 x %2 (%3 ms)").arg(sum.first).arg(what).arg(sum.second, 0, 'f', 1));
    std::sort(byTime.begin(), byTime.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    QStringList parts;
    for (size_t i = 0; i < byTime.size() && i < 6; ++i)
        parts << byTime[i].second;
    return parts.join(QStringLiteral("; "));
}

class TracingApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        if (!kTrace)
            return QApplication::notify(receiver, event);
        const QEvent::Type type = event->type();
        const QString what = QStringLiteral("event %1 to %2/%3")
                                 .arg(int(type))
                                 .arg(QLatin1String(receiver->metaObject()->className()), receiver->objectName());
        const QRect painted = type == QEvent::Paint ? static_cast<QPaintEvent*>(event)->rect() : QRect();
        ++mDepth;
        const auto t0 = Clock::now();
        const bool handled = QApplication::notify(receiver, event);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        --mDepth;
        if (type == QEvent::Resize && ms > 3)
            gSlowSteps.push_back({ms, MsSinceStart(t0),
                                  what + QStringLiteral(" resized to %1 x %2")
                                             .arg(static_cast<QResizeEvent*>(event)->size().width())
                                             .arg(static_cast<QResizeEvent*>(event)->size().height())});
        else if (type == QEvent::Paint && ms > 3)
            gSlowSteps.push_back(
                {ms, MsSinceStart(t0), what + QStringLiteral(" %1 x %2").arg(painted.width()).arg(painted.height())});
        else if (ms > 8 && mDepth == 0)
            gSlowSteps.push_back({ms, MsSinceStart(t0), what});
        if (mDepth == 0) {
            gRecentEvents.push_back({t0, ms, what});
            if (gRecentEvents.size() > 4096)
                gRecentEvents.pop_front();
        }
        return handled;
    }

private:
    int mDepth = 0;
};

} // namespace

int main(int argc, char* argv[]) {
    if (argc < 6 || argc > 8)
        Fail("usage: bench_app S3GW_ENV_FILE WORK_DIR PICTURES IDLE_SECONDS SCAN_FILES [CAPTURE_SECONDS "
             "[HAND_SECONDS]]");
    std::map<std::string, std::string> gateway = ReadEnvFile(argv[1]);
    const QString work = QString::fromLocal8Bit(argv[2]);
    const int pictures = std::max(0, std::atoi(argv[3]));
    const double idleSeconds = std::atof(argv[4]);
    const int scanFiles = std::atoi(argv[5]);
    const double captureSeconds = argc >= 7 ? std::atof(argv[6]) : 0.0;
    const int handSecondsAtPace = argc == 8 ? std::max(0, std::atoi(argv[7])) : 0;
    if (gateway["S3GW_PORT"].empty())
        Fail("the gateway's env file has no S3GW_PORT");

    const QString home = work + "/home";
    const QString saveDir = work + "/Pictures";
    const QString uploadDir = saveDir + "/zembrak_upload";
    QDir().mkpath(home);
    QDir().mkpath(saveDir);
    QDir().mkpath(work + "/camera");
    qputenv("HOME", home.toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home + "/.config").toLocal8Bit());
    qputenv("SHUTTER_AGENT_SIMULATOR", (work + "/camera").toLocal8Bit());
    qputenv("BUCKET_COURIER_ENDPOINT", QByteArray::fromStdString(gateway["S3GW_ENDPOINT"]));
    qputenv("BUCKET_COURIER_SECRET_KEY", QByteArray::fromStdString(gateway["S3GW_SECRET_KEY"]));
    // The app's own messages go to its log window; keep the terminal for the results.
    qputenv("QT_LOGGING_RULES", "*.info=false");

    TracingApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const QString remote = QStringLiteral("/bench/run-%1").arg(QCoreApplication::applicationPid());

    std::unique_ptr<QSettings> settings = zembrak::MakeUserSettingsStore();
    zembrak::FileCredentialStore credentials(zembrak::SettingsFolder(*settings) + "/azs3secretkey");
    QString reason;
    credentials.store(QString::fromStdString(gateway["S3GW_SECRET_KEY"]), reason);
    const auto preset = [&](const char* key, const QVariant& value) { settings->setValue(key, value); };
    namespace keys = zembrak::prefkeys;
    preset(keys::kFirstRun, 1);
    preset(keys::kSaveDir, saveDir);
    preset(keys::kCameraName, kCameraName);
    preset(keys::kCameraShownName, kCameraName);
    preset(keys::kPictInterval, 3600.0); // one tick per start: the first, at once
    preset(keys::kAmazonS3Bucket, QString::fromStdString(gateway["S3GW_BUCKET_APP"]));
    preset(keys::kAmazonS3RemotePath, remote);
    preset(keys::kAmazonS3SharedKey, QString::fromStdString(gateway["S3GW_ACCESS_KEY"]));
    preset(keys::kAmazonS3Access, "public");
    settings->sync();

    zembrak::ModalRunState modalState;
    zembrak::MessageBoxAlertPresenter alerts(modalState);
    zembrak::CaptureEngineSeams seams{*settings, credentials, modalState, alerts, {}, {}};
    seams.makeCameraClient = [] {
        return std::make_shared<zembrak::DSLRCommandLineController>(QStringLiteral(TOOL_DIR "/shutter_agent"),
                                                                    std::make_shared<zembrak::CommandLineController>());
    };
    seams.makeUploadClient = [] {
        return std::make_shared<zembrak::AmazonS3UploadCommandLineController>(
            QStringLiteral(TOOL_DIR "/bucket_courier"), std::make_shared<zembrak::CommandLineController>());
    };
    zembrak::CaptureEngine engine(std::move(seams));
    zembrak::MyController controller(engine, {modalState, alerts, [] {}});
    controller.loadMainWindow();
    auto* log = controller.mainWindow()->findChild<QTextEdit*>("mLogScrollView");
    auto* startStop = controller.mainWindow()->findChild<QAbstractButton*>("mStartStopButton");
    auto* upload = controller.mainWindow()->findChild<QAbstractButton*>("mUploadButton");

    // The camera's handle, as the preferences window would store it.
    controller.prefController()->onReScanCameras(nullptr);
    if (!WaitFor([&] { return controller.prefController()->cameraObjHandle() != 0; }, 30))
        Fail("the simulated camera was not found");
    const uint32_t camera = controller.prefController()->cameraObjHandle();
    upload->click();
    if (!controller.shouldUploadPic())
        Fail("uploading did not switch on");

    // When the log gets its entries: "Saved ..." (the picture is shown right after) and "Stored thum_...".
    // Run 4 watches every entry: the name of each picture saved and of each thumbnail stored.
    std::function<void(const QString&)> entryWatch;
    Clock::time_point shownAt, uploadedAt;
    QString lastEntry;
    QObject::connect(log, &QTextEdit::textChanged, [&] {
        // The newest entry: from the last block that holds an entry's "] " on (an entry with line breaks spans
        // several blocks), without copying the whole log at every change, which would load the main thread
        // more and more as the log grows.
        QStringList lines;
        for (QTextBlock block = log->document()->lastBlock(); block.isValid(); block = block.previous()) {
            const QString line = block.text();
            if (lines.isEmpty() && line.trimmed().isEmpty())
                continue;
            lines.prepend(line);
            if (line.contains(QStringLiteral("] ")))
                break;
        }
        const QString text = lines.join(QLatin1Char('\n')).trimmed();
        const QString entry = text.mid(text.lastIndexOf(QStringLiteral("] ")) + 2);
        if (entry == lastEntry)
            return;
        lastEntry = entry;
        if (entryWatch)
            entryWatch(entry);
        if (entry.startsWith(QStringLiteral("Saved ")))
            shownAt = Clock::now();
        else if (entry.startsWith(QStringLiteral("Stored thum_")))
            uploadedAt = Clock::now();
        else if (entry.contains(QStringLiteral("rror")) || entry.contains(QStringLiteral("failed")))
            std::fprintf(stderr, "bench_app: the app logged: %s\n", qPrintable(entry));
    });

    // One picture by hand (by_hand.sh): its times in ms from the start to both files saved and to the upload done.
    // The main loop does not run meanwhile, so the app never sees the hand's files in its upload folder.
    const auto byHand = [&]() -> std::pair<double, double> {
        QProcess hand;
        hand.start(QStringLiteral(BY_HAND_SCRIPT), {QStringLiteral(TOOL_DIR), QString::number(camera), saveDir,
                                                    QString::fromStdString(gateway["S3GW_BUCKET_APP"]), remote,
                                                    QString::fromStdString(gateway["S3GW_ACCESS_KEY"])});
        if (!hand.waitForFinished(120000) || hand.exitCode() != 0)
            Fail(qPrintable("by_hand.sh failed: " + QString::fromLocal8Bit(hand.readAllStandardError())));
        const QStringList times = QString::fromLatin1(hand.readAllStandardOutput()).split(' ');
        return {times.value(0).toDouble() / 1e6, times.value(1).toDouble() / 1e6};
    };
    // The hand at the capture's pace: a picture at each whole second from now, `count` of them (a picture that
    // takes longer than the second starts the next one late, as the hand would). Adds each one's times to `shown`
    // and `uploaded`.
    const auto byHandEverySecond = [&](int count, std::vector<double>& shown, std::vector<double>& uploaded) {
        const auto first = Clock::now();
        for (int i = 0; i < count; ++i) {
            const double wait = i - std::chrono::duration<double>(Clock::now() - first).count();
            if (wait > 0)
                RunFor(wait);
            const auto [shownMs, uploadedMs] = byHand();
            shown.push_back(shownMs);
            uploaded.push_back(uploadedMs);
        }
        // Pictures are named to the second: keep the app's next names apart from the hand's last.
        RunFor(1.05);
    };

    std::vector<double> appShown, appUploaded, handShown, handUploaded;
    std::printf("%-8s %14s %14s\n", "run", "shown (ms)", "uploaded (ms)");
    for (int i = 0; i < pictures; ++i) {
        // The app: START makes the first tick at once; STOP once the picture is in, before the next tick.
        shownAt = uploadedAt = {};
        const auto tick = Clock::now();
        startStop->click();
        if (!WaitFor([&] { return shownAt != Clock::time_point{}; }, 60))
            Fail("the app saved no picture");
        startStop->click();
        if (!WaitFor([&] { return uploadedAt != Clock::time_point{}; }, 60))
            Fail("the app uploaded no thumbnail");
        appShown.push_back(std::chrono::duration<double, std::milli>(shownAt - tick).count());
        appUploaded.push_back(std::chrono::duration<double, std::milli>(uploadedAt - tick).count());
        std::printf("%-8s %14.1f %14.1f\n", "app", appShown.back(), appUploaded.back());
        // Pictures are named to the second: keep the two sides' names apart.
        RunFor(1.05);

        // By hand, the same steps from a shell script.
        const auto [shown, uploaded] = byHand();
        handShown.push_back(shown);
        handUploaded.push_back(uploaded);
        std::printf("%-8s %14.1f %14.1f\n", "by hand", handShown.back(), handUploaded.back());
        RunFor(1.05);
    }
    if (pictures > 0) {
        const double shownRatio = Median(appShown) / Median(handShown);
        const double uploadedRatio = Median(appUploaded) / Median(handUploaded);
        std::printf(
            "\nmedian of %d     app %9.1f ms   by hand %9.1f ms   ratio %.3f (goal <= 1.05)  tick to picture shown\n",
            pictures, Median(appShown), Median(handShown), shownRatio);
        std::printf(
            "median of %d     app %9.1f ms   by hand %9.1f ms   ratio %.3f (goal <= 1.05)  tick to upload done\n",
            pictures, Median(appUploaded), Median(handUploaded), uploadedRatio);
    }

    if (captureSeconds > 0) {
        controller.mainWindow()->resize(1280, 900);
        controller.mainWindow()->show();
        settings->setValue(keys::kPictInterval, 1.0);
        settings->sync();
        controller.updateUIFromPreferences();
        RunFor(1.05);
        const QSize windowBefore = controller.mainWindow()->size();

        // The longest gap between two firings of a 5 ms timer on the main thread.
        // Beside it, the main thread's own CPU time within that gap: near the gap, the thread was busy with work of
        // its own; near 0, it was off the CPU (waiting for a core, or in a call that sleeps).
        double longestGapMs = 0, longestGapCpuMs = 0;
        Clock::time_point lastFiring = Clock::now();
        double lastCpuMs = ThreadCpuMs();
        QTimer probe;
        probe.setTimerType(Qt::PreciseTimer);
        probe.setInterval(5);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            const auto now = Clock::now();
            const double cpuMs = ThreadCpuMs();
            const double gapMs = std::chrono::duration<double, std::milli>(now - lastFiring).count();
            if (gapMs > 25 && kTrace)
                gSlowSteps.push_back({gapMs, MsSinceStart(now),
                                      QStringLiteral("probe gap, main thread CPU %1 ms; handled in it: %2")
                                          .arg(cpuMs - lastCpuMs)
                                          .arg(EventsSince(lastFiring))});
            if (gapMs > longestGapMs) {
                longestGapMs = gapMs;
                longestGapCpuMs = cpuMs - lastCpuMs;
            }
            lastFiring = now;
            lastCpuMs = cpuMs;
        });
        // Each take begins at a tick: the cycle leaves "Waiting for timer..." for "Taking pic...". The take's
        // picture is named by the "Saved" entry that follows it; its upload is done at "Stored thum_...".
        std::vector<Clock::time_point> takes;
        std::vector<std::pair<Clock::time_point, QString>> trace;
        std::map<QString, Clock::time_point> tickOfThumbnail, savedOfThumbnail;
        std::vector<double> tickToUploaded, tickToSaved, savedToUploaded;
        int errors = 0;
        // Each upload's steps, by the queue's signals, for the breakdown of the time from picture saved to upload
        // done: waiting to start, the tool's run, the move into the save folder.
        struct UploadSteps {
            Clock::time_point started, uploaded;
        };
        std::map<QString, UploadSteps> uploadSteps;
        std::map<QString, std::vector<double>> stepMs;
        Clock::time_point lastSavedOrStored;
        const auto stepName = [](const QString& fileName, const char* what) {
            return QStringLiteral("%1 %2").arg(fileName.startsWith(QStringLiteral("thum_")) ? "thumbnail" : "picture",
                                               QLatin1String(what));
        };
        const auto msSince = [](Clock::time_point from) {
            return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
        };
        zembrak::UploadQueue& queue = controller.engine().queue();
        QObject::connect(&queue, &zembrak::UploadQueue::uploadStarted, [&](const QString& fileName) {
            if (!entryWatch)
                return;
            uploadSteps[fileName].started = Clock::now();
            if (lastSavedOrStored != Clock::time_point{})
                stepMs[stepName(fileName, "1 waits to start")].push_back(msSince(lastSavedOrStored));
        });
        QObject::connect(&queue, &zembrak::UploadQueue::fileUploaded, [&](const QString& path) {
            const QString fileName = QFileInfo(path).fileName();
            const auto it = uploadSteps.find(fileName);
            if (it == uploadSteps.end())
                return;
            it->second.uploaded = Clock::now();
            stepMs[stepName(fileName, "2 upload tool's run")].push_back(msSince(it->second.started));
        });
        QObject::connect(&queue, &zembrak::UploadQueue::fileStored, [&](const QString& from, const QString&) {
            const QString fileName = QFileInfo(from).fileName();
            const auto it = uploadSteps.find(fileName);
            if (it == uploadSteps.end())
                return;
            stepMs[stepName(fileName, "3 move to the save folder")].push_back(msSince(it->second.uploaded));
            uploadSteps.erase(it);
            lastSavedOrStored = Clock::now();
        });
        QObject::connect(&controller.engine().cycle(), &zembrak::CaptureCycle::captureStateChanged, [&](int32_t state) {
            if (state == zembrak::capturestate::TakingPic)
                takes.push_back(Clock::now());
            if (kTrace)
                trace.emplace_back(Clock::now(), QStringLiteral("state %1").arg(state));
        });
        entryWatch = [&](const QString& entry) {
            if (kTrace)
                trace.emplace_back(Clock::now(), entry.left(80));
            if (entry.startsWith(QStringLiteral("Saved ")) && !takes.empty()) {
                const QString thumbnail = entry.section(QStringLiteral(" AND "), 1).trimmed();
                tickOfThumbnail[thumbnail] = takes.back();
                savedOfThumbnail[thumbnail] = Clock::now();
                lastSavedOrStored = Clock::now();
                tickToSaved.push_back(std::chrono::duration<double, std::milli>(Clock::now() - takes.back()).count());
            } else if (entry.startsWith(QStringLiteral("Stored thum_"))) {
                const QString name = QFileInfo(entry.section(' ', 1, 1)).fileName();
                const auto it = tickOfThumbnail.find(name);
                if (it != tickOfThumbnail.end()) {
                    tickToUploaded.push_back(
                        std::chrono::duration<double, std::milli>(Clock::now() - it->second).count());
                    tickOfThumbnail.erase(it);
                    const auto saved = savedOfThumbnail.find(name);
                    if (saved != savedOfThumbnail.end()) {
                        savedToUploaded.push_back(
                            std::chrono::duration<double, std::milli>(Clock::now() - saved->second).count());
                        savedOfThumbnail.erase(saved);
                    }
                }
            } else if (entry.contains(QStringLiteral("rror")) || entry.contains(QStringLiteral("failed"))) {
                ++errors;
            }
        };
        // The hand at the same pace, half of its pictures before the app's capture and half after, so that a
        // drift of the machine or the gateway over the run weighs on both sides alike.
        std::vector<double> handSavedEverySecond, handEverySecond;
        byHandEverySecond(handSecondsAtPace / 2, handSavedEverySecond, handEverySecond);

        // The floor: the same probe for a few seconds with the app idle, its window shown.
        lastFiring = Clock::now();
        lastCpuMs = ThreadCpuMs();
        probe.start();
        RunFor(5);
        const double idleGapMs = longestGapMs;
        longestGapMs = longestGapCpuMs = 0;
        const auto started = Clock::now();
        if (kTrace)
            std::printf("capture started at %.1f ms\n", MsSinceStart(started));
        const double startedCpuMs = ThreadCpuMs();
        startStop->click();
        RunFor(captureSeconds);
        const auto stopping = Clock::now();
        const double ran = std::chrono::duration<double>(stopping - started).count();
        const double busyMsPerSecond = (ThreadCpuMs() - startedCpuMs) / ran;
        // The ticks the capture timer has made: those on its grid from the first (which came at once, and began
        // the first take) to the one still to come. Counted by the wall clock from the click instead, a run that
        // ends just after a whole second would count a tick that was not yet due.
        const zembrak::PausableTimer* timer = controller.engine().cycle().captureTimer();
        int ticks = 1 + int(ran);
        if (timer != nullptr && timer->isActive() && !takes.empty())
            ticks =
                int(std::lround(std::chrono::duration<double>(stopping + timer->nextFireIn() - takes.front()).count() /
                                timer->interval()));
        startStop->click();
        if (!WaitFor([&] { return controller.captureState() == zembrak::capturestate::Stopped; }, 60))
            Fail("the capture did not stop");
        // The uploads still under way finish; they count.
        WaitFor([&] { return tickOfThumbnail.empty(); }, 120);
        probe.stop();
        entryWatch = nullptr;
        byHandEverySecond(handSecondsAtPace - handSecondsAtPace / 2, handSavedEverySecond, handEverySecond);
        const int missed = std::max(0, ticks - int(takes.size()));
        if (kTrace) {
            std::sort(gSlowSteps.begin(), gSlowSteps.end(), [](const auto& a, const auto& b) { return a.ms > b.ms; });
            for (size_t i = 0; i < gSlowSteps.size() && i < 80; ++i)
                std::printf("%7.1f ms at %10.1f ms: %s\n", gSlowSteps[i].ms, gSlowSteps[i].atMs,
                            qPrintable(gSlowSteps[i].what));
            for (size_t i = 1; i < takes.size(); ++i) {
                const double apart = std::chrono::duration<double, std::milli>(takes[i] - takes[i - 1]).count();
                if (apart > 1300 || apart < 700) {
                    std::printf("takes %.1f ms apart, at %.1f and %.1f ms:\n", apart, MsSinceStart(takes[i - 1]),
                                MsSinceStart(takes[i]));
                    for (const auto& [at, what] : trace)
                        if (at >= takes[i - 1] - std::chrono::milliseconds(1500) && at <= takes[i])
                            std::printf("   %10.1f %s\n", MsSinceStart(at), qPrintable(what));
                }
            }
        }
        std::printf("\ncapture at a 1 s interval for %.0f s, uploading on: %d ticks, %zu pictures taken, "
                    "%d missed (goal 0), %d errors logged\n",
                    ran, ticks, takes.size(), missed, errors);
        if (!tickToUploaded.empty()) {
            const double hand = Median(handEverySecond.empty() ? handUploaded : handEverySecond);
            std::printf("median of %zu     app %9.1f ms   by hand %9.1f ms (median of %zu, a picture a second)   "
                        "ratio %.3f (goal <= 1.05)  tick to upload done, capturing every second\n",
                        tickToUploaded.size(), Median(tickToUploaded), hand,
                        handEverySecond.empty() ? handUploaded.size() : handEverySecond.size(),
                        hand > 0 ? Median(tickToUploaded) / hand : 0.0);
            if (!handEverySecond.empty())
                std::printf("by hand a picture a second: fastest %.1f ms, slowest %.1f ms\n",
                            *std::min_element(handEverySecond.begin(), handEverySecond.end()),
                            *std::max_element(handEverySecond.begin(), handEverySecond.end()));
            std::printf("slowest tick to upload done %.1f ms\n",
                        *std::max_element(tickToUploaded.begin(), tickToUploaded.end()));
        }
        if (!tickToSaved.empty())
            std::printf("tick to picture saved: median %.1f ms, slowest %.1f ms (a take slower than the interval "
                        "misses the next tick)%s\n",
                        Median(tickToSaved), *std::max_element(tickToSaved.begin(), tickToSaved.end()),
                        handSavedEverySecond.empty()
                            ? ""
                            : qPrintable(QStringLiteral("; by hand a picture a second: median %1 ms")
                                             .arg(Median(handSavedEverySecond), 0, 'f', 1)));
        if (!savedToUploaded.empty()) {
            std::vector<double> handUploads;
            for (size_t i = 0; i < handEverySecond.size() && i < handSavedEverySecond.size(); ++i)
                handUploads.push_back(handEverySecond[i] - handSavedEverySecond[i]);
            std::printf("picture saved to upload done (both files uploaded and stored): median %.1f ms%s\n",
                        Median(savedToUploaded),
                        handUploads.empty() ? ""
                                            : qPrintable(QStringLiteral("; by hand a picture a second: median %1 ms")
                                                             .arg(Median(handUploads), 0, 'f', 1)));
        }
        for (const auto& [step, ms] : stepMs)
            std::printf("  %-40s median %7.1f ms, slowest %7.1f ms\n", qPrintable(step), Median(ms),
                        *std::max_element(ms.begin(), ms.end()));
        std::printf("main thread: longest gap between two 5 ms timer firings %.1f ms while capturing (goal <= 50 ms; "
                    "the thread's own CPU time in it %.1f ms), %.1f ms idle before\n",
                    longestGapMs, longestGapCpuMs, idleGapMs);
        std::printf("main thread: busy %.1f ms a second while capturing\n", busyMsPerSecond);
        // A window that grew laid everything in it out again, the whole log included.
        const QSize windowAfter = controller.mainWindow()->size();
        std::printf("window: %d x %d at the start, %d x %d at the end\n", windowBefore.width(), windowBefore.height(),
                    windowAfter.width(), windowAfter.height());
    }

    // Idle: capture stopped, uploading on, nothing waiting; the upload timer scans every 2 s.
    if (idleSeconds > 0) {
        RunFor(2);
        const double cpu0 = CpuSeconds(RUSAGE_SELF) + CpuSeconds(RUSAGE_CHILDREN);
        const auto t0 = Clock::now();
        RunFor(idleSeconds);
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        const double cpu = CpuSeconds(RUSAGE_SELF) + CpuSeconds(RUSAGE_CHILDREN) - cpu0;
        std::printf("idle over %.0f s   CPU %.3f s = %.3f %% of one core (goal < 1 %%)\n", wall, cpu,
                    100.0 * cpu / wall);
    }

    // One scan of a full upload folder, measured without returning to the event loop so no upload starts.
    if (scanFiles > 0) {
        QDir().mkpath(uploadDir);
        const std::string folder = uploadDir.toStdString();
        const time_t base = time(nullptr) - 86400;
        for (int i = 0; i < scanFiles; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "/%s_%05d.jpg", i % 2 ? "thum" : "pic", i / 2);
            const std::string path = folder + name;
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0)
                Fail("cannot make the scan's files");
            const timespec times[2] = {{base + (i * 7919) % 86400, 0}, {base + (i * 7919) % 86400, 0}};
            futimens(fd, times);
            close(fd);
        }
        std::vector<double> appScan, floorScan;
        for (int run = 0; run < 7; ++run) {
            const auto t0 = Clock::now();
            if (!controller.scanUploadDir())
                Fail("the scan did not complete");
            appScan.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            floorScan.push_back(FloorScanMs(folder));
        }
        std::printf(
            "scan of %d files   app %.2f ms (goal < 50 ms)   floor (readdir, lstat, sort) %.2f ms   ratio %.2f\n",
            scanFiles, Median(appScan), Median(floorScan), Median(appScan) / Median(floorScan));
        QDir(uploadDir).removeRecursively();
        QDir().mkpath(uploadDir);
        controller.scanUploadDir();
    }
    return 0;
}
