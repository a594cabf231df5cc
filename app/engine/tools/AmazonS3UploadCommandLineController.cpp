/*
 * Translates an upload request into arguments and environment variables for a child process, and
 * reads back two things the tool prints: progress lines and one particular refusal.
 * amazonS3UploadFile does the assembling and leaves starting the process, the time limit and the
 * result call to ToolClient. Progress takes a separate path: each output line goes through
 * ParseUploadProgressLine and then to the observer, if the client still exists.
 */
#include "tools/AmazonS3UploadCommandLineController.h"

#include "tools/BackgroundPriority.h"
#include "tools/ToolClientSupport.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>

namespace zembrak {

// The outputs are written only on success, so a caller's values survive a rejected line.
bool ParseUploadProgressLine(const QByteArray& line, qint64& sent, qint64& total) {
    // With exceptions off, text that isn't JSON gives a discarded value, which the object test
    // below turns away.
    const auto json = nlohmann::json::parse(line.constData(), line.constData() + line.size(), nullptr, false);
    if (!json.is_object())
        return false;
    const auto event = json.find("event");
    const auto s = json.find("sent");
    const auto t = json.find("total");
    // Only non-negative whole numbers pass: -1, 1.5 and "10" in quotes are all refused.
    if (event == json.end() || *event != "progress" || s == json.end() || t == json.end() || !s->is_number_unsigned() ||
        !t->is_number_unsigned())
        return false;
    const auto sentValue = s->get<std::uint64_t>();
    const auto totalValue = t->get<std::uint64_t>();
    // Total is held to the signed range and sent to total, so both casts below fit. Sent 5 of 4 is
    // refused; 0 of 0, as for an empty file, is accepted.
    if (totalValue > std::uint64_t(std::numeric_limits<qint64>::max()) || sentValue > totalValue)
        return false;
    sent = qint64(sentValue);
    total = qint64(totalValue);
    return true;
}

QString NotS3Refusal(int32_t retCode, const QString& withStrErr) {
    if (retCode != 255)
        return {};
    const QString marker = QStringLiteral("The server does not speak S3");
    // The marker must open the line, but other lines may come before it. Trimming drops a carriage
    // return left by the split.
    for (const QString& line : withStrErr.split(QLatin1Char('\n'))) {
        if (line.startsWith(marker))
            return line.trimmed();
    }
    return {};
}

namespace {

// Uploads yield a core to the window's thread and to the camera tool: nobody waits for an upload while it runs,
// and a take that waits for a core could miss its tick.
std::shared_ptr<CommandLineController> MakeUploadRunner() {
    auto runner = std::make_shared<CommandLineController>();
    runner->setChildNiceIncrement(kToolNiceIncrement);
    return runner;
}

} // namespace

AmazonS3UploadCommandLineController::AmazonS3UploadCommandLineController()
    : AmazonS3UploadCommandLineController(FindToolPath(QStringLiteral("bucket_courier")), MakeUploadRunner()) {}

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
    // Null, not empty, means "not given": an empty but non-null text is still passed on for the
    // tool to judge.
    if (!withAccess.isNull())
        args << QStringLiteral("--remote-access-control") << withAccess;
    args << QStringLiteral("--shared-key") << forSharedKey;
    // The secret key travels in the child's environment, which only its owner can read, never in argv.
    args << QStringLiteral("--remote-bucket-name") << toBucket;
    if (deleteAfterUpload)
        args << QStringLiteral("--delete-after-upload");
    if (neverReplace)
        args << QStringLiteral("--no-replace");
    // These additions go to this one child, so overlapping uploads can use different keys and
    // services.
    EnvironmentAdditions env{{QString::fromLatin1(kSecretKeyVariable), forSecretKey}};
    for (auto& variable : S3ServiceEnvironment(onService))
        env.push_back(std::move(variable));
    OutputLineHandler lines;
    // Decided once per upload: an observer set after the start gets nothing from this run, as the
    // tool was not asked for progress.
    if (mProgressObserver) {
        args << QStringLiteral("--progress");
        // A line that arrives after the client has gone is dropped.
        std::weak_ptr<ToolClient> weak = weak_from_this();
        // Holding the client weakly keeps the line handler from prolonging its life. A client not
        // owned by a shared_ptr would give an empty weak pointer here, and every progress line
        // would be dropped.
        lines = [weak, userData](const QByteArray& line) {
            qint64 sent = 0;
            qint64 total = 0;
            if (!ParseUploadProgressLine(line, sent, total))
                return;
            auto client = std::static_pointer_cast<AmazonS3UploadCommandLineController>(weak.lock());
            // Looked up anew for each line, so an observer replaced or cleared during the upload
            // takes effect at the next one.
            if (client && client->mProgressObserver)
                client->mProgressObserver(userData, sent, total);
        };
    }
    // Without an observer the line handler is empty. False means the tool did not start, and the
    // caller must not wait for a result.
    return doCommandLineWithArgs(args, withTimeOut, std::move(deletegate), userData, env, std::move(lines));
}

} // namespace zembrak
