// bucket_courier against a real S3 server: the local RADOS Gateway started by the S3GW test fixture
// (scripts/s3_gateway.sh). The server checks the signature and enforces the access policy, so what it stores
// and what it refuses are the verdicts here; objects are read back anonymously over plain HTTP.

#include "PlainSupport.h"
#include "UploadTestSupport.h"
#include "upload_tool/S3Request.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <ctime>
#include <random>
#include <sstream>
#include <unistd.h>

using testsupport::TempDir;
using uploadtest::RunTool;

namespace {

struct Gateway {
    std::string endpoint;
    std::string host;
    std::string port;
    std::string accessKey;
    std::string secretKey;
    std::string bucket;
};

const Gateway& TheGateway() {
    static const Gateway gateway = [] {
        if (!testsupport::FileExists(S3GW_ENV_FILE))
            throw std::runtime_error("no gateway: " S3GW_ENV_FILE " is missing (run through ctest: the S3GW fixture "
                                     "starts it)");
        std::map<std::string, std::string> vars = testsupport::ReadEnvFile(S3GW_ENV_FILE);
        return Gateway{vars["S3GW_ENDPOINT"],   vars["S3GW_HOST"],       vars["S3GW_PORT"],
                       vars["S3GW_ACCESS_KEY"], vars["S3GW_SECRET_KEY"], vars["S3GW_BUCKET"]};
    }();
    return gateway;
}

// A key prefix of this test run alone, so that runs and cases never see each other's objects.
std::string UniquePrefix() {
    static std::atomic<int> counter{0};
    std::random_device random;
    return "/courier-tests/" + std::to_string(getpid()) + "-" + std::to_string(random() % 1000000) + "-" +
           std::to_string(counter++);
}

std::vector<std::string> UploadArgs(const std::string& localPath, const std::string& remotePath, const char* access,
                                    std::vector<std::string> extra = {}) {
    const Gateway& gw = TheGateway();
    std::vector<std::string> args = {"--shared-key",  gw.accessKey,    "--secret-key", gw.secretKey,
                                     "--upload-file", "--local-path",  localPath,      "--remote-bucket-name",
                                     gw.bucket,       "--remote-path", remotePath,     "--remote-access-control",
                                     access};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

std::map<std::string, std::string> GatewayEnv(std::map<std::string, std::string> more = {}) {
    more["BUCKET_COURIER_ENDPOINT"] = TheGateway().endpoint;
    return more;
}

struct Fetched {
    long status = 0;
    std::string contentType;
    std::string body;
    std::string sha256;
    std::size_t size = 0;
};

// GET of an object by its already-escaped key, anonymous unless `signedRequest`. The body is kept only when
// small; its digest and size always.
Fetched Fetch(const std::string& escapedKey, bool signedRequest = false) {
    const Gateway& gw = TheGateway();
    struct Sink {
        Fetched* fetched;
        EVP_MD_CTX* digest;
    };
    Fetched fetched;
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> digest(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr);
    Sink sink{&fetched, digest.get()};

    CURL* curl = curl_easy_init();
    std::string url = "http://" + gw.bucket + "." + gw.host + ":" + gw.port + escapedKey;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_slist* headers = nullptr;
    if (signedRequest) {
        std::string date = bucket_courier::FormatS3Date(std::time(nullptr));
        std::string toSign = "GET\n\n\n" + date + "\n/" + gw.bucket + escapedKey;
        headers = curl_slist_append(headers, ("Date: " + date).c_str());
        headers = curl_slist_append(
            headers,
            ("Authorization: AWS " + gw.accessKey + ":" + bucket_courier::SignS3String(gw.secretKey, toSign)).c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    }
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* user) -> size_t {
            auto* s = static_cast<Sink*>(user);
            size_t n = size * count;
            EVP_DigestUpdate(s->digest, data, n);
            s->fetched->size += n;
            if (s->fetched->body.size() < 65536)
                s->fetched->body.append(data, std::min<size_t>(n, 65536 - s->fetched->body.size()));
            return n;
        });
    CURLcode code = curl_easy_perform(curl);
    if (code == CURLE_OK) {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &fetched.status);
        char* type = nullptr;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
        if (type)
            fetched.contentType = type;
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);

    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned mdSize = 0;
    EVP_DigestFinal_ex(digest.get(), md, &mdSize);
    static const char kHex[] = "0123456789abcdef";
    for (unsigned i = 0; i < mdSize; ++i) {
        fetched.sha256 += kHex[md[i] >> 4];
        fetched.sha256 += kHex[md[i] & 0xF];
    }
    return fetched;
}

