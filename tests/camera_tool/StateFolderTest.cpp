// The state folder of a user without a home or state folder of their own: it lies in the temporary folder,
// where another user can put things first. The built tool is run as the app runs it, with HOME and
// XDG_STATE_HOME unset.

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Json = nlohmann::json;
using testsupport::FolderEntries;
using testsupport::RunResult;
using testsupport::TempDir;

class StateFolder : public testing::Test {
protected:
    TempDir mRoot{"camtool-state"};
    std::string mCam = mRoot / "cam";
    std::string mTmp = mRoot / "tmp";
    std::string mPrivate = mTmp + "/zembrak-" + std::to_string(getuid());
    std::string mElsewhere = mRoot / "elsewhere"; // where a planted link points

    void SetUp() override {
        for (const auto& folder : {mCam, mTmp, mElsewhere})
            mkdir(folder.c_str(), 0755);
        chmod(mElsewhere.c_str(), 0700); // a folder that would pass every check, were the link followed
    }

    RunResult Run(const std::vector<std::string>& args) const {
        testsupport::RunOptions options;
        options.workingDirectory = mRoot.path();
        options.env["HOME"] = testsupport::kUnset;
        options.env["XDG_STATE_HOME"] = testsupport::kUnset;
        options.env["TMPDIR"] = mTmp;
        options.env["SHUTTER_AGENT_SIMULATOR"] = mCam;
        options.env["SHUTTER_AGENT_DEBUG"] = testsupport::kUnset;
        options.timeoutSeconds = 60;
        return testsupport::RunProgram(SHUTTER_AGENT_PATH, args, options);
    }

    std::uint32_t ListedCamera() const {
        const RunResult r = Run({"--camera-list"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const Json doc = Json::parse(r.out, nullptr, false);
        return doc.is_array() && doc.size() == 1 ? doc[0]["icao"].get<std::uint32_t>() : 0;
    }

    static unsigned Mode(const std::string& path) {
        struct stat st {};
        return lstat(path.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0;
    }
};

TEST_F(StateFolder, MissingFolderIsMadePrivateAndKeepsTheHandles) {
    const std::uint32_t camera = ListedCamera();
    ASSERT_NE(camera, 0u);
    EXPECT_EQ(Mode(mPrivate), 0700u);
    EXPECT_TRUE(FolderEntries(mPrivate).count("shutter_agent"));

    const RunResult taken = Run({"--take-picture", std::to_string(camera), "--time-out", "30"});
    ASSERT_EQ(taken.exitCode, 0) << taken.err;
    const Json picture = Json::parse(taken.out);
    const RunResult listed = Run({"--camera-list"});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    const Json list = Json::parse(listed.out);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["icao"], camera) << "the folder made by the first run serves the next ones";
    ASSERT_EQ(list[0]["data"].size(), 1u);
    EXPECT_EQ(list[0]["data"][0]["icao"], picture["icao"]);
}

struct PlantedRow {
    const char* name;
    std::function<void(const std::string& path, const std::string& elsewhere)> plant; // what stands there first
    const char* why;                                                                  // what the line on stderr says
    bool needsRoot = false;
};

void PrintTo(const PlantedRow& row, std::ostream* os) {
    *os << row.name;
}

class Planted : public StateFolder, public testing::WithParamInterface<PlantedRow> {};

TEST_P(Planted, IsRefusedWithOneLineAndEveryCommandFails) {
    const PlantedRow& row = GetParam();
    if (row.needsRoot && geteuid() != 0)
        GTEST_SKIP() << "only root can give a folder to another user";
    row.plant(mPrivate, mElsewhere);
    const unsigned before = Mode(mPrivate);

    const std::string refusal = "the state folder " + mPrivate + " is not used: " + row.why;
    RunResult r = Run({"--camera-list"});
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(refusal), std::string::npos) << r.err;
    const std::string listError = "Error reading camera device list\n";
    ASSERT_GT(r.err.size(), listError.size());
    EXPECT_EQ(r.err.substr(r.err.find('\n') + 1), listError) << "one line says why, then the command's own message";

    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"--take-picture", "1048577", "--time-out", "30"},
          std::vector<std::string>{"--delete-image", "1048578"},
          std::vector<std::string>{"--download-image", "1048578", "--file-name", "img.jpg", "--thum-file-name",
                                   "thum.jpg"}}) {
        r = Run(command);
        EXPECT_EQ(r.exitCode, 255) << command[0];
        EXPECT_NE(r.err.find(refusal), std::string::npos) << r.err;
    }
    EXPECT_TRUE(FolderEntries(mElsewhere).empty()) << "nothing is written where a planted link points";
    EXPECT_EQ(Mode(mPrivate), before) << "what was planted is left as it was";
    EXPECT_TRUE(FolderEntries(mCam + "/DCIM").empty()) << "no picture was taken";
}

using Plant = std::function<void(const std::string& path, const std::string& elsewhere)>;

Plant LinkTo(const std::string& suffix) {
    return [suffix](const std::string& path, const std::string& elsewhere) {
        ASSERT_EQ(symlink((elsewhere + suffix).c_str(), path.c_str()), 0);
    };
}

Plant FolderOfMode(mode_t mode) {
    return [mode](const std::string& path, const std::string&) {
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    };
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(StateFolder, Planted, testing::Values(
    PlantedRow{"link_to_a_private_folder", LinkTo(""), "it is a symbolic link"},
    PlantedRow{"dangling_link", LinkTo("/none"), "it is a symbolic link"},
    PlantedRow{"open_to_others", FolderOfMode(0755), "its mode is 0755, not 0700"},
    PlantedRow{"open_to_the_group", FolderOfMode(0770), "its mode is 0770, not 0700"},
    PlantedRow{"a_file", [](const std::string& path, const std::string&) { testsupport::WriteFile(path, ""); },
               "it is not a folder"},
    PlantedRow{"another_users",
               [](const std::string& path, const std::string&) {
                   ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
                   ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
               },
               "it belongs to user 65534", true}
), [](const testing::TestParamInfo<PlantedRow>& info) { return std::string(info.param.name); });
// clang-format on

} // namespace
