// SPDX-License-Identifier: GPL-3.0-or-later

#include "repair/batch.h"

#include "repair/batchrunner.h"
#include "repair/repairfile.h"

#include <QFileInfo>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

// Repairs of one file listed more than once take their turns in list order,
// one after the other: two workers rewriting one file at once would each
// miss the other's repair, and could interleave their writes. The later ones
// then find the file repaired, as they would in a run on one thread. A file
// is known by its canonical path, so two spellings of one file share turns.
class FileTurns
{
public:
    FileTurns(const QStringList &paths, int jobs)
    {
        if (jobs <= 1)
            return; // one file at a time anyway
        std::unordered_map<QString, std::vector<qsizetype>> byFile;
        for (qsizetype i = 0; i < paths.size(); ++i)
            byFile[identity(paths.at(i))].push_back(i);
        for (auto &[file, ordinals] : byFile) {
            if (ordinals.size() < 2)
                continue;
            const auto queue = std::make_shared<std::deque<qsizetype>>(ordinals.begin(), ordinals.end());
            for (const qsizetype ordinal : ordinals)
                m_queueOf.emplace(ordinal, queue);
        }
    }

    // Runs work once every earlier entry of the same file is done.
    FixOutcome inTurn(qsizetype ordinal, const std::function<FixOutcome()> &work)
    {
        const auto found = m_queueOf.find(ordinal);
        if (found == m_queueOf.end())
            return work();
        std::deque<qsizetype> &queue = *found->second;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_turnChanged.wait(lock, [&] { return queue.front() == ordinal; });
        }
        // Passes the turn on however work ends.
        const auto passOn = [&] {
            std::lock_guard<std::mutex> lock(m_mutex);
            queue.pop_front();
            m_turnChanged.notify_all();
        };
        try {
            FixOutcome outcome = work();
            passOn();
            return outcome;
        } catch (...) {
            passOn();
            throw;
        }
    }

private:
    static QString identity(const QString &path)
    {
        const QFileInfo info(path);
        const QString canonical = info.canonicalFilePath();
        return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
    }

    // Only entries of files listed more than once; read-only once built.
    std::unordered_map<qsizetype, std::shared_ptr<std::deque<qsizetype>>> m_queueOf;
    std::mutex m_mutex;
    std::condition_variable m_turnChanged;
};

FileProcedure procedureOf(const BatchControl &control)
{
    return control.procedure ? control.procedure : FileProcedure(&fixFile);
}

} // namespace

QStringList listPath(const QString &path)
{
    WalkReport ignored;
    return listPath(path, WalkOptions(), ignored);
}

QStringList listPath(const QString &path, const WalkOptions &options, WalkReport &report)
{
    QStringList files;
    walkPath(
            path, options, [&files](const QString &file) { files.append(file); }, report);
    return files;
}

QList<FileEntry> analyseFiles(const QStringList &paths, const BatchControl &control, DriftScan driftScan)
{
    const FileProcedure procedure = procedureOf(control);
    const FixOptions analyse { FixMode::Analyse, Backup::Create, {}, {}, driftScan };
    QList<FileEntry> entries;
    entries.reserve(paths.size());
    BatchControl reporting = control;
    reporting.onDone = [&](qsizetype index, const FixOutcome &outcome) {
        entries.append({ paths.at(index), outcome });
        if (control.onDone)
            control.onDone(index, outcome);
    };
    runBatch(
            paths.size(), [&](qsizetype index) { return paths.at(index); },
            [&](qsizetype index, const OverwriteQuestion &) { return procedure(paths.at(index), analyse); },
            OverwriteQuestion(), reporting);
    return entries;
}

qsizetype repairEntries(QList<FileEntry> &entries, const FixOptions &options, const BatchControl &control)
{
    std::vector<qsizetype> eligible;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (isRepairable(entries.at(i).status()))
            eligible.push_back(i);
    }
    // Copied once, before any worker starts: the entries themselves are only
    // touched on the calling thread, when a result is reported.
    QStringList paths;
    for (const qsizetype index : eligible)
        paths.append(entries.at(index).path);

    const FileProcedure procedure = procedureOf(control);
    FileTurns turns(paths, control.jobs);
    BatchControl reporting = control;
    reporting.onDone = [&](qsizetype ordinal, const FixOutcome &outcome) {
        const qsizetype index = eligible[size_t(ordinal)];
        entries[index].outcome = outcome;
        if (control.onDone)
            control.onDone(index, outcome);
    };
    return runBatch(
            qsizetype(eligible.size()), [&](qsizetype ordinal) { return paths.at(ordinal); },
            [&](qsizetype ordinal, const OverwriteQuestion &ask) {
                return turns.inTurn(ordinal, [&] {
                    return procedure(paths.at(ordinal), { FixMode::Repair, options.backup, ask, options.onBytes });
                });
            },
            options.askOverwrite, reporting);
}
