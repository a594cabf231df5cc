#pragma once
// For the engine's tests without a window: a real CaptureEngine on an isolated settings file and credential file
// in a temporary folder, alerts answered from a script, and the stand-in tools of ToolStandIns.h. The harness
// plays the main window's part: `controller` forwards what the window forwards, the upload switch and the
// upload label are plain stand-ins kept as the window keeps its own, and the log is kept as the window shows it.

#include "ScriptedAlerts.h"
#include "TestSupport.h"
#include "ToolStandIns.h"
#include "capture/CaptureEngine.h"
#include "capture/PausableTimer.h"
#include "settings/CredentialStore.h"
#include "settings/PreferencesController.h"

#include <QSettings>
#include <QStringList>
#include <QTest>

#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>

namespace windowtest {

// The upload switch: its state is the engine's.
class UploadSwitch {
public:
    explicit UploadSwitch(zembrak::CaptureEngine*& engine) : mEngine(engine) {}
    void setChecked(bool on) { mEngine->queue().setShouldUploadPic(on); }
    bool isChecked() const { return mEngine->queue().shouldUploadPic(); }

private:
    zembrak::CaptureEngine*& mEngine;
};

// The upload label: the name of the file being uploaded, empty between uploads.
class UploadLabel {
public:
    QString text() const { return mText; }
    void setText(const QString& text) { mText = text; }

private:
    QString mText;
};

// What the main window forwards to the engine, under the main window controller's names.
class LogMirror;
class EngineControls {
public:
    explicit EngineControls(zembrak::CaptureEngine& engine, LogMirror* log = nullptr) : mEngine(engine), mLog(log) {}
    zembrak::CaptureEngine& engine() { return mEngine; }

    // The upload queue.
    void onUploadTimer(zembrak::PausableTimer* timer) { mEngine.queue().onUploadTimer(timer); }
    zembrak::PausableTimer* uploadTimer() const { return mEngine.queue().uploadTimer(); }
    bool scanUploadDir() { return mEngine.queue().scanUploadDir(); }
    bool shouldUploadPic() const { return mEngine.queue().shouldUploadPic(); }
    void onUploadButton(UploadSwitch* uploadSwitch) {
        if (!mEngine.queue().onUploadButton())
            uploadSwitch->setChecked(false);
    }

    // The capture cycle and picture naming.
    zembrak::PausableTimer* captureTimer() const { return mEngine.cycle().captureTimer(); }
    int32_t captureState() const { return mEngine.cycle().captureState(); }
    void transitionRunWithTransition(int32_t transition, const std::shared_ptr<zembrak::MCDSLRCmdInfo>& withCmdInfo,
                                     bool err) {
        mEngine.cycle().transitionRunWithTransition(transition, withCmdInfo, err);
    }
    int32_t getNextCaptureState(int32_t transition, bool err) const {
        return mEngine.cycle().getNextCaptureState(transition, err);
    }
    std::vector<zembrak::MCDSLRCmdInfo*> pendingCameraRequests() const {
        return mEngine.cycle().pendingCameraRequests();
    }
    void onCommandCompleteWithStdOutJSonObj(const nlohmann::ordered_json& jsonObj, const QString& withStrErr,
                                            int32_t retCode, bool timedOut, void* userData) {
        mEngine.cycle().onCommandCompleteWithStdOutJSonObj(jsonObj, withStrErr, retCode, timedOut, userData);
    }
    bool getPictPath(QString& outPicPath, QString& andThumPath, const nlohmann::ordered_json& forPicDict,
                     const QString& forCamera, zembrak::ICAObject objCamera) {
        return mEngine.naming().getPictPath(outPicPath, andThumPath, forPicDict, forCamera, objCamera);
    }
    bool getUploadPendingDirectory(QString& outDir, const QString& forCamera, zembrak::ICAObject cameraObjHandle) {
        return mEngine.naming().getUploadPendingDirectory(outDir, forCamera, cameraObjHandle);
    }
    // The preferences were saved: the engine reads the settings again.
    void updateUIFromPreferences() { mEngine.reloadSettings(); }
    zembrak::PreferencesController* prefController() const { return &mEngine.prefs(); }
    std::shared_ptr<zembrak::DSLRCommandLineController> dslrCmdController() const { return mEngine.cameraClient(); }
    void writeToLogString(const QString& text, bool isErr) { mEngine.log().writeToLogString(text, isErr); }
    void onClearLog(QObject* sender);

private:
    zembrak::CaptureEngine& mEngine;
    LogMirror* mLog;
};

// The log as the main window shows it: the entries one after the other.
class LogMirror {
public:
    void watch(zembrak::ActivityLog& log) {
        QObject::connect(&log, &zembrak::ActivityLog::entryWritten, &log,
                         [this](const QString& entry) { mText += entry; });
    }
    void clear() { mText.clear(); }
    QString text() const { return mText; }
    // The entries without their dates, in order.
    QStringList entries() const {
        QStringList out;
        for (const QString& block : mText.split(QStringLiteral("\n\n"), Qt::SkipEmptyParts)) {
            const int close = block.indexOf(QStringLiteral("] "));
            out << (close >= 0 ? block.mid(close + 2).trimmed() : block.trimmed());
        }
        return out;
    }

private:
    QString mText;
};

inline void EngineControls::onClearLog(QObject*) {
    if (mLog)
        mLog->clear();
}

// A CaptureEngine on an isolated settings store. Settings are written with `preset` before start(), which makes
// the engine and starts its upload timer.
class EngineHarness {
public:
    testsupport::TempDir dir{"zembrak-engine"};
    std::string saveDir = dir / "save";
    QSettings settings{QString::fromStdString(dir / "config/Zembrak.ini"), QSettings::IniFormat};
    zembrak::FileCredentialStore credentials{QString::fromStdString(dir / "config/azs3secretkey")};
    zembrak::ModalRunState modalState;
    ScriptedAlerts alerts;
    std::function<std::shared_ptr<zembrak::AmazonS3UploadCommandLineController>()> makeUploadClient;
    std::function<std::shared_ptr<zembrak::DSLRCommandLineController>()> makeCameraClient;
    std::unique_ptr<zembrak::CaptureEngine> engine;
    std::unique_ptr<EngineControls> controller;

