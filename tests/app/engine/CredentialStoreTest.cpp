// The credential store: the 0600 file, the Secret Service with the file where no service answers, and the app's
// secret key end to end. The Keyring* cases talk to a real gnome-keyring and run only inside
// tests/app/support/with_keyring.sh (ctest entry test_app_settings_keyring), never against the user's own keyring.

#include "support/SettingsTestSupport.h"

#include <QDir>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

using namespace zembrak;
using namespace apptest;
using testsupport::FileExists;
using testsupport::FolderEntries;
using testsupport::ReadFile;
using testsupport::RunProgram;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

QString Lookup(CredentialStore& store, CredentialStatus expected) {
    QString secret, reason;
    EXPECT_EQ(store.lookup(secret, reason), expected) << reason.toStdString();
    return secret;
}

void Store(CredentialStore& store, const QString& secret) {
    QString reason;
    ASSERT_EQ(store.store(secret, reason), CredentialStatus::Ok) << reason.toStdString();
}

} // namespace

// ---- The file ----

TEST(FileCredentialStore, KeepsTheSecretInAFileOnlyTheUserMayRead) {
    TempDir dir("zembrak-cred");
    const std::string folder = dir / "config/Zembrak";
    FileCredentialStore store(Q(folder + "/azs3secretkey"));
    Lookup(store, CredentialStatus::NotFound);

    const mode_t oldMask = umask(0); // a careless umask must not widen the file or its folder
    const QString secret = QString("wJalrXUtnFEMI/K7MDENG+bPxRfiCY") + QString(1000, 'x') + "\u00e9";
    Store(store, secret);
    umask(oldMask);

    EXPECT_EQ(ModeOf(folder + "/azs3secretkey"), 0600u);
    EXPECT_EQ(ModeOf(folder), 0700u);
    EXPECT_EQ(ReadFile(folder + "/azs3secretkey"), secret.toStdString()); // the bytes and nothing else
    EXPECT_EQ(Lookup(store, CredentialStatus::Ok), secret);
    EXPECT_EQ(FolderEntries(folder), std::set<std::string>{"azs3secretkey"}); // no temporary file left

    Store(store, "second");
    FileCredentialStore reopened(Q(folder + "/azs3secretkey"));
    EXPECT_EQ(Lookup(reopened, CredentialStatus::Ok), "second");

    QString reason;
    EXPECT_EQ(store.remove(reason), CredentialStatus::Ok);
    Lookup(store, CredentialStatus::NotFound);
    EXPECT_EQ(store.remove(reason), CredentialStatus::Ok); // nothing to remove is fine
}

TEST(FileCredentialStore, TightensAFileOthersCouldReadAndRefusesALink) {
    TempDir dir("zembrak-cred");
    const std::string path = dir / "azs3secretkey";
    WriteFile(path, "hand-made");
    chmod(path.c_str(), 0644);
    FileCredentialStore store(Q(path));
    EXPECT_EQ(Lookup(store, CredentialStatus::Ok), "hand-made");
    EXPECT_EQ(ModeOf(path), 0600u);

    // A link could lead the reader to a file of someone else's choosing.
    WriteFile(dir / "elsewhere", "planted");
    const std::string link = dir / "linked";
    ASSERT_EQ(symlink((dir / "elsewhere").c_str(), link.c_str()), 0);
    FileCredentialStore linked(Q(link));
    EXPECT_EQ(Lookup(linked, CredentialStatus::Unavailable), "");
}

TEST(FileCredentialStore, ReportsAFolderItCannotCreate) {
    TempDir dir("zembrak-cred");
    WriteFile(dir / "plain", "a file where the folder should be");
    FileCredentialStore store(Q(dir / "plain/azs3secretkey"));
    QString reason;
    EXPECT_EQ(store.store("s", reason), CredentialStatus::Unavailable);
    EXPECT_TRUE(reason.contains("plain")) << reason.toStdString();
}

// ---- The Secret Service with the file as fallback ----

namespace {

// Two stores the test can reach into while a FallbackCredentialStore owns them.
struct FallbackParts {
    MemoryCredentialStore* service;
    FileCredentialStore* file;
    std::unique_ptr<FallbackCredentialStore> store;
};

FallbackParts MakeFallback(const std::string& path) {
    auto service = std::make_unique<MemoryCredentialStore>();
    auto file = std::make_unique<FileCredentialStore>(Q(path));
    FallbackParts parts{service.get(), file.get(), nullptr};
    parts.store = std::make_unique<FallbackCredentialStore>(std::move(service), std::move(file));
    return parts;
}

} // namespace

