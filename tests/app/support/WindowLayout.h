#pragma once
// The main window's layout as drawn now, for the window tests: every visible widget a photographer reads or presses
// (labels, buttons, the log, the picture view, the film strip, the loop), in window coordinates. A fault is two of
// them that overlap, one cut by what holds it or by the window, or a label's text cut: a plain label whose text needs
// more room than it has, or an eliding label squeezed below its least width or cut without its whole text in the
// tooltip.

#include "windows/main/ElidedLabel.h"
#include "windows/main/FilmStrip.h"
#include "windows/main/PictureView.h"
#include "windows/main/PreviewLoop.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QStringList>
#include <QTextEdit>

#include <vector>

namespace apptest {

// `widget`'s rectangle in its window's coordinates.
inline QRect InWindow(const QWidget* widget) {
    return QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
}

// What the window shows of its content: the widgets a photographer reads or presses, visible.
inline std::vector<QWidget*> ShownWidgets(QMainWindow* window) {
    std::vector<QWidget*> shown;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (!widget->isVisible() || widget->window() != window)
            continue;
        // The menu bar and the strip's cells, which the strip lays out itself.
        if (qobject_cast<QMenuBar*>(widget) || qobject_cast<QMenuBar*>(widget->parentWidget()))
            continue;
        if (qobject_cast<zembrak::FilmStrip*>(widget->parentWidget()))
            continue;
        if (qobject_cast<QLabel*>(widget) || qobject_cast<QAbstractButton*>(widget) ||
            qobject_cast<QTextEdit*>(widget) || qobject_cast<QPlainTextEdit*>(widget) ||
            qobject_cast<zembrak::PictureView*>(widget) || qobject_cast<zembrak::FilmStrip*>(widget) ||
            qobject_cast<zembrak::PreviewLoop*>(widget))
            shown.push_back(widget);
    }
    return shown;
}

// The name a failure tells of `widget`.
inline QString NameOf(const QWidget* widget) {
    QString name = widget->objectName();
    if (name.isEmpty())
        if (auto* label = qobject_cast<const QLabel*>(widget))
            name = QStringLiteral("label \"%1\"").arg(label->text());
    return QStringLiteral("%1 %2,%3 %4x%5")
        .arg(name)
        .arg(InWindow(widget).x())
        .arg(InWindow(widget).y())
        .arg(widget->width())
        .arg(widget->height());
}

// Why the label shows less than its text; empty when it shows all of it.
inline QString CutOf(const QLabel* label) {
    if (label->text().isEmpty())
        return {};
    if (auto* elided = qobject_cast<const zembrak::ElidedLabel*>(label)) {
        if (elided->width() < elided->minimumSizeHint().width())
            return QStringLiteral("squeezed below its least width %1").arg(elided->minimumSizeHint().width());
        return elided->isElided() && !elided->fullToolTip().contains(label->text())
                   ? QStringLiteral("elided, with no tooltip")
                   : QString();
    }
    const QRect room = label->contentsRect();
    const QFontMetrics metrics(label->font());
    if (label->wordWrap()) {
        if (label->heightForWidth(label->width()) > label->height())
            return QStringLiteral("needs %1 px of height").arg(label->heightForWidth(label->width()));
        return {};
    }
    const QStringList lines = label->text().split(QLatin1Char('\n'));
    for (const QString& line : lines)
        if (metrics.horizontalAdvance(line) > room.width())
            return QStringLiteral("\"%1\" needs %2 px").arg(line).arg(metrics.horizontalAdvance(line));
    if (metrics.lineSpacing() * int(lines.size()) > room.height() + metrics.leading())
        return QStringLiteral("%1 lines need %2 px").arg(lines.size()).arg(metrics.lineSpacing() * lines.size());
    return {};
}

// Every fault of the window's layout as it is drawn now, one a line.
inline QStringList LayoutFaults(QMainWindow* window) {
    QStringList faults;
    const std::vector<QWidget*> shown = ShownWidgets(window);
    for (QWidget* widget : shown) {
        // Cut by what holds it.
        for (QWidget* holder = widget->parentWidget(); holder && holder != window; holder = holder->parentWidget())
            if (!InWindow(holder).contains(InWindow(widget)))
                faults << QStringLiteral("%1 is cut by %2").arg(NameOf(widget), NameOf(holder));
        if (!window->rect().contains(InWindow(widget)))
            faults << QStringLiteral("%1 is outside the window").arg(NameOf(widget));
        if (auto* label = qobject_cast<QLabel*>(widget))
            if (const QString cut = CutOf(label); !cut.isEmpty())
                faults << QStringLiteral("%1: text cut, %2").arg(NameOf(widget), cut);
    }
    for (size_t i = 0; i < shown.size(); ++i)
        for (size_t j = i + 1; j < shown.size(); ++j) {
            QWidget* a = shown[i];
            QWidget* b = shown[j];
            if (a->isAncestorOf(b) || b->isAncestorOf(a))
                continue;
            if (InWindow(a).intersects(InWindow(b)))
                faults << QStringLiteral("%1 overlaps %2").arg(NameOf(a), NameOf(b));
        }
    return faults;
}

} // namespace apptest
