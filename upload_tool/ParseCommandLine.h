#pragma once
// The command line of bucket_courier: one command per process, parsed into a `_Command` record.
//
// Every refusal writes exactly one message to standard error before the function returns false; nothing here
// touches the network or changes a file. The text fields point into argv (or, for the secret key, into the
// process environment) and stay valid for the life of the process; absent values are null.

#include <cstdint>
#include <optional>

namespace bucket_courier {

// Command types, with the numbers the messages and the driver use.
enum : std::int32_t {
    kCmdNone = 0,
    kCmdUploadFile = 1,
    kCmdHelp = 2,
    kCmdListObjects = 3,
    kCmdGetObject = 4,
    kCmdPresign = 5,
};

// Access control of the stored object.
enum : std::int32_t {
    kAccessPublic = 0,
    kAccessPrivate = 1,
};

// The secret key is taken from this variable when "--secret-key" is absent: unlike an argument list, a
// process's environment is readable by its owner only.
inline constexpr const char* kSecretKeyEnvVar = "BUCKET_COURIER_SECRET_KEY";

// The exit status of an upload with "--no-replace" that found another object under the key: nothing was sent,
// and the local file stays (also with "--delete-after-upload").
inline constexpr int kExitObjectTaken = 2;

struct _UploadFileCommand {
    const char* pszLocalPath;
    const char* pszRemotePath;
    const char* pszRemoteBucket;
    std::int32_t a3ac; // kAccessPublic or kAccessPrivate
    bool bDeleteAfter;
    bool bNoReplace; // never replace an object already under the key
    bool bProgress;  // --progress: progress lines on standard output while the file is sent
};

// --list: the keys under a prefix, one JSON line each on standard output.
struct _ListObjectsCommand {
    const char* pszRemoteBucket;
    const char* pszPrefix;    // as a --remote-path begins, a leading "/" is not part of the key; null for all
    const char* pszDelimiter; // null for none
};

// --get: one object into a new local file, or to standard output for "-".
struct _GetObjectCommand {
    const char* pszLocalPath;
    const char* pszRemotePath;
    const char* pszRemoteBucket;
    // --keys-from-stdin: every key read from standard input, one a line, into the folder pszLocalPath.
    bool bKeysFromStdin;
};

// --presign: the signed address of one object's GET, good for a number of seconds, on standard output. Nothing is
// sent: the address is made from the keys and the clock alone.
struct _PresignCommand {
    const char* pszRemotePath;
    const char* pszRemoteBucket;
    const char* pszExpires; // seconds, 1 to kMaxPresignSeconds (S3Request.h)
};

struct _HelpCommand {};

struct _Command {
    const char* pszSharedKey;
    const char* pszSecretKey;
    std::int32_t ct;
    bool bHumanReadable;   // accepted; the tool writes no JSON
    double timeIntTimeOut; // always 0: the caller bounds the run
    union {
        _UploadFileCommand uploadFileCmd;
        _ListObjectsCommand listObjectsCmd;
        _GetObjectCommand getObjectCmd;
        _PresignCommand presignCmd;
        _HelpCommand helpCmd;
    } u;
};

// "No Command", "Upload File", "Help", "List Objects", "Get Object" or "Presign". Any other type is an internal error
// that stops the program.
const char* GetCommandName(std::int32_t ct);

// Fills `cmd` (which the caller has zeroed) from argv[1..argc-1], then takes the secret key from the
// environment when the command line gave none, then validates. True when the command line is accepted.
bool ParseCommandLine(_Command& cmd, int argc, const char* const* argv);

// The checks made once every argument has been taken, in their fixed order; the first failure writes its message.
bool ValidateCommandLine(const _Command& cmd);

// The seconds of --expires: digits only, 1 to kMaxPresignSeconds; nothing for any other text.
std::optional<std::int64_t> ParsePresignSeconds(const char* text);

// The usage text on standard output, followed by one line end.
void OutputUsage();

void WriteErrParamaterRequiresCommand(const char* param, std::int32_t command);

// Stops the program on a state that no input can reach.
[[noreturn]] void FatalInternalError(const char* what);

} // namespace bucket_courier
