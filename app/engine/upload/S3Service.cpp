/*
 * Checks the text of a service address and of a region, and turns a service into the variables
 * handed to the upload tool. The checks only answer yes or no, and S3ServiceEnvironment does not
 * call them, so a caller must check first. The app's environment is read again at each call.
 */
#include "upload/S3Service.h"

#include <QtGlobal>

namespace zembrak {

namespace {

bool IsAsciiLetterOrDigit(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

} // namespace

bool IsS3EndpointText(const QString& text) {
    QString rest;
    if (text.startsWith(QLatin1String("https://")))
        rest = text.mid(8);
    else if (text.startsWith(QLatin1String("http://")))
        rest = text.mid(7);
    else
        return false;
    if (rest.endsWith(u'/'))
        rest.chop(1);
    const qsizetype colon = rest.indexOf(u':');
    const QString host = colon < 0 ? rest : rest.left(colon);
    if (colon >= 0) {
        const QString port = rest.mid(colon + 1);
        // Five characters at most keep toInt() far from overflow; "00080" passes, as 80.
        if (port.isEmpty() || port.size() > 5)
            return false;
        for (QChar c : port)
            if (c < u'0' || c > u'9')
                return false;
        const int number = port.toInt();
        if (number < 1 || number > 65535)
            return false;
    }
    if (host.isEmpty() || host.startsWith(u'.') || host.endsWith(u'.'))
        return false;
    for (QChar c : host)
        if (!IsAsciiLetterOrDigit(c) && c != u'.' && c != u'-' && c != u'_')
            return false;
    return true;
}

bool IsS3RegionNameText(const QString& text) {
    if (text.isEmpty() || text.size() > 63 || text.startsWith(u'-') || text.startsWith(u'_'))
        return false;
    for (QChar c : text)
        if (!((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_'))
            return false;
    return true;
}

QString S3EndpointFromEnvironment() {
    const QString value = qEnvironmentVariable(S3Service::kEndpointVariable);
    // A variable set to nothing gives a null text too, which the callers' isNull() tests rely on.
    return value.isEmpty() ? QString() : value;
}

QString EffectiveS3Endpoint(const S3Service& service) {
    const QString fromEnvironment = S3EndpointFromEnvironment();
    return fromEnvironment.isNull() ? service.endpoint : fromEnvironment;
}

EnvironmentAdditions S3ServiceEnvironment(const S3Service& service) {
    EnvironmentAdditions env;
    // Compared as exact text: the default address with a trailing "/" counts as another one and is
    // passed.
    if (S3EndpointFromEnvironment().isNull() && !service.endpoint.isEmpty() &&
        service.endpoint != QLatin1String(S3Service::kDefaultEndpoint))
        env.emplace_back(QString::fromLatin1(S3Service::kEndpointVariable), service.endpoint);
    if (!service.region.isEmpty())
        env.emplace_back(QString::fromLatin1(S3Service::kRegionVariable), service.region);
    if (service.pathStyle)
        env.emplace_back(QString::fromLatin1(S3Service::kAddressingVariable), QStringLiteral("path"));
    return env;
}

} // namespace zembrak
