#pragma once
// Refusals of an upload that trying again cannot heal: the service answered, and what it said will be the same at
// every try until someone changes the upload settings or the bucket (a wrong secret key, a key the service does not
// know, a bucket that does not exist, a key that may not write there, a computer clock far off). The upload tool
// ends every failure the same way (exit status 255) and says what failed in its one line of standard error: the
// service's own message where it gives one (AWS), else the error's code and the HTTP status ("The server refused
// the upload: NoSuchBucket (HTTP status 404)"). Both forms are read here; any other failure (no connection, a
// time-out, a 5xx answer, a message not known here) is one that may heal, and is tried again as it always was.

#include <QString>

#include <cstdint>

namespace zembrak {

enum class LastingRefusal {
    None,
    WrongSecret,      // the signature does not match: the secret key is not the access key's
    UnknownAccessKey, // the service knows no such access key
    MissingBucket,    // no bucket of that name
    AccessRefused,    // the key may not write into the bucket
    ClockSkewed,      // the request's date is too far from the service's clock
};

// The kind of a finished upload run, from the tool's result.
LastingRefusal LastingRefusalOf(int32_t retCode, bool timedOut, const QString& withStrErr);

// One line that says what to do about it, for the dashboard and the desktop notification; empty for None.
QString RefusalAdvice(LastingRefusal refusal);

// A few words that name it ("Wrong secret key"); empty for None.
QString RefusalTitle(LastingRefusal refusal);

} // namespace zembrak
