// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/batchjob.h"

#include "repair/escape.h"
#include "repair/repairfile.h"

BatchJob::BatchJob(Work work)
    : m_work(work)
{
}

BatchJob *BatchJob::reading(QStringList paths)
{
    auto *job = new BatchJob(Work::Reading);
    job->m_paths = std::move(paths);
    return job;
}

BatchJob *BatchJob::repairing(QList<FileEntry> entries, Backup backup)
{
    auto *job = new BatchJob(Work::Repairing);
    job->m_entries = std::move(entries);
    job->m_backup = backup;
    return job;
}

BatchJob *BatchJob::restoring(QStringList paths, std::vector<qsizetype> indexes, AfterRestore after)
{
    auto *job = new BatchJob(Work::Restoring);
    job->m_paths = std::move(paths);
    job->m_indexes = std::move(indexes);
    job->m_after = after;
    return job;
}

BatchControl BatchJob::control()
{
    BatchControl control;
    control.procedure = m_procedure;
    control.jobs = m_jobs;
    control.onStarted = [this](qsizetype ordinal, qsizetype total, const QString &path) {
        m_percent = -1;
        emit started(ordinal, total, path);
    };
    control.shouldStop = [this] { return isCancelled(); };
    return control;
}

void BatchJob::run()
{
    // Whatever happens to the files, the window must hear that the job is
    // over: it stays busy until then.
    try {
        BatchControl batch = control();
        switch (m_work) {
        case Work::Reading: {
            QStringList files;
            WalkReport report;
            for (const QString &path : std::as_const(m_paths)) {
                if (isCancelled())
                    break;
                files += listPath(path, WalkOptions(), report);
            }
            // Left out of the list, so said: a folder the user may not read
            // must not pass for one without recordings.
            for (const WalkProblem &problem : std::as_const(report.problems)) {
                const QString where = problem.rawName.isEmpty() ? escapedPath(problem.path)
                                                                : escapedEntry(problem.path, problem.rawName);
                m_failures << QStringLiteral("%1: %2").arg(where, problem.reason);
            }
            m_eligible = files.size();
            m_entries = analyseFiles(files, batch);
            m_processed = m_entries.size();
            break;
        }
        case Work::Repairing: {
            for (const FileEntry &entry : std::as_const(m_entries))
                m_eligible += isRepairable(entry.status());
            batch.onDone = [this](qsizetype index, const FixOutcome &outcome) { emit fileDone(index, outcome); };
            const FixOptions options { FixMode::Repair, m_backup, [this](const QString &path) { return ask(path); },
                                       [this](qint64 done, qint64 total) { reportBytes(done, total); } };
            m_processed = repairEntries(m_entries, options, batch);
            break;
        }
        case Work::Restoring: {
            m_eligible = m_paths.size();
            batch.procedure = [this](const QString &path, const FixOptions &) { return restoreOne(path); };
            batch.onDone = [this](qsizetype ordinal, const FixOutcome &outcome) {
                emit fileDone(m_indexes[size_t(ordinal)], outcome);
            };
            m_processed = analyseFiles(m_paths, batch).size();
            break;
        }
        }
    } catch (const std::exception &error) {
        // The files reported so far keep their outcomes; the others keep
        // what they had. Nothing here may end the program, and the window
        // says that the run stopped, and why.
        m_stopReason = QString::fromLocal8Bit(error.what());
    } catch (const QString &text) {
        m_stopReason = text;
    }
    emit finished();
}

void BatchJob::cancel()
{
    m_cancel = true;
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_answered.notify_all();
}

void BatchJob::answer(bool replace)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_answer = replace;
    m_answered.notify_all();
}

bool BatchJob::ask(const QString &existingPath)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_answer.reset();
    emit question(existingPath);
    m_answered.wait(lock, [this] { return m_answer.has_value() || isCancelled(); });
    return m_answer.value_or(false);
}

void BatchJob::reportBytes(qint64 done, qint64 total)
{
    if (total <= 0)
        return;
    // Signals for every step the repair reports would flood the window's
    // queue with a recording of many gigabytes; a percent is what a bar shows.
    const int percent = int(done * 100 / total);
    if (m_percent.exchange(percent) != percent)
        emit bytesWritten(done, total);
}

FixOutcome BatchJob::restoreOne(const QString &path)
{
    // A row of the list is a file the user chose by name.
    const RestoreReport report = restoreTarget({ path, RestoreRequest::Named, {} }, m_after);
    if (!report.restore.reason.isEmpty()) {
        const std::lock_guard<std::mutex> lock(m_failuresMutex);
        m_failures << QStringLiteral("%1: %2").arg(escapedPath(path), report.restore.reason);
    }
    return report.analysis;
}
