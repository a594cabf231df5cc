#pragma once
// Shared by the capture cycle's tests with and without the main window: a runner delivery queue the test
// releases, an in-memory credential store, and a stand-in camera tool.

#include "TestSupport.h"
#include "settings/CredentialStore.h"
#include "tools/CommandLineController.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace cycletest {

using namespace zembrak;

// The runner's way back to the main thread, held until the test releases it.
class HeldPoster final : public MainThreadPoster {
public:
    void post(std::function<void()> call) override {
        std::lock_guard<std::mutex> lock(mMutex);
        mCalls.push_back(std::move(call));
        mCond.notify_all();
    }
    // Waits until at least `n` deliveries are held.
    bool waitFor(size_t n, int ms = 10000) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mCond.wait_for(lock, std::chrono::milliseconds(ms), [&] { return mCalls.size() >= n; });
    }
    size_t held() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mCalls.size();
    }
    // Delivers the oldest held result, waiting for it first.
    bool deliverNext() {
        if (!waitFor(1))
            return false;
        std::function<void()> call;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            call = std::move(mCalls.front());
            mCalls.pop_front();
        }
        call();
        return true;
    }

private:
    std::mutex mMutex;
    std::condition_variable mCond;
    std::deque<std::function<void()>> mCalls;
};

class MemoryCredentials final : public CredentialStore {
public:
    CredentialStatus lookup(QString& outSecret, QString&) override {
        if (!mSecret)
            return CredentialStatus::NotFound;
        outSecret = *mSecret;
        return CredentialStatus::Ok;
    }
    CredentialStatus store(const QString& secret, QString&) override {
        mSecret = secret;
        return CredentialStatus::Ok;
    }
    CredentialStatus remove(QString&) override {
        mSecret.reset();
        return CredentialStatus::Ok;
    }

private:
    std::optional<QString> mSecret;
};

// A stand-in for shutter_agent: records each argument list as one line of calls.log, prints <kind>.out to
// standard output and <kind>.err to standard error, and exits with <kind>.rc (0 when absent). A download copies
// picture.jpg to both destination paths.
class FakeCameraTool {
public:
    explicit FakeCameraTool(const std::string& folder) : mFolder(folder) {
        mPath = mFolder + "/shutter_agent";
        testsupport::WriteFile(mPath, "#!/bin/sh\n"
                                      "d='" +
                                          mFolder +
                                          "'\n"
                                          "echo \"$*\" >> \"$d/calls.log\"\n"
                                          "case \"$1\" in\n"
                                          "  --take-picture) k=take ;;\n"
                                          "  --download-image) k=download\n"
                                          "     if [ -f \"$d/picture.jpg\" ]; then cp \"$d/picture.jpg\" \"$4\"; cp "
                                          "\"$d/picture.jpg\" \"$6\"; fi ;;\n"
                                          "  --camera-list) k=list ;;\n"
                                          "  *) k=other ;;\n"
                                          "esac\n"
                                          "[ -f \"$d/$k.out\" ] && cat \"$d/$k.out\"\n"
                                          "[ -f \"$d/$k.err\" ] && cat \"$d/$k.err\" >&2\n"
                                          "if [ -f \"$d/$k.rc\" ]; then exit \"$(cat \"$d/$k.rc\")\"; fi\n"
                                          "exit 0\n");
        chmod(mPath.c_str(), 0755);
    }
    QString path() const { return QString::fromStdString(mPath); }
    void answer(const std::string& kind, const std::string& out, const std::string& err = "", int rc = 0) {
        testsupport::WriteFile(mFolder + "/" + kind + ".out", out);
        testsupport::WriteFile(mFolder + "/" + kind + ".err", err);
        testsupport::WriteFile(mFolder + "/" + kind + ".rc", std::to_string(rc));
    }
    QStringList calls() const {
        const std::string log = mFolder + "/calls.log";
        if (!testsupport::FileExists(log))
            return {};
        return QString::fromStdString(testsupport::ReadFile(log)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    QStringList callsOf(const QString& command) const {
        QStringList out;
        for (const QString& call : calls())
            if (call.startsWith(command))
                out << call;
        return out;
    }
    // The tool disappears: every later start fails.
    void remove() { ::rename(mPath.c_str(), (mPath + ".gone").c_str()); }
    void restore() { ::rename((mPath + ".gone").c_str(), mPath.c_str()); }

private:
    std::string mFolder;
    std::string mPath;
};

const char* const kTakeJSon = R"({"icao":7001,"ifil":"IMG_0001.JPG","0100":6000,"0101":4000,)"
                              R"("9003":"2010:01:22 09:12:23","isiz":8300000})";

std::string TakeJSonWithDate(const std::string& dateJSon) {
    return R"({"icao":7001,"ifil":"IMG_0001.JPG","0100":6000,"0101":4000,"9003":)" + dateJSon + R"(,"isiz":8300000})";
}

} // namespace cycletest
