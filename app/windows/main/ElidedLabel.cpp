#include "windows/main/ElidedLabel.h"

#include <QAction>
#include <QClipboard>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>
#include <QToolTip>

namespace zembrak {

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    // Painted here, so nothing the label's own text control does would show: the whole text is copied from its menu.
    setTextInteractionFlags(Qt::NoTextInteraction);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* copy = new QAction(QStringLiteral("Copy"), this);
    connect(copy, &QAction::triggered, this, [this] { QGuiApplication::clipboard()->setText(text()); });
    addAction(copy);
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

void ElidedLabel::setShownLines(int lines) {
    mLines = qMax(1, lines);
    updateGeometry();
    update();
}

void ElidedLabel::setElideMode(Qt::TextElideMode mode) {
    mElideMode = mode;
    update();
}

void ElidedLabel::setDetails(const QString& details) {
    mDetails = details;
}

void ElidedLabel::setWrapping(bool wrapping) {
    mWrapping = wrapping;
    update();
}

ElidedLabel::Shown ElidedLabel::shown() const {
    Shown out;
    const QFontMetrics metrics(font());
    const int width = qMax(1, contentsRect().width());
    const QStringList paragraphs = text().split(QLatin1Char('\n'));
    for (int p = 0; p < int(paragraphs.size()); ++p) {
        if (int(out.lines.size()) == mLines) {
            out.cut = true;
            // More lines than room: the last shown says so.
            const QString more = QStringLiteral(" …");
            out.lines.last() =
                metrics.elidedText(out.lines.last(), mElideMode, width - metrics.horizontalAdvance(more)) + more;
            break;
        }
        QString rest = paragraphs[p];
        // Words wrapped into the lines left, the last of them cut where the paragraph goes on.
        while (mWrapping && metrics.horizontalAdvance(rest) > width && int(out.lines.size()) < mLines - 1) {
            QTextLayout layout(rest, font());
            layout.beginLayout();
            QTextLine line = layout.createLine();
            line.setLineWidth(width);
            layout.endLayout();
            const int length = qMax(1, line.textLength());
            out.lines << rest.left(length).trimmed();
            rest = rest.mid(length);
        }
        if (metrics.horizontalAdvance(rest) > width) {
            out.cut = true;
            rest = metrics.elidedText(rest, mElideMode, width);
        }
        out.lines << rest;
    }
    return out;
}

bool ElidedLabel::isElided() const {
    return shown().cut;
}

QSize ElidedLabel::sizeHint() const {
    const QFontMetrics metrics(font());
    const QMargins margins = contentsMargins();
    return {metrics.averageCharWidth() * 12 + margins.left() + margins.right(),
            metrics.lineSpacing() * mLines + margins.top() + margins.bottom()};
}

QSize ElidedLabel::minimumSizeHint() const {
    const QFontMetrics metrics(font());
    const QMargins margins = contentsMargins();
    return {metrics.averageCharWidth() * 4 + margins.left() + margins.right(),
            metrics.lineSpacing() * mLines + margins.top() + margins.bottom()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect room = contentsRect();
    const QFontMetrics metrics(font());
    const QStringList lines = shown().lines;
    const int height = metrics.lineSpacing() * int(lines.size());
    int y = room.top();
    if (alignment() & Qt::AlignVCenter)
        y += (room.height() - height) / 2;
    else if (alignment() & Qt::AlignBottom)
        y += room.height() - height;
    const int horizontal = int(alignment() & Qt::AlignHorizontal_Mask);
    for (const QString& line : lines) {
        const QRect lineRect(room.left(), y, room.width(), metrics.lineSpacing());
        style()->drawItemText(&painter, lineRect, horizontal | Qt::AlignVCenter, palette(), isEnabled(), line,
                              foregroundRole());
        y += metrics.lineSpacing();
    }
}

bool ElidedLabel::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        const QString tip = fullToolTip();
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), tip, this);
        return true;
    }
    return QLabel::event(event);
}

QString ElidedLabel::fullToolTip() const {
    QString tip = isElided() ? text() : QString();
    if (!mDetails.isEmpty())
        tip += (tip.isEmpty() ? QString() : QStringLiteral("\n")) + mDetails;
    return tip;
}

} // namespace zembrak
