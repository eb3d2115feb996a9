// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QtGlobal>

#ifdef Q_OS_UNIX

#include <QString>

#include <sys/stat.h>

namespace FileSafety {

// Gives the open file fd what the file at path (described by status) has
// besides its bytes: owner and group, its extended attributes (ACLs among
// them) where the file systems keep them, its permission bits (setuid,
// setgid and sticky included) and its attribute flags (FileFlags).
//
// The owner and group are kept or the call fails: a file must never change
// hands because another user (or root for a user) rewrote it. What this
// process may not do (EPERM) or the file system does not offer (ENOTSUP,
// ENOSYS, as on FAT and exFAT) is passed over only when the new file shows
// the same owner, group and mode anyway; attributes and flags the file
// system does not keep are passed over. Any other failure returns false
// with the reason in error, since a copy that silently lost its ACL would
// widen or narrow who may read the file.
//
// original, when not -1, is the file at path open for reading: attributes
// and flags are then read through it, so that a name pointed elsewhere
// meanwhile lends the copy nothing.
bool CopyFileMetadata(const QString &path, const struct stat &status, int fd, QString *error, int original = -1);

} // namespace FileSafety

#endif