TEST(FallbackCredentialStore, UsesTheFileOnlyWhileTheServiceIsAway) {
    TempDir dir("zembrak-cred");
    const std::string path = dir / "azs3secretkey";
    FallbackParts parts = MakeFallback(path);

    Store(*parts.store, "one");
    EXPECT_EQ(parts.service->secret, QString("one"));
    EXPECT_FALSE(FileExists(path));

    parts.service->available = false;
    Lookup(*parts.store, CredentialStatus::Unavailable);
    Store(*parts.store, "two");
    EXPECT_EQ(ReadFile(path), "two");
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_EQ(Lookup(*parts.store, CredentialStatus::Ok), "two");

    // Back again, the service still holds the older key: the file, written later, wins until the next save.
    parts.service->available = true;
    EXPECT_EQ(Lookup(*parts.store, CredentialStatus::Ok), "two");
    Store(*parts.store, "three");
    EXPECT_EQ(parts.service->secret, QString("three"));
    EXPECT_FALSE(FileExists(path));
    EXPECT_EQ(Lookup(*parts.store, CredentialStatus::Ok), "three");
}

TEST(FallbackCredentialStore, RemovingWhileTheServiceIsAwayHidesWhatItStillHolds) {
    TempDir dir("zembrak-cred");
    const std::string path = dir / "azs3secretkey";
    FallbackParts parts = MakeFallback(path);
    Store(*parts.store, "kept-by-service");
    parts.service->available = false;
    QString reason;
    ASSERT_EQ(parts.store->remove(reason), CredentialStatus::Ok) << reason.toStdString();
    parts.service->available = true;
    EXPECT_EQ(Lookup(*parts.store, CredentialStatus::Ok), ""); // not the old key
    ASSERT_EQ(parts.store->remove(reason), CredentialStatus::Ok);
    Lookup(*parts.store, CredentialStatus::NotFound);
    EXPECT_FALSE(parts.service->secret);
}

TEST(FallbackCredentialStore, FailsOnlyWhenNeitherStoreTakesTheSecret) {
    TempDir dir("zembrak-cred");
    WriteFile(dir / "plain", "x");
    FallbackParts parts = MakeFallback(dir / "plain/azs3secretkey");
    parts.service->available = false;
    QString reason;
    EXPECT_EQ(parts.store->store("s", reason), CredentialStatus::Unavailable);
    EXPECT_TRUE(reason.contains("the test keyring is switched off")) << reason.toStdString();
}

// The real Secret Service adapter where no session bus answers: the app's store falls back to the file.
TEST(UserCredentialStore, WithoutASessionBusTheKeyGoesToTheFile) {
    if (getenv("ZEMBRAK_TEST_KEYRING"))
        GTEST_SKIP() << "inside the test keyring's session a service answers";
    TempDir dir("zembrak-cred");
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus")).c_str(), 1);

    SecretServiceCredentialStore service;
    QString secret, reason;
    EXPECT_EQ(service.lookup(secret, reason), CredentialStatus::Unavailable);
    EXPECT_FALSE(reason.isEmpty());

    const std::string folder = dir / "Zembrak";
    auto store = MakeUserCredentialStore(Q(folder));
    Store(*store, "from-the-app");
    EXPECT_EQ(ModeOf(folder + "/azs3secretkey"), 0600u);
    EXPECT_EQ(Lookup(*store, CredentialStatus::Ok), "from-the-app");
}

// The app's settings with the app's credential store where no Secret Service answers: the key lives in the 0600
// file beside the settings file, never in it, and the value an older version left in the settings file moves.
TEST_F(SettingsTest, SecretKeyMovesFromTheSettingsFileToTheProtectedFile) {
    if (getenv("ZEMBRAK_TEST_KEYRING"))
        GTEST_SKIP() << "inside the test keyring's session a service answers";
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus")).c_str(), 1);
    auto store = MakeUserCredentialStore(SettingsFolder(*settings));
    PreferencesController app(*settings, *store);

    settings->setValue("azs3secretkey", "legacy-secret");
    settings->sync();
    EXPECT_EQ(app.amazonS3SecretKey(), "legacy-secret");
    ASSERT_TRUE(app.saveAmazonS3SecretKey("fresh-secret"));

    const std::string folder = SettingsFolder(*settings).toStdString();
    EXPECT_EQ(ReadFile(folder + "/azs3secretkey"), "fresh-secret");
    EXPECT_EQ(ModeOf(folder + "/azs3secretkey"), 0600u);
    const std::string settingsText = settingsFileText();
    EXPECT_EQ(settingsText.find("secret"), std::string::npos) << settingsText;
    EXPECT_EQ(app.amazonS3SecretKey(), "fresh-secret");
}

// A key left in the settings file before the app starts: at start it is in the 0600 file and nowhere else.
TEST_F(SettingsTest, SecretKeyLeftInTheSettingsFileIsInTheProtectedFileOnceTheAppStarts) {
    if (getenv("ZEMBRAK_TEST_KEYRING"))
        GTEST_SKIP() << "inside the test keyring's session a service answers";
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus")).c_str(), 1);
    settings->setValue("azs3secretkey", "legacy-secret");
    settings->sync();
    prefs.reset();
    auto store = MakeUserCredentialStore(SettingsFolder(*settings));
    PreferencesController app(*settings, *store);

    const std::string folder = SettingsFolder(*settings).toStdString();
    EXPECT_EQ(ReadFile(folder + "/azs3secretkey"), "legacy-secret");
    EXPECT_EQ(ModeOf(folder + "/azs3secretkey"), 0600u);
    const std::string settingsText = settingsFileText();
    EXPECT_EQ(settingsText.find("secret"), std::string::npos) << settingsText;
    EXPECT_EQ(ModeOf(settingsPath.toStdString()), 0600u);
    EXPECT_EQ(app.amazonS3SecretKey(), "legacy-secret");
}

