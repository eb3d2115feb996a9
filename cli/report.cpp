// SPDX-License-Identifier: GPL-3.0-or-later

#include "cli/report.h"

#include "repair/escape.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <cmath>

namespace {

double rounded(double value, double unit)
{
    return std::round(value / unit) * unit;
}

QJsonObject driftObject(const DriftReport &drift)
{
    return {
        { QStringLiteral("max"), rounded(drift.maxMs, 0.1) },
        { QStringLiteral("at_s"), rounded(drift.atSeconds, 0.001) },
        { QStringLiteral("end"), rounded(drift.endMs, 0.1) },
    };
}

QString driftFigures(const DriftReport &drift)
{
    const QLocale numbers(QLocale::English, QLocale::UnitedStates);
    const auto ms = [&](double value) {
        const QString text = numbers.toString(value, 'f', 0);
        return (value >= 0.5 ? QStringLiteral("+") : QString()) + text + QStringLiteral(" ms");
    };
    return QStringLiteral("max %1 at %2 s, end %3")
            .arg(ms(drift.maxMs), numbers.toString(drift.atSeconds, 'f', 1), ms(drift.endMs));
}

} // namespace

QString reportLine(const QString &path, const FixOutcome &outcome, ReportFormat format)
{
    if (format != ReportFormat::JsonLines) {
        QString line = statusText(outcome.result) + QLatin1Char('\t') + escapedPath(path);
        if (format == ReportFormat::TextWithDrift && outcome.drift.measured) {
            line += QStringLiteral("\tdrift ") + driftFigures(outcome.drift);
            if (outcome.driftAfter.measured)
                line += QStringLiteral("; after ") + driftFigures(outcome.driftAfter);
        }
        return line;
    }
    QJsonObject object {
        { QStringLiteral("path"), path },
        { QStringLiteral("code"), int(outcome.result) },
        { QStringLiteral("status"), statusText(outcome.result) },
        { QStringLiteral("repaired"), outcome.rewritten },
    };
    if (outcome.result == BackupFailed || outcome.result == FixFailed)
        object.insert(QStringLiteral("reason"), outcome.reason);
    // The path under which this run worked on the file; its own line says how.
    if (!outcome.sameFileAs.isEmpty())
        object.insert(QStringLiteral("same_file_as"), outcome.sameFileAs);
    if (outcome.drift.measured)
        object.insert(QStringLiteral("drift_ms"), driftObject(outcome.drift));
    if (outcome.rewritten) {
        object.insert(QStringLiteral("verified"), outcome.verified);
        if (outcome.driftAfter.measured)
            object.insert(QStringLiteral("drift_after_ms"), driftObject(outcome.driftAfter));
    }
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}
