// The command line of bucket_courier as a user meets it: every refusal with its exact message and exit status,
// the usage text, and what is accepted. Nothing here reaches a server: each refused line stops before the
// upload, and the accepted ones are pointed at a port where nothing listens.

#include "UploadTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using testsupport::TempDir;
using uploadtest::RunTool;
using uploadtest::RunToolUnprivileged;

namespace {

const std::string kUsage = testsupport::ReadFile(UPLOAD_TOOL_TEST_DATA "/usage.txt");

struct CommandLineCase {
    const char* name;
    std::vector<std::string> args; // "{dir}" stands for the test's folder
    std::string err;               // exact standard error, with "{dir}" replaced
    bool unprivileged = false;     // run as a user that file permissions apply to
    std::map<std::string, std::string> env = {};
};

std::string Expand(std::string text, const std::string& dir) {
    for (std::string::size_type at; (at = text.find("{dir}")) != std::string::npos;)
        text.replace(at, 5, dir);
    return text;
}

// Everything an upload needs, valid, with a file that exists.
std::vector<std::string> Upload(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--shared-key",    "AKIAIOSFODNN7EXAMPLE", "--secret-key",
                                     "SECRETKEY",       "--upload-file",        "--local-path",
                                     "{dir}/photo.jpg", "--remote-bucket-name", "my_test_bucket",
                                     "--remote-path",   "/testdir/photo.jpg"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

const std::string kLongKey = "/" + std::string(1024, 'k');

const CommandLineCase kCases[] = {
    {"NoArguments", {}, "No command \n"},
    {"OnlyGeneralOptions", {"--human-readable", "--shared-key", "K"}, "No command \n"},
    {"ValueMissingAtEnd", {"--upload-file", "--local-path"}, "Required argument missing after \"--local-path\"  \n"},
    {"ValueMissingBeforeNextOption",
     {"--shared-key", "--secret-key", "S"},
     "Required argument missing after \"--shared-key\"  \n"},
    {"AccessControlValueMissing",
     {"--upload-file", "--remote-access-control"},
     "Required argument missing after \"--remote-access-control\"  \n"},
    {"ValueBeginningWithDash",
     {"--upload-file", "--remote-path", "-x"},
     "Required argument missing after \"--remote-path\"  \n"},
    {"LocalPathBeforeCommand",
     {"--local-path", "{dir}/photo.jpg", "--upload-file"},
     "Paramater \"--local-path\" requires command \"Upload File\" \n"},
    {"DeleteAfterUploadWithoutCommand",
     {"--delete-after-upload"},
     "Paramater \"--delete-after-upload\" requires command \"Upload File\" \n"},
    {"NoReplaceWithoutCommand", {"--no-replace"}, "Paramater \"--no-replace\" requires command \"Upload File\" \n"},
    {"ProgressWithoutCommand",
     {"--progress", "--upload-file"},
     "Paramater \"--progress\" requires command \"Upload File\" \n"},
    {"UploadOptionAfterHelp",
     {"--help", "--remote-bucket-name", "b"},
     "Paramater \"--remote-bucket-name\" requires command \"Upload File\" \n"},
    {"UploadAfterHelp",
     {"--help", "--upload-file"},
     "Error: command \"Upload File\" cannot come after command \"Help\" \n"},
    {"UploadTwice",
     {"--upload-file", "--upload-file"},
     "Error: command \"Upload File\" cannot come after command \"Upload File\" \n"},
    {"AccessControlIsCaseSensitive",
     {"--upload-file", "--remote-access-control", "Public"},
     "Public is not an Amazon S3 access control: 'public' or 'private'\n"},
    {"UnknownOption", {"--upload-file", "--verbose"}, "Unrecognized command line argument --verbose \n"},
    {"EmptyArgumentInOptionPlace", {"--upload-file", ""}, "Unrecognized command line argument  \n"},
    {"StopsAtFirstFailure",
     {"--bogus", "--upload-file", "--upload-file"},
     "Unrecognized command line argument --bogus \n"},

    {"SharedKeyMissing", {"--upload-file", "--secret-key", "S"}, "Required paramater --shared-key missing. \n"},
    {"SharedKeyEmpty", {"--shared-key", "", "--upload-file"}, " is not a valid Amazon S3 key\n"},
    {"SharedKeyNotAscii", {"--upload-file", "--shared-key", "cl\xc3\xa9"}, "cl\xc3\xa9 is not a valid Amazon S3 key\n"},
    {"SecretKeyMissing", {"--shared-key", "K", "--upload-file"}, "Required paramater --secret-key missing. \n"},
    {"SecretKeyFromEmptyVariableCountsAsMissing",
     {"--shared-key", "K", "--upload-file"},
     "Required paramater --secret-key missing. \n",
     false,
     {{"BUCKET_COURIER_SECRET_KEY", ""}}},
    // The secret itself never appears in a message: the option's name stands in for it.
    {"SecretKeyInvalidIsNotEchoed",
     {"--shared-key", "K", "--secret-key",
      "s\xc3\xa9"
      "cret",
      "--upload-file"},
     "--secret-key is not a valid Amazon S3 key\n"},
    {"SecretKeyFromVariableIsChecked",
     {"--shared-key", "K", "--upload-file"},
     "--secret-key is not a valid Amazon S3 key\n",
     false,
     {{"BUCKET_COURIER_SECRET_KEY", "s\xc3\xa9"
                                    "cret"}}},
    {"SecretKeyFromVariableIsTaken",
     {"--shared-key", "K", "--upload-file"},
     "Missing required paramater --local-path\n",
     false,
     {{"BUCKET_COURIER_SECRET_KEY", "SECRETKEY"}}},
    {"LocalPathMissing",
     {"--upload-file", "--shared-key", "K", "--secret-key", "S", "--remote-path", "/r"},
     "Missing required paramater --local-path\n"},
    {"RemotePathMissing",
     {"--shared-key", "K", "--secret-key", "S", "--upload-file", "--local-path", "{dir}/photo.jpg"},
     "Missing required paramater --remote-path\n"},
    {"RemotePathTooLong", Upload({"--remote-path", kLongKey}), kLongKey + " is not a valid Amazon S3 key\n"},
    // The key is judged before the bucket is asked for.
    {"RemotePathCheckedBeforeBucketIsMissing",
     {"--shared-key", "K", "--secret-key", "S", "--upload-file", "--local-path", "{dir}/photo.jpg", "--remote-path",
      kLongKey},
     kLongKey + " is not a valid Amazon S3 key\n"},
    {"BucketMissing",
     {"--shared-key", "K", "--secret-key", "S", "--upload-file", "--local-path", "{dir}/photo.jpg", "--remote-path",
      "/r"},
     "Missing required paramater --remote-bucket-name\n"},
    {"BucketInvalid", Upload({"--remote-bucket-name", "My_Bucket"}),
     "My_Bucket is not a valid Amazon S3 bucket name \n"},
    // The bucket is checked before the file, and a repeated option keeps its last value.
    {"BucketBeforeFile", Upload({"--local-path", "{dir}/missing.jpg", "--remote-bucket-name", "ab"}),
     "ab is not a valid Amazon S3 bucket name \n"},
    {"RepeatedOptionKeepsLastValue",
     Upload({"--remote-bucket-name", "BAD", "--remote-bucket-name", "good", "--local-path", "{dir}/missing.jpg"}),
     "Local file {dir}/missing.jpg not found.\n"},
    {"LocalFileNotFound", Upload({"--local-path", "{dir}/missing.jpg"}), "Local file {dir}/missing.jpg not found.\n"},
    {"LocalPathNotAscii", Upload({"--local-path", "{dir}/caf\xc3\xa9.jpg"}),
     "Local file {dir}/caf\xc3\xa9.jpg not found.\n"},
    {"LocalPathIsDirectory", Upload({"--local-path", "{dir}/folder"}), "Local file {dir}/folder is a directory\n"},
    {"LocalFileUnreadable", Upload({"--local-path", "{dir}/unreadable.jpg"}),
     "Local file {dir}/unreadable.jpg is not a readable file\n", true},
    {"ReadOnlyFileWithDeleteAfterUpload", Upload({"--local-path", "{dir}/readonly.jpg", "--delete-after-upload"}),
     "You do not have permission to delete local file {dir}/readonly.jpg \n", true},

    // The commands that read the bucket share the general options and checks.
    {"PrefixWithUpload", Upload({"--prefix", "/a"}), "Paramater \"--prefix\" requires command \"List Objects\" \n"},
    {"LocalPathWithList",
     {"--list", "--local-path", "x"},
     "Paramater \"--local-path\" requires command \"Upload File\" \n"},
    {"NoReplaceWithGet", {"--get", "--no-replace"}, "Paramater \"--no-replace\" requires command \"Upload File\" \n"},
    {"GetAfterList",
     {"--list", "--get"},
     "Error: command \"Get Object\" cannot come after command \"List Objects\" \n"},
    {"DashIsStandardOutputOnlyForGet",
     {"--upload-file", "--local-path", "-"},
     "Required argument missing after \"--local-path\"  \n"},
    {"ListWithoutKeys", {"--list", "--remote-bucket-name", "bucket"}, "Required paramater --shared-key missing. \n"},
    {"ListWithoutBucket",
     {"--list", "--shared-key", "K", "--secret-key", "S", "--prefix", "/day"},
     "Missing required paramater --remote-bucket-name\n"},
    {"GetWithoutLocalPath",
     {"--get", "--shared-key", "K", "--secret-key", "S", "--remote-bucket-name", "bucket", "--remote-path", "/a"},
     "Missing required paramater --local-path\n"},
    {"GetWithoutRemotePath",
     {"--get", "--shared-key", "K", "--secret-key", "S", "--remote-bucket-name", "bucket", "--local-path", "-"},
     "Missing required paramater --remote-path\n"},
    {"GetIntoAnExistingFile",
     {"--get", "--shared-key", "K", "--secret-key", "S", "--remote-bucket-name", "bucket", "--remote-path", "/a",
      "--local-path", "{dir}/readonly.jpg"},
     "Local file {dir}/readonly.jpg already exists\n"},
    {"KeysFromStdinWithList",
     {"--list", "--keys-from-stdin"},
     "Paramater \"--keys-from-stdin\" requires command \"Get Object\" \n"},
    {"KeysFromStdinWithARemotePath",
     {"--get", "--shared-key", "K", "--secret-key", "S", "--remote-bucket-name", "bucket", "--keys-from-stdin",
      "--remote-path", "/a", "--local-path", "{dir}"},
     "--remote-path cannot go with --keys-from-stdin\n"},
    {"KeysFromStdinIntoAFile",
     {"--get", "--shared-key", "K", "--secret-key", "S", "--remote-bucket-name", "bucket", "--keys-from-stdin",
      "--local-path", "{dir}/readonly.jpg"},
     "Local folder {dir}/readonly.jpg does not exist\n"},
    {"PresignWithoutExpires",
     {"--presign", "--shared-key", "K", "--secret-key", "S", "--remote-bucket-name", "bucket", "--remote-path", "/a"},
     "Missing required paramater --expires\n"},
    {"PresignForZeroSeconds",
     {"--presign", "--shared-key", "K", "--secret-key", "S", "--remote-bucket-name", "bucket", "--remote-path", "/a",
      "--expires", "0"},
     "--expires takes 1 to 604800 seconds, not 0\n"},
    {"PresignBeyondSevenDays",
     {"--presign", "--shared-key", "K", "--secret-key", "S", "--remote-bucket-name", "bucket", "--remote-path", "/a",
      "--expires", "604801"},
     "--expires takes 1 to 604800 seconds, not 604801\n"},
    {"PresignForSecondsThatAreNoNumber",
     {"--presign", "--shared-key", "K", "--secret-key", "S", "--remote-bucket-name", "bucket", "--remote-path", "/a",
      "--expires", "1h"},
     "--expires takes 1 to 604800 seconds, not 1h\n"},
    {"PresignWithoutSecret",
     {"--presign", "--shared-key", "K", "--remote-bucket-name", "bucket", "--remote-path", "/a", "--expires", "60"},
     "Required paramater --secret-key missing. \n"},
    {"ExpiresWithGet", {"--get", "--expires", "60"}, "Paramater \"--expires\" requires command \"Presign\" \n"},
    {"LocalPathWithPresign",
     {"--presign", "--local-path", "-"},
     "Paramater \"--local-path\" requires command \"Upload File\" \n"},
};

void PrintTo(const CommandLineCase& c, std::ostream* os) {
    *os << c.name;
}

class CommandLineRefusal : public testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineRefusal, WritesItsOneMessageAndExits255) {
    const CommandLineCase& c = GetParam();
    TempDir dir("bucket-courier-cmdline");
    testsupport::WriteFile(dir / "photo.jpg", "jpeg");
    testsupport::WriteFile(dir / "unreadable.jpg", "jpeg");
    testsupport::WriteFile(dir / "readonly.jpg", "jpeg");
    chmod((dir / "unreadable.jpg").c_str(), 0200);
    chmod((dir / "readonly.jpg").c_str(), 0444);
    mkdir((dir / "folder").c_str(), 0755);

