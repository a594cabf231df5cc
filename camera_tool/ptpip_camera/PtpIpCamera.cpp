/*
 * Plays a PTP/IP camera over TCP, with a folder on disk standing for its memory card. After a
 * successful listen(), serve() polls the stop descriptor, the listening socket and one initiator's
 * command and event connections; accept() pairs those two by connection number. Each request goes
 * through handleCommand() to operation() or setProperty(), and sendReply() writes the answer. A
 * capture is just noted while it is being answered; takePicture() then writes the files, scan()
 * gives them handles and their events wait in a queue for sendDueEvents(). The settings read when
 * the command connection opens steer the simulated faults until the next one opens.
 */
#include "PtpIpCamera.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <tuple>
#include <unistd.h>
#include <utility>

namespace ptpipcam {

namespace {

using Clock = std::chrono::steady_clock;

// PTP/IP packet types.
enum : std::uint32_t {
    kInitCommandRequest = 1,
    kInitCommandAck = 2,
    kInitEventRequest = 3,
    kInitEventAck = 4,
    kInitFail = 5,
    kOperationRequest = 6,
    kOperationResponse = 7,
    kEvent = 8,
    kStartData = 9,
    kData = 10,
    kEndData = 12,
    kProbeRequest = 13,
    kProbeResponse = 14,
};

// PTP operation, response, event, format and property codes.
enum : std::uint16_t {
    kGetDeviceInfo = 0x1001,
    kOpenSession = 0x1002,
    kCloseSession = 0x1003,
    kGetStorageIDs = 0x1004,
    kGetStorageInfo = 0x1005,
    kGetNumObjects = 0x1006,
    kGetObjectHandles = 0x1007,
    kGetObjectInfo = 0x1008,
    kGetObject = 0x1009,
    kGetThumb = 0x100A,
    kDeleteObject = 0x100B,
    kInitiateCapture = 0x100E,
    kGetDevicePropDesc = 0x1014,
    kGetDevicePropValue = 0x1015,
    kSetDevicePropValue = 0x1016,
    kGetPartialObject = 0x101B,

    kOK = 0x2001,
    kGeneralError = 0x2002,
    kSessionNotOpen = 0x2003,
    kOperationNotSupported = 0x2005,
    kIncompleteTransfer = 0x2007,
    kInvalidStorageID = 0x2008,
    kInvalidObjectHandle = 0x2009,
    kDevicePropNotSupported = 0x200A,
    kStoreFull = 0x200C,
    kObjectWriteProtected = 0x200D,
    kNoThumbnailPresent = 0x2010,
    kDeviceBusy = 0x2019,
    kInvalidParentObject = 0x201A,
    kInvalidDevicePropValue = 0x201C,
    kSessionAlreadyOpen = 0x201E,

    kObjectAdded = 0x4002,
    kStoreFullEvent = 0x400A,
    kCaptureComplete = 0x400D,

    kFormatUndefined = 0x3000,
    kFormatAssociation = 0x3001,
    kFormatText = 0x3004,
    kFormatUndefinedImage = 0x3800,
    kFormatExifJpeg = 0x3801,
    kFormatDng = 0x3811,

    kBatteryLevel = 0x5001,
    kCompressionSetting = 0x5004,
    kFNumber = 0x5007,
    kExposureTime = 0x500D,
    kExposureIndex = 0x500F,
    kExposureBiasCompensation = 0x5010,

