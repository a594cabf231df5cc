#include "S3Upload.h"

#include "S3Response.h"

#include <cctype>

namespace bucket_courier {

namespace {

constexpr int kMaxRedirects = 10;

std::string Lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool IsUnder(const std::string& host, const std::string& domain) {
    return host == domain ||
           (host.size() > domain.size() && host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
            host[host.size() - domain.size() - 1] == '.');
}

// A host as it may be shown on one line: what the server sent, with anything but the characters of a host name
// or address replaced.
std::string Printable(const std::string& host) {
    std::string out;
    for (char c : host.substr(0, 255)) {
        bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' || c == ':' ||
                  c == '[' || c == ']';
        out += ok ? c : '?';
    }
    return out;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The object name a path stands for, so that two spellings of one name ("%7E" and "~") compare equal.
std::string Unescape(const std::string& path) {
    std::string out;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '%' && i + 2 < path.size() && HexValue(path[i + 1]) >= 0 && HexValue(path[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(path[i + 1]) * 16 + HexValue(path[i + 2]));
            i += 2;
        } else {
            out += path[i];
        }
    }
    return out;
}

struct Location {
    std::string scheme; // lower case
    std::string host;   // lower case
    std::string port;
    std::string path;
    bool hasQuery = false;
    bool hasUserInfo = false;
};

std::optional<Location> ParseLocation(const std::string& text, const S3Target& sent) {
    Location location;
    std::string rest;
    if (text.rfind("/", 0) == 0 && text.rfind("//", 0) != 0) {
        // Relative to the request's own address.
        location.scheme = sent.scheme;
        location.host = sent.host;
        location.port = sent.port;
        rest = text;
    } else {
        std::string::size_type colon = text.find("://");
        if (colon == std::string::npos || colon == 0)
            return std::nullopt;
        location.scheme = Lower(text.substr(0, colon));
        std::string afterScheme = text.substr(colon + 3);
        std::string::size_type end = afterScheme.find_first_of("/?#");
        std::string authority = afterScheme.substr(0, end);
        rest = end == std::string::npos ? "" : afterScheme.substr(end);
        std::string::size_type at = authority.rfind('@');
        if (at != std::string::npos) {
            location.hasUserInfo = true;
            authority = authority.substr(at + 1);
        }
        std::string::size_type portColon = authority.rfind(':');
        if (portColon != std::string::npos && authority.find(']', portColon) == std::string::npos) {
            location.port = authority.substr(portColon + 1);
            authority = authority.substr(0, portColon);
        }
        location.host = Lower(authority);
    }
    std::string::size_type queryAt = rest.find_first_of("?#");
    location.hasQuery = queryAt != std::string::npos && rest[queryAt] == '?';
    location.path = rest.substr(0, queryAt);
    if (location.path.empty())
        location.path = "/";
    return location;
}

bool IsSoundHost(const std::string& host) {
    if (host.empty() || host.front() == '.' || host.back() == '.')
        return false;
    for (char c : host) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_'))
            return false;
    }
    return true;
}

bool IsSoundPort(const std::string& port) {
    if (port.empty())
        return true;
    if (port.size() > 5)
        return false;
    for (char c : port) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    }
    int value = std::stoi(port);
    return value >= 1 && value <= 65535;
}

} // namespace

std::string S3ServiceDomain(const S3Endpoint& endpoint) {
    std::string host = Lower(endpoint.host);
    if (IsIpAddressHost(host))
        return host;
    std::string::size_type firstDot = host.find('.');
    if (firstDot == std::string::npos || host.find('.', firstDot + 1) == std::string::npos)
        return host;
    return host.substr(firstDot + 1);
}

