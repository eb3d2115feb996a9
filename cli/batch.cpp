#include "cli/batch.h"

#include "cli/progress.h"
#include "repair/batch.h"

int runBatch(const QStringList &paths, bool repair, Backup backup, const OverwriteQuestion &askOverwrite,
             Progress &progress, const std::function<void(const QString &path, FixResult result)> &onResult)
{
    QList<FileEntry> files;
    for (const QString &path : paths) {
        const QStringList found = listPath(path);
        BatchControl control;
        control.onStarted = [&](qsizetype ordinal, qsizetype, const QString &) {
            progress.show(QStringLiteral("Analysing file %1").arg(files.size() + ordinal + 1));
        };
        if (!repair) {
            control.onDone = [&](qsizetype index, const FixOutcome &outcome) {
                onResult(found.at(index), outcome.result);
            };
        }
        files.append(analyseFiles(found, control));
    }
    if (!repair)
        return 0;

    int failed = 0;
    qsizetype reported = 0;
    // Files that need no repair are reported in their place between those
    // that were repaired, so the output keeps the list's order.
    const auto reportUpTo = [&](qsizetype end) {
        for (; reported < end; ++reported)
            onResult(files.at(reported).path, files.at(reported).status);
    };
    BatchControl control;
    control.onStarted = [&](qsizetype ordinal, qsizetype total, const QString &) {
        progress.show(QStringLiteral("Repairing file %1 of %2").arg(ordinal + 1).arg(total));
    };
    control.onDone = [&](qsizetype index, const FixOutcome &outcome) {
        if (outcome.result == BackupFailed || outcome.result == FixFailed)
            ++failed;
        reportUpTo(index + 1);
    };
    repairEntries(files, { FixMode::Repair, backup, askOverwrite }, control);
    reportUpTo(files.size());
    return failed;
}
