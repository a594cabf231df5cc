#pragma once
// The command driver of bucket_courier: one per run. It parses the command line when made, runs the command
// on the run loop's first pass, stops the loop, and leaves the exit value in retCode(): 0 only after a
// successful upload (and the deletion, when asked for), kExitObjectTaken when "--no-replace" found another object
// under the key, -1 on every other failure. A listing (--list) and a download (--get) exit 0 when complete and
// checked, -1 otherwise; so does a signed address (--presign) once written.

#include "HttpClient.h"
#include "ParseCommandLine.h"

#include <memory>

namespace zembrak {
class RunLoop;
}

namespace bucket_courier {

class MyController {
public:
    // Null when the command line is refused; its one message has then been written to standard error.
    // `argv` must outlive the driver: the command record points into it.
    static std::shared_ptr<MyController> initWithArgc(int argc, const char* const* argv, HttpClient& httpClient,
                                                      zembrak::RunLoop& runLoop);

    // Runs the parsed command, sets retCode and stops the run loop. Called once, from the loop.
    void doCommandLine();

    int retCode() const { return mRetCode; }

    MyController(HttpClient& httpClient, zembrak::RunLoop& runLoop);

private:
    void uploadFile();
    void listObjects();
    void getObject();
    void getEachKey();
    void presign();
    void deleteAfterUpload();

    HttpClient& mHttpClient;
    zembrak::RunLoop& mRunLoop;
    int mRetCode = -1;
    _Command mCmd{};
};

} // namespace bucket_courier
