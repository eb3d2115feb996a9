// SPDX-License-Identifier: GPL-3.0-or-later

#include "filesafety/filestate.h"

#include "filesafety/systemerror.h"
#include "filesafety/windescriptor.h"
#include "filesafety/windowserror.h"
#include "filesafety/winpath.h"

#include <cerrno>

#include <io.h>
#include <windows.h>

namespace FileSafety {

namespace {

qint64 nanoseconds(const LARGE_INTEGER &ticks)
{
    return qint64(ticks.QuadPart) * 100;
}

bool stateOfHandle(HANDLE handle, FileState *state)
{
    BY_HANDLE_FILE_INFORMATION information;
    FILE_BASIC_INFO basic;
    if (!::GetFileInformationByHandle(handle, &information)
        || !::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
        SetErrnoFromWindows(::GetLastError());
        return false;
    }
    state->device = information.dwVolumeSerialNumber;
    state->index = (quint64(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    state->size = (qint64(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    state->modifiedNs = nanoseconds(basic.LastWriteTime);
    state->changedNs = nanoseconds(basic.ChangeTime);
    // A folder, or a link opened as itself, is no file a recording lies in;
    // a pipe or a console is not on a disk at all.
    state->regular = (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0
            && ::GetFileType(handle) == FILE_TYPE_DISK;
    state->hasOwner = false;
    state->owner = 0;
    return true;
}

} // namespace

bool StateOfOpenFile(int descriptor, FileState *state)
{
    HANDLE handle = HandleOfDescriptor(descriptor);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return false;
    }
    return stateOfHandle(handle, state);
}

bool StateOfPath(const QString &path, FileState *state)
{
    // Opened for its attributes only, sharing everything: a look, which a
    // program holding the file open without sharing does not prevent.
    HANDLE handle = ::CreateFileW(WidePath(path).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        SetErrnoFromWindows(::GetLastError());
        return false;
    }
    const bool known = stateOfHandle(handle, state);
    const DWORD code = ::GetLastError();
    ::CloseHandle(handle);
    ::SetLastError(code);
    return known;
}

void CloseDescriptor(int descriptor)
{
    if (descriptor >= 0)
        ::_close(descriptor);
}

QString OpenFailure(int error)
{
    const DWORD code = ::GetLastError();
    return code != ERROR_SUCCESS ? WindowsError(code) : SystemError(error);
}

} // namespace FileSafety
