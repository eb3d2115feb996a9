// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>
#include <QStringList>

// The command line of sonarell-cli, read into what the run needs.

// What --fix does about a backup that already exists beside a file.
enum class ExistingBackup {
    Ask,     // ask the person at the terminal; without one, keep it
    Replace, // --overwrite-backups
    Keep,    // --keep-backups: the file is then left unrepaired
};

struct Options
{
    QStringList paths; // files and folders, as given
    bool fix = false;
    bool createBackup = true;
    ExistingBackup existingBackup = ExistingBackup::Ask;
    bool json = false;
    // Walked folders list their backups too.
    bool includeBackups = false;
    // Only problems are printed: lines of files whose backup or repair
    // failed, and the error messages; no summary.
    bool quiet = false;
    // Text lines also give the drift of each file's sound.
    bool verbose = false;
    // Files analysed or repaired at once.
    int jobs = 1;
    // --restore: the backups take their files' places again, instead of a
    // run; with removeBackups they are removed once restored.
    bool restore = false;
    bool removeBackups = false;
};

// The most files a run works on at once: more threads than this only cost
// memory and turns on the disk.
constexpr int MaxJobs = 256;

// The outcome of reading the arguments: a run, or an answer that ends the
// program at once. text holds the help text, the version line or the usage
// error, each without a final line end.
struct CommandLine
{
    enum Action { Run, ShowHelp, ShowVersion, UsageError };

    Action action = Run;
    Options options;
    QString text;
};

// Reads arguments (the program name first, as QCoreApplication::arguments()
// gives them). Prints nothing and never ends the process, so the caller
// decides where each text goes and which exit status it means.
CommandLine parseCommandLine(const QStringList &arguments);
