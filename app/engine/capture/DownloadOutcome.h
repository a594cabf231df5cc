#pragma once
// What a finished download of the camera tool means for the picture. The tool ends with a failure both when the
// download failed (nothing stands under the two names, the picture is still on the camera) and when both files
// were written but the delete from the camera then failed ("Error deleting image N" without "Error downloading
// image"). The second is a saved picture: it is reported as saved, with the delete as an error of its own.
//
// A tool that was killed or timed out, or failed without saying why, may have stopped after the picture got its
// name. The tool links a picture in under its final name only once it is complete and flushed, and the name was
// free when the download began, so a file there of the size the take reported is this picture, saved: judged
// by the disk, it is never fetched again under another name. Its thumbnail may be missing (the tool stopped
// between the two files); RestoreThumbnail makes it again from the picture.
//
// A picture with companions (the RAW file of RAW+JPEG) is saved, and deleted as asked, also when a companion could
// not be saved: the tool then fails with only its line for that companion ("Error saving companion image N of image
// P: it stays on the camera"), and the companion stays on the camera for the left-over pictures to fetch.

#include "tools/DSLRCommandLineController.h"

#include <QString>

namespace zembrak {

enum class DownloadOutcome {
    Saved,           // both files on disk, the picture deleted from the camera
    SavedNotDeleted, // both files on disk, the picture still on the camera
    NotSaved,        // no file written; the picture is still on the camera
};

// `picBytes` is the picture's size as the take or the camera's list reported it, 0 when unknown.
DownloadOutcome JudgeDownload(bool timedOut, int32_t retCode, const QString& withStrErr, ICAObject objPic,
                              const QString& picPath, const QString& thumPath, uint32_t picBytes);

// Makes the thumbnail of a saved picture again when none stands under `thumPath`: scaled from the picture by
// `scale` and put into place whole. True when a thumbnail is there afterwards; `made` says whether it was made now.
bool RestoreThumbnail(const QString& picPath, const QString& thumPath, double scale, bool* made = nullptr);

// RestoreThumbnail with its line for the log: empty when the thumbnail was there, else what was done, with
// `isError` set when it could not be made.
QString RestoreThumbnailLogText(const QString& picPath, const QString& thumPath, double scale, bool& isError);

// "Save pic (path) failed: text", and when `then` is given, the text without its line end, a space and `then`.
QString SaveFailedLogText(const QString& picPath, const QString& failureText, const QString& then);

// The sentence that follows a failed save of a picture that is remembered to be fetched again.
inline constexpr const char* kKeptOnCameraText = "The picture is kept on the camera and will be fetched again.";

// The error logged for companions of a saved picture (the RAW file of RAW+JPEG) that the tool could not save;
// they stay on the camera.
QString CompanionFailedLogText(const QString& picPath, const QString& failureText);

// The error logged for a delete that failed after both files were saved.
QString DeleteFailedLogText(const QString& picPath, const QString& camera, const QString& failureText);

} // namespace zembrak
