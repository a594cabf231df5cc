// The list of pictures left on the camera (leftover-pictures.json beside the settings) as the app reads it back at
// start: any bytes, as a crash, a full disk or a hand edit could leave them. A list that is read is written back
// with one more picture, as the next picture left on the camera does, and read again: what comes back must be the
// list as read plus that picture, or a restart would forget or change a picture that is still on the camera. A
// list that cannot be read must be set aside whole, not read in part.

#include "FuzzSupport.h"
#include "QtFuzzSupport.h"
#include "capture/LeftoverPictures.h"
#include "capture/MCDSLRCmdInfo.h"
#include "capture/PictureNaming.h"
#include "settings/CaptureSettings.h"
#include "settings/PreferencesController.h"

#include <QFile>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>

namespace {

bool Same(const zembrak::LeftoverPicture& a, const zembrak::LeftoverPicture& b) {
    return a.objPic == b.objPic && a.camera == b.camera && a.picDate == b.picDate && a.picPath == b.picPath &&
           a.tries == b.tries && a.saved == b.saved && a.bytes == b.bytes;
}

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "left-over pictures: %s\n", what);
    std::abort();
}

// What the list's owner needs besides the file: the log, the naming and the settings, none of which the reading
// of the list looks at.
struct Owner : zembrak_fuzz::AppSide {
    explicit Owner(const std::string& folder) : AppSide(QString::fromStdString(folder + "/Zembrak.ini"), false) {
        settings.cameraShownName = QStringLiteral("Simulated Camera");
    }
    zembrak::LeftoverPicturesSeams seams(const QString& listPath) {
        return {log, naming, prefs, settings, nullptr, listPath, 150.0};
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zembrak_fuzz::StartQuietCoreApplication("fuzz_leftover_pictures");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string folder = zembrak_fuzz::ScratchFolder() + "/config";
    static const QString listPath = QString::fromStdString(folder + "/leftover-pictures.json");
    static Owner* owner = [] {
        std::filesystem::create_directories(folder);
        return new Owner(folder);
    }();
    // A list set aside by the input before is no longer needed.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
        if (entry.path().filename().string().rfind("leftover-pictures.json.", 0) == 0)
            std::filesystem::remove(entry.path(), ignored);
    zembrak_fuzz::WriteFileOrDie(listPath.toStdString(), data, size);

    std::vector<zembrak::LeftoverPicture> read;
    {
        zembrak::LeftoverPictures list(owner->seams(listPath));
        read = list.pictures();
        const bool kept = QFile::exists(listPath);
        if (!read.empty() && !kept)
            Fail("a list that was read was set aside");
        if (!kept)
            return 0; // set aside whole: nothing to read back
        // One more picture, under a handle the list does not hold yet for that camera.
        zembrak::ICAObject largest = 0;
        for (const zembrak::LeftoverPicture& picture : read)
            if (picture.camera == owner->settings.cameraShownName)
                largest = std::max(largest, picture.objPic);
        if (largest == std::numeric_limits<zembrak::ICAObject>::max())
            return 0;
        const zembrak::ICAObject handle = largest + 1;
        zembrak::MCDSLRCmdInfo taken;
        taken.setObjPic(handle);
        taken.setStrPicDate(QStringLiteral("2026:12:22 11:27:25"));
        taken.setStrDownloadPicPath(QStringLiteral("/pictures/pic_2026-12-22_11-27-25.jpg"));
        list.remember(taken);
        read = list.pictures();
    }
    zembrak::LeftoverPictures again(owner->seams(listPath));
    const std::vector<zembrak::LeftoverPicture>& back = again.pictures();
    if (back.size() != read.size())
        Fail("the list read back has a different length");
    for (std::size_t i = 0; i < back.size(); ++i)
        if (!Same(back[i], read[i]))
            Fail("a picture read back differs from the one written");
    return 0;
}
