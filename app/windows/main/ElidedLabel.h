#pragma once
// A label that never asks for the room of its text: it holds the width and the number of lines it is given, and
// where a line of its text is longer than its width it shows the line cut with "…". Its whole text is its tooltip
// then, together with what the window adds there (setDetails); the tooltip is made when it is asked for. text() stays
// the whole text, so whoever reads the label reads what was set, and the Copy of its menu copies it.
//
// The main window's labels whose text comes from the user or the camera (the save folder, the camera's name, the
// last picture's caption) are of this kind: a long name would otherwise widen its column, or wrap and push what
// is below it down.

#include <QLabel>
#include <QString>
#include <QStringList>

namespace zembrak {

class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    // The lines it holds room for (1 unless told). Each line of the text takes one of them, unless the label wraps
    // its words (setWrapping): then a long line goes on in the next ones, as far as there are lines left.
    void setShownLines(int lines);
    int shownLines() const { return mLines; }
    void setWrapping(bool wrapping);
    // How a line too long is cut (Qt::ElideRight unless told; a folder's path keeps its ends with ElideMiddle).
    void setElideMode(Qt::TextElideMode mode);
    // What the tooltip tells besides the text ("Battery 100%", one item a line); empty: nothing more.
    void setDetails(const QString& details);
    // Whether a line is cut as the label is now.
    bool isElided() const;
    // What the label's tooltip shows as it is now: the whole text where it is cut, and the details.
    QString fullToolTip() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    struct Shown {
        QStringList lines;
        bool cut = false;
    };
    // What the label shows of its text at its width.
    Shown shown() const;

    int mLines = 1;
    bool mWrapping = false;
    Qt::TextElideMode mElideMode = Qt::ElideRight;
    QString mDetails;
};

} // namespace zembrak
