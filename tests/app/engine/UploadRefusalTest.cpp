// Uploads that trying again cannot heal, on the real engine with the built upload tool against the local S3 gateway,
// no display: a wrong secret key and a bucket that does not exist. What must hold: the queue waits 2 s after the
// first refusal and twice as long after each next one, up to 5 min (the queue's clock is the test's, so the tries
// are counted over the tool's runs, never over time); the settings read again with a change end the wait at once,
// read again unchanged they do not; the refusal is told once on the desktop (a stand-in notification service on a
// private bus) until an upload goes through, and with no notification service nothing else is said; the dashboard
// has the line of what to do. The kinds the gateway cannot give (AWS's messages, access refused) are read from the
// tool's texts in a table.

#include "PlainSupport.h"
#include "support/PrivateBus.h"
#include "support/RealToolsRig.h"

#include "upload/UploadRefusal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QtTest>

#include <random>

using namespace apptest;
using zembrak::LastingRefusal;

Q_DECLARE_METATYPE(zembrak::LastingRefusal)

namespace {

// The desktop's notification service (org.freedesktop.Notifications, its Notify call), recording the calls in the
// order they came.
class NotificationServiceStandIn : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Notice {
        QString appName, summary, body;
    };
    std::vector<Notice> notices;
    int capabilityCalls = 0;

public slots:
    uint Notify(const QString& appName, uint /*replacesId*/, const QString& /*appIcon*/, const QString& summary,
                const QString& body, const QStringList& /*actions*/, const QVariantMap& /*hints*/,
                int /*expireTimeout*/) {
        notices.push_back({appName, summary, body});
        return uint(notices.size());
    }
    QStringList GetCapabilities() {
        ++capabilityCalls;
        return {QStringLiteral("body")};
    }
};

const QString kEngineBus = QStringLiteral("zembrak-refusal-engine");
const QString kServiceBus = QStringLiteral("zembrak-refusal-service");

} // namespace

class UploadRefusalTest : public QObject {
    Q_OBJECT
private slots:
    void toolTextsTellTheRefusals_data();
    void toolTextsTellTheRefusals();
    void refusalWaitsLongerUntilTheSettingsChange_data();
    void refusalWaitsLongerUntilTheSettingsChange();

private:
    PrivateBus mBus;
};

void UploadRefusalTest::toolTextsTellTheRefusals_data() {
    QTest::addColumn<int>("retCode");
    QTest::addColumn<bool>("timedOut");
    QTest::addColumn<QString>("stdErr");
    QTest::addColumn<LastingRefusal>("refusal");
    const auto row = [](const char* name, int retCode, const char* text, LastingRefusal refusal,
                        bool timedOut = false) {
        QTest::newRow(name) << retCode << timedOut << QString::fromUtf8(text) << refusal;
    };
    row("AWS: wrong secret", 255,
        "The request signature we calculated does not match the signature you provided. Check your key and signing "
        "method.",
        LastingRefusal::WrongSecret);
    row("AWS: unknown access key", 255, "The AWS Access Key Id you provided does not exist in our records.",
        LastingRefusal::UnknownAccessKey);
    row("AWS: no such bucket", 255, "The specified bucket does not exist", LastingRefusal::MissingBucket);
    row("AWS: access denied", 255, "Access Denied", LastingRefusal::AccessRefused);
    row("AWS: clock off", 255, "The difference between the request time and the current time is too large.",
        LastingRefusal::ClockSkewed);
    row("no message: access denied", 255, "The server refused the upload: AccessDenied (HTTP status 403)",
        LastingRefusal::AccessRefused);
    row("no message: no such bucket", 255, "The server refused the upload: NoSuchBucket (HTTP status 404)",
        LastingRefusal::MissingBucket);
    row("a longer code is another error", 255, "The server refused the upload: NoSuchBucketPolicy (HTTP status 404)",
        LastingRefusal::None);
    row("server error: may heal", 255, "The server refused the upload: InternalError (HTTP status 500)",
        LastingRefusal::None);
    row("network down: may heal", 255, "A connection failure occurred", LastingRefusal::None);
    row("timed out: may heal", 255, "", LastingRefusal::None, true);
    row("name taken: not a refusal", 2, "The specified bucket does not exist", LastingRefusal::None);
    row("success", 0, "", LastingRefusal::None);
}

void UploadRefusalTest::toolTextsTellTheRefusals() {
    QFETCH(int, retCode);
    QFETCH(bool, timedOut);
    QFETCH(QString, stdErr);
    QFETCH(LastingRefusal, refusal);
    QCOMPARE(zembrak::LastingRefusalOf(retCode, timedOut, stdErr), refusal);
    QCOMPARE(zembrak::RefusalAdvice(zembrak::LastingRefusalOf(retCode, timedOut, stdErr)).isEmpty(),
             refusal == LastingRefusal::None);
}

