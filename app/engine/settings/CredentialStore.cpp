// libsecret pulls in GLib, whose headers use the word "signals" that Qt's headers turn into a macro: include it
// before anything of Qt.
#include <libsecret/secret.h>

#include "settings/CredentialStore.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zembrak {

// ---- Secret Service ----

namespace {

const SecretSchema* ZembrakSchema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "org.zembrak.Zembrak";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"application", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

const char* const kApplication = "Zembrak";

// Takes the error's text (a D-Bus or keyring reason, never the secret) and frees it.
QString TakeReason(GError* error, const char* whenNone) {
    if (!error)
        return QString::fromUtf8(whenNone);
    QString reason = QString::fromUtf8(error->message);
    g_error_free(error);
    return reason;
}

QString ErrnoReason(const QString& what, int err) {
    return what + QStringLiteral(": ") + QString::fromLocal8Bit(strerror(err));
}

} // namespace

SecretServiceCredentialStore::SecretServiceCredentialStore(QString name) : mName(std::move(name)) {}

CredentialStatus SecretServiceCredentialStore::lookup(QString& outSecret, QString& outReason) {
    const QByteArray account = mName.toUtf8();
    GError* error = nullptr;
    gchar* password = secret_password_lookup_sync(ZembrakSchema(), nullptr, &error, "application", kApplication,
                                                  "account", account.constData(), nullptr);
    if (error) {
        outReason = TakeReason(error, "");
        return CredentialStatus::Unavailable;
    }
    if (!password)
        return CredentialStatus::NotFound;
    outSecret = QString::fromUtf8(password);
    secret_password_free(password);
    return CredentialStatus::Ok;
}

CredentialStatus SecretServiceCredentialStore::store(const QString& secret, QString& outReason) {
    if (secret.isEmpty())
        return remove(outReason);
    const QByteArray account = mName.toUtf8();
    QByteArray password = secret.toUtf8();
    GError* error = nullptr;
    const gboolean stored = secret_password_store_sync(ZembrakSchema(), SECRET_COLLECTION_DEFAULT, account.constData(),
                                                       password.constData(), nullptr, &error, "application",
                                                       kApplication, "account", account.constData(), nullptr);
    password.fill('\0');
    if (!stored) {
        outReason = TakeReason(error, "the keyring did not take the secret (its unlock prompt was dismissed?)");
        return CredentialStatus::Unavailable;
    }
    return CredentialStatus::Ok;
}

CredentialStatus SecretServiceCredentialStore::remove(QString& outReason) {
    const QByteArray account = mName.toUtf8();
    GError* error = nullptr;
    secret_password_clear_sync(ZembrakSchema(), nullptr, &error, "application", kApplication, "account",
                               account.constData(), nullptr);
    if (error) {
        outReason = TakeReason(error, "");
        return CredentialStatus::Unavailable;
    }
    return CredentialStatus::Ok; // also when there was nothing to remove
}

// ---- File ----

FileCredentialStore::FileCredentialStore(QString filePath) : mFilePath(std::move(filePath)) {}

CredentialStatus FileCredentialStore::lookup(QString& outSecret, QString& outReason) {
    const QByteArray path = QFile::encodeName(mFilePath);
    const int fd = open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT)
            return CredentialStatus::NotFound;
        outReason = ErrnoReason(mFilePath, errno);
        return CredentialStatus::Unavailable;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        close(fd);
        outReason = mFilePath + QStringLiteral(" is not a regular file of this user");
        return CredentialStatus::Unavailable;
    }
    if ((st.st_mode & 0077) != 0 && fchmod(fd, 0600) != 0) {
        const int err = errno;
        close(fd);
        outReason = ErrnoReason(mFilePath + QStringLiteral(" is readable by others and could not be protected"), err);
        return CredentialStatus::Unavailable;
    }
    QByteArray content;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            content.append(buffer, n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            const int err = errno;
            close(fd);
            content.fill('\0');
            outReason = ErrnoReason(mFilePath, err);
            return CredentialStatus::Unavailable;
        }
    }
    close(fd);
    outSecret = QString::fromUtf8(content);
    content.fill('\0');
    return CredentialStatus::Ok;
}

