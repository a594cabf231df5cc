// The capture cycle. transitionRunWithTransition is the only place that changes mrCaptureState.

#include "capture/CaptureCycle.h"

#include "alerts/AlertPresenter.h"
#include "capture/DownloadOutcome.h"
#include "capture/PictureNaming.h"
#include "log/ActivityLog.h"
#include "log/InternalError.h"
#include "settings/CaptureSettings.h"
#include "settings/PreferencesController.h"
#include "tools/ForwardingDelegate.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace zembrak {

// Hands the camera tool's results to the cycle while it exists. The client keeps its delegate alive until the
// last result has been delivered, which may be after the cycle has gone: those results are dropped.
class CaptureCycle::CameraDelegate final
    : public ForwardingDelegate<DSLRCommandLineControllerDelegate, CaptureCycle,
                                &CaptureCycle::onCommandCompleteWithStdOutJSonObj> {
    using ForwardingDelegate::ForwardingDelegate;
};

CaptureCycle::CaptureCycle(CaptureCycleSeams seams, QObject* parent)
    : QObject(parent), mSeams(std::move(seams)), mDelegate(std::make_shared<CameraDelegate>(this)) {}

CaptureCycle::~CaptureCycle() {
    mDelegate->forget();
    dropCaptureTimer();
    mCameraRequests.clear();
}

void CaptureCycle::settingsChanged() {
    if (mPicIntervalTimer)
        createCaptureTimer();
}

int32_t CaptureCycle::getNextCaptureState(int32_t transition, bool err) const {
    ZEMBRAK_ASSERT(0 <= mrCaptureState && mrCaptureState <= 5);
    const bool bErr = err;
    if (transition == captureevent::ButtonPress) {
        // The condition's text is the message of this internal error, so it keeps its spelling.
        // clang-format off
        ZEMBRAK_ASSERT(! bErr);
        // clang-format on
        return arNextStateForButtonPress[mrCaptureState];
    }
    ZEMBRAK_ASSERT(transition == captureevent::Timer);
    return bErr ? arNextStateForTimerWithErr[mrCaptureState] : arNextStateForTimer[mrCaptureState];
}

void CaptureCycle::transitionRunWithTransition(int32_t transition, const std::shared_ptr<MCDSLRCmdInfo>& withCmdInfo,
                                               bool err) {
    using namespace capturestate;
    const int32_t current = mrCaptureState;
    const int32_t next = getNextCaptureState(transition, err);
    int32_t newState = next;

    switch (next) {
    case Stopped:
        dropCaptureTimer();
        break;
    case WaitingForTimer:
        if (current == Stopped) {
            createCaptureTimer();
            // The first picture is taken at once, not one interval after the start.
            mPicIntervalTimer->fireSoon();
        }
        break;
    case TakingPic:
    case TakingPicStopping:
        // Without a save folder that exists and can be written, the picture would have nowhere to go: it is not
        // taken at all, and the cycle goes on as after a take that failed to start.
        if (current == WaitingForTimer && !isSaveDirUsable()) {
            mSeams.log.writeToLogString(
                QStringLiteral("Take pic (%1) failed: %2")
                    .arg(mSeams.settings.cameraShownName, QStringLiteral("Error determining save path")),
                true);
            newState = next == TakingPic ? WaitingForTimer : Stopped;
        } else if (current == WaitingForTimer && !startTakingPhoto()) {
            mSeams.log.writeToLogString(
                QStringLiteral("Failed to start taking pic for camera %1").arg(mSeams.settings.cameraShownName), true);
            newState = next == TakingPic ? WaitingForTimer : Stopped;
        }
        break;
    case SavingPic:
    case SavingPicStopping:
        if (current == TakingPic || current == TakingPicStopping) {
            ZEMBRAK_ASSERT(withCmdInfo != nullptr);
            const double thumFraction = mSeams.settings.thumPct / 100.0;
            if (!downloadAndDeletePic(
                    withCmdInfo->objPic(), withCmdInfo->strDownloadPicPath(), withCmdInfo->strDownloadThumPath(),
                    thumFraction, true, mSeams.cameraRequestTimeOut, withCmdInfo->picWidth(), withCmdInfo->picHeight(),
                    withCmdInfo->strPicDate(), withCmdInfo->picBytes(), withCmdInfo->companionPaths())) {
                mSeams.log.writeToLogString(
                    QStringLiteral("Failed to begin downloading pic (%1) for camera %2")
                        .arg(withCmdInfo->strDownloadPicPath(), mSeams.settings.cameraShownName),
                    true, withCmdInfo->strDownloadPicPath());
                emit pictureLeftOnCamera(*withCmdInfo);
                newState = next == SavingPic ? WaitingForTimer : Stopped;
            }
        }
        break;
    default:
        ZEMBRAK_ASSERT(0 <= next && next <= 5);
    }

    mrCaptureState = newState;
    if (mrCaptureState != WaitingForTimer)
        mbTickHeld = false;
    emit captureStateChanged(mrCaptureState);
}

