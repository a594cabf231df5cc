#include "MyController.h"

#include "ContentType.h"
#include "CrashPoint.h"
#include "FileDigests.h"
#include "ProgressLines.h"
#include "S3Download.h"
#include "S3Listing.h"
#include "S3Request.h"
#include "S3Response.h"
#include "S3SignatureV4.h"
#include "S3Upload.h"
#include "common/FileUtils.h"
#include "common/MyUtils.h"
#include "common/RunLoop.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace bucket_courier {

namespace {

// The file to send, open for the whole run: read once in full before the request for its size and digests, then
// read again piece by piece as the body is sent. Memory stays the same whatever the file's size.
class UploadFile {
public:
    UploadFile() = default;
    ~UploadFile() {
        if (mFd >= 0)
            close(mFd);
    }
    UploadFile(const UploadFile&) = delete;
    UploadFile& operator=(const UploadFile&) = delete;

    int fd() const { return mFd; }
    const FileDigests& digests() const { return mDigests; }

    // Opens the file and takes its size and MD5; with `sha256`, its SHA-256 too. False when it cannot be read whole.
    bool open(const char* path, bool sha256) {
        mFd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (mFd < 0)
            return false;
        struct stat st {};
        if (fstat(mFd, &st) != 0 || S_ISDIR(st.st_mode))
            return false;
        posix_fadvise(mFd, 0, 0, POSIX_FADV_SEQUENTIAL);
        return ReadFileDigests(mFd, sha256, mDigests);
    }

private:
    int mFd = -1;
    FileDigests mDigests;
};

// The value of a setting in the environment, or "" when it is unset.
std::string Setting(const char* name) {
    const char* value = getenv(name);
    return value ? value : "";
}

// The service's settings from the environment, which every command that reaches the bucket uses.
struct ServiceSettings {
    std::string region;
    std::optional<S3Endpoint> endpoint; // nothing when the setting is no endpoint: the request fails as a bad URL
    S3Addressing addressing = S3Addressing::Virtual;
};

// Nothing when a setting is mistyped; its one message has then been written to standard error.
std::optional<ServiceSettings> ReadServiceSettings() {
    ServiceSettings settings;
    settings.region = Setting(kRegionEnvVar);
    if (!settings.region.empty() && !IsS3RegionName(settings.region)) {
        fprintf(stderr, "%s is not a region name: %s", kRegionEnvVar, PrintableText(settings.region, 100).c_str());
        return std::nullopt;
    }
    const std::string endpointSetting = Setting(kEndpointEnvVar);
    settings.endpoint = ParseS3Endpoint(endpointSetting.empty() ? kDefaultEndpoint : endpointSetting);
    std::string addressingSetting = Setting(kAddressingEnvVar);
    std::optional<S3Addressing> addressing =
        settings.endpoint ? ChooseS3Addressing(addressingSetting, *settings.endpoint) : S3Addressing::Virtual;
    if (!addressing) {
        fprintf(stderr, "%s must be \"virtual\" or \"path\", not \"%s\"", kAddressingEnvVar,
                PrintableText(addressingSetting, 100).c_str());
        return std::nullopt;
    }
    settings.addressing = *addressing;
    return settings;
}

// What signs a request that reads the bucket: the keys, the region and the addressing.
S3PutObject ReadingRequest(const _Command& cmd, const ServiceSettings& settings, const char* bucket) {
    S3PutObject object;
    object.bucket = bucket;
    object.sharedKey = cmd.pszSharedKey;
    object.secretKey = cmd.pszSecretKey;
    object.addressing = settings.addressing;
    object.region = settings.region;
    return object;
}

// What a request to an endpoint setting that is no address fails with.
std::string BadUrlDescription() {
    HttpResponse badUrl;
    badUrl.failure = HttpFailure::BadUrl;
    return *DescribeUploadFailure(badUrl);
}

// The line of one listed entry: the key with the tool's leading "/", as --remote-path and --get take it.
std::string ListLine(const S3ListEntry& entry) {
    nlohmann::ordered_json line;
    if (entry.isPrefix) {
        line["prefix"] = "/" + entry.key;
    } else {
        line["key"] = "/" + entry.key;
        line["size"] = entry.size;
        line["time"] = entry.lastModified;
        line["etag"] = entry.etag;
    }
    // A key is any bytes S3 took: what is not UTF-8 is shown replaced rather than stopping the listing.
    return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

} // namespace

MyController::MyController(HttpClient& httpClient, zembrak::RunLoop& runLoop)
    : mHttpClient(httpClient), mRunLoop(runLoop) {}

std::shared_ptr<MyController> MyController::initWithArgc(int argc, const char* const* argv, HttpClient& httpClient,
                                                         zembrak::RunLoop& runLoop) {
    auto controller = std::make_shared<MyController>(httpClient, runLoop);
    memset(&controller->mCmd, 0, sizeof controller->mCmd);
    if (!ParseCommandLine(controller->mCmd, argc, argv))
        return nullptr;
    return controller;
}

void MyController::doCommandLine() {
    mRetCode = -1;
    switch (mCmd.ct) {
    case kCmdHelp:
        OutputUsage();
        break;
    case kCmdUploadFile:
        uploadFile();
        break;
    case kCmdListObjects:
        listObjects();
        break;
    case kCmdGetObject:
        getObject();
        break;
    case kCmdPresign:
        presign();
        break;
    default:
        FatalInternalError("unknown command type");
    }
    mRunLoop.stop();
}

void MyController::uploadFile() {
    const _UploadFileCommand& up = mCmd.u.uploadFileCmd;

    // The settings beyond the command line come first: a mistyped one stops the run before the file is read.
    std::optional<ServiceSettings> settings = ReadServiceSettings();
    if (!settings)
        return;
    const std::string& region = settings->region;
    const std::optional<S3Endpoint>& endpoint = settings->endpoint;
    const std::optional<S3Addressing> addressing = settings->addressing;

    // The type first: the file-type database takes some megabytes of its own while it looks, and those are
    // given back before the upload starts.
    std::string contentType = GetContentTypeOfFile(up.pszLocalPath);

    UploadFile file;
    if (!file.open(up.pszLocalPath, !region.empty())) {
        fprintf(stderr, "Error readong in contents of file %s\n", up.pszLocalPath);
        return;
    }

    S3PutObject object;
    object.bucket = up.pszRemoteBucket;
    object.key = up.pszRemotePath;
    object.contentType = contentType;
    switch (up.a3ac) {
    case kAccessPublic:
        object.publicRead = true;
        break;
    case kAccessPrivate:
        object.publicRead = false;
        break;
    default:
        FatalInternalError("unknown access control");
    }
    object.sharedKey = mCmd.pszSharedKey;
    object.secretKey = mCmd.pszSecretKey;
    object.addressing = *addressing;
    std::time_t now = time(nullptr);
    object.date = FormatS3Date(now);
    object.region = region;
    if (!region.empty()) {
        object.amzDate = FormatAmzDate(now);
        object.payloadSha256 = file.digests().sha256;
    }
    object.payloadMd5 = file.digests().md5;
    object.bodyFd = file.fd();
    object.bodySize = file.digests().size;
    object.noReplace = up.bNoReplace;
    std::optional<ProgressLines> progress;
    if (up.bProgress) {
        progress.emplace(stdout);
        object.onBodySent = [&progress](std::uint64_t sent, std::uint64_t total) { progress->report(sent, total); };
    }

    S3PutOutcome outcome;
    if (endpoint) {
        auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<long long>(S3UploadSeconds(file.digests().size) * 1000));
        outcome = PutS3Object(mHttpClient, *endpoint, object, deadline);
    } else {
        outcome.description = BadUrlDescription();
    }
    if (outcome.bodyUnreadable) {
        fprintf(stderr, "Error readong in contents of file %s\n", up.pszLocalPath);
        return;
    }
    if (!outcome.stored) {
        fputs(outcome.description.c_str(), stderr);
        if (outcome.taken)
            mRetCode = kExitObjectTaken;
        return;
    }
    // The test switch's "after-store": stored, and neither said nor deleted yet.
    CrashPoint("after-store");
    mRetCode = 0;
    if (up.bDeleteAfter)
        deleteAfterUpload();
}

