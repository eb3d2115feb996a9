// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QStringList>

// Exit statuses of sonarell-cli.
enum ExitStatus {
    ExitOk = 0,     // every file ended as the user wanted
    ExitFailed = 1, // a backup or a repair failed, a PATH or an entry beneath
                    // it could not be read, or the output could not be written
    ExitUsage = 2,  // the arguments made no sense
    // A run stopped by a signal exits with 128 plus the signal's number
    // (exitStatusForSignal): 130 for SIGINT, 143 for SIGTERM, and 141 (as
    // for SIGPIPE) when the reader of standard output went away.
};

// The whole command, from its arguments (program name first) to its exit
// status: results go to standard output, help and version there too; errors,
// the summary, questions and the progress line go to standard error. SIGINT
// and SIGTERM stop the run between files while it lasts. The zlib
// routines must be registered before.
int runCommandLine(const QStringList &arguments);
