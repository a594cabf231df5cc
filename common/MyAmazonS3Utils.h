#pragma once
// The S3 name rules: whether a text may serve as a bucket name, an object key or a remote path (an object key
// written as an absolute path). Pure functions: no file, no network, no state; callable from any thread.
// None fails on odd input: null, empty, non-ASCII or invalid UTF-8 all give false.

#include <string>

namespace zembrak {

bool IsValidAmazonS3KeyStr(const std::string& text);
bool IsValidAmazonS3Key(const char* cstr);
bool IsValidAmazonS3BucketName(const char* cstr);
bool IsValidAmazonS3BucketNameStr(const std::string& text);
bool IsValidAmazonS3RemotePathStr(const std::string& text);

} // namespace zembrak
