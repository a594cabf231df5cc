#include "ParseCommandLine.h"

#include "S3Request.h"

#include "common/MyAmazonS3Utils.h"
#include "common/MyUtils.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace bucket_courier {

namespace {

const char* const kUsageText =
    "\n"
    "\n"
    "USAGE -- bucket_courier\n"
    "\n"
    "Utility for command line access to Amazon S3 storage.\n"
    "\n"
    "GENERAL PARAMATERS\n"
    "       --shared-key <shared key>       USE TO SPECIFY THE AMAZON S3 SHARED KEY\n"
    "       --secret-key <secret key>       USE TO SPECIFY THE AMAZON S3 SECRET KEY\n"
    "       --human-readable                CAUSES OUTPUT TO BE WRITTEN IN HUMAN-READABLE FORM\n"
    "                                       CURRENTLY HAS NO EFFECT, BECAUSE NO JSON OBJECTS ARE WRITTEN \n"
    "                                       TO STANDARD OUTPUT\n"
    "\n"
    "COMMAND --help                         SHOWS THIS USAGE INFORMATION\n"
    "COMMAND --upload-file                  WILL UPLOAD A LOCAL DISK FILE TO AMAZON S3\n"
    "       REQUIRES THE --shared-key AND --secret-key PARAMATERES\n"
    "       REQUIRES\n"
    "       --local-path <file path>        SPECIFIES THE LOCAL FILE TO UPLOAD\n"
    "       --remote-bucket-name <bucket>   SPECIFIES THE AMAZON S3 BUCKET TO UPLOAD TO\n"
    "       --remote-path                   SPECIFIES THE AMAZON S3 OBJECT KEY OR UPLOAD FILE 'NAME' INCLUDING PATH\n"
    "                                       SHOULD BEGIN WITH A '/'\n"
    "       OPTIONAL\n"
    "       --remote-access-control         SPECIFIES THE AMAZON S3 ACCESS CONTROL\n"
    "                                       CAN BE 'private' OR 'public'\n"
    "                                       DEFAULT VALUE IS 'private'\n"
    "       --delete-after-upload           WILL CAUSE THE LOCAL FILE TO BE DELETED AFTER A SUCCESSFUL UPLOAD\n"
    "\n"
    "EXAMPLES\n"
    "\n"
    "bucket_courier --shared-key QWPZRTVBNXMY --secret-key ZMXNCBVQPWOEIRUTYZMXN --upload-file --local-path test.jpg "
    "--remote-bucket-name my_test_bucket --remote-path /testdir/uploadfile.jpg --remote-access-control public "
    "--delete-after-upload\n"
    "\n"
    "       THIS WILL CAUSE local file 'test.jpg' TO BE UPLOADED TO '/testdir/uploadfile.jpg' IN BUCKET "
    "'my_test_bucket'.  \n"
    "       THE FILE WILL BE MADE PUBLICLY ACCESSIBLE.  IF THE UPLOAD IS SUCCESSFUL, THE LOCAL FILE IS DELETED.\n"
    "\n"
    "       IF '--remote-access-control public' HAD BEEN OMITTED, THE ACCESS WOULD HAVE DEFAULTED TO PRIVATE.\n"
    "       IF '--delete-after-upload' HAD BEEN OMITTED, THE LOCAL FILE WOULD NOT HAVE BEEN DELETED AFTER SUCCESS.\n"
    "\n"
    "       ON SUCCES, NOTHING IS WRITTEN TO STANDARD OUTPUT.\n"
    "       ON FAILURE, AN ERROR MESSAGE IS WRITTEN TO STANDARD ERROR."
    // Options beyond those above, and the settings that come from the environment.
    "\n"
    "\n"
    "MORE OPTIONAL PARAMATERS OF --upload-file\n"
    "       --no-replace                    NEVER REPLACES AN OBJECT ALREADY IN THE BUCKET UNDER --remote-path:\n"
    "                                       THE SAME FILE ALREADY THERE COUNTS AS A SUCCESSFUL UPLOAD; ANOTHER ONE\n"
    "                                       ENDS THE RUN WITH EXIT STATUS 2 AND ONE LINE ON STANDARD ERROR, AND THE\n"
    "                                       LOCAL FILE IS KEPT\n"
    "       --progress                      WRITES THE PROGRESS OF THE UPLOAD TO STANDARD OUTPUT, ONE LINE\n"
    "                                       {\"event\":\"progress\",\"sent\":BYTES,\"total\":BYTES} AT A TIME,\n"
    "                                       AT MOST 4 A SECOND, AND ONE WHEN THE WHOLE FILE IS SENT\n"
    "\n"
    "ENVIRONMENT\n"
    "       BUCKET_COURIER_ENDPOINT         THE S3 SERVICE AS scheme://host[:port]\n"
    "                                       DEFAULT VALUE IS 'https://s3.amazonaws.com'\n"
    "       BUCKET_COURIER_SECRET_KEY       THE AMAZON S3 SECRET KEY, USED WHEN --secret-key IS NOT GIVEN\n"
    "       BUCKET_COURIER_REGION           SIGNS WITH SIGNATURE VERSION 4 FOR THIS REGION, E.G. 'eu-central-1'\n"
    "                                       UNSET OR EMPTY: THE 'AWS' SIGNATURE (VERSION 2)\n"
    "       BUCKET_COURIER_ADDRESSING       'virtual' (<bucket>.<host>/<key>) OR 'path' (<host>/<bucket>/<key>)\n"
    "                                       DEFAULT VALUE IS 'virtual', OR 'path' FOR AN ENDPOINT GIVEN BY IP ADDRESS"
    // The commands that read the bucket.
    "\n"
    "\n"
    "COMMAND --list                         WRITES THE OBJECTS OF AN AMAZON S3 BUCKET TO STANDARD OUTPUT, ONE LINE\n"
    "                                       {\"key\":KEY,\"size\":BYTES,\"time\":LAST MODIFIED,\"etag\":ETAG} EACH,\n"
    "                                       AND {\"prefix\":PREFIX} FOR EACH COMMON PREFIX WITH --delimiter\n"
    "       REQUIRES THE --shared-key AND --secret-key PARAMATERES AND --remote-bucket-name <bucket>\n"
    "       OPTIONAL\n"
    "       --prefix <prefix>               ONLY THE KEYS THAT BEGIN WITH THIS PREFIX; A LEADING '/' IS NOT PART\n"
    "                                       OF IT, AS IN --remote-path, AND KEYS ARE WRITTEN WITH ONE\n"
    "       --delimiter <delimiter>         GROUPS THE KEYS THAT HAVE IT AFTER THE PREFIX INTO ONE COMMON PREFIX\n"
    "COMMAND --get                          WILL DOWNLOAD AN AMAZON S3 OBJECT TO A NEW LOCAL FILE\n"
    "       REQUIRES THE --shared-key AND --secret-key PARAMATERES\n"
    "       REQUIRES\n"
    "       --remote-bucket-name <bucket>   SPECIFIES THE AMAZON S3 BUCKET TO DOWNLOAD FROM\n"
    "       --remote-path                   SPECIFIES THE AMAZON S3 OBJECT KEY, AS FOR --upload-file\n"
    "       --local-path <file path>        THE NEW FILE, WHICH MUST NOT EXIST; '-' FOR STANDARD OUTPUT\n"
    "                                       THE FILE APPEARS ONLY WHEN THE WHOLE OBJECT IS IN AND CHECKED\n"
    "       BOTH END WITH EXIT STATUS 0 WHEN COMPLETE; ON FAILURE, WITH ONE LINE ON STANDARD ERROR\n"
    "       --keys-from-stdin               GETS EACH KEY READ FROM STANDARD INPUT, ONE A LINE, IN PLACE OF\n"
    "                                       --remote-path, ONE AFTER THE OTHER IN THIS RUN, INTO THE FOLDER "
    "--local-path\n"
    "                                       AS FILES 1, 2, ... IN THEIR ORDER; WRITES ONE LINE "
    "{\"key\":KEY,\"file\":NAME}\n"
    "                                       OR {\"key\":KEY,\"error\":LINE} FOR EACH KEY TO STANDARD OUTPUT\n"
    "COMMAND --presign                      WRITES AN ADDRESS THAT GETS ONE AMAZON S3 OBJECT WITHOUT THE KEYS,\n"
    "                                       GOOD FOR --expires SECONDS, AND ONE LINE END TO STANDARD OUTPUT;\n"
    "                                       SIGNED AS BUCKET_COURIER_REGION SAYS, NOTHING IS SENT\n"
    "       REQUIRES THE --shared-key AND --secret-key PARAMATERES\n"
    "       REQUIRES\n"
    "       --remote-bucket-name <bucket>   SPECIFIES THE AMAZON S3 BUCKET OF THE OBJECT\n"
    "       --remote-path                   SPECIFIES THE AMAZON S3 OBJECT KEY, AS FOR --upload-file\n"
    "       --expires <seconds>             HOW LONG THE ADDRESS STAYS GOOD, 1 TO 604800 (7 DAYS)";

constexpr unsigned Bit(std::int32_t command) {
    return 1u << command;
}

// The commands an option belongs to, one bit each; 0 for a general option or a command itself.
unsigned CommandsOf(const char* arg) {
    if (strcmp(arg, "--remote-bucket-name") == 0)
        return Bit(kCmdUploadFile) | Bit(kCmdListObjects) | Bit(kCmdGetObject) | Bit(kCmdPresign);
    if (strcmp(arg, "--remote-path") == 0)
        return Bit(kCmdUploadFile) | Bit(kCmdGetObject) | Bit(kCmdPresign);
    if (strcmp(arg, "--local-path") == 0)
        return Bit(kCmdUploadFile) | Bit(kCmdGetObject);
    if (strcmp(arg, "--expires") == 0)
        return Bit(kCmdPresign);
    if (strcmp(arg, "--remote-access-control") == 0 || strcmp(arg, "--delete-after-upload") == 0 ||
        strcmp(arg, "--no-replace") == 0 || strcmp(arg, "--progress") == 0)
        return Bit(kCmdUploadFile);
    if (strcmp(arg, "--prefix") == 0 || strcmp(arg, "--delimiter") == 0)
        return Bit(kCmdListObjects);
    if (strcmp(arg, "--keys-from-stdin") == 0)
        return Bit(kCmdGetObject);
    return 0;
}

// The first command of a set, which a refusal names.
std::int32_t FirstCommandOf(unsigned commands) {
    std::int32_t command = 0;
    while (!(commands & Bit(command)))
        ++command;
    return command;
}

bool TakesValue(const char* arg) {
    return strcmp(arg, "--shared-key") == 0 || strcmp(arg, "--secret-key") == 0 || strcmp(arg, "--local-path") == 0 ||
           strcmp(arg, "--remote-bucket-name") == 0 || strcmp(arg, "--remote-path") == 0 ||
           strcmp(arg, "--remote-access-control") == 0 || strcmp(arg, "--prefix") == 0 ||
           strcmp(arg, "--delimiter") == 0 || strcmp(arg, "--expires") == 0;
}

// The command an argument starts, or kCmdNone.
std::int32_t CommandStartedBy(const char* arg) {
    if (strcmp(arg, "--upload-file") == 0)
        return kCmdUploadFile;
    if (strcmp(arg, "--list") == 0)
        return kCmdListObjects;
    if (strcmp(arg, "--get") == 0)
        return kCmdGetObject;
    if (strcmp(arg, "--presign") == 0)
        return kCmdPresign;
    return kCmdNone;
}

bool ScanArguments(_Command& cmd, int argc, const char* const* argv) {
    _UploadFileCommand& up = cmd.u.uploadFileCmd;
    _ListObjectsCommand& list = cmd.u.listObjectsCmd;
    _GetObjectCommand& get = cmd.u.getObjectCmd;
    _PresignCommand& presign = cmd.u.presignCmd;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];

