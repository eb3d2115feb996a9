#include "repair/fileutils.h"

#include "repair/overwritequestion.h"

#include <QDir>
#include <QFile>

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

QString pathSuffix(const QString &path)
{
    const QString name = pathFileName(path);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1);
}

int copyFile(const QString &source, const QString &target, bool askOverwrite)
{
    if (QFile::exists(target)) {
        if (!askOverwrite || !AskOverwrite(target))
            return CopyDeclined;
        if (!QFile::remove(target))
            return CopyFailed;
    }
    return QFile::copy(source, target) ? CopyMade : CopyFailed;
}
