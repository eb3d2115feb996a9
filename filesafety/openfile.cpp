// SPDX-License-Identifier: GPL-3.0-or-later

#include "filesafety/openfile.h"

#include <QFile>

#ifdef Q_OS_UNIX
#include <cerrno>

#include <fcntl.h>
#endif

namespace FileSafety {

int OpenForReading(const QString &path, Links links)
{
#ifdef Q_OS_UNIX
    // Held in a named variable because open reads its bytes again on each retry.
    const QByteArray name = QFile::encodeName(path);
    // O_NOFOLLOW tests the last component only: under Refuse, a/b fails when b is a link, but a
    // link at a is still followed.
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (links == Links::Refuse ? O_NOFOLLOW : 0);
    int fd;
    do {
        fd = ::open(name.constData(), flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
#else
    Q_UNUSED(path);
    Q_UNUSED(links);
    return -1;
#endif
}

int AnotherDescriptor(int fd)
{
#ifdef Q_OS_UNIX
    // Reads here go by position (pread), so a duplicate serves.
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
#else
    Q_UNUSED(fd);
    return -1;
#endif
}

} // namespace FileSafety
