// The fleet at 200 rigs on the local S3 gateway, in two commands:
//
//   fleet_bench drive TOOL BUCKET/PREFIX RIGS SECONDS PICTURE THUMBNAIL
//     RIGS simulated rigs write what rigs write, for SECONDS: each rig every 10 s a picture and its thumbnail
//     (PICTURE and THUMBNAIL are the files sent), one after the other, the rigs' rounds spread over the 10 s. The
//     first round also writes every rig's status object and newest thumbnail (the fleet's view has them then);
//     after it, the rounds go without and with status objects in turn, 10 s each, so both see the same load on the
//     machine: in a round with them, a sixth of the rigs (as many as write in 10 s when each writes once a minute)
//     send their status object and newest thumbnail in the gap after the picture, as RigStatusUpload does. Each
//     upload is a run of the upload tool TOOL, as the app's are. Prints the pictures' upload times of each kind of
//     round (mean, median, 95th percentile), how many went, the status objects, and the rounds that began late
//     because the one before had not ended.
//
//   fleet_bench refresh TOOL BUCKET/PREFIX TIMES AT_ONCE
//     The Fleet window's full refresh (ReadFleet: the rigs found, every status object and every card's newest
//     thumbnail), TIMES times, AT_ONCE runs of the upload tool at a time. Prints each refresh's time, the median,
//     the rigs and thumbnails read, and the process's resident memory after the first refresh and after the last.
//
// The keys and the service come from the environment: S3GW_ACCESS_KEY, S3GW_SECRET_KEY and S3GW_ENDPOINT (the
// gateway's env file, sourced).

#include "fleet/FleetScan.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace {

constexpr qint64 kIntervalMs = 10 * 1000;
// Each rig writes its status once a minute: a sixth of the fleet in each 10 s.
constexpr int kStatusShare = 6;

enum Round { Warm, Without, With };

long ResidentKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

QString Env(const char* name) {
    return qEnvironmentVariable(name);
}

double Percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5))];
}

struct Upload {
    QString local;
    QString key;
    bool picture;       // a picture (else its thumbnail or a status object)
    bool timed;         // a picture or its thumbnail
    Round round = Warm; // of its round
};

// The rigs, each a chain of uploads one after the other.
class Driver : public QObject {
public:
    Driver(QString tool, QString bucket, QString prefix, int rigs, QString picture, QString thumbnail)
        : mTool(std::move(tool)), mBucket(std::move(bucket)), mPrefix(std::move(prefix)), mPicture(std::move(picture)),
          mThumbnail(std::move(thumbnail)), mRigs(std::size_t(rigs)) {}

    void run(qint64 seconds) {
        mClock.start();
        mEndMs = seconds * 1000;
        for (std::size_t r = 0; r < mRigs.size(); ++r)
            QTimer::singleShot(int(qint64(r) * kIntervalMs / qint64(mRigs.size())), Qt::PreciseTimer, this,
                               [this, r] { round(r); });
        QTimer::singleShot(int(mEndMs), Qt::PreciseTimer, this, [this] {
            mEnding = true;
            endIfIdle();
        });
    }

    void print() const {
        std::vector<double> pictures[3], thumbnails[3];
        for (const Timed& t : mTimes)
            (t.picture ? pictures : thumbnails)[t.round].push_back(t.ms);
        const auto mean = [](const std::vector<double>& v) {
            return v.empty() ? 0.0 : std::accumulate(v.begin(), v.end(), 0.0) / double(v.size());
        };
        std::printf("drive: %zu rigs for %.1f s; %d status objects; %d rounds late; %d uploads failed\n", mRigs.size(),
                    double(mClock.elapsed()) / 1000.0, mStatusObjects, mLateRounds, mFailed);
        for (const Round round : {Without, With})
            std::printf("  rounds %s status objects: %zu pictures, upload ms mean %.1f, median %.1f, p95 %.1f; "
                        "%zu thumbnails, mean %.1f\n",
                        round == With ? "with" : "without", pictures[round].size(), mean(pictures[round]),
                        Percentile(pictures[round], 0.5), Percentile(pictures[round], 0.95), thumbnails[round].size(),
                        mean(thumbnails[round]));
        std::printf("drive-result %.3f %.3f %.3f %.3f\n", mean(pictures[Without]), mean(pictures[With]),
                    Percentile(pictures[Without], 0.5), Percentile(pictures[With], 0.5));
    }

private:
    struct Rig {
        std::deque<Upload> waiting;
        bool busy = false;
        int rounds = 0;
        QProcess* process = nullptr;
        Upload upload; // the one on its way
        QElapsedTimer timer;
    };

