#include "ParseCommandLine.h"

#include "common/MyUtils.h"

#include <cassert>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace shutter_agent {

namespace {

// The usage text. Tabs indent it, and a few lines end in spaces: both are part of the text that scripts and
// people have read for years, so it is kept as it stands, character for character. Every line, the last one
// included, ends with a line end; OutputUsage adds one more after it.
const char kUsageText[] = "\n"
                          "\n"
                          "USAGE -- shutter_agent\n"
                          "\n"
                          "Utility for command line operation of a DSLR camera.\n"
                          "Provides ability to list available cameras, pictures on a camera,\n"
                          "to delete or download a picture from camera storage, and to take\n"
                          "a new picture, with the optional ability to immediately download\n"
                          "the picture without storing it on the device.\n"
                          "\n"
                          "GENEREAL PARAMATERS\n"
                          "\t--human-readable\t\tCAUSES OUTPUT TO BE WRITTEN IN \n"
                          "\t\t\t\t\tHUMAN-READABLE FORM (JSON OBJECTS)\n"
                          "\t--time-out\t\t\tMAXIMUM TIME ALLOWED FOR OPERATION\n"
                          "\t\t\t\t\tIN SECONDS.  ONLY IMPLEMENTED FOR\n"
                          "\t\t\t\t\t--take-picture COMMAND\n"
                          "\n"
                          "COMMAND --camera-list\t\t\tWRITES JSON OBJECT DESCRIBING ALL CAMERAS\n"
                          "\t\t\t\t\tATTACHED TO THE MACHINE, AND THE PICTURES\n"
                          "\t\t\t\t\tSTORED ON EACH CAMERA.  THE JSON OBJECT IS\n"
                          "\t\t\t\t\tAN ARRAY IN WHICH EACH ELEMENT IS A DICTIONARY\n"
                          "\t\t\t\t\tGIVING INFORMATION FOR AN ATTACHED CAMERA.\n"
                          "\n"
                          "COMMAND --delete-image <img handle>\tDELETES AN IMAGE FROM CAMERA STORAGE.\n"
                          "\t\t\t\t\tREQUIRES ARGUMENT 'img handle' WHICH IS\n"
                          "\t\t\t\t\tAN INTEGER WHICH UNIQUELY DETERMINES THE\n"
                          "\t\t\t\t\tIMAGE TO BE DELETED, AND THE CAMERA ON\n"
                          "\t\t\t\t\tWHICH IT RESIDES.\n"
                          "\n"
                          "COMMAND --download-image <img handle>\tDOWNLOADS AN IMAGE AND ITS THUMBNAIL FROM\n"
                          "\t\t\t\t\tCAMERA STORAGE\n"
                          "\tREQUIRES\n"
                          "\t--file-name <fname>\t\t'fname' NAME OF IMAGE SAVE FILE\n"
                          "\t--thum-file-name <tname>\t'tname' NAME OF THUMBNAIL SAVE FILE\n"
                          "\tOPTIONAL\n"
                          "\t--thum-percent <pct>\t\t'pct' IS LINEAR SCALE FACTOR\n"
                          "\t\t\t\t\tIN THIS CASE, THUMBNAIL IS CREATED\n"
                          "\t\t\t\t\tBY SCALING THE IMAGE, RATHER THAN \n"
                          "\t\t\t\t\tDOWNLOADING  'pct' MUST BE BETWEEN\n"
                          "\t\t\t\t\t0.01 AND 1.0\n"
                          "\t--companion-file-name <cname>\t'cname' NAME OF A COMPANION'S SAVE\n"
                          "\t\t\t\t\tFILE (THE RAW FILE OF A RAW+JPEG PICTURE),\n"
                          "\t\t\t\t\tONCE FOR EACH ENTRY OF ITS 'cmpn', IN THAT\n"
                          "\t\t\t\t\tORDER. A COMPANION WITHOUT A NAME STAYS ON\n"
                          "\t\t\t\t\tTHE CAMERA\n"
                          "\t--delete-image\t\t\tCAUSES THE IMAGE AND THUMBNAIL TO BE\n"
                          "\t\t\t\t\tDELETED FROM CAMERA STORAGE ON SUCCESSFUL\n"
                          "\t\t\t\t\tDOWNLOAD\n"
                          "\t--force-delete\t\t\tTHE IMAGE AND THUMBNAIL ARE DELETED FROM\n"
                          "\t\t\t\t\tCAMERA STORAGE EVEN IF AN ERROR OCCURS\n"
                          "\t\t\t\t\tDOWNLOADING THEM\n"
                          "\n"
                          "COMMAND --take-picture <cam handle>\tTAKES A PICTURE WITH THE CAMERA SPECIFIED\n"
                          "\t\t\t\t\tBY 'cam handle'\n"
                          "\tOPTIONAL\n"
                          "\t\tCan be followed by --download-image in which case\n"
                          "\t\tparamaters must follow --download-image as described above,\n"
                          "\t\tWITH THE EXCEPTION that the 'img handle' argument is omitted\n"
                          "\t\tafter --download-image, because the 'img handle' will be that\n"
                          "\t\tof the newly taken picture.  In this case, --download-image\n"
                          "\t\tcan take any of its optional paramaters, as described above.\n"
                          "\n"
                          "\tThis command will output a JSON dictionary giving information about\n"
                          "\tthe new picture taken, UNLESS it is followed by the --download-image\n"
                          "\tcommand.\n"
                          "\n"
                          "\n"
                          "A USEFUL REFERENCE IN UNDERSTANDING THE JSON OUTPUT\n"
                          "Image Capture SDK for Mac OS X v10.4 (DMG) \n"
                          "       Documentation:  Image Capture Architecture.pdf \n"
                          "       http://www.gphoto.org/doc/  \n"
                          "       http://www.gphoto.org/proj/libgphoto2/  \n"
                          "\n"
                          "SOME KEYS IN THE OUTPUT JSON DICTIONARY\n"
                          "\t'icao'\t\tINTEGER OBJECT HANDLE, FOR BOTH CAMERAS AND IMAGES\n"
                          "\t'ifil'\t\tNAME OF CAMERA.  INTERNAL STORAGE NAME OF A PICTURE\n"
                          "\t'9003'\t\tDATE OF PICTURE\n"
                          "\t'0100'\t\tWIDTH OF PICTURE IN PIXELS\n"
                          "\t'0101'\t\tHEIGHT OF PICTURE IN PIXELS\n"
                          "\t'isiz'\t\tSIZE OF PICTURE IMAGE IN BYTES\n"
                          "\t'cmpn'\t\tTHE OTHER FILES OF A PICTURE'S PRESS (ITS RAW FILE)\n"
                          "\n"
                          "EXAMPLES\n"
                          "\n"
                          "shutter_agent --camera-list --human-readable\n"
                          "\tWILL OUTPUT JSON OBJECT LISTING ATTACHED CAMERAS, AND PICTURES STORED\n"
                          "\tON EACH OF THESE CAMERAS, AS WELL AS WIDTH, HEIGHT, SIZE INFORMATION ON\n"
                          "\tEACH PICTURE.  THIS INFORMATION ALLOWS USE OF ALL THE OTHER COMMANDS. \n"
                          "\t--human-readable CAUSES THE OUTPUT TO BE NICELY INDENTED FOR READABILITY.\n"
                          "\n"
                          "\n"
                          "shutter_agent --take-picture 10789103 --download-image --file-name img.jpg "
                          "--thum-file-name thum.jpg --thum-percent 0.1 --delete-image --force-delete\n"
                          "\tWILL TAKE A NEW PICTURE, DOWNLOAD IT TO img.jpg AND thum.jpg WITH\n"
                          "\tTHE THUMBNAIL SCALED AS 10 PERCENT THE IMAGE SIZE.  IT WILL DELETE\n"
                          "\tTHE NEW PICTURE FROM THE CAMERA'S STORAGE, EVEN IF THE DOWNLOAD FOR SOME\n"
                          "\tREASON FAILS.  HERE '10789103' SPECIFIES THE CAMERA TO  USE, AND MAY\n"
                          "\tHAVE BEEN DETERMINED BY FIRST USING THE --camera-list COMMAND.\n"
                          "\n"
                          "REQUIRES\n"
                          "\tOS X 10.5\n"
                          "\n"
                          "DATE\n"
                          "\t1/24/10\n";

// The tool's own commands, listed after the text above (which stays as it is).
const char kOwnCommandsText[] = "\n"
                                "COMMAND --taken-pictures <cam handle>\tWRITES A JSON ARRAY OF THE PICTURES THIS\n"
                                "\t\t\t\t\tTOOL TOOK WITH THE CAMERA THAT THE CAMERA\n"
                                "\t\t\t\t\t(OR THE COPY KEPT OF ITS RAM) STILL HAS.\n"
                                "\t\t\t\t\tEACH GIVES 'icao', '9003', 'isiz' AND,\n"
                                "\t\t\t\t\tWHERE A DOWNLOAD OF IT BEGAN, 'dpic' AND\n"
                                "\t\t\t\t\t'dthm' (ITS FILE NAMES) AND 'dled' (BOTH\n"
                                "\t\t\t\t\tFILES WERE WRITTEN).\n";
// The commands beside the ones above, printed after them.
const char kSettingsUsageText[] = "COMMAND --get-settings <cam handle>\tWRITES JSON OBJECT GIVING THE CAMERA'S OWN\n"
                                  "\t\t\t\t\tSETTINGS: VALUE, KIND, CHOICES OR RANGE, AND\n"
                                  "\t\t\t\t\tWHETHER EACH CAN BE WRITTEN\n"
                                  "\n"
                                  "COMMAND --set-settings <cam handle> NAME=VALUE ...\n"
                                  "\t\t\t\t\tSETS ONE OR MORE SETTINGS, BY THE CAMERA'S\n"
                                  "\t\t\t\t\tTEXT OR BY NUMBER (THE NEAREST CHOICE), AND\n"
                                  "\t\t\t\t\tWRITES THE SETTINGS READ BACK AS\n"
                                  "\t\t\t\t\t--get-settings DOES\n"
                                  "\t\tNAME is shutter, aperture, iso, \"exposure compensation\",\n"
                                  "\t\t\"exposure mode\", \"image format\", \"white balance\",\n"
                                  "\t\t\"focus mode\", \"capture target\", or a libgphoto2 setting name.\n"
                                  "\t\tshutter_agent --set-settings 10789103 shutter=1/125 aperture=8 iso=400\n"
                                  "\tBOTH COMMANDS HONOUR --time-out.\n";
// Live view, printed after the settings commands.
const char kLiveViewUsageText[] = "COMMAND --live-view <cam handle>\tWRITES THE CAMERA'S LIVE VIEW TO STANDARD\n"
                                  "\t\t\t\t\tOUTPUT AS JPEG FRAMES, EACH AFTER ITS LENGTH\n"
                                  "\t\t\t\t\tIN BYTES (4 BYTES, BIG-ENDIAN), UNTIL\n"
                                  "\t\t\t\t\tSTANDARD INPUT IS CLOSED, SIGTERM, OR THE\n"
                                  "\t\t\t\t\tTIME-OUT.  TAKES NO PICTURE AND LEAVES THE\n"
                                  "\t\t\t\t\tCAMERA'S STORAGE AS IT IS\n"
                                  "\tOPTIONAL\n"
                                  "\t--live-view-timeout <secs>\tENDS LIVE VIEW AFTER 'secs' SECONDS\n"
                                  "\t\t\t\t\t(300 WHEN NOT GIVEN)\n";

// The value of an option is the next argument; it is missing when there is none or when it looks like an option.
const char* TakeValue(const char* optionName, int argc, const char* const* argv, int& i) {
    if (i + 1 >= argc || argv[i + 1][0] == '-') {
        fprintf(stderr, "Required paramater missing after \"%s\"  \n", optionName);
        return nullptr;
    }
    return argv[++i];
}

// "%lf" as the C library reads it: one number converted, anything after it ignored.
bool ScanDouble(const char* text, double& outValue) {
    double value = 0;
    if (sscanf(text, "%lf", &value) != 1)
        return false;
    outValue = value;
    return true;
}

// True when two different paths still name one file: the same name in one folder that is reached through a
// symbolic link or a second mount. The thumbnail would then replace the picture, which is afterwards deleted
// from the camera. Both folders exist (the names have been validated).
bool NameTheSameFile(const char* path1, const char* path2) {
    std::string absolute1, absolute2;
    if (!zembrak::GetAbsoultePath(absolute1, path1) || !zembrak::GetAbsoultePath(absolute2, path2))
        return false;
    const auto slash1 = absolute1.rfind('/');
    const auto slash2 = absolute2.rfind('/');
    if (slash1 == std::string::npos || slash2 == std::string::npos ||
        absolute1.compare(slash1, std::string::npos, absolute2, slash2) != 0)
        return false;
    struct stat folder1, folder2;
    return stat(slash1 == 0 ? "/" : absolute1.substr(0, slash1).c_str(), &folder1) == 0 &&
           stat(slash2 == 0 ? "/" : absolute2.substr(0, slash2).c_str(), &folder2) == 0 &&
           folder1.st_dev == folder2.st_dev && folder1.st_ino == folder2.st_ino;
}

} // namespace

