#include "MyAmazonS3Utils.h"

#include <cstring>

namespace zembrak {

namespace {

constexpr size_t kMaxKeyLength = 1024;
constexpr size_t kMinBucketLength = 3;
constexpr size_t kMaxBucketLength = 255;

bool IsAsciiOnly(const char* bytes, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (static_cast<unsigned char>(bytes[i]) >= 0x80)
            return false;
    }
    return true;
}

// A key is 1 to 1024 characters, all in 7-bit ASCII. Since every ASCII character is one byte in UTF-8, the
// byte count is the character count once the ASCII test has passed; a byte of 0x80 or more is either a
// non-ASCII character or not UTF-8 at all, and both are refused.
bool IsValidKeyBytes(const char* bytes, size_t length) {
    return length >= 1 && length <= kMaxKeyLength && IsAsciiOnly(bytes, length);
}

bool IsBucketStartByte(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
}

bool IsBucketByte(char c) {
    return IsBucketStartByte(c) || c == '.' || c == '_' || c == '-';
}

bool IsValidBucketBytes(const char* bytes, size_t length) {
    if (length < kMinBucketLength || length > kMaxBucketLength)
        return false;
    if (!IsBucketStartByte(bytes[0]))
        return false;
    for (size_t i = 0; i < length; ++i) {
        if (!IsBucketByte(bytes[i]))
            return false;
    }
    return true;
}

} // namespace

bool IsValidAmazonS3KeyStr(const std::string& text) {
    return IsValidKeyBytes(text.data(), text.size());
}

bool IsValidAmazonS3Key(const char* cstr) {
    if (cstr == nullptr)
        return false;
    // Bounded scan: a key longer than the limit is refused without walking the rest of the string.
    size_t length = strnlen(cstr, kMaxKeyLength + 1);
    return IsValidKeyBytes(cstr, length);
}

bool IsValidAmazonS3BucketName(const char* cstr) {
    if (cstr == nullptr)
        return false;
    size_t length = strnlen(cstr, kMaxBucketLength + 1);
    return IsValidBucketBytes(cstr, length);
}

bool IsValidAmazonS3BucketNameStr(const std::string& text) {
    // The whole text is judged, so a NUL inside it is refused like any other byte outside the name alphabet
    // rather than cutting the name short; non-ASCII bytes fail the same alphabet test.
    return IsValidBucketBytes(text.data(), text.size());
}

bool IsValidAmazonS3RemotePathStr(const std::string& text) {
    if (text.empty() || text[0] != '/')
        return false;
    return IsValidAmazonS3KeyStr(text);
}

} // namespace zembrak
