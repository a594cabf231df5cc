#include "common/MyAmazonS3Utils.h"

#include <gtest/gtest.h>

#include <string>

using namespace zembrak;

namespace {

struct NameCase {
    const char* label;
    std::string text;
    bool valid;
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.label;
}

class ObjectKeyRule : public testing::TestWithParam<NameCase> {};

TEST_P(ObjectKeyRule, BothFormsAgree) {
    const NameCase& c = GetParam();
    EXPECT_EQ(IsValidAmazonS3KeyStr(c.text), c.valid);
    // The byte-string form sees the same bytes, except that it cannot hold a NUL.
    if (c.text.find('\0') == std::string::npos) {
        EXPECT_EQ(IsValidAmazonS3Key(c.text.c_str()), c.valid);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ObjectKeyRule,
    testing::Values(NameCase{"empty", "", false}, NameCase{"one character", "a", true},
                    NameCase{"1024 characters", std::string(1024, 'k'), true},
                    NameCase{"1025 characters", std::string(1025, 'k'), false},
                    NameCase{"space and tab", "my photo\t1.jpg", true},
                    NameCase{"folders and punctuation", "/a/b/c!@#$%^&*()[]{}<>?~`'\".jpg", true},
                    NameCase{"control characters", "\x01\x1f\x7f", true},
                    NameCase{"accented letter", "caf\xc3\xa9.jpg", false}, NameCase{"invalid UTF-8", "abc\xff", false},
                    NameCase{"lone continuation byte", "\x80", false},
                    NameCase{"1023 ASCII and one accented", std::string(1022, 'k') + "\xc3\xa9", false}));

TEST(ObjectKeyRule, NullIsRefused) {
    EXPECT_FALSE(IsValidAmazonS3Key(nullptr));
}

class BucketNameRule : public testing::TestWithParam<NameCase> {};

TEST_P(BucketNameRule, BothFormsAgree) {
    const NameCase& c = GetParam();
    EXPECT_EQ(IsValidAmazonS3BucketName(c.text.c_str()), c.valid);
    EXPECT_EQ(IsValidAmazonS3BucketNameStr(c.text), c.valid);
}

INSTANTIATE_TEST_SUITE_P(
    Buckets, BucketNameRule,
    testing::Values(
        NameCase{"empty", "", false}, NameCase{"two bytes", "ab", false}, NameCase{"three bytes", "abc", true},
        NameCase{"255 bytes", std::string(255, 'b'), true}, NameCase{"256 bytes", std::string(256, 'b'), false},
        NameCase{"starts with a digit", "1bucket", true}, NameCase{"starts upper-case", "Bucket", false},
        NameCase{"starts with dash", "-bucket", false}, NameCase{"starts with dot", ".bucket", false},
        NameCase{"starts with underscore", "_bucket", false}, NameCase{"upper-case inside", "myBucket", false},
        NameCase{"upper-case at the end", "bucketX", false}, NameCase{"ends with dash", "bucket-", true},
        NameCase{"ends with dot", "bucket.", true}, NameCase{"two dots in a row", "my..bucket", true},
        NameCase{"underscores", "my_test_bucket", true}, NameCase{"looks like an address", "192.168.1.1", true},
        NameCase{"space", "my bucket", false}, NameCase{"slash", "my/bucket", false},
        NameCase{"non-ASCII",
                 "b\xc3\xbc"
                 "cket",
                 false}));

TEST(BucketNameRule, NullIsRefused) {
    EXPECT_FALSE(IsValidAmazonS3BucketName(nullptr));
}

TEST(BucketNameRule, TextWithInnerNulIsRefusedWhole) {
    // Judging only the bytes before the NUL would accept "abc" and silently drop the rest.
    EXPECT_FALSE(IsValidAmazonS3BucketNameStr(std::string("abc\0def", 7)));
}

class RemotePathRule : public testing::TestWithParam<NameCase> {};

TEST_P(RemotePathRule, Judged) {
    const NameCase& c = GetParam();
    EXPECT_EQ(IsValidAmazonS3RemotePathStr(c.text), c.valid);
}

INSTANTIATE_TEST_SUITE_P(RemotePaths, RemotePathRule,
                         testing::Values(NameCase{"empty", "", false},
                                         NameCase{"starts with a letter", "photos/2024", false},
                                         NameCase{"root alone", "/", true},
                                         NameCase{"folders and a file", "/photos/2024/img 01.jpg", true},
                                         NameCase{"1024 characters", "/" + std::string(1023, 'p'), true},
                                         NameCase{"1025 characters", "/" + std::string(1024, 'p'), false},
                                         NameCase{"non-ASCII", "/f\xc3\xb6to", false}));

} // namespace
