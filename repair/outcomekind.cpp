// SPDX-License-Identifier: GPL-3.0-or-later

#include "repair/outcomekind.h"

// Maps a repair outcome to its tally kind, with a second flag deciding for Fixed and BackupFailed,
// and tells which kinds leave a run unfinished.
OutcomeKind outcomeKind(const FixOutcome &outcome)
{
    switch (outcome.result) {
    case Fixed:
        return outcome.rewritten ? OutcomeKind::Repaired : OutcomeKind::AlreadyRepaired;
    case NotCapturonVideo:
    case NoAudio:
    case NoMP3Data:
    case NotSWF:
        return OutcomeKind::NeedsNoRepair;
    case BackupFailed:
        return outcome.backupKept ? OutcomeKind::BackupKept : OutcomeKind::Failed;
    case FixFailed:
        return OutcomeKind::Failed;
    case Unknown:
    case NotFixed:
        break;
    }
    // Unknown, NotFixed and any value without a case end here.
    return OutcomeKind::NotRepaired;
}

bool endsRunUnfinished(OutcomeKind kind)
{
    return kind == OutcomeKind::Failed || kind == OutcomeKind::BackupKept;
}
