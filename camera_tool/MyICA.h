#pragma once
// The camera access layer of shutter_agent: free functions that each wrap one camera-service call or one lookup
// in a property dictionary. The camera service is libgphoto2 (and the project's simulated camera, itself a
// libgphoto2 driver) behind a CameraService object (CameraService.h), which main creates once and which every
// call that talks to a camera receives as its first argument.
//
// Every object the tool shows has an ICAObject handle, the same in every process: the device list, each camera,
// each picture and each picture's thumbnail (CameraService.h). A handle that names nothing (any more) makes the
// call fail; it never resolves to another object.
//
// Property dictionaries are nlohmann::ordered_json objects: keys are strings and keep the order in which the
// camera service fills them. Keys the tool relies on:
//   device list: "devices"  array of {"icao": camera handle, "ifil": model name} for each attached camera
//   camera:      "icao" handle, "ifil" model name, "capa" array of capability codes as numbers ('ccni' can
//                take a picture, 'del1' can delete one), "port" libgphoto2 port ("usb:001,007", "disk:/...") ,
//                "sern" serial number (where the camera reports one), "batt" battery level as the camera
//                words it ("75%"; where it tells one), "stor" array of storage dictionaries ({"fold" base
//                folder, "desc" description, "free" free bytes, "size" capacity in bytes} where known),
//                "data" array of the camera's picture dictionaries (the newest 20,000 of a card that holds
//                more: kListedPicturesLimit, CameraService.h), a picture the tool took with its "cmpn"
//   picture:     "icao" handle, "ifil" file name in camera storage, "fold" its folder in camera storage,
//                "isiz" file size in bytes, "0100" width and "0101" height in pixels, "9003" EXIF
//                DateTimeOriginal ("YYYY:MM:DD HH:MM:SS"), "thum" handle of its thumbnail, "cmpn" the
//                dictionaries (these keys) of the other files of its press, the RAW of a RAW+JPEG take (a picture
//                is the JPEG of its press, or its one file); a key is present
//                only where its value is known. In a camera list "9003" appears for pictures whose date the
//                tool has read before; the dictionary of one picture always tries to read it. A picture this
//                process took with SHUTTER_AGENT_CAMERA_STATUS set also has the camera's "batt" and "stor" of
//                that moment.
// A key that is absent reads as 0 or as the empty text.
//
// Failures: every function returns false, null or 0 and writes nothing, except that with the environment
// variable SHUTTER_AGENT_DEBUG set the layer logs libgphoto2's own error text and its reason on stderr.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/MyUtils.h" // FSRef

