#include "windows/main/HeldSizeLabel.h"

#include "windows/main/ElidedLabel.h"

namespace zembrak {

void SetTextHoldingSize(QLabel* label, const QString& text) {
    if (label->text() == text)
        return;
    label->setText(text);
    FitHeldSize(label);
}

void FitHeldSize(QLabel* label) {
    // A label that wraps its words follows its width; an eliding one holds the room its layout gives it.
    if (label->wordWrap() || qobject_cast<ElidedLabel*>(label))
        return;
    const QSize needed = label->sizeHint();
    const QSize held = label->minimumSize();
    if (held == label->maximumSize() && needed.width() <= held.width() && needed.height() <= held.height())
        return;
    label->setFixedSize(needed.expandedTo(held));
}

} // namespace zembrak
