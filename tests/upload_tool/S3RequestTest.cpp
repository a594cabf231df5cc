// The signed request and the judging of answers, checked without a server: the published example of the
// signature scheme, the public and private forms of the string to sign, escaping, the Date header, the
// endpoint setting, and the reading of S3 error documents.

#include "S3Request.h"
#include "S3Response.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace bucket_courier;

namespace {

// Tue, 27 Mar 2007 21:15:45 +0000, the moment of the service's own signing example.
constexpr std::time_t kExampleTime = 1175030145;

S3PutObject ExampleObject() {
    S3PutObject object;
    object.bucket = "johnsmith";
    object.key = "/photos/puppy.jpg";
    object.contentType = "image/jpeg";
    object.sharedKey = "AKIAIOSFODNN7EXAMPLE";
    object.secretKey = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
    object.date = "Tue, 27 Mar 2007 21:15:45 +0000";
    return object;
}

S3Endpoint AwsEndpoint() {
    return *ParseS3Endpoint("https://s3.amazonaws.com");
}

// The service's published examples of the scheme: its object PUT and object GET.
TEST(S3Signature, MatchesThePublishedExamples) {
    std::string toSign =
        MakeStringToSign("image/jpeg", "Tue, 27 Mar 2007 21:15:45 +0000", "", "/johnsmith/photos/puppy.jpg");
    EXPECT_EQ(toSign, "PUT\n\nimage/jpeg\nTue, 27 Mar 2007 21:15:45 +0000\n/johnsmith/photos/puppy.jpg");
    EXPECT_EQ(SignS3String("wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", toSign), "MyyxeRY7whkBe+bq8fHCL/2kKUg=");
    EXPECT_EQ(SignS3String("wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
                           "GET\n\n\nTue, 27 Mar 2007 19:36:42 +0000\n/johnsmith/photos/puppy.jpg"),
              "bWq2s1WEIj+Ydj0vQ697zp+IXMU=");
}

TEST(S3Signature, PrivateRequestCarriesNoAclAndSignsDateThenResource) {
    std::optional<HttpRequest> request = MakeS3PutRequest(AwsEndpoint(), ExampleObject());
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, "PUT");
    EXPECT_EQ(request->url, "https://johnsmith.s3.amazonaws.com/photos/puppy.jpg");
    EXPECT_EQ(request->headers, (std::vector<std::string>{
                                    "Date: Tue, 27 Mar 2007 21:15:45 +0000",
                                    "Content-Type: image/jpeg",
                                    "Authorization: AWS AKIAIOSFODNN7EXAMPLE:MyyxeRY7whkBe+bq8fHCL/2kKUg=",
                                }));
}

TEST(S3Signature, PublicRequestSignsTheAclHeaderBeforeTheResource) {
    S3PutObject object = ExampleObject();
    object.publicRead = true;
    std::string expectedToSign = "PUT\n\nimage/jpeg\nTue, 27 Mar 2007 21:15:45 +0000\nx-amz-acl:public-read\n"
                                 "/johnsmith/photos/puppy.jpg";
    std::string signature = SignS3String(object.secretKey, expectedToSign);
    EXPECT_EQ(
        MakeStringToSign(object.contentType, object.date, "x-amz-acl:public-read\n", "/johnsmith/photos/puppy.jpg"),
        expectedToSign);

    std::optional<HttpRequest> request = MakeS3PutRequest(AwsEndpoint(), object);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->headers, (std::vector<std::string>{
                                    "Date: Tue, 27 Mar 2007 21:15:45 +0000",
                                    "Content-Type: image/jpeg",
                                    "x-amz-acl: public-read",
                                    "Authorization: AWS AKIAIOSFODNN7EXAMPLE:" + signature,
                                }));
    EXPECT_NE(signature, "MyyxeRY7whkBe+bq8fHCL/2kKUg=");
}

