#include "JpegDecode.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>

#include <jerror.h>
#include <jpeglib.h>

namespace zembrak {

namespace {

// A damaged JPEG stops the decoder here instead of ending the process.
struct ErrorJump {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    bool damaged = false;
};

[[noreturn]] void OnError(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<ErrorJump*>(cinfo->err)->jump, 1);
}

// A warning other than stray bytes between segments means part of the picture was made up.
void OnMessage(j_common_ptr cinfo, int level) {
    if (level < 0 && cinfo->err->msg_code != JWRN_EXTRANEOUS_DATA)
        reinterpret_cast<ErrorJump*>(cinfo->err)->damaged = true;
}

} // namespace

bool DecodeJpegInMemory(const void* data, std::size_t size, const JpegDecodeOptions& options, DecodedJpeg& out) {
    jpeg_decompress_struct cinfo{};
    ErrorJump err{};
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = OnError;
    err.pub.emit_message = OnMessage;
    // Nothing below owns memory that outlives a jump but the decoder, which jpeg_destroy_decompress frees.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, static_cast<const unsigned char*>(data), static_cast<unsigned long>(size));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    cinfo.out_color_space = options.grey ? JCS_GRAYSCALE : JCS_RGB;
    cinfo.scale_num = 1;
    cinfo.scale_denom =
        options.scaleFor ? std::clamp(options.scaleFor(cinfo.image_width, cinfo.image_height), 1u, 8u) : 1u;
    if (options.fast)
        cinfo.dct_method = JDCT_IFAST;
    jpeg_start_decompress(&cinfo);
    const size_t rowBytes = size_t(cinfo.output_width) * size_t(cinfo.output_components);
    out.width = int(cinfo.output_width);
    out.height = int(cinfo.output_height);
    out.pixels.assign(rowBytes * cinfo.output_height, 0);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out.pixels.data() + size_t(cinfo.output_scanline) * rowBytes;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    out.damaged = err.damaged;
    return true;
}

} // namespace zembrak
