// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "repair/batch.h"

#include <functional>
#include <memory>

class CFixSWFSound;

// The engine under analyseFiles and repairEntries: a work stage and a commit
// stage, the way a database's write queue runs.
//
// - Work: up to control.jobs worker threads take the next file in list
//   order and carry it as far as it goes alone. A repair stops when its
//   backup and repaired copy are written and checked, and hands on a pending
//   repair (CFixSWFSound::IsPending: the lock and the temporary files).
// - Commit: one committer thread takes the pending repairs next in list
//   order as one group and finishes it (CFixSWFSound::CommitTogether: the
//   syncs side by side, the backups' names, each folder once, the identity
//   checks, the renames). Nothing else ever waits for the disk. A group
//   costs one journal commit whatever its size, so it stays open while the
//   file after it is sure to be handed on without a commit (a worker has
//   it, or will take it as things stand), up to half the run's limits; a
//   question, a limit, a stop or anything else that needs a commit closes
//   it at once. Final outcomes with nothing pending before them pass
//   without the committer.
// - The calling thread reports results in list order, asks the backup
//   questions and decides when to stop.
//
// A backup question is asked only when list order reaches its file, that is
// when every file before it is reported; until then the file holds nothing:
// its work gave up its lock, its place and its bytes when it found that it
// needs an answer, and it is worked on again with the answer as a value.
// So a question never waits for a file that waits for it.
//
// What is in hand (files at work or pending) is bounded once, by the run's
// BatchLimits, and the oldest unfinished file is always admitted, however
// large: only it can be holding up all the others.

// The answer given to a file's backup question, as a value.
enum class BackupAnswer { NotAsked, Replace, Keep };

// What the work on one file hands on: a final outcome, a pending repair to
// commit (its outcome comes from there), or an existing backup to ask about.
struct FileWork
{
    FixOutcome outcome;
    std::unique_ptr<CFixSWFSound> pending;
    QString question;

    FileWork();
    FileWork(FileWork &&) noexcept;
    FileWork &operator=(FileWork &&) noexcept;
    ~FileWork();
};

// The files of a run, for the engine.
struct BatchItems
{
    qsizetype count = 0;
    std::function<QString(qsizetype index)> pathOf;
    // The bytes a file keeps in hand while at work and pending; empty: none.
    std::function<qint64(qsizetype index)> bytesOf;
    // The item that must be reported before this one may start (another
    // name of the same file), or -1; empty: none.
    std::function<qsizetype(qsizetype index)> after;
    // The work, on a worker: answer is the answer to its backup question
    // once asked. onBytes tells how far a long rewrite is.
    std::function<FileWork(qsizetype index, BackupAnswer answer,
                           const std::function<void(qint64 done, qint64 total)> &onBytes)>
            work;
    // The work changes nothing (an analysis): a file finished waits for
    // nothing but its report, so a worker that finished one starts the
    // next itself unless control.shouldStop says to stop, instead of
    // waiting for the calling thread to report and permit it. Such a file
    // counts as in hand until it is reported, so that the workers go no
    // further ahead than the run's limits. A repair's files start only as
    // the calling thread permits, so that none starts after a report that
    // was a reason to stop.
    bool readOnly = false;
};

// Runs items as described above; control's functions and ask all run on the
// calling thread, but for control.shouldStop, which the workers of a
// read-only run ask too (see BatchItems::readOnly). control.onStarted names
// the oldest unfinished file each time that changes, and control.onBytes
// tells its bytes. An exception that leaves work is thrown again on the
// calling thread when its item's turn to be reported comes, once the workers
// and the committer have stopped (the pending repairs are then thrown away).
// Returns how many items were reported.
qsizetype runBatch(const BatchItems &items, const OverwriteQuestion &ask, const BatchControl &control);
