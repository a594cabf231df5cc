#include "windows/alerts/QtModalWindowCheck.h"

#include "alerts/ModalRunState.h"

#include <QGuiApplication>
#include <QWindow>

namespace zembrak {

void WatchQtModalWindows(ModalRunState& modalState) {
    modalState.setModalWindowCheck([] {
        return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) &&
               QGuiApplication::modalWindow() != nullptr;
    });
}

} // namespace zembrak
