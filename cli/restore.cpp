// SPDX-License-Identifier: GPL-3.0-or-later

#include "cli/restore.h"

#include "cli/output.h"
#include "repair/escape.h"
#include "repair/restore.h"

#include <QJsonDocument>
#include <QJsonObject>

// Restores a list of files and reports on each. restoreFiles turns the paths into targets,
// restores them one after another and has restoreLine format each outcome for out, while
// explanations in words go to the error callback. A failed restore does not stop the loop, but a
// failed write to out does.
QString restoreLine(const QString &path, const RestoreReport &report, ReportFormat format)
{
    const bool restored = report.restore.restored;
    if (format != ReportFormat::JsonLines)
        return (restored ? QStringLiteral("Restored") : QStringLiteral("Not restored")) + QLatin1Char('\t')
                + escapedPath(path);
    QJsonObject object {
        { QStringLiteral("path"), path },
        { QStringLiteral("restored"), restored },
        { QStringLiteral("code"), int(report.analysis.result) },
        { QStringLiteral("status"), statusText(report.analysis.result) },
    };
    // Tested on its own rather than by restored: a file can be restored and still carry a reason,
    // when its backup could not be removed.
    if (!report.restore.reason.isEmpty())
        object.insert(QStringLiteral("reason"), report.restore.reason);
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

bool restoreFiles(const QStringList &paths, bool removeBackups, ReportFormat format, LineOutput &out,
                  const std::function<void(const QString &message)> &error,
                  const std::function<void(const QString &line)> &summary)
{
    const AfterRestore after = removeBackups ? AfterRestore::RemoveBackup : AfterRestore::KeepBackup;
    const QList<RestoreTarget> targets = restoreTargets(paths);
    qsizetype restored = 0;
    bool allWell = true;
    for (const RestoreTarget &target : targets) {
        const RestoreReport report = restoreTarget(target, after);
        // Without its output the run ends here, with no summary: this target keeps whatever the
        // restore did, and the later ones are not touched.
        if (!out.writeLine(restoreLine(target.path, report, format))) {
            error(QStringLiteral("write error: ") + out.error());
            return false;
        }
        if (!report.restore.restored) {
            error(escapedPath(target.path) + QStringLiteral(": could not restore: ") + report.restore.reason);
            allWell = false;
            continue;
        }
        ++restored;
        // Restored, but its backup is still there although it was to go.
        if (!report.restore.reason.isEmpty()) {
            error(escapedPath(target.path) + QStringLiteral(": ") + report.restore.reason);
            allWell = false;
        }
    }
    // Counts targets, not the paths given. Every target has been handled by now, so the difference
    // is the failures: 3 targets with 2 restored leave 1.
    if (targets.size() > 1)
        summary(QStringLiteral("%1 files: %2 restored, %3 not restored")
                        .arg(targets.size())
                        .arg(restored)
                        .arg(targets.size() - restored));
    return allWell;
}