    std::vector<std::string> args;
    for (const std::string& a : c.args)
        args.push_back(Expand(a, dir.path()));
    testsupport::RunResult r = c.unprivileged ? RunToolUnprivileged(args, dir.path(), c.env) : RunTool(args, c.env);

    EXPECT_EQ(r.err, Expand(c.err, dir.path()));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.exitCode, 255);
    // A refused command line never touches the file.
    EXPECT_EQ(testsupport::ReadFile(dir / "readonly.jpg"), "jpeg");
}

INSTANTIATE_TEST_SUITE_P(Table, CommandLineRefusal, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<CommandLineCase>& info) { return info.param.name; });

TEST(CommandLineHelp, WritesUsageAndExits255) {
    testsupport::RunResult r = RunTool({"--help"});
    EXPECT_EQ(r.out, kUsage);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, 255);
}

TEST(CommandLineHelp, ReplacesAnEarlierUploadWithoutExaminingIt) {
    // Invalid keys, a missing file and a bad bucket: none of it is looked at once --help comes.
    testsupport::RunResult r = RunTool({"--upload-file", "--local-path", "/no/such/file", "--remote-bucket-name", "BAD",
                                        "--shared-key", "", "--help", "--human-readable"});
    EXPECT_EQ(r.out, kUsage);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, 255);
}

