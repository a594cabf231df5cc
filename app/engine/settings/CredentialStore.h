#pragma once
// Where the app keeps the S3 secret key: never in the settings file, never in a log.
//
// The user's protected credential store is the desktop's Secret Service (libsecret), entry "azs3secretkey" in
// the default collection, so the key survives restarts and is readable only by the user. Where no Secret
// Service answers (no session bus, no keyring daemon, a keyring that stays locked), the key goes to a file that
// only the user may read (mode 0600) in the app's config folder instead, so a photographer on a bare window
// manager can still upload. MakeUserCredentialStore() combines the two.
//
// Every operation runs on the main thread and may block for as long as the Secret Service takes to answer
// (an unlock prompt included; D-Bus bounds each call to 25 seconds).

#include <QString>
#include <memory>

namespace zembrak {

enum class CredentialStatus {
    Ok,          // done; for lookup, the secret was found
    NotFound,    // lookup only: the store answered and holds no secret
    Unavailable, // the store could not be reached or could not do it; the reason says why (never the secret)
};

class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    // Reads the secret into `outSecret` (Ok). `outReason` is set on Unavailable.
    virtual CredentialStatus lookup(QString& outSecret, QString& outReason) = 0;
    // Replaces the secret. An empty secret is kept as such, so it hides any older one.
    virtual CredentialStatus store(const QString& secret, QString& outReason) = 0;
    // Removes the secret; Ok also when none was held.
    virtual CredentialStatus remove(QString& outReason) = 0;
};

// The Secret Service through libsecret: one item with the label `name`, found by the attributes
// application "Zembrak" and account `name`. An empty secret removes the item: the service cannot tell an
// empty password from none anyway.
class SecretServiceCredentialStore final : public CredentialStore {
public:
    explicit SecretServiceCredentialStore(QString name = QStringLiteral("azs3secretkey"));
    CredentialStatus lookup(QString& outSecret, QString& outReason) override;
    CredentialStatus store(const QString& secret, QString& outReason) override;
    CredentialStatus remove(QString& outReason) override;

private:
    QString mName;
};

// A file that only its owner may read or write: the UTF-8 bytes of the secret and nothing else. Written
// atomically (temporary file in the same folder, flushed, renamed), its folder made with mode 0700 if missing.
// A file that someone made readable by others is tightened back to 0600 when read; a symbolic link, a file of
// another owner or anything but a regular file is refused.
class FileCredentialStore final : public CredentialStore {
public:
    explicit FileCredentialStore(QString filePath);
    CredentialStatus lookup(QString& outSecret, QString& outReason) override;
    CredentialStatus store(const QString& secret, QString& outReason) override;
    CredentialStatus remove(QString& outReason) override;
    const QString& filePath() const { return mFilePath; }

private:
    QString mFilePath;
};

// The protected store first, the file where it does not answer.
// - store: into `primary`; on success the file is removed (or, if it cannot be, overwritten with the new
//   secret, so it never hides the newer one). Where `primary` is unavailable, into `fallback`.
// - lookup: the file exists only while the last store could not reach `primary`, so it is the newest value and
//   is read first; else `primary`.
// - remove: both.
class FallbackCredentialStore final : public CredentialStore {
public:
    FallbackCredentialStore(std::unique_ptr<CredentialStore> primary, std::unique_ptr<CredentialStore> fallback);
    CredentialStatus lookup(QString& outSecret, QString& outReason) override;
    CredentialStatus store(const QString& secret, QString& outReason) override;
    CredentialStatus remove(QString& outReason) override;

private:
    std::unique_ptr<CredentialStore> mPrimary;
    std::unique_ptr<CredentialStore> mFallback;
};

// The name of the fallback file inside the app's config folder.
inline constexpr const char* kSecretKeyFileName = "azs3secretkey";

// The app's credential store: the Secret Service entry "azs3secretkey", with the file
// `configFolder`/azs3secretkey where no Secret Service answers.
std::unique_ptr<CredentialStore> MakeUserCredentialStore(const QString& configFolder);

} // namespace zembrak
