#pragma once
// Helpers shared by the test executables: RAII temporary folders and black-box runs of a built program.

#include <map>
#include <set>
#include <string>
#include <vector>

namespace testsupport {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it when the object goes.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "zembrak-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return mPath; }
    std::string operator/(const std::string& name) const { return mPath + "/" + name; }

private:
    std::string mPath;
};

struct RunResult {
    int exitCode = -1;  // exit status, or -1 when the program did not exit normally
    int termSignal = 0; // the signal that ended it, else 0
    bool timedOut = false;
    std::string out;
    std::string err;
};

struct RunOptions {
    // Variables set (or, with an empty optional-like marker "\x01unset", removed) in the child's environment.
    std::map<std::string, std::string> env;
    std::string workingDirectory;
    std::string input;           // written to the child's standard input, which is then closed
    double timeoutSeconds = 120; // the child is killed with SIGKILL after this
};

inline const char* const kUnset = "\x01unset";

// Runs `program` with `args` (argv[1..]) and gathers both output streams whole.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args, const RunOptions& options = {});

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);
bool FileExists(const std::string& path);
// The names in `folder` other than "." and "..", sorted; none when it cannot be read.
std::set<std::string> FolderEntries(const std::string& folder);
// Pointers to the strings' characters, then a null pointer: an argv or envp for exec. Valid while `strings` is.
std::vector<char*> NullTerminated(std::vector<std::string>& strings);

} // namespace testsupport
