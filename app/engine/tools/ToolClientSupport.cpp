#include "tools/ToolClientSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>

#include <unistd.h>

#ifndef ZEMBRAK_INSTALL_BINDIR
#define ZEMBRAK_INSTALL_BINDIR "bin"
#endif
#ifndef ZEMBRAK_INSTALL_LIBEXECDIR
#define ZEMBRAK_INSTALL_LIBEXECDIR "libexec"
#endif

namespace zembrak {

namespace {

// The folder of the running executable, from the kernel: independent of the current folder and of argv[0].
QString OwnExecutableDir() {
    const QFileInfo exe(QStringLiteral("/proc/self/exe"));
    const QString target = exe.canonicalFilePath();
    if (target.isEmpty())
        return QString();
    return QFileInfo(target).absolutePath();
}

bool IsExecutableFile(const QString& path) {
    const QFileInfo info(path);
    return info.isFile() && access(QFile::encodeName(path).constData(), X_OK) == 0;
}

} // namespace

QString FindToolPath(const QString& name) {
    return FindToolPathIn(OwnExecutableDir(), name);
}

QString FindToolPathIn(const QString& exeDir, const QString& name) {
    if (exeDir.isEmpty() || name.isEmpty())
        return QString();
    // Installed: <prefix>/bin/zembrak finds <prefix>/libexec/zembrak/<name>.
    const QString binDir = QStringLiteral(ZEMBRAK_INSTALL_BINDIR);
    if (!QDir::isAbsolutePath(binDir) && exeDir.endsWith(QLatin1Char('/') + binDir)) {
        const QString prefix = exeDir.left(exeDir.size() - binDir.size() - 1);
        const QString libexec = QStringLiteral(ZEMBRAK_INSTALL_LIBEXECDIR);
        const QString installed = (QDir::isAbsolutePath(libexec) ? libexec : prefix + QLatin1Char('/') + libexec) +
                                  QStringLiteral("/zembrak/") + name;
        if (IsExecutableFile(installed))
            return installed;
    }
    // Build tree: the tools stand beside the app.
    const QString beside = exeDir + QLatin1Char('/') + name;
    if (IsExecutableFile(beside))
        return beside;
    return QString();
}

nlohmann::ordered_json DecodeToolJSon(const QByteArray& stdOut) {
    if (stdOut.isEmpty())
        return nullptr;
    // The reader checks the UTF-8 of every string it reads, and anything outside strings must be ASCII anyway.
    nlohmann::ordered_json value =
        nlohmann::ordered_json::parse(stdOut.constBegin(), stdOut.constEnd(), nullptr, /*allow_exceptions=*/false);
    if (value.is_array() || value.is_object())
        return value;
    return nullptr;
}

QString DecodeToolText(const QByteArray& stdErr) {
    if (stdErr.isEmpty())
        return QString(QLatin1String(""));
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(stdErr);
    if (decoder.hasError())
        return QString();
    return text;
}

} // namespace zembrak
