// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "cli/report.h"

#include <QStringList>

#include <functional>

class LineOutput;
struct RestoreReport;

// --restore: undoes the repairs of the files paths stand for (restoreTargets
// says which). Each file gets one line on out:
//
//   Text:       "Restored" or "Not restored", a tab, the escaped path; why a
//               file was not restored goes to error as
//               "PATH: could not restore: REASON".
//   JsonLines:  {"path", "restored": true/false, "reason" (why not, or what
//               went wrong after a restore), "code" and "status" (the file's
//               analysis afterwards)}.
//
// With more than one file, a summary ("3 files: 2 restored, 1 not
// restored") goes to summary at the end. Returns whether every file was
// restored (a write error on out counts as a failure).
bool restoreFiles(const QStringList &paths, bool removeBackups, ReportFormat format, LineOutput &out,
                  const std::function<void(const QString &message)> &error,
                  const std::function<void(const QString &line)> &summary);

// The line for one file, without the line end.
QString restoreLine(const QString &path, const RestoreReport &report, ReportFormat format);