void CaptureCycle::onStartStopButton() {
    if (mrCaptureState == capturestate::Stopped && !mSeams.prefs.validateSavedCaptureValues()) {
        if (!mSeams.alerts.runOkCancelWarning(
                getWindowTitleFromSubTitle(QStringLiteral("Warning")), QStringLiteral("Capture settings are invalid."),
                QStringLiteral("Please use the 'Preferences' menu to review your settings.  Picture capture will not "
                               "be possible until errors in preferences are corrected.")))
            return;
        // OK starts capture; should it have started while the question was up, there is nothing left to start.
        if (mrCaptureState != capturestate::Stopped)
            return;
    }
    transitionRunWithTransition(captureevent::ButtonPress, nullptr, false);
}

void CaptureCycle::onCaptureTimer(PausableTimer*) {
    // Ticks count only while waiting; one that falls during a take or a save is lost, never queued.
    if (mrCaptureState != capturestate::WaitingForTimer)
        return;
    if (mCameraBusy && mCameraBusy()) {
        mbTickHeld = true;
        return;
    }
    // A take that could not be stored is not made: the tick is skipped, and the next one asks again.
    if (mSeams.mayTakePicture && !mSeams.mayTakePicture())
        return;
    transitionRunWithTransition(captureevent::Timer, nullptr, false);
}

void CaptureCycle::releaseHeldTick() {
    if (!mbTickHeld)
        return;
    mbTickHeld = false;
    onCaptureTimer(mPicIntervalTimer);
}

bool CaptureCycle::isSaveDirUsable() const {
    const QString& saveDir = mSeams.settings.saveDir;
    if (saveDir.isEmpty())
        return false;
    const QByteArray path = QFile::encodeName(saveDir);
    struct stat st {};
    return stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && access(path.constData(), W_OK | X_OK) == 0;
}

void CaptureCycle::createCaptureTimer() {
    const double interval = mSeams.settings.pictInterval;
    dropCaptureTimer();
    // A time-lapse goes on while a window or a question is up: its ticks come at their time, with the settings in
    // force (a change made in the preferences applies when the window closes).
    mPicIntervalTimer = new PausableTimer(
        mSeams.modalState, [this](PausableTimer* timer) { onCaptureTimer(timer); }, this, ModalRuns::FireThrough);
    mPicIntervalTimer->startRepeating(interval);
}

void CaptureCycle::dropCaptureTimer() {
    if (!mPicIntervalTimer)
        return;
    mPicIntervalTimer->stop();
    // Its own firing may be what leads here.
    mPicIntervalTimer->deleteLater();
    mPicIntervalTimer = nullptr;
}

bool CaptureCycle::registerCameraRequest(const std::shared_ptr<MCDSLRCmdInfo>& cmdInfo) {
    return mCameraRequests.emplace(cmdInfo.get(), cmdInfo).second;
}

std::vector<MCDSLRCmdInfo*> CaptureCycle::pendingCameraRequests() const {
    std::vector<MCDSLRCmdInfo*> pending;
    for (const auto& [key, cmdInfo] : mCameraRequests)
        pending.push_back(cmdInfo.get());
    return pending;
}

