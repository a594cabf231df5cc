// shutter_agent end to end on the project's cameras: the four commands, their JSON, their messages for every
// fault the camera can show, and what stands on disk and on the camera afterwards.
//
// One table, two cameras: by default the simulated camera (the project's libgphoto2 driver); with
// ZEMBRAK_TEST_CAMERA=ptpip the PTP/IP camera (ptpip_camera) on loopback, reached through libgphoto2's own PTP
// driver and its PTP/IP transport, the way cameras on Wi-Fi are. ctest runs the table against both; the cases
// named NetworkCamera and NetworkFaults are faults that only a camera on a network shows.

#include "PtpIpCameraProcess.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;
using testsupport::FileExists;
using testsupport::FolderEntries;
using testsupport::ReadFile;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::WriteFile;

constexpr std::uint32_t kCapture = 0x63636e69; // 'ccni'
constexpr std::uint32_t kDelete = 0x64656c31;  // 'del1'

const std::string kUsage = ReadFile(CAMERA_TOOL_TEST_DATA "/usage.txt");

// Whether this run is against the PTP/IP camera.
const bool kPtpIp = [] {
    const char* camera = std::getenv("ZEMBRAK_TEST_CAMERA");
    return camera && std::string(camera) == "ptpip";
}();
// The camera's name in the camera list: the driver's model, or the model the PTP/IP camera reports.
const std::string kCameraName = kPtpIp ? "Zembrak PTP/IP Camera" : "Zembrak Simulated Camera";

// Whether `text` has the shape of `pattern`, where each '9' stands for a decimal digit.
bool Matches(const std::string& text, const std::string& pattern) {
    if (text.size() != pattern.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (pattern[i] == '9' ? !isdigit(static_cast<unsigned char>(text[i])) : text[i] != pattern[i])
            return false;
    }
    return true;
}

// Width and height from a JPEG's frame header; {0, 0} when there is none.
std::pair<int, int> JpegSize(const std::string& jpeg) {
    std::size_t i = 2;
    if (jpeg.size() < 4 || static_cast<unsigned char>(jpeg[0]) != 0xFF || static_cast<unsigned char>(jpeg[1]) != 0xD8)
        return {0, 0};
    auto byte = [&](std::size_t at) { return static_cast<unsigned char>(jpeg[at]); };
    while (i + 9 < jpeg.size()) {
        if (byte(i) != 0xFF)
            return {0, 0};
        const unsigned marker = byte(i + 1);
        const std::size_t length = (byte(i + 2) << 8) | byte(i + 3);
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            return {(byte(i + 7) << 8) | byte(i + 8), (byte(i + 5) << 8) | byte(i + 6)};
        i += 2 + length;
    }
    return {0, 0};
}

// One camera (or several) with its card in a temporary folder, with the tool's home and state kept beside it.
// mSimulators names the cameras' folders, ':' between several; on the PTP/IP camera each folder is served by a
// ptpip_camera of its own, started when a run first needs it.
class SimulatedCamera : public testing::Test {
protected:
    TempDir mRoot{"camtool-sim"};
    std::string mCam = mRoot / "cam";
    std::string mOut = mRoot / "out";
    std::string mTmp = mRoot / "tmp";
    std::string mSimulators = mCam;

    void SetUp() override {
        mkdir(mCam.c_str(), 0755);
        mkdir(mOut.c_str(), 0755);
        mkdir(mTmp.c_str(), 0755);
    }

    testsupport::RunOptions Options() const {
        testsupport::RunOptions options;
        options.workingDirectory = mOut;
        options.env["HOME"] = mRoot / "home";
        options.env["XDG_STATE_HOME"] = mRoot / "state";
        options.env["TMPDIR"] = mTmp;
        options.env["SHUTTER_AGENT_SIMULATOR"] = kPtpIp ? testsupport::kUnset : mSimulators;
        options.env["SHUTTER_AGENT_NETWORK_CAMERAS"] = kPtpIp ? NetworkCameras() : testsupport::kUnset;
        options.env["SHUTTER_AGENT_DEBUG"] = testsupport::kUnset;
        options.env["SHUTTER_AGENT_CAMERA_STATUS"] = testsupport::kUnset;
        options.timeoutSeconds = 60;
        return options;
    }

    // The addresses of the PTP/IP cameras that serve the folders in mSimulators.
    std::string NetworkCameras() const {
        if (mSimulators == testsupport::kUnset)
            return testsupport::kUnset;
        std::string addresses;
        for (size_t start = 0; start <= mSimulators.size();) {
            size_t end = mSimulators.find(':', start);
            if (end == std::string::npos)
                end = mSimulators.size();
            const std::string folder = mSimulators.substr(start, end - start);
            start = end + 1;
            if (folder.empty())
                continue;
            addresses += (addresses.empty() ? "" : ",") + Network(folder).address();
        }
        return addresses;
    }

    testsupport::PtpIpCameraProcess& Network(const std::string& folder) const {
        auto& camera = mNetworkCameras[folder];
        if (!camera)
            camera = std::make_unique<testsupport::PtpIpCameraProcess>(PTPIP_CAMERA_PATH, folder);
        return *camera;
    }

    RunResult Run(const std::vector<std::string>& args) const {
        return testsupport::RunProgram(SHUTTER_AGENT_PATH, args, Options());
    }

    void Config(const std::string& text, const std::string& folder = "") const {
        WriteFile((folder.empty() ? mCam : folder) + "/config", text);
    }

