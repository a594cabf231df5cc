// Black-box runs of shutter_agent for its command line: every parsing and validation failure writes its one
// message, touches no camera and exits with 255; the usage text is exact and comes where "--help" puts it.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using testsupport::RunProgram;
using testsupport::RunResult;
using testsupport::TempDir;

const std::string kUsage = testsupport::ReadFile(CAMERA_TOOL_TEST_DATA "/usage.txt");

// Replaces every "{cwd}" with the folder the tool runs in, as the tool itself sees it.
std::string Expand(std::string text, const std::string& dir) {
    char* resolved = realpath(dir.c_str(), nullptr);
    const std::string cwd = resolved ? resolved : dir;
    free(resolved);
    for (std::string::size_type at; (at = text.find("{cwd}")) != std::string::npos;)
        text.replace(at, 5, cwd);
    return text;
}

// Runs the tool in `cwd` with no camera of any kind in reach of a parsing failure, and an isolated home.
// With `asNobody`, a root test run drops to the unprivileged user for it, so that permissions apply.
RunResult RunTool(const std::vector<std::string>& args, const TempDir& cwd, bool asNobody = false) {
    testsupport::RunOptions options;
    options.workingDirectory = cwd.path();
    options.env["HOME"] = cwd.path();
    options.env["XDG_STATE_HOME"] = cwd / "state";
    options.env["SHUTTER_AGENT_SIMULATOR"] = testsupport::kUnset;
    options.env["SHUTTER_AGENT_DEBUG"] = testsupport::kUnset;
    options.timeoutSeconds = 30;
    std::vector<std::string> expanded;
    for (const auto& a : args)
        expanded.push_back(Expand(a, cwd.path()));
    if (asNobody && geteuid() == 0) {
        expanded.insert(expanded.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", SHUTTER_AGENT_PATH});
        return RunProgram("/usr/bin/setpriv", expanded, options);
    }
    return RunProgram(SHUTTER_AGENT_PATH, expanded, options);
}

struct Failure {
    const char* name;
    std::vector<std::string> args;
    std::string err;
    bool usage = false; // "--help" came before the failure
};

void PrintTo(const Failure& row, std::ostream* os) {
    *os << row.name;
}

class CommandLineFailure : public testing::TestWithParam<Failure> {};

TEST_P(CommandLineFailure, WritesItsOneMessageAndExits255) {
    const Failure& row = GetParam();
    TempDir cwd("camtool-cli");
    mkdir((cwd / "sub").c_str(), 0755);
    testsupport::WriteFile(cwd / "plainfile", "x");
    ASSERT_EQ(symlink(".", (cwd / "here").c_str()), 0);
    RunResult r = RunTool(row.args, cwd);
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.err, Expand(row.err, cwd.path()));
    EXPECT_EQ(r.out, row.usage ? kUsage : "");
    // Validation only looks: nothing new appears in the folder it checked.
    EXPECT_FALSE(testsupport::FileExists(cwd / "a.jpg"));
    EXPECT_FALSE(testsupport::FileExists(cwd / "t.jpg"));
}

