// SPDX-License-Identifier: GPL-3.0-or-later

#include "repair/fileutils.h"

#include <QDir>

#include <algorithm>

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
    // Windows takes '/' for a separator as well, and a path given there may
    // hold both kinds.
    qsizetype cut = path.lastIndexOf(QLatin1Char('/'));
    if (QDir::separator() != QLatin1Char('/'))
        cut = std::max(cut, path.lastIndexOf(QDir::separator()));
    return path.mid(cut + 1);
}

namespace {

const QLatin1String SwfSuffix(".swf");
const QLatin1String BackupSuffix("_bk.swf");

} // namespace

QString backupPath(const QString &path)
{
    // Four characters are cut without a look at them, so the caller checks the suffix first:
    // Talk.SWF becomes Talk_bk.swf.
    return path.left(path.size() - SwfSuffix.size()) + BackupSuffix;
}

QString backupOriginalName(const QString &name)
{
    if (!name.endsWith(BackupSuffix, Qt::CaseInsensitive))
        return QString();
    return name.chopped(BackupSuffix.size()) + SwfSuffix;
}

bool isBackupOf(const QString &backupName, const QString &originalName)
{
    const QString original = backupOriginalName(backupName);
    // Without the empty test, a name that is no backup would match an empty originalName.
    return !original.isEmpty() && original.compare(originalName, Qt::CaseInsensitive) == 0;
}

QString pathSuffix(const QString &path)
{
    const QString name = pathFileName(path);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Without the test, -1 + 1 would return the whole name as its suffix; "Talk." gives an empty
    // one too.
    return dot < 0 ? QString() : name.mid(dot + 1);
}
