// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "repair/fixoptions.h"

// What a file's outcome counts as in a run's tallies: one rule for the
// window's box, the command line's summary and its exit status.
enum class OutcomeKind {
    Repaired,        // this run replaced the file with its repaired form
    AlreadyRepaired, // "Fixed" before the run; nothing was written
    NeedsNoRepair,   // not a recording with MP3 stream sound to repair
    NotRepaired,     // needs repair still, and no repair failed (an analysis)
    BackupKept,      // its backup existed and was kept, as answered: skipped
    Failed,          // its backup or its repair failed
};

OutcomeKind outcomeKind(const FixOutcome &outcome);

// Whether a file of this kind leaves a repair run unfinished, so that the
// run ends with a failure status: a failure, or a file left unrepaired
// because its old backup was kept.
bool endsRunUnfinished(OutcomeKind kind);
