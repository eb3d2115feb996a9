// SPDX-License-Identifier: GPL-3.0-or-later

#include "repair/restore.h"

#include "repair/fileutils.h"
#include "repair/folderwalk.h"
#include "repair/recordingtags.h"
#include "repair/repairfile.h"

#include "filesafety/backupcopy.h"
#include "filesafety/filelock.h"
#include "filesafety/filestate.h"
#include "filesafety/foldersync.h"
#include "filesafety/replaceability.h"
#include "filesafety/replacementfile.h"
#include "filesafety/systemerror.h"
#include "filesafety/testseam.h"

#include "swfparse/filesource.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <cerrno>

namespace {

RestoreOutcome failed(const QString &reason)
{
    return { false, reason };
}

// Reads the file open as descriptor (through a duplicate) into tags; the
// problem, or empty.
QString readTags(int descriptor, CRecordingTags &tags)
{
    std::unique_ptr<SWFParse::CFileSource> source = SWFParse::CFileSource::ReaderOfDescriptor(descriptor);
    if (!source)
        return FileSafety::OpenFailure(errno);
    return tags.Read(std::move(source));
}

// Why the open backup cannot be restored, or empty.
QString backupProblem(const FileSafety::FileLock &lock, const QString &name)
{
    if (lock.descriptor() >= 0 && lock.state() != FileSafety::FileLock::State::InUse)
        return QString();
    switch (lock.openError()) {
    case ENOENT:
        return QStringLiteral("there is no backup %1 beside it").arg(name);
    case ELOOP:
        return QStringLiteral("the backup %1 is a symbolic link; only a file a repair made is restored").arg(name);
    default:
        break;
    }
    if (lock.state() == FileSafety::FileLock::State::NotAFile)
        return QStringLiteral("the backup %1 is not a regular file").arg(name);
    return QStringLiteral("the backup %1 cannot be used: %2").arg(name, lock.errorString());
}

// Why the file, open under lock, may not be replaced by a restore, or empty.
QString fileProblem(const FileSafety::FileLock &lock)
{
    switch (lock.state()) {
    case FileSafety::FileLock::State::Locked:
        return QString();
    case FileSafety::FileLock::State::InUse:
        return lock.errorString();
    case FileSafety::FileLock::State::NotAFile:
        return QStringLiteral("it is not a regular file");
    case FileSafety::FileLock::State::Failed:
        break;
    }
    if (lock.descriptor() < 0)
        return QStringLiteral("the file could not be opened: ") + lock.errorString();
    return QStringLiteral("cannot lock the file (%1)").arg(lock.errorString());
}

// Copies the open backup into replacement and checks what was written; the
// problem, or empty.
QString copyAndCheck(int backup, const FileSafety::FileState &before, const CRecordingTags &saved,
                     FileSafety::CReplacementFile &replacement)
{
    if (!replacement.CopyFrom(backup))
        return replacement.ErrorString();
    // A backup written to while it was copied (cut short, say) gave a copy
    // of no moment the backup ever was in.
    FileSafety::FileState after;
    if (!FileSafety::StateOfOpenFile(backup, &after))
        return FileSafety::OpenFailure(errno);
    if (!before.sameState(after))
        return QStringLiteral("the backup changed while it was copied");
    // What takes the file's place is checked as it lies in its file, not as
    // it was read from the backup.
    CRecordingTags written;
    const int reopened = replacement.ReopenWritten();
    if (reopened < 0)
        return FileSafety::OpenFailure(errno);
    std::unique_ptr<SWFParse::CFileSource> copy = SWFParse::CFileSource::ReaderTaking(reopened);
    const QString problem = copy ? written.Read(std::move(copy)) : FileSafety::OpenFailure(errno);
    if (!problem.isEmpty())
        return QStringLiteral("the copy of the backup did not check out: ") + problem;
    if (!written.SameVideo(saved))
        return QStringLiteral("the copy of the backup did not check out: its tags differ from the backup's");
    return QString();
}

} // namespace

