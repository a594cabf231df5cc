#pragma once
// Labels whose text changes all the time (the dashboard's figures, the file being uploaded, the last picture's
// caption) would otherwise lay the whole window out again at every change: a label asks its window for a new
// layout whenever its text changes, unless its size is fixed. A label shown through these functions keeps a fixed
// size that grows, with one layout, only when a text or a look needs more room than it has; it never shrinks, so
// the figures do not make the window jump either.
//
// Every change of such a label's text must go through SetTextHoldingSize (a plain setText would be cut to the
// held size). Labels that wrap their words keep the usual behaviour: their height follows their width; an
// ElidedLabel keeps the room its layout gives it.

#include <QLabel>
#include <QString>

namespace zembrak {

// Sets the text, then fits the held size to it (FitHeldSize).
void SetTextHoldingSize(QLabel* label, const QString& text);
// Grows the label's fixed size to what its text and look now need (after a change of style sheet, say); the
// first call fixes it.
void FitHeldSize(QLabel* label);

} // namespace zembrak