const std::string kForceDelete = "The Force Delete paramater must be preceded by both the Download Image command and "
                                 "the Delete Image command\n.";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Parsing, CommandLineFailure, testing::Values(
    Failure{"NoArguments", {}, "No command \n"},
    Failure{"HelpWithOnlyGeneralOptions", {"--help", "--human-readable"}, "No command \n", true},
    Failure{"OnlyGeneralOptions", {"--human-readable", "--time-out", "5"}, "No command \n"},
    Failure{"HandleIsLastArgument", {"--take-picture"}, "Required paramater missing after \"--take-picture\"  \n"},
    Failure{"HandleLooksLikeAnOption", {"--take-picture", "-5"},
            "Required paramater missing after \"--take-picture\"  \n"},
    Failure{"DownloadHandleMissing", {"--download-image"}, "Required paramater missing after \"--download-image\"  \n"},
    Failure{"DeleteHandleMissing", {"--delete-image", "--human-readable"},
            "Required paramater missing after \"--delete-image\"  \n"},
    Failure{"HandleZero", {"--take-picture", "0"}, "\"0\" is not a valid ICAObject handle \n"},
    Failure{"HandleNotANumber", {"--take-picture", "abc"}, "\"abc\" is not a valid ICAObject handle \n"},
    Failure{"HandleWrapsToZero", {"--delete-image", "4294967296"}, "\"4294967296\" is not a valid ICAObject handle \n"},
    Failure{"HandleEmpty", {"--download-image", ""}, "\"\" is not a valid ICAObject handle \n"},
    Failure{"TakenPicturesWithoutCamera", {"--taken-pictures"},
            "Required paramater missing after \"--taken-pictures\"  \n"},
    Failure{"TakenPicturesOfHandleZero", {"--taken-pictures", "0"}, "\"0\" is not a valid ICAObject handle \n"},
    Failure{"TakenPicturesAfterTake", {"--take-picture", "6", "--taken-pictures", "6"},
            "Error: command \"Taken Pictures\" cannot come after command \"Take Picture\" \n"},
    Failure{"DeleteAfterTakenPictures", {"--taken-pictures", "6", "--delete-image", "5"},
            "Error: command \"Delete Image\" cannot come after command \"Taken Pictures\" \n"},
    Failure{"DownloadOptionAfterTakenPictures", {"--taken-pictures", "6", "--file-name", "a.jpg"},
            "Paramater \"--file-name\" requires command \"Download Image\" \n"},
    Failure{"TakeAfterDownload", {"--download-image", "5", "--take-picture", "6"},
            "Error: command \"Take Picture\" cannot come after command \"Download Image\" \n"},
    Failure{"DownloadAfterDelete", {"--delete-image", "5", "--download-image", "6"},
            "Error: command \"Download Image\" cannot come after command \"Delete Image\" \n"},
    Failure{"CameraListTwice", {"--camera-list", "--camera-list"},
            "Error: command \"Camera List\" cannot come after command \"Camera List\" \n"},
    Failure{"DownloadTwice", {"--download-image", "5", "--download-image", "6"},
            "Error: command \"Download Image\" cannot come after command \"Download Image\" \n"},
    Failure{"DeleteAfterCameraList", {"--camera-list", "--delete-image", "5"},
            "Error: command \"Delete Image\" cannot come after command \"Camera List\" \n"},
    Failure{"ConflictBeforeItsValue", {"--take-picture", "6", "--camera-list"},
            "Error: command \"Camera List\" cannot come after command \"Take Picture\" \n"},
    Failure{"FileNameWithoutDownload", {"--take-picture", "6", "--file-name", "a.jpg"},
            "Paramater \"--file-name\" requires command \"Download Image\" \n"},
    Failure{"ThumNameWithoutCommand", {"--thum-file-name", "t.jpg"},
            "Paramater \"--thum-file-name\" requires command \"Download Image\" \n"},
    Failure{"ThumPercentBeforeDownload", {"--thum-percent", "0.5", "--download-image", "5"},
            "Paramater \"--thum-percent\" requires command \"Download Image\" \n"},
    Failure{"FileNameValueMissing", {"--download-image", "5", "--file-name"},
            "Required paramater missing after \"--file-name\"  \n"},
    Failure{"ThumNameMissing", {"--download-image", "5", "--file-name", "a.jpg"},
            "Paramater --thum-file-name not found. \n"},
    Failure{"FileNameMissing", {"--take-picture", "6", "--download-image", "--thum-file-name", "t.jpg"},
            "Paramater --file-name not found. \n"},
    Failure{"SameFileTwice", {"--download-image", "5", "--file-name", "a.jpg", "--thum-file-name", "./a.jpg"},
            "The image and thum files cannot be the same. \n"},
    Failure{"CompanionWithoutDownload", {"--take-picture", "6", "--companion-file-name", "a.dng"},
            "Paramater \"--companion-file-name\" requires command \"Download Image\" \n"},
    Failure{"CompanionNameMissing", {"--download-image", "5", "--companion-file-name"},
            "Required paramater missing after \"--companion-file-name\"  \n"},
    Failure{"CompanionIsThePicture", {"--download-image", "5", "--file-name", "a.jpg", "--thum-file-name", "t.jpg",
            "--companion-file-name", "./a.jpg"}, "The companion file ./a.jpg cannot be the same as another file. \n"},
    Failure{"CompanionTwice", {"--download-image", "5", "--file-name", "a.jpg", "--thum-file-name", "t.jpg",
            "--companion-file-name", "a.dng", "--companion-file-name", "here/a.dng"},
            "The companion file here/a.dng cannot be the same as another file. \n"},
    Failure{"CompanionFolderMissing", {"--download-image", "5", "--file-name", "a.jpg", "--thum-file-name", "t.jpg",
            "--companion-file-name", "nodir/a.dng"},
            "The directory {cwd}/nodir for file nodir/a.dng does not exist. \n"},
    Failure{"SameFileThroughDotDot", {"--download-image", "5", "--file-name", "sub/../a.jpg", "--thum-file-name",
            "{cwd}/a.jpg"}, "The image and thum files cannot be the same. \n"},
    // The thumbnail would replace the picture, which is then deleted from the camera.
    Failure{"SameFileThroughALinkedFolder", {"--download-image", "5", "--file-name", "a.jpg", "--thum-file-name",
            "here/a.jpg"}, "The image and thum files cannot be the same. \n"},
    Failure{"ForceDeleteBeforeDelete", {"--download-image", "5", "--force-delete", "--delete-image"}, kForceDelete},
    Failure{"ForceDeleteWithoutDownload", {"--take-picture", "6", "--delete-image", "--force-delete"}, kForceDelete},
    Failure{"SettingsHandleMissing", {"--get-settings"}, "Required paramater missing after \"--get-settings\"  \n"},
    Failure{"SetWithoutAssignments", {"--set-settings", "5", "--human-readable"},
            "Required paramater missing after \"--set-settings\"  \n"},
    Failure{"SetAssignmentWithoutName", {"--set-settings", "5", "iso=100", "=8"},
            "\"=8\" is not a setting and its value (NAME=VALUE) \n"},
    Failure{"SetAssignmentWithoutValue", {"--set-settings", "5", "shutter"},
            "\"shutter\" is not a setting and its value (NAME=VALUE) \n"},
    Failure{"SettingsAfterTake", {"--take-picture", "6", "--get-settings", "6"},
            "Error: command \"Get Settings\" cannot come after command \"Take Picture\" \n"},
    Failure{"DownloadAfterSetSettings", {"--set-settings", "6", "iso=100", "--download-image", "5"},
            "Error: command \"Download Image\" cannot come after command \"Set Settings\" \n"},
    Failure{"ForceDeleteBeforeDeleteAfterTake", {"--take-picture", "6", "--download-image", "--force-delete",
            "--delete-image"}, kForceDelete},
    Failure{"ForceDeleteWithoutCommand", {"--force-delete"}, kForceDelete},
    Failure{"ThumPercentTooSmall", {"--download-image", "5", "--thum-percent", "0.005"},
            "0.005 is not a valid thumbnail percentage value \n"},
    Failure{"ThumPercentTooLarge", {"--download-image", "5", "--thum-percent", "1.5"},
            "1.5 is not a valid thumbnail percentage value \n"},
    Failure{"ThumPercentNaN", {"--download-image", "5", "--thum-percent", "nan"},
            "nan is not a valid thumbnail percentage value \n"},
    Failure{"ThumPercentText", {"--download-image", "5", "--thum-percent", "ten"},
            "ten is not a valid thumbnail percentage value \n"},
    Failure{"TimeOutNegative", {"--camera-list", "--time-out", "-1"},
            "Required paramater missing after \"--time-out\"  \n"},
    Failure{"TimeOutNegativeAfterSpace", {"--camera-list", "--time-out", " -1"}, " -1 is not a valid time-out value \n"},
    Failure{"TimeOutText", {"--camera-list", "--time-out", "soon"}, "soon is not a valid time-out value \n"},
    Failure{"TimeOutNaN", {"--camera-list", "--time-out", "NAN"}, "NAN is not a valid time-out value \n"},
    Failure{"UnknownOption", {"--camera-list", "--verbose"}, "Unrecognized command line argument --verbose \n"},
    Failure{"OptionsAreCaseSensitive", {"--Camera-List"}, "Unrecognized command line argument --Camera-List \n"},
    Failure{"StrayValue", {"--camera-list", "5"}, "Unrecognized command line argument 5 \n"},
    Failure{"HelpBeforeFailure", {"--help", "--take-picture", "0"}, "\"0\" is not a valid ICAObject handle \n", true},
    Failure{"HelpAfterFailureIsNeverRead", {"--bogus", "--help"}, "Unrecognized command line argument --bogus \n"},
    Failure{"HelpWithValidationFailure", {"--download-image", "5", "--file-name", "a.jpg", "--help"},
            "Paramater --thum-file-name not found. \n", true},
    Failure{"FolderMissing", {"--download-image", "5", "--file-name", "nodir/a.jpg", "--thum-file-name", "t.jpg"},
            "The directory {cwd}/nodir for file nodir/a.jpg does not exist. \n"},
    Failure{"ThumFolderMissing", {"--download-image", "5", "--file-name", "a.jpg", "--thum-file-name",
            "sub/../none/t.jpg"}, "The directory {cwd}/none for file sub/../none/t.jpg does not exist. \n"},
    Failure{"FolderIsAFile", {"--download-image", "5", "--file-name", "plainfile/a.jpg", "--thum-file-name", "t.jpg"},
            "The directory {cwd}/plainfile for file plainfile/a.jpg does not exist. \n"},
    Failure{"EmptyFileName", {"--download-image", "5", "--file-name", "", "--thum-file-name", "t.jpg"},
            "The file name \"\" given with --file-name is not a valid path. \n"},
    Failure{"RootAsFileName", {"--download-image", "5", "--file-name", "a.jpg", "--thum-file-name", "/"},
            "The file name \"/\" given with --thum-file-name is not a valid path. \n"},
    Failure{"DestinationIsAFolder", {"--download-image", "5", "--file-name", "sub", "--thum-file-name", "t.jpg"},
            "The file sub is a directory. \n"},
    Failure{"LiveViewWithoutCamera", {"--live-view"}, "Required paramater missing after \"--live-view\"  \n"},
    Failure{"LiveViewTimeOutWithoutLiveView", {"--take-picture", "6", "--live-view-timeout", "5"},
            "Paramater \"--live-view-timeout\" requires command \"Live View\" \n"},
    Failure{"LiveViewTimeOutZero", {"--live-view", "6", "--live-view-timeout", "0"},
            "0 is not a valid live view time-out value \n"},
    Failure{"LiveViewTimeOutNotANumber", {"--live-view", "6", "--live-view-timeout", "nan"},
            "nan is not a valid live view time-out value \n"},
    Failure{"LiveViewAfterATake", {"--take-picture", "6", "--live-view", "6"},
            "Error: command \"Live View\" cannot come after command \"Take Picture\" \n"}
), [](const testing::TestParamInfo<Failure>& info) { return std::string(info.param.name); });
// clang-format on