    kUInt8 = 0x0002,
    kInt16 = 0x0003,
    kUInt16 = 0x0004,
    kUInt32 = 0x0006,
};

} // namespace

// An exposure property as PTP carries it: its type, and its values beside the simulated camera's choices. The
// image format counts as one: it is kept with the exposure, as the simulated camera keeps it.
struct ExposureProperty {
    std::uint16_t code;
    std::uint16_t type;
    std::vector<std::string> choices;  // the simulated camera's texts (CameraKit.h)
    // An index found in one of the two lists is used in the other, so they need the same length
    // and order. As two bytes, -5000 is 0xEC78, kept here as 60536.
    std::vector<std::uint32_t> values; // the same, in PTP's units (an INT16 as its two bytes)
};

namespace {

// The exposure in PTP's units: ExposureTime in 0.1 ms (so only down to 1/2500 s, below which the unit cannot
// tell the speeds apart, and no bulb), FNumber in hundredths, ExposureIndex as the ISO (no auto),
// ExposureBiasCompensation in thousandths of an EV, CompressionSetting (a number whose meaning PTP leaves to the
// maker) 0 for a JPEG, 1 for a RAW file, 2 for both.
const std::vector<ExposureProperty>& ExposureProperties() {
    // Built once, at the first call, and kept until the program ends, so references and pointers
    // into the table stay valid.
    static const std::vector<ExposureProperty> properties = [] {
        std::vector<ExposureProperty> out;
        ExposureProperty time{kExposureTime, kUInt32, {}, {}};
        for (const auto& choice : simcam::ShutterChoices()) {
            // A fraction is told by its slash: "1/250" gives 1.0 / 250 = 0.004 s, while a text
            // without one, such as "2", is read as whole or decimal seconds.
            const auto slash = choice.find('/');
            const double seconds =
                slash == std::string::npos ? std::atof(choice.c_str()) : 1.0 / std::atof(choice.c_str() + slash + 1);
            // Below the limit, different speeds would share a value: 1/3200 s is 3.125 units and
            // 1/4000 s is 2.5, and both round to 3. The small margin keeps 1/2500 s itself in the
            // list despite floating-point error.
            if (choice == "bulb" || seconds < 1.0 / 2500 - 1e-9)
                continue;
            time.choices.push_back(choice);
            // 0.004 s becomes 40 units. Rounding matters, because a product that lands just under
            // a whole number would lose a unit by truncation.
            time.values.push_back(std::uint32_t(std::lround(seconds * 10000)));
        }
        out.push_back(time);
        ExposureProperty number{kFNumber, kUInt16, simcam::ApertureChoices(), {}};
        // The first two characters are skipped, so a text like "f/2.8" is read as 2.8 and stored
        // as 280. Each choice must therefore begin with a two-character prefix.
        for (const auto& choice : number.choices)
            number.values.push_back(std::uint32_t(std::lround(std::atof(choice.c_str() + 2) * 100)));
        out.push_back(number);
        // PTP's own ExposureIndex has no auto (a maker's extension would).
        ExposureProperty index{kExposureIndex, kUInt16, {}, {}};
        for (const auto& choice : simcam::IsoChoices())
            if (choice != "Auto") {
                index.choices.push_back(choice);
                index.values.push_back(std::uint32_t(std::atoi(choice.c_str())));
            }
        out.push_back(index);
        ExposureProperty bias{kExposureBiasCompensation, kInt16, simcam::CompensationChoices(), {}};
        // Makes 31 values, from -5 EV to +5 EV in thirds, which have to match the compensation
        // texts one for one and in the same order. One third down is -333.33, rounded to -333 and
        // stored as 0xFEB3.
        for (int thirds = -15; thirds <= 15; ++thirds)
            bias.values.push_back(std::uint16_t(std::int16_t(std::lround(thirds * 1000.0 / 3))));
        out.push_back(bias);
        out.push_back({kCompressionSetting, kUInt8, {"Large Fine JPEG", "RAW", "RAW + Large Fine JPEG"}, {0, 1, 2}});
        return out;
    }();
    return properties;
}

// Gives nullptr for a code that is not in the table, which is how operation() and setProperty()
// tell the exposure properties from the rest.
const ExposureProperty* exposureProperty(std::uint32_t code) {
    for (const auto& property : ExposureProperties())
        if (property.code == code)
            return &property;
    return nullptr;
}

// The text of the exposure that a property stands for.
std::string& exposureText(simcam::Exposure& e, std::uint16_t code) {
    // The result refers into `e`, so the same function serves for reading a text and for replacing
    // it. A code without a case of its own falls to the compensation, so callers pass codes taken
    // from the table.
    switch (code) {
    case kExposureTime:
        return e.shutter;
    case kFNumber:
        return e.aperture;
    case kExposureIndex:
        return e.iso;
    case kCompressionSetting:
        return e.format;
    default:
        return e.compensation;
    }
}

constexpr std::uint32_t kStorageID = 0x00010001;
constexpr const char* kManufacturer = "Zembrak";
constexpr const char* kModel = "Zembrak PTP/IP Camera";
// The limit holds for each wait for more bytes, not for a whole packet.
constexpr int kReadTimeoutMs = 10000;
// Checked before the payload is allocated, so a length field cannot ask for more memory than this.
constexpr std::size_t kLargestPacket = 64 << 20;
constexpr std::size_t kDataChunk = 1 << 16;

// Little-endian packing of PTP and PTP/IP datasets.
class Packer {
public:
    Packer& u8(std::uint8_t v) {
        mOut += char(v);
        return *this;
    }
    // Low byte first: 0x1001 goes out as 01 10. The wider forms are built from this one, which
    // keeps the order the same whatever the machine's own.
    Packer& u16(std::uint16_t v) { return u8(std::uint8_t(v)).u8(std::uint8_t(v >> 8)); }
    Packer& u32(std::uint32_t v) { return u16(std::uint16_t(v)).u16(std::uint16_t(v >> 16)); }
    Packer& u64(std::uint64_t v) { return u32(std::uint32_t(v)).u32(std::uint32_t(v >> 32)); }
    Packer& bytes(const std::string& b) {
        mOut += b;
        return *this;
    }
    // A PTP string: the count of UCS-2 units with the terminating 0, then the units; "" is a single 0.
    Packer& str(const std::string& text) {
        const auto units = ucs2(text);
        if (units.empty())
            return u8(0);
        // The count includes the terminating 0 and has to fit in one byte, so at most 254 units of
        // the text are kept. "AB" takes seven bytes: the count 3, two units and the 0.
        u8(std::uint8_t(std::min<std::size_t>(units.size() + 1, 255)));
        for (std::size_t i = 0; i < units.size() && i < 254; ++i)
            u16(units[i]);
        return u16(0);
    }
    // UCS-2 with its terminating 0, as the init packets carry names.
    Packer& name(const std::string& text) {
        // Unlike str(), this writes no count and does not shorten the text; the reader finds the
        // end by the 0.
        for (auto unit : ucs2(text))
            u16(unit);
        return u16(0);
    }
    Packer& u16s(const std::vector<std::uint16_t>& values) {
        // An array is a 32-bit count followed by its elements, so an empty one is four zero bytes.
        u32(std::uint32_t(values.size()));
        for (auto v : values)
            u16(v);
        return *this;
    }
    Packer& u32s(const std::vector<std::uint32_t>& values) {
        u32(std::uint32_t(values.size()));
        for (auto v : values)
            u32(v);
        return *this;
    }
    const std::string& data() const { return mOut; }

    // UTF-8 to UCS-2; a byte that is not UTF-8 (a name in a legacy encoding) becomes U+FFFD.
    static std::vector<std::uint16_t> ucs2(const std::string& text) {
        std::vector<std::uint16_t> out;
        for (std::size_t i = 0; i < text.size();) {
            const auto c = std::uint8_t(text[i]);
            // What stands when no branch below accepts the bytes: one replacement unit, and one
            // byte consumed. A four-byte sequence ends here for each of its bytes and so gives
            // four replacement units.
            std::uint32_t cp = 0xFFFD;
            std::size_t n = 1;
            // The bound is tested before the byte is read, so a sequence cut off by the end of the
            // text is treated as invalid instead of being read past the end.
            auto cont = [&](std::size_t k) {
                return i + k < text.size() && (std::uint8_t(text[i + k]) & 0xC0) == 0x80;
            };
            if (c < 0x80) {
                cp = c;
            } else if ((c & 0xE0) == 0xC0 && cont(1)) {
                // C3 A9 gives (3 << 6) | 0x29 = 0xE9.
                cp = ((c & 0x1Fu) << 6) | (std::uint8_t(text[i + 1]) & 0x3Fu);
                // A value under 0x80 in two bytes is an overlong form, as C0 80 is for 0. Just its
                // first byte is consumed, and the continuation byte then becomes a replacement
                // unit of its own.
                n = cp >= 0x80 ? 2 : 1;
                if (n == 1)
                    cp = 0xFFFD;
            } else if ((c & 0xF0) == 0xE0 && cont(1) && cont(2)) {
                cp = ((c & 0x0Fu) << 12) | ((std::uint8_t(text[i + 1]) & 0x3Fu) << 6) |
                     (std::uint8_t(text[i + 2]) & 0x3Fu);
                n = 3;
                // Refuses overlong forms and the surrogate range, which has no characters of its
                // own; here too the scan resumes one byte further on.
                if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) {
                    cp = 0xFFFD;
                    n = 1;
                }
            }
            out.push_back(std::uint16_t(cp)); // beyond the basic plane: not in UCS-2, so not on this card
            i += n;
        }
        return out;
    }

private:
    std::string mOut;
};

// A field that does not fit in the buffer reads as 0, so callers for which 0 would mean something
// must check the size first, as handleCommand() does.
std::uint32_t le32(const std::string& b, std::size_t at) {
    if (at + 4 > b.size())
        return 0;
    // Each byte passes through an unsigned type first: where char is signed, 0xFF would otherwise
    // widen to -1 and set all the higher bits.
    return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(b[at + 2])) << 16 | std::uint32_t(std::uint8_t(b[at + 3])) << 24;
}

