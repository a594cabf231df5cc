#pragma once
// The one HTTP exchange the upload tool makes, behind a small interface so that the request can be built and
// judged without a network library in sight. The real adapter is CurlHttpClient.

#include <cstddef>
#include <string>
#include <vector>

namespace bucket_courier {

struct HttpRequest {
    std::string method;
    std::string url;
    std::vector<std::string> headers; // "Name: value"; the adapter adds Content-Length from bodySize
    const char* body = nullptr;       // sent from the caller's memory, which outlives the call
    std::size_t bodySize = 0;
};

// How a request ended when no HTTP answer came back.
enum class HttpFailure {
    None,             // an answer arrived: see status and body
    BadUrl,           // no request could be made from the address
    ConnectionFailed, // no connection could be made, or it broke
    TimedOut,         // no progress for the client's stall limit
    TooManyRedirects,
    Other, // anything else (a certificate refused, ...): see reason
};

struct HttpResponse {
    HttpFailure failure = HttpFailure::None;
    long status = 0;
    std::string body;   // the answer's body, up to a bound large enough for any S3 error document
    std::string reason; // the client's own words for a failure, when it has any
};

class HttpClient {
public:
    virtual ~HttpClient() = default;
    // Sends the request synchronously on the calling thread and returns once an answer arrived or it failed.
    virtual HttpResponse perform(const HttpRequest& request) = 0;
};

} // namespace bucket_courier
