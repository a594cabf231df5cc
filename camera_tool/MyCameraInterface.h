#pragma once
// A camera (MyCameraInterface) and a picture on a camera (MyCameraPictureInterface), on top of the MyICA_
// functions. Both are shared by reference (std::shared_ptr); the init functions yield null when the object's
// property dictionary cannot be read. The CameraService given to them must outlive them.
//
// How a new picture is announced, on the one thread that runs the run loop:
//   camera->setDelegate(controller);
//   camera->registerNewObjectCallbackWithUnregister(false);   // holds the camera until unregistered
//   camera->takePicture();                                    // returns once the camera accepted the request
//   ... return to the run loop; the service waits for camera events in bounded slices there, so other
//   timers (a time-out) still fire ...
//   cameraNewObjICACallBack -> camera->onNewPictureWithInfo(object, error) -> delegate->onNewPicture(picture)
//   controller: ... camera->registerNewObjectCallbackWithUnregister(true); stop the loop.
//
// Nothing here waits for the clock: each step is done when its call returns, and a new picture is announced only
// once the camera answers for its file (CameraService waits for that on the run loop, within the command's
// time-out).

#include <cstdint>
#include <memory>
#include <string>

#include "MyICA.h"

namespace shutter_agent {

class MyCameraPictureInterface;

// Receives the new picture of a take: a picture object, or null when the event carried an error or the
// picture's properties could not be read. The receiver owns the picture.
class MyCameraDelegate {
public:
    virtual ~MyCameraDelegate() = default;
    virtual void onNewPicture(std::shared_ptr<MyCameraPictureInterface> picture) = 0;
};

class MyCameraInterface : public std::enable_shared_from_this<MyCameraInterface> {
public:
    // Fills the fields from a camera's dictionary ("icao", "ifil", "capa"); the delegate starts null.
    static std::shared_ptr<MyCameraInterface> initWithPropertyDict(CameraService& service, const ICADictionary& dict);
    // Reads the camera's dictionary (without its pictures: MyICA_GetCameraProperties) and continues as above;
    // null when there is none.
    static std::shared_ptr<MyCameraInterface> initWithObjHandle(CameraService& service, ICAObject object);

    // Registers (false) or unregisters (true) for new-object events of this camera. On success a registration
    // holds a share of this object until it is unregistered. True on success.
    bool registerNewObjectCallbackWithUnregister(bool unregister);
    // MyICA_CameraTakePicture for this camera. True when the camera accepted the request.
    bool takePicture();
    // Called by cameraNewObjICACallBack. Without a delegate nothing happens; with error 0 a picture object is
    // made for `object` and this camera (null when its properties cannot be read), with any other error the
    // picture is null; then the delegate's onNewPicture receives it.
    void onNewPictureWithInfo(ICAObject object, int andErrCode);

    ICAObject objCamera() const { return mObjCamera; }
    const std::string& strCameraName() const { return mStrCameraName; }
    bool bCanTakePicture() const { return mbCanTakePicture; }
    bool bCanDeletePicture() const { return mbCanDeletePicture; }
    std::shared_ptr<MyCameraDelegate> delegate() const { return mDelegate; }
    void setDelegate(std::shared_ptr<MyCameraDelegate> delegate) { mDelegate = std::move(delegate); }

    CameraService& service() const { return *mService; }

    explicit MyCameraInterface(CameraService& service) : mService(&service) {}

private:
    CameraService* mService;
    ICAObject mObjCamera = 0;
    std::string mStrCameraName;
    bool mbCanTakePicture = false;
    bool mbCanDeletePicture = false;
    std::shared_ptr<MyCameraDelegate> mDelegate;
    std::shared_ptr<MyCameraInterface> mRegistrationHold; // set while registered for events
};

class MyCameraPictureInterface {
public:
    // Reads the picture's dictionary; null when there is none. Otherwise holds `camera` (may be null) and fills
    // the fields from "icao", "thum", "9003", "ifil", "0100", "0101", "isiz".
    static std::shared_ptr<MyCameraPictureInterface> initWithPictObj(CameraService& service, ICAObject object,
                                                                     std::shared_ptr<MyCameraInterface> camera);

    // MyICA_DownloadImageToFile for objPicture.
    bool downloadPicToDir(const zembrak::FSRef& dir, const std::string& file, OSType picOSType);
    // MyICA_DownloadImageToFileAndScaleThum for objPicture; the thumbnail goes to thumDir/thumFile.
    bool downloadPicToDir(const zembrak::FSRef& dir, const std::string& file, OSType picOSType,
                          const zembrak::FSRef& thumDir, const std::string& thumFile, double thumPct);
    // MyICA_DownloadThumToFile for objPicture.
    bool downloadThumToDir(const zembrak::FSRef& dir, const std::string& file, OSType picOSType);
    // MyICA_DeleteImage on objPicture only (the thumbnail goes with it).
    bool deletePictureAndThumb();

    const std::shared_ptr<MyCameraInterface>& mci() const { return mMci; }
    ICAObject objPicture() const { return mObjPicture; }
    ICAObject objThumb() const { return mObjThumb; }
    void setObjThumb(ICAObject objThumb) { mObjThumb = objThumb; }
    const std::string& strDateOriginal() const { return mStrDateOriginal; }
    const std::string& strDevFileName() const { return mStrDevFileName; }
    std::int32_t picWidth() const { return mPicWidth; }
    std::int32_t picHeight() const { return mPicHeight; }
    std::int32_t picBytes() const { return mPicBytes; }

    explicit MyCameraPictureInterface(CameraService& service) : mService(&service) {}

private:
    CameraService* mService;
    std::shared_ptr<MyCameraInterface> mMci;
    ICAObject mObjPicture = 0;
    ICAObject mObjThumb = 0;
    std::string mStrDateOriginal;
    std::string mStrDevFileName;
    std::int32_t mPicWidth = 0;
    std::int32_t mPicHeight = 0;
    std::int32_t mPicBytes = 0;
};

} // namespace shutter_agent