// ---- A real Secret Service (gnome-keyring in a private session) ----

class KeyringTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!getenv("ZEMBRAK_TEST_KEYRING"))
            GTEST_SKIP() << "needs the private keyring of tests/app/support/with_keyring.sh; ctest runs these cases as "
                            "test_app_settings_keyring";
    }
    // What another Secret Service client finds under the app's attributes.
    static testsupport::RunResult SecretTool(const std::vector<std::string>& verbAndOptions) {
        std::vector<std::string> args = verbAndOptions;
        for (const char* a : {"application", "Zembrak", "account", "azs3secretkey"})
            args.push_back(a);
        testsupport::RunOptions options;
        options.timeoutSeconds = 30;
        return RunProgram("/usr/bin/secret-tool", args, options);
    }
};

TEST_F(KeyringTest, StoresReplacesAndRemovesTheEntry) {
    SecretServiceCredentialStore store;
    QString reason;
    ASSERT_EQ(store.remove(reason), CredentialStatus::Ok) << reason.toStdString(); // none there: fine
    Lookup(store, CredentialStatus::NotFound);

    Store(store, "first-secret");
    Store(store, "wJalrXUtnFEMI/K7MDENG");
    // A new store object (as after a restart of the app) and another client both find the one entry.
    SecretServiceCredentialStore again;
    EXPECT_EQ(Lookup(again, CredentialStatus::Ok), "wJalrXUtnFEMI/K7MDENG");
    const auto looked = SecretTool({"lookup"});
    EXPECT_EQ(looked.exitCode, 0) << looked.err;
    EXPECT_EQ(looked.out, "wJalrXUtnFEMI/K7MDENG");
    const auto searched = SecretTool({"search", "--all"});
    EXPECT_NE(searched.out.find("label = azs3secretkey"), std::string::npos) << searched.out;
    EXPECT_EQ(searched.out.find("first-secret"), std::string::npos) << "the entry was replaced, not added to";
    size_t items = 0;
    for (size_t at = searched.out.find("label = "); at != std::string::npos; at = searched.out.find("label = ", at + 1))
        ++items;
    EXPECT_EQ(items, 1u) << searched.out;

    ASSERT_EQ(store.store("", reason), CredentialStatus::Ok) << reason.toStdString(); // empty: the entry goes
    Lookup(again, CredentialStatus::NotFound);
}

TEST_F(KeyringTest, AppKeepsTheKeyInTheKeyringAndNowhereElse) {
    TempDir dir("zembrak-keyring-app");
    QSettings settings(Q(dir / "Zembrak/Zembrak.ini"), QSettings::IniFormat);
    const QString folder = SettingsFolder(settings);
    auto store = MakeUserCredentialStore(folder);
    PreferencesController app(settings, *store);

    // A key that went to the file while the keyring was away, and an old one in the settings file.
    QDir().mkpath(folder);
    WriteFile(folder.toStdString() + "/azs3secretkey", "from-the-file");
    chmod((folder.toStdString() + "/azs3secretkey").c_str(), 0600);
    settings.setValue("azs3secretkey", "legacy-secret");
    settings.sync();
    EXPECT_EQ(app.amazonS3SecretKey(), "from-the-file");

    ASSERT_TRUE(app.saveAmazonS3SecretKey("keyring-secret"));
    EXPECT_EQ(app.amazonS3SecretKey(), "keyring-secret");
    EXPECT_EQ(SecretTool({"lookup"}).out, "keyring-secret");
    EXPECT_FALSE(FileExists(folder.toStdString() + "/azs3secretkey"));
    settings.sync();
    EXPECT_FALSE(settings.contains("azs3secretkey"));
    const std::string text = ReadFile(settings.fileName().toStdString());
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
}

TEST_F(KeyringTest, KeyLeftInTheSettingsFileMovesIntoTheKeyringAtStart) {
    TempDir dir("zembrak-keyring-move");
    QString reason;
    SecretServiceCredentialStore keyring;
    ASSERT_EQ(keyring.remove(reason), CredentialStatus::Ok) << reason.toStdString();
    QSettings settings(Q(dir / "Zembrak/Zembrak.ini"), QSettings::IniFormat);
    settings.setValue("azs3secretkey", "legacy-secret");
    settings.sync();

    const QString folder = SettingsFolder(settings);
    auto store = MakeUserCredentialStore(folder);
    PreferencesController app(settings, *store);
    EXPECT_EQ(SecretTool({"lookup"}).out, "legacy-secret");
    EXPECT_FALSE(FileExists(folder.toStdString() + "/azs3secretkey"));
    const std::string text = ReadFile(settings.fileName().toStdString());
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    EXPECT_EQ(app.amazonS3SecretKey(), "legacy-secret");
    ASSERT_EQ(keyring.remove(reason), CredentialStatus::Ok) << reason.toStdString();
}