void MyController::listObjects() {
    const _ListObjectsCommand& list = mCmd.u.listObjectsCmd;
    std::optional<ServiceSettings> settings = ReadServiceSettings();
    if (!settings)
        return;
    std::string prefix = list.pszPrefix ? list.pszPrefix : "";
    if (!prefix.empty() && prefix.front() == '/')
        prefix.erase(0, 1);
    S3ListOutcome outcome;
    if (settings->endpoint) {
        outcome = ListS3Objects(mHttpClient, *settings->endpoint, ReadingRequest(mCmd, *settings, list.pszRemoteBucket),
                                prefix, list.pszDelimiter ? list.pszDelimiter : "",
                                [](const S3ListEntry& entry) { fputs(ListLine(entry).c_str(), stdout); });
    } else {
        outcome.description = BadUrlDescription();
    }
    fflush(stdout);
    if (!outcome.complete) {
        fputs(outcome.description.c_str(), stderr);
        return;
    }
    mRetCode = 0;
}

void MyController::getObject() {
    const _GetObjectCommand& get = mCmd.u.getObjectCmd;
    std::optional<ServiceSettings> settings = ReadServiceSettings();
    if (!settings)
        return;
    S3PutObject object = ReadingRequest(mCmd, *settings, get.pszRemoteBucket);
    object.key = get.pszRemotePath;

    // To a file: written beside its final name, which it takes only once complete, checked and flushed.
    const bool toStdout = strcmp(get.pszLocalPath, "-") == 0;
    zembrak::PendingFile file;
    std::string error;
    if (!toStdout && !file.create(get.pszLocalPath, &error)) {
        fprintf(stderr, "Error writing to file %s: %s\n", get.pszLocalPath, error.c_str());
        return;
    }
    const int fd = toStdout ? STDOUT_FILENO : file.fd();
    auto write = [fd, &error](const char* data, std::size_t size) { return zembrak::WriteAll(fd, data, size, &error); };

    S3GetOutcome outcome;
    if (settings->endpoint) {
        outcome = GetS3Object(mHttpClient, *settings->endpoint, object, write);
    } else {
        outcome.description = BadUrlDescription();
    }
    if (outcome.writeFailed) {
        fprintf(stderr, "Error writing to file %s: %s\n", get.pszLocalPath, error.c_str());
        return;
    }
    if (!outcome.good) {
        fputs(outcome.description.c_str(), stderr);
        return;
    }
    if (!toStdout && !file.commit(&error, false)) {
        struct stat st {};
        if (lstat(get.pszLocalPath, &st) == 0)
            fprintf(stderr, "Local file %s already exists\n", get.pszLocalPath);
        else
            fprintf(stderr, "Error writing to file %s: %s\n", get.pszLocalPath, error.c_str());
        return;
    }
    mRetCode = 0;
}