const char* CommandDisplayName(std::int32_t ct) {
    switch (ct) {
    case kCmdNone:
        return "No Command";
    case kCmdCameraList:
        return "Camera List";
    case kCmdDownloadImage:
        return "Download Image";
    case kCmdDeleteImage:
        return "Delete Image";
    case kCmdTakePicture:
        return "Take Picture";
    case kCmdTakenPictures:
        return "Taken Pictures";
    case kCmdGetSettings:
        return "Get Settings";
    case kCmdSetSettings:
        return "Set Settings";
    case kCmdLiveView:
        return "Live View";
    }
    assert(!"command type outside its table");
    abort();
}

bool HasDownloadCommand(const _Command& cmd) {
    return cmd.ct == kCmdDownloadImage || (cmd.ct == kCmdTakePicture && cmd.u.takePicCmd.bDownloadImage);
}

const _DownloadImageCommand& GetDownloadImageCmd(const _Command& cmd) {
    if (cmd.ct == kCmdDownloadImage)
        return cmd.u.downImgCmd;
    if (cmd.ct == kCmdTakePicture && cmd.u.takePicCmd.bDownloadImage)
        return cmd.u.takePicCmd.downImgCmd;
    assert(!"GetDownloadImageCmd called without a download command");
    abort();
}

_DownloadImageCommand& GetDownloadImageCmd(_Command& cmd) {
    return const_cast<_DownloadImageCommand&>(GetDownloadImageCmd(static_cast<const _Command&>(cmd)));
}

