#pragma once
// What a finished download of the camera tool means for the picture. The tool ends with a failure both when the
// download failed (nothing stands under the two names, the picture is still on the camera) and when both files
// were written but the delete from the camera then failed ("Error deleting image N" without "Error downloading
// image"). The second is a saved picture: it is reported as saved, with the delete as an error of its own.

#include "tools/DSLRCommandLineController.h"

#include <QString>

namespace zembrak {

enum class DownloadOutcome {
    Saved,           // both files on disk, the picture deleted from the camera
    SavedNotDeleted, // both files on disk, the picture still on the camera
    NotSaved,        // no file written; the picture is still on the camera
};

DownloadOutcome JudgeDownload(bool timedOut, int32_t retCode, const QString& withStrErr, ICAObject objPic,
                              const QString& picPath, const QString& thumPath);

// "Save pic (path) failed: text", and when `then` is given, the text without its line end, a space and `then`.
QString SaveFailedLogText(const QString& picPath, const QString& failureText, const QString& then);

// The sentence that follows a failed save of a picture that is remembered to be fetched again.
inline constexpr const char* kKeptOnCameraText = "The picture is kept on the camera and will be fetched again.";

// The error logged for a delete that failed after both files were saved.
QString DeleteFailedLogText(const QString& picPath, const QString& camera, const QString& failureText);

} // namespace zembrak
