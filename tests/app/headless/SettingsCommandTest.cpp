// `zembrak settings` as a user runs it from a shell: the built app on a settings file of the test's own (given by
// --settings, or found as the user's own), no display, no keyring. Black-box: output, exit status, the files.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

using testsupport::FileExists;
using testsupport::ReadFile;
using testsupport::RunOptions;
using testsupport::RunProgram;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

const std::string kZembrak = ZEMBRAK_PATH;

class SettingsShell {
public:
    SettingsShell() { mkdir((dir / "save").c_str(), 0700); }
    std::string file() const { return dir / "rig.ini"; }
    RunResult run(const std::vector<std::string>& words, const std::string& input = {}) const {
        std::vector<std::string> args{"--settings", file(), "settings"};
        args.insert(args.end(), words.begin(), words.end());
        RunOptions options;
        options.env = env();
        options.input = input;
        return RunProgram(kZembrak, args, options);
    }
    std::map<std::string, std::string> env() const {
        return {{"HOME", dir.path()},
                {"XDG_CONFIG_HOME", dir / "config"},
                {"XDG_RUNTIME_DIR", dir / "runtime"},
                {"RUNTIME_DIRECTORY", testsupport::kUnset},
                {"DISPLAY", testsupport::kUnset},
                {"WAYLAND_DISPLAY", testsupport::kUnset},
                {"DBUS_SESSION_BUS_ADDRESS", testsupport::kUnset}};
    }
    TempDir dir{"zembrak-settings-cmd"};
};

} // namespace