namespace shutter_agent {

using ICAObject = std::uint32_t; // 0 means none
using OSType = std::uint32_t;    // a four-character code
using ICADictionary = nlohmann::ordered_json;

// A four-character code: its bytes, high to low, are the four letters ('ccni' is 0x63636e69 = 1667460713).
constexpr OSType FourCharCode(const char (&code)[5]) {
    return (OSType(std::uint8_t(code[0])) << 24) | (OSType(std::uint8_t(code[1])) << 16) |
           (OSType(std::uint8_t(code[2])) << 8) | OSType(std::uint8_t(code[3]));
}

inline constexpr OSType kICADevice = FourCharCode("icdv");
inline constexpr OSType kICADeviceCamera = FourCharCode("cmra");
inline constexpr OSType kICAMessageCameraCaptureNewImage = FourCharCode("ccni");
inline constexpr OSType kICAMessageCameraDeleteOne = FourCharCode("del1");
inline constexpr OSType kICAFileTypeJPEG = FourCharCode("JPEG");
inline constexpr OSType kICAThumbnailFormatJPEG = FourCharCode("jpeg");
inline constexpr OSType kICAThumbnailFormatTIFF = FourCharCode("tiff");
inline constexpr OSType kICANotificationTypeObjectAdded = FourCharCode("odda");

// Dictionary keys.
inline constexpr const char* kICADevicesKey = "devices";
inline constexpr const char* kICAObjectKey = "icao";
inline constexpr const char* kICAFileNameKey = "ifil";
inline constexpr const char* kICACapabilitiesKey = "capa";
inline constexpr const char* kICADataKey = "data";
inline constexpr const char* kICADateOriginalKey = "9003";
inline constexpr const char* kICAWidthKey = "0100";
inline constexpr const char* kICAHeightKey = "0101";
inline constexpr const char* kICASizeKey = "isiz";
inline constexpr const char* kICAThumbnailKey = "thum";
inline constexpr const char* kICACompanionsKey = "cmpn";
inline constexpr const char* kICAFolderKey = "fold";
inline constexpr const char* kICAPortKey = "port";
inline constexpr const char* kICASerialNumberKey = "sern";
inline constexpr const char* kICAStorageKey = "stor";
inline constexpr const char* kICABatteryLevelKey = "batt";
inline constexpr const char* kICAStorageDescriptionKey = "desc";
inline constexpr const char* kICAStorageFreeKey = "free";
inline constexpr const char* kICAStorageCapacityKey = "size";

class CameraService;

// What an object-added notification carries: the reference constant given at registration, the error (0 when
// the new object is usable) and the new object's handle (0 with an error).
struct ICANotification {
    void* refcon = nullptr;
    int error = 0;
    ICAObject object = 0;
};
using ICANotificationProc = void (*)(OSType notificationType, const ICANotification& notification);

// The device-list object's handle. False when the camera service cannot be reached.
bool MyICA_GetDeviceList(CameraService& service, ICAObject& outDeviceList);

// The object's property dictionary, or nothing when the object names nothing or the camera cannot be read.
// A camera's dictionary lists its pictures under "data" (the camera is opened and its storage listed).
std::optional<ICADictionary> MyICA_GetObjectProperties(CameraService& service, ICAObject object);
// A camera's dictionary without "data", "batt" and "stor": its handle, name, capabilities, port and serial
// number, read without listing its storage (which takes long on a card of many thousand pictures).
std::optional<ICADictionary> MyICA_GetCameraProperties(CameraService& service, ICAObject camera);

// "icao" as an unsigned 32-bit number; 0 when absent or not a number.
ICAObject MyICA_GetObjectHandle(const ICADictionary& dict);
// True when the object is a camera (type 'icdv', subtype 'cmra').
bool MyICA_IsDeviceCamera(CameraService& service, ICAObject object);
// "ifil" of a camera.
std::string MyICA_GetCameraName(const ICADictionary& dict);
// "capa" contains 'ccni' / 'del1'.
bool MyICA_CanCameraCaptureNewImage(const ICADictionary& dict);
bool MyICA_CanCameraDeleteImage(const ICADictionary& dict);
// "ifil", "9003" of a picture; empty when absent.
std::string MyICA_GetImageFileName(const ICADictionary& dict);
std::string MyICA_GetImageDateOriginal(const ICADictionary& dict);
// "0100", "0101", "isiz"; 0 when absent.
std::int32_t MyICA_GetImageWidth(const ICADictionary& dict);
std::int32_t MyICA_GetImageHeight(const ICADictionary& dict);
std::int32_t MyICA_GetImageSizeBytes(const ICADictionary& dict);
// "thum"; 0 when absent.
ICAObject MyICA_GetImageThumHandle(const ICADictionary& dict);

// Registers `proc` (with `refcon`) for object-added events of `camera`, or unregisters with a null `proc`.
// While registered, the camera stays open and locked, and the service waits for its events in short bounded
// slices on the run loop; each new picture then reaches `proc` through the run loop (a posted call), never
// from inside another call of this layer. A capture that makes RAW and JPEG files announces the JPEG, with the
// RAW file as its companion.
bool MyICA_RegisterForEventNotification(CameraService& service, ICAObject camera, ICANotificationProc proc,
                                        void* refcon);

// Asks the camera to take a picture and returns at once: true when the camera accepted the request. The new
// picture arrives later as an object-added event. Where the camera offers a capture target, it is set to the
// memory card first; a picture that still lands only in the camera's RAM is kept host-side, so that a later
// process can download and delete it.
bool MyICA_CameraTakePicture(CameraService& service, ICAObject camera);

// Deletes the picture from the camera (or from the host-side store of RAM pictures). True when deleted; its
// handle and its thumbnail's handle then name nothing.
bool MyICA_DeleteImage(CameraService& service, ICAObject picture);

// Downloads the picture into `folder` under a fresh name of the service's choosing and fills `outFile`.
// Nothing is left in `folder` on failure. `fileType` is the file type asked for ('JPEG').
bool MyICA_DownloadImage(CameraService& service, zembrak::FSRef& outFile, ICAObject picture, OSType fileType,
                         const zembrak::FSRef& folder);

// Downloads the picture straight into `folder` as an unnamed file and gives it `name` once complete and flushed,
// replacing a file there (as CameraService::mayReplace allows), then flushes the folder. True when the picture
// stands complete under that name. On failure nothing new stands under that name and nothing is left behind.
bool MyICA_DownloadImageToFile(CameraService& service, const zembrak::FSRef& folder, const std::string& name,
                               OSType fileType, ICAObject picture);

// Downloads the picture, scales a JPEG thumbnail from it (ScaleImageToJpgData with `scale`), then puts the
// picture at picFolder/picName and the thumbnail at thumFolder/thumName, flushed with their folders. True when
// both stand in place; on failure neither new file stands at its destination (unless only the last flush of the
// folders failed), and nothing is left behind.
bool MyICA_DownloadImageToFileAndScaleThum(CameraService& service, const zembrak::FSRef& picFolder,
                                           const std::string& picName, OSType fileType, ICAObject picture,
                                           const zembrak::FSRef& thumFolder, const std::string& thumName, double scale);

// Writes the camera's own thumbnail of the picture, as the camera delivers it, to folder/name atomically.
// `fileType` 'JPEG'/'jpeg' asks for a JPEG thumbnail, 'TIFF'/'tiff'/'PNG '/'png ' for a TIFF one; any other
// type fails without asking the camera. False when the camera has no thumbnail in that format.
bool MyICA_DownloadThumToFile(CameraService& service, const zembrak::FSRef& folder, const std::string& name,
                              OSType fileType, ICAObject picture);

// The notification procedure of new pictures: calls onNewPictureWithInfo on the MyCameraInterface given as
// reference constant.
void cameraNewObjICACallBack(OSType notificationType, const ICANotification& notification);

} // namespace shutter_agent
