#include "cli/commandline.h"

#include "cli/backupanswer.h"
#include "cli/batch.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "cli/report.h"
#include "cli/terminal.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>
#include <memory>

namespace {

// Asks on the terminal, with the progress line out of the way.
OverwriteQuestion terminalQuestion(Progress &progress)
{
    // Shared, so that every copy of the question reads from one buffer.
    const auto input = std::make_shared<QTextStream>(stdin);
    const auto prompt = std::make_shared<QTextStream>(stderr);
    return [input, prompt, &progress](const QString &existingPath) {
        progress.clear();
        return askOnTerminal(existingPath, *input, *prompt);
    };
}

} // namespace

int runCommandLine(const QStringList &arguments)
{
    QTextStream out(stdout);
    QTextStream err(stderr);

    const CommandLine commandLine = parseCommandLine(arguments);
    switch (commandLine.action) {
    case CommandLine::ShowHelp:
    case CommandLine::ShowVersion:
        out << commandLine.text << Qt::endl;
        return ExitOk;
    case CommandLine::UsageError: {
        const QString name = QCoreApplication::applicationName();
        err << name << ": " << commandLine.text << Qt::endl
            << QStringLiteral("Try '%1 --help' for more information.").arg(name) << Qt::endl;
        return ExitUsage;
    }
    case CommandLine::Run:
        break;
    }

    const Options &options = commandLine.options;
    Progress progress(standardErrorIsTerminal());
    const bool canAsk = standardInputIsTerminal() && standardErrorIsTerminal();
    const OverwriteQuestion question =
            backupAnswer(options.existingBackup, canAsk ? terminalQuestion(progress) : OverwriteQuestion());

    const ReportFormat format = options.json ? ReportFormat::JsonLines : ReportFormat::Text;
    const int failed = runBatch(options.paths, options.fix, backupWhen(options.createBackup), question, progress,
                                [&](const QString &path, FixResult result) {
                                    progress.clear();
                                    // Flushed line by line, so that a reader of a pipe sees each
                                    // file as it is done.
                                    out << reportLine(path, result, format) << Qt::endl;
                                });
    return failed > 0 ? ExitRepairFailed : ExitOk;
}
