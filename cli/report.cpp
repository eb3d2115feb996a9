#include "cli/report.h"

#include "repair/fixresult.h"

#include <QJsonDocument>
#include <QJsonObject>

QString reportLine(const QString &path, int code, ReportFormat format)
{
    if (format == ReportFormat::Text)
        return statusText(code) + QLatin1Char('\t') + path;
    const QJsonObject object {
        { QStringLiteral("path"), path },
        { QStringLiteral("code"), code },
        { QStringLiteral("status"), statusText(code) },
    };
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}
