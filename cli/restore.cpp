// SPDX-License-Identifier: GPL-3.0-or-later

#include "cli/restore.h"

#include "cli/output.h"
#include "repair/escape.h"

#include "repair/batch.h"
#include "repair/fileutils.h"
#include "repair/repairfile.h"
#include "repair/restore.h"

#include <QFileInfo>

bool restoreFiles(const QStringList &paths, bool removeBackups, ReportFormat format, LineOutput &out,
                  const std::function<void(const QString &message)> &error)
{
    const AfterRestore after = removeBackups ? AfterRestore::RemoveBackup : AfterRestore::KeepBackup;
    bool allRestored = true;
    for (const QString &path : paths) {
        const QFileInfo info(path);
        if (!info.exists()) {
            error(escapedPath(path) + QStringLiteral(": No such file or directory"));
            allRestored = false;
            continue;
        }
        const bool inFolder = info.isDir();
        for (const QString &file : listPath(path)) {
            if (inFolder && !QFileInfo::exists(backupPath(file)))
                continue;
            const RestoreOutcome restored = restoreOriginal(file, after);
            if (!restored.restored) {
                error(escapedPath(file) + QStringLiteral(": could not restore: ") + restored.reason);
                allRestored = false;
                continue;
            }
            if (!restored.reason.isEmpty()) {
                error(escapedPath(file) + QStringLiteral(": ") + restored.reason);
                allRestored = false;
            }
            FixOutcome analysed;
            analysed.result = analyseFile(file);
            if (!out.writeLine(reportLine(file, analysed, format))) {
                error(QStringLiteral("write error: ") + out.error());
                return false;
            }
        }
    }
    return allRestored;
}