    Json CameraList() const {
        RunResult r = Run({"--camera-list"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        return Json::parse(r.out);
    }

    std::string CameraHandle() const {
        Json list = CameraList();
        EXPECT_EQ(list.size(), 1u);
        return list.empty() ? "1" : std::to_string(list[0]["icao"].get<std::uint32_t>());
    }

    // Takes a picture and returns its dictionary.
    Json Take(const std::string& camera) const {
        RunResult r = Run({"--take-picture", camera, "--time-out", "30"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        return r.out.empty() ? Json::object() : Json::parse(r.out);
    }

    static std::string Handle(const Json& picture) { return std::to_string(picture["icao"].get<std::uint32_t>()); }

    // The handles of the pictures on the first camera.
    std::vector<std::uint32_t> PicturesOnCamera() const {
        std::vector<std::uint32_t> handles;
        Json list = CameraList();
        if (!list.empty())
            for (const Json& picture : list[0]["data"])
                handles.push_back(picture["icao"].get<std::uint32_t>());
        return handles;
    }

    bool OnCamera(const Json& picture) const {
        const auto handles = PicturesOnCamera();
        return std::find(handles.begin(), handles.end(), picture["icao"].get<std::uint32_t>()) != handles.end();
    }

    std::vector<std::string> Download(const std::string& handle, std::vector<std::string> more = {}) const {
        std::vector<std::string> args{"--download-image", handle,    "--file-name", mOut + "/img.jpg",
                                      "--thum-file-name", "thum.jpg"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    // After mRoot, so the cameras end before their folders go.
    mutable std::map<std::string, std::unique_ptr<testsupport::PtpIpCameraProcess>> mNetworkCameras;
};

TEST_F(SimulatedCamera, NoCameraListsAsAnEmptyArray) {
    mSimulators = testsupport::kUnset;
    for (const char* form : {"--camera-list", "--human-readable"}) {
        std::vector<std::string> args{"--camera-list"};
        if (std::string(form) == "--human-readable")
            args.push_back(form);
        RunResult r = Run(args);
        if (r.out != "[]" && r.exitCode == 0)
            GTEST_SKIP() << "a real camera is attached to this machine: " << r.out;
        EXPECT_EQ(r.out, "[]");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.exitCode, 0);
    }
}

TEST_F(SimulatedCamera, ListsOneCameraWithItsCapabilitiesAndPictures) {
    Json list = CameraList();
    ASSERT_EQ(list.size(), 1u);
    const Json& camera = list[0];
    EXPECT_NE(camera["icao"].get<std::uint32_t>(), 0u);
    EXPECT_EQ(camera["ifil"], kCameraName);
    EXPECT_NE(std::find(camera["capa"].begin(), camera["capa"].end(), kCapture), camera["capa"].end());
    EXPECT_NE(std::find(camera["capa"].begin(), camera["capa"].end(), kDelete), camera["capa"].end());
    EXPECT_TRUE(camera["data"].is_array());
    EXPECT_TRUE(camera["data"].empty());

    // The indented form is the same document, and "--help" puts the usage text before it.
    RunResult r = Run({"--help", "--camera-list", "--human-readable"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(r.out.compare(0, kUsage.size(), kUsage), 0);
    const std::string json = r.out.substr(kUsage.size());
    EXPECT_EQ(json.substr(0, 5), "[\n  {");
    EXPECT_NE(json.back(), '\n');
    // Free space on the card may move between the two runs.
    Json again = Json::parse(json);
    again[0].erase("stor");
    list[0].erase("stor");
    EXPECT_EQ(again, list);
}

TEST_F(SimulatedCamera, AFileNameThatIsNotUtf8StillListsTheCamera) {
    // Another device wrote a name in a legacy encoding onto the card.
    Take(CameraHandle());
    WriteFile(mCam + "/DCIM/100ZMBRK/IMG_\xe9t\xe9.JPG", ReadFile(mCam + "/DCIM/100ZMBRK/IMG_0001.JPG"));
    Json list = CameraList();
    ASSERT_EQ(list.size(), 1u);
    std::vector<std::string> names;
    for (const Json& picture : list[0]["data"])
        names.push_back(picture["ifil"].get<std::string>());
    EXPECT_NE(std::find(names.begin(), names.end(), "IMG_\xEF\xBF\xBDt\xEF\xBF\xBD.JPG"), names.end());
}

TEST_F(SimulatedCamera, TwoCamerasWithTheSameNameKeepTheirOwnHandlesAndPictures) {
    const std::string second = mRoot / "cam2";
    mkdir(second.c_str(), 0755);
    mSimulators = mCam + ":" + second;
    Json list = CameraList();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["ifil"], list[1]["ifil"]);
    const auto first = list[0]["icao"].get<std::uint32_t>();
    const auto other = list[1]["icao"].get<std::uint32_t>();
    EXPECT_NE(first, other);

    Json picture = Take(std::to_string(other));
    list = CameraList();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["icao"], first);
    EXPECT_TRUE(list[0]["data"].empty());
    ASSERT_EQ(list[1]["data"].size(), 1u);
    EXPECT_EQ(list[1]["data"][0]["icao"], picture["icao"]);
    EXPECT_FALSE(FolderEntries(second + "/DCIM").empty());
    EXPECT_TRUE(FolderEntries(mCam + "/DCIM").empty() || FolderEntries(mCam + "/DCIM/100ZMBRK").empty());
}

TEST_F(SimulatedCamera, TakeDescribesTheNewPicture) {
    const std::string camera = CameraHandle();
    RunResult r = Run({"--take-picture", camera, "--help"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.out.compare(0, kUsage.size(), kUsage), 0);
    Json picture = Json::parse(r.out.substr(kUsage.size()));
    ASSERT_TRUE(picture.is_object());
    EXPECT_NE(picture["icao"].get<std::uint32_t>(), 0u);
    EXPECT_NE(picture["icao"].get<std::uint32_t>(), std::stoul(camera));
    EXPECT_TRUE(Matches(picture["ifil"].get<std::string>(), "IMG_9999.JPG"));
    EXPECT_TRUE(Matches(picture["9003"].get<std::string>(), "9999:99:99 99:99:99"));
    EXPECT_EQ(picture["0100"], 1200);
    EXPECT_EQ(picture["0101"], 800);
    EXPECT_NE(picture["thum"].get<std::uint32_t>(), 0u);
    const std::string stored = mCam + "/DCIM/100ZMBRK/" + picture["ifil"].get<std::string>();
    ASSERT_TRUE(FileExists(stored));
    EXPECT_EQ(picture["isiz"].get<std::uint64_t>(), ReadFile(stored).size());

    // The picture stays on the camera under the same handle.
    EXPECT_TRUE(OnCamera(picture));
    // A second take gets a handle of its own.
    EXPECT_NE(Take(camera)["icao"], picture["icao"]);
}

TEST_F(SimulatedCamera, TakeAndDownloadStoresBothFilesAndDeletesThePicture) {
    const std::string camera = CameraHandle();
    RunResult r = Run({"--take-picture", camera, "--download-image", "--file-name", "img.jpg", "--thum-file-name",
                       "thum.jpg", "--thum-percent", "0.5", "--delete-image", "--time-out", "30"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(JpegSize(ReadFile(mOut + "/img.jpg")), std::make_pair(1200, 800));
    EXPECT_EQ(JpegSize(ReadFile(mOut + "/thum.jpg")), std::make_pair(600, 400));
    EXPECT_TRUE(PicturesOnCamera().empty());
    EXPECT_TRUE(FolderEntries(mCam + "/DCIM/100ZMBRK").empty());
    EXPECT_TRUE(FolderEntries(mTmp).empty());
}

// A camera that cannot read part of a file sends the whole picture for its date; the download takes the picture
// from that copy instead of asking the camera for it again, in the take's own process or in a later one.
TEST_F(SimulatedCamera, APictureCrossesTheCableOnceWithoutPartialReads) {
    const std::string camera = CameraHandle();
    Config("partial_reads = no\n");
    const std::string fullReads = mCam + "/.zembrak-simcam/full_reads";
    auto stored = [&] { return ReadFile(mCam + "/DCIM/100ZMBRK/" + *FolderEntries(mCam + "/DCIM/100ZMBRK").begin()); };

    {
        SCOPED_TRACE("take and download in one process");
        RunResult r = Run({"--take-picture", camera, "--download-image", "--file-name", "one.jpg", "--thum-file-name",
                           "one-thum.jpg", "--thum-percent", "0.1", "--time-out", "30"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(ReadFile(fullReads), "1\n");
        EXPECT_EQ(ReadFile(mOut + "/one.jpg"), stored());
        EXPECT_EQ(JpegSize(ReadFile(mOut + "/one-thum.jpg")), std::make_pair(120, 80));
        Run({"--delete-image", std::to_string(PicturesOnCamera().at(0))});
    }
    {
        SCOPED_TRACE("take, then download and delete in a later process");
        Json picture = Take(camera);
        EXPECT_FALSE(picture.value("9003", "").empty());
        EXPECT_EQ(ReadFile(fullReads), "2\n");
        const std::string onCard = stored();
        RunResult r = Run(Download(Handle(picture), {"--thum-percent", "0.1", "--delete-image"}));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(ReadFile(fullReads), "2\n");
        EXPECT_EQ(ReadFile(mOut + "/img.jpg"), onCard);
        EXPECT_TRUE(PicturesOnCamera().empty());
    }
    EXPECT_TRUE(FolderEntries(mTmp).empty());
}

TEST_F(SimulatedCamera, TakeAndDownloadWithoutDeleteLeavesThePicture) {
    const std::string camera = CameraHandle();
    RunResult r = Run({"--take-picture", camera, "--delete-image", "--download-image", "--file-name", "img.jpg",
                       "--thum-file-name", "thum.jpg"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(JpegSize(ReadFile(mOut + "/img.jpg")), std::make_pair(1200, 800));
    // "--delete-image" before "--download-image" counts as well.
    EXPECT_TRUE(PicturesOnCamera().empty());

    r = Run({"--take-picture", camera, "--download-image", "--file-name", "img2.jpg", "--thum-file-name", "thum2.jpg"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(PicturesOnCamera().size(), 1u);
}

TEST_F(SimulatedCamera, DownloadScaledAndUnscaled) {
    Json picture = Take(CameraHandle());
    const std::string stored = ReadFile(mCam + "/DCIM/100ZMBRK/" + picture["ifil"].get<std::string>());

    // Scaled: the thumbnail is made from the picture; an existing file under the name is replaced.
    WriteFile(mOut + "/img.jpg", "an older picture");
    RunResult r = Run(Download(Handle(picture), {"--thum-percent", "0.1"}));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadFile(mOut + "/img.jpg"), stored);
    EXPECT_EQ(JpegSize(ReadFile(mOut + "/thum.jpg")), std::make_pair(120, 80));

    // Unscaled: the thumbnail is the camera's own.
    r = Run(Download(Handle(picture)));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFile(mOut + "/img.jpg"), stored);
    EXPECT_EQ(JpegSize(ReadFile(mOut + "/thum.jpg")).first, 160);

    EXPECT_TRUE(OnCamera(picture));
    EXPECT_TRUE(FolderEntries(mTmp).empty());
}

TEST_F(SimulatedCamera, DeleteRemovesThePictureAndItsHandleNamesNothingAfterwards) {
    Json picture = Take(CameraHandle());
    RunResult r = Run({"--delete-image", Handle(picture)});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(OnCamera(picture));

    for (const auto& args : {std::vector<std::string>{"--delete-image", Handle(picture)}, Download(Handle(picture))}) {
        r = Run(args);
        EXPECT_EQ(r.exitCode, 255);
        EXPECT_EQ(r.err, (args[0] == "--delete-image" ? "Error deleting image " : "Error downloading image ") +
                             Handle(picture) + "\n");
    }
    EXPECT_FALSE(FileExists(mOut + "/img.jpg"));
}

TEST_F(SimulatedCamera, FailedDownloadKeepsThePictureUnlessForced) {
    Json picture = Take(CameraHandle());
    Config("faults = download-fails\n");
    const std::string expected = "Error downloading image " + Handle(picture) + "\n";

    RunResult r = Run(Download(Handle(picture), {"--thum-percent", "0.1", "--delete-image"}));
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.err, expected);
    EXPECT_FALSE(FileExists(mOut + "/img.jpg"));
    EXPECT_FALSE(FileExists(mOut + "/thum.jpg"));
    EXPECT_TRUE(FolderEntries(mTmp).empty());
    EXPECT_TRUE(OnCamera(picture));

    r = Run(Download(Handle(picture), {"--delete-image", "--force-delete"}));
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.err, expected);
    EXPECT_FALSE(FileExists(mOut + "/img.jpg"));
    EXPECT_FALSE(OnCamera(picture));
}

// A camera still writing its new picture answers "busy" right after the event: the take asks again until the
// camera is ready, within its time-out, instead of pausing for a fixed time.
TEST_F(SimulatedCamera, TakeWaitsForACameraBusyWithItsNewPicture) {
    const std::string camera = CameraHandle();
    Config("faults = busy-after-capture\n");
    Json picture = Take(camera);
    EXPECT_FALSE(picture.value("9003", "").empty());
    EXPECT_EQ(picture.value("0100", 0), 1200);
    RunResult r = Run(Download(Handle(picture), {"--thum-percent", "0.1", "--delete-image"}));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(PicturesOnCamera().empty());
}

TEST_F(SimulatedCamera, TimeOutWhileWaitingForThePicture) {
    const std::string camera = CameraHandle();
    Config("faults = no-event\n");
    RunResult r = Run({"--take-picture", camera, "--time-out", "0.5"});
    EXPECT_EQ(r.err, "Time Out 0.500000 occurred\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.exitCode, 255);
}

TEST_F(SimulatedCamera, TimeOutLeavesALatePictureOnTheCamera) {
    const std::string camera = CameraHandle();
    // The picture is on the card at once but announced only long after the time-out; the time-out is long
    // enough for the capture request to go out before it.
    Config("capture_delay_ms = 60000\n");
    RunResult r = Run({"--take-picture", camera, "--download-image", "--file-name", "img.jpg", "--thum-file-name",
                       "thum.jpg", "--delete-image", "--force-delete", "--time-out", "2"});
    EXPECT_EQ(r.err, "Time Out 2.000000 occurred\n");
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_FALSE(FileExists(mOut + "/img.jpg"));
    // Neither downloaded nor deleted: the picture the camera took is still there for the next run.
    Config("");
    EXPECT_EQ(PicturesOnCamera().size(), 1u);
}

struct FaultRow {
    const char* fault;
    const char* command;      // "take", "take+download", "download", "download-scaled", "delete", "download+delete"
    const char* message;      // "%u" stands for the handle the command was given
    bool picturesStays;       // for commands on a picture: whether it is still on the camera afterwards
    bool networkOnly = false; // a fault only the PTP/IP camera has
};

void PrintTo(const FaultRow& row, std::ostream* os) {
    *os << row.fault << " on " << row.command;
}

class CameraFault : public SimulatedCamera, public testing::WithParamInterface<FaultRow> {};

TEST_P(CameraFault, EndsWithItsMessage) {
    const FaultRow& row = GetParam();
    if (row.networkOnly && !kPtpIp)
        GTEST_SKIP() << "a fault of the PTP/IP camera (ZEMBRAK_TEST_CAMERA=ptpip)";
    const std::string command = row.command;
    const std::string camera = CameraHandle();
    Json picture;
    if (command.rfind("take", 0) != 0)
        picture = Take(camera);
    Config(std::string("faults = ") + row.fault + "\n");

    std::vector<std::string> args;
    std::string handle = picture.is_null() ? camera : Handle(picture);
    if (command == "take")
        args = {"--take-picture", camera, "--time-out", "20"};
    else if (command == "take+download")
        args = {"--take-picture",   camera,     "--download-image", "--file-name", "img.jpg",
                "--thum-file-name", "thum.jpg", "--time-out",       "20"};
    else if (command == "download")
        args = Download(handle);
    else if (command == "download-scaled")
        args = Download(handle, {"--thum-percent", "0.25"});
    else if (command == "download+delete")
        args = Download(handle, {"--thum-percent", "0.25", "--delete-image"});
    else if (command == "delete")
        args = {"--delete-image", handle};
    RunResult r = Run(args);

    std::string message = row.message;
    if (auto at = message.find("%u"); at != std::string::npos)
        message.replace(at, 2, handle);
    EXPECT_EQ(r.err, message);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.exitCode, message.empty() ? 0 : 255);
    EXPECT_TRUE(FolderEntries(mTmp).empty());

    if (!picture.is_null()) {
        Config("");
        EXPECT_EQ(OnCamera(picture), row.picturesStays);
    }
    // After a failure nothing stands under a destination name; after a deletion failure both files stay.
    const bool filesExpected = command != "delete" && (command == "download+delete" || message.empty());
    EXPECT_EQ(FileExists(mOut + "/img.jpg"), filesExpected);
    EXPECT_EQ(FileExists(mOut + "/thum.jpg"), filesExpected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Faults, CameraFault, testing::Values(
    FaultRow{"capture-refused", "take", "Error initiating take picture with camera %u\n", false},
    FaultRow{"store-full", "take+download", "Error initiating take picture with camera %u\n", false},
    FaultRow{"event-error", "take", "Error receiving pictuore on camera %u\n", false},
    FaultRow{"download-fails", "download", "Error downloading image %u\n", true},
    FaultRow{"no-thumbnail", "download", "Error downloading image %u\n", true},
    FaultRow{"no-thumbnail", "download-scaled", "", true},
    FaultRow{"delete-fails", "delete", "Error deleting image %u\n", true},
    FaultRow{"delete-fails", "download+delete", "Error deleting image %u\n", true},
    FaultRow{"camera-gone", "take", "Error initiating take picture with camera %u\n", false},
    FaultRow{"camera-gone", "delete", "Error deleting image %u\n", true}
), [](const testing::TestParamInfo<FaultRow>& info) {
    std::string name = std::string(info.param.fault) + "_" + info.param.command;
    for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
});
// clang-format on

// The camera's battery and card: always in the camera list, in a take's picture only when asked for with
// SHUTTER_AGENT_CAMERA_STATUS, and absent where the camera tells none.
struct StatusRow {
    const char* config;
    const char* battery; // "batt" as listed; null: none
    bool cardFull;
};

void PrintTo(const StatusRow& row, std::ostream* os) {
    *os << (row.config[0] ? row.config : "defaults");
}

class CameraStatus : public SimulatedCamera, public testing::WithParamInterface<StatusRow> {
protected:
    void ExpectStatus(const Json& dict, const StatusRow& row) const {
        if (row.battery)
            EXPECT_EQ(dict.value("batt", Json()), row.battery) << dict.dump();
        else
            EXPECT_FALSE(dict.contains("batt")) << dict.dump();
        ASSERT_TRUE(dict.contains("stor")) << dict.dump();
        ASSERT_EQ(dict["stor"].size(), 1u);
        const Json& card = dict["stor"][0];
        const auto size = card.value("size", std::uint64_t(0));
        const auto free = card.value("free", std::uint64_t(1) << 62);
        EXPECT_GT(size, 0u) << card.dump();
        EXPECT_LE(free, size) << card.dump();
        if (row.cardFull)
            EXPECT_EQ(free, 0u);
        else
            EXPECT_GT(free, 0u);
    }
};

TEST_P(CameraStatus, ListedAndToldByATakeThatAsks) {
    const StatusRow& row = GetParam();
    Config(row.config);
    const Json list = CameraList();
    ASSERT_EQ(list.size(), 1u);
    ExpectStatus(list[0], row);
    if (row.cardFull)
        return; // such a camera takes no picture
    const std::string camera = Handle(list[0]);

    // Unasked, a take's picture is the picture's alone.
    const Json plain = Take(camera);
    EXPECT_FALSE(plain.contains("batt"));
    EXPECT_FALSE(plain.contains("stor"));

    testsupport::RunOptions options = Options();
    options.env["SHUTTER_AGENT_CAMERA_STATUS"] = "1";
    RunResult r = testsupport::RunProgram(SHUTTER_AGENT_PATH, {"--take-picture", camera, "--time-out", "30"}, options);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const Json told = Json::parse(r.out);
    EXPECT_NE(told["icao"], plain["icao"]);
    EXPECT_TRUE(told.contains("9003"));
    ExpectStatus(told, row);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Settings, CameraStatus, testing::Values(
    StatusRow{"", "100%", false},
    StatusRow{"battery = 42\n", "42%", false},
    StatusRow{"battery = none\n", nullptr, false},
    StatusRow{"faults = store-full\n", "100%", true}
));
// clang-format on

// What only a camera on a network shows. A camera busy for a while (busy_ms, a second here) is asked again
// until it answers; a connection that drops halfway through a download leaves no file and the picture on the
// camera, which answers the next process as before.
// clang-format off
INSTANTIATE_TEST_SUITE_P(NetworkFaults, CameraFault, testing::Values(
    FaultRow{"busy", "take+download", "", false, true},
    FaultRow{"busy", "download", "", true, true},
    FaultRow{"busy", "download+delete", "", false, true},
    FaultRow{"busy", "delete", "", false, true},
    FaultRow{"connection-drops", "download", "Error downloading image %u\n", true, true},
    FaultRow{"connection-drops", "download-scaled", "Error downloading image %u\n", true, true}
), [](const testing::TestParamInfo<FaultRow>& info) {
    std::string name = std::string(info.param.fault) + "_" + info.param.command;
    for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
});
// clang-format on

// The PTP/IP camera on its own: its address in the list, a camera that goes away and comes back, the event
// that never comes.
class NetworkCamera : public SimulatedCamera {
protected:
    void SetUp() override {
        if (!kPtpIp)
            GTEST_SKIP() << "runs against the PTP/IP camera (ZEMBRAK_TEST_CAMERA=ptpip)";
        SimulatedCamera::SetUp();
    }
};

TEST_F(NetworkCamera, ListsTheCameraWithItsAddressAndSkipsAddressesThatNameNone) {
    const int port = Network(mCam).port();
    // The address once, though libgphoto2 is given the port twice (a second time for the event connection).
    const std::string path = "ptpip:127.0.0.1:" + std::to_string(port);
    testsupport::RunOptions options = Options();
    // A host name, a port out of range, a host that does not resolve, an IPv6 address, an empty entry.
    options.env["SHUTTER_AGENT_NETWORK_CAMERAS"] =
        " localhost:" + std::to_string(port) + ", 127.0.0.1:99999,no-such-camera.invalid,[::1]:15740,,";
    RunResult r = testsupport::RunProgram(SHUTTER_AGENT_PATH, {"--camera-list"}, options);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, 0);
    Json list = Json::parse(r.out);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["ifil"], kCameraName);
    EXPECT_EQ(list[0]["port"], path);
}

TEST_F(NetworkCamera, GoneAndBackOnTheSameAddressKeepsItsHandles) {
    const std::string camera = CameraHandle();
    Json picture = Take(camera);
    auto& network = Network(mCam);

    network.stop(); // switched off, Wi-Fi gone: connections are refused
    RunResult r = Run({"--camera-list"});
    EXPECT_EQ(r.out, "[]");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, 0);
    r = Run(Download(Handle(picture), {"--thum-percent", "0.1", "--delete-image"}));
    EXPECT_EQ(r.err, "Error downloading image " + Handle(picture) + "\n");
    EXPECT_EQ(r.exitCode, 255);
    r = Run({"--take-picture", camera, "--time-out", "20"});
    EXPECT_EQ(r.err, "Error initiating take picture with camera " + camera + "\n");
    EXPECT_FALSE(FileExists(mOut + "/img.jpg"));

    network.start(); // back on the same address: the same camera, the same handles
    Json list = CameraList();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(std::to_string(list[0]["icao"].get<std::uint32_t>()), camera);
    EXPECT_TRUE(OnCamera(picture));
    r = Run(Download(Handle(picture), {"--thum-percent", "0.1", "--delete-image"}));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(JpegSize(ReadFile(mOut + "/img.jpg")), std::make_pair(1200, 800));
    EXPECT_FALSE(OnCamera(picture));
}

TEST_F(NetworkCamera, AListBesideATakeWaitsForTheCameraInsteadOfLosingIt) {
    // A camera serves one initiator at a time and turns a second one away; the tool's lock per camera makes the
    // list wait for the take, as with a USB camera.
    const std::string camera = CameraHandle();
    Config("capture_delay_ms = 1500\n");
    RunResult take;
    std::thread taking([&] { take = Run({"--take-picture", camera, "--time-out", "30"}); });
    // The picture stands on the card once the camera took it; its event is still to come, the take holds on.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (FolderEntries(mCam + "/DCIM/100ZMBRK").empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(FolderEntries(mCam + "/DCIM/100ZMBRK").empty()) << "the camera took no picture in 30 s";
    RunResult list = Run({"--camera-list"});
    taking.join();
    EXPECT_EQ(take.err, "");
    EXPECT_EQ(take.exitCode, 0);
    EXPECT_EQ(list.err, "");
    ASSERT_EQ(list.exitCode, 0);
    Json cameras = Json::parse(list.out);
    ASSERT_EQ(cameras.size(), 1u);
    EXPECT_EQ(std::to_string(cameras[0]["icao"].get<std::uint32_t>()), camera);
}

TEST_F(NetworkCamera, AnEventThatNeverComesTimesOutAndLeavesThePictureOnTheCard) {
    const std::string camera = CameraHandle();
    Config("faults = lost-event\n");
    // Long enough for the capture request to go out before it on a loaded machine (past the time-out none does).
    RunResult r = Run({"--take-picture", camera, "--download-image", "--file-name", "img.jpg", "--thum-file-name",
                       "thum.jpg", "--delete-image", "--time-out", "5"});
    EXPECT_EQ(r.err, "Time Out 5.000000 occurred\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_FALSE(FileExists(mOut + "/img.jpg"));
    // The camera took and stored it: the next camera list shows it, to be downloaded like any other.
    Config("");
    ASSERT_EQ(PicturesOnCamera().size(), 1u);
    r = Run(Download(std::to_string(PicturesOnCamera()[0]), {"--delete-image"}));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(PicturesOnCamera().empty());
}

// A camera that stays busy past the command's time-out: the tool asks again only until the time-out and ends
// then, with the command's own message, the capture request never sent and the picture where it was. The camera
// stays busy three seconds from each session's start, two more than the time-out leaves, so only a tool that
// asks again past its time-out sees the camera ready (and downloads, deletes or takes after all).
TEST_F(NetworkCamera, BusyPastTheTimeOutEndsTheCommandAtTheTimeOut) {
    const std::string camera = CameraHandle();
    const Json picture = Take(camera);
    struct {
        std::vector<std::string> args;
        std::string message;
    } const cases[] = {
        {{"--take-picture", camera, "--download-image", "--file-name", "img.jpg", "--thum-file-name", "thum.jpg",
          "--time-out", "1"},
         "Time Out 1.000000 occurred\n"},
        {Download(Handle(picture), {"--thum-percent", "0.1", "--delete-image", "--time-out", "1"}),
         "Error downloading image " + Handle(picture) + "\n"},
        {{"--delete-image", Handle(picture), "--time-out", "1"}, "Error deleting image " + Handle(picture) + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        Config("faults = busy\nbusy_ms = 3000\n");
        const RunResult r = Run(c.args);
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.exitCode, 255);
        EXPECT_FALSE(FileExists(mOut + "/img.jpg"));
        EXPECT_FALSE(FileExists(mOut + "/thum.jpg"));
        EXPECT_TRUE(FolderEntries(mTmp).empty());
        Config("");
        const auto handles = PicturesOnCamera();
        EXPECT_EQ(handles, std::vector<std::uint32_t>{picture["icao"].get<std::uint32_t>()});
    }
}

// A port on loopback where nothing answers, as at an address whose camera is switched off: it listens, but its
// queue of connections is full, so the kernel drops every further connection request unanswered. Or, with
// `listening` false, a port that refuses every connection (bound, so no other program takes it meanwhile).
class SilentPort {
public:
    explicit SilentPort(bool listening = true) {
        mSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (mSocket < 0 || bind(mSocket, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            (listening && listen(mSocket, 0) != 0) ||
            getsockname(mSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("no socket on loopback");
        mPort = ntohs(address.sin_port);
        for (int i = 0; listening && i < 3; ++i) { // the queue holds one; the others wait unanswered
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            mFilling.push_back(fd);
        }
    }
    ~SilentPort() {
        for (int fd : mFilling)
            close(fd);
        close(mSocket);
    }
    SilentPort(const SilentPort&) = delete;
    SilentPort& operator=(const SilentPort&) = delete;
    int port() const { return mPort; }

private:
    int mSocket = -1;
    int mPort = 0;
    std::vector<int> mFilling;
};

// The camera list checks a network camera's port before libgphoto2 connects: an address where nothing answers,
// or where the connection is refused, is left out after that check, with its reason in the debug log, and the
// camera that answers is listed as always.
TEST_F(NetworkCamera, AnAddressWhereNothingAnswersIsLeftOutAfterAShortCheck) {
    const SilentPort silent;
    const SilentPort refusing(false);
    const int refused = refusing.port();
    testsupport::RunOptions options = Options();
    options.env["SHUTTER_AGENT_NETWORK_CAMERAS"] = "127.0.0.1:" + std::to_string(silent.port()) + "," +
                                                   Network(mCam).address() + ",127.0.0.1:" + std::to_string(refused);
    RunResult r = testsupport::RunProgram(SHUTTER_AGENT_PATH, {"--camera-list"}, options);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, 0);
    Json list = Json::parse(r.out);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["ifil"], kCameraName);

    options.env["SHUTTER_AGENT_DEBUG"] = "1";
    r = testsupport::RunProgram(SHUTTER_AGENT_PATH, {"--camera-list"}, options);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.err.find("camera PTP/IP Camera on ptpip:127.0.0.1:" + std::to_string(silent.port()) +
                         ": no answer within 500 ms"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("camera PTP/IP Camera on ptpip:127.0.0.1:" + std::to_string(refused) + ": Connection refused"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(Json::parse(r.out).size(), 1u);
}

TEST_F(SimulatedCamera, CameraGoneDropsItFromTheList) {
    Config("faults = camera-gone\n");
    RunResult r = Run({"--camera-list"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "[]");
}

TEST_F(SimulatedCamera, UnreadableDeviceListIsItsOneMessage) {
    // libgphoto2 without its port drivers (a broken installation) cannot list any device, simulated ones included.
    const std::string noDrivers = mRoot / "no-port-drivers";
    mkdir(noDrivers.c_str(), 0755);
    testsupport::RunOptions options = Options();
    options.env["IOLIBS"] = noDrivers;
    RunResult r = testsupport::RunProgram(SHUTTER_AGENT_PATH, {"--camera-list", "--human-readable"}, options);
    EXPECT_EQ(r.err, "Error reading camera device list\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.exitCode, 255);
}

TEST_F(SimulatedCamera, RawPlusJpegAnnouncesAndDownloadsTheJpeg) {
    Config("raw = yes\n");
    const std::string camera = CameraHandle();
    Json picture = Take(camera);
    EXPECT_TRUE(Matches(picture["ifil"].get<std::string>(), "IMG_9999.JPG"));
    EXPECT_EQ(picture["0100"], 1200);

    RunResult r = Run({"--take-picture", camera, "--download-image", "--file-name", "img.jpg", "--thum-file-name",
                       "thum.jpg", "--thum-percent", "0.1", "--delete-image"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(JpegSize(ReadFile(mOut + "/img.jpg")), std::make_pair(1200, 800));
    EXPECT_EQ(JpegSize(ReadFile(mOut + "/thum.jpg")), std::make_pair(120, 80));
}

struct ClockRow {
    const char* config;
    std::vector<std::string> dates; // "9003" of the pictures taken one after another
};

void PrintTo(const ClockRow& row, std::ostream* os) {
    for (const char* c = row.config; *c; ++c)
        *os << (*c == '\n' ? std::string("; ") : std::string(1, *c));
}

class CameraClock : public SimulatedCamera, public testing::WithParamInterface<ClockRow> {};

TEST_P(CameraClock, DatesThePicturesAsSet) {
    Config(GetParam().config);
    const std::string camera = CameraHandle();
    std::vector<std::string> dates;
    for (size_t i = 0; i < GetParam().dates.size(); ++i)
        dates.push_back(Take(camera)["9003"].get<std::string>());
    EXPECT_EQ(dates, GetParam().dates);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Settings, CameraClock, testing::Values(
    ClockRow{"clock = 2026:10:25 02:30:00\n", {"2026:10:25 02:30:00", "2026:10:25 02:30:00"}},
    ClockRow{"clock = 2026:10:25 02:30:00\nclock_offset = -90\n", {"2026:10:25 02:28:30"}},
    ClockRow{"clock = 2026:10:25 02:30:00\nclock_step_back = 3600\nclock_step_after = 2\n",
             {"2026:10:25 02:30:00", "2026:10:25 02:30:00", "2026:10:25 01:30:00", "2026:10:25 01:30:00"}}
));
// clang-format on

TEST_F(SimulatedCamera, RecordsEachPictureMadeWithAnImageIdOfItsOwn) {
    if (kPtpIp)
        GTEST_SKIP() << "a record the driver alone keeps";
    // A clock that stands still and then steps back: the dates repeat, the image ids must not, across tool runs.
    Config("clock = 2026:10:25 02:30:00\nclock_step_back = 3600\nclock_step_after = 1\nrecord = yes\n");
    const std::string camera = CameraHandle();
    std::vector<Json> taken;
    for (int i = 0; i < 3; ++i)
        taken.push_back(Take(camera));
    // A take the camera refuses makes no picture, and no line.
    Config("faults = capture-refused\nrecord = yes\n");
    EXPECT_NE(Run({"--take-picture", camera, "--time-out", "30"}).exitCode, 0);

    std::istringstream record(ReadFile(mCam + "/.zembrak-simcam/made"));
    std::set<std::string> ids;
    std::string id, digest, path;
    size_t n = 0;
    for (; record >> id >> digest >> path; ++n) {
        ASSERT_LT(n, taken.size()) << "a line too many: " << id << " " << path;
        EXPECT_EQ(path, taken[n]["fold"].get<std::string>() + "/" + taken[n]["ifil"].get<std::string>());
        const std::string bytes = ReadFile(mCam + path);
        unsigned char sha[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        ASSERT_TRUE(EVP_Digest(bytes.data(), bytes.size(), sha, &size, EVP_sha256(), nullptr));
        std::string hex;
        for (unsigned int i = 0; i < size; ++i)
            hex += "0123456789abcdef"[sha[i] >> 4], hex += "0123456789abcdef"[sha[i] & 15];
        EXPECT_EQ(digest, hex) << path;
        // The id is the picture's EXIF ImageUniqueID, an ASCII text ending in its NUL.
        EXPECT_NE(bytes.find(id + std::string(1, '\0')), std::string::npos) << path;
        ids.insert(id);
    }
    EXPECT_EQ(n, taken.size());
    EXPECT_EQ(ids.size(), taken.size());
}

TEST_F(SimulatedCamera, DownloadsAcrossFileSystems) {
    // The temporary folder on a tmpfs, the destination on the disk that holds the test's folders.
    struct stat a {
    }, b{};
    if (stat("/dev/shm", &a) != 0 || stat(mRoot.path().c_str(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system beside " << mRoot.path();
    std::string tmpOnOther = "/dev/shm/camtool-xfs-XXXXXX";
    ASSERT_NE(mkdtemp(tmpOnOther.data()), nullptr);
    struct Remove {
        std::string path;
        ~Remove() { std::filesystem::remove_all(path); }
    } remove{tmpOnOther};
    mTmp = tmpOnOther;

    Json picture = Take(CameraHandle());
    RunResult r = Run(Download(Handle(picture), {"--thum-percent", "0.1", "--delete-image"}));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(JpegSize(ReadFile(mOut + "/img.jpg")), std::make_pair(1200, 800));
    EXPECT_EQ(JpegSize(ReadFile(mOut + "/thum.jpg")), std::make_pair(120, 80));
    EXPECT_TRUE(FolderEntries(tmpOnOther).empty());
    // Only the two files: no temporary copy is left in the destination folder.
    EXPECT_EQ(FolderEntries(mOut).size(), 2u);
    EXPECT_FALSE(OnCamera(picture));
}

TEST_F(SimulatedCamera, AFullDiskLeavesNoPartialFileAndKeepsThePicture) {
    if (access("/usr/bin/unshare", X_OK) != 0)
        GTEST_SKIP() << "unshare is not installed";
    // A picture larger than the small file system it is downloaded into.
    Config("width = 3000\nheight = 2000\nquality = 95\n");
    Json picture = Take(CameraHandle());
    const std::string full = mRoot / "full";
    mkdir(full.c_str(), 0755);
    const std::string h = Handle(picture);
    const std::string download = "'" SHUTTER_AGENT_PATH "' --download-image " + h + " --file-name '" + full +
                                 "/img.jpg' --thum-file-name '" + mOut + "/thum.jpg' --thum-percent 0.1 --delete-image";
    // In a mount namespace of its own, the tmpfs goes away with the shell, whatever happens to the test. The
    // picture does not fit into it as the destination; as the temporary folder it does not matter, since
    // pictures are written in their destination folder. Each run's exit status goes to stdout, and what is left
    // on the small file system after each run to stderr.
    const std::string script = "mount -t tmpfs -o size=256k tmpfs '" + full + "' || exit 77\n" + download +
                               "\necho $?\nls -A '" + full + "' >&2\nTMPDIR='" + full + "' " + download +
                               " --file-name '" + mOut + "/img.jpg'\necho $?\nls -A '" + full + "' >&2\n";
    std::vector<std::string> args = {"--mount", "sh", "-c", script};
    if (geteuid() != 0)
        args.insert(args.begin(), "--map-root-user");
    RunResult r = testsupport::RunProgram("/usr/bin/unshare", args, Options());
    if (r.exitCode == 77 || r.err.find("unshare:") != std::string::npos)
        GTEST_SKIP() << "cannot mount a small file system here: " << r.err;
    EXPECT_EQ(r.out, "255\n0\n");
    EXPECT_EQ(r.err, "Error downloading image " + h + "\n");
    EXPECT_TRUE(FolderEntries(mTmp).empty());
    EXPECT_EQ(JpegSize(ReadFile(mOut + "/img.jpg")), std::make_pair(3000, 2000));
    EXPECT_TRUE(FileExists(mOut + "/thum.jpg"));
    EXPECT_FALSE(OnCamera(picture)) << "kept after the first run, deleted after the good second one";
}

// --- RAW and RAW+JPEG (the simulated camera's DNG files) ----------------------------------------------------------

std::string Sha256Hex(const std::string& bytes) {
    unsigned char sha[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), sha, &size, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < size; ++i)
        hex += "0123456789abcdef"[sha[i] >> 4], hex += "0123456789abcdef"[sha[i] & 15];
    return hex;
}

// The driver's record of the files it made: SHA-256 by camera path.
std::map<std::string, std::string> MadeFiles(const std::string& camera) {
    std::map<std::string, std::string> made;
    std::istringstream record(ReadFile(camera + "/.zembrak-simcam/made"));
    std::string id, digest, path;
    while (record >> id >> digest >> path)
        made[path] = digest;
    return made;
}

struct FormatRow {
    const char* format;                  // image_format
    const char* picture;                 // the take's picture, "9" a digit
    std::vector<std::string> companions; // its "cmpn", in order
    const char* fileName;                // --file-name of its download
};

void PrintTo(const FormatRow& row, std::ostream* os) {
    *os << row.format;
}

class RawCamera : public SimulatedCamera, public testing::WithParamInterface<FormatRow> {};

// Each format's take: its picture and companions with every key of a picture, the RAW file's date and size from its
// own metadata; its download puts every file of the press on disk once, as the camera made it, and leaves the card
// empty.
TEST_P(RawCamera, TakesDownloadsAndDeletesEveryFileOfThePress) {
    const FormatRow& row = GetParam();
    Config(std::string("image_format = ") + row.format + "\nrecord = yes\nclock = 2026:06:01 12:00:00\n");
    const std::string camera = CameraHandle();
    Json picture = Take(camera);
    EXPECT_TRUE(Matches(picture["ifil"].get<std::string>(), row.picture)) << picture;
    EXPECT_EQ(picture["9003"], "2026:06:01 12:00:00");
    EXPECT_EQ(picture["0100"], 1200);
    EXPECT_EQ(picture["0101"], 800);
    std::vector<std::string> companions;
    for (const Json& companion : picture.value("cmpn", Json::array())) {
        companions.push_back(companion["ifil"].get<std::string>().substr(8));
        EXPECT_EQ(companion["fold"], picture["fold"]);
        EXPECT_EQ(companion["9003"], "2026:06:01 12:00:00");
        EXPECT_EQ(companion["0100"], 1200);
        EXPECT_EQ(
            companion["isiz"].get<std::uint64_t>(),
            ReadFile(mCam + companion["fold"].get<std::string>() + "/" + companion["ifil"].get<std::string>()).size());
        EXPECT_TRUE(companion.contains("icao") && companion.contains("thum")) << companion;
    }
    EXPECT_EQ(companions, row.companions);

    // The taken list shows the press as one picture with its companions.
    RunResult taken = Run({"--taken-pictures", camera});
    ASSERT_EQ(taken.exitCode, 0) << taken.err;
    const Json list = Json::parse(taken.out);
    ASSERT_EQ(list.size(), 1u) << list;
    EXPECT_EQ(list[0]["icao"], picture["icao"]);
    EXPECT_EQ(list[0].value("cmpn", Json::array()).size(), row.companions.size());

    RunResult r = Run({"--download-image", Handle(picture), "--file-name", row.fileName, "--thum-file-name", "thum.jpg",
                       "--thum-percent", "0.1", "--companion-file-name", "raw.dng", "--delete-image"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(JpegSize(ReadFile(mOut + "/thum.jpg")), std::make_pair(120, 80));
    std::set<std::string> expected{row.fileName, "thum.jpg"};
    if (!row.companions.empty())
        expected.insert("raw.dng");
    EXPECT_EQ(FolderEntries(mOut), expected);
    // Every file the camera made is on disk as it was made, and gone from the card.
    std::multiset<std::string> onDisk;
    for (const std::string& name : expected)
        if (name != "thum.jpg")
            onDisk.insert(Sha256Hex(ReadFile(mOut + "/" + name)));
    std::multiset<std::string> made;
    for (const auto& [path, digest] : MadeFiles(mCam))
        made.insert(digest);
    EXPECT_EQ(onDisk, made);
    EXPECT_TRUE(PicturesOnCamera().empty());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Formats, RawCamera, testing::Values(
    FormatRow{"jpeg", "IMG_9999.JPG", {}, "img.jpg"},
    FormatRow{"raw", "IMG_9999.DNG", {}, "img.dng"},
    FormatRow{"raw+jpeg", "IMG_9999.JPG", {".DNG"}, "img.jpg"}
));
// clang-format on

// A press whose RAW file fails to download: the JPEG is on disk and gone from the camera, the RAW file stays there,
// and the tool says so; the taken list then shows it as a picture of its own, whose download was not finished.
// (The driver's own fault: not in the table the PTP/IP camera runs too.)
class RawPair : public SimulatedCamera {};

TEST_F(RawPair, CutInHalfKeepsTheFailedFileOnTheCamera) {
    Config("image_format = raw+jpeg\nfaults = raw-download-fails\n");
    const std::string camera = CameraHandle();
    RunResult r = Run({"--take-picture", camera, "--download-image", "--file-name", "img.jpg", "--thum-file-name",
                       "thum.jpg", "--thum-percent", "0.1", "--companion-file-name", "img.dng", "--delete-image"});
    EXPECT_EQ(r.exitCode, 255);
    Json list = Json::parse(Run({"--taken-pictures", camera}).out);
    ASSERT_EQ(list.size(), 1u) << list;
    const Json& raw = list[0];
    EXPECT_TRUE(Matches(raw["ifil"].get<std::string>(), "IMG_9999.DNG")) << raw;
    EXPECT_FALSE(raw.contains("dled")) << raw;
    EXPECT_EQ(r.err.rfind("Error saving companion image " + Handle(raw) + " of image ", 0), 0u) << r.err;
    EXPECT_TRUE(r.err.ends_with(": it stays on the camera\n")) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(FolderEntries(mOut), (std::set<std::string>{"img.jpg", "thum.jpg"}));
    const auto onCamera = PicturesOnCamera();
    EXPECT_EQ(onCamera, std::vector<std::uint32_t>{raw["icao"].get<std::uint32_t>()});
}

// A camera that never says the capture is complete: a pair is whole with its JPEG and its RAW file, a RAW file alone
// is the press once the short wait after it has passed.
TEST_F(RawPair, CameraThatNeverSaysTheCaptureIsComplete) {
    const std::string camera = CameraHandle();
    Config("image_format = raw+jpeg\nfaults = no-capture-complete\n");
    Json pair = Take(camera);
    EXPECT_TRUE(Matches(pair["ifil"].get<std::string>(), "IMG_9999.JPG")) << pair;
    ASSERT_EQ(pair.value("cmpn", Json::array()).size(), 1u) << pair;
    EXPECT_TRUE(Matches(pair["cmpn"][0]["ifil"].get<std::string>(), "IMG_9999.DNG")) << pair;
    Config("image_format = raw\nfaults = no-capture-complete\n");
    Json raw = Take(camera);
    EXPECT_TRUE(Matches(raw["ifil"].get<std::string>(), "IMG_9999.DNG")) << raw;
    EXPECT_FALSE(raw.contains("cmpn")) << raw;
}

} // namespace