    QString folder(std::size_t r) const { return QStringLiteral("/%1rig%2").arg(mPrefix).arg(r, 3, 10, QChar(u'0')); }

    void round(std::size_t r) {
        if (mEnding || mClock.elapsed() >= mEndMs)
            return;
        Rig& rig = mRigs[r];
        const int k = rig.rounds;
        const QString date = QDateTime(QDate(2027, 1, 4), QTime(0, 0), QTimeZone::utc())
                                 .addSecs(qint64(k) * kIntervalMs / 1000)
                                 .toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
        if (rig.busy || !rig.waiting.empty())
            ++mLateRounds;
        const Round kind = k == 0 ? Warm : k % 2 ? With : Without;
        rig.waiting.push_back({mPicture, folder(r) + QStringLiteral("/pic_%1.jpg").arg(date), true, true, kind});
        rig.waiting.push_back({mThumbnail, folder(r) + QStringLiteral("/thum_%1.jpg").arg(date), false, true, kind});
        if (k == 0 || (kind == With && ((k - 1) / 2 + int(r)) % kStatusShare == 0)) {
            rig.waiting.push_back(
                {statusFile(r, date), folder(r) + QStringLiteral("/.zembrak/status.json"), false, false, kind});
            rig.waiting.push_back({mThumbnail, folder(r) + QStringLiteral("/.zembrak/latest.jpg"), false, false, kind});
            ++mStatusObjects;
        }
        ++rig.rounds;
        next(r);
        QTimer::singleShot(int(kIntervalMs), Qt::PreciseTimer, this, [this, r] { round(r); });
    }

    // A status object as a rig writes it, in a file of its own.
    QString statusFile(std::size_t r, const QString& date) {
        const QString path = mFolder.filePath(QStringLiteral("status-%1.json").arg(r));
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        const QJsonObject status{{"state", "Waiting for timer..."},
                                 {"running", true},
                                 {"pictures_taken", mRigs[r].rounds},
                                 {"pictures_failed", 0},
                                 {"pictures_left_on_camera", 0},
                                 {"interval_seconds", 10},
                                 {"camera", "Simulated"},
                                 {"camera_state", "ready"},
                                 {"battery", "80%"},
                                 {"uploads_on", true},
                                 {"files_waiting", 0},
                                 {"bytes_waiting", 0},
                                 {"last_upload_error", ""},
                                 {"disk_free_bytes", qint64(500) << 30},
                                 {"disk_full", false},
                                 {"disk_lasts_seconds", 90 * 86400},
                                 {"pid", 1000 + int(r)},
                                 {"written", now},
                                 {"today", date.left(10)},
                                 {"today_pictures_taken", mRigs[r].rounds},
                                 {"today_pictures_failed", 0},
                                 {"rig", QStringLiteral("rig%1").arg(r)},
                                 {"remote_path", folder(r)},
                                 {"version", "bench"},
                                 {"last_picture", QStringLiteral("pic_%1.jpg").arg(date)},
                                 {"status_every_seconds", 60},
                                 {"thumbnail_pattern", "thum_%d.%e"}};
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(QJsonDocument(status).toJson(QJsonDocument::Compact));
        return path;
    }

    void next(std::size_t r) {
        Rig& rig = mRigs[r];
        if (rig.busy || rig.waiting.empty()) {
            endIfIdle();
            return;
        }
        const Upload upload = rig.waiting.front();
        rig.waiting.pop_front();
        rig.busy = true;
        ++mRunning;
        // One process object a rig, started again for each upload.
        if (!rig.process) {
            rig.process = new QProcess(this);
            connect(rig.process, &QProcess::finished, this,
                    [this, r](int code, QProcess::ExitStatus) { ended(r, code); });
        }
        rig.upload = upload;
        rig.timer.start();
        rig.process->start(mTool,
                           {QStringLiteral("--shared-key"), Env("S3GW_ACCESS_KEY"), QStringLiteral("--upload-file"),
                            QStringLiteral("--local-path"), upload.local, QStringLiteral("--remote-bucket-name"),
                            mBucket, QStringLiteral("--remote-path"), upload.key});
    }

