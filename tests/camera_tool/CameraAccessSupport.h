#pragma once
// A camera service on real libgphoto2 with simulated cameras in a temporary folder, for the access layer tests.
// HOME, TMPDIR and the state folder all point into the test's own folder.

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "camera_tool/CameraService.h"
#include "camera_tool/HandleRegistry.h"
#include "camera_tool/MyCameraInterface.h"
#include "common/RunLoop.h"

namespace camtest {

using namespace shutter_agent;
using namespace zembrak;

class CameraAccessTest : public ::testing::Test {
protected:
    void SetUp() override {
        MakeFolders(mRoot / "home");
        MakeFolders(mRoot / "tmp");
        for (const char* name : {"HOME", "TMPDIR", "XDG_STATE_HOME"})
            if (const char* value = std::getenv(name))
                mSavedEnvironment[name] = value;
        setenv("HOME", (mRoot / "home").c_str(), 1);
        setenv("TMPDIR", (mRoot / "tmp").c_str(), 1);
        unsetenv("XDG_STATE_HOME");
    }
    // The next test of the same process makes its folders where this one found them.
    void TearDown() override {
        for (const char* name : {"HOME", "TMPDIR", "XDG_STATE_HOME"}) {
            auto saved = mSavedEnvironment.find(name);
            if (saved == mSavedEnvironment.end())
                unsetenv(name);
            else
                setenv(name, saved->second.c_str(), 1);
        }
    }

    std::string cameraFolder(int n) const { return mRoot / ("cam" + std::to_string(n)); }

    // Writes the simulator's config file of camera `n`.
    void configure(int n, const std::string& config) {
        MakeFolders(cameraFolder(n));
        testsupport::WriteFile(cameraFolder(n) + "/config", config);
    }

    CameraServiceOptions options(int cameras) const {
        CameraServiceOptions o;
        for (int i = 1; i <= cameras; ++i) {
            MakeFolders(cameraFolder(i));
            o.backend.simulatorFolders.push_back(cameraFolder(i));
        }
        o.backend.simulatorDriverFolder = ZEMBRAK_SIMCAM_BUILD_DIR;
        o.stateFolder = mRoot / "state";
        o.lockWaitSeconds = 5;
        return o;
    }

    // A fresh service, as a new process of the tool would have.
    std::unique_ptr<CameraService> service(int cameras = 1) { return CameraService::Create(mLoop, options(cameras)); }
    std::unique_ptr<CameraService> service(const CameraServiceOptions& o) { return CameraService::Create(mLoop, o); }

    // The camera handles of the device list, in order.
    static std::vector<ICAObject> cameras(CameraService& s) {
        std::vector<ICAObject> out;
        ICAObject list = 0;
        if (!MyICA_GetDeviceList(s, list))
            return out;
        auto dict = MyICA_GetObjectProperties(s, list);
        if (!dict)
            return out;
        for (const auto& device : (*dict)[kICADevicesKey])
            out.push_back(MyICA_GetObjectHandle(device));
        return out;
    }

    static std::vector<ICADictionary> pictures(CameraService& s, ICAObject camera) {
        auto dict = MyICA_GetObjectProperties(s, camera);
        std::vector<ICADictionary> out;
        if (dict)
            for (const auto& p : (*dict)[kICADataKey])
                out.push_back(p);
        return out;
    }

    struct TakeResult {
        bool accepted = false;
        bool announced = false;
        std::shared_ptr<MyCameraPictureInterface> picture;
    };

    // Takes a picture the way the take command does: register, take, wait on the run loop for the new picture
    // or for `timeoutSeconds`, unregister.
    TakeResult take(CameraService& s, ICAObject camera, double timeoutSeconds = 10) {
        struct Delegate : MyCameraDelegate {
            zembrak::RunLoop* loop;
            TakeResult* result;
            void onNewPicture(std::shared_ptr<MyCameraPictureInterface> picture) override {
                result->announced = true;
                result->picture = std::move(picture);
                loop->stop();
            }
        };
        TakeResult result;
        auto delegate = std::make_shared<Delegate>();
        delegate->loop = &mLoop;
        delegate->result = &result;
        auto cam = MyCameraInterface::initWithObjHandle(s, camera);
        if (!cam)
            return result;
        cam->setDelegate(delegate);
        if (!cam->registerNewObjectCallbackWithUnregister(false))
            return result;
        result.accepted = cam->takePicture();
        if (result.accepted) {
            const auto timer = mLoop.addTimer(timeoutSeconds, [this] { mLoop.stop(); });
            mLoop.run();
            mLoop.cancelTimer(timer);
        }
        cam->registerNewObjectCallbackWithUnregister(true);
        return result;
    }

    testsupport::TempDir mRoot{"camaccess"};
    zembrak::RunLoop mLoop;
    std::map<std::string, std::string> mSavedEnvironment;
};

} // namespace camtest
