// The camera and upload tool clients against a fake tool: argument lists, decoding of the output, time-outs,
// the secret key's way to the tool, failed starts, the tool lookup, and the forwarding delegate.

#include "TestSupport.h"
#include "status/CameraStatus.h"
#include "support/MainThreadPosters.h"
#include "support/fake_tools/FakeTool.h"
#include "tools/AmazonS3UploadCommandLineController.h"
#include "tools/CameraSettingsReply.h"
#include "tools/DSLRCommandLineController.h"
#include "tools/ForwardingDelegate.h"
#include "tools/ToolClientSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <sys/stat.h>
#include <vector>

using namespace zembrak;
using apptest::QueuePoster;
using faketool::ToHex;
using nlohmann::ordered_json;
using testsupport::TempDir;

namespace {

struct Result {
    ordered_json json;
    QString err;
    int32_t retCode = -1;
    bool timedOut = false;
    void* user = nullptr;
};

class ResultRecorder final : public DSLRCommandLineControllerDelegate,
                             public AmazonS3UploadCommandLineControllerDelegate {
public:
    void onCommandCompleteWithStdOutJSonObj(const ordered_json& jsonObj, const QString& withStrErr, int32_t retCode,
                                            bool timedOut, void* userData) override {
        got.push_back({jsonObj, withStrErr, retCode, timedOut, userData});
    }
    void onAamazonS3CommandCompleteWithStdOutJSonObj(const ordered_json& jsonObj, const QString& withStrErr,
                                                     int32_t retCode, bool timedOut, void* userData) override {
        got.push_back({jsonObj, withStrErr, retCode, timedOut, userData});
    }
    std::vector<Result> got;
};

class ToolClientsTest : public ::testing::Test {
public:
    // A tool at a path of its own that runs the fake tool with `fakeOptions` and the client's arguments.
    QString makeTool(const std::string& fakeOptions) {
        const std::string path = tmp / ("tool" + std::to_string(++mTools));
        testsupport::WriteFile(path, "#!/bin/sh\nexec '" FAKE_TOOL_PATH "' " + fakeOptions + " -- \"$@\"\n");
        chmod(path.c_str(), 0755);
        return QString::fromStdString(path);
    }
    std::shared_ptr<DSLRCommandLineController> camera(const QString& tool) {
        return std::make_shared<DSLRCommandLineController>(tool, std::make_shared<CommandLineController>(poster));
    }
    std::shared_ptr<AmazonS3UploadCommandLineController> upload(const QString& tool) {
        return std::make_shared<AmazonS3UploadCommandLineController>(tool,
                                                                     std::make_shared<CommandLineController>(poster));
    }
    const Result& waitForResult() {
        EXPECT_TRUE(poster->pumpUntil([&] { return !recorder->got.empty(); }, 20));
        if (recorder->got.empty())
            recorder->got.push_back({});
        return recorder->got.back();
    }

