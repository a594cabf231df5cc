/*
 * Turns property dictionaries into camera and picture objects, and passes their operations on to
 * the MyICA_ functions with the stored service and handle. A camera registers itself for
 * new-object events, and the event comes back through onNewPictureWithInfo, which builds the
 * picture and hands it to the delegate. Fields are copied once at creation and not read again
 * here, so they show the dictionary as it was then.
 */
#include "MyCameraInterface.h"

#include "CameraService.h"

namespace shutter_agent {

std::shared_ptr<MyCameraInterface> MyCameraInterface::initWithPropertyDict(CameraService& service,
                                                                           const ICADictionary& dict) {
    auto camera = std::make_shared<MyCameraInterface>(service);
    camera->mObjCamera = MyICA_GetObjectHandle(dict);
    camera->mStrCameraName = MyICA_GetCameraName(dict);
    camera->mbCanTakePicture = MyICA_CanCameraCaptureNewImage(dict);
    camera->mbCanDeletePicture = MyICA_CanCameraDeleteImage(dict);
    return camera;
}

std::shared_ptr<MyCameraInterface> MyCameraInterface::initWithObjHandle(CameraService& service, ICAObject object) {
    // The fields need no listing of the camera's pictures.
    auto dict = MyICA_GetCameraProperties(service, object);
    if (!dict)
        return nullptr;
    return initWithPropertyDict(service, *dict);
}

bool MyCameraInterface::registerNewObjectCallbackWithUnregister(bool unregister) {
    // The callback gets a bare `this`, which keeps nothing alive, so a share is needed for as long
    // as events can come. Taking it first also keeps the object alive to the end of this method
    // when the reset below drops the last other share.
    auto self = shared_from_this();
    const bool ok =
        MyICA_RegisterForEventNotification(*mService, mObjCamera, unregister ? nullptr : cameraNewObjICACallBack, this);
    // A failed unregister leaves the hold in place, since the callback may still be registered
    // with this pointer.
    if (!ok)
        return false;
    if (unregister)
        mRegistrationHold.reset();
    else
        mRegistrationHold = self;
    // The hold makes the object own itself, so it is not freed until an unregister succeeds.
    return true;
}

bool MyCameraInterface::takePicture() {
    return MyICA_CameraTakePicture(*mService, mObjCamera);
}

void MyCameraInterface::onNewPictureWithInfo(ICAObject object, int andErrCode) {
    // The local share keeps the receiver alive during the call even if it clears the delegate
    // meanwhile, as MyController does through releaseCamera.
    auto delegate = mDelegate;
    if (!delegate)
        return;
    std::shared_ptr<MyCameraPictureInterface> picture;
    if (andErrCode == 0)
        picture = MyCameraPictureInterface::initWithPictObj(*mService, object, shared_from_this());
    delegate->onNewPicture(std::move(picture));
}

std::shared_ptr<MyCameraPictureInterface>
MyCameraPictureInterface::initWithPictObj(CameraService& service, ICAObject object,
                                          std::shared_ptr<MyCameraInterface> camera) {
    auto dict = MyICA_GetObjectProperties(service, object);
    if (!dict)
        return nullptr;
    auto picture = std::make_shared<MyCameraPictureInterface>(service);
    picture->mMci = std::move(camera);
    // The handle comes from the dictionary, not from `object`; downloads and the delete use this
    // one.
    picture->mObjPicture = MyICA_GetObjectHandle(*dict);
    picture->mObjThumb = MyICA_GetImageThumHandle(*dict);
    picture->mStrDateOriginal = MyICA_GetImageDateOriginal(*dict);
    picture->mStrDevFileName = MyICA_GetImageFileName(*dict);
    picture->mPicWidth = MyICA_GetImageWidth(*dict);
    picture->mPicHeight = MyICA_GetImageHeight(*dict);
    picture->mPicBytes = MyICA_GetImageSizeBytes(*dict);
    return picture;
}

bool MyCameraPictureInterface::downloadPicToDir(const zembrak::FSRef& dir, const std::string& file, OSType picOSType) {
    return MyICA_DownloadImageToFile(*mService, dir, file, picOSType, mObjPicture);
}

bool MyCameraPictureInterface::downloadPicToDir(const zembrak::FSRef& dir, const std::string& file, OSType picOSType,
                                                const zembrak::FSRef& thumDir, const std::string& thumFile,
                                                double thumPct) {
    return MyICA_DownloadImageToFileAndScaleThum(*mService, dir, file, picOSType, mObjPicture, thumDir, thumFile,
                                                 thumPct);
}

bool MyCameraPictureInterface::downloadThumToDir(const zembrak::FSRef& dir, const std::string& file, OSType picOSType) {
    // The picture's handle is passed here, not mObjThumb.
    return MyICA_DownloadThumToFile(*mService, dir, file, picOSType, mObjPicture);
}

bool MyCameraPictureInterface::deletePictureAndThumb() {
    return MyICA_DeleteImage(*mService, mObjPicture);
}

} // namespace shutter_agent
