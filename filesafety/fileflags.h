// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QtGlobal>

#ifdef Q_OS_LINUX

namespace FileSafety {

// The file attribute flags that chattr sets and lsattr shows (FS_*_FL), read
// from an open file or folder. False where the file system keeps none (FAT,
// most FUSE file systems): such a file has no flags to respect or keep.
bool GetFileFlags(int fd, int *flags);

// Gives the open file fd the flags of an original (as GetFileFlags read
// them) that a new file may carry: noatime, nodump, compression, synchronous
// updates and the like. Immutable and append-only are never set: they would
// forbid the rename that puts the file in place. A flag that this file
// system or this process cannot set is left out, one by one, since the file
// is no less the original's for lacking it.
void KeepFileFlags(int originalFlags, int fd);

} // namespace FileSafety

#endif
