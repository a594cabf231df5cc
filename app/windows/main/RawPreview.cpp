// The windows' picture source: see RawPreview.h.

#include "windows/main/RawPreview.h"

#include "common/RawPicture.h"

#include <QFile>

#include <string>

namespace zembrak {

PictureSource::PictureSource(const QString& file) {
    if (!IsRawFileName(QFile::encodeName(file).toStdString())) {
        mReader.setFileName(file);
        return;
    }
    std::string jpeg;
    std::string error;
    // Without a preview the reader has nothing to read.
    if (!ReadRawPreview(QFile::encodeName(file).toStdString(), jpeg, error))
        return;
    mPreview = QByteArray::fromStdString(jpeg);
    mBuffer.setData(mPreview);
    mBuffer.open(QIODevice::ReadOnly);
    mReader.setDevice(&mBuffer);
    mReader.setFormat("jpeg");
}

} // namespace zembrak
