// SPDX-License-Identifier: GPL-3.0-or-later

#include "filesafety/windowserror.h"

#include <windows.h>

namespace FileSafety {

// Turns a Windows error code into a short phrase: fixed wording for some codes, otherwise the
// system's message, or the bare number if there is none. LastWindowsError must run before another
// API call replaces the thread's last error.
QString WindowsError(unsigned long code)
{
    switch (code) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
        return QStringLiteral("the file is in use by another program; close it there and try again");
    case ERROR_WRITE_PROTECT:
        return QStringLiteral("the disk is write-protected");
    default:
        break;
    }
    wchar_t *text = nullptr;
    // The system allocates the buffer and stores its address in text, hence the cast and the
    // LocalFree below.
    const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                                  | FORMAT_MESSAGE_IGNORE_INSERTS,
                                          nullptr, DWORD(code), 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    // Trimming removes the message's trailing line break, which would otherwise hide the full
    // stop.
    QString words = length > 0 ? QString::fromWCharArray(text, int(length)).trimmed()
                               : QStringLiteral("Windows error %1").arg(code);
    ::LocalFree(text);
    // The system's sentences end in a full stop; a reason is shown inside a
    // longer line.
    if (words.endsWith(QLatin1Char('.')))
        words.chop(1);
    return words;
}

QString LastWindowsError()
{
    return WindowsError(::GetLastError());
}

} // namespace FileSafety
