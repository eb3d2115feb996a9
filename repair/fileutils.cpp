// SPDX-License-Identifier: GPL-3.0-or-later

#include "repair/fileutils.h"

#include <QDir>

QString nativePath(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

QString folderPrefix(const QString &path)
{
    QString prefix = nativePath(path);
    if (!prefix.endsWith(QDir::separator()))
        prefix += QDir::separator();
    return prefix;
}

QString pathFileName(const QString &path)
{
    return path.mid(path.lastIndexOf(QDir::separator()) + 1);
}

QString backupPath(const QString &path)
{
    return path.left(path.size() - 4) + QStringLiteral("_bk.swf");
}

QString pathSuffix(const QString &path)
{
    const QString name = pathFileName(path);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1);
}
