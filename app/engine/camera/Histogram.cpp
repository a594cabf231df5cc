#include "camera/Histogram.h"

#include <QCoreApplication>
#include <QFile>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

#include "common/JpegDecode.h"
#include "common/RawPicture.h"

#include <algorithm>

namespace zembrak {

namespace {

// Decodes to RGB as `options` say, into `out`.
bool DecodeRgb(const char* data, size_t size, JpegDecodeOptions options, RgbImage& out) {
    DecodedJpeg decoded;
    options.grey = false;
    if (!DecodeJpegInMemory(data, size, options, decoded))
        return false;
    out.width = decoded.width;
    out.height = decoded.height;
    out.rgb = std::move(decoded.pixels);
    return true;
}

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
    return DecodeRgb(
        data, size,
        {.fast = true, .scaleFor = [scaleDenom](unsigned, unsigned) { return unsigned(std::clamp(scaleDenom, 1, 8)); }},
        out);
}

void HistogramOfFileLater(const QString& path, QObject* context,
                          std::function<void(bool ok, const Histogram& histogram)> done) {
    QPointer<QObject> receiver(context);
    QThreadPool::globalInstance()->start([path, receiver, done = std::move(done)] {
        // A RAW file's histogram is its embedded preview's, as the windows show it.
        QByteArray bytes;
        if (IsRawFileName(QFile::encodeName(path).toStdString())) {
            std::string preview, error;
            if (ReadRawPreview(QFile::encodeName(path).toStdString(), preview, error))
                bytes = QByteArray::fromStdString(preview);
        } else if (QFile file(path); file.open(QIODevice::ReadOnly)) {
            bytes = file.readAll();
        }
        // At the scale that keeps the picture near a million pixels, by the size its header gives.
        RgbImage image;
        const bool ok =
            !bytes.isEmpty() &&
            DecodeRgb(bytes.constData(), size_t(bytes.size()),
                      {.fast = true,
                       .scaleFor = [](unsigned width,
                                      unsigned height) { return unsigned(ScaleForPicture(int(width), int(height))); }},
                      image);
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