RestoreOutcome restoreOriginal(const QString &givenPath, AfterRestore after, RestoreRequest request)
{
    if (pathSuffix(givenPath).toLower() != QLatin1String("swf"))
        return failed(QStringLiteral("it is not named .swf, so it has no backup"));
    // Both files under the names their folder holds (see the repair).
    const QString path = FileSafety::StoredPath(givenPath);
    const QString backup = FileSafety::StoredPath(backupPath(path));
    const QString backupName = pathFileName(backup);
    const QString linkProblem = FileSafety::WhyNoBackupBeside(path);
    if (!linkProblem.isEmpty())
        return failed(linkProblem);

    // Opened once, never through a link: a link named like the backup could
    // lead to any file this run may read, and would lend it its bytes.
    const FileSafety::FileLock backupLock(backup, FileSafety::Links::Refuse);
    const QString unusable = backupProblem(backupLock, backupName);
    if (!unusable.isEmpty())
        return failed(unusable);
    const int backupFd = backupLock.descriptor();
    FileSafety::FileState backupState;
    if (!FileSafety::StateOfOpenFile(backupFd, &backupState))
        return failed(FileSafety::OpenFailure(errno));

    const FileSafety::FileLock lock(path);
    const bool gone = lock.openError() == ENOENT && !QFileInfo(path).isSymLink();
    CRecordingTags current;
    if (gone) {
        if (request == RestoreRequest::Found)
            return failed(QStringLiteral("the recording is gone; its backup %1 is still there").arg(backupName));
    } else {
        // Told first: the lock on the backup keeps the file's own lock from
        // being taken when the two are one.
        FileSafety::FileState fileState;
        if (lock.descriptor() >= 0 && FileSafety::StateOfOpenFile(lock.descriptor(), &fileState)
            && fileState.sameFile(backupState))
            return failed(QStringLiteral("the backup name \"%1\" is the file itself").arg(backupName));
        const QString problem = fileProblem(lock);
        if (!problem.isEmpty())
            return failed(problem);
        if (!FileSafety::StateOfOpenFile(lock.descriptor(), &fileState))
            return failed(FileSafety::OpenFailure(errno));
        // A repair gives the backup the file's owner; a file of another
        // owner under the backup's name is not what it left there. (Windows
        // keeps no owner to compare here: a backup takes its file's access
        // control list, and who may replace the file is asked below.)
        if (fileState.hasOwner && backupState.hasOwner && fileState.owner != backupState.owner)
            return failed(QStringLiteral("the backup %1 belongs to another user than the file").arg(backupName));
        // Only a recording is replaced, exactly as the repair decides what
        // it may replace.
        const QString notRecording = readTags(lock.descriptor(), current);
        if (!notRecording.isEmpty())
            return failed(QStringLiteral("the file is not a whole recording (%1)").arg(notRecording));
        const QString obstacle = FileSafety::WhyNotReplaceable(path, lock.descriptor());
        if (!obstacle.isEmpty())
            return failed(obstacle);
    }

    CRecordingTags saved;
    const QString notWhole = readTags(backupFd, saved);
    if (!notWhole.isEmpty())
        return failed(QStringLiteral("the backup %1 is not a whole recording: %2").arg(backupName, notWhole));
    if (!gone && !saved.SameVideo(current))
        return failed(
                QStringLiteral("the backup %1 is of another video: its tags differ from the file's").arg(backupName));
    QString changed;
    if (!gone && !lock.StillSame(&changed))
        return failed(changed);

    FileSafety::AfterChecks(path);
    FileSafety::CReplacementFile replacement;
    // A recording that is gone comes back with its backup's metadata, under
    // its name only if nothing took that name meanwhile.
    const bool opened = gone ? replacement.OpenCopy(path, backupFd, false) : replacement.Open(path, lock.descriptor());
    if (!opened)
        return failed(replacement.ErrorString());
    const QString problem = copyAndCheck(backupFd, backupState, saved, replacement);
    if (!problem.isEmpty())
        return failed(problem);
    if (!replacement.Finish())
        return failed(replacement.ErrorString());
    if (!gone && !lock.StillSame(&changed))
        return failed(changed);
    if (!replacement.Replace())
        return failed(replacement.ErrorString());

    RestoreOutcome outcome { true, {} };
    if (after == AfterRestore::RemoveBackup) {
        // The restored file must be in its place for good before its backup
        // goes: where the file system does not keep its changes in order
        // (FAT, exFAT), a crash could keep the removal and lose the rename,
        // and with it the only copy of the original.
        const QString folder = QFileInfo(FileSafety::ReplacedPath(path)).absolutePath();
        const int error = FileSafety::SyncFolder(folder);
        const FileSafety::MadeCopy copied { backupState.device, backupState.index, true };
        if (error != 0)
            outcome.reason = QStringLiteral("the backup was kept: the restored file may not be on the disk yet (%1)")
                                     .arg(FileSafety::SystemError(error));
        else if (!FileSafety::RemoveMadeCopy(backup, copied))
            outcome.reason = QStringLiteral("the backup could not be removed (%1)")
                                     .arg(FileSafety::SystemError(errno == 0 ? EEXIST : errno));
    }
    return outcome;
}

