#pragma once
// The command line of shutter_agent: one command per process, parsed into a `_Command` record.
//
// Every failure writes exactly one message to standard error before the function returns false; nothing here
// touches a camera or creates a file. The file-name fields point into argv itself and stay valid for the life
// of the process; absent names are null.

#include <cstdint>

#include "MyICA.h" // ICAObject

namespace shutter_agent {

// Command types, with the numbers the rest of the tool and its messages use.
enum : std::int32_t {
    kCmdNone = 0,
    kCmdCameraList = 1,
    kCmdDownloadImage = 2,
    kCmdDeleteImage = 3,
    kCmdTakePicture = 4,
    kCmdTakenPictures = 5, // the tool's own, after the commands above
    // The camera's own settings: read (--get-settings), and set then read back (--set-settings).
    kCmdGetSettings = 6,
    kCmdSetSettings = 7,
    // The camera's live view, streamed on standard output (LiveView.h).
    kCmdLiveView = 8,
};

// The most companions (other files of the picture's press, "cmpn") a download names.
inline constexpr int kMaxCompanionFiles = 8;
// Live view ends by itself after this many seconds unless --live-view-timeout says otherwise.
inline constexpr double kDefaultLiveViewSeconds = 300;

struct _DownloadImageCommand {
    ICAObject objImage;
    const char* pszImageFileName;
    const char* pszThumFileName;
    // --companion-file-name, each once: the names of the picture's companions, in the order of its "cmpn".
    int companionCount;
    const char* companionFileNames[kMaxCompanionFiles];
    bool bHasThumPct;
    double dThumPct;
    bool bDeleteAfter;
    bool bForceDelete;
};

struct _TakePictureCommand {
    ICAObject objCamera;
    bool bDownloadImage;
    _DownloadImageCommand downImgCmd; // objImage is filled in when the new picture arrives
};

struct _DeleteImageCommand {
    ICAObject objImage;
};

struct _TakenPicturesCommand {
    ICAObject objCamera;
};

struct _SettingsCommand {
    ICAObject objCamera;
    int assignmentCount;            // --set-settings: the NAME=VALUE arguments that follow the handle
    const char* const* assignments; // into argv
};

struct _LiveViewCommand {
    ICAObject objCamera;
    double timeOutSeconds; // --live-view-timeout; kDefaultLiveViewSeconds when not given
};

struct _Command {
    std::int32_t ct;
    bool bHumanReadable;
    bool bPrintHelp;
    double timeIntTimeOut; // seconds; 0 means none
    union {
        _TakePictureCommand takePicCmd;   // ct 4
        _DownloadImageCommand downImgCmd; // ct 2
        _DeleteImageCommand delImgCmd;    // ct 3
        _TakenPicturesCommand takenCmd;   // ct 5
        _SettingsCommand settingsCmd;     // ct 6 and 7
        _LiveViewCommand liveViewCmd;     // ct 8
    } u;
};

// The name of a command type as messages show it ("No Command", "Camera List", ...).
const char* CommandDisplayName(std::int32_t ct);

// True when the command carries a download: "--download-image", or "--take-picture" with "--download-image".
bool HasDownloadCommand(const _Command& cmd);
// The active download record; only valid when HasDownloadCommand is true (asserts otherwise).
_DownloadImageCommand& GetDownloadImageCmd(_Command& cmd);
const _DownloadImageCommand& GetDownloadImageCmd(const _Command& cmd);

// Fills `cmd` (which the caller has zeroed) from argv[1..argc-1]. True when the command line is complete and
// valid; on false its message has been written.
bool ParseCommandLine(_Command& cmd, int argc, const char* const* argv);

// Reads a handle the way "%d" reads a number (leading white space and a sign allowed, trailing text ignored),
// keeping the low 32 bits, so every unsigned 32-bit number reads back as itself. 0 and non-numbers fail.
bool GetICAObjectHandle(ICAObject& outHandle, const char* text);

// Checks one destination: given, its folder exists and is writable, an existing file there is writable.
bool ValidateFileName(const char* optionName, const char* fileName);
// Checks both names of the active download record, and that they are not the same path.
bool ValidateDownloadFileNames(const _Command& cmd);

void WriteErrParamaterRequiresCommand(const char* optionName, std::int32_t ct);
void WriteErrConflictingCommands(std::int32_t currentCt, std::int32_t newCt);

// Writes the usage text to standard output.
void OutputUsage();

// True for "--help" alone: the usage is all that is asked for, and the run succeeds.
bool AsksForUsageOnly(int argc, const char* const* argv);

} // namespace shutter_agent
