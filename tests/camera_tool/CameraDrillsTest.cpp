// Drills of shutter_agent on the simulated camera: damaged and unwritable state files, runs stopped in the
// middle of a download, a time-out beside another process that holds the camera, and a camera that has handed
// out handles for a long life. Each drill checks what the user sees (the exit status and the one line on stderr)
// and that no picture is lost: it is still on the camera, or complete on disk.

#include "TestSupport.h"
#include "camera_tool/PictureTable.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <utime.h>
#include <vector>

namespace {

using Json = nlohmann::json;
using testsupport::FileExists;
using testsupport::FolderEntries;
using testsupport::ReadFile;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::WriteFile;

// A final newline adds no empty entry, but a blank line counts: "a\n" gives one line and "a\n\n"
// gives two. The checks for exactly one line on stderr therefore also fail on a stray blank line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // Text without a final newline still yields its last piece. The start then moves past the
        // end of the text, which ends the loop.
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// GoogleTest builds a new fixture object for each test, so the runs within one drill share camera,
// state and output folders, while no drill sees the files of another.
class Drill : public testing::Test {
protected:
    // Must stay the first member: members are initialised in the order of declaration, and the
    // paths below are built from it.
    TempDir mRoot{"camtool-drill"};
    std::string mCam = mRoot / "cam";
    std::string mOut = mRoot / "out";
    std::string mTmp = mRoot / "tmp";
    // Lies under the XDG_STATE_HOME that Options sets. SetUp does not create it, so a drill that
    // touches the state files first has to run the tool, usually through Camera().
    std::string mState = mRoot / "state/zembrak/shutter_agent";

    void SetUp() override {
        for (const auto& folder : {mCam, mOut, mTmp})
            mkdir(folder.c_str(), 0755);
    }

    // Run and Shell both start from these options, so a tool started from a script sees the same
    // camera and state as one started directly. Relative names such as img.jpg land in mOut, the
    // working directory.
    testsupport::RunOptions Options() const {
        testsupport::RunOptions options;
        options.workingDirectory = mOut;
        options.env["HOME"] = mRoot / "home";
        options.env["XDG_STATE_HOME"] = mRoot / "state";
        options.env["TMPDIR"] = mTmp;
        options.env["SHUTTER_AGENT_SIMULATOR"] = mCam;
        options.env["SHUTTER_AGENT_DEBUG"] = testsupport::kUnset;
        options.env["TOOL"] = SHUTTER_AGENT_PATH;
        // Longer than the 60000 ms pauses and delays that some drills configure, so those can run
        // their course within the limit.
        options.timeoutSeconds = 90;
        return options;
    }

    RunResult Run(const std::vector<std::string>& args) const {
        return testsupport::RunProgram(SHUTTER_AGENT_PATH, args, Options());
    }
    // A shell script with $TOOL naming the tool.
    RunResult Shell(const std::string& script) const {
        // The exit status is that of the script's last command. Scripts that end in "echo $?"
        // therefore report the tool's status on stdout, and the drills check r.out instead of
        // r.exitCode.
        return testsupport::RunProgram("/bin/sh", {"-c", script}, Options());
    }

    void Config(const std::string& text) const { WriteFile(mCam + "/config", text); }

