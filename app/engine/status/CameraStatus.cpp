#include "status/CameraStatus.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace zembrak {

namespace {

// The sum of `key` over the storages that tell it; -1 when none does.
qint64 SumOver(const nlohmann::ordered_json& storages, const char* key) {
    qint64 sum = -1;
    for (const auto& storage : storages) {
        if (!storage.is_object())
            continue;
        const auto it = storage.find(key);
        if (it == storage.end() || !it->is_number_unsigned())
            continue;
        const auto value = it->get<std::uint64_t>();
        if (value > std::uint64_t(std::numeric_limits<qint64>::max() / 2))
            continue;
        sum = std::max<qint64>(sum, 0) + qint64(value);
    }
    return sum;
}

} // namespace

std::optional<CameraStatus> CameraStatusFromJSon(const nlohmann::ordered_json& dictionary) {
    if (!dictionary.is_object())
        return std::nullopt;
    const auto battery = dictionary.find("batt");
    const auto storages = dictionary.find("stor");
    if (battery == dictionary.end() && storages == dictionary.end())
        return std::nullopt;
    CameraStatus status;
    if (battery != dictionary.end() && battery->is_string())
        status.batteryLevel = QString::fromStdString(battery->get<std::string>()).trimmed();
    if (storages != dictionary.end() && storages->is_array()) {
        status.cardFreeBytes = SumOver(*storages, "free");
        status.cardCapacityBytes = SumOver(*storages, "size");
    }
    return status;
}

} // namespace zembrak
