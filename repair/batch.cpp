// SPDX-License-Identifier: GPL-3.0-or-later

#include "repair/batch.h"

#include "repair/batchrunner.h"
#include "repair/repairfile.h"

#include "filesafety/syncgroup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

// The file a path leads to while the run lasts: its device and inode. A path
// that cannot be looked at is known by its absolute path alone.
//
// On a drive that ignores letter case, TALK.SWF opens Talk.swf, yet a FUSE
// file system (exFAT and FAT on Linux) may give each spelling an inode
// number of its own. So a name that its folder does not list as spelled is
// first taken by the spelling the folder does list. Each folder is listed
// once per object, however many of its files are asked about.
class FileIdentities
{
public:
    QString of(const QString &path)
    {
        const QString stored = spelledAsStored(path);
#ifdef Q_OS_UNIX
        struct stat status = {};
        if (::stat(QFile::encodeName(stored).constData(), &status) == 0)
            return QStringLiteral("%1:%2").arg(quint64(status.st_dev)).arg(quint64(status.st_ino));
        return QFileInfo(stored).absoluteFilePath();
#else
        const QFileInfo info(stored);
        const QString canonical = info.canonicalFilePath();
        return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
#endif
    }

private:
    QString spelledAsStored(const QString &path)
    {
        const QFileInfo info(path);
        const QString folder = info.absolutePath();
        const QString name = info.fileName();
        auto listed = m_names.find(folder);
        if (listed == m_names.end()) {
            const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
            listed = m_names.emplace(folder, QSet<QString>(names.cbegin(), names.cend())).first;
        }
        if (listed->second.contains(name))
            return path;
        for (const QString &stored : listed->second) {
            if (stored.compare(name, Qt::CaseInsensitive) == 0)
                return QDir(folder).filePath(stored);
        }
        return path;
    }

    std::unordered_map<QString, QSet<QString>> m_names;
};

// Which of a repair's entries are one file, and their turns.
//
// A file reached under several names in one run (two spellings on a drive
// that ignores letter case, hard links, symbolic links) is repaired once,
// under the name listed first: repairing it again under the second name
// would back up the repaired file as the original, and on a drive that
// ignores case two workers would find each other's lock and call the file
// in use by another run. The entries of one file take their turns in list
// order, one after the other, on any number of workers. A later entry under
// another name then takes the first one's outcome (sameFileOutcome); a later
// entry under the very same name is worked on again and finds the file
// repaired, as in a run on one thread.
//
// Files are known by device and inode, which every name of a file shares,
// looked up once before the run starts: the repair gives the file a new
// inode under its first name.
class FileTurns
{
public:
    explicit FileTurns(const QStringList &paths)
    {
        std::unordered_map<QString, std::vector<qsizetype>> byFile;
        FileIdentities identities;
        for (qsizetype i = 0; i < paths.size(); ++i)
            byFile[identities.of(paths.at(i))].push_back(i);
        for (auto &[file, ordinals] : byFile) {
            if (ordinals.size() < 2)
                continue;
            const auto group = std::make_shared<Group>();
            group->queue.assign(ordinals.begin(), ordinals.end());
            group->first = ordinals.front();
            for (const qsizetype ordinal : ordinals)
                m_groupOf.emplace(ordinal, group);
        }
    }

    // The entry of the same file listed first, when it is another; -1 when
    // ordinal is the first or only entry of its file.
    qsizetype firstOf(qsizetype ordinal) const
    {
        const auto found = m_groupOf.find(ordinal);
        return found == m_groupOf.end() || found->second->first == ordinal ? -1 : found->second->first;
    }

    // The outcome of the first entry of ordinal's file; only once ordinal's
    // turn has come, which is after the first entry is done.
    FixOutcome firstOutcome(qsizetype ordinal) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_groupOf.at(ordinal)->firstOutcome;
    }

    // Runs work once every earlier entry of the same file is done.
    FixOutcome inTurn(qsizetype ordinal, const std::function<FixOutcome()> &work)
    {
        const auto found = m_groupOf.find(ordinal);
        if (found == m_groupOf.end())
            return work();
        Group &group = *found->second;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_turnChanged.wait(lock, [&] { return group.queue.front() == ordinal; });
        }
        // Passes the turn on however work ends.
        const auto passOn = [&](const FixOutcome &outcome) {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (ordinal == group.first)
                group.firstOutcome = outcome;
            group.queue.pop_front();
            m_turnChanged.notify_all();
        };
        try {
            FixOutcome outcome = work();
            passOn(outcome);
            return outcome;
        } catch (...) {
            passOn(FixOutcome());
            throw;
        }
    }

