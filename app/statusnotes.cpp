// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/statusnotes.h"

#include "repair/fileutils.h"
#include "repair/outcomekind.h"

#include <QLocale>
#include <QStringList>

#include <cmath>

// Turns what is known about one file's repair, or the tallies of a whole run, into translated text
// for the user. The outcome functions keep no state and only read their argument; the tooltip and
// the details text are both assembled from the explanation, the reason and the drift lines, and
// the drift lines in turn hand a measured result after a repair to the text that treats an early
// end of the sound apart. For a run, outcomes are first tallied one by one, and the breakdown then
// prints those tallies.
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
        if (!outcome.refusal.isEmpty())
            return tr("The sound needs repair, but \"Fix Audio\" would refuse it and leave the file as it is.");
        return tr("The sound needs repair: \"Fix Audio\" repairs it.");
    case Fixed:
        return outcome.rewritten ? tr("Repaired just now; the sound now follows the picture.")
                                 : tr("The sound is right: repaired earlier, or recorded right. Nothing to do.");
    case NotSWF:
        return tr("The file's name does not end in .swf, so it is not read.");
    case BackupFailed:
        return outcome.backupKept
                ? tr("Not repaired: its backup from an earlier repair was kept, as answered. The file is unchanged; "
                     "\"Fix Audio\" asks again.")
                : tr("No backup could be made, so the file was not repaired: nothing was changed.");
    case FixFailed:
        if (outcome.unreadable)
            return tr("Sonarell may not read this file, so it is not repaired; nothing was changed. Once it can be "
                      "read, analyse it again.");
        return tr("The repair failed or was refused; the file is unchanged and no backup is left.");
    }
    // The switch has no default, so a compiler that checks enum switches can point out a newly
    // added result; a value outside the handled ones ends here as empty text.
    return QString();
}

QString StatusNotes::reason(const FixOutcome &outcome)
{
    // A recorded reason wins over a refusal, which counts only while the file still needs repair.
    if (!outcome.reason.isEmpty())
        return outcome.reason;
    if (outcome.result == NotFixed && !outcome.refusal.isEmpty())
        return tr("the repair would be refused: %1").arg(outcome.refusal);
    return QString();
}

QString StatusNotes::mark(const FixOutcome &outcome)
{
    switch (outcome.result) {
    case NotFixed:
        return outcome.refusal.isEmpty() ? tr("needs repair") : tr("needs repair, which would be refused");
    case Fixed:
        return tr("right");
    case BackupFailed:
        return outcome.backupKept ? tr("waits, backup kept") : tr("failed");
    case FixFailed:
        return tr("failed");
    case Unknown:
        return tr("not read yet");
    // Results about files that are not repaired at all, such as NoAudio or NotSWF, share this
    // mark. A new result would land here too unless it gets its own case.
    default:
        return tr("left alone");
    }
}

QString StatusNotes::toolTip(const FixOutcome &outcome)
{
    const QString why = reason(outcome);
    QStringList lines { why.isEmpty() ? explanation(outcome) : why };
    // Where the row's status is another row's (the same file under another
    // name), or not the whole story: said where the user looks first.
    if (!outcome.note.isEmpty())
        lines << outcome.note;
    lines += driftLines(outcome);
    return lines.join(QLatin1Char('\n'));
}