std::uint16_t le16(const std::string& b, std::size_t at) {
    if (at + 2 > b.size())
        return 0;
    return std::uint16_t(std::uint8_t(b[at]) | std::uint8_t(b[at + 1]) << 8);
}

std::string packet(std::uint32_t type, const std::string& payload) {
    Packer p;
    // The length field counts its own four bytes and the type's four, so a packet without a
    // payload has length 8.
    p.u32(std::uint32_t(8 + payload.size())).u32(type).bytes(payload);
    return p.data();
}

// send() may take part of the data, so the loop goes on from where it stopped. MSG_NOSIGNAL turns
// a write to a closed connection into a false result instead of a SIGPIPE.
bool writeAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

// Blocks until `size` bytes have come. It is false on an error, on the peer's end of stream or
// when a single wait runs out, and `out` may then be partly filled.
bool readExact(int fd, char* out, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, kReadTimeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        const ssize_t n = read(fd, out + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

// After a false result the stream may stand in the middle of a packet, where the next header could
// not be found, so callers close the connection instead of reading on.
bool readPacket(int fd, std::uint32_t& type, std::string& payload) {
    char header[8];
    if (!readExact(fd, header, sizeof header))
        return false;
    const std::string h(header, sizeof header);
    const std::uint32_t length = le32(h, 0);
    type = le32(h, 4);
    // The length includes the header, so anything under 8 is malformed and would make the
    // subtraction below wrap round to a huge size.
    if (length < 8 || length > kLargestPacket)
        return false;
    payload.assign(length - 8, '\0');
    return payload.empty() || readExact(fd, payload.data(), payload.size());
}

// Resets the caller's own variable, so a second call does nothing. Without that, a repeated close
// could hit a descriptor number the system has since given to another connection.
void closeFd(int& fd) {
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// Besides hidden files this catches "." and "..", which the walk in scan() must not enter.
bool isHidden(const std::string& name) {
    return name.empty() || name[0] == '.';
}

std::string lower(std::string text) {
    // std::tolower() is undefined for negative values, which bytes above 0x7F have where char is
    // signed; hence the cast.
    for (auto& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::uint16_t formatOf(const std::string& path, bool folder) {
    // Tested before the extensions, so a folder whose name ends in ".jpg" is still reported as a
    // folder.
    if (folder)
        return kFormatAssociation;
    const std::string name = lower(path);
    if (name.ends_with(".jpg") || name.ends_with(".jpeg"))
        return kFormatExifJpeg;
    if (name.ends_with(".dng"))
        return kFormatDng;
    if (name.ends_with(".raw"))
        return kFormatUndefinedImage;
    if (name.ends_with(".txt"))
        return kFormatText;
    return kFormatUndefined;
}

// Width and height from a JPEG's frame header; {0, 0} when there is none.
std::pair<std::uint32_t, std::uint32_t> jpegSize(const std::string& jpeg) {
    auto byte = [&](std::size_t at) { return std::uint8_t(jpeg[at]); };
    if (jpeg.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8)
        return {0, 0};
    // Goes from segment to segment. The bound keeps the reads up to i + 8 inside the data, and a
    // file cut off before its frame header ends the loop without a size.
    for (std::size_t i = 2; i + 9 < jpeg.size();) {
        if (byte(i) != 0xFF)
            return {0, 0};
        const unsigned marker = byte(i + 1);
        // The length counts its own two bytes but not the marker's. A segment at 2 with length 16
        // is thus followed by one at 2 + 2 + 16 = 20.
        const std::size_t length = (byte(i + 2) << 8) | byte(i + 3);
        // The frame headers lie in C0 to CF, but C4, C8 and CC in that range are other segments.
        // Behind the length and one precision byte come the height and then the width, so the pair
        // is read in the opposite order.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            return {std::uint32_t((byte(i + 7) << 8) | byte(i + 8)), std::uint32_t((byte(i + 5) << 8) | byte(i + 6))};
        i += 2 + length;
    }
    return {0, 0};
}

// PTP's date form, "YYYYMMDDThhmmss", in local time.
std::string ptpDate(std::time_t when) {
    std::tm tm{};
    localtime_r(&when, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%S", &tm);
    return text;
}

} // namespace

PtpIpCamera::PtpIpCamera(Options options) : mOptions(std::move(options)) {}

// Closes a session that is still open when serve() returns, since the stop descriptor ends the
// loop without tidying up.
PtpIpCamera::~PtpIpCamera() {
    endSession();
    closeFd(mListenFd);
}

void PtpIpCamera::log(const std::string& text) const {
    if (mOptions.verbose)
        std::fprintf(stderr, "ptpip_camera: %s\n", text.c_str());
}

bool PtpIpCamera::listen(std::string& error) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(mOptions.port));
    if (inet_pton(AF_INET, mOptions.address.c_str(), &address.sin_addr) != 1) {
        error = "not an IPv4 address: " + mOptions.address;
        return false;
    }
    mListenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    // A camera that comes back takes its address again at once, while the old connections linger.
    if (mListenFd < 0 || setsockopt(mListenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(mListenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(mListenFd, 8) != 0) {
        // The text is made before closeFd(), because closing may change errno.
        error = mOptions.address + ":" + std::to_string(mOptions.port) + ": " + std::strerror(errno);
        closeFd(mListenFd);
        return false;
    }
    // With port 0 the system picks a free port, so the real number is read back from the socket.
    socklen_t size = sizeof address;
    getsockname(mListenFd, reinterpret_cast<sockaddr*>(&address), &size);
    mPort = ntohs(address.sin_port);
    return true;
}

void PtpIpCamera::serve(int stopFd) {
    for (;;) {
        // Rebuilt each time round, since connections come and go. The first two places are fixed,
        // which is why the loop below starts at 2.
        std::vector<pollfd> fds{{stopFd, POLLIN, 0}, {mListenFd, POLLIN, 0}};
        if (mCmdFd >= 0)
            fds.push_back({mCmdFd, POLLIN, 0});
        if (mEvtFd >= 0)
            fds.push_back({mEvtFd, POLLIN, 0});
        // Wakes for traffic or when the next queued event is due, so delayed events need no thread
        // of their own.
        const int ready = poll(fds.data(), fds.size(), nextEventTimeoutMs());
        if (ready < 0 && errno != EINTR)
            return;
        if (fds[0].revents)
            return;
        sendDueEvents();
        // Reached after a time-out or an interrupted poll, where no descriptor has anything to
        // report.
        if (ready <= 0)
            continue;
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (!fds[i].revents)
                continue;
            // Compared with the current members, not just by place: a command can make
            // takePicture() close the event connection, and the entry left in the list then
            // matches nothing and is passed over.
            if (fds[i].fd == mCmdFd && !handleCommand()) {
                log("the initiator went away");
                endSession();
                // Leaves the loop because endSession() has closed both connections, and the rest
                // of the list holds descriptors that are no longer open.
                break;
            }
            if (fds[i].fd == mEvtFd) {
                // The initiator sends nothing here but probes; its end closes the session.
                std::uint32_t type;
                std::string payload;
                if (!readPacket(mEvtFd, type, payload)) {
                    log("the event connection closed");
                    endSession();
                    break;
                }
                if (type == kProbeRequest)
                    writeAll(mEvtFd, packet(kProbeResponse, {}));
            }
        }
        // New connections come last. An initiator that left in this round has then freed its
        // place, and a fresh descriptor cannot take the number of one still listed above.
        if (fds[1].revents)
            accept();
    }
}

// Takes one connection and decides by its first packet what it is. Reading that packet blocks the
// serving loop, for at most the read time-out at each wait.
void PtpIpCamera::accept() {
    int fd = accept4(mListenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    const int on = 1;
    // Replies are made of several small packets; without this, the system could hold one back
    // until the previous one is acknowledged.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::uint32_t type = 0;
    std::string payload;
    if (!readPacket(fd, type, payload)) {
        close(fd);
        return;
    }
    if (type == kInitCommandRequest) {
        // Read afresh for each command connection, so a changed setting takes effect when an
        // initiator connects again, not in the middle of a session.
        const simcam::Settings settings = simcam::ReadSettings(mOptions.folder);
        if (settings.fault("camera-gone")) {
            log("camera-gone: a connection closed unanswered");
            close(fd);
            return;
        }
        // One initiator at a time: the members hold a single command connection, and the session
        // state belongs to it.
        if (mCmdFd >= 0) {
            log("a second initiator turned away");
            writeAll(fd, packet(kInitFail, Packer().u32(0x1).data()));
            close(fd);
            return;
        }
        mSettings = settings;
        mExposure = simcam::ReadExposure(mOptions.folder, settings);
        mCmdFd = fd;
        // A new number for each command connection, so an event request that still carries an
        // earlier number is not joined to this session.
        mConnection += 1;
        Packer ack;
        ack.u32(mConnection);
        for (int i = 0; i < 16; ++i)
            ack.u8(std::uint8_t(0x5A + i)); // the camera's GUID
        ack.name(kModel).u16(0).u16(1);     // version 1.0
        writeAll(fd, packet(kInitCommandAck, ack.data()));
        log("command connection " + std::to_string(mConnection));
        return;
    }
    // The first four payload bytes name the command connection that the event connection belongs
    // to. It must be open, still lack an event connection and have that number; a second event
    // connection falls through to the refusal.
    if (type == kInitEventRequest && mCmdFd >= 0 && mEvtFd < 0 && le32(payload, 0) == mConnection) {
        mEvtFd = fd;
        writeAll(fd, packet(kInitEventAck, {}));
        log("event connection " + std::to_string(mConnection));
        return;
    }
    writeAll(fd, packet(kInitFail, Packer().u32(0x1).data()));
    close(fd);
}

// Safe to repeat, as the destructor does. The queued events go with the session they belong to,
// while the handles stay, so an initiator that reconnects finds a file under the handle it had.
void PtpIpCamera::endSession() {
    closeFd(mCmdFd);
    closeFd(mEvtFd);
    mSessionOpen = false;
    mEvents.clear();
}

// Gives poll() its time-out: -1, to wait without limit, when nothing is queued or there is no
// event connection to send on. The front of the queue alone decides, so an event behind it waits
// its turn.
int PtpIpCamera::nextEventTimeoutMs() const {
    if (mEvents.empty() || mEvtFd < 0)
        return -1;
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(mEvents.front().due - Clock::now());
    // The conversion drops the fraction, so one is added: with 2.7 ms left the wait is 3 ms, not
    // 2, and poll() does not wake just before the event is due. An overdue event gives 0.
    return int(std::max<std::int64_t>(0, wait.count() + 1));
}

// Events leave in the order they were queued, and without an event connection they stay in the
// queue.
void PtpIpCamera::sendDueEvents() {
    while (!mEvents.empty() && mEvtFd >= 0 && mEvents.front().due <= Clock::now()) {
        const Event e = mEvents.front();
        mEvents.pop_front();
        Packer p;
        p.u16(e.code).u32(e.transaction);
        // These two carry a parameter, the object's handle or the store's ID. The completion of a
        // capture is known by its transaction alone.
        if (e.code == kObjectAdded || e.code == kStoreFullEvent)
            p.u32(e.param);
        log("event " + std::to_string(e.code) + " " + std::to_string(e.param));
        if (!writeAll(mEvtFd, packet(kEvent, p.data())))
            return;
    }
}

// The time matters just while the "busy" fault is set. It is moved forward when a session opens
// and after a picture is taken.
bool PtpIpCamera::busy() const {
    return mSettings.fault("busy") && Clock::now() < mBusyUntil;
}

// Handles one packet of the command connection. A false result tells serve() to end the session,
// so it stands for a broken connection or packet, while an operation that fails is answered with
// its code and gives true.
bool PtpIpCamera::handleCommand() {
    std::uint32_t type = 0;
    std::string payload;
    if (!readPacket(mCmdFd, type, payload))
        return false;
    if (type == kProbeRequest)
        return writeAll(mCmdFd, packet(kProbeResponse, {}));
    // Ten bytes are the fixed part: four for the data phase, two for the operation and four for
    // the transaction.
    if (type != kOperationRequest || payload.size() < 10)
        return false;
    const std::uint32_t dataPhase = le32(payload, 0);
    const std::uint16_t code = le16(payload, 4);
    const std::uint32_t transaction = le32(payload, 6);
    std::vector<std::uint32_t> params;
    // A payload of 18 bytes gives (18 - 10) / 4 = 2 parameters. At most five are read, and an
    // incomplete one at the end is ignored.
    for (std::size_t at = 10; at + 4 <= payload.size() && params.size() < 5; at += 4)
        params.push_back(le32(payload, at));
    if (dataPhase == 2) {
        // Data from the initiator: a property's new value; anything else (uploads) is taken in, then refused.
        std::uint32_t dataType = 0;
        std::string data, value;
        // The whole data phase is read even for an operation that will be refused; its remaining
        // packets would otherwise be taken for the next request.
        do {
            if (!readPacket(mCmdFd, dataType, data))
                return false;
            // The first four bytes of each data packet are the transaction number and not part of
            // the value. The end packet may carry data too, so it is added as well.
            if ((dataType == kData || dataType == kEndData) && data.size() > 4)
                value += data.substr(4);
        } while (dataType != kEndData);
        Reply reply;
        reply.code = code == kSetDevicePropValue ? setProperty(params.empty() ? 0 : params[0], value)
                                                 : std::uint16_t(kOperationNotSupported);
        log("operation " + std::to_string(code) + " answered " + std::to_string(reply.code));
        return sendReply(transaction, reply);
    }
    const Reply reply = operation(code, transaction, params);
    log("operation " + std::to_string(code) + " answered " + std::to_string(reply.code));
    if (!sendReply(transaction, reply))
        return false;
    // Runs after the answer has been sent, so the initiator learns that the capture was accepted
    // before any event of it. The exchange clears the request first, so one request gives one
    // picture.
    if (auto pending = std::exchange(mPendingCapture, std::nullopt))
        takePicture(*pending);
    return true;
}

bool PtpIpCamera::sendReply(std::uint32_t transaction, const Reply& reply) {
    if (reply.hasData) {
        Packer start;
        // Announces the full size even when the transfer will be cut short, so the initiator can
        // tell that bytes are missing.
        start.u32(transaction).u64(reply.data.size());
        if (!writeAll(mCmdFd, packet(kStartData, start.data())))
            return false;
        const std::size_t end = reply.dropHalfway ? reply.data.size() / 2 : reply.data.size();
        std::size_t at = 0;
        // Runs at least once, because a data phase without bytes still needs its end packet.
        do {
            const std::size_t n = std::min(kDataChunk, end - at);
            // Measured against the full size, not `end`. 150000 bytes go out as 65536, 65536 and
            // 18928, the last as the end packet; cut halfway, 65536 and 9464 both go out as plain
            // data and no end packet follows.
            const bool last = at + n == reply.data.size();
            Packer chunk;
            chunk.u32(transaction).bytes(reply.data.substr(at, n));
            if (!writeAll(mCmdFd, packet(last ? kEndData : kData, chunk.data())))
                return false;
            at += n;
        } while (at < end);
        if (reply.dropHalfway) {
            log("connection-drops: both connections dropped halfway through a download");
            // Neither a response nor an error code is sent: the false result makes serve() close
            // both connections.
            return false;
        }
    }
    Packer response;
    response.u16(reply.code).u32(transaction);
    for (auto p : reply.params)
        response.u32(p);
    return writeAll(mCmdFd, packet(kOperationResponse, response.data()));
}

PtpIpCamera::Reply PtpIpCamera::operation(std::uint16_t code, std::uint32_t transaction,
                                          const std::vector<std::uint32_t>& p) {
    Reply r;
    // A parameter that was not sent counts as 0, so a short request and one with explicit zeros
    // are treated alike.
    auto param = [&](std::size_t i) { return i < p.size() ? p[i] : 0u; };
    auto data = [&](std::string bytes) {
        r.hasData = true;
        r.data = std::move(bytes);
        return r;
    };
    auto answer = [&](std::uint16_t rc) {
        r.code = rc;
        return r;
    };
    // Answered before the session check, so an initiator can ask what the camera is without
    // opening a session.
    if (code == kGetDeviceInfo)
        return data(deviceInfo());
    if (code == kOpenSession) {
        if (mSessionOpen)
            return answer(kSessionAlreadyOpen);
        mSessionOpen = true;
        // A session begins with the busy period. Just the "busy" fault makes it felt, as busy()
        // asks for both.
        mBusyUntil = Clock::now() + std::chrono::milliseconds(mSettings.busyMs);
        scan();
        return r;
    }
    if (!mSessionOpen)
        return answer(kSessionNotOpen);
    switch (code) {
    case kCloseSession:
        // The connections stay up, so the initiator may open another session on them.
        mSessionOpen = false;
        return r;
    case kGetStorageIDs:
        return data(Packer().u32s({kStorageID}).data());
    case kGetStorageInfo:
        if (param(0) != kStorageID)
            return answer(kInvalidStorageID);
        return data(storageInfo());
    case kGetNumObjects:
    case kGetObjectHandles: {
        const std::uint32_t storage = param(0), format = param(1), parent = param(2);
        if (storage != kStorageID && storage != 0xFFFFFFFF)
            return answer(kInvalidStorageID);
        // Files may have changed in the folder since the last request, so the listing starts from
        // a fresh look at it.
        scan();
        if (parent != 0 && parent != 0xFFFFFFFF) {
            const Object* folder = object(parent);
            if (!folder || !folder->folder)
                return answer(kInvalidParentObject);
        }
        std::vector<std::uint32_t> handles;
        for (const auto& [handle, o] : mObjects) {
            // Parent 0 asks for all objects and 0xFFFFFFFF for those at the top. The top folder is
            // stored with parent 0, hence the translation before the comparison.
            if (parent != 0 && o.parent != (parent == 0xFFFFFFFF ? 0 : parent))
                continue;
            if (format != 0 && formatOf(o.path, o.folder) != format)
                continue;
            handles.push_back(handle);
        }
        if (code == kGetNumObjects) {
            r.params = {std::uint32_t(handles.size())};
            return r;
        }
        return data(Packer().u32s(handles).data());
    }
    case kGetObjectInfo: {
        std::string info;
        if (!objectInfo(param(0), info))
            return answer(kInvalidObjectHandle);
        return data(info);
    }
    case kGetObject:
    case kGetPartialObject:
    case kGetThumb: {
        // The same setting decides whether deviceInfo() lists the operation, so what is announced
        // and what is answered agree.
        if (code == kGetPartialObject && !mSettings.partialReads)
            return answer(kOperationNotSupported);
        const Object* o = object(param(0));
        if (!o || o->folder)
            return answer(kInvalidObjectHandle);
        if (busy())
            return answer(kDeviceBusy);
        std::string bytes;
        if (!simcam::ReadWholeFile(mOptions.folder + "/" + o->path, bytes))
            return answer(kInvalidObjectHandle);
        if (code == kGetThumb) {
            std::string exif, thumbnail;
            if (mSettings.fault("no-thumbnail") || !simcam::ExifOf(bytes, exif, thumbnail) || thumbnail.empty())
                return answer(kNoThumbnailPresent);
            return data(thumbnail);
        }
        if (code == kGetPartialObject) {
            // Both values are cut to the file: in one of 1000 bytes, offset 900 and size 200 give
            // 100 bytes, and an offset past the end gives none. The reply's parameter tells the
            // size really sent.
            const std::size_t offset = std::min<std::size_t>(param(1), bytes.size());
            const std::size_t size = std::min<std::size_t>(param(2), bytes.size() - offset);
            r.params = {std::uint32_t(size)};
            return data(bytes.substr(offset, size));
        }
        // Thumbnails and partial reads have returned by now, so this fault and the dropped
        // connection touch full downloads alone.
        if (mSettings.fault("download-fails"))
            return answer(kIncompleteTransfer);
        r.dropHalfway = mSettings.fault("connection-drops");
        // A download that will be cut halfway is not counted as a full read.
        if (!r.dropHalfway)
            simcam::CountFullRead(mOptions.folder);
        return data(std::move(bytes));
    }
    case kDeleteObject: {
        const Object* o = object(param(0));
        if (!o || o->folder)
            return answer(kInvalidObjectHandle);
        if (busy())
            return answer(kDeviceBusy);
        if (mSettings.fault("delete-fails"))
            return answer(kObjectWriteProtected);
        // The file goes first; if that fails, the handle stays valid and the object can still be
        // listed.
        if (unlink((mOptions.folder + "/" + o->path).c_str()) != 0)
            return answer(kGeneralError);
        // Must come before the next line: `o` points into mObjects, and erasing the object there
        // destroys the path used here.
        mHandles.erase(o->path);
        mObjects.erase(param(0));
        return r;
    }
    case kInitiateCapture:
        return capture(transaction);
    case kGetDevicePropDesc:
    case kGetDevicePropValue: {
        if (const ExposureProperty* property = exposureProperty(param(0)))
            return data(propertyData(*property, code == kGetDevicePropDesc));
        // A negative battery setting means a camera without that property, and deviceInfo() leaves
        // it out by the same test.
        if (param(0) != kBatteryLevel || mSettings.battery < 0)
            return answer(kDevicePropNotSupported);
        const auto level = std::uint8_t(mSettings.battery);
        Packer v;
        if (code == kGetDevicePropDesc) // UINT8, read-only, default 100, the level now, range 0..100 step 1
            v.u16(kBatteryLevel).u16(0x0002).u8(0).u8(100).u8(level).u8(1).u8(0).u8(100).u8(1);
        else
            v.u8(level);
        return data(v.data());
    }
    default:
        return answer(kOperationNotSupported);
    }
}

PtpIpCamera::Reply PtpIpCamera::capture(std::uint32_t transaction) {
    Reply r;
    const simcam::Settings& s = mSettings;
    // The first condition that holds decides the answer. Under the "no-event" fault the reply is
    // left as for an accepted capture, but nothing is noted, so neither a file nor an event
    // follows.
    if (busy())
        r.code = kDeviceBusy;
    else if (s.fault("capture-refused"))
        r.code = kGeneralError;
    else if (s.fault("store-full"))
        r.code = kStoreFull;
    else if (!s.fault("no-event"))
        mPendingCapture = transaction; // taken once the answer is out, as a camera answers before it exposes
    return r;
}

void PtpIpCamera::takePicture(std::uint32_t transaction) {
    const simcam::Settings& s = mSettings;
    const bool rawOnly = simcam::RawOnly(mExposure);
    // The RAW file is made from the JPEG, so the JPEG is made even when it will not be stored.
    const bool withRaw = rawOnly || simcam::RawAndJpeg(mExposure);
    std::string jpeg, dng, dngId;
    // The contents are complete in memory before a file name is asked for, so a failure here
    // leaves nothing on the card and queues no event.
    if (!simcam::MakePictureFile(mOptions.folder, s, kModel, simcam::CameraDateTime(mOptions.folder, s),
                                 !s.fault("no-thumbnail"), jpeg)) {
        log("the picture could not be made");
        return;
    }
    if (withRaw && !simcam::MakeDngOfPicture(mOptions.folder, jpeg, dng, dngId)) {
        log("the RAW file could not be made");
        return;
    }
    std::string subfolder, base;
    if (!simcam::NextPictureName(mOptions.folder, subfolder, base)) {
        log("the card has no free file name left");
        // Due at once, without the capture delay, since there is no picture to wait for.
        mEvents.push_back({Clock::now(), kStoreFullEvent, 0, kStorageID});
        return;
    }
    // The files of the press, the RAW file first, as the camera announces them.
    const std::string sub = std::string(simcam::kDcimFolder) + "/" + subfolder;
    std::vector<std::string> files;
    if (withRaw)
        files.push_back(sub + "/" + base + ".DNG");
    if (!rawOnly)
        files.push_back(sub + "/" + base + ".JPG");
    for (const auto& file : files) {
        const bool raw = file.ends_with(".DNG");
        if (!simcam::WriteWholeFile(mOptions.folder + "/" + file, raw ? dng : jpeg)) {
            log("the card is full: " + file);
            mEvents.push_back({Clock::now(), kStoreFullEvent, 0, kStorageID});
            return;
        }
        // The record is an extra: when it fails, the file stays on the card and is announced all
        // the same.
        if (s.record && !(raw ? simcam::RecordMadeFile(mOptions.folder, "/" + file, dng, dngId)
                              : simcam::RecordMadePicture(mOptions.folder, "/" + file, jpeg)))
            log("the made file could not be recorded: " + file);
    }
    // Gives the new files their handles. The events below look them up with operator[], which
    // would insert a handle of 0 for a path not yet known.
    scan();
    const auto due = Clock::now() + std::chrono::milliseconds(s.captureDelayMs);
    // Counted from the moment the events are due: with a delay of 500 ms and a busy time of 2000
    // ms, the camera is busy for 2500 ms from here.
    if (s.fault("busy"))
        mBusyUntil = due + std::chrono::milliseconds(s.busyMs);
    if (s.fault("event-error")) {
        log("event-error: the event connection closed");
        // The command connection and the session stay open, and the files are on the card, so a
        // listing still finds them.
        closeFd(mEvtFd);
        return;
    }
    if (s.fault("lost-event"))
        return;
    // All are due at the same moment, and the queue keeps their order: the RAW file, the JPEG,
    // then the completion, so the initiator knows each handle before it hears that the capture is
    // over.
    for (const auto& file : files)
        mEvents.push_back({due, kObjectAdded, 0, mHandles[file]});
    mEvents.push_back({due, kCaptureComplete, transaction, 0});
}

std::string PtpIpCamera::deviceInfo() const {
    // Initiators learn from this list what they may ask for, so it has to be kept in step with the
    // cases in operation() and the property write in handleCommand().
    std::vector<std::uint16_t> operations{kGetDeviceInfo,     kOpenSession,        kCloseSession,      kGetStorageIDs,
                                          kGetStorageInfo,    kGetNumObjects,      kGetObjectHandles,  kGetObjectInfo,
                                          kGetObject,         kGetThumb,           kDeleteObject,      kInitiateCapture,
                                          kGetDevicePropDesc, kGetDevicePropValue, kSetDevicePropValue};
    if (mSettings.partialReads)
        operations.push_back(kGetPartialObject);
    Packer p;
    // The dataset has no field names or tags; a reader knows the fields by position, so the order
    // of these calls is the format.
    p.u16(100).u32(0).u16(0).str("").u16(0);
    p.u16s(operations);
    p.u16s({kObjectAdded, kCaptureComplete});
    std::vector<std::uint16_t> properties;
    if (mSettings.battery >= 0)
        properties.push_back(kBatteryLevel);
    for (const auto& property : ExposureProperties())
        properties.push_back(property.code);
    p.u16s(properties);
    p.u16s({kFormatExifJpeg, kFormatDng});
    p.u16s({kFormatExifJpeg, kFormatDng, kFormatUndefinedImage, kFormatAssociation});
    p.str(kManufacturer).str(kModel).str("1.0").str(mSettings.serial);
    return p.data();
}

std::string PtpIpCamera::storageInfo() const {
    // Both stay 0 when the file system cannot be asked.
    std::uint64_t capacity = 0, free = 0;
    struct statvfs vfs;
    if (statvfs(mOptions.folder.c_str(), &vfs) == 0) {
        // Widened before the multiplication, so a large disk does not overflow where the system's
        // own types are narrower.
        capacity = std::uint64_t(vfs.f_blocks) * vfs.f_frsize;
        free = std::uint64_t(vfs.f_bavail) * vfs.f_frsize;
    }
    if (mSettings.fault("store-full"))
        free = 0;
    Packer p;
    // Removable RAM, a hierarchical file system, read-only with deletion.
    p.u16(0x0004).u16(0x0002).u16(0x0002).u64(capacity).u64(free).u32(0xFFFFFFFF);
    p.str("Zembrak memory card").str("ZEMBRAK");
    return p.data();
}

std::uint32_t PtpIpCamera::handleFor(const std::string& path, std::uint32_t parent, bool folder) {
    // emplace() leaves an existing entry alone, so a known path keeps its handle. The counter
    // moves on just for a new one: with the counter at 7 a new path gets 7 and the next gets 8. A
    // deleted file's handle is not given out again.
    auto [it, added] = mHandles.emplace(path, mNextHandle);
    if (added)
        ++mNextHandle;
    mObjects[it->second] = Object{path, parent, folder};
    return it->second;
}

// Brings the two maps in line with the disk: first a walk that adds what it finds, then a sweep
// that drops the paths it did not meet. The sweep can erase objects, so pointers from object()
// must not be relied on across a call.
void PtpIpCamera::scan() {
    std::set<std::string> seen;
    struct Walk {
        PtpIpCamera* self;
        std::set<std::string>* seen;
        void operator()(const std::string& path, std::uint32_t parent, int depth) {
            // The folder gets its handle before its contents are read, because the children record
            // it as their parent.
            const std::uint32_t handle = self->handleFor(path, parent, true);
            seen->insert(path);
            // A folder this deep is listed but not opened. stat() follows symbolic links, so
            // without a limit a link back to a parent folder would keep the walk going down.
            if (depth > 8)
                return;
            DIR* d = opendir((self->mOptions.folder + "/" + path).c_str());
            if (!d)
                return;
            std::vector<std::string> names;
            while (dirent* e = readdir(d))
                if (!isHidden(e->d_name))
                    names.push_back(e->d_name);
            closedir(d);
            // readdir() promises no order. Sorting gives files first met in the same scan
            // ascending handles in the order of their names.
            std::sort(names.begin(), names.end());
            for (const auto& name : names) {
                const std::string child = path + "/" + name;
                struct stat st;
                // The entry may have gone since the folder was read, or be a link to nothing;
                // either way it is passed over.
                if (stat((self->mOptions.folder + "/" + child).c_str(), &st) != 0)
                    continue;
                // Apart from folders, just regular files get a handle, and a name with ".tmp"
                // anywhere in it is passed over.
                if (S_ISDIR(st.st_mode)) {
                    (*this)(child, handle, depth + 1);
                } else if (S_ISREG(st.st_mode) && name.find(".tmp") == std::string::npos) {
                    self->handleFor(child, handle, false);
                    seen->insert(child);
                }
            }
        }
    };
    struct stat st;
    const std::string dcim = simcam::kDcimFolder;
    // Without the picture folder nothing is seen, and the sweep below then empties both maps.
    if (stat((mOptions.folder + "/" + dcim).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        Walk{this, &seen}(dcim, 0, 0);
    for (auto it = mHandles.begin(); it != mHandles.end();) {
        if (seen.count(it->first)) {
            ++it;
            continue;
        }
        // The handle is read from the entry before that entry is erased, and erase() returns the
        // next position because the old one is no longer valid.
        mObjects.erase(it->second);
        it = mHandles.erase(it);
    }
}

const PtpIpCamera::Object* PtpIpCamera::object(std::uint32_t handle) {
    auto it = mObjects.find(handle);
    if (it == mObjects.end()) {
        // An unknown handle gets one fresh look at the folder before it is given up.
        scan();
        it = mObjects.find(handle);
    }
    if (it == mObjects.end())
        return nullptr;
    struct stat st;
    // A known handle is checked against the disk as well. When the file has gone, the scan drops
    // its entry, which makes `it` invalid, so nothing may be read through it afterwards.
    if (stat((mOptions.folder + "/" + it->second.path).c_str(), &st) != 0) {
        scan();
        return nullptr;
    }
    return &it->second;
}

bool PtpIpCamera::objectInfo(std::uint32_t handle, std::string& out) {
    const Object* o = object(handle);
    if (!o)
        return false;
    const std::string full = mOptions.folder + "/" + o->path;
    struct stat st;
    if (stat(full.c_str(), &st) != 0)
        return false;
    const std::uint16_t format = formatOf(o->path, o->folder);
    std::uint32_t thumbSize = 0, width = 0, height = 0;
    // The picture's size and its thumbnail are looked up for JPEGs; for other formats these fields
    // stay 0.
    if (format == kFormatExifJpeg) {
        std::string bytes, exif, thumbnail;
        if (simcam::ReadWholeFile(full, bytes)) {
            std::tie(width, height) = jpegSize(bytes);
            if (!mSettings.fault("no-thumbnail") && simcam::ExifOf(bytes, exif, thumbnail))
                thumbSize = std::uint32_t(thumbnail.size());
        }
    }
    // For the top folder there is no slash: rfind() gives npos, adding 1 wraps it to 0, and the
    // whole path is the name.
    const std::string name = o->path.substr(o->path.rfind('/') + 1);
    log("object " + std::to_string(handle) + ": " + o->path + ", " + std::to_string(st.st_size) + " bytes, " +
        ptpDate(st.st_mtime));
    Packer p;
    p.u32(kStorageID).u16(format).u16(0).u32(o->folder ? 0 : std::uint32_t(st.st_size));
    p.u16(thumbSize ? kFormatExifJpeg : 0).u32(thumbSize).u32(thumbSize ? 160 : 0).u32(0);
    p.u32(width).u32(height).u32(width ? 24 : 0);
    p.u32(o->parent).u16(o->folder ? 0x0001 : 0).u32(0).u32(0);
    // The file's modification time serves as both the capture date and the modification date.
    p.str(name).str(ptpDate(st.st_mtime)).str(ptpDate(st.st_mtime)).str("");
    out = p.data();
    return true;
}

std::string PtpIpCamera::propertyData(const ExposureProperty& property, bool describe) {
    const std::string& current = exposureText(mExposure, property.code);
    // A text that is not among the choices makes the first value of the property stand in for it,
    // so the initiator is told a value it can also set.
    const auto at = std::find(property.choices.begin(), property.choices.end(), current);
    // A shutter speed the unit cannot carry (set on the simulated camera) reads as the slowest it can.
    const std::uint32_t value =
        property.values[at == property.choices.end() ? 0 : size_t(at - property.choices.begin())];
    Packer p;
    // Writes a value in the width of the property's type; the same bits serve for a signed 16-bit
    // value.
    const auto put = [&](std::uint32_t v) {
        if (property.type == kUInt32)
            p.u32(v);
        else if (property.type == kUInt8)
            p.u8(std::uint8_t(v));
        else
            p.u16(std::uint16_t(v));
    };
    if (!describe) {
        put(value);
        return p.data();
    }
    // A freshly constructed exposure supplies the factory defaults, with the same fallback to the
    // first value.
    simcam::Exposure defaults;
    const auto factory =
        std::find(property.choices.begin(), property.choices.end(), exposureText(defaults, property.code));
    p.u16(property.code).u16(property.type).u8(1); // read and write
    put(property.values[factory == property.choices.end() ? 0 : size_t(factory - property.choices.begin())]);
    put(value);
    // The count must match the values that follow. For the image format the whole description is
    // 13 bytes: 2 + 2 + 1 for the head, 1 + 1 for the default and the current value, 1 + 2 for the
    // form and the count, and 3 for the values.
    p.u8(2).u16(std::uint16_t(property.values.size())); // an enumeration of its values
    for (const auto v : property.values)
        put(v);
    return p.data();
}

std::uint16_t PtpIpCamera::setProperty(std::uint32_t code, const std::string& data) {
    const ExposureProperty* property = exposureProperty(code);
    if (!property)
        return kDevicePropNotSupported;
    if (busy())
        return kDeviceBusy;
    const std::size_t size = property->type == kUInt32 ? 4 : property->type == kUInt8 ? 1 : 2;
    // Checked before the value is decoded, so the single-byte read below stays within the data.
    // Bytes beyond the type's size are ignored.
    if (data.size() < size)
        return kInvalidDevicePropValue;
    const std::uint32_t value = size == 4 ? le32(data, 0) : size == 2 ? le16(data, 0) : std::uint8_t(data[0]);
    // Compared as raw bits, without sign extension: -333 arrives as B3 FE, reads as 65203 and
    // matches the table. There is no rounding to a neighbour; a value outside the list is refused.
    const auto at = std::find(property->values.begin(), property->values.end(), value);
    if (at == property->values.end() || mSettings.fault("refuse-settings"))
        return kInvalidDevicePropValue;
    // The change is made on a copy and taken over after it has been written to the folder, so a
    // failed write leaves the camera's exposure as it was.
    simcam::Exposure exposure = mExposure;
    exposureText(exposure, property->code) = property->choices[size_t(at - property->values.begin())];
    if (!simcam::WriteExposure(mOptions.folder, exposure))
        return kGeneralError;
    mExposure = exposure;
    return kOK;
}

} // namespace ptpipcam