    TempDir tmp{"zembrak-clients"};
    std::shared_ptr<QueuePoster> poster = std::make_shared<QueuePoster>();
    std::shared_ptr<ResultRecorder> recorder = std::make_shared<ResultRecorder>();
    int mTools = 0;
};

// ---- argument lists, as the tool receives them

using Request = std::function<bool(ToolClientsTest&, const QString& tool, std::shared_ptr<ResultRecorder>)>;

struct ArgsCase {
    const char* name;
    Request request;
    std::vector<std::string> args;
};
void PrintTo(const ArgsCase& c, std::ostream* os) {
    *os << c.name;
}

class ToolClientsArgsTest : public ToolClientsTest, public ::testing::WithParamInterface<ArgsCase> {};

TEST_P(ToolClientsArgsTest, ToolReceivesTheArgumentList) {
    const ArgsCase& c = GetParam();
    int user = 0;
    ASSERT_TRUE(c.request(*this, makeTool("--print-args"), recorder));
    const Result& got = waitForResult();
    ASSERT_EQ(got.retCode, 0) << got.err.toStdString();
    ASSERT_TRUE(got.json.is_object()) << got.json.dump();
    EXPECT_EQ(got.json["args"].get<std::vector<std::string>>(), c.args);
    (void)user;
}

const std::string kPic = "/home/ph/Pictures/été/IMG_0001.jpg";
const std::string kThum = "/home/ph/Pictures/été/IMG_0001_thum.jpg";

INSTANTIATE_TEST_SUITE_P(
    Requests, ToolClientsArgsTest,
    ::testing::Values(
        ArgsCase{"CameraList",
                 [](ToolClientsTest& t, const QString& tool, auto d) {
                     return t.camera(tool)->getCameraListWithTimeOut(30, d, nullptr);
                 },
                 {"--camera-list"}},
        ArgsCase{"TakePicture",
                 [](ToolClientsTest& t, const QString& tool, auto d) {
                     return t.camera(tool)->takePhotoWithTimeOut(30, d, nullptr, 3000000000u);
                 },
                 {"--take-picture", "3000000000"}},
        ArgsCase{"DownloadKeep",
                 [](ToolClientsTest& t, const QString& tool, auto d) {
                     return t.camera(tool)->downloadPhotoWithTimeOut(30, d, nullptr, QString::fromStdString(kPic),
                                                                     QString::fromStdString(kThum), 0.25, 4294967295u,
                                                                     false);
                 },
                 {"--download-image", "4294967295", "--file-name", kPic, "--thum-file-name", kThum, "--thum-percent",
                  "0.250000"}},
        ArgsCase{"DownloadDelete",
                 [](ToolClientsTest& t, const QString& tool, auto d) {
                     return t.camera(tool)->downloadPhotoWithTimeOut(30, d, nullptr, QString::fromStdString(kPic),
                                                                     QString::fromStdString(kThum), 0.1, 17, true);
                 },
                 {"--download-image", "17", "--file-name", kPic, "--thum-file-name", kThum, "--thum-percent",
                  "0.100000", "--delete-image"}},
        // The companions of a RAW+JPEG picture, one name each, in their order.
        ArgsCase{"DownloadWithCompanions",
                 [](ToolClientsTest& t, const QString& tool, auto d) {
                     return t.camera(tool)->downloadPhotoWithTimeOut(
                         30, d, nullptr, QString::fromStdString(kPic), QString::fromStdString(kThum), 0.1, 17, true,
                         {QStringLiteral("/p/pic_1.dng"), QStringLiteral("/p/pic 1.cr2")});
                 },
                 {"--download-image", "17", "--file-name", kPic, "--thum-file-name", kThum, "--thum-percent",
                  "0.100000", "--companion-file-name", "/p/pic_1.dng", "--companion-file-name", "/p/pic 1.cr2",
                  "--delete-image"}},
        ArgsCase{"GetSettings",
                 [](ToolClientsTest& t, const QString& tool, auto d) {
                     return t.camera(tool)->getCameraSettingsWithTimeOut(30, d, nullptr, 42);
                 },
                 {"--get-settings", "42"}},
        // Each NAME=VALUE one argument, spaces and all.
        ArgsCase{"SetSettings",
                 [](ToolClientsTest& t, const QString& tool, auto d) {
                     return t.camera(tool)->setCameraSettingsWithTimeOut(
                         30, d, nullptr, 42, {{"shutter", "1/125"}, {"exposure compensation", "+1/3"}});
                 },
                 {"--set-settings", "42", "shutter=1/125", "exposure compensation=+1/3"}},
        ArgsCase{"UploadPublicDelete",
                 [](ToolClientsTest& t, const QString& tool, auto d) {
                     return t.upload(tool)->amazonS3UploadFile("/pics/zembrak_upload/a b.jpg", "my-bucket",
                                                               "timelapse/a b.jpg", "public", true, "AKIDEXAMPLE",
                                                               "s3cr3t/+key", nullptr, 300, d);
                 },
                 {"--upload-file", "--local-path", "/pics/zembrak_upload/a b.jpg", "--remote-path", "timelapse/a b.jpg",
                  "--remote-access-control", "public", "--shared-key", "AKIDEXAMPLE", "--remote-bucket-name",
                  "my-bucket", "--delete-after-upload"}},
        ArgsCase{"UploadDefaultAccessKeep",
                 [](ToolClientsTest& t, const QString& tool, auto d) {
                     return t.upload(tool)->amazonS3UploadFile("/pics/a.jpg", "my-bucket", "a.jpg", QString(), false,
                                                               "AKIDEXAMPLE", "s3cr3t/+key", nullptr, 300, d);
                 },
                 {"--upload-file", "--local-path", "/pics/a.jpg", "--remote-path", "a.jpg", "--shared-key",
                  "AKIDEXAMPLE", "--remote-bucket-name", "my-bucket"}},
        // Only a client whose progress is watched asks the tool for it.
        ArgsCase{"UploadWatched",
                 [](ToolClientsTest& t, const QString& tool, auto d) {
                     auto client = t.upload(tool);
                     client->setUploadProgressObserver([](void*, qint64, qint64) {});
                     return client->amazonS3UploadFile("/pics/a.jpg", "my-bucket", "a.jpg", QString(), false,
                                                       "AKIDEXAMPLE", "s3cr3t/+key", nullptr, 300, d);
                 },
                 {"--upload-file", "--local-path", "/pics/a.jpg", "--remote-path", "a.jpg", "--shared-key",
                  "AKIDEXAMPLE", "--remote-bucket-name", "my-bucket", "--progress"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The camera tool's settings answer in each of its kinds; a setting of the wrong form is left out.
TEST(CameraSettingsReplyTest, EachKindIsRead) {
    const auto answer = nlohmann::ordered_json::parse(R"({"camera": 7,
        "settings": {
          "shutter": {"widget": "shutterspeed", "kind": "choice", "value": "1/125", "number": 0.008,
                      "choices": ["30", "1/125", "bulb"], "writable": true},
          "exposure compensation": {"widget": "exposurecompensation", "kind": "range", "value": "5", "number": 5,
                                    "min": 0, "max": 10, "step": 1, "writable": true},
          "image format": {"kind": "text", "value": "JPEG Fine", "writable": false},
          "focus mode": {"kind": "toggle", "value": 1, "number": 1, "writable": true},
          "white balance": "not an object"},
        "other": {"batterylevel": {"kind": "text", "value": "80%", "writable": false}},
        "set": [{"name": "shutter", "asked": "0.01", "value": "1/100", "nearest": true}]})");
    const std::optional<CameraSettingsReply> reply = ReadCameraSettingsReply(answer);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->camera, 7u);
    ASSERT_EQ(reply->settings.size(), 4u);
    const CameraSetting* shutter = reply->find("shutter");
    ASSERT_NE(shutter, nullptr);
    EXPECT_EQ(shutter->kind, CameraSetting::Kind::Choice);
    EXPECT_EQ(shutter->choices, (QStringList{"30", "1/125", "bulb"}));
    EXPECT_DOUBLE_EQ(*shutter->number, 0.008);
    const CameraSetting* range = reply->find("exposure compensation");
    EXPECT_EQ(range->kind, CameraSetting::Kind::Range);
    EXPECT_EQ(*range->min, 0);
    EXPECT_EQ(*range->max, 10);
    EXPECT_EQ(*range->step, 1);
    EXPECT_FALSE(reply->find("image format")->writable);
    EXPECT_FALSE(reply->find("image format")->number);
    EXPECT_EQ(reply->find("focus mode")->value, QString("1"));
    EXPECT_EQ(reply->find("white balance"), nullptr);
    ASSERT_EQ(reply->other.size(), 1u);
    EXPECT_EQ(reply->other[0].value, QString("80%"));
    ASSERT_EQ(reply->set.size(), 1u);
    EXPECT_EQ(reply->set[0].value, QString("1/100"));
    EXPECT_TRUE(reply->set[0].nearest);

    EXPECT_FALSE(ReadCameraSettingsReply(nullptr));
    EXPECT_FALSE(ReadCameraSettingsReply(nlohmann::ordered_json::parse(R"({"camera": 7})")));
}

TEST_F(ToolClientsTest, SecretKeyReachesTheUploadToolThroughItsEnvironmentOnly) {
    const std::string secret = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
    setenv("BUCKET_COURIER_SECRET_KEY", "inherited-from-the-app", 1);
    auto client = upload(makeTool("--print-args"));
    ASSERT_TRUE(client->amazonS3UploadFile("/pics/a.jpg", "b", "a.jpg", "private", false, "AKID",
                                           QString::fromStdString(secret), nullptr, 30, recorder));
    const Result& got = waitForResult();
    ASSERT_TRUE(got.json.is_object()) << got.err.toStdString();
    EXPECT_EQ(got.json["secret"], secret);
    for (const auto& arg : got.json["args"]) {
        EXPECT_EQ(arg.get<std::string>().find("wJalr"), std::string::npos) << arg;
        EXPECT_NE(arg, "--secret-key");
    }

    // A camera tool run from the same app sees only what the app itself has.
    recorder->got.clear();
    ASSERT_TRUE(camera(makeTool("--print-args"))->getCameraListWithTimeOut(30, recorder, nullptr));
    EXPECT_EQ(waitForResult().json["secret"], "inherited-from-the-app");
}

// ---- the network camera's way to the camera tool

struct NetworkCameraEnvCase {
    const char* name;
    const char* inherited; // SHUTTER_AGENT_NETWORK_CAMERAS in the app's own environment; null: unset
    QString setting;       // the client's network camera
    ordered_json seen;     // what the tool sees; null: unset
};
void PrintTo(const NetworkCameraEnvCase& c, std::ostream* os) {
    *os << c.name;
}

class NetworkCameraEnvTest : public ToolClientsTest, public ::testing::WithParamInterface<NetworkCameraEnvCase> {
public:
    void TearDown() override { unsetenv("SHUTTER_AGENT_NETWORK_CAMERAS"); }
};

// Every request of the camera client (list, take, download) gives the tool the network camera in its environment;
// with none set the app's own environment reaches the tool as it is, and a setting goes before what the app has. The
// upload tool never gets it.
TEST_P(NetworkCameraEnvTest, EveryCameraRequestCarriesTheSetting) {
    const NetworkCameraEnvCase& c = GetParam();
    if (c.inherited)
        setenv("SHUTTER_AGENT_NETWORK_CAMERAS", c.inherited, 1);
    else
        unsetenv("SHUTTER_AGENT_NETWORK_CAMERAS");
    auto client = camera(makeTool("--print-args"));
    client->setNetworkCamera(c.setting);
    const std::vector<std::function<bool()>> requests{
        [&] { return client->getCameraListWithTimeOut(30, recorder, nullptr); },
        [&] { return client->takePhotoWithTimeOut(30, recorder, nullptr, 1); },
        [&] { return client->downloadPhotoWithTimeOut(30, recorder, nullptr, "/p.jpg", "/t.jpg", 0.1, 2, true); }};
    for (size_t i = 0; i < requests.size(); ++i) {
        recorder->got.clear();
        ASSERT_TRUE(requests[i]()) << "request " << i;
        const Result& got = waitForResult();
        ASSERT_TRUE(got.json.is_object()) << "request " << i << ": " << got.err.toStdString();
        EXPECT_EQ(got.json["networkCameras"], c.seen) << "request " << i;
    }
    if (c.inherited)
        EXPECT_EQ(qgetenv("SHUTTER_AGENT_NETWORK_CAMERAS"), QByteArray(c.inherited)); // the app's own is untouched
    else
        EXPECT_FALSE(qEnvironmentVariableIsSet("SHUTTER_AGENT_NETWORK_CAMERAS"));

    recorder->got.clear();
    ASSERT_TRUE(upload(makeTool("--print-args"))
                    ->amazonS3UploadFile("/p.jpg", "b", "p.jpg", "private", false, "AKID", "s", nullptr, 30, recorder));
    EXPECT_EQ(waitForResult().json["networkCameras"], c.inherited ? ordered_json(c.inherited) : ordered_json());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NetworkCameraEnvTest,
    ::testing::Values(NetworkCameraEnvCase{"NoneAnywhere", nullptr, "", nullptr},
                      NetworkCameraEnvCase{"SettingOnly", nullptr, "192.168.1.20:15740", "192.168.1.20:15740"},
                      NetworkCameraEnvCase{"InheritedOnlyStillWorks", "10.0.0.5,10.0.0.6", "", "10.0.0.5,10.0.0.6"},
                      NetworkCameraEnvCase{"SettingBeforeInherited", "10.0.0.5", "cam.local", "cam.local,10.0.0.5"},
                      NetworkCameraEnvCase{"BlankInheritedIsDropped", " ", "cam.local", "cam.local"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- decoding of what the tool wrote

struct DecodeCase {
    const char* name;
    std::string out;
    std::string err;
    int exitCode;
    ordered_json json;               // null: no object
    std::optional<std::string> text; // nullopt: a null text
};
void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.name;
}

class CameraDecodeTest : public ToolClientsTest, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(CameraDecodeTest, DecodesTheOutput) {
    const DecodeCase& c = GetParam();
    int user = 0;
    auto client = camera(makeTool("--out-hex '" + ToHex(c.out) + "' --err-hex '" + ToHex(c.err) + "' --exit " +
                                  std::to_string(c.exitCode)));
    ASSERT_TRUE(client->getCameraListWithTimeOut(30, recorder, &user));
    const Result& got = waitForResult();
    EXPECT_EQ(got.retCode, c.exitCode);
    EXPECT_FALSE(got.timedOut);
    EXPECT_EQ(got.user, &user);
    EXPECT_EQ(got.json, c.json);
    EXPECT_EQ(got.json.dump(), c.json.dump()); // the camera's key order is kept
    if (c.text) {
        EXPECT_FALSE(got.err.isNull());
        EXPECT_EQ(got.err.toStdString(), *c.text);
    } else {
        EXPECT_TRUE(got.err.isNull()) << got.err.toStdString();
    }
}

const char* const kCameraList = R"([{"icao":3000000000,"ifil":"Canon EOS 5D","pict":[]}])";

INSTANTIATE_TEST_SUITE_P(
    Rows, CameraDecodeTest,
    ::testing::Values(
        DecodeCase{"CameraListArray", kCameraList, "", 0, ordered_json::parse(kCameraList), ""},
        DecodeCase{"PictureObjectKeepsKeyOrder", R"({"ifil":"IMG_0001.JPG","9003":"2026:12:22 05:41:17","icao":7})", "",
                   0, ordered_json::parse(R"({"ifil":"IMG_0001.JPG","9003":"2026:12:22 05:41:17","icao":7})"), ""},
        DecodeCase{"DownloadWritesNothing", "", "", 0, nullptr, ""},
        DecodeCase{"NotJson", "Camera list:\n", "", 0, nullptr, ""},
        DecodeCase{"TruncatedJson", R"([{"icao":1)", "", 0, nullptr, ""},
        DecodeCase{"TopLevelNumber", "42", "", 0, nullptr, ""},
        DecodeCase{"TopLevelString", "\"text\"", "", 0, nullptr, ""},
        DecodeCase{"NonUtf8InJson", "[\"caf\xe9\"]", "", 0, nullptr, ""},
        DecodeCase{"FailureIsNotDecoded", kCameraList, "Error: Could not find camera 3.\n", 255, nullptr,
                   "Error: Could not find camera 3.\n"},
        DecodeCase{"Utf8StdErr", "", "Caméra occupée\n", 255, nullptr, "Caméra occupée\n"},
        DecodeCase{"NonUtf8StdErrGivesNullText", kCameraList, "bad \xc3\x28 byte", 0, ordered_json::parse(kCameraList),
                   std::nullopt},
        DecodeCase{"CutUtf8SequenceAtTheEnd", "", "ends in \xc3", 255, nullptr, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- what the tools report beside their result

// The upload tool's progress lines reach the observer with the request's user data, each before the result;
// other lines, and figures that cannot be, are passed over.
TEST_F(ToolClientsTest, UploadProgressReachesTheObserverBeforeTheResult) {
    const std::string lines = "{\"event\":\"progress\",\"sent\":0,\"total\":3000}\n"
                              "not a progress line\n"
                              "{\"event\":\"measuring\",\"sent\":1,\"total\":3000}\n"
                              "{\"event\":\"progress\",\"sent\":4000,\"total\":3000}\n"
                              "{\"event\":\"progress\",\"sent\":3000,\"total\":3000}\n";
    auto client = upload(makeTool("--out-hex '" + ToHex(lines) + "'"));
    struct Seen {
        void* user;
        qint64 sent, total;
        size_t resultsBefore;
    };
    std::vector<Seen> seen;
    client->setUploadProgressObserver([&](void* user, qint64 sent, qint64 total) {
        seen.push_back({user, sent, total, recorder->got.size()});
    });
    int user = 0;
    ASSERT_TRUE(client->amazonS3UploadFile("/pics/a.jpg", "b", "a.jpg", QString(), false, "AKID", "secret", &user, 30,
                                           recorder));
    EXPECT_EQ(waitForResult().retCode, 0);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].sent, 0);
    EXPECT_EQ(seen[1].sent, 3000);
    for (const Seen& s : seen) {
        EXPECT_EQ(s.user, &user);
        EXPECT_EQ(s.total, 3000);
        EXPECT_EQ(s.resultsBefore, 0u);
    }
}

// A take asks for the camera's status (SHUTTER_AGENT_CAMERA_STATUS) once per interval; what comes back, or that
// nothing did, goes to the observer; a failed take leaves the next one to ask. A camera list tells every camera's.
TEST_F(ToolClientsTest, CameraStatusIsAskedForSeldomAndTold) {
    std::vector<std::pair<ICAObject, CameraStatus>> told;
    auto observe = [&](ICAObject camera, const CameraStatus& status) { told.emplace_back(camera, status); };
    auto asked = [&](const std::shared_ptr<DSLRCommandLineController>& client) {
        recorder->got.clear();
        EXPECT_TRUE(client->takePhotoWithTimeOut(30, recorder, nullptr, 77));
        const ordered_json& got = waitForResult().json;
        return got.is_object() && got.value("cameraStatus", ordered_json()) == "1";
    };

    auto plain = camera(makeTool("--print-args"));
    EXPECT_FALSE(asked(plain));

    auto seldom = camera(makeTool("--print-args"));
    seldom->setCameraStatusObserver(observe, 3600);
    EXPECT_TRUE(asked(seldom));
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].first, 77u);
    EXPECT_EQ(told[0].second, CameraStatus{}); // asked, and the camera told nothing
    EXPECT_FALSE(asked(seldom));
    EXPECT_EQ(told.size(), 1u);

    auto every = camera(makeTool("--print-args"));
    every->setCameraStatusObserver(observe, 0);
    EXPECT_TRUE(asked(every));
    EXPECT_TRUE(asked(every));

    // A failed take: nothing is told, and the next take asks again.
    const std::string flag = tmp / "fail";
    testsupport::WriteFile(tmp / "failing", "#!/bin/sh\nif [ -e '" + flag +
                                                "' ]; then exit 1; fi\nexec '" FAKE_TOOL_PATH
                                                "' --print-args -- \"$@\"\n");
    chmod((tmp / "failing").c_str(), 0755);
    auto failing = camera(QString::fromStdString(tmp / "failing"));
    failing->setCameraStatusObserver(observe, 3600);
    testsupport::WriteFile(flag, "");
    told.clear();
    EXPECT_FALSE(asked(failing));
    EXPECT_TRUE(told.empty());
    ::unlink(flag.c_str());
    EXPECT_TRUE(asked(failing));

    // What a take and a list say.
    told.clear();
    const std::string picture = R"({"icao":9,"batt":"80%","stor":[{"free":10,"size":20},{"free":5}]})";
    auto taking = camera(makeTool("--out-hex '" + ToHex(picture) + "'"));
    taking->setCameraStatusObserver(observe);
    recorder->got.clear();
    ASSERT_TRUE(taking->takePhotoWithTimeOut(30, recorder, nullptr, 77));
    EXPECT_EQ(waitForResult().json["icao"], 9);
    const std::string list = R"([{"icao":1,"ifil":"A","batt":"50%"},{"icao":2,"ifil":"B"}])";
    auto listing = camera(makeTool("--out-hex '" + ToHex(list) + "'"));
    listing->setCameraStatusObserver(observe);
    recorder->got.clear();
    ASSERT_TRUE(listing->getCameraListWithTimeOut(30, recorder, nullptr));
    EXPECT_TRUE(waitForResult().json.is_array());
    ASSERT_EQ(told.size(), 3u);
    EXPECT_EQ(told[0], std::make_pair(ICAObject(77), CameraStatus{QStringLiteral("80%"), 15, 20}));
    EXPECT_EQ(told[1], std::make_pair(ICAObject(1), CameraStatus{QStringLiteral("50%"), -1, -1}));
    EXPECT_EQ(told[2], std::make_pair(ICAObject(2), CameraStatus{}));
}

struct StatusCase {
    const char* name;
    const char* dictionary;
    std::optional<CameraStatus> status;
};
void PrintTo(const StatusCase& c, std::ostream* os) {
    *os << c.name;
}

class CameraStatusDecodeTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(CameraStatusDecodeTest, ReadsBatteryAndCards) {
    EXPECT_EQ(CameraStatusFromJSon(ordered_json::parse(GetParam().dictionary)), GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CameraStatusDecodeTest,
    ::testing::Values(StatusCase{"PictureAlone", R"({"icao":7,"isiz":100})", std::nullopt},
                      StatusCase{"TwoCardsAddUp",
                                 R"({"batt":" 75% ","stor":[{"free":100,"size":1000},{"free":50,"size":500}]})",
                                 CameraStatus{QStringLiteral("75%"), 150, 1500}},
                      StatusCase{"CardsThatTellNothing", R"({"batt":"Low","stor":[{"fold":"/"}]})",
                                 CameraStatus{QStringLiteral("Low"), -1, -1}},
                      StatusCase{"NoBatteryLevel", R"({"stor":[{"free":0,"size":8}]})", CameraStatus{QString(), 0, 8}},
                      StatusCase{"WrongTypesCountAsAbsent",
                                 R"({"batt":75,"stor":[{"free":"many"},{"free":-3},{"size":9}]})",
                                 CameraStatus{QString(), -1, 9}},
                      StatusCase{"NotAnObject", R"([{"batt":"75%"}])", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ToolClientsTest, UploadResults) {
    int user = 0;
    auto ok = upload(makeTool(""));
    ASSERT_TRUE(
        ok->amazonS3UploadFile("/pics/a.jpg", "b", "a.jpg", "public", false, "AKID", "secret", &user, 30, recorder));
    const Result& success = waitForResult();
    EXPECT_TRUE(success.json.is_null());
    EXPECT_FALSE(success.err.isNull());
    EXPECT_TRUE(success.err.isEmpty());
    EXPECT_EQ(success.retCode, 0);
    EXPECT_FALSE(success.timedOut);
    EXPECT_EQ(success.user, &user);

    recorder->got.clear();
    const std::string message = "Error: Amazon S3 resposnse: 403 AccessDenied\n";
    auto failing = upload(makeTool("--err-hex " + ToHex(message) + " --exit 255"));
    ASSERT_TRUE(failing->amazonS3UploadFile("/pics/a.jpg", "b", "a.jpg", "public", false, "AKID", "secret", &user, 30,
                                            recorder));
    const Result& failure = waitForResult();
    EXPECT_EQ(failure.retCode, 255);
    EXPECT_EQ(failure.err.toStdString(), message);
    EXPECT_TRUE(failure.json.is_null());
}

TEST_F(ToolClientsTest, TimedOutRunIsNotDecodedEvenWithAWholeObjectWritten) {
    const std::string options =
        "--out-hex " + ToHex(R"({"icao":7,"ifil":"IMG_0001.JPG"})") + " --err-hex " + ToHex("taking\n") + " --hang";
    ASSERT_TRUE(camera(makeTool(options))->takePhotoWithTimeOut(0.3, recorder, nullptr, 3));
    const Result& take = waitForResult();
    EXPECT_TRUE(take.timedOut);
    EXPECT_TRUE(take.json.is_null()) << take.json.dump();

    recorder->got.clear();
    ASSERT_TRUE(
        upload(makeTool(options))
            ->amazonS3UploadFile("/a.jpg", "b", "a.jpg", QString(), false, "AKID", "s", nullptr, 0.3, recorder));
    const Result& put = waitForResult();
    EXPECT_TRUE(put.timedOut);
    EXPECT_TRUE(put.json.is_null()) << put.json.dump();
}

TEST_F(ToolClientsTest, MissingToolStartsNothing) {
    for (const QString& tool : {QString(), QString::fromStdString(tmp / "shutter_agent")}) {
        auto cam = camera(tool);
        auto up = upload(tool);
        EXPECT_FALSE(cam->getCameraListWithTimeOut(30, recorder, nullptr));
        EXPECT_FALSE(cam->takePhotoWithTimeOut(30, recorder, nullptr, 1));
        EXPECT_FALSE(cam->downloadPhotoWithTimeOut(30, recorder, nullptr, "/a.jpg", "/b.jpg", 0.1, 2, true));
        EXPECT_FALSE(
            up->amazonS3UploadFile("/a.jpg", "b", "a.jpg", "public", true, "AKID", "s", nullptr, 30, recorder));
        EXPECT_FALSE(cam->isCommandInProgress());
        EXPECT_FALSE(up->isCommandInProgress());
    }
    poster->pumpFor(0.2);
    EXPECT_TRUE(recorder->got.empty());
}

// ---- where the app finds its tools

TEST(ToolLookup, InstalledLayoutThenBesideTheApp) {
    TempDir prefix("zembrak-lookup");
    const std::string bin = prefix / "bin";
    const std::string libexec = prefix / "libexec/zembrak";
    mkdir(bin.c_str(), 0755);
    mkdir((prefix / "libexec").c_str(), 0755);
    mkdir(libexec.c_str(), 0755);
    auto tool = [](const std::string& path, mode_t mode) {
        testsupport::WriteFile(path, "#!/bin/sh\n");
        chmod(path.c_str(), mode);
    };
    const QString binDir = QString::fromStdString(bin);

    EXPECT_TRUE(FindToolPathIn(binDir, "shutter_agent").isNull());
    tool(bin + "/shutter_agent", 0755);
    EXPECT_EQ(FindToolPathIn(binDir, "shutter_agent").toStdString(), bin + "/shutter_agent");
    tool(libexec + "/shutter_agent", 0755);
    EXPECT_EQ(FindToolPathIn(binDir, "shutter_agent").toStdString(), libexec + "/shutter_agent");
    // Not executable: not a tool.
    tool(libexec + "/bucket_courier", 0644);
    tool(bin + "/bucket_courier", 0644);
    EXPECT_TRUE(FindToolPathIn(binDir, "bucket_courier").isNull());
    // A build tree has no libexec folder: the tool beside the app counts.
    EXPECT_EQ(FindToolPath("zembrak_fake_tool").toStdString(), FAKE_TOOL_PATH);
}

} // namespace

// ---- the forwarding delegate: a result reaches its owner while the owner lives, and is dropped once it is gone

struct ResultOwner {
    void onResult(const ordered_json& jsonObj, const QString& withStrErr, int32_t retCode, bool timedOut,
                  void* userData) {
        got->push_back({jsonObj, withStrErr, retCode, timedOut, userData});
    }
    // Outlives the owner, so a result forwarded to a gone owner would be seen (and ASan sees the use after free).
    std::shared_ptr<std::vector<Result>> got = std::make_shared<std::vector<Result>>();
};
using CameraForwarder = ForwardingDelegate<DSLRCommandLineControllerDelegate, ResultOwner, &ResultOwner::onResult>;
using UploadForwarder =
    ForwardingDelegate<AmazonS3UploadCommandLineControllerDelegate, ResultOwner, &ResultOwner::onResult>;

TEST_F(ToolClientsTest, ForwardingDelegateHandsResultsOnUntilTheOwnerIsGone) {
    const QString tool = makeTool("--out-hex " + ToHex(R"({"icao":7,"ifil":"IMG_0001.JPG"})"));
    for (const bool ownerGone : {false, true}) {
        SCOPED_TRACE(ownerGone ? "owner gone" : "owner lives");
        auto owner = std::make_unique<ResultOwner>();
        const std::shared_ptr<std::vector<Result>> got = owner->got;
        auto cameraDelegate = std::make_shared<CameraForwarder>(owner.get());
        auto uploadDelegate = std::make_shared<UploadForwarder>(owner.get());
        ASSERT_TRUE(camera(tool)->takePhotoWithTimeOut(20, cameraDelegate, nullptr, 3));
        ASSERT_TRUE(upload(tool)->amazonS3UploadFile("/a.jpg", "b", "a.jpg", QString(), false, "AKID", "s", nullptr, 20,
                                                     uploadDelegate));
        if (ownerGone) {
            cameraDelegate->forget();
            uploadDelegate->forget();
            owner.reset();
        }
        // The requests hold their delegates until the results are delivered; then only the test holds them.
        ASSERT_TRUE(
            poster->pumpUntil([&] { return cameraDelegate.use_count() == 1 && uploadDelegate.use_count() == 1; }, 20));
        EXPECT_EQ(got->size(), ownerGone ? 0u : 2u);
    }
}
