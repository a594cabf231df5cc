#pragma once
// Where a new picture and its thumbnail are stored: names from the two user patterns and the date the camera
// gives for the picture, in the save folder, or in its subfolder "zembrak_upload" while uploading is on.
//
// The date comes from the camera and is not trusted to be a date: one that would put a "/" or a NUL into a
// name, or make a whole name "." or "..", would lead the file outside the chosen folder (or onto the folder
// itself). Such a date counts as no usable date: nothing is downloaded, and the picture stays on the camera.

#include "tools/DSLRCommandLineController.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json_fwd.hpp>

#include <functional>

namespace zembrak {

class ActivityLog;
struct CaptureSettings;

// The subfolder of the save folder that holds pictures waiting for upload.
inline constexpr const char* kUploadPendingFolderName = "zembrak_upload";

// The two names of one picture's files, as the patterns build them from its date, and the counter they carry.
struct PictureFileNames {
    QString picName;  // without the counter
    QString thumName; // without the counter
    int counter = 0;
    bool isPic = false; // the name asked about is the picture's (else the thumbnail's)
};

class PictureNaming {
public:
    // `settings` is the engine's current value; `shouldUploadPic` tells whether the upload switch is on.
    PictureNaming(const CaptureSettings& settings, ActivityLog& log, std::function<bool()> shouldUploadPic);

    bool getPictPath(QString& outPicPath, QString& andThumPath, const nlohmann::ordered_json& forPicDict,
                     const QString& forCamera, ICAObject objCamera);
    bool getUploadPendingDirectory(QString& outDir, const QString& forCamera, ICAObject cameraObjHandle);
    // getPictPath, then the first names with a counter (UniqueFileNames.h) that are free in both the save folder
    // and the upload folder, so neither the save nor a later move into the save folder replaces a file. A
    // counter that was needed is logged once, as a progress message.
    bool getFreePictPath(QString& outPicPath, QString& andThumPath, const nlohmann::ordered_json& forPicDict,
                         const QString& forCamera, ICAObject objCamera);
    // getFreePictPath for every file of the picture's press: its companions ("cmpn", the RAW file of RAW+JPEG) are
    // named as the picture with their own extension ("%e": dng, cr2, nef; jpg for a JPEG), in the order of
    // "cmpn", and one counter frees all the names. A RAW picture alone (no JPEG in its press) takes its own
    // extension too; its thumbnail stays a JPEG.
    bool getFreePressPaths(QString& outPicPath, QString& andThumPath, QStringList& companionPaths,
                           const nlohmann::ordered_json& forPicDict, const QString& forCamera, ICAObject objCamera);

    // Which picture a file's name belongs to by the current patterns: a name the picture or the thumbnail pattern
    // makes from a camera date as the names show it ("2010-01-22_09-12-23"), with or without a counter. False for
    // any other name (one made by other patterns, or from a date of another form).
    bool namesOfFile(const QString& fileName, PictureFileNames& names) const;

private:
    bool isUsablePicDate(const QString& date, const QString& picName, const QString& thumName,
                         const QString& forCamera);

    const CaptureSettings& mSettings;
    ActivityLog& mLog;
    std::function<bool()> mShouldUploadPic;
};

} // namespace zembrak