private:
    struct Group
    {
        std::deque<qsizetype> queue;
        qsizetype first = -1;
        FixOutcome firstOutcome;
    };

    // Entries of files listed more than once; the map is read-only once
    // built, the groups are changed under m_mutex.
    std::unordered_map<qsizetype, std::shared_ptr<Group>> m_groupOf;
    mutable std::mutex m_mutex;
    std::condition_variable m_turnChanged;
};

// What an entry gets for a file that the entry first listed (at firstPath)
// has just been worked on as. A hard link that the repair parted from the
// file it repaired keeps the old contents, and with them the status of its
// analysis, before.
FixOutcome sameFileOutcome(const QString &path, const QString &firstPath, const FixOutcome &first, FixResult before)
{
    FixOutcome outcome;
    outcome.sameFileAs = firstPath;
    FileIdentities identities;
    if (first.rewritten && identities.of(path) != identities.of(firstPath)) {
        outcome.result = before;
        outcome.note = QStringLiteral("a hard link of %1, which the repair made a new file; this name keeps the "
                                      "old contents")
                               .arg(firstPath);
        return outcome;
    }
    outcome.result = first.result;
    outcome.drift = first.drift;
    const QString same = QStringLiteral("the same file as %1").arg(firstPath);
    (first.result == BackupFailed || first.result == FixFailed ? outcome.reason : outcome.note) = same;
    return outcome;
}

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

QList<bool> repeatedFiles(const QStringList &known, const QStringList &paths)
{
    FileIdentities identities;
    QSet<QString> seen;
    for (const QString &path : known)
        seen.insert(identities.of(path));
    QList<bool> repeated;
    repeated.reserve(paths.size());
    for (const QString &path : paths) {
        const QString file = identities.of(path);
        repeated << seen.contains(file);
        seen.insert(file);
    }
    return repeated;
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
        if (entries.at(i).wantsRepair())
            eligible.push_back(i);
    }
    // Copied once, before any worker starts: the entries themselves are only
    // touched on the calling thread, when a result is reported.
    QStringList paths;
    std::vector<FixResult> before;
    for (const qsizetype index : eligible) {
        paths.append(entries.at(index).path);
        before.push_back(entries.at(index).status());
    }

    const FileProcedure procedure = procedureOf(control);
    FileTurns turns(paths);
    // A sync per file would have the run wait on the disk far longer than it
    // works on a folder of small recordings. So the files in hand wait for
    // their syncs side by side and are synced as groups: while a file waits,
    // the run starts the next one in its place, up to the group's limit in
    // hand, and the group lets no more than jobs of them work at once.
    FileSafety::CSyncGroup syncGroup(control.jobs);
    RunPacing pacing(FileSafety::SyncGroupLimits().files);
    syncGroup.SetWaitHooks([&pacing] { pacing.pause(); }, [&pacing] { pacing.resume(); });
    FixOptions repair { FixMode::Repair, options.backup, {}, options.onBytes };
    repair.syncGroup = &syncGroup;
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
                    const qsizetype first = turns.firstOf(ordinal);
                    if (first >= 0 && paths.at(first) != paths.at(ordinal))
                        return sameFileOutcome(paths.at(ordinal), paths.at(first), turns.firstOutcome(ordinal),
                                               before[size_t(ordinal)]);
                    // Taken only once the file's turn has come: a file that
                    // waited for its turn holding a worker's place could
                    // keep the entry before it from ever getting one.
                    const FileSafety::CSyncGroup::CFileInHand inHand(syncGroup, QFileInfo(paths.at(ordinal)).size());
                    FixOptions thisFile = repair;
                    // A file waiting for its answer does no work: files
                    // before it, which the question waits for, must be able
                    // to finish meanwhile.
                    if (ask) {
                        thisFile.askOverwrite = [&ask, &syncGroup](const QString &existing) {
                            const FileSafety::CSyncGroup::CAwayFromWork away(syncGroup);
                            return ask(existing);
                        };
                    }
                    return procedure(paths.at(ordinal), thisFile);
                });
            },
            options.askOverwrite, reporting, &pacing);
}
