#include "settings/SettingsCommand.h"

#include "common/MyUtils.h"
#include "exposure/ExposureRampControl.h"
#include "notify/AlertSettings.h"
#include "settings/PreferencesController.h"

#include <QLocale>

#include <algorithm>

#include <optional>
#include <vector>

namespace zembrak {

namespace {

// A yes/no value as a user types it; nothing when it is neither.
std::optional<bool> ParseSwitch(const QString& text) {
    const QString t = text.trimmed().toLower();
    if (t == u"1" || t == u"yes" || t == u"true" || t == u"on")
        return true;
    if (t == u"0" || t == u"no" || t == u"false" || t == u"off")
        return false;
    return std::nullopt;
}

QString Number(double value) {
    return QString::number(value, 'f', QLocale::FloatingPointShortest);
}

QString YesNo(bool value) {
    return value ? QStringLiteral("yes") : QStringLiteral("no");
}

// One key as users read it: the settings file's key, how the value reads, how a typed value enters the window's
// form (for the window's checks) and how it is saved, and the words by which the window's messages about this
// field are known.
struct Key {
    const char* name;
    const char* stored;
    std::function<QString(const PreferencesController&)> get;
    std::function<void(PreferencesFormValues&, const QString&)> intoForm;
    // Saves a value that passed the checks; false when the settings file could not be written.
    std::function<bool(PreferencesController&, const QString&)> save;
    QStringList messageWords;
    bool upload = false; // checked with the S3 checks
    // A check of its own, for a key the preferences window does not show: why the value is refused, or empty.
    std::function<QString(const QString&)> refuse = {};
};

// A key the alerts read from the store as it stands (`shownUnset` while it is not set), checked by `refuse`.
Key AlertKey(const char* name, const char* stored, QString shownUnset, QString (*refuse)(const QString&)) {
    return {name,
            stored,
            [stored, shownUnset](const PreferencesController& p) {
                return p.store().value(QLatin1String(stored), shownUnset).toString();
            },
            [](PreferencesFormValues&, const QString&) {},
            [stored](PreferencesController& p, const QString& v) {
                p.store().setValue(QLatin1String(stored), v.trimmed());
                return true;
            },
            {},
            false,
            [refuse](const QString& v) { return refuse(v.trimmed()); }};
}

// A limit of the exposure ramp, shown as stored or as the ramp's default (`shownUnset`), checked as the window
// checks it (its messages start "The <words>") and saved as the number the check read.
Key RampLimitKey(const char* name, const char* stored, QString PreferencesFormValues::Ramp::*field, const char* words,
                 std::function<QString(const PreferencesController&)> shownUnset) {
    return {name,
            stored,
            [stored, shownUnset](const PreferencesController& p) {
                const QString value = p.store().value(QLatin1String(stored)).toString();
                return value.isEmpty() ? shownUnset(p) : value;
            },
            [field](PreferencesFormValues& f, const QString& v) { f.ramp.*field = v; },
            [stored](PreferencesController& p, const QString& v) {
                double value = 0;
                const QByteArray text = v.toUtf8();
                if (!ValidateDouble(std::string(text.constData(), size_t(text.size())), value))
                    return false;
                p.store().setValue(QLatin1String(stored), Number(value));
                return true;
            },
            {QLatin1String(words)}};
}

const std::vector<Key>& Keys() {
    using P = PreferencesController;
    using F = PreferencesFormValues;
    static const std::vector<Key> keys = {
        {"camera-name",
         prefkeys::kCameraName,
         [](const P& p) { return p.cameraName(); },
         [](F& f, const QString& v) {
             f.camera = F::Camera{f.camera ? f.camera->icao : 0, v};
         },
         [](P& p, const QString& v) {
             // Another camera: the handle of the one before is not its handle; the camera list of the next
             // start finds the new one's by its name.
             const bool other = v != p.cameraName();
             const bool shownFollows = p.cameraShownName().isEmpty() || p.cameraShownName() == p.cameraName();
             return p.saveCameraName(v) && (!other || p.saveCameraObjHandle(0)) &&
                    (!shownFollows || p.saveCameraShownName(v));
         },
         {QStringLiteral("camera name"), QStringLiteral("No camera is selected")}},
        {"camera-shown-name",
         prefkeys::kCameraShownName,
         [](const P& p) { return p.cameraShownName(); },
         [](F&, const QString&) {},
         [](P& p, const QString& v) { return p.saveCameraShownName(v); },
         {}},
        {"network-camera",
         prefkeys::kNetworkCamera,
         [](const P& p) { return p.networkCamera(); },
         [](F& f, const QString& v) { f.networkCamera = v; },
         [](P& p, const QString& v) {
             QString address = v;
             QStringList ignored;
             P::validateNetworkCamera(ignored, address);
             return p.saveNetworkCamera(address);
         },
         {QStringLiteral("Network Camera")}},
        {"save-directory",
         prefkeys::kSaveDir,
         [](const P& p) { return p.storedFormValues().saveDir; },
         [](F& f, const QString& v) { f.saveDir = v; },
         [](P& p, const QString& v) { return p.saveSaveDir(v); },
         {QStringLiteral("Save Directory")}},
        {"picture-interval",
         prefkeys::kPictInterval,
         [](const P& p) { return Number(p.pictInterval()); },
         [](F& f, const QString& v) { f.pictInterval = v; },
         [](P& p, const QString& v) {
             QStringList ignored;
             double seconds = 0;
             p.validatePictInterval(ignored, v, seconds);
             return p.savePictInterval(seconds);
         },
         {QStringLiteral("Picture Interval")}},
        {"image-name-pattern",
         prefkeys::kImageNamePat,
         [](const P& p) { return p.imageNamePat(); },
         [](F& f, const QString& v) { f.imageNamePat = v; },
         [](P& p, const QString& v) {
             QString pattern = v;
             QStringList ignored;
             p.validateNamePattern(ignored, pattern, QString());
             return p.saveImageNamePat(pattern);
         },
         {QStringLiteral("Image Name Pattern")}},
        {"thumbnail-name-pattern",
         prefkeys::kThumNamePat,
         [](const P& p) { return p.thumNamePat(); },
         [](F& f, const QString& v) { f.thumNamePat = v; },
         [](P& p, const QString& v) {
             QString pattern = v;
             QStringList ignored;
             p.validateNamePattern(ignored, pattern, QString());
             return p.saveThumNamePat(pattern);
         },
         {QStringLiteral("Thumbnail Name Pattern")}},
        {"thumbnail-percent",
         prefkeys::kThumPct,
         [](const P& p) { return Number(p.thumPct()); },
         [](F& f, const QString& v) { f.thumPct = v; },
         [](P& p, const QString& v) {
             QStringList ignored;
             double percent = 0;
             p.validateThumPercent(v, percent, ignored);
             return p.saveThumPct(percent);
         },
         {QStringLiteral("Thumbnail percent")}},
        {"bucket",
         prefkeys::kAmazonS3Bucket,
         [](const P& p) { return p.amazonS3Bucket(); },
         [](F& f, const QString& v) { f.bucket = v; },
         [](P& p, const QString& v) { return p.saveAmazonS3Bucket(v); },
         {QStringLiteral("bucket name")},
         true},
        {"remote-path",
         prefkeys::kAmazonS3RemotePath,
         [](const P& p) { return p.amazonS3RemotePath(); },
         [](F& f, const QString& v) { f.remotePath = v; },
         [](P& p, const QString& v) { return p.saveAmazonS3RemotePath(v); },
         {QStringLiteral("remote path")},
         true},
        {"access-key-id",
         prefkeys::kAmazonS3SharedKey,
         [](const P& p) { return p.amazonS3SharedKey(); },
         [](F& f, const QString& v) { f.sharedKey = v; },
         [](P& p, const QString& v) { return p.saveAmazonS3SharedKey(v); },
         {QStringLiteral("shared key")},
         true},
        {"access",
         prefkeys::kAmazonS3Access,
         [](const P& p) { return p.amazonS3Access(); },
         [](F& f, const QString& v) { f.accessPrivate = v.trimmed().toLower() != u"public"; },
         [](P& p, const QString& v) { return p.saveAmazonS3Access(v.trimmed().toLower()); },
         {QStringLiteral("Amazon S3 access")},
         true},
        {"delete-after-upload",
         prefkeys::kAmazonS3DeleteAfter,
         [](const P& p) { return YesNo(p.amazonS3DeleteAfter()); },
         [](F& f, const QString& v) { f.deleteAfter = ParseSwitch(v).value_or(false); },
         [](P& p, const QString& v) { return p.saveAmazonS3DeleteAfter(*ParseSwitch(v)); },
         {QStringLiteral("delete-after-upload")},
         true},
        {"endpoint",
         prefkeys::kAmazonS3Endpoint,
         [](const P& p) { return p.amazonS3Endpoint(); },
         [](F& f, const QString& v) { f.service.endpoint = v; },
         [](P& p, const QString& v) { return p.saveAmazonS3Endpoint(v.trimmed()); },
         {QStringLiteral("service address")},
         true},
        {"region",
         prefkeys::kAmazonS3Region,
         [](const P& p) { return p.amazonS3Region(); },
         [](F& f, const QString& v) { f.service.region = v; },
         [](P& p, const QString& v) { return p.saveAmazonS3Region(v.trimmed()); },
         {QStringLiteral("region")},
         true},
        {"path-style",
         prefkeys::kAmazonS3PathStyle,
         [](const P& p) { return YesNo(p.amazonS3PathStyle()); },
         [](F& f, const QString& v) { f.service.pathStyle = ParseSwitch(v).value_or(false); },
         [](P& p, const QString& v) { return p.saveAmazonS3PathStyle(*ParseSwitch(v)); },
         {QStringLiteral("path-style")},
         true},
        {"ramp-enabled",
         rampkeys::kEnabled,
         [](const P& p) { return YesNo(p.store().value(QLatin1String(rampkeys::kEnabled), false).toBool()); },
         [](F& f, const QString& v) { f.ramp.enabled = ParseSwitch(v).value_or(false); },
         [](P& p, const QString& v) {
             p.store().setValue(QLatin1String(rampkeys::kEnabled), *ParseSwitch(v));
             return true;
         },
         {}},
        {"resume-interrupted-run",
         prefkeys::kResumeInterruptedRun,
         [](const P& p) {
             return YesNo(p.store().value(QLatin1String(prefkeys::kResumeInterruptedRun), false).toBool());
         },
         [](F&, const QString&) {},
         [](P& p, const QString& v) {
             p.store().setValue(QLatin1String(prefkeys::kResumeInterruptedRun), *ParseSwitch(v));
             return true;
         },
         {},
         false,
         [](const QString& v) {
             return ParseSwitch(v) ? QString()
                                   : QStringLiteral("The resume-interrupted-run setting must be yes or no.");
         }},
        RampLimitKey("ramp-longest-shutter", rampkeys::kLongestShutter, &F::Ramp::longestShutter, "Longest Shutter",
                     [](const P& p) { return Number(ExposureRampControl::DefaultLongestShutter(p.pictInterval())); }),
        RampLimitKey("ramp-highest-iso", rampkeys::kHighestIso, &F::Ramp::highestIso, "Highest ISO",
                     [](const P&) { return Number(RampSettings{}.highestIso); }),
        RampLimitKey("ramp-max-rate", rampkeys::kMaxRate, &F::Ramp::maxRate, "Largest Rate",
                     [](const P&) { return Number(RampSettings{}.maxRate); }),
        RampLimitKey("ramp-night-darken", rampkeys::kNightDarken, &F::Ramp::nightDarken, "Night Darkening",
                     [](const P&) { return Number(RampSettings{}.nightDarken); }),
        AlertKey("alerts-webhook-url", alertkeys::kWebhookUrl, QString(), CheckWebhookUrl),
        AlertKey("alerts-command", alertkeys::kCommand, QString(), CheckAlertCommand),
        AlertKey("alerts-uploads-failing-minutes", alertkeys::kUploadsFailingMinutes,
                 QString::number(kDefaultUploadsFailingMinutes), CheckUploadsFailingMinutes),
    };
    return keys;
}

const Key* FindKey(const QString& name) {
    for (const Key& key : Keys())
        if (name == QLatin1String(key.name))
            return &key;
    return nullptr;
}

// The stored settings as the window's form holds them, with the stored camera as headless takes it.
PreferencesFormValues StoredForm(const PreferencesController& prefs) {
    PreferencesFormValues form = prefs.storedFormValues();
    if (!form.camera && !prefs.cameraName().isEmpty())
        form.camera = PreferencesFormValues::Camera{prefs.cameraObjHandle(), prefs.cameraName()};
    return form;
}

// The checks capture runs before it starts, in the window's order; with `upload`, the S3 checks first, as the
// window runs them. The secret key is checked only where it is asked for.
QStringList Checks(const PreferencesController& prefs, const PreferencesFormValues& form, bool upload,
                   const QString& secretKey) {
    QStringList reasons;
    if (upload) {
        prefs.validateAmazonS3PrefForBucket(form.bucket, form.remotePath, form.sharedKey, secretKey, reasons);
        prefs.validateAmazonS3Service(form.service.endpoint, form.service.region, reasons);
    }
    prefs.validateCaptureFormValues(form, reasons);
    return reasons;
}

// What the window would say about `key` set to `value`: its own messages about that field, and about the pair of
// name patterns when one of them changes.
QStringList Refusals(const PreferencesController& prefs, const Key& key, const QString& value) {
    QStringList refusals;
    if (key.refuse) {
        if (const QString why = key.refuse(value); !why.isEmpty())
            refusals << why;
        return refusals;
    }
    if (key.name == QLatin1String("access") && value.trimmed().toLower() != u"private" &&
        value.trimmed().toLower() != u"public")
        refusals << QStringLiteral("The Amazon S3 access must be private or public.");
    if ((key.name == QLatin1String("delete-after-upload") || key.name == QLatin1String("path-style") ||
         key.name == QLatin1String("ramp-enabled")) &&
        !ParseSwitch(value))
        refusals << QStringLiteral("The %1 setting must be yes or no.").arg(QLatin1String(key.name));
    if (!refusals.isEmpty() || key.messageWords.isEmpty())
        return refusals;
    PreferencesFormValues form = StoredForm(prefs);
    key.intoForm(form, value);
    // The secret key plays no part in any other field's message.
    const QStringList reasons = Checks(prefs, form, key.upload, QStringLiteral("unchecked-here"));
    const bool pattern =
        key.name == QLatin1String("image-name-pattern") || key.name == QLatin1String("thumbnail-name-pattern");
    for (const QString& reason : reasons) {
        const bool aboutKey = std::any_of(key.messageWords.begin(), key.messageWords.end(),
                                          [&](const QString& words) { return reason.contains(words); });
        const bool aboutPair = pattern && reason.contains(QLatin1String("must give different names"));
        if ((aboutKey && !reason.contains(QLatin1String("must give different names"))) || aboutPair)
            refusals << reason;
    }
    return refusals;
}

} // namespace

QString SettingsCommandUsage() {
    QString keys;
    for (const Key& key : Keys())
        keys += (keys.isEmpty() ? QString() : QStringLiteral(", ")) + QLatin1String(key.name);
    return QStringLiteral(
               "Usage: Zembrak [--settings FILE] settings list\n"
               "       Zembrak [--settings FILE] settings get KEY\n"
               "       Zembrak [--settings FILE] settings set KEY VALUE\n"
               "       Zembrak [--settings FILE] settings unset KEY\n"
               "       Zembrak [--settings FILE] settings check [--upload]\n"
               "       Zembrak [--settings FILE] settings set-secret < FILE_WITH_THE_KEY\n"
               "\n"
               "Reads and changes the settings file the app uses (or FILE). A value is checked as the preferences\n"
               "window checks it and refused, with the window's message and exit status 2, where the window would\n"
               "refuse it. check runs the checks capture runs before it starts (with --upload the S3 settings too)\n"
               "and exits 2 with a line for each reason. set-secret reads the S3 secret key from standard input\n"
               "into the desktop's keyring, or a file beside the settings that only you can read; it is never\n"
               "shown. Yes/no keys take yes, no, 1, 0, true, false, on or off.\n"
               "\n"
               "KEY: ") +
           keys + QStringLiteral("\n");
}

int RunSettingsCommand(const QStringList& args, QSettings& settings, PreferencesController& prefs,
                       const SettingsCommandIo& io) {
    const QString command = args.value(0);
    auto usage = [&](const QString& why) {
        io.err(QStringLiteral("Zembrak: ") + why);
        for (const QString& line : SettingsCommandUsage().split(u'\n', Qt::SkipEmptyParts))
            io.err(line);
        return 2;
    };
    auto keyOf = [&](const QString& name) -> const Key* {
        const Key* key = FindKey(name);
        if (!key)
            usage(QStringLiteral("unknown settings key \"%1\"").arg(name));
        return key;
    };
    auto written = [&] {
        settings.sync();
        if (settings.status() == QSettings::NoError)
            return 0;
        io.err(QStringLiteral("Zembrak: the settings file %1 could not be written").arg(settings.fileName()));
        return 1;
    };

    if (command == u"list" && args.size() == 1) {
        for (const Key& key : Keys())
            io.out(QLatin1String(key.name) + QStringLiteral(" = ") + key.get(prefs));
        io.out(QStringLiteral("secret-key = ") +
               (prefs.amazonS3SecretKey().isEmpty() ? QStringLiteral("(not set)") : QStringLiteral("(set)")));
        return 0;
    }
    if (command == u"get" && args.size() == 2) {
        const Key* key = keyOf(args[1]);
        if (!key)
            return 2;
        io.out(key->get(prefs));
        return 0;
    }
    if (command == u"set" && args.size() == 3) {
        const Key* key = keyOf(args[1]);
        if (!key)
            return 2;
        const QStringList refusals = Refusals(prefs, *key, args[2]);
        if (!refusals.isEmpty()) {
            for (const QString& refusal : refusals)
                io.err(QStringLiteral("Zembrak: %1 is not set: %2").arg(QLatin1String(key->name), refusal));
            return 2;
        }
        if (!key->save(prefs, args[2])) {
            io.err(QStringLiteral("Zembrak: the settings file %1 could not be written").arg(settings.fileName()));
            return 1;
        }
        const int status = written();
        if (status == 0)
            io.out(QLatin1String(key->name) + QStringLiteral(" = ") + key->get(prefs));
        return status;
    }
    if (command == u"unset" && args.size() == 2) {
        const Key* key = keyOf(args[1]);
        if (!key)
            return 2;
        settings.remove(QLatin1String(key->stored));
        const int status = written();
        if (status == 0)
            io.out(QLatin1String(key->name) + QStringLiteral(" = ") + key->get(prefs));
        return status;
    }
    if (command == u"check" && (args.size() == 1 || (args.size() == 2 && args[1] == u"--upload"))) {
        const bool upload = args.size() == 2;
        const QStringList reasons =
            Checks(prefs, StoredForm(prefs), upload, upload ? prefs.amazonS3SecretKey() : QString());
        for (const QString& reason : reasons)
            io.err(QStringLiteral("Zembrak: capture is not possible with the settings in %1: %2")
                       .arg(settings.fileName(), reason));
        if (!reasons.isEmpty())
            return 2;
        io.out(QStringLiteral("The settings in %1 pass the checks%2.")
                   .arg(settings.fileName(), upload ? QStringLiteral(", uploading included") : QString()));
        return 0;
    }
    if (command == u"set-secret" && args.size() == 1) {
        QByteArray input = io.readInput();
        // One line: a newline typed or left by `echo` at its end is not part of the key.
        while (input.endsWith('\n') || input.endsWith('\r'))
            input.chop(1);
        const QString secret = QString::fromUtf8(input);
        QStringList refusals;
        prefs.validateAmazonS3PrefForBucket(prefs.amazonS3Bucket(), prefs.amazonS3RemotePath(),
                                            prefs.amazonS3SharedKey(), secret, refusals);
        refusals.removeIf([](const QString& r) { return !r.contains(QLatin1String("secret key")); });
        if (!refusals.isEmpty()) {
            io.err(QStringLiteral("Zembrak: the secret key is not set: ") + refusals.first());
            return 2;
        }
        if (!prefs.saveAmazonS3SecretKey(secret)) {
            io.err(QStringLiteral("Zembrak: the secret key could not be stored (the log line above says why)"));
            return 1;
        }
        io.out(QStringLiteral("The secret key is stored."));
        return 0;
    }
    return usage(command.isEmpty() ? QStringLiteral("settings needs a command")
                                   : QStringLiteral("cannot read the settings command line"));
}

} // namespace zembrak
