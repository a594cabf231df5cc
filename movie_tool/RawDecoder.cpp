#include "RawDecoder.h"

#include <libraw/libraw.h>

#include <memory>

namespace movie_maker {

namespace {

struct ImageDeleter {
    void operator()(libraw_processed_image_t* image) const { LibRaw::dcraw_clear_mem(image); }
};

bool Failed(int result, const char* what, std::string& error) {
    if (result == LIBRAW_SUCCESS)
        return false;
    error = std::string(what) + ": " + libraw_strerror(result);
    return true;
}

} // namespace

bool DevelopRaw(const std::string& path, int minWidth, int minHeight, DecodedPicture& out, std::string& error) {
    // Large (its tables take some hundreds of kilobytes): on the heap, one for each picture.
    auto raw = std::make_unique<LibRaw>();
    if (Failed(raw->open_file(path.c_str()), "not a RAW picture", error))
        return false;
    const libraw_image_sizes_t& sizes = raw->imgdata.sizes;
    const bool upright = (sizes.flip & 4) != 0;
    const int width = upright ? sizes.height : sizes.width;
    const int height = upright ? sizes.width : sizes.height;
    if (width <= 0 || height <= 0) {
        error = "not a RAW picture";
        return false;
    }
    libraw_output_params_t& params = raw->imgdata.params;
    params.use_camera_wb = 1;
    params.output_color = 1; // sRGB
    params.output_bps = 8;
    params.half_size = 2 * minWidth <= width && 2 * minHeight <= height ? 1 : 0;
    if (Failed(raw->unpack(), "cannot read the RAW data", error) ||
        Failed(raw->dcraw_process(), "cannot develop the RAW data", error))
        return false;
    int result = LIBRAW_SUCCESS;
    std::unique_ptr<libraw_processed_image_t, ImageDeleter> image(raw->dcraw_make_mem_image(&result));
    if (!image || Failed(result, "cannot develop the RAW data", error))
        return false;
    if (image->type != LIBRAW_IMAGE_BITMAP || image->bits != 8 || (image->colors != 3 && image->colors != 1) ||
        image->width == 0 || image->height == 0) {
        error = "cannot develop the RAW data: an image of an unexpected kind";
        return false;
    }
    out.layout = DecodedPicture::Layout::Rgb;
    out.sourceWidth = width;
    out.sourceHeight = height;
    out.width = image->width;
    out.height = image->height;
    out.strides[0] = out.width * 3;
    out.planes[0].resize(size_t(out.strides[0]) * size_t(out.height));
    const size_t pixels = size_t(out.width) * size_t(out.height);
    if (image->colors == 3) {
        std::copy(image->data, image->data + pixels * 3, out.planes[0].begin());
    } else {
        for (size_t i = 0; i < pixels; ++i)
            out.planes[0][3 * i] = out.planes[0][3 * i + 1] = out.planes[0][3 * i + 2] = image->data[i];
    }
    out.planes[1].clear();
    out.planes[2].clear();
    out.strides[1] = out.strides[2] = 0;
    return true;
}

} // namespace movie_maker