    EngineHarness() {
        mkdir(saveDir.c_str(), 0700);
        preset(zembrak::prefkeys::kSaveDir, QString::fromStdString(saveDir));
        preset(zembrak::prefkeys::kFirstRun, 1);
    }
    ~EngineHarness() {
        controller.reset();
        engine.reset();
        // Let the runs still in flight finish, so no child outlives its folder.
        QTest::qWait(0);
    }

    void preset(const char* key, const QVariant& value) {
        settings.setValue(QString::fromLatin1(key), value);
        settings.sync();
    }
    // Valid upload settings for `bucket`, with the secret in the credential file.
    void presetUpload(const QString& remotePath = QStringLiteral("/pics"), bool deleteAfter = false) {
        preset(zembrak::prefkeys::kAmazonS3Bucket, QStringLiteral("zembrak-test"));
        preset(zembrak::prefkeys::kAmazonS3RemotePath, remotePath);
        preset(zembrak::prefkeys::kAmazonS3SharedKey, QStringLiteral("AKIDTEST"));
        preset(zembrak::prefkeys::kAmazonS3DeleteAfter, deleteAfter ? 1 : 0);
        QString reason;
        credentials.store(QStringLiteral("secret/key+test"), reason);
    }

    void start() {
        engine = std::make_unique<zembrak::CaptureEngine>(
            zembrak::CaptureEngineSeams{settings, credentials, modalState, alerts, makeUploadClient, makeCameraClient});
        mEnginePtr = engine.get();
        controller = std::make_unique<EngineControls>(*engine, &mLog);
        mLog.watch(engine->log());
        QObject::connect(&engine->queue(), &zembrak::UploadQueue::uploadStarted, &engine->queue(),
                         [this](const QString& name) { mUploadLabel.setText(name); });
        QObject::connect(&engine->queue(), &zembrak::UploadQueue::uploadEnded, &engine->queue(),
                         [this] { mUploadLabel.setText(QString()); });
        engine->start();
    }

    UploadSwitch* uploadButton() { return &mUploadSwitch; }
    UploadLabel* uploadLabel() { return &mUploadLabel; }
    QString logText() const { return mLog.text(); }
    QStringList logEntries() const { return mLog.entries(); }
    void switchUploadOn() {
        uploadButton()->setChecked(true);
        controller->onUploadButton(uploadButton());
    }

private:
    zembrak::CaptureEngine* mEnginePtr = nullptr;
    UploadSwitch mUploadSwitch{mEnginePtr};
    UploadLabel mUploadLabel;
    LogMirror mLog;
};

} // namespace windowtest