CredentialStatus FileCredentialStore::store(const QString& secret, QString& outReason) {
    const QFileInfo info(mFilePath);
    const QString folder = info.absolutePath();
    const QByteArray folderName = QFile::encodeName(folder);
    if (!QFileInfo::exists(folder)) {
        QDir().mkpath(QFileInfo(folder).absolutePath());
        if (mkdir(folderName.constData(), 0700) != 0 && errno != EEXIST) {
            outReason = ErrnoReason(folder, errno);
            return CredentialStatus::Unavailable;
        }
    }
    QByteArray temporary =
        QFile::encodeName(folder + QStringLiteral("/.") + info.fileName() + QStringLiteral(".XXXXXX"));
    const int fd = mkostemp(temporary.data(), O_CLOEXEC); // made with mode 0600
    if (fd < 0) {
        outReason = ErrnoReason(folder, errno);
        return CredentialStatus::Unavailable;
    }
    auto fail = [&](int err) {
        close(fd);
        unlink(temporary.constData());
        outReason = ErrnoReason(mFilePath, err);
        return CredentialStatus::Unavailable;
    };
    if (fchmod(fd, 0600) != 0)
        return fail(errno);
    QByteArray content = secret.toUtf8();
    qsizetype written = 0;
    while (written < content.size()) {
        const ssize_t n = write(fd, content.constData() + written, size_t(content.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            content.fill('\0');
            return fail(n < 0 ? errno : EIO);
        }
        written += n;
    }
    content.fill('\0');
    if (fsync(fd) != 0)
        return fail(errno);
    if (close(fd) != 0) {
        const int err = errno;
        unlink(temporary.constData());
        outReason = ErrnoReason(mFilePath, err);
        return CredentialStatus::Unavailable;
    }
    if (rename(temporary.constData(), QFile::encodeName(mFilePath).constData()) != 0) {
        const int err = errno;
        unlink(temporary.constData());
        outReason = ErrnoReason(mFilePath, err);
        return CredentialStatus::Unavailable;
    }
    const int dirFd = open(folderName.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    return CredentialStatus::Ok;
}

CredentialStatus FileCredentialStore::remove(QString& outReason) {
    if (unlink(QFile::encodeName(mFilePath).constData()) != 0 && errno != ENOENT) {
        outReason = ErrnoReason(mFilePath, errno);
        return CredentialStatus::Unavailable;
    }
    return CredentialStatus::Ok;
}

// ---- Secret Service with the file where it does not answer ----

FallbackCredentialStore::FallbackCredentialStore(std::unique_ptr<CredentialStore> primary,
                                                 std::unique_ptr<CredentialStore> fallback)
    : mPrimary(std::move(primary)), mFallback(std::move(fallback)) {}

CredentialStatus FallbackCredentialStore::lookup(QString& outSecret, QString& outReason) {
    QString fileReason;
    const CredentialStatus fromFile = mFallback->lookup(outSecret, fileReason);
    if (fromFile == CredentialStatus::Ok)
        return fromFile;
    const CredentialStatus fromPrimary = mPrimary->lookup(outSecret, outReason);
    if (fromPrimary == CredentialStatus::Unavailable && fromFile == CredentialStatus::Unavailable)
        outReason += QStringLiteral("; ") + fileReason;
    else if (fromPrimary == CredentialStatus::NotFound && fromFile == CredentialStatus::Unavailable) {
        outReason = fileReason;
        return CredentialStatus::Unavailable;
    }
    return fromPrimary;
}

CredentialStatus FallbackCredentialStore::store(const QString& secret, QString& outReason) {
    QString primaryReason;
    if (mPrimary->store(secret, primaryReason) == CredentialStatus::Ok) {
        QString fileReason;
        if (mFallback->remove(fileReason) == CredentialStatus::Ok)
            return CredentialStatus::Ok;
        // A file left behind would hide the new secret: make it hold the new one.
        return mFallback->store(secret, outReason);
    }
    if (mFallback->store(secret, outReason) == CredentialStatus::Ok)
        return CredentialStatus::Ok;
    outReason = primaryReason + QStringLiteral("; ") + outReason;
    return CredentialStatus::Unavailable;
}

CredentialStatus FallbackCredentialStore::remove(QString& outReason) {
    QString primaryReason, fileReason;
    const CredentialStatus primary = mPrimary->remove(primaryReason);
    const CredentialStatus file = mFallback->remove(fileReason);
    if (file != CredentialStatus::Ok) {
        outReason = fileReason;
        return file;
    }
    if (primary != CredentialStatus::Ok) {
        // Where the service cannot be reached, an empty file hides what it still holds.
        return mFallback->store(QString(), outReason);
    }
    return CredentialStatus::Ok;
}

std::unique_ptr<CredentialStore> MakeUserCredentialStore(const QString& configFolder) {
    return std::make_unique<FallbackCredentialStore>(
        std::make_unique<SecretServiceCredentialStore>(QStringLiteral("azs3secretkey")),
        std::make_unique<FileCredentialStore>(configFolder + QStringLiteral("/") +
                                              QString::fromLatin1(kSecretKeyFileName)));
}

} // namespace zembrak
