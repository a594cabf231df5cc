#pragma once
// What the fuzz targets share: a scratch folder for the readers that take a path, and argument lists made of
// bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace zembrak_fuzz {

// A private folder under $TMPDIR (else /tmp), made on first use and removed with everything in it when the
// process ends normally. A target that cannot make it stops the process: no input can be judged without it.
const std::string& ScratchFolder();

// Writes the bytes to `path`, replacing what was there; stops the process when it cannot.
void WriteFileOrDie(const std::string& path, const std::uint8_t* data, std::size_t size);

// The input split at its NUL bytes into arguments (an empty input is no argument at all, "a\0" is one argument
// "a" and an empty one), each one at most `maxArguments` long.
std::vector<std::string> SplitArguments(const std::uint8_t* data, std::size_t size, std::size_t maxArguments = 64);

} // namespace zembrak_fuzz
