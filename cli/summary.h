// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "repair/fixoptions.h"

#include <QString>

#include <array>

// What a run saw and did, counted for the summary line and the exit status.
struct RunTally
{
    // Reported files by their final status.
    std::array<qsizetype, FixFailed + 1> byStatus {};
    // Of the "Fixed" files, those this run rewrote; the rest were repaired
    // before.
    qsizetype repaired = 0;
    // Backups the folder walks left out.
    qsizetype skippedBackups = 0;
    // PATHs that could not be read and entries the walks could not hand on.
    qsizetype pathProblems = 0;
    // Files the run was stopped before it had done with: not analysed, or,
    // when it was stopped while repairing, files that needed repair and were
    // not repaired. Counted as the progress line counts them, of
    // stageTotal files.
    qsizetype notDone = 0;
    // The files of the stage the run was in when it stopped: all listed
    // files while analysing, the files to repair while repairing.
    qsizetype stageTotal = 0;
    bool stoppedRepairing = false;
    // PATHs not even listed, because the run was stopped first.
    qsizetype notListed = 0;

    void add(const FixOutcome &outcome);
    qsizetype files() const;
    // Files whose backup or repair failed.
    qsizetype failed() const;
    // Whether the run was stopped before it had done everything.
    bool stoppedEarly() const { return notDone > 0 || notListed > 0; }
};

// Whether the run saw enough to be worth a summary: more than one file,
// counting skipped backups and files not reached.
bool wantsSummary(const RunTally &tally);

// One line, e.g. "7 files: 5 repaired, 1 already repaired, 1 not a Capturon
// video; 0 failed; 2 backups skipped": the files by status ("Fixed" split
// into repaired now and repaired before; the other statuses as their texts),
// the number that failed, then whatever else is not zero.
QString summaryLine(const RunTally &tally);
