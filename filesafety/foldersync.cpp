// SPDX-License-Identifier: GPL-3.0-or-later

#include "filesafety/foldersync.h"

#include "filesafety/writeback.h"

#include <QFile>

#include <cerrno>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace FileSafety {

int SyncFolder(const QString &folder, const std::function<int(int descriptor)> &sync)
{
#ifdef Q_OS_UNIX
    int fd;
    do {
        fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    // A folder may be writable and searchable without being readable, and
    // a rename needs no more.
    if (fd < 0)
        return errno == EACCES || errno == EPERM ? 0 : errno;
    int error = sync ? sync(fd) : SyncData(fd);
    ::close(fd);
    if (error == EINVAL || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS)
        error = 0;
    return error;
#else
    // Elsewhere a folder cannot be opened to be synced.
    Q_UNUSED(folder);
    Q_UNUSED(sync);
    return 0;
#endif
}

} // namespace FileSafety
