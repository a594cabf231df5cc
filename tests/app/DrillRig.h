#pragma once
// For the drills of a long unattended run: the real engine with the real camera tool on the simulated camera
// (and the real upload tool where uploads matter), an isolated settings store and tool state, no display. The
// rig counts the pictures the camera took (each take that came back with a picture and was named) and tells
// where every picture is: on disk, still on the camera, or (for the upload drills) in the bucket.

#include "EngineHarness.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdlib>
#include <string>
#include <vector>

namespace windowtest {

inline const QString kSimulatedCamera = QStringLiteral("Zembrak Simulated Camera");

class DrillRig {
public:
    EngineHarness h;
    std::string cam = h.dir / "cam";
    std::string uploadDir = h.saveDir + "/zembrak_upload";
    int takes = 0;

    explicit DrillRig(const std::string& cameraConfig) {
        mkdir(cam.c_str(), 0700);
        setCameraConfig(cameraConfig);
        // The tools are children of this process and inherit these.
        setenv("SHUTTER_AGENT_SIMULATOR", cam.c_str(), 1);
        setenv("XDG_STATE_HOME", (h.dir / "state").c_str(), 1);
        h.makeCameraClient = [] { return CameraClientFor(QStringLiteral(SHUTTER_AGENT_PATH)); };
        h.makeUploadClient = [] { return UploadClientFor(QStringLiteral(BUCKET_COURIER_PATH)); };
        h.preset(zembrak::prefkeys::kCameraName, kSimulatedCamera);
        h.preset(zembrak::prefkeys::kCameraShownName, kSimulatedCamera);
        h.preset(zembrak::prefkeys::kCameraObjHandle, cameraHandle());
        h.preset(zembrak::prefkeys::kPictInterval, 0);
        h.preset(zembrak::prefkeys::kThumPct, 10);
    }
    ~DrillRig() { stopAndSettle(); }

    void setCameraConfig(const std::string& config) {
        testsupport::WriteFile(cam + "/config", "width = 120\nheight = 80\n" + config + "\n");
    }

    // The camera's handle, as the camera list gives it.
    qint64 cameraHandle() const {
        const testsupport::RunResult run = testsupport::RunProgram(SHUTTER_AGENT_PATH, {"--camera-list"}, {});
        for (const QJsonValue& camera : QJsonDocument::fromJson(QByteArray::fromStdString(run.out)).array())
            if (camera[QStringLiteral("ifil")].toString() == kSimulatedCamera)
                return camera[QStringLiteral("icao")].toInteger();
        return 0;
    }

    // Makes the engine (again: a restart of the app), counting the takes.
    void startEngine() {
        h.controller.reset();
        h.engine.reset();
        h.start();
        QObject::connect(&h.engine->cycle(), &zembrak::CaptureCycle::captureStateChanged, &h.engine->cycle(),
                         [this](int32_t state) {
                             if ((mLastState == 2 || mLastState == 3) && (state == 4 || state == 5))
                                 ++takes;
                             mLastState = state;
                         });
    }
    zembrak::CaptureEngine& engine() { return *h.engine; }
    void pressStartStop() { h.engine->cycle().onStartStopButton(); }

    // STOP, then wait until nothing of the app is on its way: no camera request, no left-over fetch, no upload.
    bool stopAndSettle(double seconds = 60) {
        if (!h.engine)
            return true;
        return WaitFor(
            [&] {
                const int32_t state = h.engine->cycle().captureState();
                if (state == 1 || state == 2 || state == 4)
                    pressStartStop();
                return state == 0 && h.engine->cycle().pendingCameraRequests().empty() &&
                       !h.engine->leftovers().isFetching() && !h.engine->queue().isUploadInProgress();
            },
            seconds);
    }

    // Waits until the log holds `count` entries that contain `part`.
    bool waitForLog(const QString& part, int count = 1, double seconds = 60) {
        return WaitFor([&] { return countInLog(part) >= count; }, seconds);
    }
    int countInLog(const QString& part) const {
        int n = 0;
        for (const QString& entry : h.logEntries())
            n += entry.contains(part);
        return n;
    }

    int picturesOnCamera() const {
        int n = 0;
        for (const std::string& name : testsupport::FolderEntries(cam + "/DCIM/100ZMBRK"))
            n += name.size() > 4 && name.compare(name.size() - 4, 4, ".JPG") == 0;
        return n;
    }
    // The pictures in `folder` ("pic_…"), each checked to be a whole JPEG with its thumbnail of the same counter.
    std::vector<std::string> picturesIn(const std::string& folder) const {
        std::vector<std::string> out;
        for (const std::string& name : testsupport::FolderEntries(folder)) {
            if (name.rfind("pic_", 0) != 0)
                continue;
            out.push_back(name);
            const std::string data = testsupport::ReadFile(folder + "/" + name);
            const bool whole = data.size() > 4 && uint8_t(data[0]) == 0xFF && uint8_t(data[1]) == 0xD8 &&
                               uint8_t(data[data.size() - 2]) == 0xFF && uint8_t(data.back()) == 0xD9;
            if (!whole || !testsupport::FileExists(folder + "/thum_" + name.substr(4)))
                out.back() += " (broken or without its thumbnail)";
        }
        return out;
    }
    int picturesOnDisk() const {
        return int(picturesIn(h.saveDir).size() +
                   (testsupport::FileExists(uploadDir) ? picturesIn(uploadDir).size() : 0));
    }

private:
    int32_t mLastState = 0;
};

} // namespace windowtest
