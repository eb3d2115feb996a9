// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QtGlobal>

#ifdef Q_OS_UNIX

#include <QString>

#include <sys/stat.h>

namespace FileSafety {

// Gives the open file fd what the file at path (described by status) has
// besides its bytes: owner and group where this process may set them, its
// extended attributes (ACLs among them) where the file systems keep them,
// and its permission bits, setuid, setgid and sticky included.
//
// Only what this process cannot do (EPERM) or the file system does not offer
// (ENOTSUP) is passed over; any other failure returns false with the reason
// in error, since a copy that silently lost its ACL would widen or narrow who
// may read the file.
bool CopyFileMetadata(const QString &path, const struct stat &status, int fd, QString *error);

} // namespace FileSafety

#endif
