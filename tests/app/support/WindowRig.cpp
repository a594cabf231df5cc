#include "support/WindowRig.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QImage>

namespace apptest {

namespace {

// A picture of 60 x 40 as a JPEG file holds it.
std::string SmallJpeg() {
    QImage picture(60, 40, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG");
    return bytes.toStdString();
}

} // namespace

WindowRig::WindowRig(const RigOptions& options) : EngineRig(options) {
    if (options.tools == Tools::HeldStandIns)
        tool.setPicture(SmallJpeg());
}

WindowRig::~WindowRig() {
    dropEngine();
}

void WindowRig::start() {
    makeEngine();
    mController = std::make_unique<zembrak::MyController>(
        engine(), zembrak::MyControllerSeams{modalState, alerts, [this] { ++quits; }, mOptions.movieToolPath});
    mController->loadMainWindow();
    if (mOptions.showWindow)
        window()->show();
}

void WindowRig::dropEngine() {
    mController.reset();
    EngineRig::dropEngine();
}

void WindowRig::switchUpload(bool on) {
    auto* uploadButton = widget<QAbstractButton>("mUploadButton");
    uploadButton->setChecked(on);
    mController->onUploadButton(uploadButton);
}

} // namespace apptest
