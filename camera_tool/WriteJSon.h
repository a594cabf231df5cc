#pragma once
// The JSON text that shutter_agent writes to standard output: the only data the app receives from it, in a
// layout of the tool's own (compact, or indented for people), keys in the order the dictionary holds them.

#include <nlohmann/json.hpp>

#include <string>

namespace shutter_agent {

// The dictionary type of the camera tool: keys keep the order in which the camera layer inserted them.
using Dictionary = nlohmann::ordered_json;

// Containers may nest this deep; a deeper document is refused.
inline constexpr int kMaxJSonDepth = 512;

// Converts `object` to JSON text. False, with `outText` untouched, when the value cannot be written: nesting
// deeper than kMaxJSonDepth, a number that is not finite, or binary data. Bytes of a string that are not valid
// UTF-8 are written as U+FFFD.
bool FormatJSon(std::string& outText, const Dictionary& object, bool humanReadable);

// Writes one JSON document to standard output, with no line end after it. Nothing at all is written when the
// document cannot be formatted; false then, and also when standard output could not take the text.
bool WriteJSon(const Dictionary& object, bool humanReadable);

} // namespace shutter_agent
