// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QtGlobal>

#include <cerrno>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#endif
#ifdef Q_OS_UNIX
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <io.h>
#endif

namespace FileSafety {

// Asks the system to start bringing count bytes at offset of the open file
// descriptor to the disk (count 0: to the file's end), without waiting for
// them: the disk then works while the caller goes on, and a later sync waits
// only for what is left. Only a start: the sync still learns of any failure,
// so what this call returns changes nothing. Does nothing where the system
// offers no such call.
inline void StartWriteBack(int descriptor, qint64 offset = 0, qint64 count = 0)
{
#ifdef Q_OS_LINUX
    ::sync_file_range(descriptor, offset, count, SYNC_FILE_RANGE_WRITE);
#else
    Q_UNUSED(descriptor);
    Q_UNUSED(offset);
    Q_UNUSED(count);
#endif
}

// Waits until the data of the open file descriptor that is on its way to
// the disk has arrived there (and starts what has not), without committing
// anything of the file system's journal: after this, a sync of the file
// only has its metadata left to do. Only a wait: the sync still learns of
// any failure. Does nothing where the system offers no such call.
inline void WaitForWriteBack(int descriptor)
{
#ifdef Q_OS_LINUX
    ::sync_file_range(descriptor, 0, 0,
                      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
#else
    Q_UNUSED(descriptor);
#endif
}

// Brings the data written to the open file descriptor to the disk, with
// what the file's size needs to read it back (fdatasync): 0, or the errno
// of the failure.
inline int SyncData(int descriptor)
{
#ifdef Q_OS_UNIX
    int result;
    do {
        result = ::fdatasync(descriptor);
    } while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
#elif defined(Q_OS_WIN)
    // _commit flushes the descriptor's handle (FlushFileBuffers).
    return ::_commit(descriptor) == 0 ? 0 : errno;
#else
    Q_UNUSED(descriptor);
    return ENOSYS;
#endif
}

} // namespace FileSafety
