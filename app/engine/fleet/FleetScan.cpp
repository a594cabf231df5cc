// The fleet seen from the bucket: see FleetScan.h.

#include "fleet/FleetScan.h"

#include "status/StatusFile.h"
#include "tools/CommandLineController.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

namespace zembrak {

namespace {

constexpr int kToolRunMs = 120 * 1000;
const QString kStatusTail = QStringLiteral("/.zembrak/status.json");
const QString kThumbnailTail = QStringLiteral("/.zembrak/latest.jpg");
const QString kRigFolderName = QStringLiteral(".zembrak/");
const QString kStatusName = QStringLiteral("status.json");
const QString kLatestName = QStringLiteral("latest.jpg");
// How many folders deep below the prefix a rig's folder is looked for.
constexpr int kMaxDepth = 4;

struct ToolRun {
    bool ok = false;
    QByteArray out;
    QString error; // when not ok: the tool's line, or why it did not run
};

// One run of the upload tool with the keys and the service, the secret in its environment only.
ToolRun RunUploadTool(const FleetAccess& access, const QStringList& args, const QByteArray& input = {}) {
    ToolRun run;
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("BUCKET_COURIER_SECRET_KEY"), access.secretKey);
    for (const auto& [name, value] : S3ServiceEnvironment(access.service))
        env.insert(name, value);
    process.setProcessEnvironment(env);
    process.start(access.toolPath, QStringList{QStringLiteral("--shared-key"), access.sharedKey} + args);
    if (!process.waitForStarted()) {
        run.error = QStringLiteral("the upload tool %1 does not start: %2").arg(access.toolPath, process.errorString());
        return run;
    }
    if (!input.isEmpty())
        process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(kToolRunMs)) {
        process.kill();
        process.waitForFinished();
        run.error = QStringLiteral("the upload tool gave no answer within %1 s").arg(kToolRunMs / 1000);
        return run;
    }
    run.out = process.readAllStandardOutput();
    const QString err = QString::fromUtf8(process.readAllStandardError()).trimmed();
    run.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!run.ok)
        run.error =
            err.isEmpty() ? QStringLiteral("the upload tool failed (exit status %1)").arg(process.exitCode()) : err;
    return run;
}

ToolRun GetObject(const FleetAccess& access, const QString& bucket, const QString& key) {
    return RunUploadTool(access,
                         {QStringLiteral("--get"), QStringLiteral("--remote-bucket-name"), bucket,
                          QStringLiteral("--remote-path"), key, QStringLiteral("--local-path"), QStringLiteral("-")});
}

struct RigFolder {
    QString folder; // "/rigs/north"
    bool hasThumbnail = false;
};

struct RigFolders {
    bool listed = false;
    QString error;
    std::vector<RigFolder> folders; // in the order of their folders
};

// The rigs under `prefix` ("" or "rigs/"), found folder by folder and never by listing a rig's own folder, where its
// pictures are: a folder whose ".zembrak/" holds a status object is a rig (its own listing is of two keys); any other
// folder is listed with the delimiter "/" for the folders within it, down to kMaxDepth levels. The requests grow with
// the folders and the rigs, not with the pictures.
RigFolders FindRigFolders(const FleetAccess& access, const QString& bucket, const QString& prefix) {
    RigFolders found;
    QStringList level{prefix};
    for (int depth = 0; depth <= kMaxDepth && !level.isEmpty(); ++depth) {
        std::vector<FleetListing> probes(std::size_t(level.size()));
        std::vector<FleetListing> within(std::size_t(level.size()));
        const auto isRig = [&](std::size_t i) {
            return probes[i].keys.contains(u'/' + level[qsizetype(i)] + kRigFolderName + kStatusName);
        };
        ForEachInParallel(
            probes.size(),
            [&](std::size_t i) {
                probes[i] = ListFleetObjects(access, bucket, level[qsizetype(i)] + kRigFolderName);
                if (probes[i].ok && !isRig(i) && depth < kMaxDepth)
                    within[i] = ListFleetObjects(access, bucket, level[qsizetype(i)], QStringLiteral("/"));
                else
                    within[i].ok = true;
            },
            access.parallelRuns);
        QStringList next;
        for (std::size_t i = 0; i < probes.size(); ++i) {
            const QString& folder = level[qsizetype(i)];
            if (!probes[i].ok || !within[i].ok) {
                // The first listing is the bucket's answer itself; below it, a folder that cannot be listed is
                // passed over.
                if (depth == 0) {
                    found.error = !probes[i].ok ? probes[i].error : within[i].error;
                    return found;
                }
                continue;
            }
            if (isRig(i)) {
                RigFolder rig;
                rig.folder = folder.isEmpty() ? folder : u'/' + folder.chopped(1);
                rig.hasThumbnail = probes[i].keys.contains(u'/' + folder + kRigFolderName + kLatestName);
                found.folders.push_back(rig);
                continue;
            }
            for (const QString& sub : within[i].prefixes)
                if (!sub.endsWith(u'/' + kRigFolderName))
                    next << sub.mid(1);
        }
        level = next;
    }
    found.listed = true;
    std::sort(found.folders.begin(), found.folders.end(),
              [](const RigFolder& a, const RigFolder& b) { return a.folder < b.folder; });
    return found;
}

