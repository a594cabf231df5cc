#include "AmazonS3UploadCommandLineController.h"

#include "ToolClientSupport.h"

namespace zembrak {

AmazonS3UploadCommandLineController::AmazonS3UploadCommandLineController()
    : AmazonS3UploadCommandLineController(FindToolPath(QStringLiteral("bucket_courier")),
                                          std::make_shared<CommandLineController>()) {}

AmazonS3UploadCommandLineController::AmazonS3UploadCommandLineController(QString toolPath,
                                                                         std::shared_ptr<CommandLineController> runner)
    : ToolClient(std::move(toolPath), std::move(runner)) {}

bool AmazonS3UploadCommandLineController::amazonS3UploadFile(
    const QString& file, const QString& toBucket, const QString& toObjectKey, const QString& withAccess,
    bool deleteAfterUpload, const QString& forSharedKey, const QString& forSecretKey, void* userData,
    double withTimeOut, std::shared_ptr<AmazonS3UploadCommandLineControllerDelegate> deletegate,
    const S3Service& onService, bool neverReplace) {
    QStringList args{QStringLiteral("--upload-file"), QStringLiteral("--local-path"), file,
                     QStringLiteral("--remote-path"), toObjectKey};
    if (!withAccess.isNull())
        args << QStringLiteral("--remote-access-control") << withAccess;
    args << QStringLiteral("--shared-key") << forSharedKey;
    // The secret key travels in the child's environment, which only its owner can read, never in argv.
    args << QStringLiteral("--remote-bucket-name") << toBucket;
    if (deleteAfterUpload)
        args << QStringLiteral("--delete-after-upload");
    if (neverReplace)
        args << QStringLiteral("--no-replace");
    EnvironmentAdditions env{{QString::fromLatin1(kSecretKeyVariable), forSecretKey}};
    for (auto& variable : S3ServiceEnvironment(onService))
        env.push_back(std::move(variable));
    return doCommandLineWithArgs(args, withTimeOut, std::move(deletegate), userData, env);
}

} // namespace zembrak
