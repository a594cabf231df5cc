/*
 * Sorts a finished upload's result into a kind of lasting refusal and supplies the words shown for
 * that kind, all from one constant table. LastingRefusalOf goes from the tool's error text to the
 * kind; RefusalTitle and RefusalAdvice go from the kind back to text through Find. No state is
 * kept between calls, so a new kind needs only its enumerator and a row here.
 */
#include "upload/UploadRefusal.h"

namespace zembrak {

namespace {

struct KnownRefusal {
    LastingRefusal refusal;
    const char* code;       // the S3 error code, as the tool names it when the service gives no message
    const char* awsMessage; // the start of AWS's message for it
    const char* title;
    const char* advice;
};

// None has no row, so Find returns nullptr for it and the title and advice come out as null
// strings.
constexpr KnownRefusal kKnownRefusals[] = {
    {LastingRefusal::WrongSecret, "SignatureDoesNotMatch", "The request signature we calculated does not match",
     "Wrong secret key", "Check the secret key in Preferences."},
    {LastingRefusal::UnknownAccessKey, "InvalidAccessKeyId", "The AWS Access Key Id you provided does not exist",
     "Unknown access key", "Check the access key in Preferences."},
    {LastingRefusal::MissingBucket, "NoSuchBucket", "The specified bucket does not exist", "No such bucket",
     "Check the bucket name in Preferences, or create the bucket."},
    {LastingRefusal::AccessRefused, "AccessDenied", "Access Denied", "Access to the bucket refused",
     "Check that the access key may write to the bucket (its policy and permissions)."},
    {LastingRefusal::ClockSkewed, "RequestTimeTooSkewed", "The difference between the request time and the current",
     "The computer's clock is off", "Check the computer's clock and time zone."},
};

const KnownRefusal* Find(LastingRefusal refusal) {
    for (const KnownRefusal& known : kKnownRefusals)
        if (known.refusal == refusal)
            return &known;
    return nullptr;
}

} // namespace

LastingRefusal LastingRefusalOf(int32_t retCode, bool timedOut, const QString& withStrErr) {
    // An empty but non-null text passes this check, yet matches no row and still ends as None.
    if (timedOut || retCode != 255 || withStrErr.isNull())
        return LastingRefusal::None;
    // Both comparisons below are anchored at the first character, so leading white space would
    // hide a match.
    const QString text = withStrErr.trimmed();
    const QString refusedPrefix = QStringLiteral("The server refused the upload: ");
    // "The server refused the upload: NoSuchBucket (HTTP status 404)" fits no awsMessage and
    // matches by code at the third row, giving MissingBucket.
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
    const KnownRefusal* known = Find(refusal);
    return known ? QString::fromUtf8(known->advice) : QString();
}

QString RefusalTitle(LastingRefusal refusal) {
    const KnownRefusal* known = Find(refusal);
    return known ? QString::fromUtf8(known->title) : QString();
}

} // namespace zembrak
