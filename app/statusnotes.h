// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "repair/batch.h"

#include <QCoreApplication>
#include <QString>

// The words the window adds to a status: what it means to someone who is no
// expert in recordings, and why a backup or repair failed, in the very words
// the command line prints (the outcome's reason).
class StatusNotes
{
    Q_DECLARE_TR_FUNCTIONS(StatusNotes)

public:
    // One or two sentences on what result means for the file and what to do.
    static QString explanation(const FixOutcome &outcome);
    // Why the file failed, or why a repair would be refused; empty when
    // neither applies.
    static QString reason(const FixOutcome &outcome);
    // The kind of a status in a few words, for the mark on its row and for
    // screen readers: "needs repair", "right", "failed", "left alone".
    static QString mark(const FixOutcome &outcome);
    // The Status cell's tooltip: the reason when there is one, else the
    // explanation; then the note and the drift lines.
    static QString toolTip(const FixOutcome &outcome);
    // The text under the list for entry: its name and status, the
    // explanation, the reason, a note and the drift lines, each on lines of
    // their own.
    // A name longer than nameRoom characters (when above 1) is shortened in
    // the middle.
    static QString details(const FileEntry &entry, int nameRoom = 0);
    // How far the sound drifted from the picture, where that was measured,
    // in words: before and after a repair this call made (and that its copy
    // was checked), or as the file is.
    static QStringList driftLines(const FixOutcome &outcome);
    // The drift after a repair in words: how the sound keeps to the picture
    // while it lasts, and how long before the picture it ends, rather than
    // the end's growing gap read as a drift.
    static QString afterRepairText(const DriftReport &after);
};

// name, shortened in the middle to room characters when it is longer: the
// start and the end of a name tell recordings apart, the middle gives way,
// and a long name must not widen a dialog past the screen.
QString shortenedName(const QString &name, int room);

// What one repair run did, for the box at its end.
struct RunCounts
{
    qsizetype repaired = 0;
    qsizetype alreadyFine = 0;
    qsizetype needsNoRepair = 0;
    // Left unrepaired because its existing backup was kept, as answered:
    // nothing failed.
    qsizetype backupKept = 0;
    qsizetype failed = 0;
    qsizetype notProcessed = 0;

    void count(const FixOutcome &outcome);
};

// The box's texts, looked up in the window's translation context, where the
// sentence has always been.
class RunSummary
{
public:
    // "1 file processed.", "3 files processed.".
    static QString sentence(qsizetype processed);
    // One line per kind of result the run had, such as "Repaired: 2", in a
    // fixed order; kinds it did not have are left out.
    static QString breakdown(const RunCounts &counts);
};
