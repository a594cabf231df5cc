// The app's decoding of what the two tools write: standard output as the JSON the clients read (the camera list,
// a new picture's record), standard error as the text of a failure. Any bytes, as a tool that crashed midway, a
// wrong program in the tool's place or a damaged pipe could leave.

#include "FuzzSupport.h"
#include "ToolClientSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const nlohmann::ordered_json json = zembrak::DecodeToolJSon(bytes);
    if (!json.is_null())
        json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
    zembrak::DecodeToolText(bytes);
    return 0;
}