// Accepted command lines: they get as far as the connection, which the dead port refuses.
TEST(CommandLineAccepted, KeysMayComeBeforeOrAfterTheCommand) {
    TempDir dir("bucket-courier-cmdline");
    testsupport::WriteFile(dir / "photo.jpg", "jpeg");
    uploadtest::DeadPort port;
    std::vector<std::vector<std::string>> lines = {
        {"--shared-key", "K", "--secret-key", "S", "--upload-file", "--local-path", dir / "photo.jpg",
         "--remote-bucket-name", "bucket", "--remote-path", "/a.jpg"},
        {"--upload-file", "--local-path", dir / "photo.jpg", "--remote-bucket-name", "bucket", "--remote-path",
         "/a.jpg", "--remote-access-control", "public", "--secret-key", "S", "--shared-key", "K"},
    };
    for (const auto& args : lines) {
        testsupport::RunResult r = RunTool(args, {{"BUCKET_COURIER_ENDPOINT", port.endpoint()}});
        EXPECT_EQ(r.err, "A connection failure occurred");
        EXPECT_EQ(r.exitCode, 255);
    }
}

TEST(CommandLineAccepted, ListAndGetReachTheServer) {
    TempDir dir("bucket-courier-cmdline");
    uploadtest::DeadPort port;
    std::vector<std::vector<std::string>> lines = {
        {"--list", "--shared-key", "K", "--secret-key", "S", "--remote-bucket-name", "bucket"},
        {"--shared-key", "K", "--secret-key", "S", "--list", "--remote-bucket-name", "bucket", "--prefix", "/day/",
         "--delimiter", "/"},
        {"--get", "--shared-key", "K", "--secret-key", "S", "--remote-bucket-name", "bucket", "--remote-path", "/a.jpg",
         "--local-path", "-"},
        {"--get", "--shared-key", "K", "--secret-key", "S", "--remote-bucket-name", "bucket", "--remote-path", "/a.jpg",
         "--local-path", dir / "a.jpg"},
    };
    for (const auto& args : lines) {
        testsupport::RunResult r = RunTool(args, {{"BUCKET_COURIER_ENDPOINT", port.endpoint()}});
        EXPECT_EQ(r.err, "A connection failure occurred");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.exitCode, 255);
        // A download that failed leaves no file behind.
        EXPECT_FALSE(testsupport::FileExists(dir / "a.jpg"));
    }
}

TEST(CommandLineAccepted, ReadOnlyFileWithoutDeleteIsAccepted) {
    TempDir dir("bucket-courier-cmdline");
    testsupport::WriteFile(dir / "readonly.jpg", "jpeg");
    chmod((dir / "readonly.jpg").c_str(), 0444);
    uploadtest::DeadPort port;
    testsupport::RunResult r =
        RunToolUnprivileged({"--shared-key", "K", "--secret-key", "S", "--upload-file", "--local-path",
                             dir / "readonly.jpg", "--remote-bucket-name", "bucket", "--remote-path", "/a.jpg"},
                            dir.path(), {{"BUCKET_COURIER_ENDPOINT", port.endpoint()}});
    EXPECT_EQ(r.err, "A connection failure occurred");
    EXPECT_EQ(r.exitCode, 255);
}

} // namespace
