// SPDX-License-Identifier: GPL-3.0-or-later

#include "filesafety/replacementfile.h"

#include "filesafety/foldersync.h"
#include "filesafety/leftovers.h"
#include "filesafety/replaceability.h"
#include "filesafety/systemerror.h"
#include "filesafety/writeback.h"

#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include "filesafety/filemetadata.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>
#else
#include <QSaveFile>
#endif

namespace FileSafety {

CReplacementFile::CReplacementFile() = default;

CReplacementFile::~CReplacementFile()
{
    Discard();
}

#ifdef Q_OS_UNIX

namespace {

// Renames from to to, failing with EEXIST when to exists.
bool renameUnlessTaken(const QByteArray &from, const QByteArray &to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return false;
    // A file system that cannot refuse for us (FUSE ones, mostly): a name
    // taken between this look and the rename is lost to it, a risk only for
    // a file another program creates under exactly this name at this moment.
    struct stat taken;
    if (::lstat(to.constData(), &taken) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.constData(), to.constData()) == 0;
}

} // namespace

bool CReplacementFile::Fail()
{
    m_errorString = SystemError(errno);
    Discard();
    return false;
}

bool CReplacementFile::Open(const QString &path, int current)
{
    Begin(current >= 0 ? ReplacedPathOfStored(path) : ReplacedPath(path), true, QString(), current);
    if (current >= 0) {
        if (::fstat(current, &m_metadataStatus) != 0)
            return Fail();
        // The name must lead to the file the caller holds open: one put in
        // its place meanwhile (a link to another user's file, say) is not
        // the file that was checked, and nothing is written for it.
        struct stat named;
        if (::stat(QFile::encodeName(m_target).constData(), &named) != 0 || named.st_dev != m_metadataStatus.st_dev
            || named.st_ino != m_metadataStatus.st_ino) {
            m_errorString = QStringLiteral("the file was replaced by another program while it was being repaired");
            return false;
        }
        m_metadataFrom = m_target;
    } else if (::stat(QFile::encodeName(m_target).constData(), &m_metadataStatus) == 0) {
        m_metadataFrom = m_target;
    } else if (errno != ENOENT) {
        return Fail();
    }
    if (!m_metadataFrom.isEmpty() && !S_ISREG(m_metadataStatus.st_mode)) {
        m_errorString = QStringLiteral("not a regular file");
        return false;
    }
    return Create(m_target);
}

bool CReplacementFile::OpenCopy(const QString &path, const QString &original, bool mayReplace)
{
    Begin(StoredPath(path), mayReplace, original, -1);
    if (::stat(QFile::encodeName(original).constData(), &m_metadataStatus) != 0)
        return Fail();
    return Create(m_target);
}

bool CReplacementFile::OpenCopy(const QString &path, int original, bool mayReplace)
{
    Begin(path, mayReplace, QStringLiteral("/proc/self/fd/%1").arg(original), original);
    if (::fstat(original, &m_metadataStatus) != 0)
        return Fail();
    return Create(m_target);
}

bool CReplacementFile::Create(const QString &path)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (m_removeLeftovers)
        RemoveDeadTemporaryFiles(folder);
    // An existing file's bytes must not be readable by others through the
    // copy before its own permissions are set; a new file gets what any
    // newly created file gets. Locked from its first moment under its name,
    // so that no other run takes it for a leftover.
    m_fd = CreateTemporaryFile(folder, m_metadataFrom.isEmpty() ? 0666 : 0600, m_temporary);
    if (m_fd < 0)
        return Fail();
    return true;
}

bool CReplacementFile::WriteAt(qint64 offset, const char *data, qint64 count)
{
    while (count > 0) {
        const ssize_t written = ::pwrite(m_fd, data, size_t(count), off_t(offset));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (written == 0)
                errno = ENOSPC;
            m_errorString = SystemError(errno);
            return false;
        }
        data += written;
        offset += written;
        count -= written;
    }
    return true;
}

