// SPDX-License-Identifier: GPL-3.0-or-later

#include "cli/options.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QThread>

namespace {

// clang-format off: the text as the help shows it, line for line.
const char description[] = "Analyses Capturon SWF recordings and repairs their sound track, as the\n"
                           "Sonarell window does. Every PATH is a file or a folder; a folder stands\n"
                           "for every *.swf file beneath it, except the NAME_bk.swf backups that\n"
                           "earlier repairs left beside their NAME.swf. A backup named as a PATH\n"
                           "is always taken.\n"
                           "\n"
                           "Without --fix nothing is written: the run only says what each file\n"
                           "needs (a dry run). With --fix, every file that needs repair is\n"
                           "repaired and its new status printed.\n"
                           "\n"
                           "Prints one line per file on standard output: its status, a tab, and\n"
                           "its path (backslash, tab and line ends in it written \\\\, \\t, \\n).\n"
                           "Errors, and a summary when there was more than one file, go to\n"
                           "standard error.\n"
                           "\n"
                           "Exit status: 0 when every file ended as wanted; 1 when a backup or a\n"
                           "repair failed, a PATH or something beneath it could not be read, or\n"
                           "the output could not be written; 2 for a usage error; 130 or 143 when\n"
                           "SIGINT or SIGTERM stopped the run, 141 when the reader of the output\n"
                           "went away (SIGPIPE); the files in hand are finished first, and a\n"
                           "second signal ends the run at once.";
// A few runs to start from, after the options; the manual page has them too.
const char examples[] = "Examples:\n"
                        "  sonarell-cli talks/               what each recording in talks/ needs\n"
                        "  sonarell-cli -v talks/            the same, with drift and any refusal\n"
                        "  sonarell-cli --fix talks/         repair them, keeping NAME_bk.swf backups\n"
                        "  sonarell-cli --fix --json a.swf   repair a.swf, the result as JSON\n"
                        "  sonarell-cli --restore a.swf      undo that repair from a_bk.swf";
// clang-format on

CommandLine usageError(const QString &message)
{
    // The options in this result stay at their defaults, because runCommandLine prints the text
    // after the program's name and returns ExitUsage without looking at them.
    CommandLine result;
    result.action = CommandLine::UsageError;
    result.text = message;
    return result;
}

// QCommandLineParser names the program in its usage line as it was started
// (argv[0], often a whole path); the help shows the name a user types.
QString helpText(const QCommandLineParser &parser)
{
    // Trimming leaves exactly one blank line between the option list and the examples. The
    // examples end without a line end, which LineOutput::writeLine adds.
    QString text = parser.helpText().trimmed() + QStringLiteral("\n\n") + QLatin1String(examples);
    const QStringList arguments = QCoreApplication::arguments();
    const QString started = QStringLiteral("Usage: ") + (arguments.isEmpty() ? QString() : arguments.constFirst());
    // The space after the name makes sure that the whole first argument matched and not just the
    // start of a longer word. Started as ./build/sonarell-cli, "Usage: ./build/sonarell-cli
    // [options] PATH..." becomes "Usage: sonarell-cli [options] PATH...". If the text starts in
    // another way, it is left as the parser made it.
    if (!arguments.isEmpty() && text.startsWith(started + QLatin1Char(' ')))
        text.replace(0, started.size(), QStringLiteral("Usage: ") + QCoreApplication::applicationName());
    return text;
}

// The value of --jobs: a whole number from 1 to MaxJobs, or 0 for none.
int jobCount(const QString &text)
{
    bool ok = false;
    // toInt() clears ok for an empty text, for "abc" or "2.5" and for a number too large for an
    // int. "-3" and "257" do convert, and fail the range check instead. All of them give 0, which
    // cannot be mistaken for a valid count.
    const int jobs = text.toInt(&ok);
    return ok && jobs >= 1 && jobs <= MaxJobs ? jobs : 0;
}

} // namespace

