// The upload tool's reader of the S3 service's answer (or of whatever stands in its place, a captive portal's
// page): the error document's XML, under every status the tool tells apart. The first two bytes give the status,
// the rest is the body.

#include "FuzzSupport.h"
#include "upload_tool/S3Response.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    bucket_courier::HttpResponse response;
    if (size >= 2) {
        response.status = (long(data[0]) << 8 | data[1]) % 1000;
        data += 2;
        size -= 2;
    }
    response.body.assign(reinterpret_cast<const char*>(data), size);
    bucket_courier::ParseS3ErrorDocument(response.body);
    bucket_courier::DescribeUploadFailure(response);
    return 0;
}