QString StatusNotes::afterRepairText(const DriftReport &after)
{
    // A repaired file's sound often ends before its picture: from there on
    // the drift grows by itself, and its largest figure says nothing of how
    // well the sound now follows the picture. So the end is said apart.
    if (!after.measured || after.endMs > -0.5)
        return driftText(after);
    // Drops the tail in which the sound has already ended: points below -0.5 ms, walking back for
    // as long as each is no lower than the one after it. Drifts of 0.1, -0.2, -40, -90 leave ran
    // at 2; with 0, -90, -40 only the last point goes, because -90 is lower than -40. The test
    // against curve.size() comes first so that at(ran) is not read past the end.
    const QList<QPointF> &curve = after.curve;
    qsizetype ran = curve.size();
    while (ran > 0 && curve.at(ran - 1).y() < -0.5
           && (ran == curve.size() || curve.at(ran - 1).y() >= curve.at(ran).y()))
        --ran;
    // One point of 0.5 ms or more before the tail means the sound strays while it lasts, so the
    // full drift text is given instead.
    for (qsizetype i = 0; i < ran; ++i) {
        if (std::abs(curve.at(i).y()) >= 0.5)
            return driftText(after);
    }
    const QLocale numbers(QLocale::English, QLocale::UnitedStates);
    // endMs is negative here, so gap is the positive time by which the sound ends early: 800 reads
    // "800 ms", 2340 reads "2.3 s".
    const double gap = -after.endMs;
    const QString amount = gap < 1000 ? tr("%1 ms").arg(numbers.toString(gap, 'f', 0))
                                      : tr("%1 s").arg(numbers.toString(gap / 1000, 'f', 1));
    const QString frame = after.mp3FrameMs > 0
            ? tr("within one MP3 frame (%1 ms)").arg(numbers.toString(after.mp3FrameMs, 'f', 0))
            : tr("within one MP3 frame");
    return tr("the sound keeps to the picture %1 while it lasts, and ends %2 before the picture").arg(frame, amount);
}

QStringList StatusNotes::driftLines(const FixOutcome &outcome)
{
    QStringList lines;
    // Without a measurement from before there is nothing to compare, so driftAfter is not looked
    // at either.
    if (!outcome.drift.measured)
        return lines;
    if (!outcome.driftAfter.measured)
        return { tr("Drift: %1.").arg(driftText(outcome.drift)) };
    lines << tr("Before the repair, %1.").arg(driftText(outcome.drift))
          << tr("After it, %1.").arg(afterRepairText(outcome.driftAfter));
    if (outcome.verified)
        lines << tr("The repaired file was read back and checked before it replaced the original.");
    return lines;
}

QString StatusNotes::details(const FileEntry &entry, int nameRoom)
{
    const QString name = shortenedName(pathFileName(entry.path), nameRoom);
    // Both values go into one arg call, which fills the places in a single pass; chained calls
    // would replace a "%2" that is part of a file name.
    QStringList lines { QStringLiteral("%1: %2").arg(name, statusText(entry.status())), explanation(entry.outcome) };
    if (const QString why = reason(entry.outcome); !why.isEmpty())
        lines << tr("Reason: %1").arg(why);
    if (!entry.outcome.note.isEmpty())
        lines << tr("Note: %1").arg(entry.outcome.note);
    lines += driftLines(entry.outcome);
    return lines.join(QLatin1Char('\n'));
}

QString shortenedName(const QString &name, int room)
{
    // A room of 1 or less, including the default 0 of details, means no limit.
    if (room <= 1 || name.size() <= room)
        return name;
    // The ellipsis takes one place and the start gets the odd one's remainder: room 10 gives 5 + 1
    // + 4, room 2 gives 1 + 1 + 0. Lengths are in UTF-16 units.
    return name.left(room / 2) + QChar(0x2026) + name.right(room - room / 2 - 1);
}

void RunCounts::count(const FixOutcome &outcome)
{
    // Adds to exactly one tally for each kind listed; notProcessed is not touched here, so the
    // caller has to fill it in.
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
    case OutcomeKind::BackupKept:
        ++backupKept;
        break;
    case OutcomeKind::NotRepaired:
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
    // The order of this array is the order of the lines. The texts keep their %1 until the loop
    // fills in the count.
    const std::pair<qsizetype, QString> kinds[] = {
        { counts.repaired, QCoreApplication::translate("Sonarell", "Repaired: %1") },
        { counts.alreadyFine, QCoreApplication::translate("Sonarell", "Already fine: %1") },
        { counts.needsNoRepair, QCoreApplication::translate("Sonarell", "Needs no repair: %1") },
        { counts.backupKept, QCoreApplication::translate("Sonarell", "Skipped, backup kept: %1") },
        { counts.failed, QCoreApplication::translate("Sonarell", "Failed: %1") },
        { counts.notProcessed, QCoreApplication::translate("Sonarell", "Not processed (cancelled): %1") },
    };
    QStringList lines;
    for (const auto &[count, text] : kinds) {
        // A run with all tallies at zero gives an empty string.
        if (count > 0)
            lines << text.arg(count);
    }
    return lines.join(QLatin1Char('\n'));
}