TEST(S3Signature, AddressAndSignedResourceUseTheSameEscapedKey) {
    S3PutObject object = ExampleObject();
    object.bucket = "my_test_bucket";
    object.key = "/testdir/a b+c%d.jpg";
    std::optional<HttpRequest> request = MakeS3PutRequest(*ParseS3Endpoint("http://s3.localhost:7480"), object);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->url, "http://my_test_bucket.s3.localhost:7480/testdir/a%20b%2Bc%25d.jpg");
    std::string signature = SignS3String(
        object.secretKey, MakeStringToSign("image/jpeg", object.date, "", "/my_test_bucket/testdir/a%20b%2Bc%25d.jpg"));
    EXPECT_EQ(request->headers.back(), "Authorization: AWS AKIAIOSFODNN7EXAMPLE:" + signature);
}

TEST(S3Signature, KeyWithoutLeadingSlashMakesNoRequest) {
    // Appended to the host it would name another server ("johnsmith.s3.amazonaws.com.evil.example/...").
    for (const char* key : {"photos/puppy.jpg", ".evil.example/x", ""}) {
        S3PutObject object = ExampleObject();
        object.key = key;
        EXPECT_FALSE(MakeS3PutRequest(AwsEndpoint(), object)) << key;
    }
}

TEST(S3Escaping, LeavesOnlyUnreservedCharactersAndSlash) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"/testdir/uploadfile.jpg", "/testdir/uploadfile.jpg"},
        {"/A-Z_a.z~0-9", "/A-Z_a.z~0-9"},
        {"/a b", "/a%20b"},
        {"/100%", "/100%25"},
        {"/c++", "/c%2B%2B"},
        {"/q?x#y", "/q%3Fx%23y"},
        {"/tab\there", "/tab%09here"},
        {"/caf\xc3\xa9", "/caf%C3%A9"},
        {"my_test_bucket", "my_test_bucket"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EscapeForS3Url(c.in), c.out) << c.in;
}

