#pragma once
// Which S3 service the uploads go to and how they are signed: the service's address, the region (Signature
// Version 4 for that region; empty: the older "AWS" signature) and path-style addressing. The app hands these to
// the upload tool in its environment, next to the secret key, and only where they differ from the tool's own
// defaults, so with the default values the tool's environment is the app's own and every request is what it
// always was.
//
// BUCKET_COURIER_ENDPOINT set in the app's environment (when it was started) wins over the stored address: the
// tool inherits it and the stored address is not passed.

#include "tools/CommandLineController.h"

#include <QString>

namespace zembrak {

struct S3Service {
    static constexpr const char* kDefaultEndpoint = "https://s3.amazonaws.com";
    static constexpr const char* kEndpointVariable = "BUCKET_COURIER_ENDPOINT";
    static constexpr const char* kRegionVariable = "BUCKET_COURIER_REGION";
    static constexpr const char* kAddressingVariable = "BUCKET_COURIER_ADDRESSING";

    QString endpoint = QString::fromLatin1(kDefaultEndpoint); // http(s)://host[:port]
    QString region;                                           // empty: signature version 2
    bool pathStyle = false; // <host>/<bucket>/<key>; off: the tool's default (virtual, path for an IP address)

    bool operator==(const S3Service&) const = default;
};

// `http://host[:port]` or `https://host[:port]`, optionally with one trailing "/": the addresses the upload tool
// accepts. The host is letters, digits, ".", "-" and "_", neither beginning nor ending with "."; the port 1 to
// 65535.
bool IsS3EndpointText(const QString& text);
// 1 to 63 lower-case letters, digits, "-" and "_", beginning with a letter or digit ("eu-central-1").
bool IsS3RegionNameText(const QString& text);

// The address in BUCKET_COURIER_ENDPOINT of the app's environment, or a null text when that is unset or empty.
QString S3EndpointFromEnvironment();
// Where uploads with `service` actually go: the environment's address when set, else the service's.
QString EffectiveS3Endpoint(const S3Service& service);

// The variables the upload tool gets for `service`, beyond the app's own environment: the address unless it is the
// default or the environment sets one, the region when not empty, "path" addressing when asked for.
EnvironmentAdditions S3ServiceEnvironment(const S3Service& service);

} // namespace zembrak