QString Word(int exitCode) {
    return exitCode == 0   ? QStringLiteral("healthy")
           : exitCode == 1 ? QStringLiteral("warning")
                           : QStringLiteral("failing");
}

RigCard FailingCard(const QString& folder, const QString& why) {
    RigCard card;
    card.folder = folder;
    card.health = QStringLiteral("failing");
    card.reasons = {why};
    card.line = QStringLiteral("FAILING - ") + why;
    return card;
}

} // namespace

FleetListing ListFleetObjects(const FleetAccess& access, const QString& bucket, const QString& prefix,
                              const QString& delimiter) {
    QStringList args{QStringLiteral("--list"), QStringLiteral("--remote-bucket-name"), bucket,
                     QStringLiteral("--prefix"), u'/' + prefix};
    if (!delimiter.isEmpty())
        args << QStringLiteral("--delimiter") << delimiter;
    const ToolRun run = RunUploadTool(access, args);
    FleetListing listing;
    listing.ok = run.ok;
    listing.error = run.error;
    for (const QByteArray& line : run.out.split('\n')) {
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        if (entry.contains(QStringLiteral("key")))
            listing.keys << entry.value(QStringLiteral("key")).toString();
        else if (entry.contains(QStringLiteral("prefix")))
            listing.prefixes << entry.value(QStringLiteral("prefix")).toString();
    }
    return listing;
}

void ForEachInParallel(std::size_t count, const std::function<void(std::size_t)>& work, std::size_t at) {
    std::atomic<std::size_t> next{0};
    const auto worker = [&] {
        for (std::size_t i = next++; i < count; i = next++)
            work(i);
    };
    std::vector<std::thread> threads;
    for (std::size_t t = 1; t < std::min(at, count); ++t)
        threads.emplace_back(worker);
    worker();
    for (std::thread& thread : threads)
        thread.join();
}

RigCard JudgeRigStatus(const QString& folder, const QJsonObject& status, qint64 now) {
    if (!status.value(QStringLiteral("written")).isDouble())
        return FailingCard(folder, QStringLiteral("the status object says nothing of when it was written"));
    const qint64 written = status.value(QStringLiteral("written")).toInteger();
    // Judged as of its writing: how old it is decides silence, below.
    const StatusVerdict verdict = JudgeStatus(status, written);
    RigCard card;
    card.folder = folder;
    card.status = status;
    card.exitCode = verdict.exitCode;
    card.health = Word(verdict.exitCode);
    card.reasons = verdict.reasons;
    card.line = verdict.line;
    qint64 every = status.value(QStringLiteral("status_every_seconds")).toInteger(kDefaultStatusEverySeconds);
    every = std::max<qint64>(every, 0);
    if (now - written > 3 * every + kSilentMarginSeconds) {
        const QString why = QStringLiteral("no status for %1 s").arg(now - written);
        card.exitCode = 2;
        card.health = QStringLiteral("silent");
        card.reasons.prepend(why);
        card.line = QStringLiteral("SILENT - ") + why + QStringLiteral("; last: ") + verdict.line;
    }
    return card;
}

int FleetScanResult::exitCode() const {
    if (!listed)
        return 2;
    int worst = 0;
    for (const RigCard& rig : rigs)
        worst = std::max(worst, rig.exitCode);
    return worst;
}