    // Without a result the run must be silent on stderr, so each plain List() is also a check that
    // nothing was reported. A caller that expects a message passes a result and checks the text
    // itself.
    Json List(RunResult* result = nullptr) const {
        RunResult r = Run({"--camera-list"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        if (result)
            *result = r;
        else
            EXPECT_EQ(r.err, "");
        // The false turns off exceptions: output that is not JSON gives a discarded value, which
        // is no array, and the caller gets an empty list. Its size checks then fail instead of the
        // test ending in a parse error.
        const Json doc = Json::parse(r.out, nullptr, false);
        return doc.is_array() ? doc : Json::array();
    }

    // Goes through List(), so the call also runs the tool once, which creates or refreshes its
    // state, and fails the test if that run writes to stderr.
    std::string Camera() const {
        const Json list = List();
        EXPECT_EQ(list.size(), 1u);
        // Indexing an empty constant array is undefined in nlohmann::json, so a failed listing
        // falls back to "1" after the failure has been recorded.
        return list.empty() ? "1" : std::to_string(list[0]["icao"].get<std::uint32_t>());
    }

    // Gives an empty object when the output is no JSON object. Callers that read "icao" or "ifil"
    // from the result rely on the take having worked.
    Json Take(const std::string& camera) const {
        RunResult r = Run({"--take-picture", camera, "--time-out", "30"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const Json doc = Json::parse(r.out, nullptr, false);
        return doc.is_object() ? doc : Json::object();
    }

    static std::string Handle(const Json& picture) { return std::to_string(picture["icao"].get<std::uint32_t>()); }

    // The pictures on the card, by file name.
    std::set<std::string> OnCard() const { return FolderEntries(mCam + "/DCIM/100ZMBRK"); }

    // The names of the pictures the camera list shows, with their handles.
    static std::map<std::string, std::uint32_t> Listed(const Json& list) {
        // Stays empty unless exactly one camera is listed, so a missing or doubled camera shows up
        // as missing pictures. Keying by file name lets a drill follow one picture while its
        // handle changes.
        std::map<std::string, std::uint32_t> out;
        if (list.size() == 1)
            for (const Json& p : list[0]["data"])
                out[p["ifil"].get<std::string>()] = p["icao"].get<std::uint32_t>();
        return out;
    }

    static bool HasSetAside(const std::string& folder, const std::string& name) {
        for (const auto& entry : FolderEntries(folder))
            if (entry.rfind(name + ".damaged-", 0) == 0)
                return true;
        return false;
    }
};

// --- state files ---

struct DamageRow {
    const char* name;
    const char* file; // "cameras.json" or "pictures.json"
    // Changes the file's text in place. Leaving exactly "<folder>" is a signal to the test to put
    // a folder where the file was, since that damage cannot be expressed as text.
    std::function<void(std::string& text)> damage;
    bool handlesStale; // the picture's old handle names nothing afterwards
};

// GoogleTest finds this by argument type, so it has to stay in the namespace of the row. Without
// it, failures would show the row as raw bytes.
void PrintTo(const DamageRow& row, std::ostream* os) {
    *os << row.file << ": " << row.name;
}

// The result is still well-formed JSON, so these rows damage a value and not the syntax. One sets
// "next" to 4294967298, which is 2^32 + 2 and would pass for a plausible 2 if it were cut to 32
// bits.
void EditJson(std::string& text, const std::function<void(Json&)>& edit) {
    Json doc = Json::parse(text);
    edit(doc);
    text = doc.dump();
}

class StateDamage : public Drill, public testing::WithParamInterface<DamageRow> {};

// Writes a picture table whole, its journal folded into its snapshot, as the tool does once the journal grows.
void FoldJournal(const std::string& folder) {
    shutter_agent::PictureTable table;
    table.slot = 1;
    std::optional<std::uint64_t> generation;
    ASSERT_EQ(shutter_agent::ReadSnapshot(ReadFile(folder + "/pictures.json"), table, generation),
              shutter_agent::SnapshotRead::Ok);
    ASSERT_TRUE(generation);
    if (FileExists(folder + "/pictures.journal")) {
        ASSERT_TRUE(shutter_agent::ReadJournal(ReadFile(folder + "/pictures.journal"), 0, *generation, table).belongs);
    }
    WriteFile(folder + "/pictures.json", shutter_agent::SnapshotText(table, *generation));
    std::filesystem::remove(folder + "/pictures.journal");
}

TEST_P(StateDamage, IsSetAsideWithOneLineAndTheCameraStaysListed) {
    const DamageRow& row = GetParam();
    const std::string camera = Camera();
    const Json picture = Take(camera);
    const std::string name = picture["ifil"].get<std::string>();
    const std::string folder = std::string(row.file) == "cameras.json" ? mState : mState + "/camera-1";
    const std::string path = folder + "/" + row.file;
    ASSERT_TRUE(FileExists(path));
    if (std::string(row.file) == "pictures.json")
        FoldJournal(folder); // the damage is to the picture's entry in the snapshot
    std::string text = ReadFile(path);
    row.damage(text);
    if (text == "<folder>") {
        std::filesystem::remove(path);
        std::filesystem::create_directories(path + "/x");
    } else {
        WriteFile(path, text);
    }

    // What the user sees: the camera and its picture listed, and one line saying what was set aside.
    RunResult r;
    const Json list = List(&r);
    ASSERT_EQ(list.size(), 1u) << r.out;
    const auto lines = Lines(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_NE(lines[0].find(path), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("it is kept as"), std::string::npos) << lines[0];
    EXPECT_TRUE(HasSetAside(folder, row.file));
    const auto listed = Listed(list);
    ASSERT_EQ(listed.count(name), 1u) << "the picture is still listed";
    EXPECT_EQ(listed.at(name) != picture["icao"].get<std::uint32_t>(), row.handlesStale);

    // Healed: the next run says nothing and lists the same.
    RunResult again;
    const Json later = List(&again);
    EXPECT_EQ(again.err, "");
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later[0]["icao"], list[0]["icao"]);
    EXPECT_EQ(Listed(later), listed);

    // A handle given out before the damage never names another picture.
    if (row.handlesStale) {
        r = Run({"--delete-image", Handle(picture)});
        EXPECT_EQ(r.err, "Error deleting image " + Handle(picture) + "\n");
        EXPECT_EQ(r.exitCode, 255);
        EXPECT_EQ(OnCard(), std::set<std::string>{name});
    }
    // The picture's handle as listed now serves.
    r = Run({"--download-image", std::to_string(listed.at(name)), "--file-name", "img.jpg", "--thum-file-name",
             "thum.jpg", "--thum-percent", "0.1", "--delete-image"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(OnCard().empty());
    EXPECT_EQ(FolderEntries(mOut), (std::set<std::string>{"img.jpg", "thum.jpg"}));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Tables, StateDamage, testing::Values(
    DamageRow{"wrong_typed_slot", "cameras.json",
              [](std::string& t) { EditJson(t, [](Json& d) { d["cameras"][0]["slot"] = "1"; }); }, true},
    DamageRow{"null_entry", "cameras.json",
              [](std::string& t) { EditJson(t, [](Json& d) { d["cameras"][0] = nullptr; }); }, true},
    DamageRow{"truncated", "cameras.json", [](std::string& t) { t.resize(t.size() / 2); }, true},
    DamageRow{"unreadable", "cameras.json", [](std::string& t) { t = "<folder>"; }, true},
    DamageRow{"next_beyond_32_bits", "pictures.json",
              [](std::string& t) { EditJson(t, [](Json& d) { d["next"] = 4294967298ull; }); }, true},
    DamageRow{"negative_next", "pictures.json",
              [](std::string& t) { EditJson(t, [](Json& d) { d["next"] = -5; }); }, true},
    DamageRow{"wrong_typed_size", "pictures.json",
              [](std::string& t) { EditJson(t, [](Json& d) { d["pictures"][0]["isiz"] = "12"; }); }, true},
    DamageRow{"null_entry", "pictures.json",
              [](std::string& t) { EditJson(t, [](Json& d) { d["pictures"].push_back(nullptr); }); }, false},
    DamageRow{"truncated", "pictures.json", [](std::string& t) { t.resize(t.size() - 3); }, true},
    DamageRow{"unreadable", "pictures.json", [](std::string& t) { t = "<folder>"; }, true}
), [](const testing::TestParamInfo<DamageRow>& info) {
    // Cuts the file name at the dot, which test names may not contain: "cameras.json" with
    // "null_entry" becomes "cameras_null_entry". The file part is needed because three damage
    // names occur for both files.
    return std::string(info.param.file).substr(0, std::string(info.param.file).find('.')) + "_" + info.param.name;
});
// clang-format on

TEST_F(Drill, PicturesKeptHostSideComeBackAfterTheirTableIsDamaged) {
    Config("card = no\n"); // pictures live in the camera's RAM and are kept on this computer
    const std::string camera = Camera();
    const Json picture = Take(camera);
    WriteFile(mState + "/camera-1/pictures.json", "{\"next\":");
    RunResult r;
    const Json list = List(&r);
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
    ASSERT_EQ(list.size(), 1u);
    ASSERT_EQ(list[0]["data"].size(), 1u) << "the kept picture is listed again, under a new handle";
    const std::string handle = std::to_string(list[0]["data"][0]["icao"].get<std::uint32_t>());
    EXPECT_NE(handle, Handle(picture));
    // Still one of the pictures the tool took, to be fetched (the camera, moved to a new slot, has a new handle too).
    r = Run({"--taken-pictures", std::to_string(list[0]["icao"].get<std::uint32_t>())});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Json taken = Json::parse(r.out, nullptr, false);
    ASSERT_TRUE(taken.is_array() && taken.size() == 1u) << r.out;
    EXPECT_EQ(std::to_string(taken[0]["icao"].get<std::uint32_t>()), handle);
    r = Run({"--download-image", handle, "--file-name", "img.jpg", "--thum-file-name", "thum.jpg", "--delete-image"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFile(mOut + "/img.jpg").substr(0, 2), "\xFF\xD8");
}

TEST_F(Drill, UnwritableStateKeepsTheCameraAndItsKnownPicturesListed) {
    const std::string camera = Camera();
    const Json picture = Take(camera);
    // A picture the table does not know yet, and a state folder where nothing can be written (no file may grow).
    WriteFile(mCam + "/DCIM/100ZMBRK/IMG_7777.JPG",
              ReadFile(mCam + "/DCIM/100ZMBRK/" + picture["ifil"].get<std::string>()));
    // A file size limit of zero makes every write that would grow a regular file fail. Going over
    // the limit also raises SIGXFSZ, which ends a process by default, so exit status 0 shows that
    // the tool lives through that too.
    RunResult r = Shell("ulimit -f 0 && exec \"$TOOL\" --camera-list");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const auto lines = Lines(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_NE(lines[0].find("cannot be written"), std::string::npos) << lines[0];
    const auto listed = Listed(Json::parse(r.out));
    EXPECT_EQ(listed, (std::map<std::string, std::uint32_t>{
                          {picture["ifil"].get<std::string>(), picture["icao"].get<std::uint32_t>()}}))
        << "no handle is given out that could not be recorded";
    // Once the state folder can be written again, every picture is listed.
    EXPECT_EQ(Listed(List()).size(), 2u);
}

// Unlike the drill above, there is no readable table to fall back on. The first listing therefore
// shows the camera without pictures, although one is on the card, and only the second run, without
// the limit, can assign handles again.
TEST_F(Drill, DamagedTableThatCannotBeReplacedKeepsTheCameraListedAndHealsLater) {
    const std::string camera = Camera();
    const Json picture = Take(camera);
    const std::string path = mState + "/camera-1/pictures.json";
    WriteFile(path, "{\"next\":3,\"pic");
    RunResult r = Shell("ulimit -f 0 && exec \"$TOOL\" --camera-list");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const auto lines = Lines(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_NE(lines[0].find("cannot be replaced"), std::string::npos) << lines[0];
    const Json list = Json::parse(r.out);
    ASSERT_EQ(list.size(), 1u) << "the camera stays listed";
    EXPECT_TRUE(list[0]["data"].empty()) << "no handle is given out from a table that cannot be trusted";
    EXPECT_EQ(ReadFile(path), "{\"next\":3,\"pic") << "left in place for a later run";

    // Later, with room to write: set aside, healed, the picture listed under a new handle.
    RunResult later;
    const auto listed = Listed(List(&later));
    EXPECT_EQ(Lines(later.err).size(), 1u) << later.err;
    ASSERT_EQ(listed.count(picture["ifil"].get<std::string>()), 1u);
    EXPECT_NE(listed.at(picture["ifil"].get<std::string>()), picture["icao"].get<std::uint32_t>());
}

TEST_F(Drill, HandlesGoRoundInsteadOfRunningOut) {
    const std::string camera = Camera();
    const Json first = Take(camera);
    // The counter of a camera that has handed out every number: an old table at its end.
    const std::string path = mState + "/camera-1/pictures.json";
    std::string text = ReadFile(path);
    // Sets the counter to 1048576, one past the largest number that fits in 20 bits, so the very
    // next take has to start again from low numbers.
    EditJson(text, [](Json& d) { d["next"] = 1u << 20; });
    WriteFile(path, text);

    // A picture uses two numbers, one for itself and one for its thumbnail, and both must be
    // unique. With the first picture's pair and three more takes, the set ends with 8 different
    // handles.
    std::set<std::uint32_t> handles{first["icao"].get<std::uint32_t>(), first["thum"].get<std::uint32_t>()};
    for (int i = 0; i < 3; ++i) {
        const Json picture = Take(camera);
        // Take gives an empty object on failure, and reading a missing key from a constant object
        // is undefined, so the test has to stop here.
        ASSERT_TRUE(picture.contains("icao"));
        EXPECT_TRUE(handles.insert(picture["icao"].get<std::uint32_t>()).second) << "a live picture's handle";
        EXPECT_TRUE(handles.insert(picture["thum"].get<std::uint32_t>()).second);
        // The bits above the low 20 must not change. A counter carried on past its end would spill
        // into them: 2097151 >> 20 is 1, but 2097152 >> 20 is 2.
        EXPECT_EQ(picture["icao"].get<std::uint32_t>() >> 20, first["icao"].get<std::uint32_t>() >> 20);
    }
    RunResult r;
    const Json list = List(&r);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Listed(list).size(), 4u);
    // Going round must skip numbers still in use, so the oldest picture keeps the handle it was
    // given before the counter was moved.
    EXPECT_EQ(Listed(list).at(first["ifil"].get<std::string>()), first["icao"].get<std::uint32_t>());
}

TEST_F(Drill, TemporaryFilesOfKilledRunsAreSweptFromTheStateFolder) {
    Camera();
    const std::vector<std::string> stale{mState + "/.cameras.json.0123abcd.tmp",
                                         mState + "/camera-1/.pictures.json.89abcdef.tmp",
                                         mState + "/camera-1/ram/1048578.part-a1B2c3"};
    // Named in the same pattern as the stale table file above, so only its age can save it from
    // the sweep.
    const std::string fresh = mState + "/camera-1/.pictures.json.00000000.tmp";
    std::filesystem::create_directories(mState + "/camera-1/ram");
    for (const auto& path : stale) {
        WriteFile(path, "left by a run that was killed");
        // Zero for both times dates the file to the start of 1970, so it counts as old under any
        // sensible age limit without the test having to wait.
        struct utimbuf old {
            0, 0
        };
        utime(path.c_str(), &old);
    }
    WriteFile(fresh, "a writer still at work");
    // The sweep happens during an ordinary listing, and Camera() also requires that run to stay
    // silent on stderr.
    Camera();
    for (const auto& path : stale)
        EXPECT_FALSE(FileExists(path)) << path;
    EXPECT_TRUE(FileExists(fresh));
}

// --- runs stopped in the middle of a download ---

struct KillRow {
    const char* signal; // "TERM" or "KILL"
    // One of "download", "download-scaled" and "take+download". The last takes the picture in the
    // same run that fetches it, and all but the first ask for a scaled thumbnail.
    const char* command;
};

void PrintTo(const KillRow& row, std::ostream* os) {
    *os << "SIG" << row.signal << " during " << row.command;
}

class StoppedDownload : public Drill, public testing::WithParamInterface<KillRow> {};

TEST_P(StoppedDownload, LeavesNothingBehindAndThePictureOnTheCamera) {
    const KillRow& row = GetParam();
    const std::string command = row.command;
    const std::string camera = Camera();
    std::string args;
    if (command == "take+download") {
        args = "--take-picture " + camera + " --download-image";
    } else {
        args = "--download-image " + Handle(Take(camera));
    }
    args += " --file-name img.jpg --thum-file-name thum.jpg --delete-image";
    if (command != "download")
        args += " --thum-percent 0.1";
    // Read after the arguments are built, because the plain downloads take their picture while
    // building them. It thus holds one picture for those and none for "take+download", whose
    // picture comes only with the stopped run.
    const std::set<std::string> before = OnCard();
    // The camera stops halfway through the file until the run is stopped.
    Config("download_pause_ms = 60000\n");
    // The script polls for this file, which appears once the camera has paused. The signal thus
    // arrives in the middle of the transfer on a slow or a fast machine, which a fixed sleep could
    // not ensure.
    const std::string marker = mCam + "/.zembrak-simcam/download-paused";
    // The shell's own notes on the ended job go nowhere; the tool's stderr is fd 3.
    const std::string script = "exec 3>&2 2>/dev/null\n\"$TOOL\" " + args + " 2>&3 & pid=$!\nuntil [ -e '" + marker +
                               "' ]; do sleep 0.01; done\nkill -" + row.signal + " $pid\nwait $pid\necho $?\n";
    RunResult r = Shell(script);
    // The shell reports a job ended by a signal as 128 plus the signal's number: 128 + 15 is 143
    // for TERM, 128 + 9 is 137 for KILL.
    EXPECT_EQ(r.out, std::string(row.signal) == "TERM" ? "143\n" : "137\n");
    EXPECT_EQ(r.err, "");
    // Ends the pause setting, or the download at the end of the test would stop halfway as well.
    Config("");

    EXPECT_TRUE(FolderEntries(mOut).empty()) << "nothing under a destination name, and no hidden partial file";
    // Not even SIGKILL leaves anything in the temporary folder: the files are made unnamed where they go.
    EXPECT_TRUE(FolderEntries(mTmp).empty()) << "nothing left in the temporary folder";
    if (command == "take+download")
        EXPECT_EQ(OnCard().size(), before.size() + 1) << "the new picture stays on the camera";
    else
        EXPECT_EQ(OnCard(), before);

    // The picture is then fetched as usual.
    const auto listed = Listed(List());
    // Has to stop the test on failure, since the next step reads the first entry of the map.
    ASSERT_EQ(listed.size(), 1u);
    r = Run({"--download-image", std::to_string(listed.begin()->second), "--file-name", "img.jpg", "--thum-file-name",
             "thum.jpg", "--thum-percent", "0.1", "--delete-image"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(FolderEntries(mOut), (std::set<std::string>{"img.jpg", "thum.jpg"}));
    EXPECT_TRUE(FolderEntries(mTmp).empty());
    EXPECT_TRUE(OnCard().empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, StoppedDownload,
                         testing::Values(KillRow{"TERM", "download"}, KillRow{"TERM", "download-scaled"},
                                         KillRow{"KILL", "download"}, KillRow{"KILL", "download-scaled"},
                                         KillRow{"KILL", "take+download"}),
                         [](const testing::TestParamInfo<KillRow>& info) {
                             // Test names may hold only letters, digits and underscores, so
                             // "KILL_take+download" becomes "KILL_take_download".
                             std::string name = std::string(info.param.signal) + "_" + info.param.command;
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

// --- a file that appears under a destination name while the picture is on its way ---

struct AppearRow {
    const char* command; // "download" or "download-scaled"
    const char* name;    // the destination that another program fills meanwhile
};

void PrintTo(const AppearRow& row, std::ostream* os) {
    *os << row.name << " during " << row.command;
}

class AppearingFile : public Drill, public testing::WithParamInterface<AppearRow> {};

TEST_P(AppearingFile, IsNeverReplaced) {
    const AppearRow& row = GetParam();
    const std::string handle = Handle(Take(Camera()));
    const std::set<std::string> before = OnCard();
    Config("download_pause_ms = 60000\n");
    const std::string marker = mCam + "/.zembrak-simcam/download-paused";
    // Asking for deletion gives the last check its force: the picture may leave the card only
    // after a complete download, and this one must fail.
    std::string args = "--download-image " + handle + " --file-name img.jpg --thum-file-name thum.jpg --delete-image";
    if (std::string(row.command) == "download-scaled")
        args += " --thum-percent 0.1";
    // Once the download is halfway, another program writes a file under the name; then the camera goes on.
    const std::string script = "\"$TOOL\" " + args + " & pid=$!\nuntil [ -e '" + marker +
                               "' ]; do sleep 0.01; done\necho another picture > '" + mOut + "/" + row.name +
                               "'\nrm '" + marker + "'\nwait $pid\necho $?\n";
    RunResult r = Shell(script);
    EXPECT_EQ(r.out, "255\n");
    EXPECT_EQ(r.err, "Error downloading image " + handle + "\n");
    EXPECT_EQ(ReadFile(mOut + "/" + row.name), "another picture\n");
    // Both files arrive or neither does: when only thum.jpg is taken, img.jpg must not be left
    // behind either, although its own name was free.
    EXPECT_EQ(FolderEntries(mOut), std::set<std::string>{row.name});
    EXPECT_EQ(OnCard(), before) << "the picture stays on the camera";
}

INSTANTIATE_TEST_SUITE_P(Names, AppearingFile,
                         testing::Values(AppearRow{"download", "img.jpg"}, AppearRow{"download", "thum.jpg"},
                                         AppearRow{"download-scaled", "img.jpg"},
                                         AppearRow{"download-scaled", "thum.jpg"}),
                         [](const testing::TestParamInfo<AppearRow>& info) {
                             std::string name = std::string(info.param.command) + "_" + info.param.name;
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

// --- time-outs ---

TEST_F(Drill, TimeOutBoundsTheWaitForAnotherProcessAndTakesNoPicture) {
    // Looked up before the delay is configured, so that this listing runs against a camera in its
    // normal state.
    const std::string camera = Camera();
    // The first take holds the camera: its picture is on the card at once but announced only much later.
    Config("capture_delay_ms = 60000\n");
    // The picture on the card is the sign that the first run has the camera, so the second starts
    // only then. Only the second run's stderr goes to fd 3, which keeps the holder's messages out
    // of r.err. Killing the holder spares the test its 60-second wait.
    const std::string script = "exec 3>&2 2>/dev/null\n\"$TOOL\" --take-picture " + camera +
                               " --time-out 60 >/dev/null & holder=$!\n"
                               "until [ -n \"$(ls '" +
                               mCam +
                               "/DCIM/100ZMBRK' 2>/dev/null)\" ]; do sleep 0.01; done\n"
                               "\"$TOOL\" --take-picture " +
                               camera + " --time-out 1 2>&3\necho $?\nkill $holder\nwait $holder\n";
    RunResult r = Shell(script);
    EXPECT_EQ(r.err, "Time Out 1.000000 occurred\n");
    // The status is all there is on stdout: the holder's output is discarded, and the run that
    // timed out must print no picture.
    EXPECT_EQ(r.out, "255\n");
    EXPECT_EQ(OnCard().size(), 1u) << "only the first take's picture: the second sent no capture request";
}

// --- the pictures the tool took, still on the camera ---

enum class Left {
    Taken,              // a take that ended as it should, nothing downloaded
    EventError,         // the wait for the take's picture failed after the camera took it
    KilledMidTake,      // the take's process killed while its slow camera is still to announce the picture
    KilledBeforeDelete, // a download killed after both files, before the delete
    KilledAfterPicture, // a download killed after the picture's file, before the thumbnail's
    OtherFileUnderName, // the same, and another file of the picture's size under its name since
    Downloaded,         // downloaded and deleted
    GoneFromCard,       // taken, then deleted from the card behind the tool's back
    OtherPictureOnCard, // taken, and another picture put on the card meanwhile: only the one taken is listed
    KeptFromRam,        // a camera without a card: the copy the tool keeps of its RAM
};

struct TakenRow {
    const char* name;
    Left left;
    int listed;      // pictures listed
    bool downloadTo; // listed with the names its download went to
    bool downloaded; // listed as downloaded
    bool same;       // listed as found under the name its download went to
};

void PrintTo(const TakenRow& row, std::ostream* os) {
    *os << row.name;
}

class TakenPictures : public Drill, public testing::WithParamInterface<TakenRow> {
protected:
    // Runs `args` of the tool until `crashAt` ends it; its exit status.
    std::string Crashed(const std::string& args, const std::string& crashAt) const {
        return Shell("exec 2>/dev/null\nSHUTTER_AGENT_CRASH_AT=" + crashAt + " \"$TOOL\" " + args + "\necho $?\n").out;
    }
};

TEST_P(TakenPictures, AreListedWhileTheCameraHasThem) {
    const TakenRow& row = GetParam();
    if (row.left == Left::KeptFromRam)
        Config("card = no\n");
    const std::string camera = Camera();
    const std::string download = " --file-name img.jpg --thum-file-name thum.jpg --thum-percent 0.1 --delete-image";
    Json taken;
    switch (row.left) {
    case Left::EventError: {
        Config("faults = event-error\n");
        const RunResult r = Run({"--take-picture", camera, "--time-out", "30"});
        EXPECT_EQ(r.err, "Error receiving pictuore on camera " + camera + "\n");
        Config("");
        break;
    }
    case Left::KilledMidTake:
        Config("capture_delay_ms = 600000\n");
        EXPECT_EQ(Shell("exec 2>/dev/null\n\"$TOOL\" --take-picture " + camera + " & pid=$!\nuntil [ -n \"$(ls '" +
                        mCam + "/DCIM/100ZMBRK/'*.JPG 2>/dev/null)\" ]; do sleep 0.01; done\nkill -KILL $pid\n" +
                        "wait $pid\necho $?\n")
                      .out,
                  "137\n");
        Config("");
        break;
    default:
        taken = Take(camera);
    }
    if (row.left == Left::KilledBeforeDelete || row.left == Left::KilledAfterPicture ||
        row.left == Left::OtherFileUnderName) {
        const std::string step = row.left == Left::KilledBeforeDelete ? "before-delete" : "after-picture-commit";
        EXPECT_EQ(Crashed("--download-image " + Handle(taken) + download, step), "137\n");
    }
    if (row.left == Left::OtherFileUnderName) {
        // One byte of its image data differs.
        std::string bytes = ReadFile(mOut + "/img.jpg");
        ASSERT_GT(bytes.size(), 100u);
        bytes[bytes.size() - 10] ^= 1;
        std::filesystem::remove(mOut + "/img.jpg");
        WriteFile(mOut + "/img.jpg", bytes);
    }
    if (row.left == Left::Downloaded) {
        const RunResult r = Run({"--download-image", Handle(taken), "--file-name", "img.jpg", "--thum-file-name",
                                 "thum.jpg", "--delete-image"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
    }
    if (row.left == Left::GoneFromCard)
        std::filesystem::remove(mCam + "/DCIM/100ZMBRK/" + taken["ifil"].get<std::string>());
    if (row.left == Left::OtherPictureOnCard) {
        const std::string folder = mCam + "/DCIM/100ZMBRK/";
        std::filesystem::copy_file(folder + taken["ifil"].get<std::string>(), folder + "IMG_0900.JPG");
        EXPECT_EQ(Listed(List()).size(), 2u);
    }

    const RunResult r = Run({"--taken-pictures", camera});
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.exitCode, 0);
    const Json pictures = Json::parse(r.out, nullptr, false);
    ASSERT_TRUE(pictures.is_array()) << r.out;
    ASSERT_EQ(int(pictures.size()), row.listed) << r.out;
    if (row.listed == 0)
        return;
    const Json& picture = pictures[0];
    if (!taken.empty()) {
        EXPECT_EQ(picture["icao"], taken["icao"]);
        EXPECT_EQ(picture["ifil"], taken["ifil"]);
    }
    EXPECT_FALSE(picture["9003"].get<std::string>().empty());
    EXPECT_EQ(picture.contains("dpic"), row.downloadTo);
    EXPECT_EQ(picture.contains("dthm"), row.downloadTo);
    if (row.downloadTo) {
        EXPECT_EQ(picture["dpic"], mOut + "/img.jpg");
        EXPECT_EQ(picture["dthm"], mOut + "/thum.jpg");
    }
    EXPECT_EQ(picture.contains("dled"), row.downloaded);
    EXPECT_EQ(picture.contains("dsam"), row.same);

    // Its handle serves: downloaded and deleted, it is listed no more, and a camera list lists nothing.
    for (const char* name : {"img.jpg", "thum.jpg"})
        std::filesystem::remove(mOut + "/" + name);
    const RunResult fetched = Run({"--download-image", Handle(picture), "--file-name", "img.jpg", "--thum-file-name",
                                   "thum.jpg", "--delete-image"});
    EXPECT_EQ(fetched.exitCode, 0) << fetched.err;
    EXPECT_EQ(std::uint64_t(std::filesystem::file_size(mOut + "/img.jpg")), picture["isiz"].get<std::uint64_t>());
    const RunResult after = Run({"--taken-pictures", camera});
    EXPECT_EQ(after.out, "[]");
    EXPECT_EQ(after.exitCode, 0);
    EXPECT_EQ(Listed(List()).size(), row.left == Left::OtherPictureOnCard ? 1u : 0u);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, TakenPictures, testing::Values(
    TakenRow{"taken", Left::Taken, 1, false, false, false},
    TakenRow{"event_error", Left::EventError, 1, false, false, false},
    TakenRow{"killed_mid_take", Left::KilledMidTake, 1, false, false, false},
    TakenRow{"killed_before_delete", Left::KilledBeforeDelete, 1, true, true, false},
    TakenRow{"killed_after_the_picture", Left::KilledAfterPicture, 1, true, false, true},
    TakenRow{"another_file_under_its_name", Left::OtherFileUnderName, 1, true, false, false},
    TakenRow{"downloaded", Left::Downloaded, 0, false, false, false},
    TakenRow{"gone_from_the_card", Left::GoneFromCard, 0, false, false, false},
    TakenRow{"another_picture_on_the_card", Left::OtherPictureOnCard, 1, false, false, false},
    TakenRow{"kept_from_ram", Left::KeptFromRam, 1, false, false, false}
), [](const testing::TestParamInfo<TakenRow>& info) { return std::string(info.param.name); });
// clang-format on

// A RAW+JPEG take killed before its files were announced: the listing settles it as one picture, the JPEG, with the
// RAW file of its press as its companion.
TEST_F(Drill, KilledRawPlusJpegTakeIsListedAsItsPress) {
    Config("image_format = raw+jpeg\ncapture_delay_ms = 600000\n");
    const std::string camera = Camera();
    EXPECT_EQ(
        Shell("exec 2>/dev/null\n\"$TOOL\" --take-picture " + camera + " & pid=$!\nuntil [ -n \"$(ls '" + mCam +
              "/DCIM/100ZMBRK/'*.JPG 2>/dev/null)\" ]; do sleep 0.01; done\nkill -KILL $pid\nwait $pid\necho $?\n")
            .out,
        "137\n");
    Config("image_format = raw+jpeg\n");
    const RunResult r = Run({"--taken-pictures", camera});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Json pictures = Json::parse(r.out);
    ASSERT_EQ(pictures.size(), 1u) << r.out;
    EXPECT_EQ(pictures[0]["ifil"], "IMG_0001.JPG");
    ASSERT_EQ(pictures[0].value("cmpn", Json::array()).size(), 1u) << r.out;
    EXPECT_EQ(pictures[0]["cmpn"][0]["ifil"], "IMG_0001.DNG");
}

TEST_F(Drill, TakenPicturesWaitForTheCameraWithinTheTimeOut) {
    const std::string camera = Camera();
    // A take holds the camera: its picture (the card's `pictures`th) is on the card at once but announced only later.
    const auto holdCamera = [&](int pictures) {
        return "exec 3>&2 2>/dev/null\n\"$TOOL\" --take-picture " + camera + " --time-out 60 > '" +
               mRoot / "take.json" + "' & holder=$!\nuntil [ \"$(ls '" + mCam +
               "/DCIM/100ZMBRK' 2>/dev/null | grep -c 'JPG$')\" -ge " + std::to_string(pictures) +
               " ]; do sleep 0.01; done\n";
    };
    Config("capture_delay_ms = 60000\n");
    RunResult r = Shell(holdCamera(1) + "\"$TOOL\" --taken-pictures " + camera +
                        " --time-out 1 2>&3\necho $?\nkill $holder\nwait $holder\n");
    EXPECT_EQ(r.err, "Time Out 1.000000 occurred\n");
    EXPECT_EQ(r.out, "255\n");

    // Without a time-out it waits for the take to end, and lists the take's picture (and the one of the take
    // ended above, whose event never came).
    Config("capture_delay_ms = 1000\n");
    r = Shell(holdCamera(2) + "\"$TOOL\" --taken-pictures " + camera + " 2>&3\nwait $holder\n");
    EXPECT_EQ(r.err, "");
    const Json pictures = Json::parse(r.out, nullptr, false);
    ASSERT_TRUE(pictures.is_array()) << r.out;
    ASSERT_EQ(pictures.size(), 2u) << r.out;
    const Json take = Json::parse(ReadFile(mRoot / "take.json"), nullptr, false);
    ASSERT_TRUE(take.is_object());
    EXPECT_TRUE(pictures[0]["icao"] == take["icao"] || pictures[1]["icao"] == take["icao"]) << r.out;
    EXPECT_NE(pictures[0]["ifil"], pictures[1]["ifil"]);
    EXPECT_EQ(OnCard().size(), 2u);
}

} // namespace