// The eight-byte signature and a header chunk are all the file-type database needs to call it a PNG.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0\x90wS\xde", 33);

TEST(GatewayUpload, AccessControlDecidesWhoMayRead) {
    struct {
        const char* access;
        long anonymousStatus;
    } cases[] = {{"public", 200}, {"private", 403}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.access);
        TempDir dir("bucket-courier-gw");
        testsupport::WriteFile(dir / "frame.png", kPng);
        std::string key = UniquePrefix() + "/frame.png";
        testsupport::RunResult r = RunTool(UploadArgs(dir / "frame.png", key, c.access), GatewayEnv());
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "");
        ASSERT_EQ(r.exitCode, 0);

        Fetched anonymous = Fetch(key);
        EXPECT_EQ(anonymous.status, c.anonymousStatus);
        // The owner reads it either way, stored whole and with the file's own type.
        Fetched owner = Fetch(key, true);
        EXPECT_EQ(owner.status, 200);
        EXPECT_EQ(owner.body, kPng);
        EXPECT_EQ(owner.contentType, "image/png");
        EXPECT_TRUE(testsupport::FileExists(dir / "frame.png"));
    }
}

TEST(GatewayUpload, StoresTheFilesMimeType) {
    struct {
        const char* name;
        std::string data;
        const char* type;
    } cases[] = {
        {"notes.txt", "A plain note.\n", "text/plain"},
        {"frame.png", kPng, "image/png"},
        {"page.html", "<!DOCTYPE html>\n<html><head><title>t</title></head><body>b</body></html>\n", "text/html"},
        {"blob.bin", std::string("\x00\x01\x02\x03\xfe\xff\x10\x80", 8), "application/octet-stream"},
    };
    TempDir dir("bucket-courier-gw");
    std::string prefix = UniquePrefix();
    for (const auto& c : cases) {
        testsupport::WriteFile(dir / c.name, c.data);
        testsupport::RunResult r = RunTool(UploadArgs(dir / c.name, prefix + "/" + c.name, "public"), GatewayEnv());
        ASSERT_EQ(r.exitCode, 0) << c.name << ": " << r.err;
        Fetched fetched = Fetch(prefix + "/" + c.name);
        EXPECT_EQ(fetched.status, 200) << c.name;
        EXPECT_EQ(fetched.contentType, c.type) << c.name;
        EXPECT_EQ(fetched.body, c.data) << c.name;
    }
}

TEST(GatewayUpload, KeysWithSpacePlusAndPercentKeepTheirNames) {
    struct {
        const char* key;
        const char* escaped;
        const char* misread; // what a server that took the key wrongly would have stored
    } cases[] = {
        {"/with space.txt", "/with%20space.txt", "/with+space.txt"},
        {"/plus+sign.txt", "/plus%2Bsign.txt", "/plus%20sign.txt"},
        {"/100%.txt", "/100%25.txt", "/100.txt"},
        {"/mixed a+b%20c.txt", "/mixed%20a%2Bb%2520c.txt", "/mixed%20a%2Bb%20c.txt"},
    };
    TempDir dir("bucket-courier-gw");
    testsupport::WriteFile(dir / "note.txt", "named with care\n");
    std::string prefix = UniquePrefix();
    for (const auto& c : cases) {
        testsupport::RunResult r = RunTool(UploadArgs(dir / "note.txt", prefix + c.key, "public"), GatewayEnv());
        EXPECT_EQ(r.err, "") << c.key;
        ASSERT_EQ(r.exitCode, 0) << c.key;
        Fetched stored = Fetch(prefix + c.escaped);
        EXPECT_EQ(stored.status, 200) << c.key;
        EXPECT_EQ(stored.body, "named with care\n") << c.key;
        EXPECT_NE(Fetch(prefix + c.misread).status, 200) << c.key;
    }
}

