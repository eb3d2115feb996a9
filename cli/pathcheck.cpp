// SPDX-License-Identifier: GPL-3.0-or-later

#include "cli/pathcheck.h"

#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>

#include <unistd.h>
#endif

QString unreadableReason(const QString &path)
{
#ifdef Q_OS_UNIX
    // access() asks with the real user's rights, which is the user running
    // the command, and gives the precise reason (a missing folder on the
    // way, a file where a folder was meant, no permission).
    if (::access(QFile::encodeName(path).constData(), R_OK) == 0)
        return QString();
    return QString::fromLocal8Bit(std::strerror(errno));
#else
    const QFileInfo info(path);
    if (!info.exists())
        return QStringLiteral("No such file or directory");
    if (!info.isReadable())
        return QStringLiteral("Permission denied");
    return QString();
#endif
}
