#pragma once
// The app's client of the upload tool `bucket_courier`: turns one upload request into the tool's argument list,
// runs the tool through the client's own runner, decodes the result and hands it to the requester's delegate on
// the main thread. No queue, no decisions: the upload queue decides what to upload and what to do with the
// result. Requests may overlap; each started request gets exactly one result call with its own userData.
//
// The secret key never goes into the argument list, which every user of the machine can read: the tool gets it in
// BUCKET_COURIER_SECRET_KEY, in that child's environment only. The S3 service's address, region and addressing go
// the same way (S3Service.h).
//
// With a progress observer set, each upload also runs with --progress and the observer is told the bytes sent as
// the tool's progress lines come (standard output then holds those lines; the upload queue never reads it).
//
// Ownership: the client must be owned by std::shared_ptr (its runs hold a share of it). A request holds a share
// of its delegate until the result has been delivered, so delegates are owned by std::shared_ptr too.

#include "tools/CommandLineController.h"
#include "tools/ToolClientSupport.h"
#include "upload/S3Service.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <memory>

namespace zembrak {

class AmazonS3UploadCommandLineControllerDelegate {
public:
    virtual ~AmazonS3UploadCommandLineControllerDelegate() = default;
    // `jsonObj`: the decoded standard output, or null (the tool writes none, so null in practice); `withStrErr`:
    // standard error as text, null when it was not valid UTF-8; `retCode`: the tool's exit status (255 for the
    // tool's -1), without meaning when `timedOut`.
    virtual void onAamazonS3CommandCompleteWithStdOutJSonObj(const nlohmann::ordered_json& jsonObj,
                                                             const QString& withStrErr, int32_t retCode, bool timedOut,
                                                             void* userData) = 0;
};

// One progress line of the upload tool ({"event":"progress","sent":S,"total":T}): true with its figures, false for
// any other line.
bool ParseUploadProgressLine(const QByteArray& line, qint64& sent, qint64& total);

// The tool's refusal of a service that answers without speaking S3 (a web server or a proxy answering 200 to
// everything): exit status 255 with a line of standard error starting "The server does not speak S3". That line,
// or a null text for any other result.
QString NotS3Refusal(int32_t retCode, const QString& withStrErr);

// The per-request record, the runner's user data.
using AmazonS3CmdInfo = ToolRequestInfo<AmazonS3UploadCommandLineControllerDelegate>;

class AmazonS3UploadCommandLineController
    : public ToolClient<AmazonS3UploadCommandLineControllerDelegate,
                        &AmazonS3UploadCommandLineControllerDelegate::onAamazonS3CommandCompleteWithStdOutJSonObj> {
public:
    static constexpr const char* kSecretKeyVariable = "BUCKET_COURIER_SECRET_KEY";
    // The tool's exit status when "--no-replace" found another object under the key (the file was kept).
    static constexpr int32_t kObjectTakenExit = 2;

    // Finds "bucket_courier" among the app's resources and makes a runner that delivers on the Qt main thread.
    AmazonS3UploadCommandLineController();
    // A given tool path (null: no tool, every request fails to start) and runner.
    AmazonS3UploadCommandLineController(QString toolPath, std::shared_ptr<CommandLineController> runner);

    // Uploads `file` to `toBucket` under `toObjectKey`. `withAccess` is "public", "private" or a null text (the
    // tool's default); the values are passed as they are, the tool checks them. True when the tool was started
    // (exactly one result call follows), false when the start failed (no result call comes). `withTimeOut` in
    // seconds limits the whole run. `onService` is the S3 service to use; its defaults leave the tool's
    // environment as the app's own, apart from the secret key. `neverReplace` asks the tool never to replace an
    // object under the key ("--no-replace"): the same file there counts as stored, another one ends the run with
    // kObjectTakenExit.
    bool amazonS3UploadFile(const QString& file, const QString& toBucket, const QString& toObjectKey,
                            const QString& withAccess, bool deleteAfterUpload, const QString& forSharedKey,
                            const QString& forSecretKey, void* userData, double withTimeOut,
                            std::shared_ptr<AmazonS3UploadCommandLineControllerDelegate> deletegate,
                            const S3Service& onService = S3Service(), bool neverReplace = false);

    // Told on the main thread, with the request's userData, how many bytes of the file are sent of how many; the
    // calls for one upload all come before its result. Unset (the default): uploads run without --progress.
    using UploadProgressObserver = std::function<void(void* userData, qint64 sent, qint64 total)>;
    void setUploadProgressObserver(UploadProgressObserver observer) { mProgressObserver = std::move(observer); }

    // doCommandLineWithArgs, isCommandInProgress, toolPath and the runner's completion come from ToolClient.

private:
    UploadProgressObserver mProgressObserver;
};

} // namespace zembrak
