// The capture cycle: one picture per tick of the capture timer while capture runs. A tick in state 1 starts a
// take; the take's result names the picture's files; a download then saves both files and deletes the picture
// from the camera; the saved picture is shown and the upload queue gets an immediate tick. A stop asked for
// while a request is outstanding waits for it, so a picture that has been taken is still saved first.
//
// transitionRunWithTransition is the only place that changes mrCaptureState.

#include "MyController.h"

#include "InternalError.h"
#include "PictureView.h"
#include "PreferencesController.h"

#include <QFileInfo>
#include <QLabel>
#include <QPushButton>

#include <cmath>
#include <limits>

namespace zembrak {

namespace {

// A number of the take result read as an integer of type T; a missing key or a non-number reads as 0.
template <typename T> T JSonNumber(const nlohmann::ordered_json& dict, const char* key) {
    // A result that is not an object, such as a JSON null, reads as 0 too.
    if (!dict.is_object())
        return 0;
    auto it = dict.find(key);
    if (it == dict.end())
        return 0;
    // is_number_integer() is also true for unsigned values, so this test comes first and leaves
    // only signed ones to the next branch.
    if (it->is_number_unsigned()) {
        const auto v = it->template get<uint64_t>();
        return static_cast<T>(v);
    }
    if (it->is_number_integer()) {
        const auto v = it->template get<int64_t>();
        return static_cast<T>(v);
    }
    if (it->is_number_float()) {
        const double v = it->template get<double>();
        // Checked before the cast, because converting NaN, an infinity or a double far outside the
        // 64-bit range to an integer is undefined behaviour.
        if (!std::isfinite(v) || v < double(std::numeric_limits<int64_t>::min()) ||
            v > double(std::numeric_limits<int64_t>::max()))
            return 0;
        // The fraction is cut off toward zero: 1500.9 gives 1500 and -0.5 gives 0.
        return static_cast<T>(static_cast<int64_t>(v));
    }
    return 0;
}

// A text of the take result, read as UTF-8; a missing key or a value of another type gives a null
// QString rather than an exception.
QString JSonText(const nlohmann::ordered_json& dict, const char* key) {
    if (!dict.is_object())
        return {};
    auto it = dict.find(key);
    if (it == dict.end() || !it->is_string())
        return {};
    return QString::fromStdString(it->get<std::string>());
}

} // namespace

// A pure table lookup that leaves mrCaptureState alone. A button press swaps the states in pairs
// (0 and 1, 2 and 3, 4 and 5), so a second press while a request is outstanding withdraws the
// stop.
int32_t MyController::getNextCaptureState(int32_t transition, bool err) const {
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
    // In state 2 a good take leads to 4 and a failed one to 1; in state 3, with a stop pending,
    // the same results lead to 5 and 0.
    return bErr ? arNextStateForTimerWithErr[mrCaptureState] : arNextStateForTimer[mrCaptureState];
}

// Looks up the next state, does the work of entering it and then stores it. If that work cannot be
// started, newState replaces the table's answer. withCmdInfo is needed only when a finished take
// leads to a download; a button press passes null.
void MyController::transitionRunWithTransition(int32_t transition, const std::shared_ptr<MCDSLRCmdInfo>& withCmdInfo,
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
        // State 1 is also entered after a save or a failed request. The timer from the start is
        // still running then and keeps its rhythm, so only a start from Stopped makes one.
        if (current == Stopped) {
            createCaptureTimer();
            // The first picture is taken at once, not one interval after the start.
            mPicIntervalTimer->fireSoon();
        }
        break;
    case TakingPic:
    case TakingPicStopping:
        // Only a tick in state 1 starts a take. A button press moves between 2 and 3 while the
        // take is already running, and must not start a second one.
        if (current == WaitingForTimer && !startTakingPhoto()) {
            writeToLogString(QStringLiteral("Failed to start taking pic for camera %1").arg(mCameraLabel->text()),
                             true);
            newState = next == TakingPic ? WaitingForTimer : Stopped;
        }
        break;
    case SavingPic:
    case SavingPicStopping:
        // Likewise, a press that moves between 4 and 5 only changes what follows the save; the
        // download is started once, on leaving state 2 or 3.
        if (current == TakingPic || current == TakingPicStopping) {
            ZEMBRAK_ASSERT(withCmdInfo != nullptr);
            // The setting is a percentage and the download wants a fraction: 25 becomes 0.25.
            const double thumFraction = mPrefController->thumPct() / 100.0;
            if (!downloadAndDeletePic(withCmdInfo->objPic(), withCmdInfo->strDownloadPicPath(),
                                      withCmdInfo->strDownloadThumPath(), thumFraction, true,
                                      mSeams.cameraRequestTimeOut, withCmdInfo->picWidth(), withCmdInfo->picHeight(),
                                      withCmdInfo->strPicDate(), withCmdInfo->picBytes())) {
                writeToLogString(QStringLiteral("Failed to begin downloading pic (%1) for camera %2")
                                     .arg(withCmdInfo->strDownloadPicPath(), mCameraLabel->text()),
                                 true);
                // With no download running, no completion would ever lead out of a saving state.
                // So 4 falls back to 1, where the next tick takes a new picture, and 5 falls back
                // to 0 because a stop was asked for.
                newState = next == SavingPic ? WaitingForTimer : Stopped;
            }
        }
        break;
    // All six states have a case above, so only a table entry outside 0 to 5 could lead here, and
    // the assertion then reports it.
    default:
        ZEMBRAK_ASSERT(0 <= next && next <= 5);
    }

