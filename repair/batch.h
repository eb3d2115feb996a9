// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "repair/fixoptions.h"
#include "repair/fixresult.h"
#include "repair/folderwalk.h"

#include "filesafety/syncgroup.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

// The list workflow that the window and the command line share: turn dropped
// or named paths into listed files with the verdict of their analysis, then
// repair every listed file that needs it. A front end only decides how to
// show progress and results and how to answer the backup question; which
// files are listed, in which order, which are repaired and with what result
// is decided here, once for both.

// One listed file: its path in native form, exactly as it was listed, and the
// whole outcome of its last analysis or repair, so that a front end can say
// why a file failed long after the run that failed it.
struct FileEntry
{
    QString path;
    FixOutcome outcome;

    FixResult status() const { return outcome.result; }
    // Whether a repair run works on this file: its status allows it
    // (isRepairable), and it could be read when it was last looked at. A
    // file this user may not read fails every repair the same way until it
    // is analysed again.
    bool wantsRepair() const { return isRepairable(outcome.result) && !outcome.unreadable; }
};

// One file's work: the per-file procedure, or a stand-in a test passes.
using FileProcedure = std::function<FixOutcome(const QString &path, const FixOptions &options)>;

// How much a run may hold at once.
struct BatchLimits
{
    // Files at work or waiting for their commit: each holds a few
    // descriptors and a temporary copy on the disk. A group is committed at
    // half of this at most (64 files, 128 new files with their backups), so
    // that workers go on meanwhile; each group costs two journal commits
    // (its files, then its folder) whatever its size.
    int files = 128;
    // Bytes of those files: their temporary copies' room on the disk. A file
    // larger than this is admitted alone.
    qint64 bytes = qint64(256) << 20;
};

// The limits this process can afford: the files in hand bounded by the
// descriptors it may still open. The first call raises the soft limit on
// open files to the hard one, as servers do.
BatchLimits affordableLimits();

// How a batch reports and is steered. Every function here runs on the thread
// that called the batch, never on a worker: a window may touch its widgets in
// them and a command line may print without locking anything.
struct BatchControl
{
    // Files worked on at once, each on a thread of its own; below 1 counts
    // as 1. Results and reports come in list order whatever the count.
    int jobs = 1;
    // What the run may hold at once; unset: affordableLimits().
    std::optional<BatchLimits> limits;
    // The run now waits for the ordinal-th (0-based) of total files: the
    // oldest one not finished, whose progress the run shows.
    std::function<void(qsizetype ordinal, qsizetype total, const QString &path)> onStarted;
    // How far the rewrite of that file is, now and then while it lasts.
    std::function<void(qint64 done, qint64 total)> onBytes;
    // The file at index of the list (or of the paths) is done; in list order.
    std::function<void(qsizetype index, const FixOutcome &outcome)> onDone;
    // Asked often (every file, and a few times a second): true starts no
    // further file and asks no further question. Files at work are finished;
    // those that can be reported in list order are committed and reported,
    // the others are rolled back, never left half done. An analysis's
    // workers ask it too, each before it starts a file on its own, so it
    // must be safe to ask from any thread (the look at a flag that a
    // Cancel or a signal sets).
    std::function<bool()> shouldStop;
    // The work done for each file; empty means the real per-file procedure,
    // in its two stages (a stand-in is run whole on a worker).
    FileProcedure procedure;
    // How the committer brings each file and folder to the disk; empty:
    // fdatasync. A seam for tests, which fail or watch it.
    FileSafety::SyncFunction sync;
    // How often the calling thread asks shouldStop and looks how far the
    // oldest unfinished file is while no news wakes it. Everything else
    // wakes it at once; a test makes this long to show that nothing waits
    // for it.
    std::chrono::milliseconds lookInterval { 100 };
};

// The files that path stands for, in the order a user expects them listed: a
// file stands for itself, a folder for every *.swf file beneath it except
// the backups beside their originals (a second run must not take the copies
// a first one kept for recordings of their own). What the walk could not
// hand on is left out silently; the window has no place to say it.
QStringList listPath(const QString &path);

// The same listing as options ask (backups left out unless they say
// otherwise), adding to report what the walk left out and why.
QStringList listPath(const QString &path, const WalkOptions &options, WalkReport &report);

// For each of paths, whether it names a file that one of known, or an
// earlier one of paths, names already: the same path again, another spelling
// on a drive that ignores letter case, a hard or symbolic link. Such a file is
// listed once, under the name it came by first; listed again it would be
// counted and repaired twice.
QList<bool> repeatedFiles(const QStringList &known, const QStringList &paths);

// Analyses each of paths in order and returns their entries; when stopped
// early, only the files analysed, which are the first of paths. driftScan
// says which files are also read to their end for the drift of their sound
// (FixOutcome::drift), and refusal whether the analysis says what would
// stop each repair (FixOutcome::refusal).
QList<FileEntry> analyseFiles(const QStringList &paths, const BatchControl &control,
                              DriftScan driftScan = DriftScan::Skip, Refusal refusal = Refusal::Tell);

// Repairs, in list order, every entry that wants it (FileEntry::wantsRepair),
// as options say (their mode is taken as Repair), and stores each new status
// in its entry. The backup question of options is asked on the calling
// thread, one question at a time, in list order, once every file before its
// own is reported; a file waiting for its answer holds nothing, and is worked
// on again with it. options.onBytes is called on the calling thread too, for
// the oldest unfinished file. Returns how many files were processed; the
// entries not reached keep their status.
//
// A file listed under several names (spellings that a drive ignoring letter
// case takes for one, hard or symbolic links) is repaired once, under the
// first; each later name gets that outcome with FixOutcome::sameFileAs set
// and "the same file as NAME" as its note (its reason, when the first
// failed). A hard link that the repair parted from the repaired file keeps
// its old contents and its status, and its note says so.
qsizetype repairEntries(QList<FileEntry> &entries, const FixOptions &options, const BatchControl &control);
