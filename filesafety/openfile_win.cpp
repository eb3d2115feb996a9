// SPDX-License-Identifier: GPL-3.0-or-later

#include "filesafety/openfile.h"

#include "filesafety/windescriptor.h"
#include "filesafety/winpath.h"

#include <cerrno>

#include <windows.h>

namespace FileSafety {

int OpenForReading(const QString &path, Links links)
{
    // Every kind of sharing is allowed: the run only reads, and a recording
    // open in a player must still be analysed. FILE_SHARE_DELETE lets the
    // repair's own rename replace the file while this handle is open.
    // Without FILE_FLAG_OPEN_REPARSE_POINT a symbolic link or junction is
    // followed; with it, the link itself is opened and refused below.
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | (links == Links::Refuse ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    HANDLE handle = ::CreateFileW(WidePath(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, flags,
                                  nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        SetErrnoFromWindows(::GetLastError());
        return -1;
    }
    if (links == Links::Refuse) {
        BY_HANDLE_FILE_INFORMATION information;
        if (::GetFileInformationByHandle(handle, &information)
            && (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            ::CloseHandle(handle);
            errno = ELOOP;
            return -1;
        }
    }
    const int descriptor = DescriptorOfHandle(handle, false);
    if (descriptor < 0)
        errno = EMFILE;
    return descriptor;
}

int ReopenForReading(int descriptor)
{
    HANDLE reopened = ::ReOpenFile(HandleOfDescriptor(descriptor), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (reopened == INVALID_HANDLE_VALUE) {
        SetErrnoFromWindows(::GetLastError());
        return -1;
    }
    const int reader = DescriptorOfHandle(reopened, false);
    if (reader < 0)
        errno = EMFILE;
    return reader;
}

} // namespace FileSafety
