// SPDX-License-Identifier: GPL-3.0-or-later

#include "repair/openfailure.h"

#include <QFile>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>
#endif

QString openFailureReason(const QString &path)
{
#ifdef Q_OS_UNIX
    // As the analysis opens it: O_NONBLOCK, so a FIFO cannot hold this up.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return QString();
    }
    if (errno == ENOENT)
        return QString();
    return QString::fromLocal8Bit(std::strerror(errno));
#else
    QFile file(path);
    if (!file.exists() || file.open(QIODevice::ReadOnly))
        return QString();
    return file.errorString();
#endif
}
