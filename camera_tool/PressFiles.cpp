#include "PressFiles.h"

#include "CameraService.h"
#include "HandleRegistry.h"
#include "PictureTable.h"
#include "common/MyUtils.h"
#include "common/RawPicture.h"

#include <algorithm>
#include <map>
#include <tuple>

namespace shutter_agent {

namespace {

// The name without its extension, in lower case.
std::string Stem(const std::string& name) {
    const auto dot = name.find_last_of('.');
    return zembrak::Lower(dot == std::string::npos ? name : name.substr(0, dot));
}

} // namespace

bool IsJpegFileName(const std::string& name) {
    const std::string lower = zembrak::Lower(name);
    return lower.ends_with(".jpg") || lower.ends_with(".jpeg");
}

bool SamePress(const std::string& folderA, const std::string& nameA, const std::string& folderB,
               const std::string& nameB) {
    return folderA == folderB && Stem(nameA) == Stem(nameB);
}

bool IsPressPrimary(const PictureRecord& r, const std::vector<PictureRecord>& taken) {
    if (IsJpegFileName(r.name))
        return true;
    return std::none_of(taken.begin(), taken.end(), [&](const PictureRecord& other) {
        return other.handle != r.handle && other.hostSide == r.hostSide && IsJpegFileName(other.name) &&
               SamePress(other.folder, other.name, r.folder, r.name);
    });
}

void AddListedCompanions(const std::vector<PictureRecord>& records, ICADictionary& data,
                         const std::function<ICADictionary(const PictureRecord&)>& dictionaryOf) {
    // The taken files by press, so that a card of many thousand pictures is grouped in one pass.
    std::map<std::tuple<bool, std::string, std::string>, std::vector<const PictureRecord*>> presses;
    for (const PictureRecord& r : records)
        if (r.taken)
            presses[{r.hostSide, r.folder, Stem(r.name)}].push_back(&r);
    for (size_t i = 0; i < records.size() && i < data.size(); ++i) {
        const PictureRecord& r = records[i];
        if (!r.taken)
            continue;
        const auto& press = presses[{r.hostSide, r.folder, Stem(r.name)}];
        if (press.size() < 2)
            continue;
        std::vector<PictureRecord> files;
        for (const PictureRecord* file : press)
            files.push_back(*file);
        if (!IsPressPrimary(r, files))
            continue;
        std::sort(files.begin(), files.end(),
                  [](const PictureRecord& a, const PictureRecord& b) { return a.name < b.name; });
        ICADictionary companions = ICADictionary::array();
        for (const PictureRecord& file : files)
            if (file.handle != r.handle)
                companions.push_back(dictionaryOf(file));
        data[i][kICACompanionsKey] = std::move(companions);
    }
}

void AddDownloadNotes(const PictureRecord& r, ICADictionary& dict) {
    if (!r.savedPicture.empty())
        dict["dpic"] = r.savedPicture;
    if (!r.savedThumbnail.empty())
        dict["dthm"] = r.savedThumbnail;
    if (r.downloaded)
        dict["dled"] = true;
}

std::vector<PictureRecord> CameraService::companionRecords(const PictureRecord& record) {
    std::vector<PictureRecord> press;
    if (!record.taken)
        return press;
    mRegistry->inspect(SlotOf(record.handle), [&](const HandleRegistry::Table& table) {
        for (const auto& [handle, r] : table.records())
            if (r.taken && r.hostSide == record.hostSide && SamePress(r.folder, r.name, record.folder, record.name))
                press.push_back(r);
    });
    if (!IsPressPrimary(record, press))
        return {};
    press.erase(
        std::remove_if(press.begin(), press.end(), [&](const PictureRecord& r) { return r.handle == record.handle; }),
        press.end());
    std::sort(press.begin(), press.end(),
              [](const PictureRecord& a, const PictureRecord& b) { return a.name < b.name; });
    return press;
}

void CameraService::addCompanions(const PictureRecord& record, ICADictionary& dict) {
    ICADictionary companions = ICADictionary::array();
    for (const PictureRecord& companion : companionRecords(record))
        // A companion gone from the camera (deleted, or downloaded before) is left out.
        if (std::optional<ICADictionary> entry = pictureProperties(companion.handle, false))
            companions.push_back(std::move(*entry));
    if (!companions.empty())
        dict[kICACompanionsKey] = std::move(companions);
}

std::vector<ICAObject> CameraService::companions(ICAObject picture) {
    std::vector<ICAObject> handles;
    std::optional<PictureRecord> record;
    if (SlotOf(picture) == 0 || !stateUsable())
        return handles;
    mRegistry->inspect(SlotOf(picture), [&](const HandleRegistry::Table& table) {
        if (const PictureRecord* known = table.find(picture))
            record = *known;
    });
    if (record)
        for (const PictureRecord& companion : companionRecords(*record))
            handles.push_back(companion.handle);
    return handles;
}

bool CameraService::readAnyHeader(const PictureRecord& record, std::uint64_t size, const zembrak::PictureReader& read,
                                  zembrak::PictureHeader& out) {
    if (!zembrak::IsRawFileName(record.name))
        return zembrak::ReadPictureHeader(read, out);
    std::string error;
    if (size == 0 || !zembrak::ReadRawPictureHeader(read, size, record.name, out, error)) {
        debugLog("the header of " + record.folder + "/" + record.name + ": " + error);
        return false;
    }
    return true;
}

} // namespace shutter_agent
