// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QtGlobal>

#ifdef Q_OS_WIN

#include <QString>

namespace FileSafety {

// The words the user reads for a Windows error code (GetLastError). The
// few codes a careful user meets on a desktop get the system's own plain
// sentence for what happened to the file: a file held open by another
// program (a player, a virus scanner, a sync client) is the common one, and
// Windows' own text for it names no file and no remedy.
QString WindowsError(unsigned long code);

// WindowsError of the calling thread's last error.
QString LastWindowsError();

} // namespace FileSafety

#endif