void UploadRefusalTest::refusalWaitsLongerUntilTheSettingsChange_data() {
    QTest::addColumn<LastingRefusal>("refusal");
    QTest::addColumn<bool>("notificationService");
    QTest::newRow("wrong secret key") << LastingRefusal::WrongSecret << true;
    QTest::newRow("no such bucket") << LastingRefusal::MissingBucket << true;
    QTest::newRow("wrong secret key, no notification service") << LastingRefusal::WrongSecret << false;
}

void UploadRefusalTest::refusalWaitsLongerUntilTheSettingsChange() {
    QFETCH(LastingRefusal, refusal);
    QFETCH(bool, notificationService);
    std::map<std::string, std::string> gateway = testsupport::ReadEnvFile(S3GW_ENV_FILE);
    QVERIFY2(!gateway["S3GW_PORT"].empty(), "the local S3 gateway's env file is missing: " S3GW_ENV_FILE);
    EnvironmentScope environment;
    environment.set("BUCKET_COURIER_ENDPOINT", gateway["S3GW_ENDPOINT"]);

    NotificationServiceStandIn service;
    QDBusConnection serviceBus = mBus.connect(kServiceBus);
    if (notificationService) {
        QVERIFY(serviceBus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                                          QDBusConnection::ExportAllSlots));
        QVERIFY(serviceBus.registerService(QStringLiteral("org.freedesktop.Notifications")));
    }

    RigOptions options;
    options.sessionBus = [this] { return mBus.connect(kEngineBus); };
    {
        RealToolsRig<EngineRig> rig(options);
        const QString rightBucket = QString::fromStdString(gateway["S3GW_BUCKET_APP"]);
        const QString rightSecret = QString::fromStdString(gateway["S3GW_SECRET_KEY"]);
        const QString wrongBucket = QStringLiteral("zembrak-none-%1").arg(std::random_device{}());
        const auto storeSecret = [&rig](const QString& secret) {
            QString reason;
            return rig.credentials.store(secret, reason) == zembrak::CredentialStatus::Ok;
        };
        // The settings as the refusal needs them: one of them wrong.
        const auto breakSettings = [&] {
            rig.preset(zembrak::prefkeys::kAmazonS3Bucket,
                       refusal == LastingRefusal::MissingBucket ? wrongBucket : rightBucket);
            return storeSecret(refusal == LastingRefusal::WrongSecret ? QStringLiteral("not-the-secret") : rightSecret);
        };
        rig.preset(zembrak::prefkeys::kAmazonS3RemotePath, QStringLiteral("/refusal-%1").arg(std::random_device{}()));
        rig.preset(zembrak::prefkeys::kAmazonS3SharedKey, QString::fromStdString(gateway["S3GW_ACCESS_KEY"]));
        rig.preset(zembrak::prefkeys::kAmazonS3DeleteAfter, 1);
        QVERIFY(breakSettings());
        rig.start();
        zembrak::UploadQueue& queue = rig.engine().queue();
        int64_t now = 1000;
        queue.setClock([&now] { return now; });
        int runs = 0;
        QObject::connect(&queue, &zembrak::UploadQueue::uploadStarted, [&runs] { ++runs; });
        mkdir(rig.uploadDir.c_str(), 0700);
        testsupport::WriteFile(rig.uploadDir + "/a.jpg", "a picture");
        rig.switchUploadOn();

        // Ticks of the upload timer and asked-for passes, then the run one of them started, if any, to its end.
        const auto runsAfterTicks = [&] {
            for (int i = 0; i < 3; ++i) {
                rig.controls().onUploadTimer(nullptr);
                rig.controls().uploadTimer()->trigger();
            }
            if (!WaitFor([&] { return !queue.isScanInProgress() && !queue.isUploadInProgress(); }, 60))
                return -1;
            return runs;
        };
        QCOMPARE(runsAfterTicks(), 1);
        const QString said =
            refusal == LastingRefusal::WrongSecret
                ? QStringLiteral("Error uploading a.jpg to Amazon S3: The server refused the upload: "
                                 "SignatureDoesNotMatch (HTTP status 403)")
                : QStringLiteral("Error uploading a.jpg to Amazon S3: The server refused the upload: NoSuchBucket "
                                 "(HTTP status 404)");
        QCOMPARE(rig.logEntries(), QStringList{said});
        QCOMPARE(queue.lastRefusal(), refusal);
        QCOMPARE(queue.backOffMs(), zembrak::UploadQueue::kFirstRefusalWaitMs);
        // The dashboard: the error's own line, and what to do.
        QCOMPARE(rig.engine().statistics().lastUploadError(), said);
        QCOMPARE(rig.engine().statistics().lastUploadAdvice(), zembrak::RefusalAdvice(refusal));
        QVERIFY(rig.engine().statistics().nextUploadTryIn().count() > 0);

        // No try before the wait is over; then one, and a wait twice as long, up to 5 min.
        QCOMPARE(runsAfterTicks(), 1);
        now += zembrak::UploadQueue::kFirstRefusalWaitMs - 1;
        QCOMPARE(runsAfterTicks(), 1);
        int64_t wait = zembrak::UploadQueue::kFirstRefusalWaitMs;
        for (int expected = 2; wait < zembrak::UploadQueue::kLongestRefusalWaitMs; ++expected) {
            now += wait;
            QCOMPARE(runsAfterTicks(), expected);
            wait = std::min(2 * wait, zembrak::UploadQueue::kLongestRefusalWaitMs);
            QCOMPARE(queue.backOffMs(), wait);
        }
        QCOMPARE(runs, 9); // after waits of 2, 4, ... 256 s; the next wait is 300 s
        now += wait;
        QCOMPARE(runsAfterTicks(), 10);
        QCOMPARE(queue.backOffMs(), zembrak::UploadQueue::kLongestRefusalWaitMs);
        QCOMPARE(rig.countInLog(said), 10);
        QCOMPARE(rig.logEntries().size(), 10);

        // The settings read again unchanged: the wait goes on. Put right: the upload goes at once, without a tick
        // and with no time gone by.
        rig.controls().updateUIFromPreferences();
        QCOMPARE(runsAfterTicks(), 10);
        if (refusal == LastingRefusal::MissingBucket)
            rig.preset(zembrak::prefkeys::kAmazonS3Bucket, rightBucket);
        else
            QVERIFY(storeSecret(rightSecret));
        rig.controls().updateUIFromPreferences();
        QVERIFY2(WaitFor([&] { return runs == 11 && !queue.isUploadInProgress(); }, 60), qPrintable(rig.logText()));
        QCOMPARE(rig.countInLog(QStringLiteral("Uploaded a.jpg to Amazon S3")), 1);
        QCOMPARE(queue.backOffMs(), int64_t(0));
        QCOMPARE(queue.lastRefusal(), LastingRefusal::None);
        QCOMPARE(rig.engine().statistics().lastUploadAdvice(), QString());

        // Broken again after it healed: told again.
        QVERIFY(breakSettings());
        rig.controls().updateUIFromPreferences();
        testsupport::WriteFile(rig.uploadDir + "/b.jpg", "b picture");
        QCOMPARE(runsAfterTicks(), 12);
        QCOMPARE(queue.lastRefusal(), refusal);

        // Everything the engine sent on its bus has arrived once a later call of the test on the same connection
        // has: the bus keeps one sender's messages in order.
        if (notificationService) {
            QDBusConnection engineBus = mBus.connect(kEngineBus);
            QDBusMessage marker = QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
                QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("GetCapabilities"));
            QVERIFY(engineBus.send(marker));
            QVERIFY(WaitFor([&] { return service.capabilityCalls == 1; }));
            QCOMPARE(service.notices.size(), size_t(2));
            for (const NotificationServiceStandIn::Notice& notice : service.notices) {
                QCOMPARE(notice.appName, QStringLiteral("Zembrak"));
                QCOMPARE(notice.summary, QStringLiteral("Uploads refused: ") + zembrak::RefusalTitle(refusal));
                QVERIFY2(notice.body.endsWith(QLatin1Char('\n') + zembrak::RefusalAdvice(refusal)),
                         qPrintable(notice.body));
            }
            QCOMPARE(service.notices[0].body.section(QLatin1Char('\n'), 0, 0), said);
        } else {
            QVERIFY(service.notices.empty());
        }
        // Nothing but the uploads' own lines in the log, with or without a notification service.
        QCOMPARE(rig.logEntries().filter(QStringLiteral("Error")).size(), 11);
        QCOMPARE(rig.logEntries().size(), 12);
    }
    if (notificationService)
        serviceBus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    QDBusConnection::disconnectFromBus(kServiceBus);
    QDBusConnection::disconnectFromBus(kEngineBus);
}

QTEST_GUILESS_MAIN(UploadRefusalTest)
#include "UploadRefusalTest.moc"
