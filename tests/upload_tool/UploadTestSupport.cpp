#include "UploadTestSupport.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace uploadtest {

namespace {

std::map<std::string, std::string> CleanEnv(const std::map<std::string, std::string>& env) {
    std::map<std::string, std::string> all;
    for (const char* name :
         {"BUCKET_COURIER_ENDPOINT", "BUCKET_COURIER_SECRET_KEY", "BUCKET_COURIER_REGION", "BUCKET_COURIER_ADDRESSING",
          "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        all[name] = testsupport::kUnset;
    for (const auto& [k, v] : env)
        all[k] = v;
    return all;
}

std::string Hex(const unsigned char* data, unsigned size) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < size; ++i) {
        out += kHex[data[i] >> 4];
        out += kHex[data[i] & 0xF];
    }
    return out;
}

} // namespace

testsupport::RunResult RunTool(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                               double timeoutSeconds, const std::string& input) {
    testsupport::RunOptions options;
    options.env = CleanEnv(env);
    options.timeoutSeconds = timeoutSeconds;
    options.input = input;
    return testsupport::RunProgram(kToolPath, args, options);
}

bool RunningAsRoot() {
    return geteuid() == 0;
}

DeadPort::DeadPort() {
    mFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (mFd < 0 || bind(mFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(mFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("cannot bind a loopback port");
    mPort = ntohs(addr.sin_port);
}

DeadPort::~DeadPort() {
    close(mFd);
}

testsupport::RunResult RunToolUnprivileged(const std::vector<std::string>& args, const std::string& dir,
                                           const std::map<std::string, std::string>& env) {
    if (!RunningAsRoot())
        return RunTool(args, env);
    chmod(dir.c_str(), 0755);
    std::vector<std::string> wrapped = {"--reuid=65534", "--regid=65534", "--clear-groups", "--", kToolPath};
    wrapped.insert(wrapped.end(), args.begin(), args.end());
    testsupport::RunOptions options;
    options.env = CleanEnv(env);
    return testsupport::RunProgram("/usr/bin/setpriv", wrapped, options);
}

std::string Sha256Hex(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr);
    return Hex(digest, size);
}

std::string Md5Hex(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    EVP_Digest(data.data(), data.size(), digest, &size, EVP_md5(), nullptr);
    return Hex(digest, size);
}

std::string WritePseudoRandomFile(const std::string& path, std::size_t size, unsigned seed) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(path.c_str(), "wb"), fclose);
    if (!file)
        throw std::runtime_error("cannot create " + path);
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    std::vector<unsigned long long> slice(1 << 17);
    unsigned long long state = 0x9E3779B97F4A7C15ULL ^ seed;
    std::size_t left = size;
    while (left > 0) {
        for (auto& word : slice) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            word = state;
        }
        std::size_t n = std::min(left, slice.size() * sizeof(slice[0]));
        if (fwrite(slice.data(), 1, n, file.get()) != n)
            throw std::runtime_error("cannot write " + path);
        EVP_DigestUpdate(ctx.get(), slice.data(), n);
        left -= n;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned digestSize = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &digestSize);
    return Hex(digest, digestSize);
}

} // namespace uploadtest