TEST(GatewayUpload, WrongSecretKeyIsRefusedAndTheFileKept) {
    TempDir dir("bucket-courier-gw");
    testsupport::WriteFile(dir / "frame.png", kPng);
    std::string key = UniquePrefix() + "/frame.png";
    std::vector<std::string> args = UploadArgs(dir / "frame.png", key, "public", {"--delete-after-upload"});
    const std::string wrongSecret = "not" + TheGateway().secretKey;
    args[3] = wrongSecret;
    testsupport::RunResult r = RunTool(args, GatewayEnv());
    // This server leaves the document's message empty; its code and the status describe the refusal.
    EXPECT_EQ(r.err, "The server refused the upload: SignatureDoesNotMatch (HTTP status 403)");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.err.find(wrongSecret), std::string::npos);
    EXPECT_EQ(testsupport::ReadFile(dir / "frame.png"), kPng);
    EXPECT_NE(Fetch(key).status, 200);
}

TEST(GatewayUpload, DeleteAfterUploadRemovesTheFile) {
    TempDir dir("bucket-courier-gw");
    testsupport::WriteFile(dir / "frame.png", kPng);
    std::string key = UniquePrefix() + "/frame.png";
    // The secret comes the way the app passes it: in the environment, not on the command line.
    std::vector<std::string> args = UploadArgs(dir / "frame.png", key, "public", {"--delete-after-upload"});
    args.erase(args.begin() + 2, args.begin() + 4);
    testsupport::RunResult r = RunTool(args, GatewayEnv({{"BUCKET_COURIER_SECRET_KEY", TheGateway().secretKey}}));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_FALSE(testsupport::FileExists(dir / "frame.png"));
    EXPECT_EQ(Fetch(key).body, kPng);
}

TEST(GatewayUpload, DateInAnyLocalTimeZoneIsAccepted) {
    TempDir dir("bucket-courier-gw");
    testsupport::WriteFile(dir / "note.txt", "zoned\n");
    std::string prefix = UniquePrefix();
    // POSIX zone strings, so no time-zone database is needed: +0530, -0330, +1400.
    for (const char* tz : {"IST-5:30", "NST3:30", "LINT-14"}) {
        testsupport::RunResult r =
            RunTool(UploadArgs(dir / "note.txt", prefix + "/note.txt", "private"), GatewayEnv({{"TZ", tz}}));
        EXPECT_EQ(r.err, "") << tz;
        EXPECT_EQ(r.exitCode, 0) << tz;
    }
}

TEST(GatewayUpload, LargeFileArrivesWhole) {
    TempDir dir("bucket-courier-gw-large");
    const std::size_t size = 200u << 20;
    std::string digest = uploadtest::WritePseudoRandomFile(dir / "large.bin", size, 20261222);
    std::string key = UniquePrefix() + "/large.bin";
    testsupport::RunResult r = RunTool(UploadArgs(dir / "large.bin", key, "public"), GatewayEnv(), 300);
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.exitCode, 0);
    unlink((dir / "large.bin").c_str());
    Fetched fetched = Fetch(key);
    EXPECT_EQ(fetched.status, 200);
    EXPECT_EQ(fetched.size, size);
    EXPECT_EQ(fetched.sha256, digest);
}

// Signature Version 4 (BUCKET_COURIER_REGION) and path-style addressing against the same server, which checks
// the v4 signature and the payload's hash (x-amz-content-sha256) and accepts any region name.
struct SignedCase {
    const char* name;
    const char* region; // "" for the "AWS" signature
    bool byAddress;     // the endpoint is 127.0.0.1:PORT, which means path-style
    const char* addressing;
    const char* access;
    const char* key; // under the case's own prefix
    const char* escapedKey;
    std::string content;        // ignored when largeSize is set
    std::size_t largeSize = 0;  // a pseudo-random file of this size instead
    const char* tz = "UTC0";    // the tool's local time zone
    bool wrongSecret = false;   // then refused, and the file kept despite --delete-after-upload
    long anonymousStatus = 200; // of the stored object
};

