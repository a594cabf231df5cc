#pragma once
// The signed PUT of one object, in the S3 REST form with the "AWS" signature: HMAC-SHA1 over the string to sign,
// keyed with the secret key, in Base64. Everything here is a pure function of its inputs (the Date comes in as
// a parameter), so the exact bytes of a request can be checked without a server.

#include "HttpClient.h"

#include <ctime>
#include <optional>
#include <string>

namespace bucket_courier {

// The S3 service is reached at `scheme://host[:port]` taken from this variable; requests go to
// `<bucket>.<host>`. HTTPS with certificate checks unless the setting itself says http://.
inline constexpr const char* kEndpointEnvVar = "BUCKET_COURIER_ENDPOINT";
inline constexpr const char* kDefaultEndpoint = "https://s3.amazonaws.com";

struct S3Endpoint {
    std::string scheme; // "http" or "https"
    std::string host;
    std::string port; // empty for the scheme's default
};

// Accepts `http://host[:port]` and `https://host[:port]`, with an optional trailing "/". Anything else (a path,
// user information, a query, an empty host, a port that is not a number) is not an endpoint.
std::optional<S3Endpoint> ParseS3Endpoint(const std::string& text);

// Percent-escapes every byte except letters, digits, "-", ".", "_", "~" and "/". The same escaped text goes into
// the address and into the signed resource, so the two always agree.
std::string EscapeForS3Url(const std::string& text);

// The Date header of a request made at `when`: "EEE, d MMM yyyy HH:mm:ss Z" with English names, in the process's
// local time zone ("Tue, 2 Mar 2010 08:05:09 +0100").
std::string FormatS3Date(std::time_t when);

// The string to sign of a PUT without a content MD5.
std::string MakeStringToSign(const std::string& contentType, const std::string& date,
                             const std::string& canonicalAmzHeaders, const std::string& canonicalResource);

// Base64 of HMAC-SHA1(secretKey, stringToSign).
std::string SignS3String(const std::string& secretKey, const std::string& stringToSign);

struct S3PutObject {
    std::string bucket; // as given: escaped here
    std::string key;    // the object key as given, normally beginning with "/": escaped here
    std::string contentType;
    bool publicRead = false;
    std::string sharedKey;
    std::string secretKey;
    std::string date; // FormatS3Date of the moment the request is made
    const char* body = nullptr;
    std::size_t bodySize = 0;
};

// The complete request, or nothing when no sound address can be made: a key that does not begin with "/"
// would run into the host name and so name a different server, and is refused instead.
std::optional<HttpRequest> MakeS3PutRequest(const S3Endpoint& endpoint, const S3PutObject& object);

} // namespace bucket_courier
