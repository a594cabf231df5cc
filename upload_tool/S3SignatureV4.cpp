#include "S3SignatureV4.h"

#include "common/MyUtils.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstdio>

namespace bucket_courier {

namespace {

std::string Hex(const unsigned char* data, unsigned size) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * size);
    for (unsigned i = 0; i < size; ++i) {
        out += kHex[data[i] >> 4];
        out += kHex[data[i] & 0xF];
    }
    return out;
}

std::string HmacSha256(const std::string& key, const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest, &length))
        return {};
    return std::string(reinterpret_cast<char*>(digest), length);
}

// Leading and trailing blanks go, and inner runs of blanks become one space.
std::string TrimValue(const std::string& value) {
    std::string out;
    bool blank = false;
    for (char c : value) {
        if (c == ' ' || c == '\t') {
            blank = true;
            continue;
        }
        if (blank && !out.empty())
            out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> CanonicalHeaders(const SigV4Input& input) {
    std::vector<std::pair<std::string, std::string>> headers;
    for (const auto& [name, value] : input.headers)
        headers.emplace_back(zembrak::Lower(name), TrimValue(value));
    std::stable_sort(headers.begin(), headers.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return headers;
}

std::string SignedHeaders(const std::vector<std::pair<std::string, std::string>>& headers) {
    std::string names;
    for (const auto& header : headers) {
        if (!names.empty())
            names += ';';
        names += header.first;
    }
    return names;
}

} // namespace

std::string FormatAmzDate(std::time_t when) {
    std::tm utc{};
    gmtime_r(&when, &utc);
    char text[64];
    snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02dZ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
             utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

std::string Sha256HexOf(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr) != 1)
        return {};
    return Hex(digest, size);
}

std::string MakeCanonicalRequestV4(const SigV4Input& input) {
    std::vector<std::pair<std::string, std::string>> headers = CanonicalHeaders(input);
    std::string request = input.method + "\n" + input.canonicalUri + "\n" + input.canonicalQuery + "\n";
    for (const auto& [name, value] : headers)
        request += name + ":" + value + "\n";
    request += "\n" + SignedHeaders(headers) + "\n" + input.payloadSha256;
    return request;
}

std::string MakeCredentialScopeV4(const SigV4Input& input) {
    return input.amzDate.substr(0, 8) + "/" + input.region + "/" + input.service + "/aws4_request";
}

std::string MakeStringToSignV4(const SigV4Input& input) {
    return std::string(kSigV4Algorithm) + "\n" + input.amzDate + "\n" + MakeCredentialScopeV4(input) + "\n" +
           Sha256HexOf(MakeCanonicalRequestV4(input));
}

std::string SignV4(const std::string& secretKey, const SigV4Input& input) {
    std::string key = HmacSha256("AWS4" + secretKey, input.amzDate.substr(0, 8));
    key = HmacSha256(key, input.region);
    key = HmacSha256(key, input.service);
    key = HmacSha256(key, "aws4_request");
    std::string signature = HmacSha256(key, MakeStringToSignV4(input));
    if (signature.empty())
        return {};
    return Hex(reinterpret_cast<const unsigned char*>(signature.data()), static_cast<unsigned>(signature.size()));
}

std::string MakeAuthorizationV4(const std::string& accessKey, const std::string& secretKey, const SigV4Input& input) {
    std::string signature = SignV4(secretKey, input);
    if (signature.empty())
        return {};
    return std::string(kSigV4Algorithm) + " Credential=" + accessKey + "/" + MakeCredentialScopeV4(input) +
           ", SignedHeaders=" + SignedHeaders(CanonicalHeaders(input)) + ", Signature=" + signature;
}

} // namespace bucket_courier
