// SPDX-License-Identifier: GPL-3.0-or-later

#include "cli/report.h"

#include "repair/escape.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <cmath>

namespace {

// value rounded to decimals places, as the number that has the shortest
// form: multiplying back by 0.1 would give 470.20000000000005, which is
// no figure anyone measured.
double rounded(double value, int decimals)
{
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

QJsonObject driftObject(const DriftReport &drift)
{
    // Tenths of a millisecond and hundredths of a second: finer than the
    // drift can be told (an MP3 frame lasts 26 ms), coarse enough to read.
    return {
        { QStringLiteral("max"), rounded(drift.maxMs, 1) },
        { QStringLiteral("at_s"), rounded(drift.atSeconds, 2) },
        { QStringLiteral("end"), rounded(drift.endMs, 1) },
    };
}

bool wouldBeRefused(const FixOutcome &outcome)
{
    return outcome.result == NotFixed && !outcome.refusal.isEmpty();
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
        if (format == ReportFormat::TextWithDrift && wouldBeRefused(outcome))
            line += QStringLiteral("\trepair would be refused: ") + outcome.refusal;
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
    // A dry run's file that needs repair, and that the repair would refuse.
    if (wouldBeRefused(outcome))
        object.insert(QStringLiteral("reason"), outcome.refusal);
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
