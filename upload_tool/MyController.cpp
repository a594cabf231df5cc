#include "MyController.h"

#include "ContentType.h"
#include "MyUtils.h"
#include "RunLoop.h"
#include "S3Request.h"
#include "S3Response.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bucket_courier {

namespace {

// The whole file in memory, read once: the body is sent from here.
struct FileContents {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
};

bool ReadWholeFile(const char* path, FileContents& contents) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        return false;
    }
    // The size is known for a regular file; a file that reports none (or grows while being read) is read on
    // into a larger buffer.
    std::size_t capacity = S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 65536;
    auto data = std::make_unique_for_overwrite<char[]>(capacity);
    std::size_t size = 0;
    for (;;) {
        if (size == capacity) {
            // Probe for more before growing, so that an exactly-sized buffer stays the only copy.
            char probe;
            ssize_t n = read(fd, &probe, 1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                close(fd);
                return false;
            }
            if (n == 0)
                break;
            std::size_t grown = capacity * 2;
            auto bigger = std::make_unique_for_overwrite<char[]>(grown);
            memcpy(bigger.get(), data.get(), size);
            bigger[size++] = probe;
            data = std::move(bigger);
            capacity = grown;
            continue;
        }
        ssize_t n = read(fd, data.get() + size, capacity - size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            close(fd);
            return false;
        }
        if (n == 0)
            break;
        size += static_cast<std::size_t>(n);
    }
    close(fd);
    contents.data = std::move(data);
    contents.size = size;
    return true;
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
    default:
        FatalInternalError("unknown command type");
    }
    mRunLoop.stop();
}

void MyController::uploadFile() {
    const _UploadFileCommand& up = mCmd.u.uploadFileCmd;

    FileContents contents;
    if (!ReadWholeFile(up.pszLocalPath, contents)) {
        fprintf(stderr, "Error readong in contents of file %s\n", up.pszLocalPath);
        return;
    }

    const char* endpointSetting = getenv(kEndpointEnvVar);
    std::optional<S3Endpoint> endpoint =
        ParseS3Endpoint(endpointSetting && *endpointSetting ? endpointSetting : kDefaultEndpoint);

    S3PutObject object;
    object.bucket = up.pszRemoteBucket;
    object.key = up.pszRemotePath;
    object.contentType = GetContentTypeOfFile(up.pszLocalPath);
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
    object.date = FormatS3Date(time(nullptr));
    object.body = contents.data.get();
    object.bodySize = contents.size;

    std::optional<HttpRequest> request = endpoint ? MakeS3PutRequest(*endpoint, object) : std::nullopt;
    HttpResponse response;
    if (request)
        response = mHttpClient.perform(*request);
    else
        response.failure = HttpFailure::BadUrl;

    if (std::optional<std::string> failure = DescribeUploadFailure(response)) {
        fputs(failure->c_str(), stderr);
        return;
    }
    mRetCode = 0;
    if (up.bDeleteAfter)
        deleteAfterUpload();
}

void MyController::deleteAfterUpload() {
    const char* path = mCmd.u.uploadFileCmd.pszLocalPath;
    bool isDir = false;
    if (!IsDirectory(path, isDir))
        return; // already gone: nothing to do
    if (isDir) {
        fprintf(stderr, "Not willing to delete directory %s \n", path);
        mRetCode = -1;
        return;
    }
    if (unlink(path) != 0 && errno != ENOENT) {
        fprintf(stderr, "An error occurred removing local file %s after upload\n", path);
        mRetCode = -1;
    }
}

} // namespace bucket_courier
