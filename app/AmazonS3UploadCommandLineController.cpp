/*
 * Turns an upload request into one run of an external tool and the tool's output into a result for
 * the requester's delegate. amazonS3UploadFile builds the arguments and environment, and
 * doCommandLineWithArgs starts the run with a heap record that carries the delegate and the
 * caller's user data. onCommandCompleteWithStdOut reclaims that record when the run ends and
 * passes the outcome on. An instance must already be held by a shared_ptr when an upload starts,
 * because it hands shared_from_this() to the runner.
 */
#include "AmazonS3UploadCommandLineController.h"

#include "ToolClientSupport.h"

namespace zembrak {

AmazonS3UploadCommandLineController::AmazonS3UploadCommandLineController()
    : AmazonS3UploadCommandLineController(FindToolPath(QStringLiteral("bucket_courier")),
                                          std::make_shared<CommandLineController>()) {}

AmazonS3UploadCommandLineController::AmazonS3UploadCommandLineController(QString toolPath,
                                                                         std::shared_ptr<CommandLineController> runner)
    : mStrCmdLineAppPath(std::move(toolPath)), mCmdController(std::move(runner)) {}

bool AmazonS3UploadCommandLineController::amazonS3UploadFile(
    const QString& file, const QString& toBucket, const QString& toObjectKey, const QString& withAccess,
    bool deleteAfterUpload, const QString& forSharedKey, const QString& forSecretKey, void* userData,
    double withTimeOut, std::shared_ptr<AmazonS3UploadCommandLineControllerDelegate> deletegate) {
    QStringList args{QStringLiteral("--upload-file"), QStringLiteral("--local-path"), file,
                     QStringLiteral("--remote-path"), toObjectKey};
    // Only a null string leaves the option out; an empty but non-null one is still passed, with an
    // empty value.
    if (!withAccess.isNull())
        args << QStringLiteral("--remote-access-control") << withAccess;
    args << QStringLiteral("--shared-key") << forSharedKey;
    // The secret key travels in the child's environment, which only its owner can read, never in argv.
    args << QStringLiteral("--remote-bucket-name") << toBucket;
    if (deleteAfterUpload)
        args << QStringLiteral("--delete-after-upload");
    const EnvironmentAdditions env{{QString::fromLatin1(kSecretKeyVariable), forSecretKey}};
    return doCommandLineWithArgs(args, withTimeOut, std::move(deletegate), userData, env);
}

bool AmazonS3UploadCommandLineController::doCommandLineWithArgs(
    const QStringList& args, double withTimeOut,
    std::shared_ptr<AmazonS3UploadCommandLineControllerDelegate> withDelegate, void* userData,
    const EnvironmentAdditions& withExtraEnv) {
    auto record = std::make_unique<AmazonS3CmdInfo>();
    record->setDelegate(std::move(withDelegate));
    record->setUser(userData);
    // The runner gets a bare pointer while the unique_ptr still owns the record, so a refused
    // start frees it on return.
    if (!mCmdController->doCommandLine(mStrCmdLineAppPath, args, withTimeOut, shared_from_this(), record.get(),
                                       withExtraEnv))
        return false;
    record.release(); // now the pending completion's; reclaimed in onCommandCompleteWithStdOut
    return true;
}

void AmazonS3UploadCommandLineController::onCommandCompleteWithStdOut(const QByteArray& stdOut,
                                                                      const QByteArray& stdErr, int32_t retCode,
                                                                      bool timedOut, void* userData) {
    std::unique_ptr<AmazonS3CmdInfo> record(static_cast<AmazonS3CmdInfo*>(userData));
    const std::shared_ptr<AmazonS3UploadCommandLineControllerDelegate> delegate = record->delegate();
    // Output is decoded only for a run that ended in time with code 0; otherwise the delegate gets
    // a JSON null and must go by retCode, timedOut and the error text.
    const nlohmann::ordered_json jsonObj = (retCode == 0 && !timedOut) ? DecodeToolJSon(stdOut) : nullptr;
    const QString text = DecodeToolText(stdErr);
    if (delegate)
        delegate->onAamazonS3CommandCompleteWithStdOutJSonObj(jsonObj, text, retCode, timedOut, record->user());
}

} // namespace zembrak
