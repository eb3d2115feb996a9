#include "cli/summary.h"

#include <QStringList>

namespace {

QString counted(qsizetype count, const char *one, const char *many)
{
    return QStringLiteral("%1 %2").arg(count).arg(QLatin1String(count == 1 ? one : many));
}

// A status text as it reads inside a sentence: "No MP3 data" becomes
// "no MP3 data", "Not a SWF" "not a SWF".
QString inSentence(FixResult status)
{
    QString text = statusText(status);
    if (!text.isEmpty())
        text[0] = text.at(0).toLower();
    return text;
}

} // namespace

void RunTally::add(const FixOutcome &outcome)
{
    if (outcome.result < 0 || outcome.result > FixFailed)
        return;
    ++byStatus[size_t(outcome.result)];
    if (outcome.result == Fixed && outcome.rewritten)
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
    return tally.files() + tally.skippedBackups + tally.notDone > 1;
}

QString summaryLine(const RunTally &tally)
{
    QStringList parts;
    if (tally.repaired > 0)
        parts << QStringLiteral("%1 repaired").arg(tally.repaired);
    if (tally.byStatus[Fixed] > tally.repaired)
        parts << QStringLiteral("%1 already repaired").arg(tally.byStatus[Fixed] - tally.repaired);
    // The other statuses in the order of their codes, "Not fixed" first as
    // the one that asks for action.
    static constexpr FixResult others[] = { NotFixed,  Unknown, NotCapturonVideo, NoAudio,
                                            NoMP3Data, NotSWF,  BackupFailed,     FixFailed };
    for (const FixResult status : others) {
        if (tally.byStatus[status] > 0)
            parts << QStringLiteral("%1 %2").arg(tally.byStatus[status]).arg(inSentence(status));
    }

    QString line = counted(tally.files(), "file", "files");
    if (!parts.isEmpty())
        line += QStringLiteral(": ") + parts.join(QStringLiteral(", "));
    line += QStringLiteral("; %1 failed").arg(tally.failed());
    if (tally.skippedBackups > 0)
        line += QStringLiteral("; ") + counted(tally.skippedBackups, "backup skipped", "backups skipped");
    if (tally.pathProblems > 0)
        line += QStringLiteral("; ") + counted(tally.pathProblems, "path not read", "paths not read");
    if (tally.notDone > 0)
        line += QStringLiteral("; ") + counted(tally.notDone, "file not processed", "files not processed");
    return line;
}
