#pragma once
// What the upload tool's black-box tests share: running the built bucket_courier with a clean environment,
// running it as an unprivileged user where the test is root (permission checks mean nothing to root), and
// digests of files and data.

#include "TestSupport.h"

#include <map>
#include <string>
#include <vector>

namespace uploadtest {

inline const std::string kToolPath = BUCKET_COURIER_PATH;

// Runs bucket_courier with `args` (and `input` on its standard input). The settings variables and any proxy are
// removed from its environment first, then `env` applies.
testsupport::RunResult RunTool(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                               double timeoutSeconds = 120, const std::string& input = {});

// The same, as user "nobody" when the tests run as root, so that file permissions apply to the tool.
// `dir` is opened up (mode 0755) so that the unprivileged tool can reach the files in it.
testsupport::RunResult RunToolUnprivileged(const std::vector<std::string>& args, const std::string& dir,
                                           const std::map<std::string, std::string>& env = {});

bool RunningAsRoot();

// A loopback port where nothing listens: bound for the object's life but never listening, so that no one
// else takes it and a connection to it is refused.
class DeadPort {
public:
    DeadPort();
    ~DeadPort();
    DeadPort(const DeadPort&) = delete;
    DeadPort& operator=(const DeadPort&) = delete;
    std::string endpoint() const { return "http://s3.localhost:" + std::to_string(mPort); }

private:
    int mFd = -1;
    int mPort = 0;
};

// Lower-case hex SHA-256 of the data.
std::string Sha256Hex(const std::string& data);
// Lower-case hex MD5 of the data: the ETag S3 gives an object stored by one PUT.
std::string Md5Hex(const std::string& data);

// A file of `size` bytes of deterministic pseudo-random content, written in slices; returns its SHA-256.
std::string WritePseudoRandomFile(const std::string& path, std::size_t size, unsigned seed);

} // namespace uploadtest
