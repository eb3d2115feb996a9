// SPDX-License-Identifier: GPL-3.0-or-later

#include "filesafety/exclusivelock.h"

#include "filesafety/windescriptor.h"
#include "filesafety/windowserror.h"

#include <windows.h>

namespace FileSafety {

namespace {

// Windows locks byte ranges, and a locked range cannot be read through any
// other handle, not even this process's own. The runs therefore lock one
// byte far beyond the end of any recording: they exclude each other as
// with an advisory lock, while every reader (a player, the run's own second
// look) still reads the whole file.
constexpr DWORD LockOffsetLow = 0xfffffffe;
constexpr DWORD LockOffsetHigh = 0x7fffffff;

} // namespace

LockCalls SystemLockCalls()
{
    // The lock is taken with LockFileEx, not through these calls.
    return { nullptr, nullptr };
}

void SetLockCallsForTesting(const LockCalls &replacement)
{
    Q_UNUSED(replacement);
}

LockAttempt TryExclusiveLock(int fd, int *error)
{
    HANDLE handle = HandleOfDescriptor(fd);
    OVERLAPPED at = {};
    at.Offset = LockOffsetLow;
    at.OffsetHigh = LockOffsetHigh;
    if (::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
        return LockAttempt::Taken;
    const DWORD code = ::GetLastError();
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_SHARING_VIOLATION || code == ERROR_IO_PENDING)
        return LockAttempt::Held;
    if (code == ERROR_ACCESS_DENIED)
        return LockAttempt::NeedsWriteAccess;
    if (error)
        *error = int(code);
    return LockAttempt::Unsupported;
}

int ReopenForWriting(int fd)
{
    // ReOpenFile opens the very file the handle is open on, never what its
    // name may lead to by now.
    HANDLE reopened = ::ReOpenFile(HandleOfDescriptor(fd), GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (reopened == INVALID_HANDLE_VALUE) {
        SetErrnoFromWindows(::GetLastError());
        return -1;
    }
    return DescriptorOfHandle(reopened, true);
}

QString LockFailure(int error)
{
    return WindowsError(DWORD(error));
}

} // namespace FileSafety
