#pragma once
// What the two tool clients share: finding a tool among the app's own resources and decoding a tool's output.

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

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

} // namespace zembrak
