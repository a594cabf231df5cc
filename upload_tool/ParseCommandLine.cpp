#include "ParseCommandLine.h"

#include "common/MyAmazonS3Utils.h"
#include "common/MyUtils.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    "                                       DEFAULT VALUE IS 'virtual', OR 'path' FOR AN ENDPOINT GIVEN BY IP ADDRESS";

bool IsUploadOption(const char* arg) {
    return strcmp(arg, "--local-path") == 0 || strcmp(arg, "--remote-bucket-name") == 0 ||
           strcmp(arg, "--remote-path") == 0 || strcmp(arg, "--remote-access-control") == 0 ||
           strcmp(arg, "--delete-after-upload") == 0 || strcmp(arg, "--no-replace") == 0 ||
           strcmp(arg, "--progress") == 0;
}

bool TakesValue(const char* arg) {
    return strcmp(arg, "--shared-key") == 0 || strcmp(arg, "--secret-key") == 0 || strcmp(arg, "--local-path") == 0 ||
           strcmp(arg, "--remote-bucket-name") == 0 || strcmp(arg, "--remote-path") == 0 ||
           strcmp(arg, "--remote-access-control") == 0;
}

bool ScanArguments(_Command& cmd, int argc, const char* const* argv) {
    _UploadFileCommand& up = cmd.u.uploadFileCmd;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];

        if (IsUploadOption(arg) && cmd.ct != kCmdUploadFile) {
            WriteErrParamaterRequiresCommand(arg, kCmdUploadFile);
            return false;
        }
        const char* value = nullptr;
        if (TakesValue(arg)) {
            if (i + 1 >= argc || argv[i + 1][0] == '-') {
                fprintf(stderr, "Required argument missing after \"%s\"  \n", arg);
                return false;
            }
            value = argv[++i];
        }

        if (strcmp(arg, "--shared-key") == 0) {
            cmd.pszSharedKey = value;
        } else if (strcmp(arg, "--secret-key") == 0) {
            cmd.pszSecretKey = value;
        } else if (strcmp(arg, "--upload-file") == 0) {
            if (cmd.ct != kCmdNone) {
                fprintf(stderr, "Error: command \"%s\" cannot come after command \"%s\" \n",
                        GetCommandName(kCmdUploadFile), GetCommandName(cmd.ct));
                return false;
            }
            cmd.ct = kCmdUploadFile;
            up.a3ac = kAccessPrivate;
        } else if (strcmp(arg, "--local-path") == 0) {
            up.pszLocalPath = value;
        } else if (strcmp(arg, "--remote-bucket-name") == 0) {
            up.pszRemoteBucket = value;
        } else if (strcmp(arg, "--remote-path") == 0) {
            up.pszRemotePath = value;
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

bool ValidateCommandLine(const _Command& cmd) {
    switch (cmd.ct) {
    case kCmdNone:
        fputs("No command \n", stderr);
        return false;
    case kCmdHelp:
        return true;
    case kCmdUploadFile:
        break;
    default:
        FatalInternalError("unknown command type");
    }

    const _UploadFileCommand& up = cmd.u.uploadFileCmd;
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
    if (!up.pszLocalPath) {
        fprintf(stderr, "Missing required paramater %s\n", "--local-path");
        return false;
    }
    if (!up.pszRemotePath) {
        fprintf(stderr, "Missing required paramater %s\n", "--remote-path");
        return false;
    }
    if (!zembrak::IsValidAmazonS3Key(up.pszRemotePath)) {
        fprintf(stderr, "%s is not a valid Amazon S3 key\n", up.pszRemotePath);
        return false;
    }
    if (!up.pszRemoteBucket) {
        fprintf(stderr, "Missing required paramater %s\n", "--remote-bucket-name");
        return false;
    }
    if (!zembrak::IsValidAmazonS3BucketName(up.pszRemoteBucket)) {
        fprintf(stderr, "%s is not a valid Amazon S3 bucket name \n", up.pszRemoteBucket);
        return false;
    }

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
