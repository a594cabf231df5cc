// The settings side of PreferencesController: defaults, stored forms, the field checks with their messages,
// the stored checks and the form check with its save.

#include "settings/CaptureSettings.h"
#include "support/SettingsTestSupport.h"

#include <QtGlobal>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace zembrak;
using namespace apptest;
using testsupport::TempDir;

namespace {

// The expected messages are spelled out in full, and the tests compare whole message lists with
// them. A change to the wording, or even to the punctuation, in the controller therefore has to be
// repeated here.
const QString kBucketMsg = "Amazon S3 bucket name is not valid (refer to Amazon docs).";
const QString kRemotePathMsg = "Amazon S3 remote path is not valid (must start with '/', and refer to Amazon docs).";
const QString kSharedKeyMsg = "Amazon S3 shared key is not valid (refer to Amazon docs).";
const QString kSecretKeyMsg = "Amazon S3 secret key is not valid (refer to Amazon docs).";
const QString kIntervalMsg = "The Picture Interval is not a valid floating point number.";
const QString kPctNumberMsg = "The Thumbnail percent is not a valid floating point number.";
const QString kPctRangeMsg = "The Thumbnail percent must be between 10 and 100";
const QString kNoDirMsg = "The Save Directory does not exist.";
const QString kNoWriteMsg = "You don't have permission to write files to the Save Directory.";
const QString kNoCameraMsg = "No camera is selected.";

// fromStdString reads the bytes as UTF-8, so a path made with std::string compares equal to the
// QString the controller returns for it.
QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

} // namespace

// ---- Defaults and stored forms ----

TEST_F(SettingsTest, EmptyStoreReadsTheDefaultsAndWritesNothing) {
    EXPECT_EQ(prefs->amazonS3Bucket(), "");
    EXPECT_EQ(prefs->amazonS3RemotePath(), "/");
    EXPECT_EQ(prefs->amazonS3SharedKey(), "");
    EXPECT_EQ(prefs->amazonS3SecretKey(), "");
    EXPECT_EQ(prefs->amazonS3Access(), "private");
    EXPECT_FALSE(prefs->amazonS3DeleteAfter());
    EXPECT_EQ(prefs->cameraObjHandle(), 0u);
    EXPECT_EQ(prefs->cameraName(), "");
    EXPECT_EQ(prefs->cameraShownName(), "");
    // The default save folder comes back as a full path below the home folder of the fixture, not
    // with a "~" in it.
    EXPECT_EQ(prefs->saveDir(), Q(home) + "/Pictures");
    EXPECT_EQ(prefs->imageNamePat(), "%i_%d.%e");
    EXPECT_EQ(prefs->thumNamePat(), "%i_%d.%e");
    EXPECT_EQ(prefs->thumPct(), 10.0);
    EXPECT_EQ(prefs->pictInterval(), 60.0);

    mkdir((home + "/Pictures").c_str(), 0700); // even with the folder there, no camera is stored
    EXPECT_FALSE(prefs->validateSavedCaptureValues());
    // The defaults alone cannot pass the upload check: the empty bucket, shared key and secret key
    // are each refused by their field check, see AmazonS3ChecksAllRunInOrder.
    EXPECT_FALSE(prefs->validateSavedUploadValues());

    // Defaults are never written: reading every key left the store empty.
    restart();
    EXPECT_TRUE(settings->allKeys().isEmpty()) << settingsFileText();
}

TEST_F(SettingsTest, FirstRunIsTrueOnceAndStaysFalseInLaterRuns) {
    // Asking is what marks the first run as over: the first call answers true and stores the mark,
    // so the second call answers false already. Code that needs the answer in two places has to
    // ask once and keep it.
    EXPECT_TRUE(prefs->isFirstRun());
    EXPECT_FALSE(prefs->isFirstRun());
    restart();
    EXPECT_FALSE(prefs->isFirstRun());
    EXPECT_EQ(settings->value("first run - 2").toInt(), 1);
}

TEST_F(SettingsTest, EverySaveIsSeenByTheNextReadAndSurvivesARestart) {
    ASSERT_TRUE(prefs->saveAmazonS3Bucket("my-bucket"));
    EXPECT_EQ(prefs->amazonS3Bucket(), "my-bucket"); // not cached: the very next read sees it
    ASSERT_TRUE(prefs->saveAmazonS3RemotePath("/time lapse/"));
    ASSERT_TRUE(prefs->saveAmazonS3SharedKey("AKIAEXAMPLE"));
    ASSERT_TRUE(prefs->saveAmazonS3Access("public"));
    ASSERT_TRUE(prefs->saveAmazonS3DeleteAfter(true));
    ASSERT_TRUE(prefs->saveCameraObjHandle(42));
    ASSERT_TRUE(prefs->saveCameraName("Canon EOS 5D"));
    ASSERT_TRUE(prefs->saveCameraShownName("Canon EOS 5D"));
    ASSERT_TRUE(prefs->saveSaveDir("~/Shots"));
    ASSERT_TRUE(prefs->saveImageNamePat("img_%d.%e"));
    ASSERT_TRUE(prefs->saveThumNamePat("thum_%d.%e"));
    // These two doubles show a loss of digits at once. 33.333333333333336 needs all 17 of its
    // digits to come back as the same double, and 0.1 has no exact binary form. EXPECT_EQ below
    // compares doubles exactly, so storing them with, say, 15 digits would fail for the first one.
    ASSERT_TRUE(prefs->saveThumPct(33.333333333333336));
    ASSERT_TRUE(prefs->savePictInterval(0.1));

    restart();
    EXPECT_EQ(prefs->amazonS3Bucket(), "my-bucket");
    EXPECT_EQ(prefs->amazonS3RemotePath(), "/time lapse/");
    EXPECT_EQ(prefs->amazonS3SharedKey(), "AKIAEXAMPLE");
    EXPECT_EQ(prefs->amazonS3Access(), "public");
    EXPECT_TRUE(prefs->amazonS3DeleteAfter());
    EXPECT_EQ(prefs->cameraObjHandle(), 42u);
    EXPECT_EQ(prefs->cameraName(), "Canon EOS 5D");
    EXPECT_EQ(prefs->cameraShownName(), "Canon EOS 5D");
    // The "~" is expanded when the folder is read, not when it is saved. The getter gives the full
    // path while the key keeps the short form, as the next check shows.
    EXPECT_EQ(prefs->saveDir(), Q(home) + "/Shots");
    EXPECT_EQ(settings->value("save directory").toString(), "~/Shots"); // stored as shown
    EXPECT_EQ(prefs->imageNamePat(), "img_%d.%e");
    EXPECT_EQ(prefs->thumNamePat(), "thum_%d.%e");
    EXPECT_EQ(prefs->thumPct(), 33.333333333333336); // every bit of the double
    EXPECT_EQ(prefs->pictInterval(), 0.1);
    // The flag was true until here, so this shows that a saved false replaces a stored true.
    ASSERT_TRUE(prefs->saveAmazonS3DeleteAfter(false));
    EXPECT_FALSE(prefs->amazonS3DeleteAfter());
}

TEST_F(SettingsTest, TextsThatTheIniFormatTreatsSpeciallyComeBackUnchanged) {
    // A comma would read back as a list, a leading "@" as a typed value, and so on, if stored carelessly.
    const std::vector<QString> texts = {
        "a,b",   "%i, %d.%e",  "@Variant(x)", "@@",        " lead and trail ", "x=y",       "#not a comment",
        ";semi", "\"quoted\"", "back\\slash", "line\nend", "ünïcödé",          "[General]", "",
    };
    // Each text goes through two keys and a restart before it is compared. The last one, the empty
    // text, has a rule of its own: a stored empty pattern must come back empty and not as the
    // default "%i_%d.%e", so the getter may fall back only when the key is absent.
    for (const QString& text : texts) {
        ASSERT_TRUE(prefs->saveImageNamePat(text));
        ASSERT_TRUE(prefs->saveCameraName(text));
        restart();
        EXPECT_EQ(prefs->imageNamePat(), text);
        EXPECT_EQ(prefs->cameraName(), text);
    }
}

