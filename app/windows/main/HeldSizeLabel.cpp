#include "windows/main/HeldSizeLabel.h"

namespace zembrak {

void SetTextHoldingSize(QLabel* label, const QString& text) {
    if (label->text() == text)
        return;
    label->setText(text);
    FitHeldSize(label);
}

void FitHeldSize(QLabel* label) {
    if (label->wordWrap())
        return;
    const QSize needed = label->sizeHint();
    const QSize held = label->minimumSize();
    if (held == label->maximumSize() && needed.width() <= held.width() && needed.height() <= held.height())
        return;
    label->setFixedSize(needed.expandedTo(held));
}

} // namespace zembrak
