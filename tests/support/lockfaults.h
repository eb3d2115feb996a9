// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QtGlobal>

// flock and fcntl locks replayed: Unix only; Windows locks with LockFileEx.
#ifdef Q_OS_UNIX

#include "filesafety/exclusivelock.h"

#include <QString>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>

// File systems that lock otherwise than the local disk a test runs on,
// played through FileSafety::SetLockCallsForTesting.

namespace LockFaults {

inline bool openForReadingOnly(int fd)
{
    return (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY;
}

// NFS: a lock is a byte-range write lock, granted only on a file open for
// writing.
inline int writersOnlyFlock(int fd, int operation)
{
    if (openForReadingOnly(fd)) {
        errno = EBADF;
        return -1;
    }
    return ::flock(fd, operation);
}

inline int writersOnlyOfdLock(int fd)
{
    if (openForReadingOnly(fd)) {
        errno = EBADF;
        return -1;
    }
    return FileSafety::SystemLockCalls().ofdLock(fd);
}

// No flock, but fcntl locks (some network and FUSE file systems).
inline int flockNotSupported(int, int)
{
    errno = EOPNOTSUPP;
    return -1;
}

// No locks at all (NFS without its lock service).
inline int noLockFlock(int, int)
{
    errno = ENOLCK;
    return -1;
}

inline int noLockOfd(int)
{
    errno = ENOLCK;
    return -1;
}

// The calls a test row names: "local", "writers only", "no flock", "none".
inline FileSafety::LockCalls lockCallsNamed(const QString &name)
{
    if (name == QLatin1String("writers only"))
        return { &writersOnlyFlock, &writersOnlyOfdLock };
    if (name == QLatin1String("no flock"))
        return { &flockNotSupported, FileSafety::SystemLockCalls().ofdLock };
    if (name == QLatin1String("none"))
        return { &noLockFlock, &noLockOfd };
    return FileSafety::SystemLockCalls();
}

// Puts the system's calls back however a test ends.
struct LockCallsInUse
{
    explicit LockCallsInUse(const QString &name) { FileSafety::SetLockCallsForTesting(lockCallsNamed(name)); }
    ~LockCallsInUse() { FileSafety::SetLockCallsForTesting(FileSafety::SystemLockCalls()); }
    LockCallsInUse(const LockCallsInUse &) = delete;
    LockCallsInUse &operator=(const LockCallsInUse &) = delete;
};

} // namespace LockFaults

#endif // Q_OS_UNIX
