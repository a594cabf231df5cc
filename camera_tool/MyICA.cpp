// The MyICA_ functions: dictionary lookups here, camera work in CameraService, and the downloads that put
// files into place without ever leaving a partial file under a destination name.
#include "MyICA.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "CameraService.h"
#include "CrashPoint.h"
#include "MyCameraInterface.h"
#include "common/FileUtils.h"
#include "common/MyLog.h"
#include "common/MyUtils.h"
#include "common/RawPicture.h"

namespace shutter_agent {

namespace {

// The result points into `dict` itself, so it is good only while `dict` lives and is not changed.
// Null stands both for an absent key and for a `dict` that is not a JSON object, which lets the
// callers below treat the two alike.
const ICADictionary* member(const ICADictionary& dict, const char* key) {
    if (!dict.is_object())
        return nullptr;
    auto it = dict.find(key);
    return it == dict.end() ? nullptr : &*it;
}

// Reads a number of whatever JSON kind as 64 unsigned bits, with 0 for an absent key or a value
// that is no number. The callers cut the result to 32 bits: an integer -1 becomes
// 0xFFFFFFFFFFFFFFFF here and is -1 again once cast to int32.
std::uint64_t unsignedValue(const ICADictionary& dict, const char* key) {
    const ICADictionary* value = member(dict, key);
    if (!value)
        return 0;
    // The unsigned test has to come first, because is_number_integer() is true for unsigned values
    // as well; in the other order this branch would not be reached.
    if (value->is_number_unsigned())
        return value->get<std::uint64_t>();
    if (value->is_number_integer())
        return std::uint64_t(value->get<std::int64_t>());
    // The step through int64 keeps negative fractions defined: -1.5 is cut to -1 and then wraps,
    // whereas casting a negative double straight to an unsigned type is undefined.
    if (value->is_number_float())
        return std::uint64_t(std::int64_t(value->get<double>()));
    return 0;
}

std::string textValue(const ICADictionary& dict, const char* key) {
    const ICADictionary* value = member(dict, key);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

// An absent "capa", or one that is not an array, counts as lacking the capability.
bool hasCapability(const ICADictionary& dict, OSType code) {
    const ICADictionary* capa = member(dict, kICACapabilitiesKey);
    if (!capa || !capa->is_array())
        return false;
    // Elements that are not integers are skipped. The comparison is made in 64 bits so that no
    // element matches by losing its high bits: for 'ccni' 1667460713 matches, while 5962428009,
    // which has the same low 32 bits, does not.
    for (const auto& value : *capa)
        if (value.is_number_integer() && value.get<std::int64_t>() == std::int64_t(code))
            return true;
    return false;
}

// Adds a slash only where one is needed: "/tmp" and "a.jpg" give "/tmp/a.jpg", and the root folder
// "/" gives "/a.jpg" rather than "//a.jpg". An empty folder leaves the name alone, with no slash
// that would move it to the root.
std::string joinPath(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

// The length is passed in because the TIFF signatures contain a zero byte, at which strlen would
// stop. Data shorter than the prefix is refused before memcmp could read past its end.
bool startsWith(const std::string& data, const char* prefix, size_t n) {
    return data.size() >= n && std::memcmp(data.data(), prefix, n) == 0;
}

} // namespace

bool MyICA_GetDeviceList(CameraService& service, ICAObject& outDeviceList) {
    // The properties are read only to learn whether the service answers, and are then dropped. The
    // handle is a constant, and `outDeviceList` keeps its old value on failure.
    if (!service.deviceListProperties())
        return false;
    outDeviceList = kDeviceListObject;
    return true;
}

std::optional<ICADictionary> MyICA_GetObjectProperties(CameraService& service, ICAObject object) {
    if (object == 0)
        return std::nullopt;
    return service.objectProperties(object);
}

std::optional<ICADictionary> MyICA_GetCameraProperties(CameraService& service, ICAObject camera) {
    return service.cameraSummary(camera);
}

ICAObject MyICA_GetObjectHandle(const ICADictionary& dict) {
    return ICAObject(unsignedValue(dict, kICAObjectKey));
}

bool MyICA_IsDeviceCamera(CameraService& service, ICAObject object) {
    return object != 0 && service.isCamera(object);
}

std::string MyICA_GetCameraName(const ICADictionary& dict) {
    return textValue(dict, kICAFileNameKey);
}

bool MyICA_CanCameraCaptureNewImage(const ICADictionary& dict) {
    return hasCapability(dict, kICAMessageCameraCaptureNewImage);
}

bool MyICA_CanCameraDeleteImage(const ICADictionary& dict) {
    return hasCapability(dict, kICAMessageCameraDeleteOne);
}

// Pictures and cameras share the key "ifil", so this does the same lookup as MyICA_GetCameraName;
// which name comes back depends on the dictionary passed in.
std::string MyICA_GetImageFileName(const ICADictionary& dict) {
    return textValue(dict, kICAFileNameKey);
}

std::string MyICA_GetImageDateOriginal(const ICADictionary& dict) {
    return textValue(dict, kICADateOriginalKey);
}

std::int32_t MyICA_GetImageWidth(const ICADictionary& dict) {
    return std::int32_t(unsignedValue(dict, kICAWidthKey));
}

std::int32_t MyICA_GetImageHeight(const ICADictionary& dict) {
    return std::int32_t(unsignedValue(dict, kICAHeightKey));
}

std::int32_t MyICA_GetImageSizeBytes(const ICADictionary& dict) {
    return std::int32_t(unsignedValue(dict, kICASizeKey));
}

ICAObject MyICA_GetImageThumHandle(const ICADictionary& dict) {
    return ICAObject(unsignedValue(dict, kICAThumbnailKey));
}

// `refcon` travels as a bare pointer. With cameraNewObjICACallBack as `proc` it must have been a
// MyCameraInterface pointer when it became void*, since that is the type it is cast back to.
bool MyICA_RegisterForEventNotification(CameraService& service, ICAObject camera, ICANotificationProc proc,
                                        void* refcon) {
    return service.registerForEvents(camera, proc, refcon);
}

bool MyICA_CameraTakePicture(CameraService& service, ICAObject camera) {
    return service.takePicture(camera);
}

bool MyICA_DeleteImage(CameraService& service, ICAObject picture) {
    return service.deletePicture(picture);
}

bool MyICA_DownloadImage(CameraService& service, zembrak::FSRef& outFile, ICAObject picture, OSType /*fileType*/,
                         const zembrak::FSRef& folder) {
    std::string path;
    if (!service.downloadPicture(picture, folder.path, path))
        return false;
    outFile.path = path;
    return true;
}

// The picture is written straight into its destination folder as an unnamed file and linked in under its name
// only once complete and flushed: a download that fails or is killed leaves nothing behind, anywhere.
bool MyICA_DownloadImageToFile(CameraService& service, const zembrak::FSRef& folder, const std::string& name,
                               OSType /*fileType*/, ICAObject picture) {
    const std::string path = joinPath(folder.path, name);
    zembrak::PendingFile file;
    std::string error;
    if (!file.create(path, &error)) {
        service.debugLog("the picture cannot be written: " + error);
        return false;
    }
    if (!service.downloadPictureInto(picture, file.fd()))
        return false;
    if (!file.commit(&error, service.mayReplace(path))) {
        service.debugLog("putting the picture into place failed: " + error);
        return false;
    }
    CrashPoint("after-picture-commit");
    return true;
}

// The thumbnail of a downloaded picture: a JPEG scaled as it is, a RAW file's embedded preview scaled by the same
// code (never a demosaic of the RAW data).
namespace {

bool ScaleDownloadedPicture(const zembrak::PendingFile& file, const std::string& name, double scale,
                            std::string& thumbnail) {
    unsigned char start[2] = {};
    if (pread(file.fd(), start, sizeof start, 0) != ssize_t(sizeof start) || (start[0] == 0xFF && start[1] == 0xD8))
        return zembrak::ScaleImageToJpgData(file.readablePath(), scale, thumbnail);
    zembrak::RawPicture raw;
    std::string preview;
    if (!raw.open(file.readablePath()) || !raw.preview(preview)) {
        zembrak::MyLog("%s", raw.error().c_str());
        return false;
    }
    return zembrak::ScaleJpegBytesToJpgData(preview, name, scale, thumbnail);
}

} // namespace

// Both files are written straight into their folders as unnamed files (PendingFile). The picture starts on its
// way to disk while the thumbnail is scaled from it; then both are flushed, linked in (the picture first) and
// their folder flushed once.
bool MyICA_DownloadImageToFileAndScaleThum(CameraService& service, const zembrak::FSRef& picFolder,
                                           const std::string& picName, OSType /*fileType*/, ICAObject picture,
                                           const zembrak::FSRef& thumFolder, const std::string& thumName,
                                           double scale) {
    const std::string picturePath = joinPath(picFolder.path, picName);
    const std::string thumbPath = joinPath(thumFolder.path, thumName);
    zembrak::PendingFile file;
    std::string error;
    if (!file.create(picturePath, &error)) {
        service.debugLog("the picture cannot be written: " + error);
        return false;
    }
    if (!service.downloadPictureInto(picture, file.fd()))
        return false;
    file.startFlush();
    std::string thumbnail;
    if (!ScaleDownloadedPicture(file, picName, scale, thumbnail)) {
        service.debugLog("the thumbnail could not be made from the downloaded picture");
        return false;
    }
    zembrak::PendingFile thumb;
    if (!thumb.create(thumbPath, &error) ||
        !zembrak::WriteAll(thumb.fd(), thumbnail.data(), thumbnail.size(), &error)) {
        service.debugLog("the thumbnail cannot be written: " + error);
        return false;
    }
    if (!file.commit(&error, service.mayReplace(picturePath), zembrak::Flush::DataOnly)) {
        service.debugLog("putting the picture into place failed: " + error);
        return false;
    }
    CrashPoint("after-picture-commit");
    if (!thumb.commit(&error, service.mayReplace(thumbPath), zembrak::Flush::DataOnly)) {
        service.debugLog("putting the thumbnail into place failed: " + error);
        unlink(picturePath.c_str());
        zembrak::SyncFolder(picFolder.path);
        return false;
    }
    CrashPoint("after-thumbnail-commit");
    if (!zembrak::SyncFolder(picFolder.path, &error) ||
        (thumFolder.path != picFolder.path && !zembrak::SyncFolder(thumFolder.path, &error))) {
        service.debugLog("flushing the folder of the picture or the thumbnail failed: " + error);
        return false;
    }
    return true;
}

bool MyICA_DownloadThumToFile(CameraService& service, const zembrak::FSRef& folder, const std::string& name,
                              OSType fileType, ICAObject picture) {
    bool wantJpeg;
    if (fileType == FourCharCode("JPEG") || fileType == FourCharCode("jpeg"))
        wantJpeg = true;
    else if (fileType == FourCharCode("TIFF") || fileType == FourCharCode("tiff") || fileType == FourCharCode("PNG ") ||
             fileType == FourCharCode("png "))
        wantJpeg = false;
    else
        return false;
    std::string data, mimeType;
    if (!service.thumbnailData(picture, data, mimeType) || data.empty())
        return false;
    const bool isJpeg = startsWith(data, "\xFF\xD8\xFF", 3);
    const bool isTiff = startsWith(data, "II*\0", 4) || startsWith(data, "MM\0*", 4);
    if (wantJpeg ? !isJpeg : !isTiff) {
        service.debugLog("the camera's thumbnail is not in the format asked for (" + mimeType + ")");
        return false;
    }
    const std::string path = joinPath(folder.path, name);
    std::string error;
    zembrak::PendingFile file;
    if (!file.create(path, &error) || write(file.fd(), data.data(), data.size()) != ssize_t(data.size()) ||
        !file.commit(&error, service.mayReplace(path))) {
        service.debugLog("writing the camera's thumbnail failed: " + error);
        return false;
    }
    CrashPoint("after-thumbnail-commit");
    return true;
}

// A null `refcon` is ignored. Otherwise the object must be owned by a shared_ptr, or
// shared_from_this() throws. Error and handle are passed on unchecked, so judging a failed event
// is left to onNewPictureWithInfo and the delegate.
void cameraNewObjICACallBack(OSType /*notificationType*/, const ICANotification& notification) {
    auto* camera = static_cast<MyCameraInterface*>(notification.refcon);
    if (!camera)
        return;
    // The registration holds the camera; keep it alive through the call even if the delegate unregisters.
    auto hold = camera->shared_from_this();
    hold->onNewPictureWithInfo(notification.object, notification.error);
}

} // namespace shutter_agent
