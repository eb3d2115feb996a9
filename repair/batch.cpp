// SPDX-License-Identifier: GPL-3.0-or-later

#include "repair/batch.h"

#include "repair/batchrunner.h"
#include "repair/fixswfsound.h"
#include "repair/repairfile.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <memory>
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
    // size, when given, gets the file's size from the same look (0 when it
    // cannot be looked at), so that a caller needs no second one. asListed,
    // when given, tells whether the folder listed the name as path spells
    // it: that is then the spelling it holds.
    QString of(const QString &path, qint64 *size = nullptr, bool *asListed = nullptr)
    {
        const QString stored = spelledAsStored(path, asListed);
#ifdef Q_OS_UNIX
        struct stat status = {};
        const bool found = ::stat(QFile::encodeName(stored).constData(), &status) == 0;
        if (size)
            *size = found ? qint64(status.st_size) : 0;
        if (found)
            return QStringLiteral("%1:%2").arg(quint64(status.st_dev)).arg(quint64(status.st_ino));
        return QFileInfo(stored).absoluteFilePath();
#else
        const QFileInfo info(stored);
        if (size)
            *size = info.size();
        const QString canonical = info.canonicalFilePath();
        return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
#endif
    }

private:
    QString spelledAsStored(const QString &path, bool *asListed)
    {
        const QFileInfo info(path);
        const QString folder = info.absolutePath();
        const QString name = info.fileName();
        auto listed = m_names.find(folder);
        if (listed == m_names.end()) {
            // Name by name: a listing kept whole would hold a QFileInfo for
            // every file of the folder at once, several MiB for a few
            // thousand recordings and their backups.
            QSet<QString> names;
            QDirIterator entries(folder, QDir::Files | QDir::Hidden | QDir::System);
            while (entries.hasNext()) {
                entries.next();
                names.insert(entries.fileName());
            }
            listed = m_names.emplace(folder, std::move(names)).first;
        }
        const bool exactly = listed->second.contains(name);
        if (asListed)
            *asListed = exactly;
        if (exactly)
            return path;
        for (const QString &stored : listed->second) {
            if (stored.compare(name, Qt::CaseInsensitive) == 0)
                return QDir(folder).filePath(stored);
        }
        return path;
    }

    std::unordered_map<QString, QSet<QString>> m_names;
};

// Which of a repair's entries are one file.
//
// A file reached under several names in one run (two spellings on a drive
// that ignores letter case, hard links, symbolic links) is repaired once,
// under the name listed first: repairing it again under the second name
// would back up the repaired file as the original, and on a drive that
// ignores case two workers would find each other's lock and call the file
// in use by another run. So each later entry of a file starts only once the
// entry before it is reported. A later entry under another name then takes
// the first one's outcome (sameFileOutcome); a later entry under the very
// same name is worked on again and finds the file repaired, as in a run on
// one thread.
//
// Files are known by device and inode, which every name of a file shares,
// looked up once before the run starts: the repair gives the file a new
// inode under its first name. The same look gives each file's size, which
// the run's limits count.
class SameFiles
{
public:
    explicit SameFiles(const QStringList &paths)
        : m_previous(size_t(paths.size()), -1)
        , m_first(size_t(paths.size()), -1)
        , m_sizes(size_t(paths.size()), 0)
        , m_asListed(size_t(paths.size()), false)
    {
        // A file alone is the same as no other: its size is all there is to
        // look up, without listing its folder.
        if (paths.size() == 1) {
            m_sizes[0] = QFileInfo(paths.at(0)).size();
            return;
        }
        std::unordered_map<QString, qsizetype> last;
        std::unordered_map<QString, qsizetype> first;
        FileIdentities identities;
        for (qsizetype i = 0; i < paths.size(); ++i) {
            bool asListed = false;
            const QString file = identities.of(paths.at(i), &m_sizes[size_t(i)], &asListed);
            m_asListed[size_t(i)] = asListed;
            const auto seen = last.find(file);
            if (seen != last.end()) {
                m_previous[size_t(i)] = seen->second;
                m_first[size_t(i)] = first.at(file);
                seen->second = i;
            } else {
                last.emplace(file, i);
                first.emplace(file, i);
            }
        }
    }

