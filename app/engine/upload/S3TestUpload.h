#pragma once
// A test upload: the user's way to know that the keys, the bucket, the service and its region work before a camera
// is left alone for the night. It puts a small text object, "zembrak-test.txt" under the remote path, with S3
// values that need not be saved, through the app's upload tool client (a child process like every upload, on the
// client's own runner), and ends with exactly one finished() signal carrying the outcome in one line.
//
// It touches neither the upload queue nor the capture cycle: the queue's one-upload-at-a-time rule is the queue's
// own, and the camera tool has a client of its own. Main thread only.

#include "tools/AmazonS3UploadCommandLineController.h"
#include "upload/S3Service.h"

#include <QObject>
#include <QString>

#include <memory>

class QTemporaryDir;

namespace zembrak {

class PreferencesController;

// The S3 values a test upload uses.
struct S3TestUploadValues {
    QString bucket, remotePath, sharedKey, secretKey;
    bool accessPrivate = true;
    S3Service service;
};

class S3TestUpload : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kObjectName = "zembrak-test.txt";
    static constexpr double kTimeOut = 60.0;

    // `prefs` gives the checks of the values; both must outlive this object.
    S3TestUpload(std::shared_ptr<AmazonS3UploadCommandLineController> client, const PreferencesController& prefs,
                 QObject* parent = nullptr);
    ~S3TestUpload() override;

    // Checks the values and starts the upload. Values that fail a check, a test already running and a tool that
    // does not start end at once, with finished() emitted before this returns. True when the tool was started.
    bool start(const S3TestUploadValues& values);
    bool isRunning() const { return mbRunning; }
    // The object key of the test object under `remotePath`.
    static QString ObjectKey(const QString& remotePath);

signals:
    // `ok`: the object is stored. `line`: what happened, in one line, with the upload tool's own message when it
    // failed.
    void finished(bool ok, const QString& line);

private:
    class Delegate;
    void onResult(const nlohmann::ordered_json&, const QString& withStrErr, int32_t retCode, bool timedOut, void*);
    void finish(bool ok, const QString& line);

    std::shared_ptr<AmazonS3UploadCommandLineController> mClient;
    const PreferencesController& mPrefs;
    std::shared_ptr<Delegate> mDelegate;
    std::unique_ptr<QTemporaryDir> mFolder; // holds the local file until the tool has finished with it
    QString mObjectKey, mBucket;
    bool mbRunning = false;
};

} // namespace zembrak
