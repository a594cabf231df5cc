/*
 * Runs an external camera tool once per request: to list cameras, take a picture or download one.
 * Each public method only translates its parameters into arguments; doCommandLineWithArgs starts
 * the run, with the delegate and user data packed in a heap record. When the run ends,
 * onCommandCompleteWithStdOut unpacks the record and calls the delegate with decoded output.
 * Requests share no state beyond the tool path and the runner, and an instance must be held by a
 * shared_ptr before the first request, since shared_from_this() is used.
 */
#include "DSLRCommandLineController.h"

#include "ToolClientSupport.h"

namespace zembrak {

DSLRCommandLineController::DSLRCommandLineController()
    : DSLRCommandLineController(FindToolPath(QStringLiteral("shutter_agent")),
                                std::make_shared<CommandLineController>()) {}

DSLRCommandLineController::DSLRCommandLineController(QString toolPath, std::shared_ptr<CommandLineController> runner)
    : mStrCmdLineAppPath(std::move(toolPath)), mCmdController(std::move(runner)) {}

bool DSLRCommandLineController::getCameraListWithTimeOut(
    double timeOut, std::shared_ptr<DSLRCommandLineControllerDelegate> withDelegate, void* userData) {
    return doCommandLineWithArgs({QStringLiteral("--camera-list")}, timeOut, std::move(withDelegate), userData);
}

bool DSLRCommandLineController::takePhotoWithTimeOut(double timeOut,
                                                     std::shared_ptr<DSLRCommandLineControllerDelegate> withDelegate,
                                                     void* userData, ICAObject withCamera) {
    return doCommandLineWithArgs({QStringLiteral("--take-picture"), QString::number(withCamera)}, timeOut,
                                 std::move(withDelegate), userData);
}

bool DSLRCommandLineController::downloadPhotoWithTimeOut(
    double timeOut, std::shared_ptr<DSLRCommandLineControllerDelegate> withDelegate, void* userData,
    const QString& picPath, const QString& thumPath, double thumPct, ICAObject withPic, bool shouldDelete) {
    // Six decimals as "%lf" writes them (0.1 gives 0.100000), but always with a point: the app runs in the
    // user's locale, the tool reads the C form.
    const QString pct = QString::number(thumPct, 'f', 6);
    // The value after the percent option is whatever the caller passes, unscaled: the capture
    // cycle hands in a fraction, so a setting of 25 arrives as 0.25 and goes out as 0.250000.
    QStringList args{QStringLiteral("--download-image"), QString::number(withPic),
                     QStringLiteral("--file-name"),      picPath,
                     QStringLiteral("--thum-file-name"), thumPath,
                     QStringLiteral("--thum-percent"),   pct};
    if (shouldDelete)
        args << QStringLiteral("--delete-image") << QStringLiteral("--force-delete");
    return doCommandLineWithArgs(args, timeOut, std::move(withDelegate), userData);
}

bool DSLRCommandLineController::doCommandLineWithArgs(const QStringList& args, double withTimeOut,
                                                      std::shared_ptr<DSLRCommandLineControllerDelegate> withDelegate,
                                                      void* userData) {
    auto record = std::make_unique<DSLRCmdInfo>();
    record->setDelegate(std::move(withDelegate));
    record->setUser(userData);
    // Ownership changes hands only after a successful start; on false the unique_ptr frees the
    // record.
    if (!mCmdController->doCommandLine(mStrCmdLineAppPath, args, withTimeOut, shared_from_this(), record.get()))
        return false;
    record.release(); // now the pending completion's; reclaimed in onCommandCompleteWithStdOut
    return true;
}

void DSLRCommandLineController::onCommandCompleteWithStdOut(const QByteArray& stdOut, const QByteArray& stdErr,
                                                            int32_t retCode, bool timedOut, void* userData) {
    // Owning the record from the first line frees it however this method ends, and keeps
    // record->user() readable until the delegate call has returned.
    std::unique_ptr<DSLRCmdInfo> record(static_cast<DSLRCmdInfo*>(userData));
    const std::shared_ptr<DSLRCommandLineControllerDelegate> delegate = record->delegate();
    // A failed or late run yields a JSON null, so the delegate must check retCode and timedOut
    // before reading the object.
    const nlohmann::ordered_json jsonObj = (retCode == 0 && !timedOut) ? DecodeToolJSon(stdOut) : nullptr;
    const QString text = DecodeToolText(stdErr);
    if (delegate)
        delegate->onCommandCompleteWithStdOutJSonObj(jsonObj, text, retCode, timedOut, record->user());
}

} // namespace zembrak
