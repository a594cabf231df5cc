#pragma once
// HttpClient over libcurl. HTTPS is verified against the system's certificate authorities; a plain-HTTP address
// is used only when the caller's URL says http://. Redirects are never followed here: the 3xx answer goes back
// to the caller. A transfer that makes no progress for 10 seconds is abandoned and not retried, as is one that
// outlasts the request's own time limit. The path goes out exactly as given, dot segments included. Nothing is
// ever written out: no verbose trace, so no header reaches a log.

#include "HttpClient.h"

namespace bucket_courier {

class CurlHttpClient : public HttpClient {
public:
    CurlHttpClient();
    ~CurlHttpClient() override;
    CurlHttpClient(const CurlHttpClient&) = delete;
    CurlHttpClient& operator=(const CurlHttpClient&) = delete;

    HttpResponse perform(const HttpRequest& request) override;

private:
    bool mStarted = false;
};

} // namespace bucket_courier
