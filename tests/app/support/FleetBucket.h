#pragma once
// A fleet's objects put into the local S3 gateway's bucket for the app by the built upload tool, under a folder of
// the test's own, as rigs write them: for the tests of the fleet's page and window.

#include "PlainSupport.h"
#include "TestSupport.h"

#include "fleet/FleetScan.h"

#include <map>
#include <random>
#include <string>

namespace apptest {

struct FleetBucket {
    explicit FleetBucket(const std::string& what)
        : gateway(testsupport::ReadEnvFile(S3GW_ENV_FILE)), fleet(what + "-" + std::to_string(std::random_device{}())) {
    }

    bool ready() const { return !gateway.at("S3GW_PORT").empty(); }
    std::string get(const char* name) const { return gateway.at(name); }
    // BUCKET/FOLDER, as `zembrak fleet` and the Fleet window take it.
    std::string where() const { return get("S3GW_BUCKET_APP") + "/" + fleet; }

    // The keys and the service of the gateway, read with the upload tool at `tool`.
    zembrak::FleetAccess access(const QString& tool) const {
        zembrak::FleetAccess access;
        access.toolPath = tool;
        access.sharedKey = QString::fromStdString(get("S3GW_ACCESS_KEY"));
        access.secretKey = QString::fromStdString(get("S3GW_SECRET_KEY"));
        access.service.endpoint = QString::fromStdString(get("S3GW_ENDPOINT"));
        return access;
    }

    // The exit status of the upload of `local` to "/<fleet>/<remote>", private.
    int put(const std::string& local, const std::string& remote) const {
        testsupport::RunOptions tool;
        tool.env = {{"BUCKET_COURIER_ENDPOINT", get("S3GW_ENDPOINT")},
                    {"BUCKET_COURIER_SECRET_KEY", get("S3GW_SECRET_KEY")}};
        return testsupport::RunProgram(BUCKET_COURIER_PATH,
                                       {"--shared-key", get("S3GW_ACCESS_KEY"), "--upload-file", "--local-path", local,
                                        "--remote-bucket-name", get("S3GW_BUCKET_APP"), "--remote-path",
                                        "/" + fleet + "/" + remote},
                                       tool)
            .exitCode;
    }

    std::map<std::string, std::string> gateway;
    std::string fleet;
};

} // namespace apptest
