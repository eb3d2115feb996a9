// SPDX-License-Identifier: GPL-3.0-or-later

#include "filesafety/winpath.h"

#include <QDir>
#include <QFileInfo>

namespace FileSafety {

// Makes the path absolute and clean before adding the prefix, because behind "\\?\" Windows
// resolves neither ".." nor forward slashes.
std::wstring WidePath(const QString &path)
{
    QString native = QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    if (native.startsWith(QLatin1String("\\\\?\\")) || native.startsWith(QLatin1String("\\\\.\\")))
        return native.toStdWString();
    // mid(2) drops the share's leading backslashes: \\server\share becomes \\?\UNC\server\share.
    if (native.startsWith(QLatin1String("\\\\")))
        native = QLatin1String("\\\\?\\UNC\\") + native.mid(2);
    else
        native = QLatin1String("\\\\?\\") + native;
    return native.toStdWString();
}

} // namespace FileSafety