bool CReplacementFile::CopyFrom(int source)
{
    // Large enough that a big recording costs few system calls, small
    // enough to stay out of the way.
    constexpr qint64 PieceSize = qint64(1) << 20;
    qint64 offset = 0;
#ifdef Q_OS_LINUX
    // Inside the system: the bytes go from the file's pages to the copy's
    // without passing through this process (or, where the file system can
    // share them, without being copied at all), and each piece starts its
    // way to the disk at once, as the repaired copy's pieces do, so that the
    // sync of the two together does not wait for the whole backup.
    for (;;) {
        loff_t from = offset;
        loff_t to = offset;
        const ssize_t count = ::copy_file_range(source, &from, m_fd, &to, size_t(PieceSize), 0);
        if (count < 0 && errno == EINTR)
            continue;
        if (count > 0) {
            StartWriteBack(offset, count);
            offset += count;
            continue;
        }
        // A system or file system that does not copy between these two
        // files (an older kernel, some network and FUSE file systems) says
        // so at once, and the copy goes on by reading and writing. Any other
        // failure is the copy's.
        if (count < 0 && errno != ENOSYS && errno != EXDEV && errno != EINVAL && errno != EOPNOTSUPP && errno != EBADF
            && errno != EPERM) {
            m_errorString = SystemError(errno);
            return false;
        }
        // 0 is the end of the file, or else a file system that reports none
        // of the bytes it has (some give 0 for what they cannot copy): the
        // reads below tell which, starting where this stopped.
        break;
    }
#endif
    // The first read mostly only finds the end the copy above reached: it
    // takes a small buffer, so that a folder of small files does not take
    // and give back a piece's worth of memory for each.
    char probe[4096];
    QByteArray piece;
    for (;;) {
        char *const buffer = piece.isEmpty() ? probe : piece.data();
        const qint64 room = piece.isEmpty() ? qint64(sizeof probe) : PieceSize;
        const ssize_t count = ::pread(source, buffer, size_t(room), off_t(offset));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            m_errorString = SystemError(errno);
            return false;
        }
        if (count == 0)
            return true;
        if (!WriteAt(offset, buffer, count))
            return false;
        offset += count;
        if (piece.isEmpty())
            piece = QByteArray(PieceSize, Qt::Uninitialized);
    }
}

bool CReplacementFile::Finish()
{
    return Complete() && MakeDurable();
}

bool CReplacementFile::Complete()
{
    if (m_fd < 0)
        return false;
    if (!m_metadataFrom.isEmpty()) {
        if (!CopyFileMetadata(m_metadataFrom, m_metadataStatus, m_fd, &m_errorString, m_metadataFd)) {
            Discard();
            return false;
        }
    }
    if (m_metadataFrom == m_target && !m_target.isEmpty()) {
        const qulonglong others = qulonglong(m_metadataStatus.st_nlink) - 1;
        if (others == 1)
            m_replaceNote = QStringLiteral("the file had 1 other hard link; it keeps the old contents");
        else if (others > 1)
            m_replaceNote = QStringLiteral("the file had %1 other hard links; they keep the old contents").arg(others);
    }
    return true;
}

bool CReplacementFile::MakeDurable()
{
    if (m_fd < 0)
        return false;
    // The rename must not reach the disk before the bytes it makes visible.
    int error = SyncData(m_fd);
    if (error == 0 && m_syncFolder)
        error = SyncFolder(QFileInfo(m_target).absolutePath());
    return error == 0 || FailWith(error);
}

bool CReplacementFile::FailWith(int error)
{
    errno = error;
    return Fail();
}

int CReplacementFile::WrittenDescriptor() const
{
    return m_fd;
}

