// Placeholder bodies so that the library links while the camera service is being written.
#include "CameraService.h"

namespace shutter_agent {

class HandleRegistry {};
struct CameraSession {};
struct CameraService::Registration {};

CameraServiceOptions CameraServiceOptions::FromEnvironment() {
    return {};
}

CameraService::CameraService(zembrak::RunLoop& loop, CameraServiceOptions options,
                             std::unique_ptr<CameraBackend> backend)
    : mLoop(loop), mOptions(std::move(options)), mBackend(std::move(backend)) {}

CameraService::~CameraService() = default;

std::unique_ptr<CameraService> CameraService::Create(zembrak::RunLoop& loop, CameraServiceOptions options) {
    return std::make_unique<CameraService>(loop, std::move(options), nullptr);
}

void CameraService::pause(double) {}
void CameraService::debugLog(const std::string&) {}
std::optional<ICADictionary> CameraService::deviceListProperties() { return std::nullopt; }
std::optional<ICADictionary> CameraService::objectProperties(ICAObject) { return std::nullopt; }
bool CameraService::isCamera(ICAObject) { return false; }
bool CameraService::registerForEvents(ICAObject, ICANotificationProc, void*) { return false; }
bool CameraService::takePicture(ICAObject) { return false; }
bool CameraService::deletePicture(ICAObject) { return false; }
bool CameraService::downloadPicture(ICAObject, const std::string&, std::string&) { return false; }
bool CameraService::thumbnailData(ICAObject, std::string&, std::string&) { return false; }

} // namespace shutter_agent
