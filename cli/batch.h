#pragma once

#include "repair/fixoptions.h"

#include <QString>
#include <QStringList>

#include <functional>

class Progress;

// The work of one run, in the window's order: every path is listed and each
// file analysed as a drop on the window does; with repair set, every file
// "Fix Audio" would repair is then repaired, in list order, with a backup
// unless backup is Backup::None, asking askOverwrite about existing backups.
//
// onResult gets each file's final path and result in list order: during the
// listing for an analysis, as the repairs go for a repair (a file that needs
// none keeps the result of its analysis).
//
// Returns how many repairs failed (BackupFailed or FixFailed).
int runBatch(const QStringList &paths, bool repair, Backup backup, const OverwriteQuestion &askOverwrite,
             Progress &progress, const std::function<void(const QString &path, FixResult result)> &onResult);
