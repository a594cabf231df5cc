// The scaler's benchmark tool, driven by run.sh:
//   scaler_bench generate WIDTH HEIGHT OUT.jpg   a photo-like JPEG, quality 92, 4:2:0
//   scaler_bench scale SOURCE DEST FACTOR        one thumbnail, as the camera tool makes it
//   scaler_bench dng SOURCE.jpg OUT.dng          the simulated camera's DNG of that picture (its preview full size)
//   scaler_bench raw-scale SOURCE DEST FACTOR    one thumbnail of a RAW file, from its embedded preview, as the
//                                                camera tool makes it for a RAW picture alone
//   scaler_bench psnr SOURCE THUMB               luma PSNR of THUMB against the reference (full decode and a
//                                                double-precision Lanczos3 to THUMB's size), and of the
//                                                reference after its own quality-90 encode
#include "DngWriter.h"
#include "ImageTestKit.h"
#include "common/FileUtils.h"
#include "common/MyUtils.h"
#include "common/RawPicture.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int Usage() {
    fprintf(stderr, "usage: scaler_bench generate W H OUT | scale SRC DST FACTOR | dng SRC OUT | "
                    "raw-scale SRC DST FACTOR | psnr SRC THUMB\n");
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
    if (command == "dng" && argc == 4) {
        simcam::DngPicture dng;
        imagekit::Picture picture;
        if (!imagekit::DecodeJpegFile(argv[2], picture))
            return 1;
        dng.width = picture.width;
        dng.height = picture.height;
        dng.rgb = std::move(picture.pixels);
        dng.make = "Zembrak";
        dng.model = "Benchmark";
        dng.dateTimeOriginal = "2026:06:01 12:00:00";
        dng.previewQuality = 92;
        std::string bytes, error;
        if (!simcam::MakeDngFile(dng, bytes, error)) {
            fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        return imagekit::WriteFile(argv[3], bytes) ? 0 : 1;
    }
    if (command == "raw-scale" && argc == 5) {
        std::string preview, error, thumbnail;
        if (!zembrak::ReadRawPreview(argv[2], preview, error)) {
            fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        return zembrak::ScaleJpegBytesToJpgData(preview, argv[2], atof(argv[4]), thumbnail) &&
                       zembrak::WriteFileAtomically(argv[3], thumbnail.data(), thumbnail.size())
                   ? 0
                   : 1;
    }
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