bool CaptureCycle::startTakingPhoto() {
    auto cmdInfo = std::make_shared<MCDSLRCmdInfo>();
    cmdInfo->setCmdType(MCDSLRCmdInfo::kTakePicture);
    registerCameraRequest(cmdInfo);
    const bool started = mSeams.camera->takePhotoWithTimeOut(mSeams.cameraRequestTimeOut, mDelegate, cmdInfo.get(),
                                                             mSeams.prefs.cameraObjHandle());
    if (!started)
        mCameraRequests.erase(cmdInfo.get());
    return started;
}

bool CaptureCycle::downloadAndDeletePic(ICAObject objPic, const QString& toPicPath, const QString& toThumPath,
                                        double thumPct, bool deleteAfter, double withTimeOut, int32_t picWidth,
                                        int32_t picHeight, const QString& picDate, uint32_t picBytes,
                                        const QStringList& companionPaths) {
    auto cmdInfo = std::make_shared<MCDSLRCmdInfo>();
    cmdInfo->setCmdType(MCDSLRCmdInfo::kDownloadPicture);
    cmdInfo->setBDelAfter(true);
    // Kept for the completion: a picture that is not saved is remembered by its handle.
    cmdInfo->setObjPic(objPic);
    cmdInfo->setStrDownloadPicPath(toPicPath);
    cmdInfo->setStrDownloadThumPath(toThumPath);
    cmdInfo->setCompanionPaths(companionPaths);
    cmdInfo->setPicWidth(picWidth);
    cmdInfo->setPicHeight(picHeight);
    cmdInfo->setStrPicDate(picDate);
    cmdInfo->setPicBytes(picBytes);
    registerCameraRequest(cmdInfo);
    const bool started = mSeams.camera->downloadPhotoWithTimeOut(
        withTimeOut, mDelegate, cmdInfo.get(), toPicPath, toThumPath, thumPct, objPic, deleteAfter, companionPaths);
    if (!started)
        mCameraRequests.erase(cmdInfo.get());
    return started;
}

