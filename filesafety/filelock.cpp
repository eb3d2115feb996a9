// SPDX-License-Identifier: GPL-3.0-or-later

#include "filesafety/filelock.h"

#include "filesafety/exclusivelock.h"
#include "filesafety/systemerror.h"

#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace FileSafety {

namespace {

#ifdef Q_OS_UNIX
// Widened to 64 bits before scaling, so the seconds cannot overflow a narrower type: 5 s and 250
// ns give 5000000250.
qint64 modifiedNs(const struct stat &status)
{
    return qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
}
#endif

} // namespace

// All four must match. A file renamed over the path differs in device or inode; one rewritten in
// place keeps both and shows only through its size or modification time.
bool FileLock::Identity::operator==(const Identity &other) const
{
    return device == other.device && inode == other.inode && size == other.size && modifiedNs == other.modifiedNs;
}

// The state starts as Failed, so an early return that sets no other state reports a failure with
// m_errorString as its reason. Only the last step, after the lock is taken, sets Locked.
FileLock::FileLock(const QString &path, Links links)
    : m_path(path)
{
#ifdef Q_OS_UNIX
    m_handle = OpenForReading(path, links);
    if (m_handle < 0) {
        m_openError = errno;
        m_errorString = SystemError(errno);
        return;
    }
    // Read before the lock is tried, and later kept as the identity: a write that slips in between
    // the two makes StillSame() answer false.
    struct stat status;
    if (::fstat(m_handle, &status) != 0) {
        m_errorString = SystemError(errno);
        return;
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(m_handle);
        // Marks the descriptor as closed, so that the destructor does not close the number again
        // after it may have been reused.
        m_handle = -1;
        m_state = State::NotAFile;
        m_errorString = QStringLiteral("not a regular file");
        return;
    }
    int error = 0;
    LockAttempt attempt = TryExclusiveLock(m_handle, &error);
    if (attempt == LockAttempt::NeedsWriteAccess) {
        // Opened for writing only now, known to be a regular file and only
        // where the file system asks for it: closing a file open for writing
        // tells watchers (file managers, sync tools) that it was written.
        const int writable = ReopenForWriting(m_handle);
        // The descriptor open for reading stays in m_handle, so the file can still be read
        // although the state is Failed.
        if (writable < 0) {
            m_errorString = QStringLiteral("this file system locks only files open for writing, and the file "
                                           "cannot be opened for writing (%1)")
                                    .arg(SystemError(errno));
            return;
        }
        ::close(m_handle);
        m_handle = writable;
        attempt = TryExclusiveLock(m_handle, &error);
    }
    switch (attempt) {
    case LockAttempt::Taken:
        break;
    case LockAttempt::Held:
        m_state = State::InUse;
        m_errorString = QStringLiteral("in use by another run");
        return;
    case LockAttempt::NeedsWriteAccess:
    case LockAttempt::Unsupported:
        m_errorString = QStringLiteral("the file system cannot lock files (%1)").arg(SystemError(error));
        return;
    }
    m_identity = { quint64(status.st_dev), quint64(status.st_ino), qint64(status.st_size), modifiedNs(status) };
    m_state = State::Locked;
#else
    // No advisory locks here: only the identity check guards the file.
    Q_UNUSED(links);
    const QFileInfo info(path);
    if (info.exists() && !info.isFile()) {
        m_state = State::NotAFile;
        m_errorString = QStringLiteral("not a regular file");
        return;
    }
    // Device and inode keep their default 0 here, so the comparison rests on size and time alone.
    // Milliseconds are scaled to the nanoseconds of the field: 3 ms become 3000000.
    m_identity.size = info.size();
    m_identity.modifiedNs = info.lastModified().toMSecsSinceEpoch() * 1000000;
    m_state = State::Locked;
#endif
}

FileLock::~FileLock()
{
#ifdef Q_OS_UNIX
    // Closing the last descriptor of the open file releases the lock.
    if (m_handle >= 0)
        ::close(m_handle);
#endif
}

bool FileLock::StillSame(QString *why) const
{
    if (m_state != State::Locked)
        return false;
    Identity now;
#ifdef Q_OS_UNIX
    struct stat status;
    // The path is looked up afresh, since m_handle would go on showing the locked file even after
    // a rename had put another under the name.
    if (::stat(QFile::encodeName(m_path).constData(), &status) != 0) {
        if (why)
            *why = QStringLiteral("the file disappeared while it was being repaired (%1)").arg(SystemError(errno));
        return false;
    }
    now = { quint64(status.st_dev), quint64(status.st_ino), qint64(status.st_size), modifiedNs(status) };
#else
    const QFileInfo info(m_path);
    // No recorded size is -1, so a file that is gone never compares equal.
    now.size = info.exists() ? info.size() : -1;
    now.modifiedNs = info.lastModified().toMSecsSinceEpoch() * 1000000;
#endif
    if (now == m_identity)
        return true;
    if (why) {
        *why = now.device == m_identity.device && now.inode == m_identity.inode
                ? QStringLiteral("the file was changed by another program while it was being repaired")
                : QStringLiteral("the file was replaced by another program while it was being repaired");
    }
    return false;
}

} // namespace FileSafety
