#include "MyController.h"

#include "CameraService.h"
#include "CameraSettings.h"
#include "CrashPoint.h"
#include "LiveView.h"
#include "WriteJSon.h"
#include "common/MyUtils.h"
#include "common/RunLoop.h"

#include <cassert>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace shutter_agent {

namespace {

// A time-out this long never comes due in practice; it is not armed, which also keeps the timer arithmetic
// in range for "inf" and huge values.
constexpr double kLongestTimeOut = 1e9;

// Splits a destination into the reference of its folder, which must exist, and its last component.
bool ResolveDestination(const char* fileName, std::string& outAbsolute, zembrak::FSRef& outFolder,
                        std::string& outName) {
    std::string absolute;
    if (fileName == nullptr || !zembrak::GetAbsoultePath(absolute, fileName))
        return false;
    const auto slash = absolute.rfind('/');
    if (slash == std::string::npos || slash + 1 == absolute.size())
        return false;
    const std::string folder = slash == 0 ? std::string("/") : absolute.substr(0, slash);
    zembrak::FSRef folderRef;
    if (!zembrak::MakeFSRefFromNSString(folderRef, folder))
        return false;
    outAbsolute = absolute;
    outFolder = folderRef;
    outName = absolute.substr(slash + 1);
    return true;
}

// Writes a document, or says why it could not be written.
bool WriteDocument(const Dictionary& doc, bool humanReadable) {
    if (WriteJSon(doc, humanReadable))
        return true;
    fprintf(stderr, "Error writing JSON output\n");
    return false;
}

} // namespace

std::shared_ptr<MyController> MyController::initWithArgc(int argc, const char* const* argv, CameraService& service,
                                                         zembrak::RunLoop& loop) {
    auto controller = std::make_shared<MyController>(service, loop);
    controller->mRetCode = -1;
    controller->mCmd = _Command{};
    if (!ParseCommandLine(controller->mCmd, argc, argv)) {
        if (controller->mCmd.bPrintHelp)
            OutputUsage();
        return nullptr;
    }
    return controller;
}

void MyController::doCommandLine() {
    if (mCmd.bPrintHelp)
        OutputUsage();
    const double timeOut = mCmd.timeIntTimeOut;
    if (timeOut != 0 && std::isfinite(timeOut) && timeOut < kLongestTimeOut) {
        mLoop.addTimer(timeOut, [this] { onTimeOut(); });
        // The time-out bounds the whole command, the wait for another process's camera lock included.
        mDeadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                           std::chrono::duration<double>(timeOut));
        mService.setDeadline(*mDeadline);
    }

    if (HasDownloadCommand(mCmd)) {
        // A destination that exists now is the caller's to replace; a file that appears under a destination
        // name while the picture is on its way is never replaced.
        const _DownloadImageCommand& download = GetDownloadImageCmd(mCmd);
        std::vector<std::string> destinations;
        for (const char* name : {download.pszImageFileName, download.pszThumFileName}) {
            std::string absolute;
            if (name && zembrak::GetAbsoultePath(absolute, name))
                destinations.push_back(absolute);
        }
        mService.replaceOnly(destinations);
    }

    switch (mCmd.ct) {
    case kCmdCameraList:
        writeCameraList();
        break;
    case kCmdDownloadImage:
        downloadImage();
        break;
    case kCmdDeleteImage:
        deleteImage();
        break;
    case kCmdTakePicture:
        takePicture();
        break;
    case kCmdTakenPictures:
        writeTakenPictures();
        break;
    case kCmdGetSettings:
    case kCmdSetSettings:
        cameraSettings();
        break;
    case kCmdLiveView:
        mRetCode = RunLiveView(mService, mCmd.u.liveViewCmd.objCamera, mCmd.u.liveViewCmd.timeOutSeconds);
        endEventLoop();
        break;
    default:
        assert(!"command type outside its table");
        abort();
    }
}

void MyController::writeCameraList() {
    ICAObject deviceList = 0;
    std::optional<ICADictionary> listDict;
    if (MyICA_GetDeviceList(mService, deviceList))
        listDict = MyICA_GetObjectProperties(mService, deviceList);
    if (!listDict || !listDict->is_object() || !listDict->contains(kICADevicesKey) ||
        !(*listDict)[kICADevicesKey].is_array()) {
        fprintf(stderr, "Error reading camera device list\n");
        endEventLoop();
        return;
    }

    Dictionary cameras = Dictionary::array();
    for (const ICADictionary& device : (*listDict)[kICADevicesKey]) {
        const ICAObject object = MyICA_GetObjectHandle(device);
        if (object == 0 || !MyICA_IsDeviceCamera(mService, object))
            continue;
        // A camera whose dictionary cannot be read is left out of the list.
        if (std::optional<ICADictionary> camera = MyICA_GetObjectProperties(mService, object))
            cameras.push_back(std::move(*camera));
    }
    if (WriteDocument(cameras, mCmd.bHumanReadable))
        mRetCode = 0;
    endEventLoop();
}

