#pragma once
// The main window's view of the last saved picture: the full-size picture file, drawn whole and centred in
// the view with its aspect kept. The file is read when it is set, decoded at no more than the size a screen
// can use (a 24 MP JPEG decodes at a fraction of its size in a fraction of the time), and turned upright
// by its EXIF orientation.

#include <QImage>
#include <QString>
#include <QWidget>

namespace zembrak {

class PictureView : public QWidget {
    Q_OBJECT
public:
    explicit PictureView(QWidget* parent = nullptr);

    // Shows the picture at `path`; a file that cannot be read leaves the view empty.
    void setPicturePath(const QString& path);
    const QString& picturePath() const { return mPath; }
    bool hasPicture() const { return !mImage.isNull(); }
    QSize decodedSize() const { return mImage.size(); }

    QSize sizeHint() const override { return {600, 400}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString mPath;
    QImage mImage;
};

} // namespace zembrak
