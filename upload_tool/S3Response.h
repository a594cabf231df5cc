#pragma once
// Judging the answer to an upload: statuses 200 to 206 are success; above that the body is an S3 error
// document whose "Message" says what went wrong. The client's own failures have fixed descriptions.

#include "HttpClient.h"

#include <optional>
#include <string>

namespace bucket_courier {

struct S3ErrorDocument {
    std::string code;
    std::string message;
    std::string region; // the "Region" child, which some errors carry to name the bucket's own region
};

// Parses an S3 error document: the texts of the root element's "Code" and "Message" children. Nothing when the
// body is not well-formed XML, or declares a document type or entities (which are never expanded or fetched).
std::optional<S3ErrorDocument> ParseS3ErrorDocument(const std::string& body);

// Nothing for a successful upload; otherwise the description to show, without a line end.
std::optional<std::string> DescribeUploadFailure(const HttpResponse& response);

// When a failed answer names the bucket's real region and it is not the one the request was signed for (empty
// for the "AWS" signature), the line that says which region to set; else nothing. The region comes from the
// x-amz-bucket-region header of a redirect or a malformed-authorization answer, or from the "Region" of an
// AuthorizationHeaderMalformed or PermanentRedirect error document.
std::optional<std::string> DescribeRegionHint(const HttpResponse& response, const std::string& signedRegion);

// Text that came from elsewhere (a server's header, a setting, a name) as it may be shown on one line: its first
// `limit` bytes, with every byte outside printable ASCII replaced by "?".
std::string PrintableText(const std::string& text, std::size_t limit);

} // namespace bucket_courier
