// SPDX-License-Identifier: GPL-3.0-or-later

#include "filesafety/exclusivelock.h"

#include "filesafety/systemerror.h"

#include <QByteArray>

#ifdef Q_OS_UNIX
#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace FileSafety {

namespace {

#ifdef Q_OS_UNIX
// Takes an exclusive lock on an open file without waiting. TryExclusiveLock asks flock first and
// falls back to an open file description lock where flock fails for another reason than a held
// lock or a missing write access. Both go through the replaceable table calls.
int systemFlock(int fd, int operation)
{
    return ::flock(fd, operation);
}

int systemOfdLock(int fd)
{
    // Zeroed as a whole because the F_OFD commands demand an l_pid of 0.
    struct flock range = {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET; // start 0, length 0: the whole file, however it grows
    return ::fcntl(fd, F_OFD_SETLK, &range);
}

LockCalls calls = { &systemFlock, &systemOfdLock };

bool isLockedElsewhere(int error)
{
    return error == EWOULDBLOCK || error == EAGAIN || error == EACCES;
}
#endif

} // namespace

LockCalls SystemLockCalls()
{
#ifdef Q_OS_UNIX
    // Built afresh rather than read from calls, so it still gives the system's functions after a
    // replacement.
    return { &systemFlock, &systemOfdLock };
#else
    return { nullptr, nullptr };
#endif
}

void SetLockCallsForTesting(const LockCalls &replacement)
{
#ifdef Q_OS_UNIX
    calls = replacement;
#else
    Q_UNUSED(replacement);
#endif
}

LockAttempt TryExclusiveLock(int fd, int *error)
{
#ifdef Q_OS_UNIX
    int result;
    do {
        result = calls.flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result == 0)
        return LockAttempt::Taken;
    if (errno == EWOULDBLOCK)
        return LockAttempt::Held;
    // Some network file systems emulate flock with record locks, which need a descriptor open for
    // writing.
    if (errno == EBADF)
        return LockAttempt::NeedsWriteAccess;
    do {
        result = calls.ofdLock(fd);
    } while (result != 0 && errno == EINTR);
    if (result == 0)
        return LockAttempt::Taken;
    if (isLockedElsewhere(errno))
        return LockAttempt::Held;
    if (errno == EBADF)
        return LockAttempt::NeedsWriteAccess;
    // Set only for Unsupported; the other results leave the caller's value as it was.
    if (error)
        *error = errno;
    return LockAttempt::Unsupported;
#else
    Q_UNUSED(fd);
    if (error)
        *error = 0;
    return LockAttempt::Unsupported;
#endif
}

int ReopenForWriting(int fd)
{
#ifdef Q_OS_UNIX
    // The descriptor's entry in /proc leads to the open file itself. Without
    // /proc there is no safe way: the name may lead elsewhere by now.
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    int reopened;
    do {
        // This makes a new open file description, with its own offset and locks, which the caller
        // has to close. O_NONBLOCK keeps the open itself from waiting.
        reopened = ::open(self.constData(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (reopened < 0 && errno == EINTR);
    return reopened;
#else
    Q_UNUSED(fd);
    return -1;
#endif
}

QString LockFailure(int error)
{
    return SystemError(error);
}

} // namespace FileSafety
