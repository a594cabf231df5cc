#include "exposure/PictureBrightness.h"

#include <QFile>

#include "common/JpegDecode.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace zembrak {

namespace {

constexpr double kMiddleGrey = 0.18;

const std::array<double, 256>& LinearOf() {
    static const std::array<double, 256> table = [] {
        std::array<double, 256> t{};
        for (int i = 0; i < 256; ++i) {
            const double c = i / 255.0;
            t[size_t(i)] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        }
        return t;
    }();
    return table;
}

// Decodes `bytes` to its luma, at least 64 pixels on its shorter side; false on a fault of the decoder, or where
// part of the picture was made up (a file cut short): its light is not measured.
bool DecodeLuma(const QByteArray& bytes, std::vector<std::uint8_t>& out) {
    const JpegDecodeOptions options{.grey = true, .scaleFor = [](unsigned width, unsigned height) {
                                        const unsigned shorter = std::min(width, height);
                                        unsigned denom = 1;
                                        while (denom < 8 && shorter / (denom * 2) >= 64)
                                            denom *= 2;
                                        return denom;
                                    }};
    DecodedJpeg decoded;
    if (!DecodeJpegInMemory(bytes.constData(), size_t(bytes.size()), options, decoded) || decoded.damaged)
        return false;
    out = std::move(decoded.pixels);
    return !out.empty();
}

} // namespace

double PictureBrightness::stopsFromGrey() const {
    return std::log2(std::max(mean, 0.001) / kMiddleGrey);
}

PictureBrightness MeasureLuma(const std::uint8_t* luma, std::size_t n) {
    PictureBrightness b;
    std::array<std::uint64_t, 256> counts{};
    for (std::size_t i = 0; i < n; ++i)
        ++counts[luma[i]];
    const auto& linear = LinearOf();
    double sum = 0;
    for (int v = 0; v < 256; ++v) {
        sum += double(counts[size_t(v)]) * linear[size_t(v)];
        b.histogram[size_t(v / (256 / PictureBrightness::kBins))] += std::uint32_t(counts[size_t(v)]);
    }
    b.pixels = std::uint32_t(n);
    if (n == 0)
        return b;
    b.mean = sum / double(n);
    b.clippedBlack = double(counts[0] + counts[1] + counts[2]) / double(n);
    b.clippedWhite = double(counts[253] + counts[254] + counts[255]) / double(n);
    // The median: the value at which half the pixels have been counted.
    std::uint64_t seen = 0;
    for (int v = 0; v < 256; ++v) {
        seen += counts[size_t(v)];
        if (2 * seen >= n) {
            b.median = linear[size_t(v)];
            break;
        }
    }
    return b;
}

std::optional<PictureBrightness> MeasureJpegFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    std::vector<std::uint8_t> luma;
    if (bytes.isEmpty() || !DecodeLuma(bytes, luma))
        return std::nullopt;
    return MeasureLuma(luma.data(), luma.size());
}

} // namespace zembrak