    // Stored after the work above, so whatever that work calls still sees the old state; the
    // labels are refreshed last because they read the new one.
    mrCaptureState = newState;
    updateUIForCaptureState();
}

void MyController::onStartStopButton(QObject*) {
    // The settings are checked only when the press would start a capture. In the other states a
    // press asks for a stop or withdraws one, which must work whatever the settings are.
    if (mrCaptureState == capturestate::Stopped && !mPrefController->validateSavedCaptureValues()) {
        if (!showOkCancelWarningDialogWithMsg(
                QStringLiteral("Capture settings are invalid."),
                QStringLiteral("Please use the 'Preferences' menu to review your settings.  Picture capture will not "
                               "be possible until errors in preferences are corrected."),
                QStringLiteral("Warning")))
            return;
    }
    transitionRunWithTransition(captureevent::ButtonPress, nullptr, false);
}

void MyController::onCaptureTimer(PausableTimer*) {
    // Ticks count only while waiting; one that falls during a take or a save is lost, never queued.
    if (mrCaptureState == capturestate::WaitingForTimer)
        transitionRunWithTransition(captureevent::Timer, nullptr, false);
}

// Replaces the current timer, so there is at most one, and counts a full interval from now. The
// interval is read from the settings on each call, which is how a changed setting reaches a
// running capture.
void MyController::createCaptureTimer() {
    const double interval = mPrefController->pictInterval();
    dropCaptureTimer();
    mPicIntervalTimer = new PausableTimer(
        mSeams.modalState, [this](PausableTimer* timer) { onCaptureTimer(timer); }, this);
    mPicIntervalTimer->startRepeating(interval);
}

void MyController::dropCaptureTimer() {
    if (!mPicIntervalTimer)
        return;
    // Deletion is put off to the event loop, so the timer is stopped first to keep it from ticking
    // until then.
    mPicIntervalTimer->stop();
    // Its own firing may be what leads here.
    mPicIntervalTimer->deleteLater();
    // The QPointer clears itself only when the object is really destroyed. Until then
    // updateUIFromPreferences would take the stopped timer for a running capture and make a new
    // one.
    mPicIntervalTimer = nullptr;
}

// The map's share keeps the record alive while its bare address travels as user data; false means
// that this address is already registered.
bool MyController::registerCameraRequest(const std::shared_ptr<MCDSLRCmdInfo>& cmdInfo) {
    return mCameraRequests.emplace(cmdInfo.get(), cmdInfo).second;
}

// The pointers are borrowed: each is good only while its request is in the map or another share is
// held.
std::vector<MCDSLRCmdInfo*> MyController::pendingCameraRequests() const {
    std::vector<MCDSLRCmdInfo*> pending;
    for (const auto& [key, cmdInfo] : mCameraRequests)
        pending.push_back(cmdInfo.get());
    return pending;
}

bool MyController::startTakingPhoto() {
    auto cmdInfo = std::make_shared<MCDSLRCmdInfo>();
    cmdInfo->setCmdType(MCDSLRCmdInfo::kTakePicture);
    // Registered before the start, so that the entry is in place whenever the result arrives; a
    // result without an entry is ignored.
    registerCameraRequest(cmdInfo);
    const bool started = mDslrCmdController->takePhotoWithTimeOut(mSeams.cameraRequestTimeOut, cameraDelegate(),
                                                                  cmdInfo.get(), mPrefController->cameraObjHandle());
    // The entry was made for a completion that will not come, so it is removed here; cmdInfo keeps
    // the key's address valid meanwhile.
    if (!started)
        mCameraRequests.erase(cmdInfo.get());
    return started;
}