// Command lines that parse: they reach the camera layer, which finds nothing under these handles (no simulated
// camera, and no camera anywhere has handles this small or in this slot), so each fails there with the
// command's own message. What matters is that parsing let them through with the values they carry.
struct Accepted {
    const char* name;
    std::vector<std::string> args;
    std::string err;
};

void PrintTo(const Accepted& row, std::ostream* os) {
    *os << row.name;
}

class CommandLineAccepted : public testing::TestWithParam<Accepted> {};

TEST_P(CommandLineAccepted, ReachesTheCommandWithItsValues) {
    const Accepted& row = GetParam();
    TempDir cwd("camtool-cli");
    RunResult r = RunTool(row.args, cwd);
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_FALSE(testsupport::FileExists(cwd / "a.jpg"));
    EXPECT_FALSE(testsupport::FileExists(cwd / "t.jpg"));
}

const std::vector<std::string> kNames = {"--file-name", "a.jpg", "--thum-file-name", "t.jpg"};

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Parsing, CommandLineAccepted, testing::Values(
    Accepted{"TrailingTextAfterHandle", {"--take-picture", "12abc"}, "Error initiating take picture with camera 12\n"},
    Accepted{"HandleAboveSignedRange", {"--take-picture", " +4294967295"},
             "Error initiating take picture with camera 4294967295\n"},
    Accepted{"DeleteWithoutDownloadIsIgnoredOnTake", {"--take-picture", "6", "--delete-image", "--time-out", "0"},
             "Error initiating take picture with camera 6\n"},
    Accepted{"DeleteCommand", {"--delete-image", "7", "--human-readable"}, "Error deleting image 7\n"},
    Accepted{"SmallestThumPercent", Join({"--download-image", "9", "--thum-percent", "0.01"}, kNames),
             "Error downloading image 9\n"},
    Accepted{"LargestThumPercent", Join({"--download-image", "9", "--thum-percent", "1"}, kNames),
             "Error downloading image 9\n"},
    Accepted{"LaterValuesReplaceEarlierOnes", {"--download-image", "9", "--file-name", "nodir/x.jpg",
             "--thum-file-name", "t.jpg", "--file-name", "a.jpg", "--thum-percent", "0.5", "--time-out", "9",
             "--time-out", "0"}, "Error downloading image 9\n"},
    Accepted{"FailedDownloadKeepsThePicture", Join({"--download-image", "9", "--delete-image"}, kNames),
             "Error downloading image 9\n"},
    Accepted{"ForcedDeleteStillTriedAfterFailedDownload",
             Join({"--download-image", "9", "--delete-image", "--force-delete"}, kNames),
             "Error downloading image 9\nError deleting image 9\n"},
    Accepted{"RepeatedSubcommandsOfATake", Join({"--take-picture", "6", "--download-image", "--delete-image",
             "--download-image", "--delete-image", "--force-delete", "--force-delete"}, kNames),
             "Error initiating take picture with camera 6\n"},
    Accepted{"LiveViewOfAHandleThatNamesNoCamera", {"--live-view", "6", "--live-view-timeout", "2.5"},
             "Error starting live view: 6 is not a camera handle\n"}
), [](const testing::TestParamInfo<Accepted>& info) { return std::string(info.param.name); });
// clang-format on

