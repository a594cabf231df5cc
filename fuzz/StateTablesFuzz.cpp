// The camera tool's state tables as it reads them back from disk after any crash or damage: the input is the
// camera table (cameras.json), a NUL byte, and camera 1's picture table (camera-1/pictures.json). Each input
// is written into a fresh state folder, then the tool's registry looks up slot 1, finds or makes the slots of a
// camera known by serial number and of one known by its port, reads the picture table and reconciles it with a
// camera listing, as the commands do.

#include "FuzzSupport.h"
#include "camera_tool/HandleRegistry.h"

#include <cstring>
#include <filesystem>

namespace {

void Exercise(shutter_agent::HandleRegistry& registry) {
    registry.slotInfo(1);
    registry.slotFor("serial:0123456789", "Simulated Camera", "disk:/tmp/simcam");
    registry.slotFor("port:usb:001,007", "Simulated Camera", "usb:001,007");
    shutter_agent::HandleRegistry::Table table;
    registry.read(1, table);
    const std::vector<shutter_agent::CameraFileEntry> listing = {
        {"/DCIM/100ZMBRK", "IMG_0001.JPG", 4096, 1700000000, 3888, 2592, "image/jpeg"},
        {"/DCIM/100ZMBRK", "IMG_0002.JPG", std::nullopt, std::nullopt, std::nullopt, std::nullopt, ""},
    };
    std::vector<shutter_agent::PictureRecord> records;
    registry.reconcile(1, listing, records);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string state = zembrak_fuzz::ScratchFolder() + "/state";
    std::error_code ignored;
    std::filesystem::remove_all(state, ignored);
    std::filesystem::create_directories(state + "/camera-1");
    const auto* split = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
    const std::size_t camerasSize = split ? std::size_t(split - data) : size;
    zembrak_fuzz::WriteFileOrDie(state + "/cameras.json", data, camerasSize);
    if (split)
        zembrak_fuzz::WriteFileOrDie(state + "/camera-1/pictures.json", split + 1, size - camerasSize - 1);

    shutter_agent::HandleRegistry registry(state, 0);
    Exercise(registry);
    return 0;
}
