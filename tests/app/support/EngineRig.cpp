#include "support/EngineRig.h"

#include "log/ActivityLog.h"

#include <QDir>
#include <QTest>

#include <sys/stat.h>

namespace apptest {

using namespace zembrak;

HeldCamera::operator RigOptions() const {
    return {.camera = ChosenCamera{QStringLiteral("Cam A"), camera},
            .interval = interval,
            .imagePat = imagePat,
            .thumPat = thumPat,
            .saveDirTrailingSlash = saveDirTrailingSlash,
            .tools = Tools::HeldStandIns};
}

namespace {

// The entries of a log's text ("[date] text \n\n" each) without their dates, in order.
QStringList LogEntriesOf(const QString& logText) {
    QStringList out;
    for (const QString& block : logText.split(QStringLiteral("\n\n"), Qt::SkipEmptyParts)) {
        const int close = int(block.indexOf(QStringLiteral("] ")));
        out << (close >= 0 ? block.mid(close + 2).trimmed() : block.trimmed());
    }
    return out;
}

} // namespace

EngineRig::EngineRig(const RigOptions& options)
    : saveDir(options.saveDir.isEmpty() ? QString::fromStdString(dir / "save") : options.saveDir),
      settings(QString::fromStdString(dir / "config/Zembrak.ini"), QSettings::IniFormat),
      credentials(QString::fromStdString(dir / "config/azs3secretkey")), tool(dir / "camera-tool"), mOptions(options) {
    QDir().mkpath(saveDir);
    settings.setValue(prefkeys::kSaveDir, options.saveDirTrailingSlash ? saveDir + "/" : saveDir);
    if (options.firstRunDone)
        settings.setValue(prefkeys::kFirstRun, 1);
    if (options.camera) {
        if (options.camera->handle)
            settings.setValue(prefkeys::kCameraObjHandle, int32_t(*options.camera->handle));
        settings.setValue(prefkeys::kCameraName, options.camera->name);
        settings.setValue(prefkeys::kCameraShownName, options.camera->name);
    }
    if (options.imagePat)
        settings.setValue(prefkeys::kImageNamePat, *options.imagePat);
    if (options.thumPat)
        settings.setValue(prefkeys::kThumNamePat, *options.thumPat);
    if (options.thumPct)
        settings.setValue(prefkeys::kThumPct, *options.thumPct);
    if (options.interval)
        settings.setValue(prefkeys::kPictInterval, *options.interval);
    settings.sync();

    if (options.tools == Tools::HeldStandIns) {
        tool.setPicture("not really a JPEG, copied as it is");
        makeCameraClient = [this] {
            cameraClient = std::make_shared<DSLRCommandLineController>(
                tool.path(), std::make_shared<CommandLineController>(cameraPoster));
            return cameraClient;
        };
        makeUploadClient = [this] {
            return std::make_shared<AmazonS3UploadCommandLineController>(
                QString(), std::make_shared<CommandLineController>(uploadPoster));
        };
    }
}

EngineRig::~EngineRig() {
    dropEngine();
    if (cameraClient) {
        // The stand-in's runs end by themselves; their results, held, then reach a client without an engine.
        if (!QTest::qWaitFor([this] { return !cameraClient->isCommandInProgress(); }, 30000))
            qWarning("a run of the stand-in camera tool did not end within 30 s");
        while (cameraPoster->held() > 0)
            cameraPoster->deliverNext();
    }
    cameraClient.reset();
    // Let the runs still in flight finish, so no child outlives its folder.
    QTest::qWait(0);
}

void EngineRig::preset(const char* key, const QVariant& value) {
    settings.setValue(QString::fromLatin1(key), value);
    settings.sync();
}

void EngineRig::presetUpload(const QString& remotePath, bool deleteAfter) {
    preset(prefkeys::kAmazonS3Bucket, QStringLiteral("zembrak-test"));
    preset(prefkeys::kAmazonS3RemotePath, remotePath);
    preset(prefkeys::kAmazonS3SharedKey, QStringLiteral("AKIDTEST"));
    preset(prefkeys::kAmazonS3DeleteAfter, deleteAfter ? 1 : 0);
    QString reason;
    credentials.store(QStringLiteral("secret/key+test"), reason);
}

void EngineRig::makeEngine() {
    CaptureEngineSeams seams{settings, credentials, modalState, alerts, makeUploadClient, makeCameraClient};
    seams.holdSleepInhibitor = mOptions.holdSleepInhibitor;
    // The held stand-in's results are the cycle's, delivered one by one.
    seams.askForTakenPictures = mOptions.tools != Tools::HeldStandIns;
    seams.systemBus = mOptions.systemBus;
    seams.sessionBus = mOptions.sessionBus ? mOptions.sessionBus : [] {
        return QDBusConnection(QStringLiteral("zembrak-rig-no-session-bus"));
    };
    seams.runMarkPath = mOptions.keepRunMark ? QString::fromStdString(runMarkPath()) : QString();
    if (mOptions.freeSpaceStandIn)
        seams.freeSpace = [this](const QString& folder) {
            freeSpaceAsked = folder;
            return freeBytes.load();
        };
    mEngine = std::make_unique<CaptureEngine>(std::move(seams));
    mControls = std::make_unique<EngineControls>(*mEngine, [this] { mLogText.clear(); });
    states.clear();
    saved.clear();
    QObject::connect(&mEngine->log(), &ActivityLog::entryWritten, mEngine.get(),
                     [this](const QString& entry) { mLogText += entry; });
    QObject::connect(&mEngine->queue(), &UploadQueue::uploadStarted, mEngine.get(),
                     [this](const QString& name) { mUploadLabelText = name; });
    QObject::connect(&mEngine->queue(), &UploadQueue::uploadEnded, mEngine.get(), [this] { mUploadLabelText.clear(); });
    QObject::connect(&mEngine->cycle(), &CaptureCycle::captureStateChanged, mEngine.get(),
                     [this](int32_t state) { states.push_back(state); });
    QObject::connect(&mEngine->cycle(), &CaptureCycle::pictureSaved, mEngine.get(),
                     [this](const MCDSLRCmdInfo& info) { saved << info.strDownloadPicPath(); });
}

void EngineRig::start() {
    makeEngine();
    mEngine->start();
}

void EngineRig::dropEngine() {
    mControls.reset();
    mEngine.reset();
}

void EngineRig::restart() {
    dropEngine();
    start();
}

std::string EngineRig::savePath(const std::string& name) const {
    return name.empty() ? saveDir.toStdString() : saveDir.toStdString() + "/" + name;
}

QString EngineRig::logText() const {
    return mLogText;
}

QStringList EngineRig::logEntries() const {
    return LogEntriesOf(logText());
}

int EngineRig::countInLog(const QString& part) const {
    int n = 0;
    for (const QString& entry : logEntries())
        n += entry.contains(part);
    return n;
}

void EngineRig::pressStartStop() {
    mEngine->cycle().onStartStopButton();
}

void EngineRig::switchUpload(bool on) {
    mUploadSwitch.setChecked(on);
    mControls->onUploadButton(&mUploadSwitch);
}

QString EngineRig::uploadLabelText() const {
    return mUploadLabelText;
}

int32_t EngineRig::state() const {
    return mEngine->cycle().captureState();
}

void EngineRig::tick() {
    QVERIFY(mEngine->cycle().captureTimer());
    mEngine->cycle().captureTimer()->trigger();
}

void EngineRig::driveTo(int32_t target) {
    using namespace capturestate;
    if (target == Stopped)
        return;
    pressStartStop();
    if (target == WaitingForTimer)
        return;
    tick();
    if (target == TakingPicStopping)
        pressStartStop();
    if (target == TakingPic || target == TakingPicStopping)
        return;
    cameraPoster->deliverNext(); // the take's result starts the download
    if (target == SavingPicStopping)
        pressStartStop();
}

void EngineRig::shootOne() {
    tick();
    QCOMPARE(state(), capturestate::TakingPic);
    QVERIFY(cameraPoster->deliverNext());
    QCOMPARE(state(), capturestate::SavingPic);
    QVERIFY(cameraPoster->deliverNext());
    QCOMPARE(state(), capturestate::WaitingForTimer);
}

bool EngineRig::stopAndSettle(double seconds) {
    if (!mEngine)
        return true;
    return WaitFor(
        [&] {
            const int32_t now = state();
            // START/STOP where it stops: in 3 and 5 a stop is already pending, and a press would withdraw it.
            if (now == capturestate::WaitingForTimer || now == capturestate::TakingPic ||
                now == capturestate::SavingPic)
                pressStartStop();
            return now == capturestate::Stopped && mEngine->cycle().pendingCameraRequests().empty() &&
                   !mEngine->leftovers().isFetching() && !mEngine->queue().isUploadInProgress();
        },
        seconds);
}

} // namespace apptest
