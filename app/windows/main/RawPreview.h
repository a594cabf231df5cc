#pragma once
// What the windows decode of a picture file: the file itself or, for a RAW file (common/RawPicture.h), the JPEG
// preview its camera embedded, read into memory. The RAW data itself is never developed on the windows' path: the
// preview is what the camera showed on its own screen, and developing a 24 MP RAW takes seconds of a core.

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QString>

namespace zembrak {

class PictureSource {
public:
    explicit PictureSource(const QString& file);
    PictureSource(const PictureSource&) = delete;
    PictureSource& operator=(const PictureSource&) = delete;

    // A reader of the file, or of its RAW preview: a RAW file without a readable preview gives a reader that
    // reads no image, as a damaged JPEG does.
    QImageReader& reader() { return mReader; }

private:
    QByteArray mPreview;
    QBuffer mBuffer;
    QImageReader mReader;
};

} // namespace zembrak
