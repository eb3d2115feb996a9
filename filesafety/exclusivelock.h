// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>
#include <QtGlobal>

namespace FileSafety {

// One attempt at an exclusive advisory lock on an open regular file, the
// same for every kind of file system a recording may live on. It never
// waits.
//
// flock is the lock every run takes. Where a file system has none (it
// answers EOPNOTSUPP, ENOSYS, EINVAL or ENOLCK), an open file description
// lock through fcntl (F_OFD_SETLK) stands in for it: every run on that file
// system falls back alike, so runs still exclude each other there, though
// the two kinds of lock do not see each other on a local disk. NFS carries
// flock as a byte-range write lock, which the server grants only on a file
// open for writing: a descriptor open for reading only is refused there
// with EBADF, and the caller must open the file for writing to lock it.

enum class LockAttempt {
    Taken,            // this descriptor holds the lock now
    Held,             // another open of the file holds it
    NeedsWriteAccess, // the file system locks only files open for writing
    Unsupported,      // the file system cannot lock files at all
};

// Tries the lock on fd; for Unsupported, *error is the system's error number.
LockAttempt TryExclusiveLock(int fd, int *error = nullptr);

// The words for the error number TryExclusiveLock gave.
QString LockFailure(int error);

// A new descriptor of the file fd is open on, open for reading and writing,
// or -1 with errno set. The file is reopened as it is, not looked up by its
// name again, so that nothing put under the name meanwhile (a FIFO, say) is
// opened for writing; fd must be a regular file.
int ReopenForWriting(int fd);

// The system calls that take the locks, replaceable by a test that plays a
// file system which locks differently. Each returns 0 or -1 with errno set.
struct LockCalls
{
    int (*flock)(int fd, int operation);
    // An exclusive open file description lock on the whole file, not waiting.
    int (*ofdLock)(int fd);
};

LockCalls SystemLockCalls();
// Until the next call; not for use while other threads lock files.
void SetLockCallsForTesting(const LockCalls &calls);

} // namespace FileSafety
