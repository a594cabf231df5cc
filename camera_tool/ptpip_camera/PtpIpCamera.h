#pragma once
// The PTP/IP camera: a camera of the project's own that answers on a TCP port as a Wi-Fi camera does, so that
// shutter_agent can be run, by hand and in the tests, through libgphoto2's own PTP driver and its PTP/IP
// transport. It speaks the PTP/IP init handshake on the command and the event connection, the PTP operations
// that driver uses for listing, taking, downloading and deleting pictures and for the battery level (setting
// `battery`) and the card's free space, and announces each capture with the object-added and capture-complete
// events. One session at a time, as a camera allows: a second initiator is
// turned away with an init failure while the first one is connected.
//
// Its card is a folder of the simulated camera's layout (CameraKit.h): pictures under DCIM/100ZMBRK, the
// settings file `config`, read again for each session, and the same picture maker. The faults it knows:
//   capture-refused   the capture request is answered "General Error"
//   store-full        the capture request is answered "Store Full"; the storage reports no free space
//   no-event          the capture request is accepted, but no picture is taken and no event comes
//   lost-event        the picture is taken and stored, but its events never come
//   event-error       after the capture request the event connection is closed
//   download-fails    a picture's download is answered "Incomplete Transfer"
//   connection-drops  a picture's download breaks off halfway: the camera drops both connections
//   no-thumbnail      pictures have no thumbnail: "No Thumbnail Present"
//   delete-fails      deleting is answered "Object Write Protected"
//   busy              the camera answers "Device Busy" to captures, downloads and deletes for busy_ms after a
//                     session opens and after each capture
//   camera-gone       the camera closes each new connection without an answer
//   refuse-settings   every new value of an exposure property is answered "Invalid Device Prop Value"
// The exposure (CameraKit.h) is kept in the folder as the simulated camera keeps it, and shown as PTP's own
// device properties, which libgphoto2's PTP driver makes its shutterspeed, f-number, iso and exposurecompensation
// widgets of: ExposureTime (0x500D), FNumber (0x5007), ExposureIndex (0x500F) and ExposureBiasCompensation
// (0x5010), each an enumeration read with GetDevicePropDesc and GetDevicePropValue and set with
// SetDevicePropValue. The image format, kept with them, is CompressionSetting (0x5004), which that driver shows as
// `imagequality`: 0 a JPEG, 1 a RAW file alone, 2 both (a number whose meaning PTP leaves to the maker, so the
// driver names its choices "Unknown value 0000" to "Unknown value 0002"). A RAW file is a DNG (DngWriter.h) of
// the same picture and EXIF as its JPEG; a RAW+JPEG press is two objects, announced as two object-added events
// (the RAW file first) before its capture-complete event. With the setting record = yes each file made is
// recorded as the simulated camera records its own (CameraKit.h: RecordMadePicture).
// A camera that goes away and comes back is this program stopped and started again on the same port.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "CameraKit.h"

namespace ptpipcam {

struct ExposureProperty;

struct Options {
    std::string folder;
    std::string address = "127.0.0.1";
    int port = 15740; // 0: a free port, see PtpIpCamera::port()
    bool verbose = false;
};

class PtpIpCamera {
public:
    explicit PtpIpCamera(Options options);
    ~PtpIpCamera();
    PtpIpCamera(const PtpIpCamera&) = delete;
    PtpIpCamera& operator=(const PtpIpCamera&) = delete;

    // Binds and listens; false with the reason in `error`.
    bool listen(std::string& error);
    int port() const { return mPort; }
    // Serves connections until `stopFd` becomes readable.
    void serve(int stopFd);

private:
    struct Object {
        std::string path; // relative to the folder: "DCIM", "DCIM/100ZMBRK/IMG_0001.JPG"
        std::uint32_t parent = 0;
        bool folder = false;
    };
    struct Event {
        std::chrono::steady_clock::time_point due;
        std::uint16_t code;
        std::uint32_t transaction;
        std::uint32_t param;
    };
    struct Reply {
        std::uint16_t code = 0x2001;
        std::vector<std::uint32_t> params;
        bool hasData = false;
        std::string data;
        bool dropHalfway = false; // send half the data, then drop the connections
    };

    void accept();
    void endSession();
    bool handleCommand();
    Reply operation(std::uint16_t code, std::uint32_t transaction, const std::vector<std::uint32_t>& p);
    bool sendReply(std::uint32_t transaction, const Reply& reply);
    void sendDueEvents();
    int nextEventTimeoutMs() const;
    bool busy() const;
    void log(const std::string& text) const;

    // The card.
    void scan();
    const Object* object(std::uint32_t handle);
    std::uint32_t handleFor(const std::string& path, std::uint32_t parent, bool folder);
    std::string deviceInfo() const;
    std::string storageInfo() const;
    bool objectInfo(std::uint32_t handle, std::string& out);
    Reply capture(std::uint32_t transaction);
    // An exposure property's dataset (GetDevicePropDesc) or its value alone (GetDevicePropValue).
    std::string propertyData(const ExposureProperty& property, bool describe);
    // SetDevicePropValue: the response code.
    std::uint16_t setProperty(std::uint32_t code, const std::string& data);
    void takePicture(std::uint32_t transaction);

    Options mOptions;
    int mPort = 0;
    int mListenFd = -1;
    int mCmdFd = -1;
    int mEvtFd = -1;
    std::uint32_t mConnection = 0;
    bool mSessionOpen = false;
    simcam::Settings mSettings;
    simcam::Exposure mExposure;
    std::chrono::steady_clock::time_point mBusyUntil{};
    std::deque<Event> mEvents;
    std::optional<std::uint32_t> mPendingCapture; // the transaction of a capture accepted but not yet taken
    std::map<std::uint32_t, Object> mObjects;
    std::map<std::string, std::uint32_t> mHandles;
    std::uint32_t mNextHandle = 0x100;
};

} // namespace ptpipcam