    void ended(std::size_t r, int code) {
        Rig& rig = mRigs[r];
        const double ms = double(rig.timer.nsecsElapsed()) / 1e6;
        if (code != 0 && ++mFailed <= 3)
            std::fprintf(stderr, "fleet_bench: %s: %s\n", qPrintable(rig.upload.key),
                         rig.process->readAllStandardError().constData());
        if (rig.upload.timed)
            mTimes.push_back({ms, rig.upload.picture, rig.upload.round});
        --mRunning;
        rig.busy = false;
        next(r);
    }

    void endIfIdle() {
        // Once quit, the loop may still run the timers already due: the rounds see mEnding and start nothing.
        if (mEnding && mRunning == 0 &&
            std::all_of(mRigs.begin(), mRigs.end(), [](const Rig& rig) { return rig.waiting.empty(); }))
            QCoreApplication::quit();
    }

    QString mTool, mBucket, mPrefix;
    QString mPicture, mThumbnail;
    std::vector<Rig> mRigs;
    QTemporaryDir mFolder;
    QElapsedTimer mClock;
    qint64 mEndMs = 0;
    bool mEnding = false;
    int mRunning = 0;
    int mStatusObjects = 0;
    int mLateRounds = 0;
    int mFailed = 0;
    struct Timed {
        double ms;
        bool picture;
        Round round;
    };
    std::vector<Timed> mTimes;
};

zembrak::FleetAccess Access(const QString& tool, std::size_t atOnce) {
    zembrak::FleetAccess access;
    access.toolPath = tool;
    access.sharedKey = Env("S3GW_ACCESS_KEY");
    access.secretKey = Env("S3GW_SECRET_KEY");
    access.service.endpoint = Env("S3GW_ENDPOINT");
    access.parallelRuns = atOnce;
    return access;
}

int Refresh(const QString& tool, const QString& where, int times, std::size_t atOnce) {
    const zembrak::FleetAccess access = Access(tool, atOnce);
    std::vector<double> seconds;
    long firstKb = 0;
    for (int i = 0; i < times; ++i) {
        QElapsedTimer timer;
        timer.start();
        const zembrak::FleetPass pass = zembrak::ReadFleet(access, where, QDateTime::currentSecsSinceEpoch());
        seconds.push_back(double(timer.nsecsElapsed()) / 1e9);
        std::size_t thumbnails = 0, bytes = 0;
        for (const QByteArray& thumbnail : pass.thumbnails) {
            thumbnails += thumbnail.isEmpty() ? 0 : 1;
            bytes += std::size_t(thumbnail.size());
        }
        if (!pass.scan.listed) {
            std::fprintf(stderr, "fleet_bench: the fleet cannot be read: %s\n", qPrintable(pass.scan.error));
            return 1;
        }
        std::printf("refresh %2d (%zu at once): %.3f s, %zu rigs, %zu thumbnails (%.1f MB)\n", i + 1, atOnce,
                    seconds.back(), pass.scan.rigs.size(), thumbnails, double(bytes) / 1e6);
        if (i == 0)
            firstKb = ResidentKb();
    }
    const long lastKb = ResidentKb();
    std::printf("refresh-result %zu %.3f %ld %ld\n", atOnce, Percentile(seconds, 0.5), firstKb, lastKb);
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 8 && args[1] == u"drive") {
        const QString where = args[3];
        QString prefix = where.section(u'/', 1);
        if (!prefix.isEmpty() && !prefix.endsWith(u'/'))
            prefix += u'/';
        Driver driver(args[2], where.section(u'/', 0, 0), prefix, args[4].toInt(), args[6], args[7]);
        driver.run(args[5].toLongLong());
        app.exec();
        driver.print();
        return 0;
    }
    if (args.size() == 6 && args[1] == u"refresh")
        return Refresh(args[2], args[3], args[4].toInt(), std::size_t(std::max(1, args[5].toInt())));
    std::fprintf(stderr, "usage: fleet_bench drive TOOL BUCKET/PREFIX RIGS SECONDS PICTURE THUMBNAIL\n       "
                         "fleet_bench refresh TOOL BUCKET/PREFIX TIMES AT_ONCE\n");
    return 2;
}