void MyController::takePicture() {
    const ICAObject objCamera = mCmd.u.takePicCmd.objCamera;
    std::shared_ptr<MyCameraInterface> camera = MyCameraInterface::initWithObjHandle(mService, objCamera);
    bool ok = false;
    if (camera) {
        camera->setDelegate(shared_from_this());
        if (camera->registerNewObjectCallbackWithUnregister(false)) {
            mCamera = camera;
            if (mDeadline && std::chrono::steady_clock::now() >= *mDeadline) {
                // Past the deadline no capture request goes out: the time-out ends the command.
                onTimeOut();
                return;
            }
            ok = camera->takePicture();
        } else {
            camera->setDelegate(nullptr);
        }
    }
    if (!ok && mDeadline && std::chrono::steady_clock::now() >= *mDeadline) {
        // The wait for another process's hold on the camera, or a camera that answered "busy" to the capture
        // request until the end, used up the time-out.
        onTimeOut();
        return;
    }
    if (!ok) {
        fprintf(stderr, "Error initiating take picture with camera %u\n", objCamera);
        releaseCamera();
        endEventLoop();
        return;
    }
    // Back to the loop: the camera's events, and the time-out, come from there.
}

void MyController::onNewPicture(std::shared_ptr<MyCameraPictureInterface> picture) {
    if (mbFinished)
        return; // the time-out came first; the picture stays on the camera
    if (!picture || picture->objPicture() == 0) {
        // The camera's handle, also when no picture object came with the event.
        const ICAObject objCamera =
            picture && picture->mci() ? picture->mci()->objCamera() : mCmd.u.takePicCmd.objCamera;
        fprintf(stderr, "Error receiving pictuore on camera %u\n", objCamera);
        endEventLoop();
        releaseCamera();
        return;
    }

    const ICAObject objCamera = picture->mci() ? picture->mci()->objCamera() : mCmd.u.takePicCmd.objCamera;
    if (mCmd.u.takePicCmd.bDownloadImage) {
        mCmd.u.takePicCmd.downImgCmd.objImage = picture->objPicture();
        downloadImage();
    } else {
        if (std::optional<ICADictionary> dict = MyICA_GetObjectProperties(mService, picture->objPicture())) {
            if (WriteDocument(*dict, mCmd.bHumanReadable))
                mRetCode = 0;
        } else {
            fprintf(stderr, "Error getting picture information for picture %u on camera %u\n", picture->objPicture(),
                    objCamera);
        }
    }
    if (picture->mci() && picture->mci() != mCamera)
        picture->mci()->registerNewObjectCallbackWithUnregister(true);
    releaseCamera();
    endEventLoop();
}

void MyController::downloadImage() {
    _DownloadImageCommand& download = GetDownloadImageCmd(mCmd);
    std::shared_ptr<MyCameraPictureInterface> picture =
        MyCameraPictureInterface::initWithPictObj(mService, download.objImage, nullptr);

    std::string picPath, thumPath, picName, thumName;
    zembrak::FSRef picFolder, thumFolder;
    bool ok = picture && ResolveDestination(download.pszImageFileName, picPath, picFolder, picName) &&
              ResolveDestination(download.pszThumFileName, thumPath, thumFolder, thumName);
    // Noted before either file is written: a download that ends part-way is judged by what stands under the names.
    const bool noted = ok;
    if (noted)
        mService.noteDownload(download.objImage, picPath, thumPath, false);
    if (ok && download.bHasThumPct) {
        ok = picture->downloadPicToDir(picFolder, picName, kICAFileTypeJPEG, thumFolder, thumName, download.dThumPct);
    } else if (ok) {
        ok = picture->downloadPicToDir(picFolder, picName, kICAFileTypeJPEG);
        if (ok && !picture->downloadThumToDir(thumFolder, thumName, kICAFileTypeJPEG)) {
            // Without its thumbnail the picture does not count as downloaded.
            unlink(picPath.c_str());
            ok = false;
        }
    }
    // A download that failed left nothing under the names (a later picture may take them).
    if (noted)
        mService.noteDownload(download.objImage, ok ? picPath : std::string(), ok ? thumPath : std::string(), ok);
    if (!ok)
        fprintf(stderr, "Error downloading image %u\n", download.objImage);
    // The other files of its press, each only once the picture is on disk; nothing is deleted before all are.
    std::vector<ICAObject> companionsDone, companionsFailed;
    if (ok)
        downloadCompanions(download, companionsDone, companionsFailed);

    if (download.bDeleteAfter) {
        if (ok || download.bForceDelete) {
            CrashPoint("before-delete");
            if (!picture || !picture->deletePictureAndThumb()) {
                fprintf(stderr, "Error deleting image %u\n", download.objImage);
                endEventLoop();
                return;
            }
            if (!deleteCompanions(companionsDone) || (download.bForceDelete && !deleteCompanions(companionsFailed))) {
                endEventLoop();
                return;
            }
            CrashPoint("after-delete");
        } else {
            endEventLoop(); // the picture stays on the camera
            return;
        }
    }
    if (ok && companionsFailed.empty())
        mRetCode = 0;
    endEventLoop();
}

