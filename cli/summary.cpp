// SPDX-License-Identifier: GPL-3.0-or-later

#include "cli/summary.h"

#include "repair/outcomekind.h"

#include <QStringList>

namespace {

// Counts the outcomes of a run and words them as one line. RunTally::add sorts each outcome into
// byStatus, from which files() and failed() are worked out on demand, so they cannot disagree with
// it. summaryLine joins the status counts with commas, then appends the failures and the other
// non-zero counters after semicolons.
QString counted(qsizetype count, const char *one, const char *many)
{
    return QStringLiteral("%1 %2").arg(count).arg(QLatin1String(count == 1 ? one : many));
}

// A status as it reads after a count, the same for one file or many.
QString phrase(FixResult status)
{
    switch (status) {
    case Unknown:
        return QStringLiteral("unknown");
    case NotCapturonVideo:
        return QStringLiteral("not a Capturon video");
    case NoAudio:
        return QStringLiteral("no audio");
    case NoMP3Data:
        return QStringLiteral("no MP3 data");
    case NotFixed:
        return QStringLiteral("not fixed");
    case Fixed:
        return QStringLiteral("fixed");
    case NotSWF:
        return QStringLiteral("not a SWF");
    case BackupFailed:
        return QStringLiteral("could not back up");
    case FixFailed:
        return QStringLiteral("fix failed");
    }
    // Reached only by a value outside the cases above; summaryLine passes none.
    return QString();
}

} // namespace

void RunTally::add(const FixOutcome &outcome)
{
    // The result is used as an index into byStatus, which ends at FixFailed. An outcome outside
    // that range is dropped whole, so files() does not count it either.
    if (outcome.result < 0 || outcome.result > FixFailed)
        return;
    ++byStatus[size_t(outcome.result)];
    if (outcomeKind(outcome) == OutcomeKind::Repaired)
        ++repaired;
}

qsizetype RunTally::files() const
{
    qsizetype total = 0;
    for (const qsizetype count : byStatus)
        total += count;
    return total;
}

qsizetype RunTally::failed() const
{
    return byStatus[BackupFailed] + byStatus[FixFailed];
}

bool wantsSummary(const RunTally &tally)
{
    // One file alone gives 1 and no summary; one file and one skipped backup give 2 and get one.
    return tally.files() + tally.skippedBackups + tally.notDone > 1;
}

QString summaryLine(const RunTally &tally)
{
    QStringList parts;
    if (tally.repaired > 0)
        parts << QStringLiteral("%1 repaired").arg(tally.repaired);
    // repaired is the part of Fixed that this run rewrote: with 6 Fixed and 5 repaired, this adds
    // "1 already repaired".
    if (tally.byStatus[Fixed] > tally.repaired)
        parts << QStringLiteral("%1 already repaired").arg(tally.byStatus[Fixed] - tally.repaired);
    // The other statuses in the order of their codes, "Not fixed" first as
    // the one that asks for action.
    static constexpr FixResult others[]
            = { NotFixed, Unknown, NotCapturonVideo, NoAudio, NoMP3Data, NotSWF, BackupFailed, FixFailed };
    for (const FixResult status : others) {
        if (tally.byStatus[status] > 0)
            parts << QStringLiteral("%1 %2").arg(tally.byStatus[status]).arg(phrase(status));
    }

    // With nothing counted there are no parts, and the line starts "0 files; 0 failed".
    QString line = counted(tally.files(), "file", "files");
    if (!parts.isEmpty())
        line += QStringLiteral(": ") + parts.join(QStringLiteral(", "));
    // Written even when zero. Failed files are already among the parts under their own status, so
    // this repeats them as a total.
    line += QStringLiteral("; %1 failed").arg(tally.failed());
    if (tally.skippedBackups > 0)
        line += QStringLiteral("; ") + counted(tally.skippedBackups, "backup skipped", "backups skipped");
    if (tally.pathProblems > 0)
        line += QStringLiteral("; ") + counted(tally.pathProblems, "path not read", "paths not read");
    // The same counter in both branches; only the wording depends on the stage in which the run
    // stopped.
    if (tally.notDone > 0 && tally.stoppedRepairing)
        line += QStringLiteral("; ") + counted(tally.notDone, "file not repaired", "files not repaired");
    else if (tally.notDone > 0)
        line += QStringLiteral("; ") + counted(tally.notDone, "file not analysed", "files not analysed");
    return line;
}
