#pragma once
// The app's client of the camera tool `shutter_agent`: its requests (camera list, take a picture, download a
// picture with its thumbnail, delete one, read and change the camera's own settings, the pictures the tool took),
// each turned into the tool's argument list and run through the client's own runner. The result is decoded (JSON from
// standard output only after exit 0 without time-out; standard error as text) and handed to the requester's delegate
// on the main thread. No queue, no decisions: the capture cycle and the preferences window decide what to ask and
// what to do with the answer. Requests may overlap; each started request gets exactly one result call with its own
// userData. Every call is made on the main thread.
//
// Ownership: the client must be owned by std::shared_ptr (its runs hold a share of it). A request holds a share
// of its delegate until the result has been delivered, so delegates are owned by std::shared_ptr too.

#include "status/CameraStatus.h"
#include "tools/CommandLineController.h"
#include "tools/ToolClientSupport.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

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

// A new picture as the take request's result describes it. A missing value, or one of the wrong kind, reads as 0
// (the date as an empty text); a whole number is cut to the field's width; a fraction is cut to a whole number,
// and one too large for any whole number reads as 0.
struct TakenPicture {
    ICAObject objPic = 0; // "icao"
    int32_t width = 0;    // "0100"
    int32_t height = 0;   // "0101"
    QString date;         // "9003", as it came
    uint32_t bytes = 0;   // "isiz"
};
TakenPicture ReadTakenPicture(const nlohmann::ordered_json& result);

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
    // `companionPaths` name the picture's companions (its "cmpn", in order: the RAW file of RAW+JPEG), downloaded
    // with it; a companion without a name stays on the camera.
    bool downloadPhotoWithTimeOut(double timeOut, std::shared_ptr<DSLRCommandLineControllerDelegate> withDelegate,
                                  void* userData, const QString& picPath, const QString& thumPath, double thumPct,
                                  ICAObject withPic, bool shouldDelete, const QStringList& companionPaths = {});
    // Deletes the picture from the camera (one whose files are on disk).
    bool deletePhotoWithTimeOut(double timeOut, std::shared_ptr<DSLRCommandLineControllerDelegate> withDelegate,
                                void* userData, ICAObject withPic);
    // The pictures the tool took with the camera that it still has ("--taken-pictures"): the result is an array
    // of picture dictionaries, with "dpic" and "dthm" where a download of the picture began (the names it was to
    // be saved under).
    bool getTakenPicturesWithTimeOut(double timeOut, std::shared_ptr<DSLRCommandLineControllerDelegate> withDelegate,
                                     void* userData, ICAObject withCamera);
    // The camera's own settings (the answer is read with ReadCameraSettingsReply, tools/CameraSettingsReply.h).
    bool getCameraSettingsWithTimeOut(double timeOut, std::shared_ptr<DSLRCommandLineControllerDelegate> withDelegate,
                                      void* userData, ICAObject withCamera);
    // Sets each NAME=VALUE in the order given, in one camera session; the answer is read back from the camera. A
    // value the camera refuses ends the run with a non-zero status and the tool's line on standard error.
    using SettingValues = std::vector<std::pair<QString, QString>>;
    bool setCameraSettingsWithTimeOut(double timeOut, std::shared_ptr<DSLRCommandLineControllerDelegate> withDelegate,
                                      void* userData, ICAObject withCamera, const SettingValues& values);
    // The network camera's address ("host[:port]") that every request from now on gives the tool in
    // SHUTTER_AGENT_NETWORK_CAMERAS, before the addresses the app's own environment holds there (those set when
    // the app was started keep working). Empty: the variable reaches the tool as the app has it.
    void setNetworkCamera(const QString& address) { mNetworkCamera = address; }
    const QString& networkCamera() const { return mNetworkCamera; }
    // What each run of the tool gets in its environment (the network camera above), for a run started elsewhere.
    EnvironmentAdditions toolEnvironment() const;

    // What the cameras tell of their battery and cards, for whoever shows it. Once set, each camera list tells
    // `observer` about every camera in it, and a take asks the tool for its camera's status (the variable
    // SHUTTER_AGENT_CAMERA_STATUS, a few camera round trips) when no take asked within `askEverySeconds`, and
    // tells what came back; a camera that gives none is told as an empty status. The observer is called on the
    // main thread, before the requester's result; unset (the default), the requests are as they always are.
    using CameraStatusObserver = std::function<void(ICAObject camera, const CameraStatus& status)>;
    void setCameraStatusObserver(CameraStatusObserver observer, double askEverySeconds = 60);

    // doCommandLineWithArgs, isCommandInProgress, toolPath and the runner's completion come from ToolClient.

private:
    class StatusTap;
    bool runTool(const QStringList& args, double timeOut, std::shared_ptr<DSLRCommandLineControllerDelegate> delegate,
                 void* userData, const EnvironmentAdditions& more = {});
    // The requester's delegate, or one that shows the result to the status observer first.
    std::shared_ptr<DSLRCommandLineControllerDelegate>
    tapped(std::shared_ptr<DSLRCommandLineControllerDelegate> delegate,
           std::function<void(DSLRCommandLineController&, const nlohmann::ordered_json&)> look);

    QString mNetworkCamera;
    CameraStatusObserver mStatusObserver;
    std::chrono::duration<double> mStatusAskEvery{60};
    std::optional<std::chrono::steady_clock::time_point> mStatusAskedAt;
};

} // namespace zembrak