QList<RestoreTarget> restoreTargets(const QStringList &paths)
{
    QList<RestoreTarget> targets;
    const auto present = [](const QString &path) {
        const QFileInfo info(path);
        return info.exists() || info.isSymLink();
    };
    for (const QString &path : paths) {
        const QFileInfo info(path);
        if (!info.isDir()) {
            // Named as the system spells paths, as the files a folder brings
            // are, so that every line of a run reads alike.
            RestoreTarget target { nativePath(path), RestoreRequest::Named, {} };
            if (!present(path) && !present(backupPath(path)))
                target.problem = FileSafety::SystemError(ENOENT);
            targets << target;
            continue;
        }
        WalkOptions options;
        options.includeBackups = true;
        WalkReport report;
        QStringList files;
        walkPath(
                path, options, [&files](const QString &file) { files << file; }, report);
        // The recordings listed, by folder and name in any letter case: a
        // drive that ignores letter case may list a backup in another.
        QSet<QString> recordings;
        for (const QString &file : std::as_const(files)) {
            if (backupOriginalName(pathFileName(file)).isEmpty())
                recordings.insert(file.toLower());
        }
        for (const QString &file : std::as_const(files)) {
            const QString original = backupOriginalName(pathFileName(file));
            if (original.isEmpty()) {
                if (present(backupPath(file)))
                    targets << RestoreTarget { file, RestoreRequest::Found, {} };
                continue;
            }
            const QString originalPath = QFileInfo(file).dir().filePath(original);
            const QString nativeOriginal = QDir::toNativeSeparators(originalPath);
            if (recordings.contains(nativeOriginal.toLower()) || present(nativeOriginal))
                continue;
            targets << RestoreTarget {
                nativeOriginal, RestoreRequest::Found,
                QStringLiteral("the recording is gone; its backup %1 is still there").arg(pathFileName(file))
            };
        }
        for (const WalkProblem &problem : std::as_const(report.problems))
            targets << RestoreTarget { displayPath(problem), RestoreRequest::Named, problem.reason };
    }
    return targets;
}

RestoreReport restoreTarget(const RestoreTarget &target, AfterRestore after)
{
    RestoreReport report;
    report.restore
            = target.problem.isEmpty() ? restoreOriginal(target.path, after, target.request) : failed(target.problem);
    report.analysis = fixFile(target.path, { FixMode::Analyse, Backup::Create, {}, {} });
    return report;
}