class S3DateTest : public testing::Test {
protected:
    void SetUp() override {
        const char* tz = getenv("TZ");
        mHadTz = tz != nullptr;
        if (tz)
            mOldTz = tz;
    }
    void TearDown() override {
        if (mHadTz)
            setenv("TZ", mOldTz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    static std::string FormatIn(const char* tz, std::time_t when) {
        setenv("TZ", tz, 1);
        tzset();
        return FormatS3Date(when);
    }

private:
    bool mHadTz = false;
    std::string mOldTz;
};

TEST_F(S3DateTest, UsesTheLocalZoneWithSignAndFourDigits) {
    // POSIX zone strings: the offset is west of Greenwich, so "IST-5:30" is five and a half hours east.
    EXPECT_EQ(FormatIn("UTC0", kExampleTime), "Tue, 27 Mar 2007 21:15:45 +0000");
    EXPECT_EQ(FormatIn("IST-5:30", kExampleTime), "Wed, 28 Mar 2007 02:45:45 +0530");
    EXPECT_EQ(FormatIn("EST5", kExampleTime), "Tue, 27 Mar 2007 16:15:45 -0500");
    EXPECT_EQ(FormatIn("NST3:30", kExampleTime), "Tue, 27 Mar 2007 17:45:45 -0330");
}

TEST_F(S3DateTest, DayOfMonthBelowTenHasOneDigit) {
    // 2010-03-02 08:05:09 UTC.
    EXPECT_EQ(FormatIn("UTC0", 1267517109), "Tue, 2 Mar 2010 08:05:09 +0000");
}

TEST(S3EndpointSetting, AcceptsSchemeHostAndPortOnly) {
    struct {
        const char* text;
        bool valid;
        const char* scheme;
        const char* host;
        const char* port;
    } cases[] = {
        {"https://s3.amazonaws.com", true, "https", "s3.amazonaws.com", ""},
        {"http://s3.localhost:7480", true, "http", "s3.localhost", "7480"},
        {"https://s3.eu-west-1.amazonaws.com/", true, "https", "s3.eu-west-1.amazonaws.com", ""},
        {"s3.amazonaws.com", false, "", "", ""},
        {"ftp://s3.amazonaws.com", false, "", "", ""},
        {"https://", false, "", "", ""},
        {"https://s3.amazonaws.com/path", false, "", "", ""},
        {"https://user@s3.amazonaws.com", false, "", "", ""},
        {"http://s3.localhost:", false, "", "", ""},
        {"http://s3.localhost:99999", false, "", "", ""},
        {"http://s3.localhost:80x", false, "", "", ""},
        {"https://s3.amazonaws.com?x=1", false, "", "", ""},
    };
    for (const auto& c : cases) {
        std::optional<S3Endpoint> endpoint = ParseS3Endpoint(c.text);
        ASSERT_EQ(endpoint.has_value(), c.valid) << c.text;
        if (endpoint) {
            EXPECT_EQ(endpoint->scheme, c.scheme);
            EXPECT_EQ(endpoint->host, c.host);
            EXPECT_EQ(endpoint->port, c.port);
        }
    }
}

HttpResponse Answer(long status, std::string body) {
    HttpResponse response;
    response.status = status;
    response.body = std::move(body);
    return response;
}

TEST(S3Outcome, SuccessIsStatus200To206) {
    for (long status : {200L, 201L, 204L, 206L})
        EXPECT_FALSE(DescribeUploadFailure(Answer(status, ""))) << status;
    EXPECT_TRUE(DescribeUploadFailure(Answer(207, "<Error/>")));
}

TEST(S3Outcome, FailureIsDescribedByTheErrorDocument) {
    struct {
        const char* name;
        long status;
        const char* body;
        const char* description;
    } cases[] = {
        {"message", 403,
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>SignatureDoesNotMatch</Code><Message>The request "
         "signature we calculated does not match the signature you provided.</Message><RequestId>1</RequestId></Error>",
         "The request signature we calculated does not match the signature you provided."},
        {"entities in the message are decoded", 400, "<Error><Message>a &lt;b&gt; &amp; c</Message></Error>",
         "a <b> & c"},
        {"empty message falls back to code and status", 403,
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>SignatureDoesNotMatch</Code><Message></Message>"
         "<RequestId>tx1</RequestId></Error>",
         "The server refused the upload: SignatureDoesNotMatch (HTTP status 403)"},
        {"no message at all", 404, "<Error><Code>NoSuchBucket</Code></Error>",
         "The server refused the upload: NoSuchBucket (HTTP status 404)"},
        {"neither code nor message", 500, "<Error/>", "The server refused the upload (HTTP status 500)"},
        {"a nested Message is not the document's", 400,
         "<Error><Detail><Message>inner</Message></Detail><Code>Bad</Code></Error>",
         "The server refused the upload: Bad (HTTP status 400)"},
        {"empty body", 403, "", "Parsing the resposnse failed"},
        {"html from a proxy", 502, "<html><body>Bad Gateway<br></body></html>", "Parsing the resposnse failed"},
        {"truncated", 403, "<Error><Code>Sig", "Parsing the resposnse failed"},
        {"external entity is refused", 403,
         "<?xml version=\"1.0\"?><!DOCTYPE Error [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
         "<Error><Message>&x;</Message></Error>",
         "Parsing the resposnse failed"},
        {"entity expansion is refused", 403,
         "<!DOCTYPE Error [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
         "<Error><Message>&b;&b;&b;</Message></Error>",
         "Parsing the resposnse failed"},
        {"a bare doctype is refused", 403, "<!DOCTYPE Error><Error><Message>m</Message></Error>",
         "Parsing the resposnse failed"},
    };
    for (const auto& c : cases) {
        std::optional<std::string> description = DescribeUploadFailure(Answer(c.status, c.body));
        ASSERT_TRUE(description) << c.name;
        EXPECT_EQ(*description, c.description) << c.name;
    }
}

TEST(S3Outcome, ClientFailuresHaveTheirFixedTexts) {
    struct {
        HttpFailure failure;
        const char* description;
    } cases[] = {
        {HttpFailure::BadUrl, "Unable to create request (bad url?)"},
        {HttpFailure::ConnectionFailed, "A connection failure occurred"},
        {HttpFailure::TimedOut, "The request timed out"},
        {HttpFailure::TooManyRedirects, "The request failed because it redirected too many times"},
    };
    for (const auto& c : cases) {
        HttpResponse response;
        response.failure = c.failure;
        response.reason = "the client's own words";
        EXPECT_EQ(DescribeUploadFailure(response), c.description);
    }
    HttpResponse other;
    other.failure = HttpFailure::Other;
    other.reason = "SSL certificate problem: self-signed certificate";
    EXPECT_EQ(DescribeUploadFailure(other), "The request failed: SSL certificate problem: self-signed certificate");
}

} // namespace