void CaptureCycle::onCommandCompleteWithStdOutJSonObj(const nlohmann::ordered_json& jsonObj, const QString& withStrErr,
                                                      int32_t retCode, bool timedOut, void* userData) {
    // Take the request's share back; the record goes when this handler returns.
    auto found = mCameraRequests.find(static_cast<const MCDSLRCmdInfo*>(userData));
    if (found == mCameraRequests.end()) {
        qWarning("camera tool result for a request this controller did not make; ignored");
        return;
    }
    const std::shared_ptr<MCDSLRCmdInfo> cmdInfo = std::move(found->second);
    mCameraRequests.erase(found);

    const bool failed = timedOut || retCode != 0;
    const QString failureText = timedOut ? QStringLiteral("Timed Out") : withStrErr;
    const QString camera = mSeams.settings.cameraShownName;

    switch (cmdInfo->cmdType()) {
    case MCDSLRCmdInfo::kTakePicture:
        if (failed) {
            mSeams.log.writeToLogString(QStringLiteral("Take pic (%1) failed: %2").arg(camera, failureText), true);
            // The camera may have come back under a new handle; later takes use the one the rescan stores.
            mSeams.prefs.onReScanCameras(nullptr);
            transitionRunWithTransition(captureevent::Timer, cmdInfo, true);
            emit takeFailed(failureText);
        } else {
            QString picPath;
            QString thumPath;
            const ICAObject objCamera = mSeams.prefs.cameraObjHandle();
            const TakenPicture taken = ReadTakenPicture(jsonObj);
            QStringList companionPaths;
            if (mSeams.naming.getFreePressPaths(picPath, thumPath, companionPaths, jsonObj, camera, objCamera)) {
                cmdInfo->setObjPic(taken.objPic);
                cmdInfo->setStrDownloadPicPath(picPath);
                cmdInfo->setStrDownloadThumPath(thumPath);
                cmdInfo->setCompanionPaths(companionPaths);
                cmdInfo->setStrCamera(camera);
                cmdInfo->setObjCamera(objCamera);
                cmdInfo->setPicWidth(taken.width);
                cmdInfo->setPicHeight(taken.height);
                cmdInfo->setStrPicDate(taken.date);
                cmdInfo->setPicBytes(taken.bytes);
                transitionRunWithTransition(captureevent::Timer, cmdInfo, false);
            } else {
                mSeams.log.writeToLogString(QStringLiteral("Take pic (%1) failed: %2")
                                                .arg(camera, QStringLiteral("Error determining save path")),
                                            true);
                // The picture is on the camera all the same.
                cmdInfo->setObjPic(taken.objPic);
                cmdInfo->setStrPicDate(taken.date);
                cmdInfo->setStrCamera(camera);
                cmdInfo->setObjCamera(objCamera);
                if (cmdInfo->objPic() != 0)
                    emit pictureLeftOnCamera(*cmdInfo);
                transitionRunWithTransition(captureevent::Timer, cmdInfo, true);
            }
        }
        break;
    case MCDSLRCmdInfo::kDownloadPicture: {
        const DownloadOutcome outcome =
            JudgeDownload(timedOut, retCode, withStrErr, cmdInfo->objPic(), cmdInfo->strDownloadPicPath(),
                          cmdInfo->strDownloadThumPath(), cmdInfo->picBytes());
        if (outcome == DownloadOutcome::NotSaved) {
            // Never a forced delete: the picture is still on the camera, and the left-over pictures fetch it
            // again once the cycle is idle.
            mSeams.log.writeToLogString(
                SaveFailedLogText(cmdInfo->strDownloadPicPath(), failureText, QString::fromLatin1(kKeptOnCameraText)),
                true, cmdInfo->strDownloadPicPath());
            if (cmdInfo->objPic() != 0)
                emit pictureLeftOnCamera(*cmdInfo);
            transitionRunWithTransition(captureevent::Timer, cmdInfo, true);
        } else {
            if (outcome == DownloadOutcome::SavedNotDeleted) {
                bool thumbError = false;
                const QString thumbText =
                    RestoreThumbnailLogText(cmdInfo->strDownloadPicPath(), cmdInfo->strDownloadThumPath(),
                                            mSeams.settings.thumPct / 100.0, thumbError);
                if (!thumbText.isEmpty())
                    mSeams.log.writeToLogString(thumbText, thumbError, cmdInfo->strDownloadPicPath());
            }
            mSeams.log.writeToLogString(QStringLiteral("Saved %1 AND %2")
                                            .arg(QFileInfo(cmdInfo->strDownloadPicPath()).fileName(),
                                                 QFileInfo(cmdInfo->strDownloadThumPath()).fileName()),
                                        false, cmdInfo->strDownloadPicPath());
            // A companion the tool could not save stays on the camera: the left-over pictures fetch it.
            if (outcome == DownloadOutcome::Saved && failed)
                mSeams.log.writeToLogString(CompanionFailedLogText(cmdInfo->strDownloadPicPath(), failureText), true,
                                            cmdInfo->strDownloadPicPath());
            // Both files are on disk; a delete that failed after them is an error of its own, not a failed save.
            if (outcome == DownloadOutcome::SavedNotDeleted)
                mSeams.log.writeToLogString(DeleteFailedLogText(cmdInfo->strDownloadPicPath(), camera, failureText),
                                            true, cmdInfo->strDownloadPicPath());
            // The window shows it; the upload queue sends it at once, not at the next upload tick.
            emit pictureSaved(*cmdInfo);
            if (outcome == DownloadOutcome::SavedNotDeleted && cmdInfo->objPic() != 0)
                emit pictureNotDeleted(*cmdInfo);
            transitionRunWithTransition(captureevent::Timer, cmdInfo, false);
        }
        break;
    }
    default:
        ZEMBRAK_ASSERT(cmdInfo->cmdType() == MCDSLRCmdInfo::kTakePicture ||
                       cmdInfo->cmdType() == MCDSLRCmdInfo::kDownloadPicture);
    }
}

} // namespace zembrak
