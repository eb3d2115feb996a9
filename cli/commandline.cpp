// SPDX-License-Identifier: GPL-3.0-or-later

#include "cli/commandline.h"

#include "cli/backupanswer.h"
#include "cli/batch.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/progress.h"
#include "cli/report.h"
#include "cli/restore.h"
#include "cli/stopsignal.h"
#include "cli/summary.h"
#include "cli/terminal.h"
#include "repair/escape.h"
#include "repair/outcomekind.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QTextStream>

#include <csignal>
#include <cstdio>
#include <memory>

namespace {

// Asks on the terminal, with the progress line out of the way.
OverwriteQuestion terminalQuestion(Progress &progress)
{
    // Shared, so that every copy of the question reads from one buffer; a
    // stop signal ends the wait for a reply.
    struct Input
    {
        StoppableInput device;
        QTextStream stream { &device };
    };
    const auto reader = std::make_shared<Input>();
    const std::shared_ptr<QTextStream> input(reader, &reader->stream);
    const auto prompt = std::make_shared<QTextStream>(stderr);
    return [input, prompt, &progress](const QString &existingPath) {
        progress.clear();
        return askOnTerminal(existingPath, *input, *prompt);
    };
}

bool isFailure(const FixOutcome &outcome)
{
    return endsRunUnfinished(outcomeKind(outcome));
}

// "could not back up: <reason>", "fix failed: <reason>".
QString failureText(const FixOutcome &outcome)
{
    QString text = statusText(outcome.result).toLower();
    if (!outcome.reason.isEmpty())
        text += QStringLiteral(": ") + outcome.reason;
    return text;
}

} // namespace

int runCommandLine(const QStringList &arguments)
{
    QTextStream err(stderr);
    const QString name = QCoreApplication::applicationName();

    const CommandLine commandLine = parseCommandLine(arguments);
    switch (commandLine.action) {
    case CommandLine::ShowHelp:
    case CommandLine::ShowVersion: {
        LineOutput out(stdout);
        if (out.writeLine(commandLine.text))
            return ExitOk;
        err << name << ": write error: " << out.error() << Qt::endl;
        return ExitFailed;
    }
    case CommandLine::UsageError:
        err << name << ": " << commandLine.text << Qt::endl
            << QStringLiteral("Try '%1 --help' for more information.").arg(name) << Qt::endl;
        return ExitUsage;
    case CommandLine::Run:
        break;
    }

    const Options &options = commandLine.options;
    if (options.restore) {
        LineOutput out(stdout);
        const auto error = [&](const QString &text) { err << name << ": " << text << Qt::endl; };
        const ReportFormat format = options.json ? ReportFormat::JsonLines : ReportFormat::Text;
        const auto summary = [&](const QString &line) {
            if (!options.quiet)
                err << line << Qt::endl;
        };
        return restoreFiles(options.paths, options.removeBackups, format, out, error, summary) ? ExitOk : ExitFailed;
    }
    const StopSignals stopSignals;
    // However the run ends, a stop that comes once it is over finds it
    // ignored, not killed on its way out.
    const auto endIgnoringStops = qScopeGuard(ignoreStopSignals);
    LineOutput out(stdout);
    Progress progress(standardErrorIsTerminal());
    const bool canAsk = standardInputIsTerminal() && standardErrorIsTerminal();
    // Every message goes through here, so that none lands in the middle of
    // the progress line.
    const auto error = [&](const QString &text) {
        progress.clear();
        err << name << ": " << text << Qt::endl;
    };

    RunSettings settings;
    settings.repair = options.fix;
    settings.backup = backupWhen(options.createBackup);
    settings.askOverwrite
            = backupAnswer(options.existingBackup, canAsk ? terminalQuestion(progress) : OverwriteQuestion());
    settings.walk.includeBackups = options.includeBackups;
    // Only a run that repairs may remove anything.
    settings.walk.removeLeftovers = options.fix;
    // A file that --fix repairs gets its drift from the repair's own read.
    if (options.json || options.verbose)
        settings.driftScan = options.fix ? DriftScan::BeforeNoRepair : DriftScan::Measure;
    settings.jobs = options.jobs;
    // Lines that cannot be written leave no record of what was done; a run
    // that goes on would change files no one hears about.
    settings.shouldStop = [&] { return StopSignals::received() != 0 || out.failed(); };

    const ReportFormat format = options.json ? ReportFormat::JsonLines
            : options.verbose                ? ReportFormat::TextWithDrift
                                             : ReportFormat::Text;
    RunEvents events;
    events.onUnreadablePath = [&](const QString &path, const QString &reason) {
        error(escapedPath(path) + QStringLiteral(": ") + reason);
    };
    events.onWalkProblem = [&](const WalkProblem &problem) { error(walkProblemText(problem)); };
    events.onResult = [&](const QString &path, const FixOutcome &outcome) {
        progress.clear();
        if (!options.quiet || isFailure(outcome)) {
            // Said once: after a failed write the output takes no more lines.
            const bool failedBefore = out.failed();
            // A reader that went away is told below, as an interruption.
            if (!out.writeLine(reportLine(path, outcome, format)) && !failedBefore && !out.readerGone())
                error(QStringLiteral("write error: ") + out.error());
        }
        if (isFailure(outcome))
            error(escapedPath(path) + QStringLiteral(": ") + failureText(outcome));
        // Repaired, but not everything the user may expect: other hard links
        // of the file keep the old contents.
        if (!options.quiet && !outcome.note.isEmpty())
            error(escapedPath(path) + QStringLiteral(": note: ") + outcome.note);
    };

    const RunTally tally = runFiles(options.paths, settings, progress, events);
    progress.clear();

    // A signal that came when everything was done stopped nothing; a reader
    // that went away lost lines all the same.
    int signal = tally.stoppedEarly() ? StopSignals::received() : 0;
#ifdef SIGPIPE
    if (signal == 0 && out.readerGone())
        signal = SIGPIPE;
#endif
    if (signal != 0) {
        QString text = QStringLiteral("interrupted");
        if (out.readerGone())
            text += QStringLiteral(": the output was closed");
        // In the progress line's terms: "Repairing file 3 of 9" stops as
        // "6 of 9 files to repair not repaired".
        if (tally.notDone > 0 && tally.stoppedRepairing)
            text += QStringLiteral("; %1 of %2 files to repair not repaired").arg(tally.notDone).arg(tally.stageTotal);
        else if (tally.notDone > 0)
            text += QStringLiteral("; %1 of %2 files not analysed").arg(tally.notDone).arg(tally.stageTotal);
        if (tally.notListed > 0)
            text += QStringLiteral("; %1 of %2 paths not listed").arg(tally.notListed).arg(options.paths.size());
        error(text);
    }
    if (!options.quiet && wantsSummary(tally))
        err << summaryLine(tally) << Qt::endl;

    if (signal != 0)
        return exitStatusForSignal(signal);
    // A Ctrl+C that came while the last files were in hand stopped nothing:
    // said, so that it does not look unheard.
    if (StopSignals::received() != 0)
        error(QStringLiteral("the stop came with the last files in hand: every file was processed"));
    const bool failed = tally.failed() > 0 || tally.pathProblems > 0 || out.failed();
    return failed ? ExitFailed : ExitOk;
}
