#pragma once
// Stand-in tools for the app's tests, written as small shell scripts that record every call.
//
// ScriptTool, for either tool, does what files beside it say:
//   early_stdout written to standard output before the hold (a tool's progress while the run is in flight)
//   hold         while it exists, the tool waits (so a test can keep a run in flight)
//   exit_code    the exit status (default 0)
//   stderr       written to standard error
//   stdout       written to standard output
// The upload stand-in (UploadToolBody) also deletes its local file after a successful run when asked to with
// --delete-after-upload, as the real tool does. Each call is one line of the file "calls", its arguments
// separated by the unit separator 0x1F.
//
// FakeCameraTool answers each kind of camera request (take, download, camera list) from files of its own, and the
// camera settings through the fake tool's table of cameras.

#include "TestSupport.h"
#include "tools/AmazonS3UploadCommandLineController.h"
#include "tools/CommandLineController.h"
#include "tools/DSLRCommandLineController.h"

#include <QString>
#include <QStringList>
#include <QTest>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace apptest {

// A stand-in tool in its own folder.
class ScriptTool {
public:
    ScriptTool(const std::string& folder, const std::string& name, const std::string& body) : mFolder(folder) {
        mkdir(folder.c_str(), 0700);
        mPath = folder + "/" + name;
        testsupport::WriteFile(mPath, "#!/bin/sh\n"
                                      "here=$(dirname \"$0\")\n"
                                      "for a in \"$@\"; do printf '%s\\037' \"$a\"; done >> \"$here/calls\"\n"
                                      "echo >> \"$here/calls\"\n"
                                      "[ -e \"$here/early_stdout\" ] && cat \"$here/early_stdout\"\n"
                                      "while [ -e \"$here/hold\" ]; do sleep 0.01; done\n"
                                      "[ -e \"$here/stdout\" ] && cat \"$here/stdout\"\n"
                                      "[ -e \"$here/stderr\" ] && cat \"$here/stderr\" >&2\n"
                                      "code=0\n"
                                      "[ -e \"$here/exit_code\" ] && code=$(cat \"$here/exit_code\")\n" +
                                          body + "exit $code\n");
        chmod(mPath.c_str(), 0755);
    }

    QString path() const { return QString::fromStdString(mPath); }
    std::string file(const std::string& name) const { return mFolder + "/" + name; }
    void set(const std::string& name, const std::string& content) const { testsupport::WriteFile(file(name), content); }
    void clear(const std::string& name) const { ::unlink(file(name).c_str()); }

    // Every call so far, each as its argument list.
    std::vector<QStringList> calls() const {
        std::vector<QStringList> out;
        if (!testsupport::FileExists(file("calls")))
            return out;
        for (const QString& line : QString::fromStdString(testsupport::ReadFile(file("calls"))).split('\n')) {
            if (line.isEmpty())
                continue;
            QStringList args = line.split(QChar(0x1F));
            args.removeLast(); // after the last separator
            out.push_back(args);
        }
        return out;
    }
    // The value after `option` in call `index`.
    QString argAfter(size_t index, const QString& option) const {
        const std::vector<QStringList> all = calls();
        if (index >= all.size())
            return {};
        const int at = all[index].indexOf(option);
        return at >= 0 && at + 1 < all[index].size() ? all[index][at + 1] : QString();
    }

private:
    std::string mFolder;
    std::string mPath;
};

