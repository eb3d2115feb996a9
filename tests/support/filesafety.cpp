// SPDX-License-Identifier: GPL-3.0-or-later

#include "support/filesafety.h"

#include "repair/repairfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// A file that cannot be opened reads as empty, just as an empty one does; the folder listing is
// what tells a missing file apart.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Hidden and system entries count too, so a leftover under a dot name is seen. The order by name
// lets callers compare whole lists.
QStringList folderNames(const QString &path)
{
    return QFileInfo(path).dir().entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                           QDir::Name);
}

} // namespace

QString checkFileSafety(const QString &path, const QByteArray &bytes, Backup backup, SafetyRun *run)
{
    // Without run the answers go into local, so the steps below need no null checks. Each answer
    // is stored before it is judged, so the caller has it even when a promise is broken.
    SafetyRun local;
    SafetyRun &result = run ? *run : local;
    const QString name = QFileInfo(path).fileName();
    // Cuts the last four characters whatever they are, so path must end in an extension such as
    // ".swf": "movie.swf" gives "movie_bk.swf".
    const QString backupPath = path.left(path.size() - 4) + QStringLiteral("_bk.swf");
    const QString backupName = QFileInfo(backupPath).fileName();

    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return QStringLiteral("cannot write the file");
    // Closing flushes what QFile still buffers; analysis and repair get only the path and must
    // find all the bytes there.
    file.close();
    if (folderNames(path) != QStringList { name })
        return QStringLiteral("the folder holds more than the file before the run");

    result.analysed = analyseFile(path);
    if (result.analysed < Unknown || result.analysed > NotSWF)
        return QStringLiteral("analysis answered %1").arg(int(result.analysed));
    if (contents(path) != bytes || folderNames(path) != QStringList { name })
        return QStringLiteral("analysis (%1) changed the folder").arg(int(result.analysed));

    result.repaired = repairFile(path, backup);
    const QString what = QStringLiteral("a repair %1 backup answered %2")
                                 .arg(backup == Backup::Create ? QStringLiteral("with") : QStringLiteral("without"))
                                 .arg(int(result.repaired));
    if (result.repaired < Unknown || result.repaired > FixFailed)
        return what;
    // Kept for the second repair below, which must leave exactly these bytes.
    const QByteArray after = contents(path);
    const bool rewritten = after != bytes;
    result.rewritten = rewritten;
    // Checked one way only: "Fixed" with an unchanged file is allowed, a changed file with another
    // answer is not.
    if (rewritten && result.repaired != Fixed)
        return what + QStringLiteral(", yet the file changed");

    const QStringList names = folderNames(path);
    result.backupMade = names.contains(backupName);
    QStringList expected { name };
    if (result.backupMade)
        expected.append(backupName);
    // folderNames() sorts by name, so the expected list must be in the same order for the
    // comparison to hold.
    expected.sort();
    if (names != expected)
        return what + QStringLiteral(", and the folder holds: ") + names.join(QStringLiteral(", "));
    if (result.backupMade) {
        // A failed rewrite may follow the backup; a backup beside a file
        // the repair never began is litter.
        if (backup != Backup::Create || (result.repaired != Fixed && result.repaired != FixFailed))
            return what + QStringLiteral(", and a backup was made where none belongs");
        if (contents(backupPath) != bytes)
            return what + QStringLiteral(", and the backup is not the file as it was");
    } else if (backup == Backup::Create && rewritten) {
        return what + QStringLiteral(", and the file was rewritten without the backup asked for");
    }

    // A file the repair found "Fixed" without rewriting it (a marker that
    // lies beyond where analysis looks) may still analyse as needing repair.
    if (rewritten) {
        result.analysedAfter = analyseFile(path);
        if (result.analysedAfter == NotFixed)
            return what + QStringLiteral(", yet the file still analyses as needing repair");
        // Asks for no backup, so the one from the first repair is not touched. The file is read
        // again only after the repair has answered.
        if (repairFile(path, Backup::None) != Fixed || contents(path) != after)
            return what + QStringLiteral(", and a second repair did not leave it alone");
    }
    return QString();
}
