// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>

#ifdef Q_OS_WIN
#include "filesafety/windowserror.h"
#endif

#include <cerrno>
#include <cstring>

namespace FileSafety {

// The system's words for an errno value, as the user reads them in a
// reason ("No space left on device").
inline QString SystemError(int error)
{
#ifdef Q_OS_WIN
    // Windows' sharing and lock violations arrive here as EBUSY (see
    // SetErrnoFromWindows): a program holds the file open without sharing it.
    constexpr unsigned long SharingViolation = 32; // ERROR_SHARING_VIOLATION
    if (error == EBUSY)
        return WindowsError(SharingViolation);
#endif
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace FileSafety