void MyController::presign() {
    const _PresignCommand& presign = mCmd.u.presignCmd;
    std::optional<ServiceSettings> settings = ReadServiceSettings();
    if (!settings)
        return;
    S3PutObject object = ReadingRequest(mCmd, *settings, presign.pszRemoteBucket);
    object.key = presign.pszRemotePath;
    std::optional<S3Target> target = settings->endpoint ? MakeS3Target(*settings->endpoint, object) : std::nullopt;
    std::optional<std::string> url =
        target ? MakeS3PresignedGetUrl(*target, object, time(nullptr), *ParsePresignSeconds(presign.pszExpires))
               : std::nullopt;
    if (!url) {
        fputs(BadUrlDescription().c_str(), stderr);
        return;
    }
    printf("%s\n", url->c_str());
    fflush(stdout);
    mRetCode = 0;
}

void MyController::deleteAfterUpload() {
    const char* path = mCmd.u.uploadFileCmd.pszLocalPath;
    bool isDir = false;
    if (!zembrak::IsDirectory(path, isDir))
        return; // already gone: nothing to do
    if (isDir) {
        fprintf(stderr, "Not willing to delete directory %s \n", path);
        mRetCode = -1;
        return;
    }
    if (unlink(path) != 0 && errno != ENOENT) {
        fprintf(stderr, "An error occurred removing local file %s after upload\n", path);
        mRetCode = -1;
        return;
    }
    // The file's end on disk as well: one that a power cut gave back would only be asked about again, and found
    // stored. A folder that cannot be flushed changes nothing of the outcome.
    const char* slash = strrchr(path, '/');
    zembrak::SyncFolder(slash == nullptr ? std::string(".")
                        : slash == path  ? std::string("/")
                                         : std::string(path, slash));
}

} // namespace bucket_courier