void PrintTo(const SignedCase& c, std::ostream* os) {
    *os << c.name;
}

class GatewaySignedUpload : public testing::TestWithParam<SignedCase> {};

TEST_P(GatewaySignedUpload, StoresTheFileOrRefusesAsTheServerSays) {
    const SignedCase& c = GetParam();
    const Gateway& gw = TheGateway();
    TempDir dir("bucket-courier-gw-v4");
    const std::string path = dir / "upload.bin";
    std::string digest;
    if (c.largeSize)
        digest = uploadtest::WritePseudoRandomFile(path, c.largeSize, 4242);
    else
        testsupport::WriteFile(path, c.content);
    std::string prefix = UniquePrefix();
    std::vector<std::string> args = UploadArgs(path, prefix + c.key, c.access, {"--delete-after-upload"});
    const std::string wrongSecret = "not" + gw.secretKey;
    if (c.wrongSecret)
        args[3] = wrongSecret;
    std::map<std::string, std::string> env =
        GatewayEnv({{"BUCKET_COURIER_REGION", c.region}, {"BUCKET_COURIER_ADDRESSING", c.addressing}, {"TZ", c.tz}});
    if (c.byAddress)
        env["BUCKET_COURIER_ENDPOINT"] = "http://127.0.0.1:" + gw.port;
    testsupport::RunResult r = RunTool(args, env, 300);

    if (c.wrongSecret) {
        EXPECT_EQ(r.err, "The server refused the upload: SignatureDoesNotMatch (HTTP status 403)");
        EXPECT_EQ(r.exitCode, 255);
        EXPECT_EQ(r.err.find(wrongSecret), std::string::npos);
        EXPECT_EQ(testsupport::ReadFile(path), c.content);
        EXPECT_NE(Fetch(prefix + c.escapedKey, true).status, 200);
        return;
    }
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_FALSE(testsupport::FileExists(path));
    EXPECT_EQ(Fetch(prefix + c.escapedKey).status, c.anonymousStatus);
    Fetched owner = Fetch(prefix + c.escapedKey, true);
    EXPECT_EQ(owner.status, 200);
    if (c.largeSize) {
        EXPECT_EQ(owner.size, c.largeSize);
        EXPECT_EQ(owner.sha256, digest);
    } else {
        EXPECT_EQ(owner.body, c.content);
        EXPECT_EQ(owner.size, c.content.size());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, GatewaySignedUpload,
    testing::Values(
        SignedCase{"V4PrivateVirtualHosted", "us-east-1", false, "", "private", "/frame.png", "/frame.png", kPng, 0,
                   "UTC0", false, 403},
        SignedCase{"V4PublicVirtualHosted", "eu-central-1", false, "", "public", "/frame.png", "/frame.png", kPng},
        SignedCase{"V4PathStyleByIpAddress", "zembrak-local", true, "", "public", "/frame.png", "/frame.png", kPng},
        SignedCase{"V4PathStyleAskedFor", "us-east-1", false, "path", "private", "/frame.png", "/frame.png", kPng, 0,
                   "UTC0", false, 403},
        SignedCase{"V2PathStyleByIpAddress", "", true, "", "public", "/frame.png", "/frame.png", kPng},
        SignedCase{"V4WrongSecretIsRefused", "us-east-1", false, "", "public", "/frame.png", "/frame.png", kPng, 0,
                   "UTC0", true},
        SignedCase{"V4KeyWithSpacePercentPlusTilde", "us-east-1", false, "", "public", "/a b%c+d~e.txt",
                   "/a%20b%25c%2Bd~e.txt", "named with care\n"},
        SignedCase{"V4PathStyleKeyWithSpacePercentPlusTilde", "us-east-1", true, "", "public", "/a b%c+d~e.txt",
                   "/a%20b%25c%2Bd~e.txt", "named with care\n"},
        SignedCase{"V4EmptyFile", "us-east-1", false, "", "public", "/empty.txt", "/empty.txt", ""},
        SignedCase{"V4LargeFile", "us-east-1", false, "", "public", "/large.bin", "/large.bin", "", 64u << 20},
        SignedCase{"V4LocalTimeFourteenHoursEast", "us-east-1", false, "", "public", "/zoned.txt", "/zoned.txt",
                   "zoned\n", 0, "LINT-14"},
        SignedCase{"V4LocalTimeElevenHoursWest", "us-east-1", true, "", "public", "/zoned.txt", "/zoned.txt", "zoned\n",
                   0, "XST11"}),
    [](const testing::TestParamInfo<SignedCase>& info) { return info.param.name; });

// --no-replace against the real server: it answers the HEAD with the ETag of a single PUT (the body's MD5) and
// honours "If-None-Match: *". Without the option the object is replaced, as it always was.
struct NoReplaceGatewayCase {
    const char* name;
    const char* region;  // "" for the "AWS" signature
    const char* already; // the object under the key before the run, or null for none
    bool noReplace;
    int exitCode;
};

void PrintTo(const NoReplaceGatewayCase& c, std::ostream* os) {
    *os << c.name;
}

class GatewayNoReplace : public testing::TestWithParam<NoReplaceGatewayCase> {};

TEST_P(GatewayNoReplace, KeepsWhatIsAlreadyStored) {
    const NoReplaceGatewayCase& c = GetParam();
    TempDir dir("bucket-courier-gw-no-replace");
    const std::string key = UniquePrefix() + "/pic_2026-10-25_02-30-00.jpg";
    const std::map<std::string, std::string> env = GatewayEnv({{"BUCKET_COURIER_REGION", c.region}});
    if (c.already) {
        testsupport::WriteFile(dir / "before.jpg", c.already);
        ASSERT_EQ(RunTool(UploadArgs(dir / "before.jpg", key, "public"), env).exitCode, 0);
    }
    const std::string content = "the picture of this run\n";
    testsupport::WriteFile(dir / "pic.jpg", content);
    std::vector<std::string> extra = {"--delete-after-upload"};
    if (c.noReplace)
        extra.push_back("--no-replace");
    testsupport::RunResult r = RunTool(UploadArgs(dir / "pic.jpg", key, "public", extra), env);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.exitCode, c.exitCode);
    if (c.exitCode == 2) {
        EXPECT_EQ(r.err, "The object " + key + " in bucket " + TheGateway().bucket +
                             " holds a different file: it was not replaced");
        EXPECT_EQ(testsupport::ReadFile(dir / "pic.jpg"), content);
        EXPECT_EQ(Fetch(key).body, c.already);
    } else {
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(testsupport::FileExists(dir / "pic.jpg"));
        EXPECT_EQ(Fetch(key).body, content);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, GatewayNoReplace,
    testing::Values(NoReplaceGatewayCase{"FreeName", "", nullptr, true, 0},
                    NoReplaceGatewayCase{"SameFileSentAgain", "", "the picture of this run\n", true, 0},
                    NoReplaceGatewayCase{"AnotherPictureUnderTheName", "", "an earlier picture\n", true, 2},
                    NoReplaceGatewayCase{"V4FreeName", "us-east-1", nullptr, true, 0},
                    NoReplaceGatewayCase{"V4SameFileSentAgain", "us-east-1", "the picture of this run\n", true, 0},
                    NoReplaceGatewayCase{"V4AnotherPictureUnderTheName", "us-east-1", "an earlier picture\n", true, 2},
                    NoReplaceGatewayCase{"WithoutTheOptionTheObjectIsReplaced", "", "an earlier picture\n", false, 0}),
    [](const testing::TestParamInfo<NoReplaceGatewayCase>& info) { return info.param.name; });

// --list and --get against the real server, with both signatures and both addressings: what the bucket holds
// under a prefix, grouped by a delimiter, and each object read back whole, into a new file or to standard output.
struct ReadCase {
    const char* name;
    const char* region; // "" for the "AWS" signature
    bool byAddress;     // the endpoint is 127.0.0.1:PORT, which means path-style
};

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

class GatewayRead : public testing::TestWithParam<ReadCase> {};

std::vector<std::string> ReadArgs(std::vector<std::string> command) {
    const Gateway& gw = TheGateway();
    std::vector<std::string> args = {"--shared-key", gw.accessKey, "--secret-key", gw.secretKey};
    args.insert(args.end(), command.begin(), command.end());
    args.insert(args.end(), {"--remote-bucket-name", gw.bucket});
    return args;
}

std::string ListLine(const std::string& key, const std::string& content) {
    return "{\"key\":\"" + key + "\",\"size\":" + std::to_string(content.size()) + ",\"etag\":\"" +
           uploadtest::Md5Hex(content) + "\"}\n";
}

// The listing's lines without their times, which the server chooses.
std::string WithoutTimes(const std::string& out) {
    std::string kept;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::string::size_type at = line.find(",\"time\":\"");
        if (at != std::string::npos) {
            std::string::size_type end = line.find('"', at + 9);
            EXPECT_EQ(line[at + 13], '-') << line; // "yyyy-mm-ddThh:mm:ss..."
            line.erase(at, end + 1 - at);
        }
        kept += line + "\n";
    }
    return kept;
}

