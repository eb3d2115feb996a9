// SPDX-License-Identifier: GPL-3.0-or-later

#include "filesafety/backupcopy.h"

#include "filesafety/replacementfile.h"

#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>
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

#ifdef Q_OS_UNIX
// Whether target names the file open as fd.
bool isOpenFile(int fd, const QString &target)
{
    struct stat a;
    struct stat b;
    return ::fstat(fd, &a) == 0 && ::stat(QFile::encodeName(target).constData(), &b) == 0 && a.st_dev == b.st_dev
            && a.st_ino == b.st_ino;
}
#endif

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

#ifdef Q_OS_UNIX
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
    struct stat written = {};
    if (!out.Finish() || ::fstat(out.WrittenDescriptor(), &written) != 0 || !out.Replace())
        return failWith(reason, out.ErrorString());
    if (made)
        *made = { quint64(written.st_dev), quint64(written.st_ino), true };
    return CopyMade;
}
#endif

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
#ifdef Q_OS_UNIX
    // Most often nothing has the backup's name yet (not even a dangling
    // link): then it is neither the file itself nor a backup to ask about,
    // and one look at the name tells so. A name that appears after this
    // look is not replaced: the rename refuses to (mayReplace false).
    struct stat named;
    bool mayReplace = false;
    if (::lstat(QFile::encodeName(target).constData(), &named) == 0 || errno != ENOENT) {
        if (isOpenFile(source, target))
            return failWith(reason, isItselfReason(target));
        const CopyResult allowed = existingTarget(target, askOverwrite, reason, &mayReplace);
        if (allowed != CopyMade)
            return allowed;
    }
    return copyBytes(source, target, mayReplace, reason, pending, made);
#else
    Q_UNUSED(source);
    Q_UNUSED(target);
    Q_UNUSED(askOverwrite);
    Q_UNUSED(pending);
    Q_UNUSED(made);
    return failWith(reason, QStringLiteral("not supported here"));
#endif
}

bool RemoveMadeCopy(const QString &target, const MadeCopy &made)
{
#ifdef Q_OS_UNIX
    struct stat now;
    const QByteArray name = QFile::encodeName(target);
    return made.made && ::lstat(name.constData(), &now) == 0 && quint64(now.st_dev) == made.device
            && quint64(now.st_ino) == made.inode && ::unlink(name.constData()) == 0;
#else
    Q_UNUSED(target);
    Q_UNUSED(made);
    return false;
#endif
}

} // namespace FileSafety
