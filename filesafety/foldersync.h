// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>

#include <functional>

namespace FileSafety {

// Makes the entries of folder durable (the names renamed into it so far)
// with sync, which is given the folder's open descriptor (fdatasync when
// empty): 0, or the errno of a failure. A folder this process cannot open
// for reading, or whose file system cannot sync a folder (EINVAL, ENOTSUP,
// ENOSYS), is passed over with 0: nothing more can be done there, and the
// names then reach the disk when the file system writes them of its own
// accord.
int SyncFolder(const QString &folder, const std::function<int(int descriptor)> &sync = {});

} // namespace FileSafety
