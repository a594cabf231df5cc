#pragma once
// Signature Version 4 ("AWS4-HMAC-SHA256") of one request whose payload hash travels in the
// x-amz-content-sha256 header, as S3 checks it. Pure functions of their inputs: the moment and the payload's
// hash come in as parameters, so a signature can be checked against the service's published examples.

#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace bucket_courier {

inline constexpr const char* kSigV4Algorithm = "AWS4-HMAC-SHA256";

// "yyyymmddThhmmssZ" of `when`, always in UTC whatever the process's time zone.
std::string FormatAmzDate(std::time_t when);

// Lower-case hex SHA-256 of a (small) text: the canonical request's hash.
std::string Sha256HexOf(const std::string& text);

struct SigV4Input {
    std::string method;
    std::string canonicalUri; // the path exactly as it goes on the wire (already escaped)
    std::string canonicalQuery;
    // Every header to sign, with its value as sent. Names are taken in any case; they are lower-cased and sorted.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string payloadSha256; // lower-case hex
    std::string amzDate;       // FormatAmzDate of the request's moment: its first eight characters are the day
    std::string region;
    std::string service = "s3";
};

// The canonical request, with the header names lower-cased, the values trimmed and the lines sorted by name.
std::string MakeCanonicalRequestV4(const SigV4Input& input);

// "<yyyymmdd>/<region>/<service>/aws4_request".
std::string MakeCredentialScopeV4(const SigV4Input& input);

std::string MakeStringToSignV4(const SigV4Input& input);

// Lower-case hex HMAC-SHA256 of the string to sign, keyed with the key derived from the secret, the day, the
// region and the service.
std::string SignV4(const std::string& secretKey, const SigV4Input& input);

// The Authorization header's value: algorithm, credential, signed headers and signature.
std::string MakeAuthorizationV4(const std::string& accessKey, const std::string& secretKey, const SigV4Input& input);

} // namespace bucket_courier
