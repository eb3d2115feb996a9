// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "repair/batch.h"
#include "repair/restore.h"

#include <QList>
#include <QObject>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

// One run of the list workflow away from the window: reading what dropped
// paths stand for, repairing the listed files, or restoring their originals.
// The window moves the job to a thread of its own and calls run() there; the
// job reports through its signals, which reach the window queued, so the
// window never waits on the work and never has to let events through by
// hand.
//
// The job works on its own copy of the entries; the window takes them back
// with takeEntries() once finished() arrived. cancel() and answer() may be
// called from any thread.
class BatchJob : public QObject
{
    Q_OBJECT

public:
    enum class Work { Reading, Repairing, Restoring };

    // Lists and analyses the files paths stand for.
    static BatchJob *reading(QStringList paths);
    // Repairs every entry whose status allows it, with a backup or not.
    static BatchJob *repairing(QList<FileEntry> entries, Backup backup);
    // Puts back the originals of the files at paths from their backups and
    // analyses them again; indexes are their places in the list.
    static BatchJob *restoring(QStringList paths, std::vector<qsizetype> indexes, AfterRestore after);

    Work work() const { return m_work; }
    // The work done for each file read or repaired; empty is the real one.
    void setProcedure(FileProcedure procedure) { m_procedure = std::move(procedure); }
    // Files read or repaired at once, each on a worker thread of its own;
    // their outcomes still arrive in list order, and questions one at a
    // time.
    void setJobs(int jobs) { m_jobs = jobs; }

    // Does the whole job on the calling thread; finished() is its last signal.
    void run();
    // No further file is started; a question being asked is answered no.
    void cancel();
    bool isCancelled() const { return m_cancel; }
    // The answer to the last question().
    void answer(bool replace);

    // After finished() of a reading: the files read (the first of them,
    // when cancelled). Repairs and restores report each file by fileDone.
    QList<FileEntry> takeEntries() { return std::move(m_entries); }
    // After finished(): how many files were worked on, and how many would
    // have been without a Cancel.
    qsizetype processed() const { return m_processed; }
    qsizetype eligible() const { return m_eligible; }
    // After finished(): what could not be read (a folder, an entry) or
    // restored, and why, one line each.
    const QStringList &failures() const { return m_failures; }
    // After finished(): why the run stopped before its end, when something
    // went wrong that no file's outcome can hold (memory or a thread that
    // could not be had, say); empty when it did not.
    const QString &stopReason() const { return m_stopReason; }

signals:
    // The ordinal-th (0-based) of total files is started.
    void started(qsizetype ordinal, qsizetype total, const QString &path);
    // Entry index of the list has its new outcome (repair and restore).
    void fileDone(qsizetype index, const FixOutcome &outcome);
    // How far the rewrite of the file in hand is; at most once per percent.
    void bytesWritten(qint64 done, qint64 total);
    // May the existing backup be replaced? The job waits for answer().
    void question(const QString &existingPath);
    void finished();

private:
    explicit BatchJob(Work work);
    BatchControl control();
    bool ask(const QString &existingPath);
    void reportBytes(qint64 done, qint64 total);
    FixOutcome restoreOne(const QString &path);

    const Work m_work;
    QStringList m_paths;
    std::vector<qsizetype> m_indexes;
    QList<FileEntry> m_entries;
    Backup m_backup = Backup::Create;
    AfterRestore m_after = AfterRestore::KeepBackup;
    FileProcedure m_procedure;
    int m_jobs = 1;

    std::atomic_bool m_cancel { false };
    std::atomic_int m_percent { -1 };
    std::mutex m_mutex;
    std::condition_variable m_answered;
    std::optional<bool> m_answer;

    qsizetype m_processed = 0;
    qsizetype m_eligible = 0;
    // Written by the file's worker, read after finished().
    std::mutex m_failuresMutex;
    QStringList m_failures;
    QString m_stopReason;
};