TEST_P(GatewayRead, ListsThePrefixAndGetsEachObjectWhole) {
    const ReadCase& c = GetParam();
    TempDir dir("bucket-courier-gw-read");
    std::map<std::string, std::string> env = GatewayEnv({{"BUCKET_COURIER_REGION", c.region}});
    if (c.byAddress)
        env["BUCKET_COURIER_ENDPOINT"] = "http://127.0.0.1:" + TheGateway().port;
    const std::string prefix = UniquePrefix();
    const std::vector<std::pair<std::string, std::string>> objects = {
        {prefix + "/rig a/.zembrak/status.json", "{\"state\":\"running\"}\n"},
        {prefix + "/rig a/pic+1 100%.jpg", kPng},
        {prefix + "/rig b/.zembrak/status.json", ""},
        {prefix + "/top.txt", "top\n"},
    };
    std::string all;
    for (const auto& [key, content] : objects) {
        testsupport::WriteFile(dir / "up", content);
        ASSERT_EQ(RunTool(UploadArgs(dir / "up", key, "private"), env).exitCode, 0) << key;
        all += ListLine(key, content);
    }

    testsupport::RunResult listed = RunTool(ReadArgs({"--list", "--prefix", prefix + "/"}), env);
    EXPECT_EQ(listed.err, "");
    EXPECT_EQ(listed.exitCode, 0);
    EXPECT_EQ(WithoutTimes(listed.out), all);

    testsupport::RunResult grouped = RunTool(ReadArgs({"--list", "--prefix", prefix + "/", "--delimiter", "/"}), env);
    EXPECT_EQ(grouped.exitCode, 0);
    EXPECT_EQ(WithoutTimes(grouped.out), ListLine(prefix + "/top.txt", "top\n") + "{\"prefix\":\"" + prefix +
                                             "/rig a/\"}\n{\"prefix\":\"" + prefix + "/rig b/\"}\n");

    for (const auto& [key, content] : objects) {
        SCOPED_TRACE(key);
        const std::string local = dir / "down";
        testsupport::RunResult toFile = RunTool(ReadArgs({"--get", "--remote-path", key, "--local-path", local}), env);
        EXPECT_EQ(toFile.err, "");
        EXPECT_EQ(toFile.out, "");
        EXPECT_EQ(toFile.exitCode, 0);
        EXPECT_EQ(testsupport::ReadFile(local), content);
        unlink(local.c_str());

        testsupport::RunResult toStdout = RunTool(ReadArgs({"--get", "--remote-path", key, "--local-path", "-"}), env);
        EXPECT_EQ(toStdout.err, "");
        EXPECT_EQ(toStdout.exitCode, 0);
        EXPECT_EQ(toStdout.out, content);
    }

    // All of them in one run from standard input, with one that is not there between them: a line a key, in their
    // order, and a file for each that is.
    const std::string folder = dir / "many";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    std::string keys = prefix + "/none.jpg\n";
    for (const auto& [key, content] : objects)
        keys += key + "\n";
    testsupport::RunResult many =
        RunTool(ReadArgs({"--get", "--keys-from-stdin", "--local-path", folder}), env, 120, keys);
    EXPECT_EQ(many.err, "");
    EXPECT_EQ(many.exitCode, 0);
    std::string expected = "{\"key\":\"" + prefix +
                           "/none.jpg\",\"error\":\"The server refused the request: NoSuchKey (HTTP status 404)\"}\n";
    for (std::size_t i = 0; i < objects.size(); ++i)
        expected += "{\"key\":\"" + objects[i].first + "\",\"file\":\"" + std::to_string(i + 2) + "\"}\n";
    EXPECT_EQ(many.out, expected);
    for (std::size_t i = 0; i < objects.size(); ++i)
        EXPECT_EQ(testsupport::ReadFile(folder + "/" + std::to_string(i + 2)), objects[i].second) << objects[i].first;
    EXPECT_FALSE(testsupport::FileExists(folder + "/1"));

    // An object that is not there leaves no file, and a prefix with nothing under it lists nothing.
    testsupport::RunResult missing =
        RunTool(ReadArgs({"--get", "--remote-path", prefix + "/none.jpg", "--local-path", dir / "none.jpg"}), env);
    EXPECT_EQ(missing.err, "The server refused the request: NoSuchKey (HTTP status 404)");
    EXPECT_EQ(missing.exitCode, 255);
    EXPECT_FALSE(testsupport::FileExists(dir / "none.jpg"));
    testsupport::RunResult empty = RunTool(ReadArgs({"--list", "--prefix", prefix + "/none/"}), env);
    EXPECT_EQ(empty.out, "");
    EXPECT_EQ(empty.exitCode, 0);
}

