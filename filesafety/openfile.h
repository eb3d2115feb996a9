// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>

namespace FileSafety {

// Whether opening a path may lead through a symbolic link at its last
// component. A recording is opened through the link that names it; a backup
// never is, since its link could lead to any file the run may read.
enum class Links { Follow, Refuse };

// Opens path for reading the way every check and copy here opens a file:
// without blocking (a FIFO named like a recording must not stall the run),
// without becoming the terminal, closed on exec, and tried again when a
// signal interrupts it. Returns the descriptor, or -1 with errno set
// (ELOOP for a link that links refuses). The caller owns the descriptor and
// still has to check that it is a regular file.
int OpenForReading(const QString &path, Links links);

#ifdef Q_OS_WIN
// A new descriptor, for reading and sharing everything, of the very file
// open as descriptor (ReOpenFile): a handle with a file position of its own,
// never what the file's name leads to by now. Windows has no duplicate that
// reads independently, as a POSIX dup read by position does. -1 with errno
// set when it cannot be opened.
int ReopenForReading(int descriptor);
#endif

} // namespace FileSafety