void MyController::downloadCompanions(const _DownloadImageCommand& download, std::vector<ICAObject>& done,
                                      std::vector<ICAObject>& failed) {
    const std::vector<ICAObject> companions = mService.companions(download.objImage);
    for (size_t i = 0; i < companions.size() && i < size_t(download.companionCount); ++i) {
        const ICAObject companion = companions[i];
        std::string path, name;
        zembrak::FSRef folder;
        bool ok = ResolveDestination(download.companionFileNames[i], path, folder, name);
        if (ok)
            mService.noteDownload(companion, path, std::string(), false);
        ok = ok && MyICA_DownloadImageToFile(mService, folder, name, kICAFileTypeJPEG, companion);
        mService.noteDownload(companion, ok ? path : std::string(), std::string(), ok);
        if (ok) {
            done.push_back(companion);
        } else {
            fprintf(stderr, "Error saving companion image %u of image %u: it stays on the camera\n", companion,
                    download.objImage);
            failed.push_back(companion);
        }
    }
}

bool MyController::deleteCompanions(const std::vector<ICAObject>& companions) {
    for (const ICAObject companion : companions)
        if (!MyICA_DeleteImage(mService, companion)) {
            fprintf(stderr, "Error deleting image %u\n", companion);
            return false;
        }
    return true;
}

void MyController::deleteImage() {
    const ICAObject objImage = mCmd.u.delImgCmd.objImage;
    std::shared_ptr<MyCameraPictureInterface> picture =
        MyCameraPictureInterface::initWithPictObj(mService, objImage, nullptr);
    if (picture && picture->deletePictureAndThumb())
        mRetCode = 0;
    else
        fprintf(stderr, "Error deleting image %u\n", objImage);
    endEventLoop();
}

void MyController::writeTakenPictures() {
    const ICAObject objCamera = mCmd.u.takenCmd.objCamera;
    if (std::optional<ICADictionary> pictures = mService.takenPictures(objCamera)) {
        if (WriteDocument(*pictures, mCmd.bHumanReadable))
            mRetCode = 0;
    } else if (mDeadline && std::chrono::steady_clock::now() >= *mDeadline) {
        onTimeOut();
        return;
    } else {
        fprintf(stderr, "Error reading the pictures taken with camera %u\n", objCamera);
    }
    endEventLoop();
}

void MyController::cameraSettings() {
    const _SettingsCommand& command = mCmd.u.settingsCmd;
    const bool set = mCmd.ct == kCmdSetSettings;
    const auto pastDeadline = [this] { return mDeadline && std::chrono::steady_clock::now() >= *mDeadline; };
    std::vector<CameraSetting> settings;
    if (!mService.readSettings(command.objCamera, settings)) {
        // A wait for another process's hold on the camera that used up the time-out ends as a time-out.
        if (pastDeadline())
            onTimeOut();
        else
            fprintf(stderr, "Error reading the settings of camera %u\n", command.objCamera);
        endEventLoop();
        return;
    }
    Dictionary taken = Dictionary::array();
    std::string error;
    bool ok = true;
    if (set) {
        const std::vector<std::string> assignments(command.assignments, command.assignments + command.assignmentCount);
        ok = ApplySettings(
            settings, assignments,
            [&](const CameraSetting& setting, const std::string& value, std::string& reason) {
                return mService.writeSetting(command.objCamera, setting, value, reason);
            },
            taken, error);
        // What is in force now, also after a refusal.
        if (!mService.readSettings(command.objCamera, settings)) {
            fprintf(stderr, "%s%sError reading the settings of camera %u\n", error.c_str(), error.empty() ? "" : "\n",
                    command.objCamera);
            endEventLoop();
            return;
        }
    }
    Dictionary doc = SettingsDocument(command.objCamera, settings);
    if (set)
        doc["set"] = std::move(taken);
    if (!ok && pastDeadline())
        onTimeOut();
    else if (!ok)
        fprintf(stderr, "%s\n", error.c_str());
    if (WriteDocument(doc, mCmd.bHumanReadable) && ok)
        mRetCode = 0;
    endEventLoop();
}

void MyController::onTimeOut() {
    if (mbFinished)
        return;
    fprintf(stderr, "Time Out %lf occurred\n", mCmd.timeIntTimeOut);
    endEventLoop();
    releaseCamera();
}

void MyController::endEventLoop() {
    mbFinished = true;
    mLoop.stop();
}

void MyController::releaseCamera() {
    if (!mCamera)
        return;
    std::shared_ptr<MyCameraInterface> camera = std::move(mCamera);
    camera->registerNewObjectCallbackWithUnregister(true);
    camera->setDelegate(nullptr);
}

} // namespace shutter_agent
