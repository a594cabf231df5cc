#include "DSLRCommandLineController.h"

#include "ToolClientSupport.h"

#include <QtGlobal>

namespace zembrak {

namespace {
constexpr const char* kNetworkCamerasVariable = "SHUTTER_AGENT_NETWORK_CAMERAS";
} // namespace

DSLRCommandLineController::DSLRCommandLineController()
    : DSLRCommandLineController(FindToolPath(QStringLiteral("shutter_agent")),
                                std::make_shared<CommandLineController>()) {}

DSLRCommandLineController::DSLRCommandLineController(QString toolPath, std::shared_ptr<CommandLineController> runner)
    : ToolClient(std::move(toolPath), std::move(runner)) {}

bool DSLRCommandLineController::runTool(const QStringList& args, double timeOut,
                                        std::shared_ptr<DSLRCommandLineControllerDelegate> delegate, void* userData) {
    // The chosen camera comes first, then any the app itself was started with; the tool drops an address given
    // twice.
    EnvironmentAdditions env;
    if (!mNetworkCamera.isEmpty()) {
        const QString inherited = qEnvironmentVariable(kNetworkCamerasVariable);
        env.emplace_back(QString::fromLatin1(kNetworkCamerasVariable),
                         inherited.trimmed().isEmpty() ? mNetworkCamera : mNetworkCamera + u',' + inherited);
    }
    return doCommandLineWithArgs(args, timeOut, std::move(delegate), userData, env);
}

bool DSLRCommandLineController::getCameraListWithTimeOut(
    double timeOut, std::shared_ptr<DSLRCommandLineControllerDelegate> withDelegate, void* userData) {
    return runTool({QStringLiteral("--camera-list")}, timeOut, std::move(withDelegate), userData);
}

bool DSLRCommandLineController::takePhotoWithTimeOut(double timeOut,
                                                     std::shared_ptr<DSLRCommandLineControllerDelegate> withDelegate,
                                                     void* userData, ICAObject withCamera) {
    return runTool({QStringLiteral("--take-picture"), QString::number(withCamera)}, timeOut, std::move(withDelegate),
                   userData);
}

bool DSLRCommandLineController::downloadPhotoWithTimeOut(
    double timeOut, std::shared_ptr<DSLRCommandLineControllerDelegate> withDelegate, void* userData,
    const QString& picPath, const QString& thumPath, double thumPct, ICAObject withPic, bool shouldDelete) {
    // Six decimals as "%lf" writes them (0.1 gives 0.100000), but always with a point: the app runs in the
    // user's locale, the tool reads the C form.
    const QString pct = QString::number(thumPct, 'f', 6);
    QStringList args{QStringLiteral("--download-image"), QString::number(withPic),
                     QStringLiteral("--file-name"),      picPath,
                     QStringLiteral("--thum-file-name"), thumPath,
                     QStringLiteral("--thum-percent"),   pct};
    // Never a forced delete: a picture whose download failed stays on the camera, to be fetched again.
    if (shouldDelete)
        args << QStringLiteral("--delete-image");
    return runTool(args, timeOut, std::move(withDelegate), userData);
}

bool DSLRCommandLineController::deletePhotoWithTimeOut(double timeOut,
                                                       std::shared_ptr<DSLRCommandLineControllerDelegate> withDelegate,
                                                       void* userData, ICAObject withPic) {
    return runTool({QStringLiteral("--delete-image"), QString::number(withPic)}, timeOut, std::move(withDelegate),
                   userData);
}

} // namespace zembrak
