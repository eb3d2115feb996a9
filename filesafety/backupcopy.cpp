// SPDX-License-Identifier: GPL-3.0-or-later

#include "filesafety/backupcopy.h"

#include "filesafety/filestate.h"
#include "filesafety/replaceability.h"
#include "filesafety/replacementfile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#elif defined(Q_OS_WIN)
#include "filesafety/windescriptor.h"
#include "filesafety/winpath.h"

#include <windows.h>
#endif

namespace FileSafety {

namespace {

// Whether two paths name one file, links followed: removing one would then
// remove the other's contents.
bool sameFile(const QString &first, const QString &second)
{
#ifdef Q_OS_UNIX
    struct stat a;
    struct stat b;
    return ::stat(QFile::encodeName(first).constData(), &a) == 0
            && ::stat(QFile::encodeName(second).constData(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
#else
    const QString canonical = QFileInfo(first).canonicalFilePath();
    return !canonical.isEmpty() && canonical == QFileInfo(second).canonicalFilePath();
#endif
}

// Whether target names the file open as fd.
bool isOpenFile(int fd, const QString &target)
{
    FileState open;
    FileState named;
    return StateOfOpenFile(fd, &open) && StateOfPath(target, &named) && open.sameFile(named);
}

CopyResult failWith(QString *reason, const QString &text)
{
    if (reason)
        *reason = text;
    return CopyFailed;
}

// Leaves a complete copy, not yet synced or renamed, to the caller.
CopyResult handOver(std::unique_ptr<CReplacementFile> file, std::unique_ptr<CReplacementFile> *pending, QString *reason)
{
    if (!file->Complete())
        return failWith(reason, file->ErrorString());
    *pending = std::move(file);
    return CopyMade;
}

// Copies the bytes into a new file that replaces target only when whole
// and on the disk: a run killed half-way leaves no cut-short backup under the
// real name, only a temporary file that a later run removes.
CopyResult copyBytes(int source, const QString &target, bool mayReplace, QString *reason,
                     std::unique_ptr<CReplacementFile> *pending, MadeCopy *made)
{
    auto file = std::make_unique<CReplacementFile>();
    CReplacementFile &out = *file;
    if (!out.OpenCopy(target, source, mayReplace))
        return failWith(reason, out.ErrorString());
    if (!out.CopyFrom(source))
        return failWith(reason, out.ErrorString());
    if (pending)
        return handOver(std::move(file), pending, reason);
    // The repair replaces the original right after this; a backup still in
    // the page cache could be lost with it in a crash.
    if (!out.Finish())
        return failWith(reason, out.ErrorString());
    // Where the copy's own descriptor is not given out (Windows), a new
    // open of the written file tells which file it is.
    FileState written;
    bool known = false;
    if (out.WrittenDescriptor() >= 0) {
        known = StateOfOpenFile(out.WrittenDescriptor(), &written);
    } else {
        const int copy = out.ReopenWritten();
        known = copy >= 0 && StateOfOpenFile(copy, &written);
        CloseDescriptor(copy);
    }
    if (!known)
        return failWith(reason, OpenFailure(errno));
    if (!out.Replace())
        return failWith(reason, out.ErrorString());
    if (made)
        *made = { written.device, written.index, true };
    return CopyMade;
}

// The same from a file opened by name and read in order: a source that is
// a stream (a FIFO) is copied as it comes.
CopyResult copyBytes(const QString &source, const QString &target, bool mayReplace, QString *reason,
                     std::unique_ptr<CReplacementFile> *pending)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return failWith(reason, in.errorString());
    auto file = std::make_unique<CReplacementFile>();
    CReplacementFile &out = *file;
    if (!out.OpenCopy(target, source, mayReplace))
        return failWith(reason, out.ErrorString());
    constexpr qint64 Chunk = qint64(1) << 20;
    QByteArray buffer(Chunk, Qt::Uninitialized);
    for (qint64 offset = 0;;) {
        const qint64 got = in.read(buffer.data(), Chunk);
        if (got < 0)
            return failWith(reason, in.errorString());
        if (got == 0)
            break;
        if (!out.WriteAt(offset, buffer.constData(), got))
            return failWith(reason, out.ErrorString());
        offset += got;
    }
    if (pending)
        return handOver(std::move(file), pending, reason);
    if (!out.Finish() || !out.Replace())
        return failWith(reason, out.ErrorString());
    return CopyMade;
}

// What copyFile does about an existing target; CopyMade when the copy may
// go ahead, with mayReplace set when it replaces what is there.
CopyResult existingTarget(const QString &target, const std::function<bool(const QString &existing)> &askOverwrite,
                          QString *reason, bool *mayReplace)
{
    *mayReplace = false;
    const QFileInfo existing(target);
    if (!existing.exists() && !existing.isSymLink())
        return CopyMade;
    if (!askOverwrite || !askOverwrite(target)) {
        if (reason)
            *reason = QStringLiteral("the backup \"%1\" exists and was kept").arg(QFileInfo(target).fileName());
        return CopyDeclined;
    }
    if (existing.isDir() && !existing.isSymLink())
        return failWith(reason, QStringLiteral("the backup name \"%1\" is a folder").arg(QFileInfo(target).fileName()));
    // The old backup stays until the new one is complete and takes its
    // name in one rename: there is never a moment without a backup.
    *mayReplace = true;
    return CopyMade;
}

QString isItselfReason(const QString &target)
{
    return QStringLiteral("the backup name \"%1\" is the file itself").arg(QFileInfo(target).fileName());
}

} // namespace

CopyResult copyFile(const QString &source, const QString &target,
                    const std::function<bool(const QString &existing)> &askOverwrite, QString *reason,
                    std::unique_ptr<CReplacementFile> *pending)
{
    if (sameFile(source, target))
        return failWith(reason, isItselfReason(target));
    bool mayReplace = false;
    const CopyResult allowed = existingTarget(target, askOverwrite, reason, &mayReplace);
    if (allowed != CopyMade)
        return allowed;
    return copyBytes(source, target, mayReplace, reason, pending);
}

CopyResult copyFile(int source, const QString &target, const std::function<bool(const QString &existing)> &askOverwrite,
                    QString *reason, std::unique_ptr<CReplacementFile> *pending, MadeCopy *made)
{
    bool mayReplace = false;
#ifdef Q_OS_UNIX
    // Most often nothing has the backup's name yet (not even a dangling
    // link): then it is neither the file itself nor a backup to ask about,
    // and one look at the name tells so. A name that appears after this
    // look is not replaced: the rename refuses to (mayReplace false).
    struct stat named;
    const bool nameTaken = ::lstat(QFile::encodeName(target).constData(), &named) == 0 || errno != ENOENT;
#else
    const bool nameTaken = true;
#endif
    // A name nothing has is spelt as given; one that is taken may be there
    // in another spelling, on a folder that ignores letter case, and its
    // replacement must keep the spelling the folder has.
    if (nameTaken) {
        if (isOpenFile(source, target))
            return failWith(reason, isItselfReason(target));
        const CopyResult allowed = existingTarget(target, askOverwrite, reason, &mayReplace);
        if (allowed != CopyMade)
            return allowed;
    }
    return copyBytes(source, nameTaken ? StoredPath(target) : target, mayReplace, reason, pending, made);
}

bool RemoveMadeCopy(const QString &target, const MadeCopy &made)
{
    if (!made.made)
        return false;
#ifdef Q_OS_UNIX
    struct stat now;
    const QByteArray name = QFile::encodeName(target);
    return ::lstat(name.constData(), &now) == 0 && quint64(now.st_dev) == made.device
            && quint64(now.st_ino) == made.inode && ::unlink(name.constData()) == 0;
#elif defined(Q_OS_WIN)
    // Opened as itself (a link is not followed) and removed through this
    // very handle once it is known to be the copy made: no other file put
    // under the name meanwhile can be the one removed.
    HANDLE handle = ::CreateFileW(WidePath(target).c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        SetErrnoFromWindows(::GetLastError());
        return false;
    }
    BY_HANDLE_FILE_INFORMATION information;
    FILE_DISPOSITION_INFO remove = { TRUE };
    const bool same = ::GetFileInformationByHandle(handle, &information)
            && information.dwVolumeSerialNumber == made.device
            && ((quint64(information.nFileIndexHigh) << 32) | information.nFileIndexLow) == made.inode;
    // A backup the user made read-only is kept, as Windows keeps such a
    // file from "del": the user said it was not to go.
    const bool removed = same && ::SetFileInformationByHandle(handle, FileDispositionInfo, &remove, sizeof remove);
    if (!same)
        errno = EEXIST;
    else if (!removed)
        SetErrnoFromWindows(::GetLastError());
    ::CloseHandle(handle);
    return removed;
#else
    Q_UNUSED(target);
    return false;
#endif
}

} // namespace FileSafety
