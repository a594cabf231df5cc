#pragma once
// The files of one shutter press: a RAW+JPEG camera writes two ("IMG_0001.CR2" and "IMG_0001.JPG"), each
// announced by an event of its own. The tool tells them by name: the same folder, the same name but for the
// extension. The JPEG is the press's picture, the take's result; the others are its companions, downloaded and
// deleted with it (docs/TOOLS.md).

#include <functional>
#include <string>
#include <vector>

#include "MyICA.h"

namespace shutter_agent {

struct PictureRecord;

bool IsJpegFileName(const std::string& name);
// Whether two files on a camera are of one press.
bool SamePress(const std::string& folderA, const std::string& nameA, const std::string& folderB,
               const std::string& nameB);
// Whether the taken record `r` is the picture of its press among the records `taken`: a JPEG, or a file whose press
// has no JPEG among them.
bool IsPressPrimary(const PictureRecord& r, const std::vector<PictureRecord>& taken);
// Adds "cmpn" to the dictionaries `data` (one for each of `records`, in order) of the taken pictures whose press has
// other taken files among them, each companion's dictionary made by `dictionaryOf`: a camera's listing shows its
// pictures' presses as a take does.
void AddListedCompanions(const std::vector<PictureRecord>& records, ICADictionary& data,
                         const std::function<ICADictionary(const PictureRecord&)>& dictionaryOf);
// Where a download of the record went ("dpic", "dthm") and whether it is on disk ("dled"), into its dictionary.
void AddDownloadNotes(const PictureRecord& r, ICADictionary& dict);

} // namespace shutter_agent