// SettingsTest is a complete fixture already, so the parameter is added through
// WithParamInterface; TestWithParam would bring in a second ::testing::Test base.
class CameraHandleTest : public SettingsTest, public ::testing::WithParamInterface<uint32_t> {};

// The handle is stored as a signed number with the same 32 bits: 0x7fffffff is stored as
// 2147483647, 0x80000000 as -2147483648 and 0xffffffff as -1. Reading has to turn the negative
// numbers back into the same unsigned handles.
TEST_P(CameraHandleTest, WrittenSignedReadUnsignedEveryBitSurvives) {
    const uint32_t handle = GetParam();
    ASSERT_TRUE(prefs->saveCameraObjHandle(handle));
    restart();
    EXPECT_EQ(prefs->cameraObjHandle(), handle);
    // The stored form is the signed 32-bit number with the same bits.
    EXPECT_EQ(settings->value("objCamera").toLongLong(), static_cast<long long>(static_cast<int32_t>(handle)));
}

// The values lie at both ends of the range and on both sides of the sign bit, where the signed and
// the unsigned reading part ways.
INSTANTIATE_TEST_SUITE_P(Handles, CameraHandleTest, ::testing::Values(0u, 1u, 0x7fffffffu, 0x80000000u, 0xffffffffu));

TEST_F(SettingsTest, HandWrittenValuesReadSensibly) {
    // An unsigned number, as another writer might leave it, reads as the same handle.
    settings->setValue("objCamera", "4294967295");
    // 4294967295 does not fit a signed 32-bit number, so the text has to be read with a wider type
    // and then cut to 32 bits. It gives the same handle as the -1 that the controller itself would
    // have stored.
    EXPECT_EQ(prefs->cameraObjHandle(), 0xffffffffu);
    settings->setValue("objCamera", "camera");
    // A text that is no number reads as handle 0, the value that also stands for no camera.
    EXPECT_EQ(prefs->cameraObjHandle(), 0u);
    // The flag is read as a number: 2 is not zero and so means true, while "yes" holds no number
    // and means false. QVariant::toBool() would turn "yes" into true, so the getter cannot be
    // replaced by it without changing this.
    settings->setValue("azs3deleteafter", 2);
    EXPECT_TRUE(prefs->amazonS3DeleteAfter());
    settings->setValue("azs3deleteafter", "yes");
    EXPECT_FALSE(prefs->amazonS3DeleteAfter());
    settings->setValue("thumpct", "big");
    settings->setValue("picture interval", "");
    // For these two keys a stored text that is no number, the empty one included, counts as absent
    // and gives the default. This differs from the name patterns, where a stored empty text is
    // kept.
    EXPECT_EQ(prefs->thumPct(), 10.0);
    EXPECT_EQ(prefs->pictInterval(), 60.0);
}

TEST_F(SettingsTest, TildeExpansion) {
    EXPECT_EQ(ExpandTildeInPath("~"), Q(home));
    EXPECT_EQ(ExpandTildeInPath("~/a/b"), Q(home) + "/a/b");
    // A "~" has a meaning only as the first character; further along the path it is an ordinary
    // character and stays.
    EXPECT_EQ(ExpandTildeInPath("/abs/~/x"), "/abs/~/x");
    // "~name" stands for the home folder of that user, so this line expects the machine to have
    // root's home at /root. For a name without an account, as in the next line, the path is handed
    // back unchanged instead of becoming empty.
    EXPECT_EQ(ExpandTildeInPath("~root/x"), "/root/x");
    EXPECT_EQ(ExpandTildeInPath("~no-such-user-zembrak/x"), "~no-such-user-zembrak/x");
}