// Each key set as a user types it reads back as the app reads it, and lands in the settings file under the file's
// own key.
TEST(SettingsCommandTest, EachKeySetReadsBackAndLandsUnderTheFilesOwnKey) {
    SettingsShell shell;
    struct Case {
        const char* key;
        std::string value;
        std::string readBack;
        const char* fileLine; // the line the settings file then holds
    };
    const std::vector<Case> cases = {
        {"camera-name", "Zembrak Simulated Camera", "Zembrak Simulated Camera",
         "camera%20name=Zembrak Simulated Camera"},
        {"camera-shown-name", "North-east", "North-east", "camera%20shown%20name=North-east"},
        {"network-camera", " 192.168.1.20:15740 ", "192.168.1.20:15740", "network%20camera=192.168.1.20:15740"},
        {"save-directory", shell.dir / "save", shell.dir / "save", "save%20directory="},
        {"picture-interval", "2.5", "2.5", "picture%20interval=2.5"},
        {"image-name-pattern", " rig1_%i_%d.%e", "rig1_%i_%d.%e", "imagenamepat=rig1_%i_%d.%e"},
        {"thumbnail-name-pattern", "small_%d.%e", "small_%d.%e", "thumnamepat=small_%d.%e"},
        {"thumbnail-percent", "25", "25", "thumpct=25"},
        {"bucket", "my-bucket", "my-bucket", "azs3bucket=my-bucket"},
        {"remote-path", "/rig1", "/rig1", "azs3remotepath=/rig1"},
        {"access-key-id", "AKIDEXAMPLE", "AKIDEXAMPLE", "azs3sharedkey=AKIDEXAMPLE"},
        {"access", "Public", "public", "azs3accesskey=public"},
        {"delete-after-upload", "yes", "yes", "azs3deleteafter=1"},
        {"endpoint", "http://127.0.0.1:7480", "http://127.0.0.1:7480", "azs3endpoint=http://127.0.0.1:7480"},
        {"region", "eu-central-1", "eu-central-1", "azs3region=eu-central-1"},
        {"path-style", "on", "yes", "azs3pathstyle=1"},
        {"alerts-webhook-url", " https://hooks.example.net/rig1 ", "https://hooks.example.net/rig1",
         "webhook-url=https://hooks.example.net/rig1"},
        {"alerts-command", "/bin/true", "/bin/true", "command=/bin/true"},
        {"alerts-uploads-failing-minutes", "45", "45", "uploads-failing-minutes=45"},
        {"ramp-enabled", "on", "yes", "enabled=true"},
        {"resume-interrupted-run", "yes", "yes", "resumeInterruptedRun=true"},
        {"ramp-longest-shutter", " 2,5 ", "2", "longest-shutter=2"},
        {"ramp-highest-iso", "3200", "3200", "highest-iso=3200"},
        {"ramp-max-rate", "12.5", "12.5", "max-rate=12.5"},
        {"ramp-night-darken", "0", "0", "night-darken=0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const RunResult set = shell.run({"set", c.key, c.value});
        ASSERT_EQ(set.exitCode, 0) << set.err;
        EXPECT_EQ(set.out, std::string(c.key) + " = " + c.readBack + "\n");
        const RunResult get = shell.run({"get", c.key});
        EXPECT_EQ(get.exitCode, 0) << get.err;
        EXPECT_EQ(get.out, c.readBack + "\n");
        EXPECT_NE(ReadFile(shell.file()).find(c.fileLine), std::string::npos) << ReadFile(shell.file());
    }
    const RunResult list = shell.run({"list"});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    EXPECT_NE(list.out.find("picture-interval = 2.5\n"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("secret-key = (not set)\n"), std::string::npos) << list.out;
    // Kept readable by the user alone: it names the bucket and the access key.
    struct stat st {};
    ASSERT_EQ(stat(shell.file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A ramp limit unset reads as the ramp's default: the longest shutter half the interval.
    const RunResult unsetShutter = shell.run({"unset", "ramp-longest-shutter"});
    EXPECT_EQ(unsetShutter.out, "ramp-longest-shutter = 1.25\n") << unsetShutter.err;

    const RunResult unset = shell.run({"unset", "picture-interval"});
    EXPECT_EQ(unset.exitCode, 0) << unset.err;
    EXPECT_EQ(ReadFile(shell.file()).find("picture%20interval="), std::string::npos);
}

// A value the preferences window refuses is refused with the window's message, exit status 2, and the settings
// file unchanged.
TEST(SettingsCommandTest, ValuesTheWindowRefusesAreRefusedWithItsMessages) {
    SettingsShell shell;
    ASSERT_EQ(shell.run({"set", "image-name-pattern", "%i_%d.%e"}).exitCode, 0);
    ASSERT_EQ(shell.run({"set", "thumbnail-name-pattern", "%i_%d.%e"}).exitCode, 0);
    const std::string before = ReadFile(shell.file());
    struct Case {
        const char* key;
        const char* value;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"picture-interval", "nan", "The Picture Interval is not a valid floating point number."},
        {"picture-interval", "-1", "The Picture Interval is not a valid floating point number."},
        {"thumbnail-percent", "0", "The Thumbnail percent must be between 10 and 100"},
        {"thumbnail-percent", "100000", "The Thumbnail percent must be between 10 and 100"},
        {"save-directory", "/no/such/folder", "The Save Directory does not exist."},
        {"image-name-pattern", "a/%d.%e", "Image Name Pattern \"a/%d.%e\" contains illegal special characters."},
        {"image-name-pattern", "thum_%d.%e",
         "The Image Name Pattern and the Thumbnail Name Pattern must give different names."},
        {"thumbnail-name-pattern", "x\x1b[2J%d", "Thumbnail Name Pattern"},
        {"camera-name", "cam\nera", "The camera name"},
        {"network-camera", "camera.local:99999", "The Network Camera \"camera.local:99999\" is not a valid address"},
        {"bucket", "Bad..Bucket", "Amazon S3 bucket name is not valid (refer to Amazon docs)."},
        {"remote-path", "/../../escape", "Amazon S3 remote path cannot hold a '.' or '..' folder"},
        {"endpoint", "ftp://example.com", "Amazon S3 service address is not valid"},
        {"region", "EU Central", "Amazon S3 region is not a region name"},
        {"access", "everyone", "The Amazon S3 access must be private or public."},
        {"delete-after-upload", "maybe", "The delete-after-upload setting must be yes or no."},
        {"alerts-webhook-url", "ftp://hooks.example.net/",
         "The alerts webhook must be an http:// or https:// address."},
        {"alerts-webhook-url", "hooks.example.net/rig1", "The alerts webhook must be an http:// or https:// address."},
        {"alerts-command", "notify-owner --now", "The alerts command must be the absolute path of a program"},
        {"alerts-command", "/", "The alerts command / is not an executable file."},
        {"alerts-uploads-failing-minutes", "0",
         "The minutes of failing uploads before an alert must be a whole number from 1 to 10080."},
        {"alerts-uploads-failing-minutes", "ten",
         "The minutes of failing uploads before an alert must be a whole number from 1 to 10080."},
        {"ramp-enabled", "maybe", "The ramp-enabled setting must be yes or no."},
        {"resume-interrupted-run", "sometimes", "The resume-interrupted-run setting must be yes or no."},
        {"ramp-longest-shutter", "0", "The Longest Shutter must be more than 0 seconds."},
        {"ramp-highest-iso", "50", "The Highest ISO must be at least the lowest ISO (100)."},
        {"ramp-max-rate", "-3", "The Largest Rate is not a valid floating point number."},
        {"ramp-night-darken", "11", "The Night Darkening must be between 0 and 10 stops."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.value);
        const RunResult r = shell.run({"set", c.key, c.value});
        EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
        EXPECT_NE(r.err.find(std::string("Zembrak: ") + c.key + " is not set: " + c.message), std::string::npos)
            << r.err;
        EXPECT_EQ(ReadFile(shell.file()), before);
    }
    for (const std::vector<std::string>& words :
         std::vector<std::vector<std::string>>{{"set", "no-such-key", "1"}, {"get"}, {"frobnicate"}, {}}) {
        const RunResult r = shell.run(words);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_NE(r.err.find("Usage: Zembrak"), std::string::npos) << r.err;
    }
}

// The secret key comes from standard input into the 0600 key file beside the settings (no keyring here), is never
// shown and never reaches the settings file.
TEST(SettingsCommandTest, SetSecretReadsStandardInputAndNeverShowsTheKey) {
    SettingsShell shell;
    const std::string secret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
    const RunResult r = shell.run({"set-secret"}, secret + "\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string keyFile = shell.dir / "azs3secretkey";
    ASSERT_TRUE(FileExists(keyFile));
    EXPECT_EQ(ReadFile(keyFile), secret);
    struct stat st {};
    ASSERT_EQ(stat(keyFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const RunResult list = shell.run({"list"});
    const std::string settingsText = FileExists(shell.file()) ? ReadFile(shell.file()) : std::string();
    for (const std::string& text : {r.out, r.err, list.out, list.err, settingsText})
        EXPECT_EQ(text.find(secret), std::string::npos) << text;
    EXPECT_NE(list.out.find("secret-key = (set)\n"), std::string::npos) << list.out;
    const RunResult empty = shell.run({"set-secret"}, "\n");
    EXPECT_EQ(empty.exitCode, 2) << empty.err;
    EXPECT_EQ(ReadFile(keyFile), secret);
}

// check runs the checks capture runs, with headless's lines; --settings chooses the file for headless too.
TEST(SettingsCommandTest, CheckAndHeadlessReadTheFileGiven) {
    SettingsShell shell;
    RunResult check = shell.run({"check"});
    EXPECT_EQ(check.exitCode, 2);
    EXPECT_NE(check.err.find("capture is not possible with the settings in " + shell.file() +
                             ": The Save Directory does not exist."),
              std::string::npos)
        << check.err;
    ASSERT_EQ(shell.run({"set", "save-directory", shell.dir / "save"}).exitCode, 0);
    ASSERT_EQ(shell.run({"set", "camera-name", "Zembrak Simulated Camera"}).exitCode, 0);
    check = shell.run({"check"});
    EXPECT_EQ(check.exitCode, 0) << check.err;
    check = shell.run({"check", "--upload"});
    EXPECT_EQ(check.exitCode, 2);
    EXPECT_NE(check.err.find("Amazon S3 bucket name is not valid"), std::string::npos) << check.err;

    // Headless on the same file: no simulated camera is given, so the camera is not connected; the line names
    // the file given, not the user's own.
    RunOptions options;
    options.env = shell.env();
    const RunResult headless = RunProgram(kZembrak, {"--headless", "--settings", shell.file()}, options);
    EXPECT_EQ(headless.exitCode, 2) << headless.err;
    EXPECT_NE(headless.err.find("capture is not possible with the settings in " + shell.file() +
                                ": The camera \"Zembrak Simulated Camera\" is not connected."),
              std::string::npos)
        << headless.err;
    EXPECT_FALSE(FileExists(shell.dir / "config/Zembrak/Zembrak.ini"));
}

// `zembrak fleet`'s words are refused before anything is read: each with the line that says what fleet takes.
TEST(SettingsCommandTest, FleetRefusesWordsItDoesNotTake) {
    SettingsShell shell;
    const std::vector<std::vector<std::string>> refused = {
        {"fleet"},
        {"fleet", "--expires", "60", "bucket"},                       // a page's time without a page
        {"fleet", "--html", "page.html", "--expires", "0", "bucket"}, // at least a second
        {"fleet", "--html", "page.html", "--expires", "604801", "bucket"},
        {"fleet", "--html", "page.html", "--expires", "a day", "bucket"},
        {"fleet", "--html", "bucket"}, // the page's name, and then no bucket
        {"fleet", "--json", "--json", "bucket"},
        {"fleet", "--html", "a.html", "--html", "b.html", "bucket"},
        {"fleet", "--frobnicate", "bucket"},
    };
    for (const std::vector<std::string>& words : refused) {
        SCOPED_TRACE(testing::PrintToString(words));
        std::vector<std::string> args{"--settings", shell.file()};
        args.insert(args.end(), words.begin(), words.end());
        RunOptions options;
        options.env = shell.env();
        const RunResult r = RunProgram(kZembrak, args, options);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_NE(r.err.find("Zembrak: fleet takes [--json] [--html FILE [--expires SECONDS]] BUCKET[/PREFIX]\n"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.out, "");
    }
}
