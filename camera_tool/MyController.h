#pragma once
// The controller of shutter_agent: holds the parsed command, runs it on the run loop and keeps the exit code.
// It is the delegate that receives the new picture of a take. Only take-picture waits in the run loop; the
// other commands run to their end inside doCommandLine and stop the loop there.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "MyCameraInterface.h"
#include "ParseCommandLine.h"

namespace zembrak {
class RunLoop;
}

namespace shutter_agent {

class CameraService;

class MyController : public MyCameraDelegate, public std::enable_shared_from_this<MyController> {
public:
    // Parses the command line. Null when parsing failed (its message is written, and the usage text too when
    // "--help" came before the failure). Neither the service nor the loop is used before doCommandLine.
    static std::shared_ptr<MyController> initWithArgc(int argc, const char* const* argv, CameraService& service,
                                                      zembrak::RunLoop& loop);

    MyController(CameraService& service, zembrak::RunLoop& loop) : mService(service), mLoop(loop) {}

    // Runs the parsed command; scheduled on the loop by main.
    void doCommandLine();
    void writeCameraList();
    void takePicture();
    void downloadImage();
    void deleteImage();
    void writeTakenPictures();
    // --get-settings and --set-settings (CameraSettings.h).
    void cameraSettings();
    void onTimeOut();
    void onNewPicture(std::shared_ptr<MyCameraPictureInterface> picture) override;

    // 0 only after the command succeeded, else -1.
    std::int32_t retCode() const { return mRetCode; }
    const _Command& cmd() const { return mCmd; }

private:
    void endEventLoop();
    // The picture's companions (the RAW file of RAW+JPEG) to the --companion-file-name names, in turn: those on
    // disk into `done`, the others (said on stderr) into `failed`. A companion without a name is left alone.
    void downloadCompanions(const _DownloadImageCommand& download, std::vector<ICAObject>& done,
                            std::vector<ICAObject>& failed);
    // Deletes them from the camera; false once one could not be (said on stderr).
    bool deleteCompanions(const std::vector<ICAObject>& companions);
    // Gives up the camera of a take: unregisters it from events and lets go of it.
    void releaseCamera();

    CameraService& mService;
    zembrak::RunLoop& mLoop;
    _Command mCmd{};
    std::int32_t mRetCode = -1;
    bool mbFinished = false;                    // the loop has been told to end; later events change nothing
    std::shared_ptr<MyCameraInterface> mCamera; // the camera of a take while it is registered for events
    std::optional<std::chrono::steady_clock::time_point> mDeadline; // the end of the time-out, when one is set
};

} // namespace shutter_agent
