#pragma once
// The fleet seen from the bucket: every rig that writes its status objects under a prefix (RigStatusUpload.h), found
// folder by folder with the upload tool's listings by the delimiter "/", never by listing the pictures, so a scan's
// requests grow with the rigs and not with what they have shot; the status objects fetched with the tool in a few
// runs of many keys each (FetchFleetObjects), and judged.
// Read access to the bucket is all it needs. The tool runs as a child, a few runs at once, from the calling thread:
// the command line waits for them, a window runs the scan off its main thread.
//
// A rig's health is the status file's verdict (StatusFile.h: healthy, warning, failing), judged at the moment it was
// written, or "silent" when the status is older than three of its periods and a margin: the rig, or its uploads,
// have stopped. Silent counts as failing for the exit status.

#include "upload/S3Service.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace zembrak {

// How many runs of the upload tool a read of the fleet has going at once.
inline constexpr std::size_t kFleetParallelRuns = 6;

// The keys and the service that read the bucket, and the upload tool that reads it.
struct FleetAccess {
    QString toolPath;
    QString sharedKey;
    QString secretKey;
    S3Service service;
    std::size_t parallelRuns = kFleetParallelRuns;
};

struct RigCard {
    QString folder; // the rig's remote folder, "/rigs/north": the status object's key without "/.zembrak/status.json"
    QJsonObject status; // the status object as written
    QString health;     // "healthy", "warning", "failing" or "silent"
    int exitCode = 2;   // 0 healthy, 1 warning, 2 failing or silent
    QStringList reasons;
    QString line;              // the verdict in one line
    bool hasThumbnail = false; // its .zembrak/latest.jpg is in the listing
};

// A status written at `written` with this period is silent at `now` after three periods and this margin.
inline constexpr qint64 kSilentMarginSeconds = 30;
// The period when a status does not say (written by a rig of another version).
inline constexpr qint64 kDefaultStatusEverySeconds = 60;

// Judges one status object at `now` (seconds since the epoch).
RigCard JudgeRigStatus(const QString& folder, const QJsonObject& status, qint64 now);

struct FleetScanResult {
    bool listed = false; // false: the listing failed, see `error`
    QString error;
    QString bucket;
    std::vector<RigCard> rigs; // in the order of their folders
    int exitCode() const;      // 0 all healthy (or none), 1 some warning, 2 some failing or silent, or no listing
};

// `bucketAndPrefix`: "bucket" or "bucket/prefix/within". A status object that cannot be fetched or read is a failing
// card that says why.
FleetScanResult ScanFleet(const FleetAccess& access, const QString& bucketAndPrefix, qint64 now);

// A view's full read of the fleet: the scan, then each card's newest thumbnail, a few at once.
struct FleetPass {
    FleetScanResult scan;
    std::vector<QByteArray> thumbnails; // one per rig, empty where there is none or it cannot be had
};
FleetPass ReadFleet(const FleetAccess& access, const QString& bucketAndPrefix, qint64 now);

// The address of one object of the bucket that gets it without the keys for `seconds` (the upload tool's --presign,
// signed as the service's settings say, the secret in the tool's environment only). Empty, with the reason in
// `error`, when the tool refuses.
QString PresignFleetObject(const FleetAccess& access, const QString& bucket, const QString& key, qint64 seconds,
                           QString* error);

// Objects of the bucket in one go: a few runs of the upload tool at once (`parallelRuns`), each getting its share of
// the keys one after the other (--get --keys-from-stdin), so the cost of a process is paid once a run, not once an
// object. One result a key, in their order; one that cannot be had says why.
struct FetchedObject {
    bool ok = false;
    QByteArray bytes;
    QString error;
};
std::vector<FetchedObject> FetchFleetObjects(const FleetAccess& access, const QString& bucket, const QStringList& keys);

// The bytes of one object of the bucket (the upload tool's --get to standard output, checked as it always is). Empty,
// with the reason in `error`, when it cannot be had.
QByteArray FetchFleetObject(const FleetAccess& access, const QString& bucket, const QString& key, QString* error);

// Today's pictures of a status ("12 taken, 1 failed today") and the schedule's window open or next
// ("window 2027-01-04 07:00 to 19:00 UTC"); empty when the status does not tell (a rig of an older version, no
// schedule).
QString RigTodayText(const QJsonObject& status);
QString RigWindowText(const QJsonObject& status);

// One listing of the bucket under `prefix` (without the leading "/"), grouped by `delimiter` when one is given: the
// keys and the common prefixes, both with the tool's leading "/". `ok` false with the tool's reason in `error`.
struct FleetListing {
    bool ok = false;
    QString error;
    QStringList keys;
    QStringList prefixes;
};
FleetListing ListFleetObjects(const FleetAccess& access, const QString& bucket, const QString& prefix,
                              const QString& delimiter = {});

// Runs `work(0)` .. `work(count - 1)`, `at` at once on threads of its own (each is a run of the upload tool, mostly
// waiting on the service), and returns when all have.
void ForEachInParallel(std::size_t count, const std::function<void(std::size_t)>& work,
                       std::size_t at = kFleetParallelRuns);

// The scan as the command line prints it: one line per rig, then a summary; or a JSON document.
QString FleetText(const FleetScanResult& result);
QJsonObject FleetJson(const FleetScanResult& result);

} // namespace zembrak