FleetScanResult ScanFleet(const FleetAccess& access, const QString& bucketAndPrefix, qint64 now) {
    FleetScanResult result;
    const QString bucket = bucketAndPrefix.section(u'/', 0, 0);
    QString prefix = bucketAndPrefix.section(u'/', 1);
    // A prefix names a folder: "rigs" is not "rigs2/".
    if (!prefix.isEmpty() && !prefix.endsWith(u'/'))
        prefix += u'/';
    if (access.sharedKey.isEmpty() || access.secretKey.isEmpty()) {
        result.error = QStringLiteral("no S3 keys are stored (the access key id and the secret key of the upload "
                                      "settings)");
        return result;
    }
    const RigFolders found = FindRigFolders(access, bucket, prefix);
    if (!found.listed) {
        result.error = found.error;
        return result;
    }
    result.listed = true;
    result.bucket = bucket;
    QStringList keys;
    for (const RigFolder& rig : found.folders)
        keys << rig.folder + kStatusTail;
    const std::vector<FetchedObject> statuses = FetchFleetObjects(access, bucket, keys);
    for (std::size_t i = 0; i < found.folders.size(); ++i) {
        const RigFolder& rig = found.folders[i];
        const FetchedObject& got = statuses[i];
        const QJsonDocument document = QJsonDocument::fromJson(got.bytes);
        if (!got.ok)
            result.rigs.push_back(FailingCard(rig.folder, QStringLiteral("its status cannot be had: ") + got.error));
        else if (!document.isObject())
            result.rigs.push_back(FailingCard(rig.folder, QStringLiteral("its status is not a JSON object")));
        else
            result.rigs.push_back(JudgeRigStatus(rig.folder, document.object(), now));
        result.rigs.back().hasThumbnail = rig.hasThumbnail;
    }
    return result;
}

FleetPass ReadFleet(const FleetAccess& access, const QString& bucketAndPrefix, qint64 now) {
    FleetPass pass;
    pass.scan = ScanFleet(access, bucketAndPrefix, now);
    QStringList keys;
    std::vector<std::size_t> withThumbnail;
    for (std::size_t i = 0; i < pass.scan.rigs.size(); ++i)
        if (pass.scan.rigs[i].hasThumbnail) {
            keys << pass.scan.rigs[i].folder + kThumbnailTail;
            withThumbnail.push_back(i);
        }
    pass.thumbnails.resize(pass.scan.rigs.size());
    std::vector<FetchedObject> got = FetchFleetObjects(access, pass.scan.bucket, keys);
    for (std::size_t k = 0; k < withThumbnail.size(); ++k)
        pass.thumbnails[withThumbnail[k]] = std::move(got[k].bytes);
    return pass;
}

std::vector<FetchedObject> FetchFleetObjects(const FleetAccess& access, const QString& bucket,
                                             const QStringList& keys) {
    std::vector<FetchedObject> objects(std::size_t(keys.size()));
    if (keys.isEmpty())
        return objects;
    // A share of the keys for each run, in turn, so that the runs end together.
    const std::size_t runs = std::max<std::size_t>(1, std::min<std::size_t>(access.parallelRuns, objects.size()));
    ForEachInParallel(
        runs,
        [&](std::size_t run) {
            QTemporaryDir folder;
            std::vector<std::size_t> mine;
            QByteArray input;
            for (std::size_t i = run; i < objects.size(); i += runs) {
                mine.push_back(i);
                input += keys[qsizetype(i)].toUtf8() + '\n';
            }
            const ToolRun got = folder.isValid()
                                    ? RunUploadTool(access,
                                                    {QStringLiteral("--get"), QStringLiteral("--keys-from-stdin"),
                                                     QStringLiteral("--remote-bucket-name"), bucket,
                                                     QStringLiteral("--local-path"), folder.path()},
                                                    input)
                                    : ToolRun{false, {}, QStringLiteral("no temporary folder can be made")};
            // One line a key, in their order; a key without its line is what the run's failure says.
            const QList<QByteArray> lines = got.out.split('\n');
            for (std::size_t k = 0; k < mine.size(); ++k) {
                FetchedObject& object = objects[mine[k]];
                const QJsonObject line = k < std::size_t(lines.size())
                                             ? QJsonDocument::fromJson(lines[qsizetype(k)]).object()
                                             : QJsonObject();
                const QString file = line.value(QStringLiteral("file")).toString();
                if (!file.isEmpty() && line.value(QStringLiteral("key")).toString() == keys[qsizetype(mine[k])]) {
                    QFile in(folder.filePath(file));
                    object.ok = in.open(QIODevice::ReadOnly);
                    object.bytes = object.ok ? in.readAll() : QByteArray();
                    object.error = object.ok ? QString() : in.errorString();
                    in.close();
                    in.remove();
                } else {
                    object.error = line.value(QStringLiteral("error")).toString();
                    if (object.error.isEmpty())
                        object.error = got.ok ? QStringLiteral("the upload tool said nothing of it") : got.error;
                }
            }
        },
        runs);
    return objects;
}

