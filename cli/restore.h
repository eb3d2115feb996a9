// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "cli/report.h"

#include <QStringList>

#include <functional>

class LineOutput;

// --restore: undoes the repairs of the files paths stand for. A file named
// as a PATH must have its NAME_bk.swf; in a folder, the files without one
// were never repaired with a backup and are passed over. Each restored file
// is analysed again and its line printed as a run prints it; a failure goes
// to error with its reason. Returns whether every restore worked.
bool restoreFiles(const QStringList &paths, bool removeBackups, ReportFormat format, LineOutput &out,
                  const std::function<void(const QString &message)> &error);