void WriteErrParamaterRequiresCommand(const char* optionName, std::int32_t ct) {
    fprintf(stderr, "Paramater \"%s\" requires command \"%s\" \n", optionName, CommandDisplayName(ct));
}

void WriteErrConflictingCommands(std::int32_t currentCt, std::int32_t newCt) {
    fprintf(stderr, "Error: command \"%s\" cannot come after command \"%s\" \n", CommandDisplayName(newCt),
            CommandDisplayName(currentCt));
}

void OutputUsage() {
    fputs(kUsageText, stdout);
    fputs(kOwnCommandsText, stdout);
    fputc('\n', stdout);
    fputs(kSettingsUsageText, stdout);
    fputc('\n', stdout);
    fputs(kLiveViewUsageText, stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

bool AsksForUsageOnly(int argc, const char* const* argv) {
    return argc == 2 && strcmp(argv[1], "--help") == 0;
}

bool GetICAObjectHandle(ICAObject& outHandle, const char* text) {
    // The number is taken modulo 2^32, so that handles above 2147483647 read back as themselves.
    const char* p = text;
    while (isspace(static_cast<unsigned char>(*p)))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    std::uint32_t value = 0;
    bool anyDigit = false;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10u + static_cast<std::uint32_t>(*p - '0');
        anyDigit = true;
    }
    if (negative)
        value = 0u - value;
    if (!anyDigit || value == 0) {
        fprintf(stderr, "\"%s\" is not a valid ICAObject handle \n", text);
        return false;
    }
    outHandle = value;
    return true;
}

bool ValidateFileName(const char* optionName, const char* fileName) {
    if (fileName == nullptr) {
        fprintf(stderr, "Paramater %s not found. \n", optionName);
        return false;
    }
    std::string absolutePath;
    std::string::size_type slash = std::string::npos;
    if (fileName[0] != '\0' && zembrak::GetAbsoultePath(absolutePath, fileName))
        slash = absolutePath.rfind('/');
    if (slash == std::string::npos || slash + 1 == absolutePath.size()) {
        // Nothing that names a file in a folder, such as an empty argument or "/".
        fprintf(stderr, "The file name \"%s\" given with %s is not a valid path. \n", fileName, optionName);
        return false;
    }
    const std::string folder = slash == 0 ? std::string("/") : absolutePath.substr(0, slash);

    // A file standing where the folder should be counts as no folder.
    zembrak::FSRef folderRef;
    bool isDir = false;
    if (!zembrak::MakeFSRefFromNSString(folderRef, folder) || !zembrak::IsDirectory(folder, isDir) || !isDir) {
        fprintf(stderr, "The directory %s for file %s does not exist. \n", folder.c_str(), fileName);
        return false;
    }
    if (access(folder.c_str(), W_OK) != 0) {
        fprintf(stderr, "You do not have permission to write to the directory %s \n.", folder.c_str());
        return false;
    }
    struct stat st;
    if (stat(absolutePath.c_str(), &st) == 0) {
        // A folder under the destination name could never be replaced by the picture; say so now rather than
        // after the picture has been taken or deleted.
        if (S_ISDIR(st.st_mode)) {
            fprintf(stderr, "The file %s is a directory. \n", fileName);
            return false;
        }
        if (access(absolutePath.c_str(), W_OK) != 0) {
            fprintf(stderr, "You do not have permission to write to the file %s \n.", fileName);
            return false;
        }
    }
    return true;
}

namespace {

// Each companion's name is a destination as the picture's is, and no two of the files share one.
bool ValidateCompanionFileNames(const _DownloadImageCommand& download) {
    for (int i = 0; i < download.companionCount; ++i) {
        const char* name = download.companionFileNames[i];
        if (!ValidateFileName("--companion-file-name", name))
            return false;
        std::vector<const char*> others{download.pszImageFileName, download.pszThumFileName};
        others.insert(others.end(), download.companionFileNames, download.companionFileNames + i);
        for (const char* other : others) {
            bool same = false;
            if ((zembrak::ComparePaths(same, name, other) && same) || NameTheSameFile(name, other)) {
                fprintf(stderr, "The companion file %s cannot be the same as another file. \n", name);
                return false;
            }
        }
    }
    return true;
}

} // namespace

bool ValidateDownloadFileNames(const _Command& cmd) {
    const _DownloadImageCommand& download = GetDownloadImageCmd(cmd);
    if (!ValidateFileName("--file-name", download.pszImageFileName) ||
        !ValidateFileName("--thum-file-name", download.pszThumFileName))
        return false;
    bool same = false;
    if ((zembrak::ComparePaths(same, download.pszImageFileName, download.pszThumFileName) && same) ||
        NameTheSameFile(download.pszImageFileName, download.pszThumFileName)) {
        fprintf(stderr, "The image and thum files cannot be the same. \n");
        return false;
    }
    return ValidateCompanionFileNames(download);
}

namespace {

// The handle that follows a command option; false once the message for a missing or bad handle is written.
bool TakeHandle(ICAObject& outHandle, const char* optionName, int argc, const char* const* argv, int& i) {
    const char* value = TakeValue(optionName, argc, argv, i);
    return value != nullptr && GetICAObjectHandle(outHandle, value);
}

// The value of an option of the download record, which must exist already; null once the message is written.
const char* TakeDownloadValue(const _Command& cmd, const char* optionName, int argc, const char* const* argv, int& i) {
    if (!HasDownloadCommand(cmd)) {
        WriteErrParamaterRequiresCommand(optionName, kCmdDownloadImage);
        return nullptr;
    }
    return TakeValue(optionName, argc, argv, i);
}

// The NAME=VALUE arguments after the camera's handle, up to the next option; at least one.
bool TakeAssignments(_SettingsCommand& settings, const char* optionName, int argc, const char* const* argv, int& i) {
    settings.assignments = argv + i + 1;
    while (i + 1 < argc && strncmp(argv[i + 1], "--", 2) != 0) {
        const char* equals = strchr(argv[i + 1], '=');
        if (equals == nullptr || equals == argv[i + 1]) {
            fprintf(stderr, "\"%s\" is not a setting and its value (NAME=VALUE) \n", argv[i + 1]);
            return false;
        }
        ++settings.assignmentCount;
        ++i;
    }
    if (settings.assignmentCount == 0) {
        fprintf(stderr, "Required paramater missing after \"%s\"  \n", optionName);
        return false;
    }
    return true;
}

} // namespace

bool ParseCommandLine(_Command& cmd, int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (strcmp(arg, "--camera-list") == 0) {
            if (cmd.ct != kCmdNone) {
                WriteErrConflictingCommands(cmd.ct, kCmdCameraList);
                return false;
            }
            cmd.ct = kCmdCameraList;
        } else if (strcmp(arg, "--take-picture") == 0) {
            if (cmd.ct != kCmdNone) {
                WriteErrConflictingCommands(cmd.ct, kCmdTakePicture);
                return false;
            }
            cmd.ct = kCmdTakePicture;
            if (!TakeHandle(cmd.u.takePicCmd.objCamera, arg, argc, argv, i))
                return false;
        } else if (strcmp(arg, "--taken-pictures") == 0) {
            if (cmd.ct != kCmdNone) {
                WriteErrConflictingCommands(cmd.ct, kCmdTakenPictures);
                return false;
            }
            cmd.ct = kCmdTakenPictures;
            if (!TakeHandle(cmd.u.takenCmd.objCamera, arg, argc, argv, i))
                return false;
        } else if (strcmp(arg, "--get-settings") == 0 || strcmp(arg, "--set-settings") == 0) {
            const std::int32_t ct = arg[2] == 'g' ? kCmdGetSettings : kCmdSetSettings;
            if (cmd.ct != kCmdNone) {
                WriteErrConflictingCommands(cmd.ct, ct);
                return false;
            }
            cmd.ct = ct;
            if (!TakeHandle(cmd.u.settingsCmd.objCamera, arg, argc, argv, i))
                return false;
            if (ct == kCmdSetSettings && !TakeAssignments(cmd.u.settingsCmd, arg, argc, argv, i))
                return false;
        } else if (strcmp(arg, "--live-view") == 0) {
            if (cmd.ct != kCmdNone) {
                WriteErrConflictingCommands(cmd.ct, kCmdLiveView);
                return false;
            }
            cmd.ct = kCmdLiveView;
            cmd.u.liveViewCmd.timeOutSeconds = kDefaultLiveViewSeconds;
            if (!TakeHandle(cmd.u.liveViewCmd.objCamera, arg, argc, argv, i))
                return false;
        } else if (strcmp(arg, "--live-view-timeout") == 0) {
            if (cmd.ct != kCmdLiveView) {
                WriteErrParamaterRequiresCommand(arg, kCmdLiveView);
                return false;
            }
            const char* value = TakeValue(arg, argc, argv, i);
            if (value == nullptr)
                return false;
            double seconds = 0;
            // The comparisons are false for a NaN, which is therefore rejected.
            if (!ScanDouble(value, seconds) || !(seconds > 0 && seconds <= 86400)) {
                fprintf(stderr, "%s is not a valid live view time-out value \n", value);
                return false;
            }
            cmd.u.liveViewCmd.timeOutSeconds = seconds;
        } else if (strcmp(arg, "--download-image") == 0) {
            if (cmd.ct == kCmdTakePicture) {
                cmd.u.takePicCmd.bDownloadImage = true;
            } else if (cmd.ct == kCmdNone) {
                if (!TakeHandle(cmd.u.downImgCmd.objImage, arg, argc, argv, i))
                    return false;
                cmd.ct = kCmdDownloadImage;
            } else {
                WriteErrConflictingCommands(cmd.ct, kCmdDownloadImage);
                return false;
            }
        } else if (strcmp(arg, "--delete-image") == 0) {
            if (cmd.ct == kCmdTakePicture) {
                cmd.u.takePicCmd.downImgCmd.bDeleteAfter = true;
            } else if (cmd.ct == kCmdDownloadImage) {
                cmd.u.downImgCmd.bDeleteAfter = true;
            } else if (cmd.ct == kCmdNone) {
                if (!TakeHandle(cmd.u.delImgCmd.objImage, arg, argc, argv, i))
                    return false;
                cmd.ct = kCmdDeleteImage;
            } else {
                WriteErrConflictingCommands(cmd.ct, kCmdDeleteImage);
                return false;
            }
        } else if (strcmp(arg, "--file-name") == 0 || strcmp(arg, "--thum-file-name") == 0) {
            const char* value = TakeDownloadValue(cmd, arg, argc, argv, i);
            if (value == nullptr)
                return false;
            _DownloadImageCommand& download = GetDownloadImageCmd(cmd);
            (arg[2] == 'f' ? download.pszImageFileName : download.pszThumFileName) = value;
        } else if (strcmp(arg, "--companion-file-name") == 0) {
            const char* value = TakeDownloadValue(cmd, arg, argc, argv, i);
            if (value == nullptr)
                return false;
            _DownloadImageCommand& download = GetDownloadImageCmd(cmd);
            if (download.companionCount == kMaxCompanionFiles) {
                fprintf(stderr, "No more than %d companion files \n", kMaxCompanionFiles);
                return false;
            }
            download.companionFileNames[download.companionCount++] = value;
        } else if (strcmp(arg, "--thum-percent") == 0) {
            const char* value = TakeDownloadValue(cmd, arg, argc, argv, i);
            if (value == nullptr)
                return false;
            _DownloadImageCommand& download = GetDownloadImageCmd(cmd);
            download.bHasThumPct = true;
            // The comparisons are false for a NaN, which is therefore rejected.
            if (!ScanDouble(value, download.dThumPct) || !(download.dThumPct >= 0.01 && download.dThumPct <= 1.0)) {
                fprintf(stderr, "%s is not a valid thumbnail percentage value \n", value);
                return false;
            }
        } else if (strcmp(arg, "--force-delete") == 0) {
            if (!HasDownloadCommand(cmd) || !GetDownloadImageCmd(cmd).bDeleteAfter) {
                fprintf(stderr, "The Force Delete paramater must be preceded by both the Download Image command and "
                                "the Delete Image command\n.");
                return false;
            }
            GetDownloadImageCmd(cmd).bForceDelete = true;
        } else if (strcmp(arg, "--human-readable") == 0) {
            cmd.bHumanReadable = true;
        } else if (strcmp(arg, "--time-out") == 0) {
            const char* value = TakeValue(arg, argc, argv, i);
            if (value == nullptr)
                return false;
            if (!ScanDouble(value, cmd.timeIntTimeOut) || !(cmd.timeIntTimeOut >= 0)) {
                fprintf(stderr, "%s is not a valid time-out value \n", value);
                return false;
            }
        } else if (strcmp(arg, "--help") == 0) {
            cmd.bPrintHelp = true;
        } else {
            fprintf(stderr, "Unrecognized command line argument %s \n", arg);
            return false;
        }
    }

    if (cmd.ct == kCmdNone) {
        fprintf(stderr, "No command \n");
        return false;
    }
    if (HasDownloadCommand(cmd) && !ValidateDownloadFileNames(cmd))
        return false;
    return true;
}

} // namespace shutter_agent