    // The entry of the same file listed just before ordinal, or -1.
    qsizetype previousOf(qsizetype ordinal) const { return m_previous[size_t(ordinal)]; }
    // The entry of the same file listed first, when it is another; -1 when
    // ordinal is the first or only entry of its file.
    qsizetype firstOf(qsizetype ordinal) const { return m_first[size_t(ordinal)]; }
    // The size of the file at ordinal when the run started.
    qint64 sizeOf(qsizetype ordinal) const { return m_sizes[size_t(ordinal)]; }
    // Whether the name at ordinal is spelled as its folder listed it when
    // the run started (never for a run of one file, whose folder is not
    // listed).
    bool asListed(qsizetype ordinal) const { return m_asListed[size_t(ordinal)]; }

private:
    std::vector<qsizetype> m_previous;
    std::vector<qsizetype> m_first;
    std::vector<qint64> m_sizes;
    std::vector<bool> m_asListed;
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
    // Nothing to compare with: no file need be looked at.
    if (known.isEmpty() && paths.size() < 2)
        return QList<bool>(paths.size(), false);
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

QList<FileEntry> analyseFiles(const QStringList &paths, const BatchControl &control, DriftScan driftScan,
                              Refusal refusal)
{
    const FileProcedure procedure = procedureOf(control);
    const FixOptions analyse { FixMode::Analyse, Backup::Create, {}, {}, driftScan, refusal };
    QList<FileEntry> entries;
    entries.reserve(paths.size());
    BatchControl reporting = control;
    reporting.onDone = [&](qsizetype index, const FixOutcome &outcome) {
        entries.append({ paths.at(index), outcome });
        if (control.onDone)
            control.onDone(index, outcome);
    };
    BatchItems items;
    items.count = paths.size();
    items.pathOf = [&](qsizetype index) { return paths.at(index); };
    items.work = [&](qsizetype index, BackupAnswer, const std::function<void(qint64, qint64)> &) {
        FileWork work;
        work.outcome = procedure(paths.at(index), analyse);
        return work;
    };
    items.readOnly = true;
    runBatch(items, OverwriteQuestion(), reporting);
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
    // Written on the calling thread as results are reported, read by a
    // worker only for an entry that starts after its file's first entry was
    // reported.
    std::vector<FixOutcome> outcomes(eligible.size());

    const FileProcedure procedure = control.procedure;
    const SameFiles sameFiles(paths);
    BatchControl reporting = control;
    reporting.onDone = [&](qsizetype ordinal, const FixOutcome &outcome) {
        const qsizetype index = eligible[size_t(ordinal)];
        outcomes[size_t(ordinal)] = outcome;
        entries[index].outcome = outcome;
        if (control.onDone)
            control.onDone(index, outcome);
    };
    if (options.onBytes) {
        reporting.onBytes = [&options, &control](qint64 done, qint64 total) {
            options.onBytes(done, total);
            if (control.onBytes)
                control.onBytes(done, total);
        };
    }

    BatchItems items;
    items.count = qsizetype(eligible.size());
    items.pathOf = [&](qsizetype ordinal) { return paths.at(ordinal); };
    items.bytesOf = [&](qsizetype ordinal) { return sameFiles.sizeOf(ordinal); };
    items.after = [&](qsizetype ordinal) { return sameFiles.previousOf(ordinal); };
    items.work = [&](qsizetype ordinal, BackupAnswer answer, const std::function<void(qint64, qint64)> &onBytes) {
        FileWork work;
        const QString &path = paths.at(ordinal);
        const qsizetype first = sameFiles.firstOf(ordinal);
        if (first >= 0 && paths.at(first) != path) {
            work.outcome = sameFileOutcome(path, paths.at(first), outcomes[size_t(first)], before[size_t(ordinal)]);
            return work;
        }
        // Until its question is answered, a file whose backup exists goes no
        // further than finding that out: it then gives up all it holds, and
        // is worked on again once the answer is known.
        OverwriteQuestion askOverwrite;
        if (answer != BackupAnswer::NotAsked)
            askOverwrite = [answer](const QString &) { return answer == BackupAnswer::Replace; };
        else if (options.askOverwrite)
            askOverwrite = [&work](const QString &existing) {
                work.question = existing;
                return false;
            };
        FixOptions thisFile { FixMode::Repair, options.backup, askOverwrite, onBytes };
        if (procedure) {
            FixOutcome outcome = procedure(path, thisFile);
            if (work.question.isEmpty())
                work.outcome = std::move(outcome);
            return work;
        }
        auto fix = std::make_unique<CFixSWFSound>();
        fix->m_onBytes = onBytes;
        fix->m_bNameAsStored = sameFiles.asListed(ordinal);
        fix->Prepare(path, thisFile.backup, FixMode::Repair, thisFile.askOverwrite);
        if (!work.question.isEmpty())
            return work;
        if (fix->IsPending())
            work.pending = std::move(fix);
        else
            work.outcome = fix->Outcome();
        return work;
    };
    return runBatch(items, options.askOverwrite, reporting);
}