TEST(SettingsStore, UserStoreIsAnIniFileInTheXdgConfigFolder) {
    TempDir dir("zembrak-xdg");
    const char* old = getenv("XDG_CONFIG_HOME");
    // The value is copied before setenv changes the variable, because the pointer from getenv may
    // not be used after that. The optional keeps a variable that was unset apart from one that was
    // set to an empty text.
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    auto store = MakeUserSettingsStore();
    EXPECT_EQ(store->fileName(), Q(dir / "Zembrak/Zembrak.ini"));
    EXPECT_EQ(SettingsFolder(*store), Q(dir / "Zembrak"));
    // The store goes away while the variable still names its folder and the folder still exists.
    // TempDir was declared first and is therefore destroyed last.
    store.reset();
    // The environment belongs to the whole process, so later tests must find it as it was. That
    // includes the variable being absent if it was absent before.
    if (saved)
        setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

// ---- Pattern expansion ----

struct PatternRow {
    const char* pattern;
    const char* i;
    const char* d;
    const char* e;
    const char* expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of its
// type. Without it a failing row would be printed as the raw bytes of the struct.
void PrintTo(const PatternRow& r, std::ostream* os) {
    *os << Printable(r.pattern);
}

class NameFromPatternTest : public ::testing::TestWithParam<PatternRow> {};

// The markers are replaced in three passes, "%i" first, then "%d", then "%e". With "%i" as the
// pattern and "%d%e" as its value, the text goes from "%d%e" to "D%e" to "DE". With "%d" as the
// pattern and "%i" as its value, the "%i" pass is over already and the result stays "%i".
TEST_P(NameFromPatternTest, Expands) {
    const PatternRow& r = GetParam();
    EXPECT_EQ(PreferencesController::getNameFromPattern(r.pattern, r.i, r.d, r.e), QString(r.expected));
}

// There is no escape for a percent sign. In "%x%%i%" the second "%" stays as it is and the "%i"
// after it is still replaced, which gives "%x%P%".
INSTANTIATE_TEST_SUITE_P(
    Rows, NameFromPatternTest,
    ::testing::Values(PatternRow{"%i_%d.%e", "pic", "2010-01-22_09-12-23", "jpg", "pic_2010-01-22_09-12-23.jpg"},
                      PatternRow{"%i%i-%e%e", "a", "b", "c", "aa-cc"},
                      // A marker brought in by a field is replaced by a later pass, never by an earlier one.
                      PatternRow{"%i", "%d%e", "D", "E", "DE"}, PatternRow{"%d", "I", "%i", "E", "%i"},
                      PatternRow{"%e", "I", "D", "%i%d", "%i%d"},
                      // Case-sensitive; other "%" sequences stay.
                      PatternRow{"%I_%D.%E", "i", "d", "e", "%I_%D.%E"}, PatternRow{"%x%%i%", "P", "D", "E", "%x%P%"},
                      PatternRow{"", "i", "d", "e", ""}, PatternRow{"plain.jpg", "i", "d", "e", "plain.jpg"}));

// ---- Field checks ----

struct NamePatternRow {
    // The pattern goes in and comes back through the same reference, so a row holds both the text
    // before the check and the text after it.
    QString pattern;
    QString trimmed; // what the check hands back
    QString ending;  // "" when accepted
};

void PrintTo(const NamePatternRow& r, std::ostream* os) {
    *os << "pattern=" << Printable(r.pattern);
}

class NamePatternTest : public SettingsTest, public ::testing::WithParamInterface<NamePatternRow> {};

TEST_P(NamePatternTest, ChecksTheSampleNameAndHandsBackTheTrimmedPattern) {
    const NamePatternRow& r = GetParam();
    // The list starts with a message of its own to show that this check adds to the list and does
    // not clear it. That is what lets several checks share one list.
    QStringList errors{"earlier message"};
    QString pattern = r.pattern;
    const bool accepted = prefs->validateNamePattern(errors, pattern, "Image Name Pattern");
    // The trimmed pattern is handed back whether or not it is accepted, so a caller has to use the
    // changed variable and not the text it passed in.
    EXPECT_EQ(pattern, r.trimmed);
    if (r.ending.isEmpty()) {
        EXPECT_TRUE(accepted);
        EXPECT_EQ(errors, QStringList{"earlier message"});
    } else {
        EXPECT_FALSE(accepted);
        // The message quotes the trimmed pattern, not the text as typed. The parentheses around
        // the list keep the commas inside the braces from being taken as separators of the macro's
        // arguments.
        EXPECT_EQ(errors, (QStringList{"earlier message", "Image Name Pattern \"" + r.trimmed + "\"" + r.ending}));
    }
}

const QString kIllegal = " contains illegal special characters.";

// The length is measured on a sample name in which "%i" becomes three characters, not on the
// pattern itself: 1021 letters and "%i" make 1024 characters and pass, 1022 letters make 1025 and
// fail. An empty pattern, or one of blanks only, gets the message about illegal characters as
// well. The last two rows hold half a surrogate pair, which has no UTF-8 form, and a NUL in the
// middle of the text.
INSTANTIATE_TEST_SUITE_P(
    Rows, NamePatternTest,
    ::testing::Values(NamePatternRow{" %i_%d.%e ", "%i_%d.%e", ""}, NamePatternRow{"\t%i.%e\t", "%i.%e", ""},
                      NamePatternRow{"%e.%i", "%e.%i", ""}, NamePatternRow{"", "", kIllegal},
                      NamePatternRow{" \t ", "", kIllegal}, NamePatternRow{".%i", ".%i", " cannot start with a '.'"},
                      NamePatternRow{"-%i", "-%i", " cannot start with a '-'"},
                      NamePatternRow{"%i_\u00e9.%e", "%i_\u00e9.%e", kIllegal}, // no S3 key: not ASCII
                      NamePatternRow{"%i/%d.%e", "%i/%d.%e", kIllegal},         // a path, not a file name
                      NamePatternRow{QString(1021, 'a') + "%i", QString(1021, 'a') + "%i", ""}, // 1024 characters
                      NamePatternRow{QString(1022, 'a') + "%i", QString(1022, 'a') + "%i", kIllegal},
                      NamePatternRow{QString("%i") + QChar(0xd800), QString("%i") + QChar(0xd800), kIllegal},
                      NamePatternRow{QString("%i") + QChar(0) + ".%e", QString("%i") + QChar(0) + ".%e", kIllegal}));

TEST_F(SettingsTest, NamePatternMessageStartsWithTheFieldName) {
    QStringList errors;
    QString pattern = ".%i";
    EXPECT_FALSE(prefs->validateNamePattern(errors, pattern, "Thumbnail Name Pattern"));
    EXPECT_EQ(errors, QStringList{"Thumbnail Name Pattern \".%i\" cannot start with a '.'"});
}

struct NumberRow {
    QString text;
    bool accepted;
    // The value expected in the output argument, which is written on refusal too.
    double handedOut;
    QString message; // "" when accepted
};

void PrintTo(const NumberRow& r, std::ostream* os) {
    *os << "text=" << Printable(r.text);
}

class ThumPercentTest : public SettingsTest, public ::testing::WithParamInterface<NumberRow> {};

TEST_P(ThumPercentTest, ParsesAndChecksTheRange) {
    const NumberRow& r = GetParam();
    // The stored value is neither the default of 10 nor a number from the rows, so a result of 25
    // can come only from the fallback to the setting.
    ASSERT_TRUE(prefs->saveThumPct(25.0)); // what a text that is no number falls back to
    QStringList errors;
    // No row expects -1, so a check that left its output argument untouched would show up.
    double pct = -1;
    EXPECT_EQ(prefs->validateThumPercent(r.text, pct, errors), r.accepted);
    EXPECT_EQ(pct, r.handedOut);
    EXPECT_EQ(errors, r.message.isEmpty() ? QStringList{} : QStringList{r.message});
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ThumPercentTest,
    ::testing::Values(NumberRow{"10", true, 10.0, ""}, NumberRow{"100", true, 100.0, ""},
                      NumberRow{" 50.5\t", true, 50.5, ""}, NumberRow{"9.9", false, 9.9, kPctRangeMsg},
                      NumberRow{"100.5", false, 100.5, kPctRangeMsg}, NumberRow{"abc", false, 25.0, kPctNumberMsg},
                      NumberRow{"-5", false, 25.0, kPctNumberMsg}, NumberRow{"", false, 25.0, kPctNumberMsg}));

class PictIntervalTest : public SettingsTest, public ::testing::WithParamInterface<NumberRow> {};

// Unlike the percent, the interval has no range here: 0 passes and so does 3600. "2,5" counts as a
// number and gives 2.0, while the exponent form "1e3" and a minus sign are refused and hand out
// the stored 30.0.
TEST_P(PictIntervalTest, AcceptsEveryNumberThatParses) {
    const NumberRow& r = GetParam();
    ASSERT_TRUE(prefs->savePictInterval(30.0));
    QStringList errors;
    double interval = -1;
    EXPECT_EQ(prefs->validatePictInterval(errors, r.text, interval), r.accepted);
    EXPECT_EQ(interval, r.handedOut);
    EXPECT_EQ(errors, r.message.isEmpty() ? QStringList{} : QStringList{r.message});
}

INSTANTIATE_TEST_SUITE_P(Rows, PictIntervalTest,
                         ::testing::Values(NumberRow{"0", true, 0.0, ""}, NumberRow{"3600", true, 3600.0, ""},
                                           NumberRow{"2,5", true, 2.0, ""}, NumberRow{"1e3", false, 30.0, kIntervalMsg},
                                           NumberRow{"-1", false, 30.0, kIntervalMsg},
                                           NumberRow{"", false, 30.0, kIntervalMsg}));

TEST_F(SettingsTest, SaveDirMustExistAndBeWritable) {
    struct Row {
        QString dir;
        QString message;
    };
    mkdir((home + "/Pictures").c_str(), 0700);
    // This folder really exists, so the refusal of its row below comes from the letter in its path
    // and not from a missing folder.
    mkdir((dir / "K\u00fcche").c_str(), 0700);
    testsupport::WriteFile(dir / "file", "x");
    const std::vector<Row> rows = {
        {Q(dir.path()), ""},
        {"~/Pictures", ""},
        {"~", ""},
        {Q(dir / "file"), ""}, // any existing object that may be written to
        {"~/Missing", kNoDirMsg},
        {Q(dir / "missing/deeper"), kNoDirMsg},
        {"", kNoDirMsg},
        {Q(dir / "K\u00fcche"), kNoDirMsg}, // the existence test takes ASCII paths only
    };
    for (const Row& row : rows) {
        QStringList errors;
        // Each row gives one message at most, and a "~" is expanded before the check. The row with
        // a plain file passes because the check asks whether the object exists and may be written
        // to, not whether it is a folder.
        EXPECT_EQ(prefs->validateSaveDir(errors, row.dir), row.message.isEmpty()) << row.dir.toStdString();
        EXPECT_EQ(errors, row.message.isEmpty() ? QStringList{} : QStringList{row.message}) << row.dir.toStdString();
    }
}

TEST_F(SettingsTest, SaveDirThatCannotBeWrittenIsRefused) {
    const std::string locked = dir / "locked";
    mkdir(locked.c_str(), 0555);
    // The child process below runs as another user and needs search permission on the parent
    // folder. Without it the locked folder could not be seen at all, and the check could not get
    // as far as the message about writing.
    chmod(dir.path().c_str(), 0755);
    // The outcome is packed into one bool because it may have to leave a child process as an exit
    // code. Comparing the whole list makes sure the refusal is for the missing write permission
    // and not because the folder was not found.
    auto check = [&] {
        QStringList errors;
        const bool passed = prefs->validateSaveDir(errors, Q(locked));
        return !passed && errors == QStringList{kNoWriteMsg};
    };
    if (geteuid() != 0) {
        EXPECT_TRUE(check());
        return;
    }
    // Root may write anywhere: check as an ordinary user, in a child process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The rights are given up in the child alone, so the tests that follow still run as root. The
    // group has to change first, because after setuid the process may no longer change its group.
    // The exit code is 0 for the expected refusal, 1 for another outcome and 2 if the rights could
    // not be given up; _exit leaves without running the exit handlers of the test program.
    EXPECT_EXIT(
        {
            if (setgid(65534) != 0 || setuid(65534) != 0)
                _exit(2);
            _exit(check() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(SettingsTest, AmazonS3ChecksAllRunInOrder) {
    struct Row {
        QString bucket, remotePath, sharedKey, secretKey;
        QStringList messages;
    };
    // One character more than the keys may have: a shared key of 1024 characters passes in the
    // second row, while 1025 are refused as a secret key.
    const QString key1025(1025, 'k');
    const std::vector<Row> rows = {
        {"my-bucket", "/", "AKIAEXAMPLE", "secret/with+chars", {}},
        {"my_test_bucket", "/a/b c/", QString(1024, 'k'), "s", {}},
        {"", "", "", "", {kBucketMsg, kRemotePathMsg, kSharedKeyMsg, kSecretKeyMsg}},
        {"My-Bucket", "/", "AKIA", "s", {kBucketMsg}},
        {"my-bucket", "uploads/", "AKIA", "s", {kRemotePathMsg}},
        {"my-bucket", "/", "AKI\u00c4", "s", {kSharedKeyMsg}},
        {"my-bucket", "/", "AKIA", key1025, {kSecretKeyMsg}},
        {"ab", "/", "", "s", {kBucketMsg, kSharedKeyMsg}},
    };
    // A refused field does not stop the checks after it, so four empty fields give four messages,
    // and the last row gives those for the bucket and the shared key. "ab" is refused for its
    // length and "My-Bucket" for its capitals, while underscores are accepted.
    for (const Row& row : rows) {
        QStringList errors;
        prefs->validateAmazonS3PrefForBucket(row.bucket, row.remotePath, row.sharedKey, row.secretKey, errors);
        EXPECT_EQ(errors, row.messages) << row.bucket.toStdString() << " " << row.remotePath.toStdString();
    }
}

// ---- Checks of the stored settings ----

TEST_F(SettingsTest, StoredCaptureCheckNeedsCameraFolderAndPatternsOnly) {
    ASSERT_TRUE(prefs->saveSaveDir(Q(dir.path())));
    EXPECT_FALSE(prefs->validateSavedCaptureValues()); // no camera
    // The top bit is set on purpose. This handle is stored as -2147483647, so a check for a stored
    // number above zero would take it for no camera; what counts is that it is not 0.
    ASSERT_TRUE(prefs->saveCameraObjHandle(0x80000001u));
    EXPECT_TRUE(prefs->validateSavedCaptureValues());

    // The percent and the interval play no part.
    settings->setValue("thumpct", 500.0);
    settings->setValue("picture interval", "soon");
    EXPECT_TRUE(prefs->validateSavedCaptureValues());

    // The stored check trims the pattern before judging it. " -%i " fails because "-%i" starts
    // with a dash, and " %i.%e " passes although it starts with a blank.
    ASSERT_TRUE(prefs->saveThumNamePat(" -%i "));
    EXPECT_FALSE(prefs->validateSavedCaptureValues());
    ASSERT_TRUE(prefs->saveThumNamePat(" %i.%e "));
    EXPECT_TRUE(prefs->validateSavedCaptureValues());
    // A pattern stored as empty is judged as empty and fails, although a pattern that was never
    // stored passes with its default.
    ASSERT_TRUE(prefs->saveImageNamePat(""));
    EXPECT_FALSE(prefs->validateSavedCaptureValues());
    // The good pattern is put back first, so that the missing folder is the one thing left to
    // refuse.
    ASSERT_TRUE(prefs->saveImageNamePat("%i_%d.%e"));
    ASSERT_TRUE(prefs->saveSaveDir("~/Gone"));
    EXPECT_FALSE(prefs->validateSavedCaptureValues());
}

TEST_F(SettingsTest, StoredUploadCheckUsesTheCredentialStoreAndTheOldSettingsValue) {
    ASSERT_TRUE(prefs->saveAmazonS3Bucket("my-bucket"));
    ASSERT_TRUE(prefs->saveAmazonS3SharedKey("AKIAEXAMPLE"));
    // The remote path was not saved either, but its default "/" passes, so the missing secret key
    // is the reason for the refusal.
    EXPECT_FALSE(prefs->validateSavedUploadValues()); // no secret anywhere
    settings->setValue("azs3secretkey", "left by an older version");
    EXPECT_TRUE(prefs->validateSavedUploadValues());
    settings->remove("azs3secretkey");
    ASSERT_TRUE(prefs->saveAmazonS3SecretKey("wJalrXUtnFEMI"));
    EXPECT_TRUE(prefs->validateSavedUploadValues());
    ASSERT_TRUE(prefs->saveAmazonS3RemotePath("no-slash"));
    EXPECT_FALSE(prefs->validateSavedUploadValues());
}

// ---- The secret key ----

TEST_F(SettingsTest, SecretKeyComesFromTheCredentialStoreThenFromTheOldSettingsValue) {
    settings->setValue("azs3secretkey", "old-secret");
    EXPECT_EQ(prefs->amazonS3SecretKey(), "old-secret");
    // Both places hold a key now and the credential store wins. Once it is switched off, the old
    // settings value is read again, so a store that is away does not leave the caller without a
    // key.
    credentials.secret = "new-secret";
    EXPECT_EQ(prefs->amazonS3SecretKey(), "new-secret");
    credentials.available = false;
    EXPECT_EQ(prefs->amazonS3SecretKey(), "old-secret");
}

TEST_F(SettingsTest, SavingTheSecretKeyRemovesTheOldSettingsValue) {
    settings->setValue("azs3secretkey", "old-secret");
    // The old value has to be in the file before the save; otherwise the test could pass without
    // anything being removed from the file.
    settings->sync();
    ASSERT_TRUE(prefs->saveAmazonS3SecretKey("new-secret"));
    EXPECT_EQ(credentials.secret, QString("new-secret"));
    restart();
    EXPECT_FALSE(settings->contains("azs3secretkey"));
    const std::string file = settingsFileText();
    // One search covers three things, since "secret" is part of the name of the old key, of the
    // old value and of the new value.
    EXPECT_EQ(file.find("secret"), std::string::npos) << file;
    EXPECT_EQ(prefs->amazonS3SecretKey(), "new-secret");

    // An empty key is a key too: it replaces the stored one.
    ASSERT_TRUE(prefs->saveAmazonS3SecretKey(""));
    EXPECT_EQ(prefs->amazonS3SecretKey(), "");
}

namespace {
// A Qt message handler is a plain function without a context argument, so the lines have to be
// collected in a global. Each test that reads the list clears it first.
QStringList gLogged;
void CollectLog(QtMsgType, const QMessageLogContext&, const QString& message) {
    gLogged << message;
}
} // namespace

TEST_F(SettingsTest, SecretKeyThatCannotBeStoredKeepsTheOldValueAndIsNeverLogged) {
    settings->setValue("azs3secretkey", "old-secret");
    credentials.available = false;
    gLogged.clear();
    // The handler applies to the whole process. It is in place just for the two calls, whose
    // results are kept in variables and checked after the previous handler is back.
    const QtMessageHandler previous = qInstallMessageHandler(CollectLog);
    const bool saved = prefs->saveAmazonS3SecretKey("typed-secret");
    const QString read = prefs->amazonS3SecretKey();
    qInstallMessageHandler(previous);

    EXPECT_FALSE(saved);
    EXPECT_EQ(read, "old-secret"); // nothing lost while the keyring is away
    EXPECT_TRUE(settings->contains("azs3secretkey"));
    // An empty list would let the loop below pass without checking a single line, so the test
    // stops here if nothing was logged.
    ASSERT_FALSE(gLogged.isEmpty());
    for (const QString& line : gLogged) {
        EXPECT_TRUE(line.contains("the test keyring is switched off")) << line.toStdString();
        EXPECT_FALSE(line.contains("typed-secret")) << line.toStdString();
        EXPECT_FALSE(line.contains("old-secret")) << line.toStdString();
    }
    EXPECT_EQ(settingsFileText().find("typed-secret"), std::string::npos);
}

// ---- The form check and its save ----

namespace {

// This form passes every check as long as saveDir exists and can be written to. The access, the
// delete flag, the interval and the percent differ from the defaults, so a value that was not
// saved is noticed. The tests change single fields to bring in one fault at a time. The service
// and the network camera stay as the form type sets them.
PreferencesFormValues GoodForm(const std::string& saveDir) {
    PreferencesFormValues form;
    form.bucket = "my-bucket";
    form.remotePath = "/uploads/";
    form.sharedKey = "AKIAEXAMPLE";
    form.secretKey = "wJiejBTlvKCXP/J8GAMUQ";
    form.accessPrivate = false;
    form.deleteAfter = true;
    form.pictInterval = "30";
    form.camera = PreferencesFormValues::Camera{0xfffffffeu, "Nikon D750"};
    form.saveDir = QString::fromStdString(saveDir);
    form.imageNamePat = "%i_%d.%e";
    // Both patterns may be the same here because "%i" stands for different texts in picture names
    // and thumbnail names. Two equal patterns without "%i" are refused, see
    // EachRefusedValueGivesItsOwnMessage.
    form.thumNamePat = "%i_%d.%e";
    form.thumPct = "25";
    return form;
}

} // namespace

TEST_F(SettingsTest, FormWithThreeFaultsGivesThreeMessagesInTheOrderOfTheChecks) {
    PreferencesFormValues form = GoodForm(dir.path());
    form.thumNamePat = ".%i";   // checked last of the three
    form.camera.reset();        // checked after the interval
    form.bucket = "Bad Bucket"; // checked first
    // Unlike the field checks, the form check replaces the content of the list when it finds
    // faults. When it finds none it leaves the list as it was, as the next test shows.
    QStringList errors{"replaced"};
    EXPECT_FALSE(prefs->validateFormValues(form, errors, false));
    EXPECT_EQ(errors,
              (QStringList{kBucketMsg, kNoCameraMsg, "Thumbnail Name Pattern \".%i\" cannot start with a '.'"}));

    // Every check of the form, each failing (the S3 ones while uploading is on).
    PreferencesFormValues bad;
    bad.pictInterval = "1e3";
    bad.saveDir = "~/Missing";
    bad.imageNamePat = "";
    bad.thumNamePat = "-";
    bad.thumPct = "9.9";
    const QStringList captureErrors{kIntervalMsg,
                                    kNoCameraMsg,
                                    kNoDirMsg,
                                    "Image Name Pattern \"\" contains illegal special characters.",
                                    "Thumbnail Name Pattern \"-\" cannot start with a '-'",
                                    kPctRangeMsg};
    bool uploading = true;
    // The controller keeps the function and asks it at each form check, so changing the variable
    // below is enough to switch uploading off. The function refers to a local variable, so no form
    // check may run once this test body has ended.
    prefs->setUploadSwitchedOn([&uploading] { return uploading; });
    errors.clear();
    EXPECT_FALSE(prefs->validateFormValues(bad, errors, false));
    EXPECT_EQ(errors, QStringList({kBucketMsg, kRemotePathMsg, kSharedKeyMsg, kSecretKeyMsg}) + captureErrors);
    // Uploading off and the S3 fields as an untouched form holds them: those fields are not checked.
    uploading = false;
    errors.clear();
    EXPECT_FALSE(prefs->validateFormValues(bad, errors, false));
    EXPECT_EQ(errors, captureErrors);
    // Without andSave nothing is written anywhere.
    EXPECT_TRUE(settings->allKeys().isEmpty());
    EXPECT_FALSE(credentials.secret);
}

TEST_F(SettingsTest, FormThatPassesLeavesTheListAloneAndSavesEveryKey) {
    PreferencesFormValues form = GoodForm(dir.path());
    form.imageNamePat = " %i_%d.%e ";
    QStringList errors{"untouched"};
    EXPECT_TRUE(prefs->validateFormValues(form, errors, true));
    EXPECT_EQ(errors, QStringList{"untouched"});

    restart();
    EXPECT_EQ(prefs->amazonS3Bucket(), "my-bucket");
    EXPECT_EQ(prefs->amazonS3RemotePath(), "/uploads/");
    EXPECT_EQ(prefs->amazonS3SharedKey(), "AKIAEXAMPLE");
    EXPECT_EQ(prefs->amazonS3SecretKey(), "wJiejBTlvKCXP/J8GAMUQ");
    EXPECT_EQ(credentials.secret, QString("wJiejBTlvKCXP/J8GAMUQ"));
    EXPECT_FALSE(settings->contains("azs3secretkey"));
    // The form holds a yes or no for private access and the setting holds a word: false is saved
    // as "public" and true as "private".
    EXPECT_EQ(prefs->amazonS3Access(), "public");
    EXPECT_TRUE(prefs->amazonS3DeleteAfter());
    EXPECT_EQ(prefs->cameraObjHandle(), 0xfffffffeu);
    EXPECT_EQ(prefs->cameraName(), "Nikon D750");
    EXPECT_EQ(prefs->cameraShownName(), "Nikon D750");
    EXPECT_EQ(prefs->saveDir(), Q(dir.path()));
    EXPECT_EQ(prefs->imageNamePat(), "%i_%d.%e"); // trimmed
    EXPECT_EQ(prefs->thumPct(), 25.0);
    EXPECT_EQ(prefs->pictInterval(), 30.0);
    // What the form check accepted must pass the checks of the stored settings too, also when the
    // values come back after a restart.
    EXPECT_TRUE(prefs->validateSavedCaptureValues());
    EXPECT_TRUE(prefs->validateSavedUploadValues());
}

TEST_F(SettingsTest, FormSavedWithFaultsKeepsWhatWasTypedAndTheNumericFallbacks) {
    ASSERT_TRUE(prefs->saveCameraName("Old Cam"));
    ASSERT_TRUE(prefs->saveCameraObjHandle(7));
    ASSERT_TRUE(prefs->saveCameraShownName("Old Cam"));
    ASSERT_TRUE(prefs->savePictInterval(45.0));
    PreferencesFormValues form = GoodForm("~/Missing");
    form.camera.reset();
    form.accessPrivate = true;
    form.deleteAfter = false;
    form.pictInterval = "1e3";
    form.thumPct = "100.5";
    form.thumNamePat = "\t.%i ";
    QStringList errors;
    // The return value tells whether there were faults, not whether anything was saved. With the
    // last argument true the values are stored in either case, so a caller that wants to save only
    // a clean form has to check it first with false.
    EXPECT_FALSE(prefs->validateFormValues(form, errors, true));
    // The five faults are the interval, the missing camera, the missing folder, the thumbnail
    // pattern and the percent.
    EXPECT_EQ(errors.size(), 5);

    restart();
    // Saving without a camera sets the handle to 0 and clears the shown name, but leaves the
    // camera name alone. That is why the two names have separate keys although they are equal
    // while a camera is chosen.
    EXPECT_EQ(prefs->cameraObjHandle(), 0u);
    EXPECT_EQ(prefs->cameraShownName(), "");
    EXPECT_EQ(prefs->cameraName(), "Old Cam"); // the last chosen camera is remembered
    EXPECT_EQ(prefs->amazonS3Access(), "private");
    EXPECT_FALSE(prefs->amazonS3DeleteAfter());
    EXPECT_EQ(prefs->pictInterval(), 45.0); // the stored value, as the check handed it out
    EXPECT_EQ(prefs->thumPct(), 100.5);     // as typed, out of range
    // Trimming happens on the way to the store even if the pattern is refused: "\t.%i " is kept as
    // ".%i".
    EXPECT_EQ(prefs->thumNamePat(), ".%i");
    EXPECT_EQ(settings->value("save directory").toString(), "~/Missing");
}

// ---- The network camera ----

struct NetworkCameraRow {
    QString address;
    QString trimmed; // what the check hands back
    bool accepted;
};

void PrintTo(const NetworkCameraRow& r, std::ostream* os) {
    *os << "address=" << Printable(r.address);
}

// The message quotes the address after trimming, so the tests have to pass the trimmed text and
// not the one that was typed.
QString NetworkCameraMessage(const QString& trimmed) {
    return "The Network Camera \"" + trimmed +
           "\" is not a valid address (must be host or host:port, such as 192.168.1.20 or camera.local:15740).";
}

class NetworkCameraTest : public SettingsTest, public ::testing::WithParamInterface<NetworkCameraRow> {};

TEST_P(NetworkCameraTest, AcceptsHostAndOptionalPortAndHandsBackTheTrimmedAddress) {
    const NetworkCameraRow& r = GetParam();
    QStringList errors{"earlier message"};
    QString address = r.address;
    // The check is called on the class without a controller object, so its answer cannot depend on
    // stored settings.
    EXPECT_EQ(PreferencesController::validateNetworkCamera(errors, address), r.accepted);
    EXPECT_EQ(address, r.trimmed);
    EXPECT_EQ(errors, r.accepted ? QStringList{"earlier message"}
                                 : (QStringList{"earlier message", NetworkCameraMessage(r.trimmed)}));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, NetworkCameraTest,
    ::testing::Values(
        NetworkCameraRow{"", "", true},     // no network camera
        NetworkCameraRow{" \t ", "", true}, // blanks only: none either
        NetworkCameraRow{"192.168.1.20", "192.168.1.20", true},
        NetworkCameraRow{" 192.168.1.20:15740\t", "192.168.1.20:15740", true},
        NetworkCameraRow{"127.0.0.1:1", "127.0.0.1:1", true}, NetworkCameraRow{"cam:65535", "cam:65535", true},
        NetworkCameraRow{"camera-1.local", "camera-1.local", true},
        NetworkCameraRow{"CAMERA.example.org:8080", "CAMERA.example.org:8080", true},
        NetworkCameraRow{"cam:0", "cam:0", false}, NetworkCameraRow{"cam:65536", "cam:65536", false},
        NetworkCameraRow{"cam:", "cam:", false}, NetworkCameraRow{":15740", ":15740", false},
        NetworkCameraRow{"cam:15740:1", "cam:15740:1", false}, NetworkCameraRow{"cam:+80", "cam:+80", false},
        NetworkCameraRow{"cam:00000080", "cam:00000080", false}, NetworkCameraRow{"256.1.1.1", "256.1.1.1", false},
        NetworkCameraRow{"192.168.1", "192.168.1", false}, NetworkCameraRow{"10.0.0.1.", "10.0.0.1.", false},
        NetworkCameraRow{"-cam.local", "-cam.local", false}, NetworkCameraRow{"cam..local", "cam..local", false},
        NetworkCameraRow{"my camera", "my camera", false},
        NetworkCameraRow{"192.168.1.20,192.168.1.21", "192.168.1.20,192.168.1.21", false}, // one camera here
        NetworkCameraRow{"ptpip:192.168.1.20", "ptpip:192.168.1.20", false},
        NetworkCameraRow{"[::1]:15740", "[::1]:15740", false}, // libgphoto2 speaks IPv4 only
        NetworkCameraRow{"cam\u00e9ra", "cam\u00e9ra", false}, NetworkCameraRow{"cam\n", "cam\n", false},
        NetworkCameraRow{QString(64, 'a'), QString(64, 'a'), false},
        NetworkCameraRow{QString(63, 'a') + ".b", QString(63, 'a') + ".b", true}));

TEST_F(SettingsTest, NetworkCameraIsNoneByDefaultAndIsSavedTrimmedWithTheForm) {
    EXPECT_EQ(prefs->networkCamera(), "");
    EXPECT_EQ(prefs->networkCameraForTool(), "");

    PreferencesFormValues form = GoodForm(dir.path());
    form.networkCamera = " 192.168.1.20:15740 ";
    QStringList errors;
    EXPECT_TRUE(prefs->validateFormValues(form, errors, true));
    restart();
    EXPECT_EQ(prefs->networkCamera(), "192.168.1.20:15740");
    // Two getters read the same setting. networkCamera() gives what is stored, and
    // networkCameraForTool() gives it only if it is a valid address and an empty text otherwise.
    // Code that passes the address on to the camera tool has to use the second one.
    EXPECT_EQ(prefs->networkCameraForTool(), "192.168.1.20:15740");
    EXPECT_EQ(settings->value("network camera").toString(), "192.168.1.20:15740");

    // A faulty address comes right after the camera's own check, is saved as typed when the user keeps it, and is
    // not handed to the camera tool.
    form.camera.reset();
    // 99999 lies above the highest port, 65535. Together with the missing camera and the low
    // percent it shows the place of this check in the order.
    form.networkCamera = "cam:99999";
    form.thumPct = "9.9";
    errors.clear();
    EXPECT_FALSE(prefs->validateFormValues(form, errors, true));
    EXPECT_EQ(errors, (QStringList{kNoCameraMsg, NetworkCameraMessage("cam:99999"), kPctRangeMsg}));
    restart();
    EXPECT_EQ(prefs->networkCamera(), "cam:99999");
    EXPECT_EQ(prefs->networkCameraForTool(), "");
}

// ---- The S3 service: address, region, path-style addressing ----

namespace {

const QString kEndpointMsg = "Amazon S3 service address is not valid (must be http:// or https:// followed by a host "
                             "name and an optional :port, such as https://s3.amazonaws.com).";
const QString kRegionMsg = "Amazon S3 region is not a region name (up to 63 lower-case letters, digits, '-' and '_', "
                           "such as eu-central-1; leave it empty for signature version 2).";

struct ServiceRow {
    QString endpoint, region;
    QStringList messages;
};
// This one stands in the unnamed namespace beside its type, where the lookup by argument type
// finds it.
void PrintTo(const ServiceRow& r, std::ostream* os) {
    *os << "endpoint=" << Printable(r.endpoint) << " region=" << Printable(r.region);
}

class ServiceCheckTest : public SettingsTest, public ::testing::WithParamInterface<ServiceRow> {};

} // namespace

TEST_P(ServiceCheckTest, AddressAndRegionEachGetTheirMessage) {
    const ServiceRow& r = GetParam();
    QStringList errors{"earlier message"};
    // Neither text is trimmed here, so a blank in front makes both the address and the region
    // fail, unlike the name patterns and the network camera. A single "/" at the end of the
    // address is accepted but any path after it is not. The two checks do not depend on each
    // other: "s3" with "Frankfurt" gives both messages, the one for the address first.
    prefs->validateAmazonS3Service(r.endpoint, r.region, errors);
    EXPECT_EQ(errors, QStringList{"earlier message"} + r.messages);
}

// The addresses and region names that bucket_courier itself takes, and no others.
INSTANTIATE_TEST_SUITE_P(
    Rows, ServiceCheckTest,
    ::testing::Values(
        ServiceRow{"https://s3.amazonaws.com", "", {}}, ServiceRow{"https://s3.eu-central-1.amazonaws.com/", "", {}},
        ServiceRow{"http://127.0.0.1:7480", "us-east-1", {}}, ServiceRow{"http://s3.localhost:65535", "garage", {}},
        ServiceRow{"https://minio_1.lan:1", "eu_west-2", {}}, ServiceRow{"https://s3.amazonaws.com", "9zone", {}},
        ServiceRow{"https://s3.amazonaws.com", QString(63, 'a'), {}}, ServiceRow{"", "", {kEndpointMsg}},
        ServiceRow{"s3.amazonaws.com", "", {kEndpointMsg}}, ServiceRow{"ftp://s3.amazonaws.com", "", {kEndpointMsg}},
        ServiceRow{"HTTPS://s3.amazonaws.com", "", {kEndpointMsg}}, ServiceRow{"https://", "", {kEndpointMsg}},
        ServiceRow{"https://s3.amazonaws.com/bucket", "", {kEndpointMsg}},
        ServiceRow{"https://user@s3.amazonaws.com", "", {kEndpointMsg}},
        ServiceRow{"https://s3.amazonaws.com:", "", {kEndpointMsg}},
        ServiceRow{"https://s3.amazonaws.com:0", "", {kEndpointMsg}},
        ServiceRow{"https://s3.amazonaws.com:65536", "", {kEndpointMsg}},
        ServiceRow{"https://s3.amazonaws.com:80a", "", {kEndpointMsg}},
        ServiceRow{"https://.amazonaws.com", "", {kEndpointMsg}},
        ServiceRow{"https://s3.amazonaws.com.", "", {kEndpointMsg}},
        ServiceRow{" https://s3.amazonaws.com", "", {kEndpointMsg}},
        ServiceRow{"https://s3.amazonaws.com?x=1", "", {kEndpointMsg}},
        ServiceRow{"https://s3.\u00e9xample.com", "", {kEndpointMsg}},
        ServiceRow{"https://s3.amazonaws.com", "EU-Central-1", {kRegionMsg}},
        ServiceRow{"https://s3.amazonaws.com", "-eu", {kRegionMsg}},
        ServiceRow{"https://s3.amazonaws.com", "_eu", {kRegionMsg}},
        ServiceRow{"https://s3.amazonaws.com", "eu central", {kRegionMsg}},
        ServiceRow{"https://s3.amazonaws.com", " eu-central-1", {kRegionMsg}},
        ServiceRow{"https://s3.amazonaws.com", "eu/central", {kRegionMsg}},
        ServiceRow{"https://s3.amazonaws.com", QString(64, 'a'), {kRegionMsg}},
        ServiceRow{"https://s3.amazonaws.com", "r\u00e9gion", {kRegionMsg}},
        ServiceRow{"s3", "Frankfurt", {kEndpointMsg, kRegionMsg}}));

TEST_F(SettingsTest, ServiceDefaultsAreTheUploadsOfBeforeAndSavesSurvive) {
    EXPECT_EQ(prefs->amazonS3Endpoint(), "https://s3.amazonaws.com");
    EXPECT_EQ(prefs->amazonS3Region(), "");
    EXPECT_FALSE(prefs->amazonS3PathStyle());
    EXPECT_EQ(prefs->amazonS3Service(), S3Service());
    // The default service adds nothing to the environment, so an upload with untouched settings
    // runs without any service variables.
    EXPECT_TRUE(S3ServiceEnvironment(prefs->amazonS3Service()).empty());

    ASSERT_TRUE(prefs->saveAmazonS3Endpoint("http://127.0.0.1:7480"));
    ASSERT_TRUE(prefs->saveAmazonS3Region("eu-central-1"));
    ASSERT_TRUE(prefs->saveAmazonS3PathStyle(true));
    restart();
    EXPECT_EQ(prefs->amazonS3Endpoint(), "http://127.0.0.1:7480");
    EXPECT_EQ(prefs->amazonS3Region(), "eu-central-1");
    EXPECT_TRUE(prefs->amazonS3PathStyle());
    EXPECT_EQ(settings->value("azs3pathstyle").toInt(), 1);
    // This flag is read as a number, in the same way as "azs3deleteafter", so "yes" means false
    // here too.
    settings->setValue("azs3pathstyle", "yes");
    EXPECT_FALSE(prefs->amazonS3PathStyle());
}

TEST_F(SettingsTest, StoredUploadCheckIncludesTheServiceAddressAndRegion) {
    ASSERT_TRUE(prefs->saveAmazonS3Bucket("my-bucket"));
    ASSERT_TRUE(prefs->saveAmazonS3SharedKey("AKIAEXAMPLE"));
    ASSERT_TRUE(prefs->saveAmazonS3SecretKey("wJalrXUtnFEMI"));
    // No service has been saved yet, so the default address and the empty region pass. Each value
    // set below is the single fault at that moment.
    EXPECT_TRUE(prefs->validateSavedUploadValues());
    settings->setValue("azs3region", "Frankfurt"); // written by hand
    EXPECT_FALSE(prefs->validateSavedUploadValues());
    settings->setValue("azs3region", "eu-central-1");
    EXPECT_TRUE(prefs->validateSavedUploadValues());
    settings->setValue("azs3endpoint", "s3.eu-central-1.amazonaws.com");
    EXPECT_FALSE(prefs->validateSavedUploadValues());
}

TEST_F(SettingsTest, FormChecksTheServiceAfterTheS3FieldsAndSavesIt) {
    PreferencesFormValues form = GoodForm(dir.path());
    form.bucket = "Bad Bucket";
    form.service.endpoint = "https://s3.amazonaws.com/photos";
    form.service.region = "EU";
    form.camera.reset();
    QStringList errors;
    EXPECT_FALSE(prefs->validateFormValues(form, errors, false));
    // The service messages come after those of the S3 fields and before that of the camera. The
    // bad bucket and the missing camera are in the form to fix both ends of that order.
    EXPECT_EQ(errors, (QStringList{kBucketMsg, kEndpointMsg, kRegionMsg, kNoCameraMsg}));
    EXPECT_TRUE(settings->allKeys().isEmpty());

    form = GoodForm(dir.path());
    form.service = S3Service{"http://192.168.1.20:9000", "garage", true};
    errors.clear();
    EXPECT_TRUE(prefs->validateFormValues(form, errors, true));
    restart();
    EXPECT_EQ(prefs->amazonS3Service(), (S3Service{"http://192.168.1.20:9000", "garage", true}));
    EXPECT_TRUE(prefs->validateSavedUploadValues());

    // A form that leaves the service as it comes saves the defaults.
    errors.clear();
    // The service saved a moment ago has to be replaced by the defaults, so the form must write
    // these keys even if the service in it was left untouched.
    EXPECT_TRUE(prefs->validateFormValues(GoodForm(dir.path()), errors, true));
    EXPECT_EQ(prefs->amazonS3Service(), S3Service());
}

// ---- Values refused wherever the settings are read ----

namespace {

const QString kControlEnding = " contains control characters (such as a tab, a line end or an escape).";
const QString kDotFolderMsg =
    "Amazon S3 remote path cannot hold a '.' or '..' folder (each part between two '/' must be a name).";
const QString kSameNamesMsg = "The Image Name Pattern and the Thumbnail Name Pattern must give different names.";

// A row changes a form instead of holding a whole one, so each case shows just the one field that
// is wrong.
struct RefusedValue {
    const char* what;
    std::function<void(PreferencesFormValues&)> change;
    QString message;
};

} // namespace

// One fault in a form that passes otherwise: exactly its message. The same values in the settings file make
// headless exit 2 with the same messages (tests/app/headless/HeadlessTest.cpp).
TEST_F(SettingsTest, EachRefusedValueGivesItsOwnMessage) {
    const std::string saveDir = dir.path();
    ASSERT_EQ(mkdir((saveDir + "/a\tb").c_str(), 0700), 0); // a folder that is there: only the tab is wrong
    // A hex escape in a C++ text takes in every hex digit that follows it. In these rows "\x1b"
    // and "\x7f" are followed by characters such as "[", "]" and "%", which end the escape; a
    // letter from a to f or a digit there would change the character.
    const std::vector<RefusedValue> rows{
        {"percent 0", [](auto& f) { f.thumPct = "0"; }, kPctRangeMsg},
        {"percent 100000", [](auto& f) { f.thumPct = "100000"; }, kPctRangeMsg},
        {"percent -5", [](auto& f) { f.thumPct = "-5"; }, kPctNumberMsg},
        {"interval nan", [](auto& f) { f.pictInterval = "nan"; }, kIntervalMsg},
        {"interval -1", [](auto& f) { f.pictInterval = "-1"; }, kIntervalMsg},
        {"same names",
         [](auto& f) {
             // The names are compared after trimming, so the blank in front of the second pattern
             // does not make it a different name.
             f.imageNamePat = "shot_%d.%e";
             f.thumNamePat = " shot_%d.%e";
         },
         kSameNamesMsg},
        {"same names from other patterns",
         [](auto& f) {
             // The patterns differ but the names would not: "%i" becomes "pic" in a picture name,
             // so "%i_%d.%e" gives the same name as a thumbnail pattern that starts with "pic_".
             // The check therefore has to compare expanded names and not the patterns.
             f.imageNamePat = "%i_%d.%e";
             f.thumNamePat = "pic_%d.%e";
         },
         kSameNamesMsg},
        {"BEL in the picture pattern", [](auto& f) { f.imageNamePat = "%i\a%d.%e"; },
         "Image Name Pattern" + kControlEnding},
        {"ESC in the thumbnail pattern", [](auto& f) { f.thumNamePat = "%i_\x1b[31m%d.%e"; },
         "Thumbnail Name Pattern" + kControlEnding},
        {"line end in the picture pattern", [](auto& f) { f.imageNamePat = "%i\n%d.%e"; },
         "Image Name Pattern" + kControlEnding},
        {"DEL in the thumbnail pattern", [](auto& f) { f.thumNamePat = "%i\x7f%d.%e"; },
         "Thumbnail Name Pattern" + kControlEnding},
        {"tab inside the save folder", [&](auto& f) { f.saveDir = Q(saveDir + "/a\tb"); },
         "The Save Directory" + kControlEnding},
        {"line end in the remote path", [](auto& f) { f.remotePath = "/shots\nevil"; },
         "Amazon S3 remote path" + kControlEnding},
        {"remote path up and out", [](auto& f) { f.remotePath = "/../../escape"; }, kDotFolderMsg},
        {"remote path with a '.' folder", [](auto& f) { f.remotePath = "/a/./b/"; }, kDotFolderMsg},
        {"remote path ending in '..'", [](auto& f) { f.remotePath = "/a/.."; }, kDotFolderMsg},
        {"ESC in the camera name", [](auto& f) { f.camera->ifil = "Cam\x1b]0;owned\a"; },
         "The camera name" + kControlEnding},
        {"BEL in the bucket", [](auto& f) { f.bucket = "my\abucket"; }, kBucketMsg},
    };
    for (const RefusedValue& row : rows) {
        SCOPED_TRACE(row.what);
        PreferencesFormValues form = GoodForm(saveDir);
        // The change is made on a fresh good form, so no fault carries over from one row to the
        // next. The row for the camera name writes through form.camera and relies on GoodForm
        // having set it.
        row.change(form);
        QStringList errors;
        EXPECT_FALSE(prefs->validateFormValues(form, errors, false));
        // The whole list is compared, so a value with a control character must give one message
        // and not a second one from another check of the same field.
        EXPECT_EQ(errors, QStringList{row.message});
    }

    // Dots inside a name and repeated "/" are fine: the repeats are made one where uploads build their keys.
    for (const QString remotePath : {"/a..b/c./.d", "//shots//2027/", "/"}) {
        PreferencesFormValues form = GoodForm(saveDir);
        form.remotePath = remotePath;
        QStringList errors;
        EXPECT_TRUE(prefs->validateFormValues(form, errors, false)) << errors.join("  ").toStdString();
    }
}

TEST_F(SettingsTest, RemotePathIsUsedWithEachRunOfSlashesMadeOne) {
    const std::vector<std::pair<QString, QString>> rows{
        {"/", "/"},
        {"/shots", "/shots"},
        {"/shots/", "/shots/"},
        {"//shots///2027//", "/shots/2027/"},
        {"///", "/"},
        {"no-slash", "no-slash"},
        {"", ""},
    };
    for (const auto& [stored, used] : rows) {
        // The function shortens runs of "/" and mends nothing else: "///" becomes "/", but
        // "no-slash" gets no slash in front and an empty path stays empty.
        EXPECT_EQ(NormalisedAmazonS3RemotePath(stored), used) << stored.toStdString();
        // Saving does not check the value, so the last two rows are stored although the path check
        // would refuse them. Code that uses a stored path has to run the checks itself.
        ASSERT_TRUE(prefs->saveAmazonS3RemotePath(stored));
        EXPECT_EQ(prefs->amazonS3RemotePath(), stored); // the setting keeps what was typed
        // The shortened form is made when the capture settings are read, so code that takes the
        // path straight from the controller still sees the repeated slashes.
        EXPECT_EQ(ReadCaptureSettings(*prefs).amazonS3RemotePath, used);
    }
}

// ---- The settings file is the owner's only ----

namespace {

// lstat looks at the entry itself and does not follow a symbolic link. The mask cuts off the file
// type and keeps the permission bits. If the call fails the result is 0, which matches none of the
// expected modes.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

} // namespace

TEST_F(SettingsTest, SettingsFileIsWrittenForItsOwnerOnly) {
    const std::string path = settingsPath.toStdString();
    // With this mask a file created in the usual way would get 0644, so 0600 below can come only
    // from the code under test and not from a strict mask of the machine.
    const mode_t oldMask = umask(022);
    // Made by the first write, whichever it is.
    EXPECT_TRUE(prefs->isFirstRun());
    EXPECT_EQ(ModeOf(path), 0600u);

    // A file that others could read (an older version's, or one copied by hand): tight again after a save,
    // though the settings library writes a new file and renames it over the old one.
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    ASSERT_TRUE(prefs->saveAmazonS3Bucket("my-bucket"));
    EXPECT_EQ(ModeOf(path), 0600u);
    // The file is read right after the save, without a sync here, so the save itself has to have
    // brought the value to the disk.
    EXPECT_NE(testsupport::ReadFile(path).find("my-bucket"), std::string::npos) << "the save reached the file";

    // And at start, before anything is written.
    ASSERT_EQ(chmod(path.c_str(), 0664), 0);
    // Nothing is saved between the chmod and the next check, so it is the start that has to
    // tighten the mode. The stored value must still be there afterwards.
    restart();
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_EQ(prefs->amazonS3Bucket(), "my-bucket");
    umask(oldMask);
}

// ---- A secret key an older version left in the settings file ----

namespace {

struct LeftSecretRow {
    const char* what;
    // No key and an empty key are different states of the store, but at start both let the key
    // from the file move in.
    std::optional<QString> held; // what the credential store holds at start
    bool available;
    QString secretAfter; // what the app reads afterwards
    bool staysInFile;    // the settings file still has it
    const char* logSays; // a part of the one line logged
};

} // namespace

TEST_F(SettingsTest, SecretKeyLeftInTheSettingsFileMovesOutAtStartAndIsNeverLogged) {
    const std::vector<LeftSecretRow> rows{
        {"store holds none", std::nullopt, true, "left-secret", false, "was moved to the credential store"},
        {"store holds an empty key", QString(""), true, "left-secret", false, "was moved to the credential store"},
        {"store holds one", QString("held-secret"), true, "held-secret", false, "already holds the key"},
        {"store away", std::nullopt, false, "left-secret", true,
         "stays there for now: the credential store could not take it"},
    };
    for (const LeftSecretRow& row : rows) {
        SCOPED_TRACE(row.what);
        // The controller is taken away before the old value is put in the file, so that it is the
        // next start that meets it. The sync below writes the value to the file before that start.
        prefs.reset();
        settings->setValue("azs3secretkey", "left-secret");
        settings->sync();
        credentials.secret = row.held;
        credentials.available = row.available;
        gLogged.clear();
        // The move happens while the controller starts, so the handler has to be in place before
        // restart().
        const QtMessageHandler previous = qInstallMessageHandler(CollectLog);
        restart();
        const QString read = prefs->amazonS3SecretKey();
        qInstallMessageHandler(previous);

        EXPECT_EQ(read, row.secretAfter);
        if (row.available) {
            // If the store already holds a key, that key stays and the one from the file is
            // dropped, so the move cannot replace a newer key with an old one. While the store is
            // away its content is not compared.
            EXPECT_EQ(credentials.secret, row.secretAfter);
        }
        const std::string file = settingsFileText();
        // The file text and the settings object are both checked, because a value removed in
        // memory could still stand in the file.
        EXPECT_EQ(file.find("left-secret") != std::string::npos, row.staysInFile) << file;
        EXPECT_EQ(settings->contains("azs3secretkey"), row.staysInFile);
        // One line at start (a store that is away also warns as the key is read).
        ASSERT_FALSE(gLogged.isEmpty());
        // The line from the start comes first; a warning from reading the key can only follow it.
        EXPECT_TRUE(gLogged.front().contains(row.logSays)) << gLogged.front().toStdString();
        EXPECT_TRUE(gLogged.front().contains(settingsPath)) << gLogged.front().toStdString();
        for (const QString& line : gLogged) {
            EXPECT_FALSE(line.contains("left-secret")) << line.toStdString();
            EXPECT_FALSE(line.contains("held-secret")) << line.toStdString();
        }
        if (row.available) {
            EXPECT_EQ(gLogged.size(), 1) << gLogged.join("\n").toStdString();
        }

        // Moved once: the next start finds nothing to move and says nothing.
        credentials.available = true;
        // The store is available for this second start. In the last row the key is still in the
        // file, so this start has something to move and may log it; silence is expected only where
        // the key had left the file before.
        gLogged.clear();
        qInstallMessageHandler(CollectLog);
        restart();
        qInstallMessageHandler(previous);
        if (!row.staysInFile) {
            EXPECT_TRUE(gLogged.isEmpty()) << gLogged.join("\n").toStdString();
        }
        // This clears the old key from the settings before the next row puts in its own.
        settings->remove("azs3secretkey");
        settings->sync();
    }
}
