#include "cli/batch.h"

#include "cli/progress.h"

#include "repair/fixresult.h"
#include "repair/folderwalk.h"
#include "repair/repairfile.h"

#include <QList>

#include <algorithm>

namespace {

struct ListedFile
{
    QString path;
    int code;
};

bool repairFailed(int code)
{
    return code == BackupFailed || code == FixFailed;
}

} // namespace

int runBatch(const QStringList &paths, bool repair, bool createBackup, Progress &progress,
             const std::function<void(const QString &path, int code)> &onResult)
{
    QList<ListedFile> files;
    for (const QString &path : paths) {
        walkPath(path, [&](const QString &filePath) {
            progress.show(QStringLiteral("Analysing file %1").arg(files.size() + 1));
            files.append({ filePath, analyseFile(filePath) });
            if (!repair)
                onResult(filePath, files.constLast().code);
        });
    }
    if (!repair)
        return 0;

    const qsizetype eligible =
            std::count_if(files.cbegin(), files.cend(), [](const ListedFile &file) { return isRepairable(file.code); });
    int repaired = 0;
    int failed = 0;
    for (ListedFile &file : files) {
        if (isRepairable(file.code)) {
            progress.show(QStringLiteral("Repairing file %1 of %2").arg(++repaired).arg(eligible));
            file.code = repairFile(file.path, createBackup);
            if (repairFailed(file.code))
                ++failed;
        }
        onResult(file.path, file.code);
    }
    return failed;
}
