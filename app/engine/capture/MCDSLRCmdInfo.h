#pragma once
// The record of one camera request of the capture cycle: made by the operation that starts the take or the
// download, carried through the camera tool client as the request's user data, and handed back with the
// request's completion, whose handler is its last user. Everything touches it on the main thread only.

#include <QString>
#include <QStringList>

#include <cstdint>

namespace zembrak {

class MCDSLRCmdInfo {
public:
    // The request types.
    static constexpr int32_t kTakePicture = 0;
    static constexpr int32_t kDownloadPicture = 1;

    int32_t cmdType() const { return mCmdType; }
    void setCmdType(int32_t value) { mCmdType = value; }
    bool bDelAfter() const { return mbDelAfter; }
    void setBDelAfter(bool value) { mbDelAfter = value; }
    uint32_t objPic() const { return mObjPic; }
    void setObjPic(uint32_t value) { mObjPic = value; }
    QString strDownloadPicPath() const { return mStrDownloadPicPath; }
    void setStrDownloadPicPath(const QString& value) { mStrDownloadPicPath = value; }
    QString strDownloadThumPath() const { return mStrDownloadThumPath; }
    void setStrDownloadThumPath(const QString& value) { mStrDownloadThumPath = value; }
    // Where the picture's companions (the other files of its press, in the order of its "cmpn") are saved.
    QStringList companionPaths() const { return mCompanionPaths; }
    void setCompanionPaths(const QStringList& value) { mCompanionPaths = value; }
    int32_t picWidth() const { return mPicWidth; }
    void setPicWidth(int32_t value) { mPicWidth = value; }
    int32_t picHeight() const { return mPicHeight; }
    void setPicHeight(int32_t value) { mPicHeight = value; }
    QString strPicDate() const { return mStrPicDate; }
    void setStrPicDate(const QString& value) { mStrPicDate = value; }
    uint32_t picBytes() const { return mPicBytes; }
    void setPicBytes(uint32_t value) { mPicBytes = value; }
    QString strCamera() const { return mStrCamera; }
    void setStrCamera(const QString& value) { mStrCamera = value; }
    uint32_t objCamera() const { return mObjCamera; }
    void setObjCamera(uint32_t value) { mObjCamera = value; }

private:
    int32_t mCmdType = -1; // -1: not yet set
    bool mbDelAfter = false;
    uint32_t mObjPic = 0;
    QString mStrDownloadPicPath;
    QString mStrDownloadThumPath;
    QStringList mCompanionPaths;
    int32_t mPicWidth = 0;
    int32_t mPicHeight = 0;
    QString mStrPicDate; // exactly as the camera gave it
    uint32_t mPicBytes = 0;
    QString mStrCamera;      // recorded only
    uint32_t mObjCamera = 0; // recorded only
};

} // namespace zembrak
