#pragma once
// Tells a ModalRunState how to see a window that Qt shows modally without a ModalRunScope
// (QGuiApplication::modalWindow()), so such a dialog holds the app's timers too.

namespace zembrak {

class ModalRunState;

void WatchQtModalWindows(ModalRunState& modalState);

} // namespace zembrak