// "--help" alone asks for the usage and nothing else: the usage text, no message, success. With anything else beside
// it, the command line is judged as ever (HelpWithOnlyGeneralOptions, HelpBeforeFailure).
TEST(CommandLine, HelpAlonePrintsTheUsageAndSucceeds) {
    TempDir cwd("camtool-cli");
    RunResult r = RunTool({"--help"}, cwd);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, kUsage);
}

TEST(CommandLine, ReadOnlyDestinationsAreRefusedBeforeAnyCameraWork) {
    TempDir cwd("camtool-cli");
    chmod(cwd.path().c_str(), 0777);
    mkdir((cwd / "locked").c_str(), 0555);
    testsupport::WriteFile(cwd / "old.jpg", "x");
    chmod((cwd / "old.jpg").c_str(), 0444);
    if (geteuid() == 0 && access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "running as root without setpriv: every folder and file is writable";
    RunResult r =
        RunTool({"--download-image", "5", "--file-name", "locked/a.jpg", "--thum-file-name", "t.jpg"}, cwd, true);
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.err, Expand("You do not have permission to write to the directory {cwd}/locked \n.", cwd.path()));
    r = RunTool({"--download-image", "5", "--file-name", "a.jpg", "--thum-file-name", "old.jpg"}, cwd, true);
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.err, "You do not have permission to write to the file old.jpg \n.");
    EXPECT_EQ(r.out, "");
}

} // namespace
