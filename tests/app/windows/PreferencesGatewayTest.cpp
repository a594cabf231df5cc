// The preferences window's Test upload button with the real upload tool against the local S3 gateway, which checks
// Signature Version 4 signatures and the payload's hash: the values typed in the window, never saved, reach the
// service, and the window shows the service's answer in one line.

#include "PlainSupport.h"
#include "support/RealToolsRig.h"
#include "support/WindowRig.h"
#include "windows/preferences/PreferencesWindow.h"
#include "windows/preferences/PreferencesWindowView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

using namespace apptest;
using zembrak::PreferencesWindow;

// Runs one upload per data row and checks it from two sides: the line the window shows, and what
// an unsigned download of the same object returns. The set-up reads the gateway's address, bucket
// and keys into a map the rows share, and clears the environment variables that could stand in for
// the typed values. Each row then starts an app of its own, fills the form, presses the button,
// and waits for it to be enabled again before reading the result. The settings are compared last,
// so they cover the whole run.
class PreferencesGatewayTest : public QObject {
    Q_OBJECT

    std::map<std::string, std::string> gw;
    int runs = 0;

    // An anonymous GET: the status and the body.
    std::pair<int, std::string> fetch(const std::string& url, const std::string& folder) {
        const std::string body = folder + "/fetched";
        // The body goes to a file, so standard output holds only the status code and can be parsed
        // as a number. An HTTP error such as 404 still comes back as a status, because curl is not
        // told to fail on it.
        const testsupport::RunResult r =
            testsupport::RunProgram("/usr/bin/curl", {"-s", "-o", body, "-w", "%{http_code}", url});
        return {std::atoi(r.out.c_str()), testsupport::FileExists(body) ? testsupport::ReadFile(body) : std::string()};
    }

private slots:
    void initTestCase() {
        gw = testsupport::ReadEnvFile(S3GW_ENV_FILE);
        // Looking up a key the map lacks yields an empty string, so this check catches an absent
        // port as well as an empty one.
        QVERIFY2(!gw["S3GW_PORT"].empty(), "the local S3 gateway's env file is missing: " S3GW_ENV_FILE);
        // The address comes from the window here, not from the environment.
        qunsetenv("BUCKET_COURIER_ENDPOINT");
        qunsetenv("BUCKET_COURIER_REGION");
        qunsetenv("BUCKET_COURIER_ADDRESSING");
    }

    void testUploadAgainstTheGateway_data() {
        QTest::addColumn<bool>("byAddress"); // http://127.0.0.1:PORT, else http://s3.localhost:PORT
        QTest::addColumn<QString>("region");
        QTest::addColumn<bool>("pathStyle");
        QTest::addColumn<bool>("wrongSecret");
        QTest::newRow("v4, virtual-hosted") << false << "eu-central-1" << false << false;
        // A bucket name cannot be put in front of an IP address as a subdomain, so the row by
        // address goes with path-style.
        QTest::newRow("v4, path-style by IP address") << true << "us-east-1" << true << false;
        QTest::newRow("v4, a wrong secret key is refused") << false << "us-east-1" << false << true;
        QTest::newRow("no region: signature version 2") << false << "" << false << false;
    }
    void testUploadAgainstTheGateway() {
        QFETCH(bool, byAddress);
        QFETCH(QString, region);
        QFETCH(bool, pathStyle);
        QFETCH(bool, wrongSecret);
        WindowRig app;
        app.makeUploadClient = [] { return UploadClientFor(BuiltUploadTool()); };
        app.start();
        PreferencesWindow* w = app.controller().prefWindow()->loadWindow();
        w->show();

        const std::string host = byAddress ? "127.0.0.1" : gw["S3GW_HOST"];
        const std::string endpoint = "http://" + host + ":" + gw["S3GW_PORT"];
        const std::string bucket = gw["S3GW_BUCKET_APP"];
        // The process id and the counter give each row its own folder, such as /prefs-test-4711-2.
        // An object left by an earlier row therefore cannot answer this row's download.
        const std::string folder =
            "/prefs-test-" + std::to_string(QCoreApplication::applicationPid()) + "-" + std::to_string(++runs);
        w->mAmazonS3BucketTextField()->setText(QString::fromStdString(bucket));
        w->mAmazonS3RemoteUploadDirTextField()->setText(QString::fromStdString(folder));
        w->mAmazonS3SharedKeyTextField()->setText(QString::fromStdString(gw["S3GW_ACCESS_KEY"]));
        // Only the secret is altered and the access key stays valid, so the refusal is about the
        // signature. The altered value still contains the real secret, so the later check that the
        // line does not contain it covers the typed value too.
        w->mAmazonS3SecretKeyTextField()->setText(
            QString::fromStdString((wrongSecret ? "not" : "") + gw["S3GW_SECRET_KEY"]));
        w->mAmazonS3Access()->setCurrentIndex(1); // public, so an anonymous GET shows the object
        w->mAmazonS3EndpointTextField()->setText(QString::fromStdString(endpoint));
        w->mAmazonS3RegionTextField()->setText(region);
        w->mAmazonS3PathStyleCheckBox()->setChecked(pathStyle);
        const std::string settingsBefore = testsupport::ReadFile(app.dir / "config/Zembrak.ini");

        w->mTestUploadButton()->click();
        // The disabled button shows that the upload is under way. Without this check, the wait
        // below could pass at once on a button that was never disabled.
        QVERIFY(!w->mTestUploadButton()->isEnabled());
        QVERIFY2(WaitFor([&] { return w->mTestUploadButton()->isEnabled(); }, 90),
                 "the test upload did not end within 90 seconds");
        const QString line = w->mTestUploadResultLabel()->text();
        const std::string url =
            byAddress ? endpoint + "/" + bucket + folder + "/zembrak-test.txt"
                      : "http://" + bucket + "." + host + ":" + gw["S3GW_PORT"] + folder + "/zembrak-test.txt";
        if (wrongSecret) {
            QCOMPARE(line, QStringLiteral("Test upload failed: The server refused the upload: SignatureDoesNotMatch "
                                          "(HTTP status 403)"));
            QVERIFY(!line.contains(QString::fromStdString(gw["S3GW_SECRET_KEY"])));
            QVERIFY(fetch(url, app.dir.path()).first != 200); // nothing stored
        } else {
            QCOMPARE(line, QStringLiteral("Test upload succeeded: %1/zembrak-test.txt is in the bucket %2.")
                               .arg(QString::fromStdString(folder), QString::fromStdString(bucket)));
            const auto [status, body] = fetch(url, app.dir.path());
            QCOMPARE(status, 200);
            // Searching backwards from position 0 can match only at the start, so this tests the
            // prefix and leaves the rest of the text open.
            QVERIFY2(body.rfind("Zembrak test upload, ", 0) == 0, body.c_str());
        }
        // The values were only tried, never saved.
        QCOMPARE(testsupport::ReadFile(app.dir / "config/Zembrak.ini"), settingsBefore);
        // The file was read after the fields were filled, so the comparison alone would miss a
        // save made during typing. The absent key rules that out for the address.
        QVERIFY(!app.settings.contains(QString::fromLatin1(zembrak::prefkeys::kAmazonS3Endpoint)));
        QCOMPARE(app.controller().prefController()->amazonS3SecretKey(), QString());
    }
};

QTEST_MAIN(PreferencesGatewayTest)
#include "PreferencesGatewayTest.moc"