S3RedirectVerdict JudgeS3Redirect(const S3Endpoint& endpoint, const S3PutObject& object, const S3Target& sent,
                                  long status, const std::string& locationText) {
    S3RedirectVerdict verdict;
    std::string statusText = "(HTTP status " + std::to_string(status) + ")";
    std::optional<Location> location = ParseLocation(locationText, sent);
    if (!location || location->host.empty()) {
        verdict.description =
            "The upload was redirected to an address that is not usable " + statusText + ": the file was not stored";
        return verdict;
    }
    std::string host = Printable(location->host);
    if (location->scheme != "http" && location->scheme != "https") {
        verdict.description = "The upload was redirected to " + host + " by " + Printable(location->scheme) +
                              ", which is not HTTP " + statusText + ": the file was not stored";
        return verdict;
    }
    if (status != 307 && status != 308) {
        verdict.description = "The upload was redirected to " + host + " " + statusText +
                              ", which is not followed: the file was not stored";
        return verdict;
    }
    if (sent.scheme == "https" && location->scheme != "https") {
        verdict.description = "The upload was redirected from HTTPS to plain HTTP at " + host + " " + statusText +
                              ": the file was not stored";
        return verdict;
    }
    std::string domain = S3ServiceDomain(endpoint);
    if (!IsSoundHost(location->host) || !IsSoundPort(location->port) || location->hasUserInfo ||
        !IsUnder(location->host, domain)) {
        verdict.description = "The upload was redirected to " + host + ", outside " + Printable(domain) + " " +
                              statusText + ": the file was not stored";
        return verdict;
    }
    // The same object, asked for in the same way: the same path, and for a virtual-hosted request the bucket
    // still the first label of the host.
    bool sameObject = !location->hasQuery && Unescape(location->path) == Unescape(sent.path);
    if (object.addressing == S3Addressing::Virtual)
        sameObject = sameObject && location->host.rfind(Lower(EscapeForS3Url(object.bucket)) + ".", 0) == 0;
    if (!sameObject) {
        verdict.description =
            "The upload was redirected to another object at " + host + " " + statusText + ": the file was not stored";
        return verdict;
    }
    verdict.follow = S3Target{location->scheme, location->host, location->port, sent.path};
    return verdict;
}

double S3UploadSeconds(std::uint64_t bodySize) {
    return 20.0 + static_cast<double>(bodySize) / 32768.0;
}

S3PutOutcome PutS3Object(HttpClient& client, const S3Endpoint& endpoint, const S3PutObject& object,
                         std::chrono::steady_clock::time_point deadline) {
    S3PutOutcome outcome;
    std::optional<S3Target> target = MakeS3Target(endpoint, object);
    HttpResponse timedOut;
    timedOut.failure = HttpFailure::TimedOut;
    for (int redirects = 0;; ++redirects) {
        std::optional<HttpRequest> request = target ? MakeS3PutRequest(*target, object) : std::nullopt;
        HttpResponse response;
        if (!request) {
            response.failure = HttpFailure::BadUrl;
        } else {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                outcome.description = *DescribeUploadFailure(timedOut);
                return outcome;
            }
            request->timeoutMs = static_cast<long>(left.count());
            response = client.perform(*request);
        }
        if (response.failure == HttpFailure::BodyUnreadable) {
            outcome.bodyUnreadable = true;
            return outcome;
        }
        if (response.failure == HttpFailure::None && response.status >= 200 && response.status <= 206) {
            if (response.bodyBytesSent != object.bodySize) {
                outcome.description = "The server answered before the whole file was sent (HTTP status " +
                                      std::to_string(response.status) + "): the upload does not count as stored";
                return outcome;
            }
            outcome.stored = true;
            return outcome;
        }
        std::optional<std::string> hint = DescribeRegionHint(response, object.region);
        if (response.failure == HttpFailure::None && response.status >= 300 && response.status <= 399 &&
            !response.location.empty()) {
            S3RedirectVerdict verdict = JudgeS3Redirect(endpoint, object, *target, response.status, response.location);
            // A redirect that may be followed is, unless it names another region than the one signed for: the
            // signature would not hold there. Unsigned for any region, the "AWS" signature holds anywhere.
            bool otherRegion = hint && !object.region.empty();
            if (!verdict.follow || otherRegion) {
                outcome.description = hint ? *hint : verdict.description;
                return outcome;
            }
            if (redirects == kMaxRedirects) {
                HttpResponse loop;
                loop.failure = HttpFailure::TooManyRedirects;
                outcome.description = *DescribeUploadFailure(loop);
                return outcome;
            }
            target = verdict.follow;
            continue;
        }
        if (hint) {
            outcome.description = *hint;
            return outcome;
        }
        outcome.description = DescribeUploadFailure(response).value_or("The request failed");
        return outcome;
    }
}

} // namespace bucket_courier
