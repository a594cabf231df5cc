#include "upload/UploadRefusal.h"

namespace zembrak {

namespace {

struct KnownRefusal {
    LastingRefusal refusal;
    const char* code;       // the S3 error code, as the tool names it when the service gives no message
    const char* awsMessage; // the start of AWS's message for it
};

constexpr KnownRefusal kKnownRefusals[] = {
    {LastingRefusal::WrongSecret, "SignatureDoesNotMatch", "The request signature we calculated does not match"},
    {LastingRefusal::UnknownAccessKey, "InvalidAccessKeyId", "The AWS Access Key Id you provided does not exist"},
    {LastingRefusal::MissingBucket, "NoSuchBucket", "The specified bucket does not exist"},
    {LastingRefusal::AccessRefused, "AccessDenied", "Access Denied"},
    {LastingRefusal::ClockSkewed, "RequestTimeTooSkewed", "The difference between the request time and the current"},
};

} // namespace

LastingRefusal LastingRefusalOf(int32_t retCode, bool timedOut, const QString& withStrErr) {
    if (timedOut || retCode != 255 || withStrErr.isNull())
        return LastingRefusal::None;
    const QString text = withStrErr.trimmed();
    const QString refusedPrefix = QStringLiteral("The server refused the upload: ");
    for (const KnownRefusal& known : kKnownRefusals) {
        if (text.startsWith(QLatin1String(known.awsMessage)))
            return known.refusal;
        // "<prefix><code> (HTTP status N)": the code must be the whole word.
        if (text.startsWith(refusedPrefix + QLatin1String(known.code) + QLatin1String(" (")))
            return known.refusal;
    }
    return LastingRefusal::None;
}

QString RefusalAdvice(LastingRefusal refusal) {
    switch (refusal) {
    case LastingRefusal::None:
        break;
    case LastingRefusal::WrongSecret:
        return QStringLiteral("Check the secret key in Preferences.");
    case LastingRefusal::UnknownAccessKey:
        return QStringLiteral("Check the access key in Preferences.");
    case LastingRefusal::MissingBucket:
        return QStringLiteral("Check the bucket name in Preferences, or create the bucket.");
    case LastingRefusal::AccessRefused:
        return QStringLiteral("Check that the access key may write to the bucket (its policy and permissions).");
    case LastingRefusal::ClockSkewed:
        return QStringLiteral("Check the computer's clock and time zone.");
    }
    return QString();
}

QString RefusalTitle(LastingRefusal refusal) {
    switch (refusal) {
    case LastingRefusal::None:
        break;
    case LastingRefusal::WrongSecret:
        return QStringLiteral("Wrong secret key");
    case LastingRefusal::UnknownAccessKey:
        return QStringLiteral("Unknown access key");
    case LastingRefusal::MissingBucket:
        return QStringLiteral("No such bucket");
    case LastingRefusal::AccessRefused:
        return QStringLiteral("Access to the bucket refused");
    case LastingRefusal::ClockSkewed:
        return QStringLiteral("The computer's clock is off");
    }
    return QString();
}

} // namespace zembrak
