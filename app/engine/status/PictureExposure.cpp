#include "status/PictureExposure.h"

#include "common/RawPicture.h"

#include <QFile>

#include <cmath>

namespace zembrak {

namespace {

// One decimal, none when it would be 0 ("8", "5.6").
QString OneDecimal(double value) {
    const double tenths = std::round(value * 10.0) / 10.0;
    if (std::fabs(tenths - std::round(tenths)) < 1e-9)
        return QString::number(qint64(std::round(tenths)));
    return QString::number(tenths, 'f', 1);
}

} // namespace

QString ShutterText(double seconds) {
    if (!(seconds > 0) || !std::isfinite(seconds))
        return {};
    // 1/3 s is printed 0.3, as the cameras do; 1/4 s stays a fraction.
    if (seconds >= 0.29)
        return OneDecimal(seconds) + QStringLiteral(" s");
    return QStringLiteral("1/%1 s").arg(qint64(std::round(1.0 / seconds)));
}

QString FNumberText(double fNumber) {
    if (!(fNumber > 0) || !std::isfinite(fNumber))
        return {};
    return QStringLiteral("f/") + OneDecimal(fNumber);
}

QString ExposureText(const PictureHeader& header) {
    QStringList parts;
    if (header.exposureSeconds)
        parts << ShutterText(*header.exposureSeconds);
    if (header.fNumber)
        parts << FNumberText(*header.fNumber);
    if (header.iso)
        parts << QStringLiteral("ISO %1").arg(*header.iso);
    parts.removeAll(QString());
    return parts.join(QStringLiteral("  "));
}

bool ReadPictureHeaderOf(const QString& picPath, PictureHeader& out) {
    // A RAW file's header is in its own metadata, read through LibRaw (which reads only what it needs).
    if (IsRawFileName(picPath.toStdString())) {
        std::string error;
        return ReadRawPictureHeader(picPath.toStdString(), out, error);
    }
    QFile file(picPath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return ReadPictureHeader(
        [&file](std::uint64_t offset, std::uint64_t size, std::string& bytes) {
            if (!file.seek(qint64(offset)))
                return false;
            const QByteArray read = file.read(qint64(size));
            bytes.assign(read.constData(), size_t(read.size()));
            return true;
        },
        out);
}

QString ReadExposureText(const QString& picPath) {
    PictureHeader header;
    return ReadPictureHeaderOf(picPath, header) ? ExposureText(header) : QString();
}

} // namespace zembrak
