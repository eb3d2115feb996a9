// SPDX-License-Identifier: GPL-3.0-or-later

#include "filesafety/windescriptor.h"

#include <cerrno>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace FileSafety {

// Converts between Windows handles and C runtime descriptors, and maps Windows error codes to
// errno. DescriptorOfHandle takes ownership of a valid handle: it then belongs to the descriptor,
// or is closed here if the conversion fails.
int DescriptorOfHandle(void *handle, bool writable)
{
    if (handle == INVALID_HANDLE_VALUE || !handle)
        return -1;
    const int descriptor
            = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY | (writable ? _O_RDWR : _O_RDONLY));
    if (descriptor < 0)
        ::CloseHandle(handle);
    return descriptor;
}

void *HandleOfDescriptor(int descriptor)
{
    // The descriptor still owns the handle returned, so the caller must not close it separately.
    return descriptor < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<void *>(::_get_osfhandle(descriptor));
}

void SetErrnoFromWindows(unsigned long code)
{
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
        errno = ENOENT;
        break;
    case ERROR_ACCESS_DENIED:
        errno = EACCES;
        break;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        errno = EBUSY;
        break;
    case ERROR_CANT_ACCESS_FILE:
    case ERROR_CANT_RESOLVE_FILENAME:
        errno = ELOOP;
        break;
    case ERROR_TOO_MANY_OPEN_FILES:
        errno = EMFILE;
        break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        errno = ENOSPC;
        break;
    // Codes without a case of their own become EIO, so errno is set whatever the code.
    default:
        errno = EIO;
        break;
    }
}

} // namespace FileSafety