int CReplacementFile::ReopenWritten() const
{
    if (m_fd < 0)
        return -1;
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(m_fd);
    int fd;
    do {
        fd = ::open(self.constData(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd >= 0 ? fd : ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
}

void CReplacementFile::StartWriteBack(qint64 offset, qint64 count)
{
    if (m_fd >= 0)
        FileSafety::StartWriteBack(m_fd, offset, count);
}

bool CReplacementFile::Replace()
{
    if (m_fd < 0)
        return false;
    const QByteArray from = QFile::encodeName(m_temporary);
    const QByteArray to = QFile::encodeName(m_target);
    if (!m_mayReplace && !renameUnlessTaken(from, to))
        return Fail();
    if (m_mayReplace && ::rename(from.constData(), to.constData()) != 0)
        return Fail();
    // The lock is held until here, so no cleaner ever sees the temporary
    // name unlocked while it exists.
    ::close(m_fd);
    m_fd = -1;
    m_temporary.clear();
    // The folder is not synced after the rename: until the file system
    // commits it on its own, a crash leaves the old file, whole, which a
    // later run repairs again. Syncing it would add about a third to the
    // repair of a small file. (What was renamed into it before is synced in
    // Finish where asked: SetSyncFolder.)
    return true;
}

void CReplacementFile::Discard()
{
    if (m_fd < 0)
        return;
    // Removed while still locked, so no other run takes it for a leftover
    // and removes it twice.
    ::unlink(QFile::encodeName(m_temporary).constData());
    ::close(m_fd);
    m_fd = -1;
    m_temporary.clear();
}

bool CReplacementFile::IsOpen() const
{
    return m_fd >= 0;
}

#else

int CReplacementFile::WrittenDescriptor() const
{
    // QSaveFile keeps its temporary file to itself.
    return -1;
}

int CReplacementFile::ReopenWritten() const
{
    return -1;
}

void CReplacementFile::StartWriteBack(qint64, qint64)
{
    // QSaveFile's file is synced as a whole when it is committed.
}

bool CReplacementFile::Fail()
{
    m_errorString = m_file->errorString();
    Discard();
    return false;
}

bool CReplacementFile::Open(const QString &path, int current)
{
    Q_UNUSED(current);
    Discard();
    m_errorString.clear();
    m_file = std::make_unique<QSaveFile>(path);
    // The direct-write fallback would empty the destination before a single
    // byte of the new contents exists; a save that cannot be atomic fails.
    m_file->setDirectWriteFallback(false);
    if (!m_file->open(QIODevice::WriteOnly)) {
        m_errorString = m_file->errorString();
        m_file.reset();
        return false;
    }
    return true;
}

bool CReplacementFile::OpenCopy(const QString &path, const QString &original, bool mayReplace)
{
    // QSaveFile keeps neither metadata nor names that appeared meanwhile.
    Q_UNUSED(original);
    Q_UNUSED(mayReplace);
    return Open(path);
}

bool CReplacementFile::OpenCopy(const QString &path, int original, bool mayReplace)
{
    Q_UNUSED(original);
    Q_UNUSED(mayReplace);
    return Open(path);
}

bool CReplacementFile::CopyFrom(int source)
{
    Q_UNUSED(source);
    m_errorString = QStringLiteral("not supported here");
    return false;
}

bool CReplacementFile::WriteAt(qint64 offset, const char *data, qint64 count)
{
    if (!m_file || !m_file->seek(offset) || m_file->write(data, count) != count) {
        m_errorString = m_file ? m_file->errorString() : QString();
        return false;
    }
    return true;
}

bool CReplacementFile::Complete()
{
    return bool(m_file);
}

bool CReplacementFile::MakeDurable()
{
    return Finish();
}

bool CReplacementFile::FailWith(int error)
{
    m_errorString = QString::fromLocal8Bit(std::strerror(error));
    Discard();
    return false;
}

bool CReplacementFile::Finish()
{
    // QSaveFile::commit() stores its last buffered bytes while closing but
    // does not check that this worked; storing them here catches a full disk.
    return m_file && (m_file->flush() || Fail());
}

bool CReplacementFile::Replace()
{
    if (!m_file)
        return false;
    if (!m_file->commit()) {
        m_errorString = m_file->errorString();
        m_file.reset();
        return false;
    }
    m_file.reset();
    return true;
}

void CReplacementFile::Discard()
{
    if (!m_file)
        return;
    // A cancelled commit removes the temporary file at once.
    m_file->cancelWriting();
    m_file->commit();
    m_file.reset();
}

bool CReplacementFile::IsOpen() const
{
    return bool(m_file);
}

#endif

} // namespace FileSafety
