// SPDX-License-Identifier: GPL-3.0-or-later

#include "cli/report.h"

#include "cli/escape.h"

#include <QJsonDocument>
#include <QJsonObject>

QString reportLine(const QString &path, const FixOutcome &outcome, ReportFormat format)
{
    if (format == ReportFormat::Text)
        return statusText(outcome.result) + QLatin1Char('\t') + escapedPath(path);
    QJsonObject object {
        { QStringLiteral("path"), path },
        { QStringLiteral("code"), int(outcome.result) },
        { QStringLiteral("status"), statusText(outcome.result) },
        { QStringLiteral("repaired"), outcome.rewritten },
    };
    if (outcome.result == BackupFailed || outcome.result == FixFailed)
        object.insert(QStringLiteral("reason"), outcome.reason);
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}
