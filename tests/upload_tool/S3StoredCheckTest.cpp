// Whether an answered PUT left the file stored, checked without a server: the ETag forms that tell and those that
// leave it to a HEAD, the answers that are not S3's, and the HEAD's size, ETag and checksum.

#include "upload_tool/S3StoredCheck.h"
#include "upload_tool/S3Request.h"

#include <gtest/gtest.h>

using namespace bucket_courier;

namespace {

const std::string kMd5 = "9e107d9d372bb6826bd81d3542a419d6"; // of "The quick brown fox jumps over the lazy dog"
const std::string kSha256 = "d7a8fbb307d7809469ca9abcb0082e4f8d5651e46d3cdb762d02d0bf37c9e592";

HttpResponse Answer(long status, const std::string& etag, const std::string& extra = "") {
    HttpResponse answer;
    answer.status = status;
    answer.etag = etag;
    if (extra == "kms")
        answer.encryption = "aws:kms";
    else if (extra == "dsse")
        answer.encryption = "aws:kms:dsse";
    else if (extra == "sse-s3")
        answer.encryption = "AES256";
    else if (extra == "sse-c")
        answer.customerKeyAlgorithm = "AES256";
    return answer;
}

TEST(S3StoredAnswer, EtagDecidesOrLeavesItToAHead) {
    enum Verdict { Stored, AskHead, Refused };
    struct {
        const char* name;
        HttpResponse answer;
        Verdict verdict;
    } cases[] = {
        {"the MD5 in quotes", Answer(200, "\"" + kMd5 + "\""), Stored},
        {"without quotes", Answer(200, kMd5), Stored},
        {"in capitals", Answer(200, "\"9E107D9D372BB6826BD81D3542A419D6\""), Stored},
        {"weak", Answer(200, "W/\"" + kMd5 + "\""), Stored},
        {"any 2xx", Answer(204, "\"" + kMd5 + "\""), Stored},
        {"another MD5", Answer(200, "\"0123456789abcdef0123456789abcdef\""), Refused},
        {"another MD5 under S3's own keys, which keep the MD5",
         Answer(200, "\"0123456789abcdef0123456789abcdef\"", "sse-s3"), Refused},
        {"the MD5 with a part count", Answer(200, "\"" + kMd5 + "-1\""), AskHead},
        {"parts", Answer(200, "\"0123456789abcdef0123456789abcdef-12\""), AskHead},
        {"a KMS key", Answer(200, "\"0123456789abcdef0123456789abcdef\"", "kms"), AskHead},
        {"a KMS key, two layers", Answer(200, "\"0123456789abcdef0123456789abcdef\"", "dsse"), AskHead},
        {"a key of the caller's", Answer(200, "\"0123456789abcdef0123456789abcdef\"", "sse-c"), AskHead},
        {"another form altogether", Answer(200, "\"v1-abc\""), AskHead},
        {"no ETag", Answer(200, ""), Refused},
    };
    for (const auto& c : cases) {
        S3StoredVerdict verdict = JudgeStoredAnswer(c.answer, kMd5);
        EXPECT_EQ(verdict.stored, c.verdict == Stored) << c.name;
        EXPECT_EQ(verdict.askHead, c.verdict == AskHead) << c.name;
        EXPECT_EQ(verdict.description.empty(), c.verdict != Refused) << c.name;
    }
}

TEST(S3StoredAnswer, WebPageIsNotS3WhateverItsEtag) {
    const std::string notS3 =
        "The server does not speak S3 (HTTP status 200 with a web page): the upload does not count as stored";
    struct {
        const char* name;
        const char* contentType;
        const char* body;
    } cases[] = {
        {"by its type", "text/html", ""},
        {"by its type, with parameters", "Text/HTML ; charset=UTF-8", ""},
        {"XHTML", "application/xhtml+xml", ""},
        {"by its body", "", "\r\n  <!DOCTYPE HTML><html><body>Sign in</body></html>"},
        {"by its body, no doctype", "application/octet-stream", "<html><body>Sign in</body></html>"},
    };
    for (const auto& c : cases) {
        HttpResponse answer = Answer(200, "\"" + kMd5 + "\"");
        answer.contentType = c.contentType;
        answer.body = c.body;
        S3StoredVerdict verdict = JudgeStoredAnswer(answer, kMd5);
        EXPECT_FALSE(verdict.stored) << c.name;
        EXPECT_EQ(verdict.description, notS3) << c.name;
    }
    // What S3 itself may send along with a stored object's answer is no page.
    HttpResponse xml = Answer(200, "\"" + kMd5 + "\"");
    xml.contentType = "application/xml";
    xml.body = "<?xml version=\"1.0\"?><PutObjectResult/>";
    EXPECT_TRUE(JudgeStoredAnswer(xml, kMd5).stored);
}

TEST(S3StoredAnswer, HeadDecidesBySizeEtagAndChecksum) {
    const std::string putEtag = "\"0123456789abcdef0123456789abcdef-2\"";
    const S3StoredFile file{43, kMd5, kSha256};
    const std::string sha256Base64 = Base64OfHex(kSha256);
    struct {
        const char* name;
        long status;
        const char* etag;
        const char* contentLength;
        std::string checksum;
        std::string description; // empty: stored
    } cases[] = {
        {"the upload's ETag and the size", 200, "\"0123456789ABCDEF0123456789ABCDEF-2\"", "43", "", ""},
        {"the file's MD5 and the size", 200, "\"9e107d9d372bb6826bd81d3542a419d6\"", "43", "", ""},
        {"the file's checksum", 200, "\"0123456789abcdef0123456789abcdef-2\"", "43", sha256Base64, ""},
        {"another checksum", 200, "\"0123456789abcdef0123456789abcdef-2\"", "43", Base64OfHex(std::string(64, '0')),
         "The stored object's SHA-256 checksum is not the file's: the upload does not count as stored"},
        {"another size", 200, "\"0123456789abcdef0123456789abcdef-2\"", "44", "",
         "The stored object has 44 bytes, the file 43: the upload does not count as stored"},
        {"no size", 200, "\"0123456789abcdef0123456789abcdef-2\"", "", "",
         "The server did not give the stored object's size (HTTP status 200): the upload does not count as stored"},
        {"a size that is no number", 200, "\"0123456789abcdef0123456789abcdef-2\"", "43x", "",
         "The server did not give the stored object's size (HTTP status 200): the upload does not count as stored"},
        {"another ETag", 200, "\"0123456789abcdef0123456789abcdef-3\"", "43", "",
         "The stored object's ETag \"0123456789abcdef0123456789abcdef-3\" is neither its upload's "
         "\"0123456789abcdef0123456789abcdef-2\" nor the file's MD5: the upload does not count as stored"},
        {"no ETag", 200, "", "43", "",
         "The server does not speak S3 (HTTP status 200 to a HEAD without an ETag): the upload does not count as "
         "stored"},
        {"no object", 404, "", "0", "",
         "The object could not be checked after its upload (HTTP status 404): the upload does not count as stored"},
    };
    for (const auto& c : cases) {
        HttpResponse head = Answer(c.status, c.etag);
        head.contentLength = c.contentLength;
        head.checksumSha256 = c.checksum;
        S3StoredVerdict verdict = JudgeHeadAfterPut(head, putEtag, file);
        EXPECT_EQ(verdict.stored, c.description.empty()) << c.name;
        EXPECT_FALSE(verdict.askHead) << c.name;
        EXPECT_EQ(verdict.description, c.description) << c.name;
    }

    // A checksum cannot be judged where the file's SHA-256 is not known (the "AWS" signature does not need it).
    HttpResponse head = Answer(200, putEtag);
    head.contentLength = "43";
    head.checksumSha256 = Base64OfHex(std::string(64, '0'));
    EXPECT_TRUE(JudgeHeadAfterPut(head, putEtag, {43, kMd5, ""}).stored);

    HttpResponse broken;
    broken.failure = HttpFailure::ConnectionFailed;
    EXPECT_EQ(JudgeHeadAfterPut(broken, putEtag, file).description,
              "The object could not be checked after its upload (A connection failure occurred): the upload does not "
              "count as stored");
}

TEST(S3StoredAnswer, EtagForms) {
    for (const char* etag : {"\"9e107d9d372bb6826bd81d3542a419d6\"", "9E107D9D372BB6826BD81D3542A419D6",
                             "\"9e107d9d372bb6826bd81d3542a419d6-10000\"", "W/\"9e107d9d372bb6826bd81d3542a419d6\""})
        EXPECT_TRUE(IsS3EtagForm(etag)) << etag;
    for (const char* etag : {"", "\"\"", "\"65f1b3c-1a2\"", "\"9e107d9d372bb6826bd81d3542a419d6-\"",
                             "\"9e107d9d372bb6826bd81d3542a419d6-2a\"", "\"9e107d9d372bb6826bd81d3542a419d\"",
                             "\"zz107d9d372bb6826bd81d3542a419d6\""})
        EXPECT_FALSE(IsS3EtagForm(etag)) << etag;
}

} // namespace
