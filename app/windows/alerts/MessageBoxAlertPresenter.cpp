#include "windows/alerts/MessageBoxAlertPresenter.h"

#include "capture/PausableTimer.h"

#include <QMessageBox>
#include <QPushButton>

namespace zembrak {

bool MessageBoxAlertPresenter::runOkCancelWarning(const QString& title, const QString& message, const QString& info) {
    QMessageBox box(QMessageBox::Warning, title, message, QMessageBox::NoButton, mParent.data());
    box.setInformativeText(info);
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(cancel);
    ModalRunScope modal(mModalState);
    box.exec();
    return box.clickedButton() == ok;
}

void MessageBoxAlertPresenter::runOkInfo(const QString& title, const QString& message, const QString& info) {
    QMessageBox box(QMessageBox::Information, title, message, QMessageBox::NoButton, mParent.data());
    box.setInformativeText(info);
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    ModalRunScope modal(mModalState);
    box.exec();
}

} // namespace zembrak