TEST(GatewayRead, LargeObjectArrivesWhole) {
    TempDir dir("bucket-courier-gw-read-large");
    const std::string key = UniquePrefix() + "/large.bin";
    const std::string digest = uploadtest::WritePseudoRandomFile(dir / "up.bin", 48u << 20, 77);
    ASSERT_EQ(RunTool(UploadArgs(dir / "up.bin", key, "private"), GatewayEnv(), 300).exitCode, 0);
    testsupport::RunResult r =
        RunTool(ReadArgs({"--get", "--remote-path", key, "--local-path", dir / "down.bin"}), GatewayEnv(), 300);
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(uploadtest::Sha256Hex(testsupport::ReadFile(dir / "down.bin")), digest);
}

TEST(GatewayRead, WrongSecretIsRefused) {
    std::vector<std::string> args = ReadArgs({"--list"});
    args[3] = "not" + TheGateway().secretKey;
    testsupport::RunResult r = RunTool(args, GatewayEnv());
    EXPECT_EQ(r.err, "The server refused the request: SignatureDoesNotMatch (HTTP status 403)");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.exitCode, 255);
}

INSTANTIATE_TEST_SUITE_P(Table, GatewayRead,
                         testing::Values(ReadCase{"V2VirtualHosted", "", false}, ReadCase{"V2PathStyle", "", true},
                                         ReadCase{"V4VirtualHosted", "us-east-1", false},
                                         ReadCase{"V4PathStyle", "eu-central-1", true}),
                         [](const testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

} // namespace

// --presign against the real server: the address alone, with no keys, gets a private object, in either signature
// version and either addressing; the same address for another key is refused, and so is one past its time.
namespace {

std::vector<std::string> PresignArgs(const std::string& remotePath, const std::string& seconds) {
    const Gateway& gw = TheGateway();
    return {"--shared-key", gw.accessKey,    "--secret-key", gw.secretKey, "--presign", "--remote-bucket-name",
            gw.bucket,      "--remote-path", remotePath,     "--expires",  seconds};
}

// The address as the tool wrote it, without its line end; empty when the tool refused.
std::string Presign(const std::string& remotePath, const std::string& seconds,
                    const std::map<std::string, std::string>& env) {
    testsupport::RunResult r = RunTool(PresignArgs(remotePath, seconds), env);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, 0);
    if (r.exitCode != 0 || r.out.empty() || r.out.back() != '\n')
        return {};
    return r.out.substr(0, r.out.size() - 1);
}

// The HTTP status of curl's GET of the address, the body in `body`.
long CurlGet(const std::string& url, const std::string& into, std::string* body = nullptr) {
    unlink(into.c_str());
    testsupport::RunResult r = testsupport::RunProgram(
        "/usr/bin/curl", {"--silent", "--noproxy", "*", "--output", into, "--write-out", "%{http_code}", "--", url});
    if (body)
        *body = testsupport::FileExists(into) ? testsupport::ReadFile(into) : "";
    return std::atol(r.out.c_str());
}

struct PresignCase {
    const char* name;
    const char* region; // "" for the "AWS" signature
    const char* addressing;
};

void PrintTo(const PresignCase& c, std::ostream* os) {
    *os << c.name;
}

class GatewayPresign : public testing::TestWithParam<PresignCase> {};

TEST_P(GatewayPresign, AddressGetsThePrivateObjectAndNoOther) {
    const PresignCase& c = GetParam();
    TempDir dir("bucket-courier-gw-presign");
    const std::string folder = UniquePrefix() + "/rig one";
    const std::map<std::string, std::string> env =
        GatewayEnv({{"BUCKET_COURIER_REGION", c.region}, {"BUCKET_COURIER_ADDRESSING", c.addressing}});
    const std::string content = "the newest thumbnail\n";
    testsupport::WriteFile(dir / "latest.jpg", content);
    ASSERT_EQ(RunTool(UploadArgs(dir / "latest.jpg", folder + "/latest.jpg", "private"), env).exitCode, 0);
    ASSERT_EQ(RunTool(UploadArgs(dir / "latest.jpg", folder + "/other.jpg", "private"), env).exitCode, 0);
    // Private: nobody gets it without the signature.
    EXPECT_EQ(Fetch(bucket_courier::EscapeForS3Url(folder + "/latest.jpg")).status, 403);

    const std::string url = Presign(folder + "/latest.jpg", "600", env);
    ASSERT_FALSE(url.empty());
    std::string body;
    EXPECT_EQ(CurlGet(url, dir / "got", &body), 200) << url;
    EXPECT_EQ(body, content);

    // The signature covers the key: the same query on the object beside it is refused.
    std::string other = url;
    other.replace(other.find("/latest.jpg?"), 11, "/other.jpg");
    EXPECT_EQ(CurlGet(other, dir / "got"), 403) << other;
}

INSTANTIATE_TEST_SUITE_P(Table, GatewayPresign,
                         testing::Values(PresignCase{"Version2Virtual", "", ""},
                                         PresignCase{"Version2Path", "", "path"},
                                         PresignCase{"Version4Virtual", "us-east-1", ""},
                                         PresignCase{"Version4Path", "us-east-1", "path"}),
                         [](const testing::TestParamInfo<PresignCase>& info) { return info.param.name; });

TEST(GatewayPresignExpiry, AnAddressPastItsTimeIsRefused) {
    TempDir dir("bucket-courier-gw-presign-expiry");
    const std::string key = UniquePrefix() + "/latest.jpg";
    testsupport::WriteFile(dir / "latest.jpg", "short lived\n");
    ASSERT_EQ(RunTool(UploadArgs(dir / "latest.jpg", key, "private"), GatewayEnv()).exitCode, 0);
    const std::string v2 = Presign(key, "1", GatewayEnv());
    const std::string v4 = Presign(key, "1", GatewayEnv({{"BUCKET_COURIER_REGION", "us-east-1"}}));
    ASSERT_FALSE(v2.empty());
    ASSERT_FALSE(v4.empty());
    // Both were signed by now, for one second: wait for the clock to pass that second and the next.
    const std::time_t signedBy = std::time(nullptr);
    while (std::time(nullptr) <= signedBy + 2)
        usleep(100 * 1000);
    EXPECT_EQ(CurlGet(v2, dir / "got"), 403) << v2;
    EXPECT_EQ(CurlGet(v4, dir / "got"), 403) << v4;
}

} // namespace