        unsigned commands = CommandsOf(arg);
        if (commands != 0 && !(commands & Bit(cmd.ct))) {
            WriteErrParamaterRequiresCommand(arg, FirstCommandOf(commands));
            return false;
        }
        const char* value = nullptr;
        if (TakesValue(arg)) {
            // "-" alone is standard output, where a download may go.
            bool toStdout = cmd.ct == kCmdGetObject && strcmp(arg, "--local-path") == 0 && i + 1 < argc &&
                            strcmp(argv[i + 1], "-") == 0;
            if (i + 1 >= argc || (argv[i + 1][0] == '-' && !toStdout)) {
                fprintf(stderr, "Required argument missing after \"%s\"  \n", arg);
                return false;
            }
            value = argv[++i];
        }

        if (std::int32_t started = CommandStartedBy(arg)) {
            if (cmd.ct != kCmdNone) {
                fprintf(stderr, "Error: command \"%s\" cannot come after command \"%s\" \n", GetCommandName(started),
                        GetCommandName(cmd.ct));
                return false;
            }
            cmd.ct = started;
            if (started == kCmdUploadFile)
                up.a3ac = kAccessPrivate;
            continue;
        }

        if (strcmp(arg, "--shared-key") == 0) {
            cmd.pszSharedKey = value;
        } else if (strcmp(arg, "--secret-key") == 0) {
            cmd.pszSecretKey = value;
        } else if (strcmp(arg, "--local-path") == 0) {
            (cmd.ct == kCmdGetObject ? get.pszLocalPath : up.pszLocalPath) = value;
        } else if (strcmp(arg, "--remote-bucket-name") == 0) {
            if (cmd.ct == kCmdListObjects)
                list.pszRemoteBucket = value;
            else if (cmd.ct == kCmdPresign)
                presign.pszRemoteBucket = value;
            else if (cmd.ct == kCmdGetObject)
                get.pszRemoteBucket = value;
            else
                up.pszRemoteBucket = value;
        } else if (strcmp(arg, "--remote-path") == 0) {
            if (cmd.ct == kCmdPresign)
                presign.pszRemotePath = value;
            else
                (cmd.ct == kCmdGetObject ? get.pszRemotePath : up.pszRemotePath) = value;
        } else if (strcmp(arg, "--expires") == 0) {
            presign.pszExpires = value;
        } else if (strcmp(arg, "--prefix") == 0) {
            list.pszPrefix = value;
        } else if (strcmp(arg, "--delimiter") == 0) {
            list.pszDelimiter = value;
        } else if (strcmp(arg, "--remote-access-control") == 0) {
            if (strcmp(value, "public") == 0) {
                up.a3ac = kAccessPublic;
            } else if (strcmp(value, "private") == 0) {
                up.a3ac = kAccessPrivate;
            } else {
                fprintf(stderr, "%s is not an Amazon S3 access control: 'public' or 'private'\n", value);
                return false;
            }
        } else if (strcmp(arg, "--delete-after-upload") == 0) {
            up.bDeleteAfter = true;
        } else if (strcmp(arg, "--no-replace") == 0) {
            up.bNoReplace = true;
        } else if (strcmp(arg, "--progress") == 0) {
            up.bProgress = true;
        } else if (strcmp(arg, "--keys-from-stdin") == 0) {
            get.bKeysFromStdin = true;
        } else if (strcmp(arg, "--human-readable") == 0) {
            cmd.bHumanReadable = true;
        } else if (strcmp(arg, "--help") == 0) {
            cmd.ct = kCmdHelp;
        } else {
            fprintf(stderr, "Unrecognized command line argument %s \n", arg);
            return false;
        }
    }
    return true;
}

} // namespace

