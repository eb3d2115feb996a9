#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class Progress;

// The work of one run, in the window's order: every path is walked as a drop
// on the window walks it and each file is analysed, as it would be on being
// listed; with repair set, every file whose status "Fix Audio" would repair
// is then repaired, in list order, with a backup when createBackup is set.
//
// onResult gets each file's final path and code in list order: during the
// walk for an analysis, after the analysis of all files for a repair (the
// status of a file may then be the one its analysis gave).
// The overwrite question of the repair must be installed by the caller.
//
// Returns how many repairs failed (BackupFailed or FixFailed).
int runBatch(const QStringList &paths, bool repair, bool createBackup, Progress &progress,
             const std::function<void(const QString &path, int code)> &onResult);