// The upload tool's stand-in: deletes the local file after a successful run with --delete-after-upload. The file
// "bucket" beside it, where it exists, stands for the bucket's keys, one a line: a successful run adds its key,
// and with --no-replace a key already there ends the run as the real tool does, exit status 2 and its line, unless
// the file "same" lists the key too: its object is the very file uploaded, which counts as stored.
inline std::string UploadToolBody() {
    return "noreplace=; prev=; key=\n"
           "for a in \"$@\"; do\n"
           "  [ \"$a\" = --no-replace ] && noreplace=1\n"
           "  [ \"$prev\" = --remote-path ] && key=$a\n"
           "  prev=$a\n"
           "done\n"
           "if [ -e \"$here/bucket\" ] && [ \"$code\" = 0 ]; then\n"
           "  if [ -e \"$here/same\" ] && grep -qxF -- \"$key\" \"$here/same\"; then\n"
           "    :\n"
           "  elif [ -n \"$noreplace\" ] && grep -qxF -- \"$key\" \"$here/bucket\"; then\n"
           "    echo \"The object $key in bucket b holds a different file: it was not replaced\" >&2; exit 2\n"
           "  else\n"
           "    echo \"$key\" >> \"$here/bucket\"\n"
           "  fi\n"
           "fi\n"
           "if [ \"$code\" = 0 ]; then\n"
           "  del=; prev=; file=\n"
           "  for a in \"$@\"; do\n"
           "    [ \"$a\" = --delete-after-upload ] && del=1\n"
           "    [ \"$prev\" = --local-path ] && file=$a\n"
           "    prev=$a\n"
           "  done\n"
           "  [ -n \"$del\" ] && rm -f \"$file\"\n"
           "fi\n";
}

// Processes events until `done` holds, up to `seconds`.
inline bool WaitFor(const std::function<bool()>& done, double seconds = 30) {
    return QTest::qWaitFor(done, int(seconds * 1000));
}

inline std::shared_ptr<zembrak::AmazonS3UploadCommandLineController> UploadClientFor(const QString& toolPath) {
    return std::make_shared<zembrak::AmazonS3UploadCommandLineController>(
        toolPath, std::make_shared<zembrak::CommandLineController>());
}

inline std::shared_ptr<zembrak::DSLRCommandLineController> CameraClientFor(const QString& toolPath) {
    return std::make_shared<zembrak::DSLRCommandLineController>(toolPath,
                                                                std::make_shared<zembrak::CommandLineController>());
}

// A stand-in for shutter_agent of a simpler kind: records each argument list as one line of calls.log, prints
// <kind>.out to standard output and <kind>.err to standard error, and exits with <kind>.rc (0 when absent). A
// download copies picture.jpg (setPicture) to both destination paths.
class FakeCameraTool {
public:
    explicit FakeCameraTool(const std::string& folder) : mFolder(folder) {
        mkdir(mFolder.c_str(), 0700);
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
                                          "  --get-settings|--set-settings)\n"
                                          "     [ -x \"$d/settings_tool\" ] && exec \"$d/settings_tool\" \"$@\"\n"
                                          "     k=settings ;;\n"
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
    // --get-settings and --set-settings answered by the fake tool at `fakeTool` as its camera `camera`
    // (support/fake_tools/FakeTool.h), its values kept beside this tool.
    void answerSettingsAs(const std::string& fakeTool, const std::string& camera) {
        const std::string path = mFolder + "/settings_tool";
        testsupport::WriteFile(path, "#!/bin/sh\nexec '" + fakeTool + "' --camera-settings '" + camera + "' '" +
                                         mFolder + "/settings-state.json' -- \"$@\"\n");
        chmod(path.c_str(), 0755);
    }
    // A file of the stand-in's gone (an answer, or the settings tool).
    void clear(const std::string& name) { ::unlink((mFolder + "/" + name).c_str()); }
    // The bytes a download writes as the picture and as its thumbnail.
    void setPicture(const std::string& bytes) { testsupport::WriteFile(mFolder + "/picture.jpg", bytes); }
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

// What the camera tool prints for a take: picture 7001, IMG_0001.JPG of 6000 x 4000, taken 2010-01-22 09:12:23.
inline const char* const kTakeJSon = R"({"icao":7001,"ifil":"IMG_0001.JPG","0100":6000,"0101":4000,)"
                                     R"("9003":"2010:01:22 09:12:23","isiz":8300000})";

// The same take with another date, given as JSON.
inline std::string TakeJSonWithDate(const std::string& dateJSon) {
    return R"({"icao":7001,"ifil":"IMG_0001.JPG","0100":6000,"0101":4000,"9003":)" + dateJSon + R"(,"isiz":8300000})";
}

} // namespace apptest
