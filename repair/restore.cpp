// SPDX-License-Identifier: GPL-3.0-or-later

#include "repair/restore.h"

#include "repair/fileutils.h"
#include "repair/repairfile.h"

#include "filesafety/filelock.h"
#include "filesafety/foldersync.h"
#include "filesafety/replacementfile.h"
#include "filesafety/systemerror.h"

#include <QFile>
#include <QFileInfo>

namespace {

RestoreOutcome failed(const QString &reason)
{
    return { false, reason };
}

} // namespace

RestoreOutcome restoreOriginal(const QString &path, AfterRestore after)
{
    const QString backup = backupPath(path);
    if (!QFileInfo(backup).isFile())
        return failed(QStringLiteral("there is no backup %1 beside it").arg(pathFileName(backup)));
    // A repair only ever backs up a recording; anything else under that name
    // is another file, and copying it over the recording would lose both.
    if (analyseFile(backup) == NotCapturonVideo)
        return failed(QStringLiteral("the backup %1 is not a Capturon recording").arg(pathFileName(backup)));

    const FileSafety::FileLock lock(path);
    if (lock.state() == FileSafety::FileLock::State::InUse || lock.state() == FileSafety::FileLock::State::NotAFile)
        return failed(lock.errorString().isEmpty() ? QStringLiteral("it is not a regular file") : lock.errorString());

    QFile source(backup);
    if (!source.open(QIODevice::ReadOnly))
        return failed(source.errorString());
    FileSafety::CReplacementFile replacement;
    if (!replacement.Open(path))
        return failed(replacement.ErrorString());
    // The same piece size as the repair's writes: large enough that a big
    // recording costs few system calls, small enough to stay out of the way.
    constexpr qint64 PieceSize = 1 << 20;
    QByteArray piece(PieceSize, Qt::Uninitialized);
    qint64 offset = 0;
    for (;;) {
        const qint64 count = source.read(piece.data(), PieceSize);
        if (count < 0)
            return failed(source.errorString());
        if (count == 0)
            break;
        if (!replacement.WriteAt(offset, piece.constData(), count))
            return failed(replacement.ErrorString());
        offset += count;
    }
    if (!replacement.Finish() || !replacement.Replace())
        return failed(replacement.ErrorString());

    RestoreOutcome outcome { true, {} };
    if (after == AfterRestore::RemoveBackup) {
        // The restored file must be in its place for good before its backup
        // goes: where the file system does not keep its changes in order
        // (FAT, exFAT), a crash could keep the removal and lose the rename,
        // and with it the only copy of the original.
        // Through a link, the rename was made where the link leads.
        const QString restored = QFileInfo(path).canonicalFilePath();
        const QString folder = QFileInfo(restored.isEmpty() ? path : restored).absolutePath();
        const int error = FileSafety::SyncFolder(folder);
        QFile removed(backup);
        if (error != 0)
            outcome.reason = QStringLiteral("the backup was kept: the restored file may not be on the disk yet (%1)")
                                     .arg(FileSafety::SystemError(error));
        else if (!removed.remove())
            outcome.reason = QStringLiteral("the backup could not be removed (%1)").arg(removed.errorString());
    }
    return outcome;
}
