#pragma once
// The real tools rig: an EngineRig or a WindowRig (`Rig`) whose engine runs the built tools as children of the
// test, shutter_agent on a simulated camera of the rig's own (RigOptions::simulatedCamera) and bucket_courier.
// The camera is the one the settings name; chooseCamera() stores its handle before start() as the preferences
// window stores a choice, findCamera() after start() lets a rescan find it. The rig counts the pictures the camera
// took and tells where every picture is: on disk, or still on the camera. At its end it stops capture and waits
// until nothing of the app is on its way.
//
// The test's target depends on the two tools, so that they are built before it runs.

#include "support/EngineRig.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace apptest {

inline const QString kSimulatedCamera = QStringLiteral("Zembrak Simulated Camera");

// Environment variables set or removed while it lives (children started meanwhile inherit them), then put back.
class EnvironmentScope {
public:
    EnvironmentScope() = default;
    EnvironmentScope(const EnvironmentScope&) = delete;
    EnvironmentScope& operator=(const EnvironmentScope&) = delete;
    ~EnvironmentScope();
    void set(const char* name, const std::string& value);
    void unset(const char* name);

private:
    void save(const char* name);
    std::vector<std::pair<std::string, std::optional<std::string>>> mSaved;
};

// The built camera tool and upload tool.
QString BuiltCameraTool();
QString BuiltUploadTool();

// The pictures in `folder` ("pic_…"), each checked to be a whole JPEG with its thumbnail of the same counter.
std::vector<std::string> PicturesIn(const std::string& folder);

template <typename Rig> class RealToolsRig : public Rig {
public:
    // The simulated camera is chosen by name unless the options choose another.
    explicit RealToolsRig(RigOptions options = {}) : Rig(WithSimulatedCamera(options)) {
        mEnvironment.set("XDG_STATE_HOME", this->dir / "state");
        mEnvironment.unset("SHUTTER_AGENT_NETWORK_CAMERAS");
        if (options.simulatedCamera) {
            mkdir(cameraFolder.c_str(), 0700);
            setCameraConfig(*options.simulatedCamera);
            mEnvironment.set("SHUTTER_AGENT_SIMULATOR", cameraFolder);
        } else {
            mEnvironment.unset("SHUTTER_AGENT_SIMULATOR");
        }
        this->makeCameraClient = [] { return CameraClientFor(BuiltCameraTool()); };
        this->makeUploadClient = [] { return UploadClientFor(BuiltUploadTool()); };
    }
    ~RealToolsRig() override {
        if (this->started() && !this->stopAndSettle())
            qWarning("the app was still busy 60 s after STOP");
    }

    // Counts the takes from here on, across restarts.
    void start() override {
        Rig::start();
        QObject::connect(&this->engine().cycle(), &zembrak::CaptureCycle::captureStateChanged, &this->engine().cycle(),
                         [this](int32_t state) {
                             if ((mLastState == 2 || mLastState == 3) && (state == 4 || state == 5))
                                 ++takes;
                             mLastState = state;
                         });
        mLastState = this->state();
    }

    // The simulated camera's configuration from now on.
    void setCameraConfig(const std::string& config) { testsupport::WriteFile(cameraFolder + "/config", config); }
    // The simulated camera's handle, as the camera list gives it.
    qint64 cameraHandle() const {
        const testsupport::RunResult run =
            testsupport::RunProgram(BuiltCameraTool().toStdString(), {"--camera-list"}, {});
        for (const QJsonValue& camera : QJsonDocument::fromJson(QByteArray::fromStdString(run.out)).array())
            if (camera[QStringLiteral("ifil")].toString() == kSimulatedCamera)
                return camera[QStringLiteral("icao")].toInteger();
        return 0;
    }
    // Before start(): the simulated camera's handle stored, as the preferences window stores a choice.
    void chooseCamera() { this->preset(zembrak::prefkeys::kCameraObjHandle, cameraHandle()); }
    // After start(): a rescan, as the preferences window's, and the wait until it has found the camera.
    bool findCamera(double seconds = 30) {
        this->engine().prefs().onReScanCameras(nullptr);
        return WaitFor([this] { return this->engine().prefs().cameraObjHandle() != 0; }, seconds);
    }

    // Before start(): uploads to the local S3 gateway (`gateway`: its env file's values) under "/<remoteFolder>",
    // the objects public, the files deleted here after their upload or not, the gateway's secret key stored. False
    // when the key could not be stored.
    bool presetGatewayUpload(const std::map<std::string, std::string>& gateway, const std::string& remoteFolder,
                             bool deleteAfter) {
        const auto value = [&](const char* name) { return QString::fromStdString(gateway.at(name)); };
        this->preset(zembrak::prefkeys::kAmazonS3Bucket, value("S3GW_BUCKET_APP"));
        this->preset(zembrak::prefkeys::kAmazonS3RemotePath, QString::fromStdString("/" + remoteFolder));
        this->preset(zembrak::prefkeys::kAmazonS3SharedKey, value("S3GW_ACCESS_KEY"));
        this->preset(zembrak::prefkeys::kAmazonS3Access, QStringLiteral("public"));
        this->preset(zembrak::prefkeys::kAmazonS3DeleteAfter, deleteAfter ? 1 : 0);
        QString reason;
        return this->credentials.store(value("S3GW_SECRET_KEY"), reason) == zembrak::CredentialStatus::Ok;
    }

    int picturesOnCamera() const {
        int n = 0;
        for (const std::string& name : testsupport::FolderEntries(cameraFolder + "/DCIM/100ZMBRK"))
            n += name.size() > 4 && name.compare(name.size() - 4, 4, ".JPG") == 0;
        return n;
    }
    // Those of the save folder and of its upload folder.
    int picturesOnDisk() const {
        return int(PicturesIn(this->savePath()).size() +
                   (testsupport::FileExists(uploadDir) ? PicturesIn(uploadDir).size() : 0));
    }

    const std::string cameraFolder = this->dir / "cam";
    const std::string uploadDir = this->savePath("zembrak_upload");
    // Takes that came back with a picture and were named.
    int takes = 0;

private:
    static RigOptions WithSimulatedCamera(RigOptions options) {
        if (!options.camera)
            options.camera = ChosenCamera{kSimulatedCamera, std::nullopt};
        options.tools = Tools::Given;
        return options;
    }

    EnvironmentScope mEnvironment;
    int32_t mLastState = 0;
};

// The configuration of the drills' small simulated camera, `config` (its faults, its clock) added.
inline std::string DrillCamera(const std::string& config) {
    return "width = 120\nheight = 80\n" + config + "\n";
}

// The drills of a long unattended run: the drills' camera, a picture as fast as the camera gives them,
// thumbnails of a tenth.
inline RigOptions DrillOptions(const std::string& config) {
    return {.interval = 0.0, .thumPct = 10.0, .simulatedCamera = DrillCamera(config)};
}

} // namespace apptest
