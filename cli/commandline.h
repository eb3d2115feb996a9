#pragma once

#include <QStringList>

// Exit statuses of sonarell-cli.
enum ExitStatus {
    ExitOk = 0,           // every file ended as the user wanted
    ExitRepairFailed = 1, // a backup or a repair failed
    ExitUsage = 2,        // the arguments made no sense
};

// The whole command, from its arguments (program name first) to its exit
// status: results go to standard output, help and version there too; usage
// errors, questions and the progress line go to standard error. The zlib
// routines must be registered before.
int runCommandLine(const QStringList &arguments);
