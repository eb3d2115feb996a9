#include "cli/report.h"

#include <QJsonDocument>
#include <QJsonObject>

QString reportLine(const QString &path, FixResult result, ReportFormat format)
{
    if (format == ReportFormat::Text)
        return statusText(result) + QLatin1Char('\t') + path;
    const QJsonObject object {
        { QStringLiteral("path"), path },
        { QStringLiteral("code"), int(result) },
        { QStringLiteral("status"), statusText(result) },
    };
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}
