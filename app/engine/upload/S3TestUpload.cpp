/*
 * Runs one small upload from check to outcome. start() checks the values, writes a temporary file
 * and hands it to the client; the delegate brings the tool's result to onResult(), which words it
 * and lets finish() clear up and emit the signal. mFolder and mbRunning are set only once the
 * client has accepted the upload, so start() emits its own refusals directly and leaves finish()
 * to uploads that were started.
 */
#include "upload/S3TestUpload.h"

#include "settings/PreferencesController.h"
#include "tools/ForwardingDelegate.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace zembrak {

// Hands the result to the test upload while it exists; a result that arrives after it has gone is dropped.
class S3TestUpload::Delegate final
    : public ForwardingDelegate<AmazonS3UploadCommandLineControllerDelegate, S3TestUpload, &S3TestUpload::onResult> {
    using ForwardingDelegate::ForwardingDelegate;
};

S3TestUpload::S3TestUpload(std::shared_ptr<AmazonS3UploadCommandLineController> client,
                           const PreferencesController& prefs, QObject* parent)
    : QObject(parent), mClient(std::move(client)), mPrefs(prefs), mDelegate(std::make_shared<Delegate>(this)) {}

S3TestUpload::~S3TestUpload() {
    // The delegate is shared and may be held beyond this object, so it must let go of it before
    // the members are destroyed.
    mDelegate->forget();
}

QString S3TestUpload::ObjectKey(const QString& remotePath) {
    const QString name = QString::fromLatin1(kObjectName);
    if (remotePath.isEmpty())
        return name;
    return remotePath.endsWith(u'/') ? remotePath + name : remotePath + u'/' + name;
}

bool S3TestUpload::start(const S3TestUploadValues& values) {
    if (mbRunning) {
        // Not through finish(), which would delete the running test's file and clear mbRunning
        // under it.
        emit finished(false, QStringLiteral("Test upload not started: a test upload is still running."));
        return false;
    }
    // Both checks add to one list, so the line names the problems of both together.
    QStringList errors;
    mPrefs.validateAmazonS3PrefForBucket(values.bucket, values.remotePath, values.sharedKey, values.secretKey, errors);
    mPrefs.validateAmazonS3Service(values.service.endpoint, values.service.region, errors);
    if (!errors.isEmpty()) {
        emit finished(false, QStringLiteral("Test upload not started: ") + errors.join(QStringLiteral("  ")));
        return false;
    }

    // Local until the tool has started: an early return deletes the folder with the file in it.
    auto folder = std::make_unique<QTemporaryDir>();
    const QString path = folder->isValid() ? folder->filePath(QString::fromLatin1(kObjectName)) : QString();
    QFile file(path);
    const QByteArray text = "Zembrak test upload, " + QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toLatin1() +
                            ". It may be deleted.\n";
    // write() may only fill the buffer; flush() lets a full disk show here, before the tool reads
    // a cut-off file.
    if (path.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.flush()) {
        emit finished(
            false,
            QStringLiteral("Test upload not started: the test file could not be written in %1.").arg(QDir::tempPath()));
        return false;
    }
    file.close();

    mObjectKey = ObjectKey(values.remotePath);
    mBucket = values.bucket;
    const QString access = values.accessPrivate ? QStringLiteral("private") : QStringLiteral("public");
    // With one test at a time, the result needs no user data to be matched to its request.
    if (!mClient || !mClient->amazonS3UploadFile(path, values.bucket, mObjectKey, access, false, values.sharedKey,
                                                 values.secretKey, nullptr, kTimeOut, mDelegate, values.service)) {
        emit finished(false,
                      QStringLiteral("Test upload failed: the upload tool bucket_courier could not be started."));
        return false;
    }
    mFolder = std::move(folder);
    mbRunning = true;
    return true;
}

void S3TestUpload::onResult(const nlohmann::ordered_json&, const QString& withStrErr, int32_t retCode, bool timedOut,
                            void*) {
    if (timedOut) {
        finish(false,
               QStringLiteral("Test upload failed: the upload tool gave no answer within %1 seconds.").arg(kTimeOut));
        return;
    }
    if (retCode == 0) {
        finish(true, QStringLiteral("Test upload succeeded: %1 is in the bucket %2.").arg(mObjectKey, mBucket));
        return;
    }
    // The tool's one line, however it ended its lines.
    const QString message = withStrErr.simplified();
    if (message.isEmpty())
        finish(false, QStringLiteral("Test upload failed: the upload tool ended with status %1.").arg(retCode));
    else
        finish(false, QStringLiteral("Test upload failed: ") + message);
}

// Clears the state before the signal, so that a slot may call start() again at once; dropping the
// folder deletes the local file.
void S3TestUpload::finish(bool ok, const QString& line) {
    mFolder.reset();
    mbRunning = false;
    emit finished(ok, line);
}

} // namespace zembrak