// Makes a new request record instead of reusing the take's. Size, date and byte count are copied
// into it because the download's own JSON is not read: the caption shown after the save takes them
// from this record.
bool MyController::downloadAndDeletePic(ICAObject objPic, const QString& toPicPath, const QString& toThumPath,
                                        double thumPct, bool deleteAfter, double withTimeOut, int32_t picWidth,
                                        int32_t picHeight, const QString& picDate, uint32_t picBytes) {
    auto cmdInfo = std::make_shared<MCDSLRCmdInfo>();
    cmdInfo->setCmdType(MCDSLRCmdInfo::kDownloadPicture);
    cmdInfo->setBDelAfter(true);
    cmdInfo->setStrDownloadPicPath(toPicPath);
    cmdInfo->setStrDownloadThumPath(toThumPath);
    cmdInfo->setPicWidth(picWidth);
    cmdInfo->setPicHeight(picHeight);
    cmdInfo->setStrPicDate(picDate);
    cmdInfo->setPicBytes(picBytes);
    registerCameraRequest(cmdInfo);
    const bool started = mDslrCmdController->downloadPhotoWithTimeOut(
        withTimeOut, cameraDelegate(), cmdInfo.get(), toPicPath, toThumPath, thumPct, objPic, deleteAfter);
    if (!started)
        mCameraRequests.erase(cmdInfo.get());
    return started;
}

void MyController::onCommandCompleteWithStdOutJSonObj(const nlohmann::ordered_json& jsonObj, const QString& withStrErr,
                                                      int32_t retCode, bool timedOut, void* userData) {
    // Take the request's share back; the record goes when this handler returns.
    auto found = mCameraRequests.find(static_cast<const MCDSLRCmdInfo*>(userData));
    // The user data is only compared as a key and not dereferenced before it is found, so an
    // unknown or stale pointer does no harm here.
    if (found == mCameraRequests.end()) {
        qWarning("camera tool result for a request this controller did not make; ignored");
        return;
    }
    const std::shared_ptr<MCDSLRCmdInfo> cmdInfo = std::move(found->second);
    // Erased before the result is handled: the transition below can register a download in the
    // same map, and an insertion may rehash it and invalidate the iterator.
    mCameraRequests.erase(found);

    const bool failed = timedOut || retCode != 0;
    // A timeout takes precedence over the tool's error text, whatever the return code.
    const QString failureText = timedOut ? QStringLiteral("Timed Out") : withStrErr;
    const QString camera = mCameraLabel->text();

    switch (cmdInfo->cmdType()) {
    case MCDSLRCmdInfo::kTakePicture:
        if (failed) {
            writeToLogString(QStringLiteral("Take pic (%1) failed: %2").arg(camera, failureText), true);
            // The camera may have come back under a new handle; later takes use the one the rescan stores.
            mPrefController->onReScanCameras(nullptr);
            transitionRunWithTransition(captureevent::Timer, cmdInfo, true);
        } else {
            QString picPath;
            QString thumPath;
            const ICAObject objCamera = mPrefController->cameraObjHandle();
            // The paths are settled before the transition, since the download started by it needs
            // both. Without them the take counts as failed: no download starts, and the state goes
            // from 2 to 1 or from 3 to 0.
            if (getPictPath(picPath, thumPath, jsonObj, camera, objCamera)) {
                cmdInfo->setObjPic(JSonNumber<uint32_t>(jsonObj, "icao"));
                cmdInfo->setStrDownloadPicPath(picPath);
                cmdInfo->setStrDownloadThumPath(thumPath);
                cmdInfo->setStrCamera(camera);
                cmdInfo->setObjCamera(objCamera);
                // Width and height are carried along for the caption; a missing one shows as 0 and
                // does not hold up the download.
                cmdInfo->setPicWidth(JSonNumber<int32_t>(jsonObj, "0100"));
                cmdInfo->setPicHeight(JSonNumber<int32_t>(jsonObj, "0101"));
                cmdInfo->setStrPicDate(JSonText(jsonObj, "9003"));
                cmdInfo->setPicBytes(JSonNumber<uint32_t>(jsonObj, "isiz"));
                // Starts the download on the way from 2 to 4, or from 3 to 5 when a stop is
                // pending.
                transitionRunWithTransition(captureevent::Timer, cmdInfo, false);
            } else {
                writeToLogString(QStringLiteral("Take pic (%1) failed: %2")
                                     .arg(camera, QStringLiteral("Error determining save path")),
                                 true);
                transitionRunWithTransition(captureevent::Timer, cmdInfo, true);
            }
        }
        break;
    case MCDSLRCmdInfo::kDownloadPicture:
        if (failed) {
            writeToLogString(QStringLiteral("Save pic (%1) failed: %2").arg(cmdInfo->strDownloadPicPath(), failureText),
                             true);
            // The download is not tried again: 4 returns to 1 and the next tick takes a new
            // picture, while 5 ends in 0.
            transitionRunWithTransition(captureevent::Timer, cmdInfo, true);
        } else {
            writeToLogString(QStringLiteral("Saved %1 AND %2")
                                 .arg(QFileInfo(cmdInfo->strDownloadPicPath()).fileName(),
                                      QFileInfo(cmdInfo->strDownloadThumPath()).fileName()),
                             false);
            updateUIForImgDownload(*cmdInfo);
            // Goes from 4 to 1 to wait for the next tick, or from 5 to 0, which completes a stop
            // that was waiting for this save.
            transitionRunWithTransition(captureevent::Timer, cmdInfo, false);
            // A picture stored in the upload folder goes out at once, not at the next upload tick.
            requestUploadQueueRun();
        }
        break;
    default:
        ZEMBRAK_ASSERT(cmdInfo->cmdType() == MCDSLRCmdInfo::kTakePicture ||
                       cmdInfo->cmdType() == MCDSLRCmdInfo::kDownloadPicture);
    }
}