const char* GetCommandName(std::int32_t ct) {
    switch (ct) {
    case kCmdNone:
        return "No Command";
    case kCmdUploadFile:
        return "Upload File";
    case kCmdHelp:
        return "Help";
    case kCmdListObjects:
        return "List Objects";
    case kCmdGetObject:
        return "Get Object";
    case kCmdPresign:
        return "Presign";
    }
    FatalInternalError("unknown command type");
}

void FatalInternalError(const char* what) {
    fprintf(stderr, "bucket_courier: internal error: %s\n", what);
    abort();
}

void WriteErrParamaterRequiresCommand(const char* param, std::int32_t command) {
    fprintf(stderr, "Paramater \"%s\" requires command \"%s\" \n", param, GetCommandName(command));
}

void OutputUsage() {
    fputs(kUsageText, stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

namespace {

// The two keys, which every command that reaches the bucket needs, in their fixed order.
bool ValidateKeys(const _Command& cmd) {
    if (!cmd.pszSharedKey) {
        fputs("Required paramater --shared-key missing. \n", stderr);
        return false;
    }
    if (!zembrak::IsValidAmazonS3Key(cmd.pszSharedKey)) {
        fprintf(stderr, "%s is not a valid Amazon S3 key\n", cmd.pszSharedKey);
        return false;
    }
    if (!cmd.pszSecretKey) {
        fputs("Required paramater --secret-key missing. \n", stderr);
        return false;
    }
    if (!zembrak::IsValidAmazonS3Key(cmd.pszSecretKey)) {
        // The secret itself is never echoed.
        fprintf(stderr, "%s is not a valid Amazon S3 key\n", "--secret-key");
        return false;
    }
    return true;
}

bool ValidateBucket(const char* bucket) {
    if (!bucket) {
        fprintf(stderr, "Missing required paramater %s\n", "--remote-bucket-name");
        return false;
    }
    if (!zembrak::IsValidAmazonS3BucketName(bucket)) {
        fprintf(stderr, "%s is not a valid Amazon S3 bucket name \n", bucket);
        return false;
    }
    return true;
}

bool ValidateRemotePath(const char* path) {
    if (!path) {
        fprintf(stderr, "Missing required paramater %s\n", "--remote-path");
        return false;
    }
    if (!zembrak::IsValidAmazonS3Key(path)) {
        fprintf(stderr, "%s is not a valid Amazon S3 key\n", path);
        return false;
    }
    return true;
}

bool ValidateGet(const _Command& cmd) {
    const _GetObjectCommand& get = cmd.u.getObjectCmd;
    if (!ValidateKeys(cmd))
        return false;
    if (!get.pszLocalPath) {
        fprintf(stderr, "Missing required paramater %s\n", "--local-path");
        return false;
    }
    if (get.bKeysFromStdin) {
        // The keys come later, each checked as it is read; the files go into a folder that is there already.
        struct stat folder {};
        if (get.pszRemotePath) {
            fputs("--remote-path cannot go with --keys-from-stdin\n", stderr);
            return false;
        }
        if (!ValidateBucket(get.pszRemoteBucket))
            return false;
        if (stat(get.pszLocalPath, &folder) != 0 || !S_ISDIR(folder.st_mode)) {
            fprintf(stderr, "Local folder %s does not exist\n", get.pszLocalPath);
            return false;
        }
        return true;
    }
    if (!ValidateRemotePath(get.pszRemotePath) || !ValidateBucket(get.pszRemoteBucket))
        return false;
    // A download never replaces a file: the name must be free now, and still be free when the file is complete.
    struct stat st {};
    if (strcmp(get.pszLocalPath, "-") != 0 && lstat(get.pszLocalPath, &st) == 0) {
        fprintf(stderr, "Local file %s already exists\n", get.pszLocalPath);
        return false;
    }
    return true;
}

bool ValidatePresign(const _Command& cmd) {
    const _PresignCommand& presign = cmd.u.presignCmd;
    if (!ValidateKeys(cmd) || !ValidateRemotePath(presign.pszRemotePath) || !ValidateBucket(presign.pszRemoteBucket))
        return false;
    if (!presign.pszExpires) {
        fprintf(stderr, "Missing required paramater %s\n", "--expires");
        return false;
    }
    if (!ParsePresignSeconds(presign.pszExpires)) {
        fprintf(stderr, "--expires takes 1 to %lld seconds, not %s\n", static_cast<long long>(kMaxPresignSeconds),
                presign.pszExpires);
        return false;
    }
    return true;
}

} // namespace

std::optional<std::int64_t> ParsePresignSeconds(const char* text) {
    std::int64_t seconds = 0;
    if (!*text)
        return std::nullopt;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9' || seconds > kMaxPresignSeconds)
            return std::nullopt;
        seconds = seconds * 10 + (*c - '0');
    }
    if (seconds < 1 || seconds > kMaxPresignSeconds)
        return std::nullopt;
    return seconds;
}

bool ValidateCommandLine(const _Command& cmd) {
    switch (cmd.ct) {
    case kCmdNone:
        fputs("No command \n", stderr);
        return false;
    case kCmdHelp:
        return true;
    case kCmdUploadFile:
        break;
    case kCmdListObjects:
        return ValidateKeys(cmd) && ValidateBucket(cmd.u.listObjectsCmd.pszRemoteBucket);
    case kCmdGetObject:
        return ValidateGet(cmd);
    case kCmdPresign:
        return ValidatePresign(cmd);
    default:
        FatalInternalError("unknown command type");
    }

    const _UploadFileCommand& up = cmd.u.uploadFileCmd;
    if (!ValidateKeys(cmd))
        return false;
    if (!up.pszLocalPath) {
        fprintf(stderr, "Missing required paramater %s\n", "--local-path");
        return false;
    }
    if (!ValidateRemotePath(up.pszRemotePath) || !ValidateBucket(up.pszRemoteBucket))
        return false;

    const char* path = up.pszLocalPath;
    zembrak::FSRef ref;
    if (!zembrak::MakeFSRefFromNSString(ref, path)) {
        fprintf(stderr, "Local file %s not found.\n", path);
        return false;
    }
    if (access(path, R_OK) != 0) {
        fprintf(stderr, "Local file %s is not a readable file\n", path);
        return false;
    }
    bool isDir = false;
    if (!zembrak::IsDirectory(path, isDir)) {
        fprintf(stderr, "Local file %s does not exist\n", path);
        return false;
    }
    if (isDir) {
        fprintf(stderr, "Local file %s is a directory\n", path);
        return false;
    }
    if (up.bDeleteAfter && access(path, W_OK) != 0) {
        fprintf(stderr, "You do not have permission to delete local file %s \n", path);
        return false;
    }
    return true;
}

bool ParseCommandLine(_Command& cmd, int argc, const char* const* argv) {
    if (!ScanArguments(cmd, argc, argv))
        return false;
    if (!cmd.pszSecretKey) {
        // An empty variable counts as no key at all.
        const char* fromEnv = getenv(kSecretKeyEnvVar);
        if (fromEnv && *fromEnv)
            cmd.pszSecretKey = fromEnv;
    }
    return ValidateCommandLine(cmd);
}

} // namespace bucket_courier
