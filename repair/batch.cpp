#include "repair/batch.h"

#include "repair/batchrunner.h"
#include "repair/repairfile.h"

#include <vector>

namespace {

FileProcedure procedureOf(const BatchControl &control)
{
    return control.procedure ? control.procedure : FileProcedure(&fixFile);
}

} // namespace

QStringList listPath(const QString &path)
{
    QStringList files;
    walkPath(path, [&files](const QString &file) { files.append(file); });
    return files;
}

QStringList listPath(const QString &path, const WalkOptions &options, WalkReport &report)
{
    QStringList files;
    walkPath(path, options, [&files](const QString &file) { files.append(file); }, report);
    return files;
}

QList<FileEntry> analyseFiles(const QStringList &paths, const BatchControl &control)
{
    const FileProcedure procedure = procedureOf(control);
    const FixOptions analyse { FixMode::Analyse, Backup::Create, {} };
    QList<FileEntry> entries;
    entries.reserve(paths.size());
    BatchControl reporting = control;
    reporting.onDone = [&](qsizetype index, const FixOutcome &outcome) {
        entries.append({ paths.at(index), outcome.result });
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
        if (isRepairable(entries.at(i).status))
            eligible.push_back(i);
    }
    // Copied once, before any worker starts: the entries themselves are only
    // touched on the calling thread, when a result is reported.
    QStringList paths;
    for (const qsizetype index : eligible)
        paths.append(entries.at(index).path);

    const FileProcedure procedure = procedureOf(control);
    BatchControl reporting = control;
    reporting.onDone = [&](qsizetype ordinal, const FixOutcome &outcome) {
        const qsizetype index = eligible[size_t(ordinal)];
        entries[index].status = outcome.result;
        if (control.onDone)
            control.onDone(index, outcome);
    };
    return runBatch(
            qsizetype(eligible.size()), [&](qsizetype ordinal) { return paths.at(ordinal); },
            [&](qsizetype ordinal, const OverwriteQuestion &ask) {
                return procedure(paths.at(ordinal), { FixMode::Repair, options.backup, ask });
            },
            options.askOverwrite, reporting);
}
