// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QtGlobal>

#ifdef Q_OS_WIN

namespace FileSafety {

// The descriptors the file-safety interfaces pass around are the C
// runtime's on Windows, each owning one file handle: the layers above keep
// one kind of descriptor on every system, and a handle is one
// _get_osfhandle away where the wide API needs it.

// A descriptor owning handle (a HANDLE), or -1 with the handle closed.
int DescriptorOfHandle(void *handle, bool writable);

// The handle behind descriptor; INVALID_HANDLE_VALUE for none.
void *HandleOfDescriptor(int descriptor);

// Sets errno to the nearest meaning of a Windows error code, for callers
// that ask errno why an open failed (ENOENT: nothing is there).
void SetErrnoFromWindows(unsigned long code);

} // namespace FileSafety

#endif
