// The fleet as one HTML page: see FleetPage.h.

#include "fleet/FleetPage.h"

#include <QDateTime>
#include <QLocale>
#include <QSaveFile>
#include <QTimeZone>

namespace zembrak {

namespace {

// Every fetch but the images is forbidden; the style is the page's own.
const char* const kPolicy = "default-src 'none'; img-src http: https:; style-src 'unsafe-inline'";

const char* const kStyle = R"(
body{margin:0;padding:12px;font-family:sans-serif;background:#f4f4f4;color:#222}
h1{font-size:1.3em;margin:0 0 4px}
p.where{margin:0 0 12px;color:#555;font-size:.9em}
.cards{display:grid;grid-template-columns:repeat(auto-fill,minmax(260px,1fr));gap:12px}
.card{background:#fff;border-radius:8px;overflow:hidden;border-top:8px solid #888;box-shadow:0 1px 3px #0003}
.card img{display:block;width:100%;aspect-ratio:3/2;object-fit:cover;background:#ddd}
.card .nothumb{aspect-ratio:3/2;display:flex;align-items:center;justify-content:center;background:#ddd;color:#666}
.card .body{padding:8px 10px}
.card h2{font-size:1.1em;margin:0;overflow-wrap:anywhere}
.card .folder{color:#666;font-size:.8em;overflow-wrap:anywhere}
.card .health{font-weight:bold;text-transform:uppercase;font-size:.85em}
.card dl{display:grid;grid-template-columns:auto 1fr;gap:2px 8px;margin:6px 0;font-size:.9em}
.card dt{color:#666}.card dd{margin:0;overflow-wrap:anywhere}
.card .error{color:#c62828}
.healthy{border-top-color:#2e7d32}.healthy .health{color:#2e7d32}
.warning{border-top-color:#f9a825}.warning .health{color:#a66f00}
.failing{border-top-color:#c62828}.failing .health{color:#c62828}
.silent{border-top-color:#616161}.silent .health{color:#616161}
)";

QString Utc(qint64 seconds) {
    return QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'"));
}

QString Bytes(qint64 bytes) {
    return QLocale::c().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

QString Duration(qint64 seconds) {
    if (seconds >= 2 * 86400)
        return QStringLiteral("%1 days").arg(seconds / 86400);
    if (seconds >= 3600)
        return QStringLiteral("%1 h").arg(seconds / 3600);
    return QStringLiteral("%1 min").arg(seconds / 60);
}

// The last step of the rig's folder: its name when the status gives none.
QString NameOf(const RigCard& rig) {
    const QString name = rig.status.value(QStringLiteral("rig")).toString();
    return name.isEmpty() ? rig.folder.section(u'/', -1) : name;
}

QString Row(const QString& term, const QString& value, const char* cssClass = nullptr) {
    const QString open =
        cssClass ? QStringLiteral("<dd class=\"%1\">").arg(QLatin1String(cssClass)) : QStringLiteral("<dd>");
    return QStringLiteral("<dt>") + HtmlEscaped(term) + QStringLiteral("</dt>") + open + HtmlEscaped(value) +
           QStringLiteral("</dd>");
}

QString Card(const RigCard& rig, const RigLinks& links) {
    const QJsonObject& s = rig.status;
    const QString name = NameOf(rig);
    QString html = QStringLiteral("<article class=\"card %1\">").arg(HtmlEscaped(rig.health));
    if (!links.thumbnail.isEmpty())
        html += QStringLiteral("<img src=\"%1\" alt=\"%2\">")
                    .arg(HtmlEscaped(links.thumbnail), HtmlEscaped(QStringLiteral("newest picture of ") + name));
    else
        html += QStringLiteral("<div class=\"nothumb\">no picture yet</div>");
    html += QStringLiteral("<div class=\"body\"><h2>") + HtmlEscaped(name) + QStringLiteral("</h2>");
    html += QStringLiteral("<div class=\"folder\">") + HtmlEscaped(rig.folder) + QStringLiteral("</div>");
    html += QStringLiteral("<div class=\"health\">") + HtmlEscaped(rig.health) + QStringLiteral("</div><dl>");
    if (!s.isEmpty()) {
        html += Row(QStringLiteral("Pictures"), QStringLiteral("%1 taken, %2 failed")
                                                    .arg(s.value(QStringLiteral("pictures_taken")).toInteger())
                                                    .arg(s.value(QStringLiteral("pictures_failed")).toInteger()));
        const QString today = RigTodayText(s);
        if (!today.isEmpty())
            html += Row(QStringLiteral("Today"), today);
        const QString window = RigWindowText(s);
        if (!window.isEmpty())
            html += Row(QStringLiteral("Schedule"), window);
        html += Row(QStringLiteral("Backlog"), QStringLiteral("%1 files, %2")
                                                   .arg(s.value(QStringLiteral("files_waiting")).toInteger())
                                                   .arg(Bytes(s.value(QStringLiteral("bytes_waiting")).toInteger())));
        QString disk = Bytes(s.value(QStringLiteral("disk_free_bytes")).toInteger()) + QStringLiteral(" free");
        const qint64 lasts = s.value(QStringLiteral("disk_lasts_seconds")).toInteger();
        if (s.value(QStringLiteral("disk_full")).toBool())
            disk = QStringLiteral("full");
        else if (lasts > 0)
            disk += QStringLiteral(", lasts ") + Duration(lasts);
        html += Row(QStringLiteral("Disk"), disk);
        const QString battery = s.value(QStringLiteral("battery")).toString();
        html += Row(QStringLiteral("Battery"), battery.isEmpty() ? QStringLiteral("-") : battery);
        const QString error = s.value(QStringLiteral("last_upload_error")).toString();
        if (!error.isEmpty())
            html += Row(QStringLiteral("Last error"), error, "error");
        html += Row(QStringLiteral("Status"), Utc(s.value(QStringLiteral("written")).toInteger()));
    }
    html += Row(QStringLiteral("Verdict"), rig.line);
    html += QStringLiteral("</dl>");
    if (!links.status.isEmpty())
        html += QStringLiteral("<a href=\"%1\">status object</a>").arg(HtmlEscaped(links.status));
    html += QStringLiteral("</div></article>\n");
    return html;
}

} // namespace

QString HtmlEscaped(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&':
            out += QStringLiteral("&amp;");
            break;
        case '<':
            out += QStringLiteral("&lt;");
            break;
        case '>':
            out += QStringLiteral("&gt;");
            break;
        case '"':
            out += QStringLiteral("&quot;");
            break;
        case '\'':
            out += QStringLiteral("&#39;");
            break;
        default:
            out += c;
        }
    }
    return out;
}

QString FleetPageHtml(const FleetScanResult& result, const std::vector<RigLinks>& links, const QString& where,
                      qint64 generated, qint64 expires) {
    QString html = QStringLiteral("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n");
    html +=
        QStringLiteral("<meta http-equiv=\"Content-Security-Policy\" content=\"%1\">\n").arg(QLatin1String(kPolicy));
    html += QStringLiteral("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n");
    html += QStringLiteral("<title>Fleet: ") + HtmlEscaped(where) + QStringLiteral("</title>\n<style>") +
            QLatin1String(kStyle) + QStringLiteral("</style></head><body>\n");
    html += QStringLiteral("<h1>Fleet: ") + HtmlEscaped(where) + QStringLiteral("</h1>\n");
    html += QStringLiteral("<p class=\"where\">") +
            HtmlEscaped(QStringLiteral("%1 rigs, as of %2; the pictures can be seen until %3")
                            .arg(result.rigs.size())
                            .arg(Utc(generated), Utc(expires))) +
            QStringLiteral("</p>\n<main class=\"cards\">\n");
    for (std::size_t i = 0; i < result.rigs.size(); ++i)
        html += Card(result.rigs[i], i < links.size() ? links[i] : RigLinks{});
    html += QStringLiteral("</main></body></html>\n");
    return html;
}

bool WriteFleetPage(const FleetAccess& access, const FleetScanResult& result, const QString& where, const QString& path,
                    qint64 seconds, qint64 now, QString* error) {
    std::vector<RigLinks> links;
    for (const RigCard& rig : result.rigs) {
        RigLinks rigLinks;
        if (rig.hasThumbnail) {
            rigLinks.thumbnail = PresignFleetObject(
                access, result.bucket, rig.folder + QStringLiteral("/.zembrak/latest.jpg"), seconds, error);
            if (rigLinks.thumbnail.isEmpty())
                return false;
        }
        if (!rig.status.isEmpty()) {
            rigLinks.status = PresignFleetObject(access, result.bucket,
                                                 rig.folder + QStringLiteral("/.zembrak/status.json"), seconds, error);
            if (rigLinks.status.isEmpty())
                return false;
        }
        links.push_back(rigLinks);
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    file.write(FleetPageHtml(result, links, where, now, now + seconds).toUtf8());
    if (!file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace zembrak
