// The scaler's benchmark tool, driven by run.sh:
//   scaler_bench generate WIDTH HEIGHT OUT.jpg   a photo-like JPEG, quality 92, 4:2:0
//   scaler_bench scale SOURCE DEST FACTOR        one thumbnail, as the camera tool makes it
//   scaler_bench psnr SOURCE THUMB               luma PSNR of THUMB against the reference (full decode and a
//                                                double-precision Lanczos3 to THUMB's size), and of the
//                                                reference after its own quality-90 encode
#include "ImageTestKit.h"
#include "common/MyUtils.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int Usage() {
    fprintf(stderr, "usage: scaler_bench generate W H OUT | scale SRC DST FACTOR | psnr SRC THUMB\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return Usage();
    std::string command = argv[1];
    if (command == "generate" && argc == 5) {
        imagekit::Picture picture = imagekit::MakePhotoLike(atoi(argv[2]), atoi(argv[3]), 11);
        return imagekit::WriteFile(argv[4], imagekit::EncodeJpeg(picture, {.quality = 92})) ? 0 : 1;
    }
    if (command == "scale" && argc == 5)
        return zembrak::ScaleImageToJpg(argv[2], argv[3], atof(argv[4])) ? 0 : 1;
    if (command == "psnr" && argc == 4) {
        imagekit::Picture full, thumb, coded;
        if (!imagekit::DecodeJpegFile(argv[2], full) || !imagekit::DecodeJpegFile(argv[3], thumb)) {
            fprintf(stderr, "cannot decode %s or %s\n", argv[2], argv[3]);
            return 1;
        }
        imagekit::Picture reference = imagekit::LanczosReference(full, thumb.width, thumb.height);
        if (!imagekit::DecodeJpeg(imagekit::EncodeJpeg(reference, {.quality = 90}), coded))
            return 1;
        printf("%dx%d %.3f %.3f\n", thumb.width, thumb.height, imagekit::LumaPsnr(thumb, reference),
               imagekit::LumaPsnr(coded, reference));
        return 0;
    }
    return Usage();
}