void MyController::updateUIForCaptureState() {
    struct StateLook {
        const char* status;
        const char* button;
    };
    // Indexed by mrCaptureState, so the rows must keep the order of the capturestate constants.
    // State 3, for example, shows "Taking pic..." beside a button reading "Stopping ...".
    static constexpr StateLook kLooks[capturestate::Count] = {
        {"", "START"},
        {"Waiting for timer...", "STOP"},
        {"Taking pic...", "STOP"},
        {"Taking pic...", "Stopping ..."},
        {"Saving pic...", "STOP"},
        {"Saving pic...", "Stopping ..."},
    };
    ZEMBRAK_ASSERT(0 <= mrCaptureState && mrCaptureState <= 5);
    mStartStopLabel->setText(QString::fromLatin1(kLooks[mrCaptureState].status));
    mStartStopButton->setText(QString::fromLatin1(kLooks[mrCaptureState].button));
}

void MyController::updateUIForImgDownload(const MCDSLRCmdInfo& cmdInfo) {
    mImageView->setPicturePath(cmdInfo.strDownloadPicPath());
    // One arg() call with all five texts fills the places in a single pass, so a file name that
    // contains something like %2 is shown as it is; chained calls would replace it.
    mImageViewLabel->setText(QStringLiteral("%1 \nWidth: %2 x Height:%3 \nBytes:%4 \nDate:%5")
                                 .arg(QFileInfo(cmdInfo.strDownloadPicPath()).fileName(),
                                      QString::number(cmdInfo.picWidth()), QString::number(cmdInfo.picHeight()),
                                      QString::number(cmdInfo.picBytes()), cmdInfo.strPicDate()));
}

bool MyController::windowShouldClose(QObject*) {
    // No camera request is outstanding in these two states, so closing needs no question.
    if (mrCaptureState == capturestate::Stopped || mrCaptureState == capturestate::WaitingForTimer)
        return true;
    // Tool results keep arriving while the question is up, so the capture state may have moved on
    // by the time it is answered.
    if (showOkCancelWarningDialogWithMsg(
            QStringLiteral("Continue with application exit?"),
            QStringLiteral("Photo capture in progress.  Exiting application may leave photos undeleted on the device."),
            QStringLiteral("Confirm")))
        return true;
    // Cancel acts as the start/stop button on the state of the moment the user answered.
    onStartStopButton(nullptr);
    // Makes eventFilter ignore the close event, so the window stays open. If the answer came in
    // state 4, the press has moved it to 5: the picture is still saved and then capture stops.
    return false;
}

} // namespace zembrak
