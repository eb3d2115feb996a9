#include "cli/options.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>

namespace {

const char description[] =
        "Analyses Capturon SWF recordings and repairs their sound track, as the\n"
        "Sonarell window does. Every PATH is a file or a folder; a folder stands\n"
        "for every *.swf file beneath it.\n"
        "\n"
        "Prints one line per file: its status, a tab, and its path. With --fix,\n"
        "every file that needs repair is repaired and its new status printed.\n"
        "\n"
        "Exit status: 0 when every file ended as wanted, 1 when a backup or a\n"
        "repair failed, 2 for a usage error.";

CommandLine usageError(const QString &message)
{
    CommandLine result;
    result.action = CommandLine::UsageError;
    result.text = message;
    return result;
}

} // namespace

CommandLine parseCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(description));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption fix(QStringLiteral("fix"), QStringLiteral("Repair every file that needs it."));
    const QCommandLineOption noBackup(QStringLiteral("no-backup"),
                                      QStringLiteral("Repair without first copying each file to NAME_bk.swf."));
    const QCommandLineOption overwriteBackups(QStringLiteral("overwrite-backups"),
                                              QStringLiteral("Replace a backup that already exists."));
    const QCommandLineOption keepBackups(
            QStringLiteral("keep-backups"),
            QStringLiteral("Keep a backup that already exists and leave its file unrepaired. Without this or "
                           "--overwrite-backups you are asked, or, when no one is at a terminal, the backup is kept."));
    const QCommandLineOption json(QStringLiteral("json"),
                                  QStringLiteral("Print one JSON object per line: {\"code\", \"path\", \"status\"}."));
    parser.addOptions({ fix, noBackup, overwriteBackups, keepBackups, json });
    parser.addPositionalArgument(QStringLiteral("PATH"), QStringLiteral("An SWF file or a folder."),
                                 QStringLiteral("PATH..."));

    if (!parser.parse(arguments))
        return usageError(parser.errorText());

    CommandLine result;
    if (parser.isSet(help)) {
        result.action = CommandLine::ShowHelp;
        result.text = parser.helpText().trimmed();
        return result;
    }
    if (parser.isSet(version)) {
        result.action = CommandLine::ShowVersion;
        result.text = QCoreApplication::applicationName() + QLatin1Char(' ') + QCoreApplication::applicationVersion();
        return result;
    }
    if (parser.isSet(overwriteBackups) && parser.isSet(keepBackups))
        return usageError(QStringLiteral("--overwrite-backups and --keep-backups cannot be used together."));
    if (parser.positionalArguments().isEmpty())
        return usageError(QStringLiteral("No PATH given."));

    Options &options = result.options;
    options.paths = parser.positionalArguments();
    options.fix = parser.isSet(fix);
    options.createBackup = !parser.isSet(noBackup);
    if (parser.isSet(overwriteBackups))
        options.existingBackup = ExistingBackup::Replace;
    else if (parser.isSet(keepBackups))
        options.existingBackup = ExistingBackup::Keep;
    options.json = parser.isSet(json);
    return result;
}
