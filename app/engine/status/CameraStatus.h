#pragma once
// What a camera tells of itself beside its pictures, where libgphoto2 gives it: the battery level and the free
// space on its cards. The camera tool has it in a camera's dictionary of the camera list and, when asked, in the
// dictionary of a picture it has just taken: "batt" (the battery level as the camera words it) and "stor" (one
// dictionary per storage, with "free" and "size" in bytes where known).

#include <QString>
#include <QtGlobal>

#include <nlohmann/json.hpp>

#include <optional>

namespace zembrak {

struct CameraStatus {
    QString batteryLevel;          // "75%", "Full", "Low"; empty when the camera tells none
    qint64 cardFreeBytes = -1;     // all its storages together; -1 when none tells it
    qint64 cardCapacityBytes = -1; // likewise

    bool operator==(const CameraStatus&) const = default;
};

// The status in a camera's or a new picture's dictionary; nothing when the dictionary has neither "batt" nor
// "stor". Values of the wrong type count as absent.
std::optional<CameraStatus> CameraStatusFromJSon(const nlohmann::ordered_json& dictionary);

} // namespace zembrak
