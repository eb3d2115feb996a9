// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/statusnotes.h"

#include "repair/outcomekind.h"

#include "repair/fileutils.h"

#include <QStringList>

QString StatusNotes::explanation(const FixOutcome &outcome)
{
    switch (outcome.result) {
    case Unknown:
        return tr("Not read yet.");
    case NotCapturonVideo:
        return tr("The file has no mark of the Capturon recorder, or cannot be read whole, so it is left alone.");
    case NoAudio:
        return tr("The video has no sound track: there is nothing to repair.");
    case NoMP3Data:
        return tr("Its sound is not MP3, which Sonarell cannot repair.");
    case NotFixed:
        return tr("The sound needs repair: \"Fix Audio\" repairs it.");
    case Fixed:
        return outcome.rewritten ? tr("Repaired just now; the sound now follows the picture.")
                                 : tr("The sound is right: repaired earlier, or recorded right. Nothing to do.");
    case NotSWF:
        return tr("The file's name does not end in .swf, so it is not read.");
    case BackupFailed:
        return tr("No backup was made, so the file was not repaired: nothing was changed. When you answered No, "
                  "the existing backup was kept.");
    case FixFailed:
        return tr("The repair failed or was refused; the file is unchanged and no backup is left.");
    }
    return QString();
}

QString StatusNotes::toolTip(const FixOutcome &outcome)
{
    QStringList lines { outcome.reason.isEmpty() ? explanation(outcome) : outcome.reason };
    // Where the row's status is another row's (the same file under another
    // name), or not the whole story: said where the user looks first.
    if (!outcome.note.isEmpty())
        lines << outcome.note;
    lines += driftLines(outcome);
    return lines.join(QLatin1Char('\n'));
}

QStringList StatusNotes::driftLines(const FixOutcome &outcome)
{
    QStringList lines;
    if (!outcome.drift.measured)
        return lines;
    if (!outcome.driftAfter.measured)
        return { tr("Drift: %1.").arg(driftText(outcome.drift)) };
    lines << tr("Before the repair, %1.").arg(driftText(outcome.drift))
          << tr("After it, %1.").arg(driftText(outcome.driftAfter));
    if (outcome.verified)
        lines << tr("The repaired file was read back and checked before it replaced the original.");
    return lines;
}

QString StatusNotes::details(const FileEntry &entry)
{
    QStringList lines { QStringLiteral("%1: %2").arg(pathFileName(entry.path), statusText(entry.status())),
                        explanation(entry.outcome) };
    if (!entry.outcome.reason.isEmpty())
        lines << tr("Reason: %1").arg(entry.outcome.reason);
    if (!entry.outcome.note.isEmpty())
        lines << tr("Note: %1").arg(entry.outcome.note);
    lines += driftLines(entry.outcome);
    return lines.join(QLatin1Char('\n'));
}

void RunCounts::count(const FixOutcome &outcome)
{
    switch (outcomeKind(outcome)) {
    case OutcomeKind::Repaired:
        ++repaired;
        break;
    case OutcomeKind::AlreadyRepaired:
        ++alreadyFine;
        break;
    case OutcomeKind::NeedsNoRepair:
        ++needsNoRepair;
        break;
    case OutcomeKind::NotRepaired:
    case OutcomeKind::BackupKept:
    case OutcomeKind::Failed:
        // A repair that ends anywhere else left the file in need of it.
        ++failed;
        break;
    }
}

QString RunSummary::sentence(qsizetype processed)
{
    return processed == 1 ? QCoreApplication::translate("Sonarell", "1 file processed.")
                          : QCoreApplication::translate("Sonarell", "%1 files processed.").arg(processed);
}

QString RunSummary::breakdown(const RunCounts &counts)
{
    const std::pair<qsizetype, QString> kinds[] = {
        { counts.repaired, QCoreApplication::translate("Sonarell", "Repaired: %1") },
        { counts.alreadyFine, QCoreApplication::translate("Sonarell", "Already fine: %1") },
        { counts.needsNoRepair, QCoreApplication::translate("Sonarell", "Needs no repair: %1") },
        { counts.failed, QCoreApplication::translate("Sonarell", "Failed: %1") },
        { counts.notProcessed, QCoreApplication::translate("Sonarell", "Not processed (cancelled): %1") },
    };
    QStringList lines;
    for (const auto &[count, text] : kinds) {
        if (count > 0)
            lines << text.arg(count);
    }
    return lines.join(QLatin1Char('\n'));
}
