// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "repair/drift.h"
#include "repair/fixresult.h"
#include "repair/overwritequestion.h"

#include <QString>

#include <functional>

// How the per-file procedure is asked to work on one file, and what it has to
// say afterwards. Named values instead of bare booleans, so that a call reads
// without its declaration: fixFile(path, { FixMode::Repair, Backup::None }).

// Analyse only looks at the start of a file and never writes; Repair reads it
// whole and rewrites it when it needs repair.
enum class FixMode { Analyse, Repair };

// Whether a repair first copies the file to NAME_bk.swf beside it.
enum class Backup { None, Create };

constexpr Backup backupWhen(bool create)
{
    return create ? Backup::Create : Backup::None;
}

// Whether an analysis also reads the whole file to measure how far its sound
// drifts from its picture (a repair always does). BeforeNoRepair measures
// only files that need no repair: for a run that repairs the others next,
// whose repair measures them on its own read.
enum class DriftScan { Skip, Measure, BeforeNoRepair };

// Whether an analysis finds out what would stop a repair of a file that
// needs one (FixOutcome::refusal), which costs a look at the file, its
// folder and their permissions. Skip: for a run that repairs every such file
// next, whose repair finds out on its own and whose outcome replaces the
// analysis's.
enum class Refusal { Tell, Skip };

struct FixOptions
{
    FixMode mode = FixMode::Analyse;
    Backup backup = Backup::Create;
    // Asked when the backup copy exists already; true replaces it. Empty
    // keeps every existing backup, so the file stays unrepaired.
    OverwriteQuestion askOverwrite;
    // Told now and then, while a repair writes the file, how many of its
    // bytes are written and how many it has in all, so that a window can
    // show progress inside one large recording. Called on the thread that
    // repairs; empty reports nothing.
    std::function<void(qint64 done, qint64 total)> onBytes;
    DriftScan driftScan = DriftScan::Skip;
    Refusal refusal = Refusal::Tell;
};

// The result of one call of the per-file procedure.
struct FixOutcome
{
    FixResult result = Unknown;
    // The backup existed and was kept, as the answer to the backup question
    // (or its absence) said: the file stays unrepaired by choice, which is
    // no failure of the repair.
    bool backupKept = false;
    // This call replaced the file with its repaired form. "Fixed" alone does
    // not say it: a file repaired earlier is "Fixed" too.
    bool rewritten = false;
    // Why a backup or repair failed, in the words of the layer that failed
    // (the parser's last error, the save's error text, the system's reason);
    // empty for every other result.
    QString reason;
    // Something the user should know about a repair that worked: e.g. that
    // other hard links of the file keep its old contents.
    QString note;
    // Set when this entry's file was listed before under that other path in
    // the same run (another spelling, a hard or symbolic link): it was worked
    // on under that name only, and note or reason says so.
    QString sameFileAs;
    // This call's repaired copy passed its check (CRepairCheck) before it
    // replaced the file.
    bool verified = false;
    // FixFailed because this user may not read the file (reason says why):
    // nothing about its contents is known, and no repair was tried.
    bool unreadable = false;
    // For a file that needs repair (NotFixed), found by an analysis: why a
    // repair would be refused, in the repair's own words; empty when
    // nothing known now stops it. Write protection is seen at every
    // analysis; sound that would be lost and a file cut short only when the
    // file was read whole (DriftScan::Measure).
    QString refusal;
    // How far the sound ran from the picture before, where the file was read
    // whole (a repair, or an analysis that asked for it), and after this
    // call's repair, measured on the checked copy.
    DriftReport drift;
    DriftReport driftAfter;
};
