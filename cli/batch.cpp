// SPDX-License-Identifier: GPL-3.0-or-later

#include "cli/batch.h"

#include "cli/pathcheck.h"
#include "cli/progress.h"
#include "repair/batch.h"

#include <algorithm>
#include <vector>

namespace {

bool stopRequested(const RunSettings &settings)
{
    return settings.shouldStop && settings.shouldStop();
}

} // namespace

RunTally runFiles(const QStringList &paths, const RunSettings &settings, Progress &progress, const RunEvents &events)
{
    RunTally tally;

    // Everything is listed before anything is analysed, so that the files of
    // all PATHs share the workers.
    QStringList listed;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        if (stopRequested(settings)) {
            tally.notListed = paths.size() - i;
            break;
        }
        const QString &path = paths.at(i);
        const QString reason = unreadableReason(path);
        if (!reason.isEmpty()) {
            ++tally.pathProblems;
            events.onUnreadablePath(path, reason);
            continue;
        }
        WalkReport report;
        listed += listPath(path, settings.walk, report);
        tally.skippedBackups += report.skippedBackups;
        tally.pathProblems += report.problems.size();
        for (const WalkProblem &problem : std::as_const(report.problems))
            events.onWalkProblem(problem);
    }

    // A file named twice (a PATH and its folder, two spellings, a link) is
    // one file: listed, counted and repaired once.
    const QList<bool> repeated = repeatedFiles({}, listed);
    for (qsizetype i = listed.size(); i-- > 0;) {
        if (repeated.at(i))
            listed.removeAt(i);
    }

    // The outcome of each listed file: its analysis, then its repair.
    std::vector<FixOutcome> outcomes(size_t(listed.size()));
    qsizetype reported = 0;
    const auto report = [&](qsizetype index) {
        tally.add(outcomes[size_t(index)]);
        events.onResult(listed.at(index), outcomes[size_t(index)]);
    };

    BatchControl control;
    control.jobs = settings.jobs;
    control.shouldStop = settings.shouldStop;
    control.onStarted = [&](qsizetype ordinal, qsizetype total, const QString &) {
        progress.show(QStringLiteral("Analysing file %1 of %2").arg(ordinal + 1).arg(total));
    };
    control.onDone = [&](qsizetype index, const FixOutcome &outcome) {
        outcomes[size_t(index)] = outcome;
        if (!settings.repair)
            report(reported++);
    };
    // A run that repairs reports no analysis of a file it goes on to
    // repair: the repair's own checks say what stops it.
    QList<FileEntry> files
            = analyseFiles(listed, control, settings.driftScan, settings.repair ? Refusal::Skip : Refusal::Tell);

    if (settings.repair && files.size() == listed.size() && !stopRequested(settings)) {
        // Files that need no repair are reported in their place between
        // those that were repaired, so the output keeps the list's order.
        const auto reportUpTo = [&](qsizetype end) {
            while (reported < end)
                report(reported++);
        };
        // Shown inside a long file too, so a large recording does not look
        // like a hang.
        QString step;
        control.onStarted = [&](qsizetype ordinal, qsizetype total, const QString &) {
            step = QStringLiteral("Repairing file %1 of %2").arg(ordinal + 1).arg(total);
            progress.show(step);
        };
        control.onBytes = [&](qint64 done, qint64 total) {
            if (total > 0)
                progress.show(QStringLiteral("%1 (%2 %)").arg(step).arg(std::min<qint64>(done * 100 / total, 99)));
        };
        control.onDone = [&](qsizetype index, const FixOutcome &outcome) {
            outcomes[size_t(index)] = outcome;
            reportUpTo(index + 1);
        };
        qsizetype eligible = 0;
        for (const FileEntry &file : std::as_const(files))
            eligible += file.wantsRepair();
        const qsizetype repaired
                = repairEntries(files, { FixMode::Repair, settings.backup, settings.askOverwrite, {} }, control);
        if (repaired == eligible) {
            reportUpTo(listed.size());
        } else {
            // Stopped: the files that needed no repair are done all the same,
            // so only the repairs not made are left, as the progress line
            // counted them.
            for (qsizetype i = reported; i < listed.size(); ++i) {
                if (!files.at(i).wantsRepair())
                    report(i);
            }
            tally.stoppedRepairing = true;
            tally.stageTotal = eligible;
            tally.notDone = eligible - repaired;
            return tally;
        }
    }
    tally.stageTotal = listed.size();
    tally.notDone = listed.size() - reported;
    return tally;
}
