#include "camera/Histogram.h"

#include <QCoreApplication>
#include <QFile>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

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
};

[[noreturn]] void OnError(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<ErrorJump*>(cinfo->err)->jump, 1);
}

void Quiet(j_common_ptr, int) {}

// The pictures of a time-lapse are large; their histogram needs no more than about a million pixels.
int ScaleForPicture(int width, int height) {
    int denom = 1;
    while (denom < 8 && double(width / (denom * 2)) * (height / (denom * 2)) >= 1e6)
        denom *= 2;
    return denom;
}

} // namespace

Histogram HistogramOf(const RgbImage& image, int step) {
    Histogram h;
    step = std::max(1, step);
    std::uint64_t highlights = 0, shadows = 0;
    for (int y = 0; y < image.height; y += step) {
        const unsigned char* row = image.rgb.data() + size_t(y) * size_t(image.width) * 3;
        for (int x = 0; x < image.width; x += step) {
            const unsigned char* p = row + size_t(x) * 3;
            const int r = p[0], g = p[1], b = p[2];
            ++h.red[size_t(r)];
            ++h.green[size_t(g)];
            ++h.blue[size_t(b)];
            ++h.luma[size_t((77 * r + 150 * g + 29 * b + 128) >> 8)];
            const int brightest = std::max({r, g, b});
            highlights += brightest >= kHighlightLevel;
            shadows += brightest <= kShadowLevel;
            ++h.pixels;
        }
    }
    if (h.pixels > 0) {
        h.highlightsClipped = double(highlights) / double(h.pixels);
        h.shadowsClipped = double(shadows) / double(h.pixels);
    }
    return h;
}

QString ClippedText(const Histogram& histogram) {
    return QStringLiteral("clipped: %1 % highlights, %2 % shadows")
        .arg(histogram.highlightsClipped * 100, 0, 'f', 1)
        .arg(histogram.shadowsClipped * 100, 0, 'f', 1);
}

bool DecodeJpeg(const char* data, size_t size, RgbImage& out, int scaleDenom) {
    jpeg_decompress_struct cinfo{};
    ErrorJump err{};
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = OnError;
    err.pub.emit_message = Quiet;
    // Nothing below owns memory that outlives a jump but the decoder, which jpeg_destroy_decompress frees.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(data), static_cast<unsigned long>(size));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    cinfo.out_color_space = JCS_RGB;
    cinfo.scale_num = 1;
    cinfo.scale_denom = unsigned(std::clamp(scaleDenom, 1, 8));
    cinfo.dct_method = JDCT_IFAST;
    jpeg_start_decompress(&cinfo);
    out.width = int(cinfo.output_width);
    out.height = int(cinfo.output_height);
    out.rgb.resize(size_t(out.width) * size_t(out.height) * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out.rgb.data() + size_t(cinfo.output_scanline) * size_t(out.width) * 3;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

void HistogramOfFileLater(const QString& path, QObject* context,
                          std::function<void(bool ok, const Histogram& histogram)> done) {
    QPointer<QObject> receiver(context);
    QThreadPool::globalInstance()->start([path, receiver, done = std::move(done)] {
        QFile file(path);
        QByteArray bytes;
        if (file.open(QIODevice::ReadOnly))
            bytes = file.readAll();
        // The picture's size from a first decode at the smallest scale, then the scale that keeps it near a
        // million pixels.
        RgbImage image;
        bool ok = !bytes.isEmpty() && DecodeJpeg(bytes.constData(), size_t(bytes.size()), image, 8);
        if (ok) {
            const int denom = ScaleForPicture(image.width * 8, image.height * 8);
            if (denom != 8)
                ok = DecodeJpeg(bytes.constData(), size_t(bytes.size()), image, denom);
        }
        const Histogram histogram = ok ? HistogramOf(image) : Histogram{};
        // Through the application object, which outlives the receiver: whether the receiver is still there is
        // asked on its own thread.
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return;
        QMetaObject::invokeMethod(
            app,
            [receiver, done, ok, histogram] {
                if (receiver)
                    done(ok, histogram);
            },
            Qt::QueuedConnection);
    });
}

} // namespace zembrak