QByteArray FetchFleetObject(const FleetAccess& access, const QString& bucket, const QString& key, QString* error) {
    const ToolRun got = GetObject(access, bucket, key);
    if (!got.ok)
        *error = got.error;
    return got.ok ? got.out : QByteArray();
}

QString PresignFleetObject(const FleetAccess& access, const QString& bucket, const QString& key, qint64 seconds,
                           QString* error) {
    const ToolRun run = RunUploadTool(access, {QStringLiteral("--presign"), QStringLiteral("--remote-bucket-name"),
                                               bucket, QStringLiteral("--remote-path"), key,
                                               QStringLiteral("--expires"), QString::number(seconds)});
    const QString url = QString::fromUtf8(run.out).trimmed();
    if (!run.ok || url.isEmpty()) {
        *error = run.ok ? QStringLiteral("the upload tool gave no address") : run.error;
        return {};
    }
    return url;
}

QString RigTodayText(const QJsonObject& status) {
    if (!status.value(QStringLiteral("today_pictures_taken")).isDouble())
        return {};
    return QStringLiteral("%1 taken, %2 failed today")
        .arg(status.value(QStringLiteral("today_pictures_taken")).toInteger())
        .arg(status.value(QStringLiteral("today_pictures_failed")).toInteger());
}

QString RigWindowText(const QJsonObject& status) {
    const QDateTime start =
        QDateTime::fromString(status.value(QStringLiteral("next_window_start")).toString(), Qt::ISODate);
    if (!start.isValid())
        return {};
    const QDateTime end =
        QDateTime::fromString(status.value(QStringLiteral("next_window_end")).toString(), Qt::ISODate);
    const QString format = QStringLiteral("yyyy-MM-dd HH:mm");
    QString text = QStringLiteral("window ") + start.toUTC().toString(format);
    if (!end.isValid())
        return text + QStringLiteral(" UTC on");
    const bool sameDay = end.toUTC().date() == start.toUTC().date();
    return text + QStringLiteral(" to ") + end.toUTC().toString(sameDay ? QStringLiteral("HH:mm") : format) +
           QStringLiteral(" UTC");
}

QString FleetText(const FleetScanResult& result) {
    if (!result.listed)
        return QStringLiteral("FAILING - the bucket cannot be listed: %1\n").arg(result.error);
    QString text;
    int counts[4] = {0, 0, 0, 0}; // healthy, warning, failing, silent
    for (const RigCard& rig : result.rigs) {
        const QString battery = rig.status.value(QStringLiteral("battery")).toString();
        text += rig.folder + QStringLiteral(": ") + rig.line;
        if (!battery.isEmpty())
            text += QStringLiteral(" - battery ") + battery;
        for (const QString& more : {RigTodayText(rig.status), RigWindowText(rig.status)})
            if (!more.isEmpty())
                text += QStringLiteral(" - ") + more;
        text += u'\n';
        ++counts[rig.health == u"silent" ? 3 : rig.exitCode];
    }
    text += QStringLiteral("%1 rigs: %2 healthy, %3 warning, %4 failing, %5 silent\n")
                .arg(result.rigs.size())
                .arg(counts[0])
                .arg(counts[1])
                .arg(counts[2])
                .arg(counts[3]);
    return text;
}

QJsonObject FleetJson(const FleetScanResult& result) {
    QJsonObject out;
    QJsonArray rigs;
    for (const RigCard& rig : result.rigs) {
        QJsonObject card;
        card[QStringLiteral("folder")] = rig.folder;
        card[QStringLiteral("health")] = rig.health;
        card[QStringLiteral("reasons")] = QJsonArray::fromStringList(rig.reasons);
        card[QStringLiteral("line")] = rig.line;
        card[QStringLiteral("status")] = rig.status;
        rigs.append(card);
    }
    out[QStringLiteral("rigs")] = rigs;
    if (!result.listed)
        out[QStringLiteral("error")] = result.error;
    out[QStringLiteral("exit")] = result.exitCode();
    return out;
}

} // namespace zembrak