// Works in stages, each of which can return early: the options are declared and parsed, help and
// version are answered, contradictory options are refused, and only then are the values checked
// and copied into Options. Only the first problem found is reported.
CommandLine parseCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(description));
    // Not addHelpOption(): it lists --help-all and the toolkit's options,
    // which this program does not take. --help-all is still understood.
    const QCommandLineOption help({ QStringLiteral("h"), QStringLiteral("help") },
                                  QStringLiteral("Displays this help and a few examples."));
    // Not const like the others, since the flag that hides it from the help is set after
    // construction.
    QCommandLineOption helpAll(QStringLiteral("help-all"));
    helpAll.setFlags(QCommandLineOption::HiddenFromHelp);
    // Not addVersionOption(): its -v is --verbose here.
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Displays version information."));
    const QCommandLineOption fix(QStringLiteral("fix"), QStringLiteral("Repair every file that needs it."));
    const QCommandLineOption noBackup(QStringLiteral("no-backup"),
                                      QStringLiteral("Repair without first copying each file to NAME_bk.swf."));
    const QCommandLineOption overwriteBackups(QStringLiteral("overwrite-backups"),
                                              QStringLiteral("Replace a backup that already exists."));
    const QCommandLineOption keepBackups(
            QStringLiteral("keep-backups"),
            QStringLiteral("Keep a backup that already exists and leave its file unrepaired. Without this or "
                           "--overwrite-backups you are asked, or, when no one is at a terminal, the backup is kept."));
    const QCommandLineOption includeBackups(
            QStringLiteral("include-backups"),
            QStringLiteral("In folders, take NAME_bk.swf backups beside NAME.swf as files of their own too."));
    const QCommandLineOption json(
            QStringLiteral("json"),
            QStringLiteral("Print one JSON object per line: {\"code\", \"path\", \"status\", \"repaired\"}, "
                           "\"reason\" when a backup or repair failed, \"same_file_as\" for a file listed before under "
                           "another name, \"drift_ms\" for a file with an MP3 stream, "
                           "\"verified\" and \"drift_after_ms\" for a repaired one."));
    const QCommandLineOption quiet(
            { QStringLiteral("q"), QStringLiteral("quiet") },
            QStringLiteral("Print only problems: files whose backup or repair failed, and errors; no summary."));
    const QCommandLineOption verbose(
            { QStringLiteral("v"), QStringLiteral("verbose") },
            QStringLiteral("Add to each line how far the file's sound drifts from its picture, and after a repair "
                           "how far it drifts now (the JSON lines always say it)."));
    // The value name N is what makes this option take a value. Without it the 4 in "-j 4" would be
    // read as a PATH.
    const QCommandLineOption jobs({ QStringLiteral("j"), QStringLiteral("jobs") },
                                  // The manual page is made from this text on the build machine,
                                  // so it names no number that only holds there.
                                  QStringLiteral("Work on N files at once (default: the number of cores)."),
                                  QStringLiteral("N"));
    const QCommandLineOption restore(
            QStringLiteral("restore"),
            QStringLiteral("Undo the repair of each file: copy its NAME_bk.swf back over it, then analyse it again. "
                           "In a folder, files without a backup are passed over."));
    const QCommandLineOption removeBackups(QStringLiteral("remove-backups"),
                                           QStringLiteral("With --restore, remove each backup once it is restored."));
    // An option has to be registered here as well as declared above, or parse() rejects it as
    // unknown.
    parser.addOptions({ help, helpAll, fix, noBackup, overwriteBackups, keepBackups, includeBackups, json, quiet,
                        verbose, jobs, restore, removeBackups, version });
    // This only describes PATH for the help text. The parser does not insist on one, so its
    // absence is checked for further down.
    parser.addPositionalArgument(QStringLiteral("PATH"), QStringLiteral("An SWF file or a folder."),
                                 QStringLiteral("PATH..."));

    // parse() and not process(), which would print the error and exit by itself. An unknown option
    // or a missing value ends here, even when --help is given too.
    if (!parser.parse(arguments))
        return usageError(parser.errorText());

    CommandLine result;
    // Asked before the checks below, so that help needs no PATH and is shown even beside options
    // that contradict each other. With both --help and --version, help wins.
    if (parser.isSet(help) || parser.isSet(helpAll)) {
        result.action = CommandLine::ShowHelp;
        result.text = helpText(parser);
        return result;
    }
    if (parser.isSet(version)) {
        result.action = CommandLine::ShowVersion;
        result.text = QCoreApplication::applicationName() + QLatin1Char(' ') + QCoreApplication::applicationVersion();
        return result;
    }
    // runCommandLine returns from its restore branch before it sets up a run, so --fix beside
    // --restore would be dropped without a word.
    if (parser.isSet(restore) && parser.isSet(fix))
        return usageError(QStringLiteral("--restore and --fix cannot be used together."));
    // Only the restore branch reads removeBackups. A plain run would ignore it and leave the
    // backups where they are.
    if (parser.isSet(removeBackups) && !parser.isSet(restore))
        return usageError(QStringLiteral("--remove-backups only goes with --restore."));
    // existingBackup holds a single answer. Were both let through, the chain below would pick
    // Replace, the choice that overwrites a backup.
    if (parser.isSet(overwriteBackups) && parser.isSet(keepBackups))
        return usageError(QStringLiteral("--overwrite-backups and --keep-backups cannot be used together."));
    Options &options = result.options;
    // The default is at least 1, whatever the thread count reported.
    options.jobs = std::max(1, QThread::idealThreadCount());
    // When the option is repeated, value() gives the last one: "-j 2 -j 8" means 8.
    if (parser.isSet(jobs)) {
        options.jobs = jobCount(parser.value(jobs));
        // 0 is jobCount's mark for a refused text, so "-j 0", "-j 300" and "-j abc" all end here,
        // with the text quoted as it was typed.
        if (options.jobs == 0)
            return usageError(QStringLiteral("invalid number of jobs '%1': give a whole number from 1 to %2.")
                                      .arg(parser.value(jobs))
                                      .arg(MaxJobs));
    }
    if (parser.positionalArguments().isEmpty())
        return usageError(QStringLiteral("No PATH given."));

    options.paths = parser.positionalArguments();
    options.fix = parser.isSet(fix);
    options.createBackup = !parser.isSet(noBackup);
    // With neither option given, existingBackup keeps its default, Ask.
    if (parser.isSet(overwriteBackups))
        options.existingBackup = ExistingBackup::Replace;
    else if (parser.isSet(keepBackups))
        options.existingBackup = ExistingBackup::Keep;
    // json and verbose may both be set: runCommandLine then prints JSON lines, and either one
    // alone is enough to have the drift measured.
    options.json = parser.isSet(json);
    options.includeBackups = parser.isSet(includeBackups);
    options.quiet = parser.isSet(quiet);
    options.verbose = parser.isSet(verbose);
    options.restore = parser.isSet(restore);
    options.removeBackups = parser.isSet(removeBackups);
    // action was never changed from its default, Run, which tells the caller to go by the options.
    return result;
}
