#include "MyController.h"

#include "ContentType.h"
#include "MyUtils.h"
#include "RunLoop.h"
#include "S3Request.h"
#include "S3Response.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bucket_courier {

namespace {

// The whole file in memory, read once: the body is sent from here. The memory is an anonymous mapping that
// may be backed by huge pages, which saves most of the page faults of filling hundreds of megabytes.
class FileContents {
public:
    FileContents() = default;
    ~FileContents() {
        if (mData)
            munmap(mData, mCapacity);
    }
    FileContents(const FileContents&) = delete;
    FileContents& operator=(const FileContents&) = delete;

    const char* data() const { return static_cast<const char*>(mData); }
    std::size_t size() const { return mSize; }

    bool read(const char* path) {
        int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        bool ok = readFrom(fd);
        close(fd);
        return ok;
    }

private:
    bool reserve(std::size_t capacity) {
        void* mapped = mData ? mremap(mData, mCapacity, capacity, MREMAP_MAYMOVE)
                             : mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            return false;
        madvise(mapped, capacity, MADV_HUGEPAGE);
        mData = mapped;
        mCapacity = capacity;
        return true;
    }

    bool readFrom(int fd) {
        struct stat st {};
        if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))
            return false;
        // The size is known for a regular file; a file that reports none (or grows while being read) is read on
        // into a larger mapping. One byte more than the size shows the end without a second pass.
        std::size_t expected = S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) : 0;
        if (!reserve(std::max<std::size_t>(expected + 1, 65536)))
            return false;
        char* data = static_cast<char*>(mData);
        for (;;) {
            if (mSize == mCapacity) {
                if (!reserve(mCapacity * 2))
                    return false;
                data = static_cast<char*>(mData);
            }
            ssize_t n = ::read(fd, data + mSize, mCapacity - mSize);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return false;
            if (n == 0)
                return true;
            mSize += static_cast<std::size_t>(n);
        }
    }

    void* mData = nullptr;
    std::size_t mCapacity = 0;
    std::size_t mSize = 0;
};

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

    // The type first: the file-type database takes some megabytes of its own while it looks, and those are
    // given back before the file itself is held in memory.
    std::string contentType = GetContentTypeOfFile(up.pszLocalPath);

    FileContents contents;
    if (!contents.read(up.pszLocalPath)) {
        fprintf(stderr, "Error readong in contents of file %s\n", up.pszLocalPath);
        return;
    }

    const char* endpointSetting = getenv(kEndpointEnvVar);
    std::optional<S3Endpoint> endpoint =
        ParseS3Endpoint(endpointSetting && *endpointSetting ? endpointSetting : kDefaultEndpoint);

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
    object.date = FormatS3Date(time(nullptr));
    object.body = contents.data();
    object.bodySize = contents.size();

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
