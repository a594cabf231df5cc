#pragma once
// The app's client of the camera tool `shutter_agent`: three requests (camera list, take a picture, download a
// picture with its thumbnail), each turned into the tool's argument list and run through the client's own
// runner. The result is decoded (JSON from standard output only after exit 0 without time-out; standard error
// as text) and handed to the requester's delegate on the main thread. No queue, no decisions: the capture cycle
// and the preferences window decide what to ask and what to do with the answer. Requests may overlap; each
// started request gets exactly one result call with its own userData. Every call is made on the main thread.
//
// Ownership: the client must be owned by std::shared_ptr (its runs hold a share of it). A request holds a share
// of its delegate until the result has been delivered, so delegates are owned by std::shared_ptr too.

#include "CommandLineController.h"
#include "ToolClientSupport.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>

namespace zembrak {

// A camera, camera object or picture handle of the camera tool; 0 names nothing.
using ICAObject = uint32_t;

class DSLRCommandLineControllerDelegate {
public:
    virtual ~DSLRCommandLineControllerDelegate() = default;
    // `jsonObj`: the decoded standard output (an array for the camera list, an object for a new picture) or null;
    // `withStrErr`: standard error as text, null when it was not valid UTF-8; `retCode`: the tool's exit status
    // (255 for the tool's -1), without meaning when `timedOut`.
    virtual void onCommandCompleteWithStdOutJSonObj(const nlohmann::ordered_json& jsonObj, const QString& withStrErr,
                                                    int32_t retCode, bool timedOut, void* userData) = 0;
};

// The per-request record, the runner's user data.
using DSLRCmdInfo = ToolRequestInfo<DSLRCommandLineControllerDelegate>;

class DSLRCommandLineController
    : public ToolClient<DSLRCommandLineControllerDelegate,
                        &DSLRCommandLineControllerDelegate::onCommandCompleteWithStdOutJSonObj> {
public:
    // Finds "shutter_agent" among the app's resources and makes a runner that delivers on the Qt main thread.
    DSLRCommandLineController();
    // A given tool path (null: no tool, every request fails to start) and runner.
    DSLRCommandLineController(QString toolPath, std::shared_ptr<CommandLineController> runner);

    // Each returns true when the tool was started (exactly one result call follows), false when the start failed
    // (no result call comes). `timeOut` in seconds limits the whole run, 0 for none; it is not passed to the tool.
    bool getCameraListWithTimeOut(double timeOut, std::shared_ptr<DSLRCommandLineControllerDelegate> withDelegate,
                                  void* userData);
    bool takePhotoWithTimeOut(double timeOut, std::shared_ptr<DSLRCommandLineControllerDelegate> withDelegate,
                              void* userData, ICAObject withCamera);
    // `thumPct` is the thumbnail's linear factor (0.01 to 1.0); with `shouldDelete` the picture is deleted from
    // the camera once both files are on disk; a picture whose download failed stays on the camera.
    bool downloadPhotoWithTimeOut(double timeOut, std::shared_ptr<DSLRCommandLineControllerDelegate> withDelegate,
                                  void* userData, const QString& picPath, const QString& thumPath, double thumPct,
                                  ICAObject withPic, bool shouldDelete);
    // Deletes the picture from the camera (one whose files are on disk).
    bool deletePhotoWithTimeOut(double timeOut, std::shared_ptr<DSLRCommandLineControllerDelegate> withDelegate,
                                void* userData, ICAObject withPic);
    // The network camera's address ("host[:port]") that every request from now on gives the tool in
    // SHUTTER_AGENT_NETWORK_CAMERAS, before the addresses the app's own environment holds there (those set when
    // the app was started keep working). Empty: the variable reaches the tool as the app has it.
    void setNetworkCamera(const QString& address) { mNetworkCamera = address; }
    const QString& networkCamera() const { return mNetworkCamera; }

    // doCommandLineWithArgs, isCommandInProgress, toolPath and the runner's completion come from ToolClient.

private:
    bool runTool(const QStringList& args, double timeOut, std::shared_ptr<DSLRCommandLineControllerDelegate> delegate,
                 void* userData);

    QString mNetworkCamera;
};

} // namespace zembrak
