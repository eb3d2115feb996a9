// SPDX-License-Identifier: GPL-3.0-or-later

#include "filesafety/fileflags.h"

#ifdef Q_OS_LINUX

#include <linux/fs.h>
#include <sys/ioctl.h>

namespace FileSafety {

namespace {

// The flags a user sets on a regular file for its own sake. Flags that
// describe how the file system lays the file out (extents, inline data,
// verity, encryption) belong to the new file as the file system made it.
constexpr int KeptFlags = FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL | FS_NODUMP_FL | FS_NOATIME_FL
        | FS_NOCOMP_FL | FS_JOURNAL_DATA_FL | FS_NOTAIL_FL | FS_NOCOW_FL | FS_PROJINHERIT_FL;

bool setFlags(int fd, int flags)
{
    return ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
}

} // namespace

bool GetFileFlags(int fd, int *flags)
{
    // The kernel reads and writes an int, whatever the ioctl's declared type.
    int value = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &value) != 0)
        return false;
    *flags = value;
    return true;
}

void KeepFileFlags(int originalFlags, int fd)
{
    int current = 0;
    if (!GetFileFlags(fd, &current))
        return;
    // Flags the new file got from its folder but the original lacks go too.
    const int wanted = (current & ~KeptFlags) | (originalFlags & KeptFlags);
    if (wanted == current || setFlags(fd, wanted))
        return;
    for (int bit = 1; bit != 0; bit = int(unsigned(bit) << 1)) {
        if (!(KeptFlags & bit) || (wanted & bit) == (current & bit))
            continue;
        if (setFlags(fd, current ^ bit))
            current ^= bit;
    }
}

} // namespace FileSafety

#endif
