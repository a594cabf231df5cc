#pragma once
// What the two tool clients share: finding a tool among the app's own resources, decoding a tool's output, the
// per-request record and the running of the tool through the client's own runner.

#include "tools/CommandLineController.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>

namespace zembrak {

// The absolute path of the tool `name` ("shutter_agent", "bucket_courier"): `<prefix>/libexec/zembrak/<name>` when
// the app is installed in `<prefix>/bin`, else `<name>` beside the app's own executable (the build tree). A null
// text when neither names an executable file.
QString FindToolPath(const QString& name);
// The same for an app whose executable stands in `exeDir`.
QString FindToolPathIn(const QString& exeDir, const QString& name);

// A tool's standard output as JSON: the array or object it holds, or null for an empty, malformed or non-UTF-8
// text and for any other top-level value.
nlohmann::ordered_json DecodeToolJSon(const QByteArray& stdOut);

// A tool's standard error as text: null when the bytes are not valid UTF-8, an empty (non-null) text when there
// are none.
QString DecodeToolText(const QByteArray& stdErr);

// A tool client's per-request record, the runner's user data: the requester's delegate (kept alive until the
// result has been delivered) and the requester's data (handed back unchanged, never looked at).
template <class Delegate> class ToolRequestInfo {
public:
    std::shared_ptr<Delegate> delegate() const { return mDelegate; }
    void setDelegate(std::shared_ptr<Delegate> value) { mDelegate = std::move(value); }
    void* user() const { return mUser; }
    void setUser(void* value) { mUser = value; }

private:
    std::shared_ptr<Delegate> mDelegate;
    void* mUser = nullptr;
};

// The part both tool clients are made of: the tool's path, the client's own runner, and the way from a request to
// its one result call. `Deliver` is the requester's result operation. A client must be owned by std::shared_ptr
// (its runs hold a share of it), and so must the delegates (each request holds a share of its own).
template <class Delegate,
          void (Delegate::*Deliver)(const nlohmann::ordered_json&, const QString&, int32_t, bool, void*)>
class ToolClient : public CommandLineControllerDelegate,
                   public std::enable_shared_from_this<ToolClient<Delegate, Deliver>> {
public:
    using RequestInfo = ToolRequestInfo<Delegate>;

    // Runs the tool with a ready argument list; `withExtraEnv` goes into that child's environment only, and
    // `withStdOutLines` gets the lines of its standard output as they come. True when the tool was started
    // (exactly one result call follows), false when the start failed (no result call comes).
    bool doCommandLineWithArgs(const QStringList& args, double withTimeOut, std::shared_ptr<Delegate> withDelegate,
                               void* userData, const EnvironmentAdditions& withExtraEnv = {},
                               OutputLineHandler withStdOutLines = {}) {
        auto record = std::make_unique<RequestInfo>();
        record->setDelegate(std::move(withDelegate));
        record->setUser(userData);
        if (!mCmdController->doCommandLine(mStrCmdLineAppPath, args, withTimeOut, this->shared_from_this(),
                                           record.get(), withExtraEnv, std::move(withStdOutLines)))
            return false;
        record.release(); // now the pending completion's; reclaimed in onCommandCompleteWithStdOut
        return true;
    }

    // True while any run of this client's tool has not ended.
    bool isCommandInProgress() const { return mCmdController->isCommandInProgress(); }
    const QString& toolPath() const { return mStrCmdLineAppPath; }

    // The runner's completion; `userData` is the request's RequestInfo. Standard output is decoded only after exit
    // 0 without time-out; standard error always, as text.
    void onCommandCompleteWithStdOut(const QByteArray& stdOut, const QByteArray& stdErr, int32_t retCode, bool timedOut,
                                     void* userData) override {
        std::unique_ptr<RequestInfo> record(static_cast<RequestInfo*>(userData));
        const std::shared_ptr<Delegate> delegate = record->delegate();
        const nlohmann::ordered_json jsonObj = (retCode == 0 && !timedOut) ? DecodeToolJSon(stdOut) : nullptr;
        const QString text = DecodeToolText(stdErr);
        if (delegate)
            ((*delegate).*Deliver)(jsonObj, text, retCode, timedOut, record->user());
    }

protected:
    // `toolPath` null: no tool, every request fails to start.
    ToolClient(QString toolPath, std::shared_ptr<CommandLineController> runner)
        : mStrCmdLineAppPath(std::move(toolPath)), mCmdController(std::move(runner)) {}

    QString mStrCmdLineAppPath;
    std::shared_ptr<CommandLineController> mCmdController;
};

} // namespace zembrak
